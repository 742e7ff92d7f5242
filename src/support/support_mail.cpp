/*
 * Turns checked input into a mailto: link whose length is measured after encoding. The body is
 * shortened as plain text and encoded again on each pass, so no cut can split a %XX.
 */
#include "support/support_mail.hpp"

#include "support/diagnostics.hpp"
#include "support/ticket_input.hpp"
#include "text/utf8.hpp"

namespace solvani {
namespace {

constexpr std::string_view shortened_marker = "\n[…]";
// Far above what any body of the checked input needs (a pass takes a tenth
// off); only a guard against a loop.
constexpr int max_shortening_passes = 1000;

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned before the shift: as a negative char, the first byte of "è" would index outside
        // hex; as 0xC3 it gives 12 and 3, so "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string build_mailto(std::string_view subject, std::string_view body, std::size_t max_bytes,
                         std::string_view address) {
    const std::string prefix = "mailto:" + std::string(address) + "?subject=" + percent_encode(subject) + "&body=";
    std::string current(body);
    for (int pass = 0;; ++pass) {
        std::string link = prefix + percent_encode(current);
        if (link.size() <= max_bytes || current.empty() || pass == max_shortening_passes) return link;
        // Without line breaks, 1000 characters become 900 plus the marker's 4, then 813 plus 4. At
        // 40 the 36 kept plus 4 repeat the same text, which ends the loop.
        std::string shorter = take_chars(current, utf8_length(current) * 9 / 10);
        // The marker starts with a line break, so a cut that lands inside an earlier marker
        // removes it whole and markers do not pile up.
        if (const auto nl = shorter.rfind('\n'); nl != std::string::npos) shorter.resize(nl);
        shorter += shortened_marker;
        if (shorter == current) return link;
        current = std::move(shorter);
    }
}

std::expected<std::string, std::string> support_mail_link(TelephonyContext& ctx, std::string_view oggetto,
                                                          std::string_view descrizione, bool allega) {
    auto input = check_ticket_input(oggetto, descrizione, "media");
    if (!input) return std::unexpected(std::move(input.error()));
    std::string body = std::move(input->descrizione);
    // Added after the check, so the technical data does not count towards description_limit;
    // standing last, it is also what shortening removes first.
    if (allega) body += "\n\n-- Dati tecnici --\n" + diagnostics_text(ctx, false);
    return build_mailto("[Solvani] " + input->oggetto, body, mailto_limit);
}

}  // namespace solvani
