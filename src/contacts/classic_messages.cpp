/*
 * Turns what PowerShell and the export script left behind into Italian text for the user. There
 * are two paths. After a time-out, the error stream is searched backwards for the last progress
 * line, and the stage found there selects the message. After a failure, a code, an HRESULT and a
 * raw message select a title, and the first useful line of the raw message becomes its detail.
 * When the answer could not be read, that raw message is first put together from the error stream.
 * The functions keep no state between calls.
 */
#include "contacts/classic_messages.hpp"

#include <array>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "text/hex.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

// The stage search and the error detail share this prefix, so the lines read as progress are the
// same ones left out of the detail. The trailing space belongs to it.
constexpr std::string_view stage_prefix = "STAGE ";
constexpr std::string_view not_installed_text =
    "Outlook classico non è installato su questo PC. Il nuovo Outlook non permette ad altri programmi di leggere i "
    "contatti: usa il collegamento a Microsoft 365.";
constexpr std::string_view read_failed_text = "Lettura dei contatti da Outlook non riuscita";

// The lines of a text split at line feeds, each without the carriage
// return before its line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. An empty text gives one empty line,
    // and the piece after the last line feed keeps a trailing carriage return: "a\r\nb\r" gives
    // "a" and "b\r".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        std::string_view line = text.substr(start, lf - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = lf + 1;
    }
}

// The TAB-separated field `index` of a line, or empty when it has none.
std::string_view tab_field(std::string_view line, std::size_t index) {
    // Each round drops one field and its TAB, so "folder\t12\tRossi" with index 1 leaves
    // "12\tRossi" and returns "12". The last field has no TAB after it and runs to the end of the
    // line.
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return {};
        line.remove_prefix(tab + 1);
    }
    return line.substr(0, line.find('\t'));
}

// An unsigned decimal count with an optional "+"; anything else, or a
// value beyond 64 bits, counts as 0.
std::uint64_t stage_count(std::string_view field) {
    field = trim_white_space(field);
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161 a digit 5 still fits and gives the 64-bit maximum, while a digit 6
        // lowers the limit to 1844674407370955160 and the result is 0.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

// Call this only for a character is_hex_digit accepts: a negative digit value would turn into a
// huge unsigned one.
unsigned hex_value(char c) { return static_cast<unsigned>(hex_digit_value(c)); }

// _xHHHH_ as the character it names; a surrogate half is dropped.
std::string decode_clixml_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // An escape is exactly seven bytes, and the length test comes before the indexed reads to
        // keep them inside the text. "_x000A_" becomes a line feed; a sequence that does not fit
        // the pattern is copied byte by byte.
        if (text.substr(i, 2) == "_x" && i + 7 <= text.size() && is_hex_digit(text[i + 2]) &&
            is_hex_digit(text[i + 3]) && is_hex_digit(text[i + 4]) && is_hex_digit(text[i + 5]) && text[i + 6] == '_') {
            const char32_t code = (hex_value(text[i + 2]) << 12) | (hex_value(text[i + 3]) << 8) |
                                  (hex_value(text[i + 4]) << 4) | hex_value(text[i + 5]);
            // Surrogate halves have no valid UTF-8 form, so a character written as two escaped
            // halves disappears entirely.
            if (code < 0xD800 || code > 0xDFFF) utf8_append(out, code);
            i += 7;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

// Every occurrence, left to right; a replacement is not scanned again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // `from` must not be empty, since an empty match would never move `pos` forward.
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, pos)) {
        out.append(text.substr(pos, at - pos));
        out.append(to);
        pos = at + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// The "0x" prefix is raised as well, which is why the HRESULT comparisons below are written with
// "0X".
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

ClassicStage last_classic_stage(std::string_view error_stream) {
    const std::vector<std::string_view> lines = lines_of(error_stream);
    // Walks backwards because the newest progress line tells how far the script got before it was
    // stopped.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view line = *it;
        while (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() < 6 || !line.starts_with(stage_prefix)) continue;
        // The prefix is six bytes long, so this cut stays in range even for a line holding nothing
        // else; the word is then empty and the stage None.
        const std::string_view rest = line.substr(stage_prefix.size());
        const std::string_view word = rest.substr(0, rest.find('\t'));
        // These words carry no fields that matter here; only "folder" is followed by a count and a
        // name.
        static constexpr std::array<std::pair<std::string_view, ClassicStage::Kind>, 5> plain = {{
            {"done", ClassicStage::Kind::Done},
            {"start", ClassicStage::Kind::Start},
            {"launch", ClassicStage::Kind::Launch},
            {"connect", ClassicStage::Kind::Connect},
            {"profile", ClassicStage::Kind::Profile},
        }};
        for (const auto& [name, kind] : plain) {
            if (word == name) return ClassicStage{.kind = kind, .folder = {}, .count = 0};
        }
        if (word != "folder") return {};
        // Field 0 is the word itself: "STAGE folder\t12\tRossi" gives count 12 and folder "Rossi".
        // A missing field leaves an empty name or a count of 0.
        return ClassicStage{.kind = ClassicStage::Kind::Folder,
                            .folder = std::string(tab_field(rest, 2)),
                            .count = stage_count(tab_field(rest, 1))};
    }
    return {};
}

std::string classic_timeout_message(const ClassicStage& stage, std::uint64_t minutes) {
    const std::string time = fmt::format("{} minuti", minutes);
    switch (stage.kind) {
        // No progress line at all is treated like a script that had only started: both point the
        // user to PowerShell and not to Outlook.
        case ClassicStage::Kind::None:
        case ClassicStage::Kind::Start:
            return fmt::format(
                "PowerShell non ha risposto entro {}: forse l'antivirus lo sta bloccando. Riprova; se succede "
                "ancora, chiedi all'assistenza di consentire ad Solvani l'uso di PowerShell",
                time);
        case ClassicStage::Kind::Launch:
        case ClassicStage::Kind::Connect:
            return fmt::format(
                "Outlook classico non si è avviato entro {}. Se nella sua finestra c'è una richiesta (scelta del "
                "profilo, password, avviso di sicurezza) completala, attendi che carichi la posta e riprova",
                time);
        case ClassicStage::Kind::Profile:
            return fmt::format(
                "Outlook classico non ha aperto il profilo entro {}: completa le richieste nella sua finestra "
                "(profilo, password), attendi che carichi la posta e riprova",
                time);
        case ClassicStage::Kind::Folder:
            return fmt::format(
                "Outlook classico non ha finito di leggere la cartella «{}» in {} ({} contatti letti fin lì). Di "
                "solito succede mentre Outlook sincronizza la posta o se ha una finestra di avviso aperta: attendi "
                "che finisca e riprova",
                stage.folder, time, stage.count);
        case ClassicStage::Kind::Done:
            return fmt::format("Outlook classico non ha completato la risposta entro {}: riprova", time);
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return {};
}

std::string clixml_error_text(std::string_view clixml) {
    constexpr std::string_view open = "<S S=\"Error\">";
    constexpr std::string_view close = "</S>";
    std::string collected;
    for (std::size_t pos = 0;;) {
        const std::size_t begin = clixml.find(open, pos);
        if (begin == std::string_view::npos) break;
        const std::size_t content = begin + open.size();
        const std::size_t end = clixml.find(close, content);
        // An element without its closing tag ends the search, and its partial content is left out.
        if (end == std::string_view::npos) break;
        collected.append(clixml.substr(content, end - content));
        pos = end + close.size();
    }
    // Decoding runs on the joined contents, which have no separator of their own: line breaks come
    // from the escapes, so "a_x000A_" followed by "b" reads as two lines.
    std::string text = decode_clixml_escapes(collected);
    // "&amp;" last, so that an escaped entity such as "&amp;lt;" stays "&lt;".
    text = replace_all(text, "&lt;", "<");
    text = replace_all(text, "&gt;", ">");
    text = replace_all(text, "&quot;", "\"");
    text = replace_all(text, "&apos;", "'");
    return replace_all(text, "&amp;", "&");
}

std::string clean_powershell_error(std::string_view text) {
    for (const std::string_view raw : lines_of(text)) {
        // Trimming comes first so that indented position lines are recognised too.
        const std::string_view line = trim_white_space(raw);
        if (line.empty() || line.starts_with('+') || line.starts_with("At line:") || line.starts_with("In riga:") ||
            line.starts_with("#< CLIXML")) {
            continue;
        }
        return take_chars(line, 300);
    }
    return {};
}

std::string classic_error_text(std::string_view title, std::string_view detail, std::string_view hresult) {
    // Without a detail the HRESULT is dropped as well, leaving the bare title.
    if (detail.empty()) return std::string(title);
    if (hresult.empty()) return fmt::format("{} (dettaglio: {})", title, detail);
    return fmt::format("{} (dettaglio: {}, {})", title, detail, hresult);
}

OutlookError classic_error_message(std::string_view code, std::string_view hresult, std::string_view message) {
    const std::string h = ascii_upper(hresult);
    const std::string detail = clean_powershell_error(message);
    // This text goes out without any detail. "no_outlook" leads here only when no HRESULT came
    // with it; with a different one it goes on to the titles below.
    if (h == "0X80040154" || (code == "no_outlook" && h.empty())) return OutlookError::message(std::string(not_installed_text));
    std::string_view title = read_failed_text;
    // A known HRESULT outranks the script's code: "no_outlook" with 0x80080005 gets the privileges
    // text, not the one about Outlook failing to start. An unknown code keeps the general title.
    if (h == "0X80080005") {
        title = "Outlook è aperto con privilegi diversi da Solvani (per esempio con «Esegui come amministratore»): "
                "chiudi Outlook, riaprilo normalmente e riprova";
    } else if (h == "0X80004004") {
        title = "Outlook ha bloccato l'accesso ai contatti: l'avviso di sicurezza è stato rifiutato oppure lo "
                "impediscono i criteri aziendali";
    } else if (code == "no_outlook") {
        title = "Outlook classico non si è avviato";
    } else if (code == "no_profile") {
        title = "Outlook classico non ha aperto la cartella Contatti: aprilo una volta, completa la configurazione "
                "dell'account (profilo, password) e riprova";
    }
    // The upper-case form is what the user sees, for example "0X80080005".
    return OutlookError::message(classic_error_text(title, detail, h));
}

std::string classic_error_stream_detail(std::string_view error_stream, std::string_view output) {
    std::string kept;
    // A flag is needed because `kept` is still empty after a blank first line, which must
    // nevertheless be followed by a line feed.
    bool first = true;
    for (const std::string_view line : lines_of(error_stream)) {
        if (line.starts_with(stage_prefix)) continue;
        if (!first) kept += '\n';
        kept.append(line);
        first = false;
    }
    std::string detail = kept;
    // The header is looked for after the STAGE lines are gone, so progress written ahead of it
    // does not hide it.
    if (trim_white_space(kept).starts_with("#< CLIXML")) detail = clixml_error_text(kept);
    // The cleaned text serves only as a test here; the whole detail is returned, and
    // classic_error_message picks its line from it.
    if (clean_powershell_error(detail).empty()) detail = std::string(output);
    return detail;
}

}  // namespace solvani
