/*
 * Reads vCard text in three stages: logical_lines joins folded and soft-broken lines, parse_vcard
 * cuts each result at its first colon into name, parameters and value, and CardReader gathers the
 * properties between BEGIN and END into a contact. Quoted-printable values are decoded before the
 * reader sees them, and the reader then trims and unescapes as each property needs. Lines without
 * a colon and properties it does not know are passed over, not reported.
 */
#include "contacts/vcard.hpp"

#include <optional>

#include "contacts/decode_text.hpp"
#include "contacts/phone_number.hpp"
#include "text/ascii_case.hpp"
#include "text/case_mapping.hpp"
#include "text/hex.hpp"
#include "text/split.hpp"
#include "text/white_space.hpp"

namespace solvani {
namespace {

constexpr std::string_view qp_marker = "QUOTED-PRINTABLE";

// Text put in is not scanned again, and from must not be empty, or the search would never advance.
// A hit moves pos past zero, so pos still at zero means nothing was found and the text is left
// untouched.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out += to;
    }
    if (pos == 0) return;
    out.append(text, pos);
    text = std::move(out);
}

// One logical line being assembled, with its upper-case form kept alongside
// so that the soft-break test does not map the whole line again each time.
struct LogicalLine {
    std::string text;
    std::string upper;
    bool has_qp = false;

    void append(std::string_view more) {
        // The marker may straddle the join, so the search backs up by 15 bytes, one less than its
        // 16: with 40 bytes already held it starts at 25.
        const std::size_t from = upper.size() >= qp_marker.size() ? upper.size() - (qp_marker.size() - 1) : 0;
        text += more;
        upper += unicode_upper(more);
        if (!has_qp) has_qp = upper.find(qp_marker, from) != std::string::npos;
    }
    void drop_last_byte() {
        text.pop_back();
        upper.pop_back();
    }
};

// Each physical line either extends the line being built or closes it. A leading space or tab
// marks a fold and is dropped; in a quoted-printable line a final = marks a soft break, so a line
// ending in ab= followed by cd becomes abcd.
std::vector<std::string> logical_lines(std::string_view text) {
    std::vector<std::string> out;
    std::optional<LogicalLine> current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!current) {
            current.emplace();
            current->append(line);
        } else if (line.starts_with(' ') || line.starts_with('\t')) {
            current->append(line.substr(1));
        } else if (current->has_qp && current->text.ends_with('=')) {
            current->drop_last_byte();
            current->append(line);
        } else {
            out.push_back(std::move(current->text));
            current.emplace();
            current->append(line);
        }
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    if (current) out.push_back(std::move(current->text));
    return out;
}

// Works on bytes and decodes the characters only at the end, since one character may span several
// escapes: =C3=A8 gives the bytes 195 and 168, which together are è in UTF-8. An = without two hex
// digits after it is kept as written.
std::string quoted_printable_decode(std::string_view value) {
    std::string bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '=' && i + 2 < value.size()) {
            const int hi = hex_digit_value(value[i + 1]);
            const int lo = hex_digit_value(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(value[i]);
    }
    return decode_text(bytes);
}

bool is_vcard_word(std::string_view value) { return equal_ignoring_ascii_case(value, "VCARD"); }

std::string trimmed_unescaped(std::string_view value) { return vcard_unescape(trim_white_space(value)); }

// Prefix, given name, additional names and family name, as far as present.
std::string name_from_n(std::string_view n) {
    const std::vector<std::string_view> parts = split_all(n, ';');
    std::string name;
    // N lists family name, given name, additional names and prefix in that order, so
    // Rossi;Mario;;Dott. comes out as Dott. Mario Rossi; the suffix in fifth place is not used.
    for (const std::size_t index : {3U, 1U, 2U, 0U}) {
        if (index >= parts.size()) continue;
        const std::string piece = trimmed_unescaped(parts[index]);
        if (piece.empty()) continue;
        if (!name.empty()) name += ' ';
        name += piece;
    }
    return name;
}

// Expects upper-case text. No value means the number is not kept; that test comes first, so
// WORK;FAX is dropped and not labelled Ufficio. CELL goes before HOME and WORK, so HOME;CELL gives
// Cellulare.
std::optional<std::string> phone_label(std::string_view type) {
    if (type.find("FAX") != std::string_view::npos || type.find("PAGER") != std::string_view::npos) {
        return std::nullopt;
    }
    if (type.find("CELL") != std::string_view::npos) return "Cellulare";
    if (type.find("HOME") != std::string_view::npos) return "Casa";
    if (type.find("WORK") != std::string_view::npos) return "Ufficio";
    return "Telefono";
}

struct CardReader {
    std::vector<Contact> cards;
    std::optional<Contact> open;
    // The raw N value is held until the card ends, because a non-empty FN takes precedence and may
    // still follow.
    std::string last_n;

    void begin() {
        // A BEGIN inside an open card discards what that card had gathered.
        open.emplace();
        open->source = std::string(contact_source_import);
        last_n.clear();
    }

    void end() {
        if (!open) return;
        if (open->name.empty()) open->name = name_from_n(last_n);
        if (!open->name.empty() || !open->company.empty()) cards.push_back(std::move(*open));
        open.reset();
    }

    void property(std::string_view name, const std::vector<std::string>& params, std::string_view value) {
        if (name == "BEGIN" && is_vcard_word(value)) return begin();
        if (name == "END" && is_vcard_word(value)) return end();
        if (!open) return;
        Contact& c = *open;
        if (name == "FN") {
            c.name = trimmed_unescaped(value);
        } else if (name == "N") {
            last_n = std::string(value);
        } else if (name == "ORG") {
            c.company = trimmed_unescaped(value.substr(0, value.find(';')));
        } else if (name == "EMAIL") {
            // The first non-empty address wins, whereas a later FN, ORG or NOTE replaces the
            // earlier one.
            if (c.email.empty()) c.email = std::string(trim_white_space(value));
        } else if (name == "NOTE") {
            c.notes = trimmed_unescaped(value);
        } else if (name == "TEL") {
            std::string type;
            for (std::size_t i = 0; i < params.size(); ++i) {
                if (i) type += ';';
                type += params[i];
            }
            const auto label = phone_label(type);
            if (!label) return;
            std::string_view number = trim_white_space(value);
            while (number.starts_with("tel:")) number.remove_prefix(4);
            // Drops what does not look like a number: +39 02 1234567 has 11 digits and passes,
            // 12-34 has only four and does not.
            if (looks_like_phone(number)) c.phones.push_back(Phone{*label, std::string(number)});
        }
    }
};

}  // namespace

std::string vcard_unescape(std::string_view text) {
    std::string out(text);
    replace_all(out, "\\n", "\n");
    replace_all(out, "\\N", "\n");
    replace_all(out, "\\,", ",");
    replace_all(out, "\\;", ";");
    replace_all(out, "\\\\", "\\");
    return out;
}

std::vector<Contact> parse_vcard(std::string_view text) {
    CardReader reader;
    for (const std::string& line : logical_lines(text)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view head = std::string_view(line).substr(0, colon);
        const std::string_view raw_value = std::string_view(line).substr(colon + 1);

        // The property name without its group prefix (item1.TEL), then the parameters.
        const std::vector<std::string_view> pieces = split_all(head, ';');
        std::string name = unicode_upper(pieces.front());
        if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
        std::vector<std::string> params;
        bool quoted_printable = false;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            // Upper case lets phone_label find CELL in both the bare form cell and type=cell.
            params.push_back(unicode_upper(pieces[i]));
            if (params.back().find(qp_marker) != std::string::npos) quoted_printable = true;
        }
        if (quoted_printable) {
            const std::string value = quoted_printable_decode(raw_value);
            reader.property(name, params, value);
        } else {
            reader.property(name, params, raw_value);
        }
    }
    // cards is a member of a local object, so a plain return would copy the vector.
    return std::move(reader.cards);
}

}  // namespace solvani
