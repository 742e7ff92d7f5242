/*
 * Checks an account line and draws from it whether TLS is used and the registration interval. It
 * works from left to right, cutting each part off the front of `rest`: an optional quoted name,
 * the address in angle brackets, then the parameters. Any part that does not fit ends the work
 * with the same refusal text.
 */
#include "control/account_line.hpp"

#include <charconv>

#include "control/engine_texts.hpp"
#include "text/ascii_case.hpp"

namespace solvani::sip_engine {

namespace {

// A SIP URI reached over TLS: the sips scheme, or transport=tls among its
// parameters.
bool uri_uses_tls(std::string_view uri) {
    // Lowered once, so that "SIPS:" and "Transport=TLS" match as well.
    const std::string u = ascii_lower(uri);
    if (u.starts_with("sips:")) return true;
    std::string_view params = u;
    const auto semi = params.find(';');
    if (semi == std::string_view::npos) return false;
    params.remove_prefix(semi);
    for (std::size_t at = params.find(";transport="); at != std::string_view::npos;
         at = params.find(";transport=", at + 1)) {
        // 11 is the length of ";transport=". The value ends at the next separator, so "tls;lr"
        // gives "tls", while "tlsx" does not match.
        std::string_view value = params.substr(at + 11);
        value = value.substr(0, value.find_first_of(";?>"));
        if (value == "tls") return true;
    }
    return false;
}

}  // namespace

std::expected<AccountLineFacts, std::string> inspect_account_line(std::string_view line) {
    auto refuse = [] { return std::unexpected(std::string(text_bad_account_address)); };
    std::string_view rest = line;
    if (rest.starts_with('"')) {
        const auto close = rest.find('"', 1);
        if (close == std::string_view::npos) return refuse();
        rest.remove_prefix(close + 1);
    }
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (!rest.starts_with('<')) return refuse();
    const auto gt = rest.find('>');
    // A position of 1 means "<>", an empty address.
    if (gt == std::string_view::npos || gt == 1) return refuse();
    AccountLineFacts facts;
    facts.uses_tls = uri_uses_tls(rest.substr(1, gt - 1));
    rest.remove_prefix(gt + 1);

    // Account parameters: ;name=value, where a value may be quoted and then
    // holds semicolons of its own (the outbound proxy's transport).
    while (!rest.empty()) {
        if (!rest.starts_with(';')) return refuse();
        rest.remove_prefix(1);
        // Without "=" or ";" the name runs to the end of the line.
        const auto name_end = rest.find_first_of("=;");
        const std::string name = ascii_lower(rest.substr(0, name_end));
        std::string_view value;
        if (name_end != std::string_view::npos && rest[name_end] == '=') {
            rest.remove_prefix(name_end + 1);
            if (rest.starts_with('"')) {
                const auto close = rest.find('"', 1);
                if (close == std::string_view::npos) return refuse();
                value = rest.substr(1, close - 1);
                // Whatever follows the closing quote must be a semicolon or the end, or the next
                // turn of the loop refuses the line.
                rest.remove_prefix(close + 1);
            } else {
                const auto end = rest.find(';');
                value = rest.substr(0, end);
                rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
            }
        } else {
            rest.remove_prefix(name_end == std::string_view::npos ? rest.size() : name_end);
        }
        // Matches by prefix, so "outbound1" and "outbound2" count too. The flag is only ever
        // raised: a proxy without TLS does not undo a TLS address.
        if (name.starts_with("outbound") && uri_uses_tls(value)) facts.uses_tls = true;
        if (name == "regint") {
            std::uint32_t v = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            // The whole value must be a number that fits 32 bits: "3600" passes, while "60s", "-1"
            // and an empty value are refused. If regint is repeated, the last one counts.
            if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return refuse();
            facts.regint = v;
        }
    }
    return facts;
}

}  // namespace solvani::sip_engine
