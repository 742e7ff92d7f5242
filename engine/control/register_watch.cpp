/*
 * Works out retry waits and recognises answers that refuse an account's credentials.
 * read_register() reduces a SIP message to the few facts needed and gives nothing for other
 * methods. CredentialWatch notes each REGISTER sent with credentials and matches answers to it by
 * Call-ID and CSeq, so it has to see the messages of both directions in order.
 */
#include "control/register_watch.hpp"

#include <algorithm>

#include "control/sip_message.hpp"
#include "text/ascii_case.hpp"

namespace solvani::sip_engine {

namespace {

// Both the first wait and the lowest cap.
constexpr std::uint32_t first_retry_seconds = 30;

// Compares with the full header name or its one-letter compact form; an empty compact form matches
// nothing.
bool named(std::string_view name, std::string_view full, std::string_view compact = {}) {
    return equal_ignoring_ascii_case(name, full) || (!compact.empty() && equal_ignoring_ascii_case(name, compact));
}

// The URI of a From or To value: inside the angle brackets, else up to its parameters.
std::string uri_of(std::string_view value) {
    if (const auto lt = value.find('<'); lt != std::string_view::npos) {
        const auto gt = value.find('>', lt);
        // Without a closing bracket, the rest of the value is taken.
        return std::string(value.substr(lt + 1, gt == std::string_view::npos ? std::string_view::npos : gt - lt - 1));
    }
    return std::string(trim_sip_space(value.substr(0, value.find(';'))));
}

struct RegisterMessage {
    bool request = false;
    int status = 0;
    std::string reason;  // "401 Unauthorized"
    std::string call_id;
    std::string cseq;  // its number
    std::string to;
    bool credentials = false;
    bool stale = false;  // a challenge that only renews the nonce
};

// Blanks and quotes are dropped and case is levelled, so Stale = "TRUE" is found as stale=true.
bool says_stale(std::string_view challenge) {
    std::string lower = ascii_lower(challenge);
    std::erase_if(lower, [](char c) { return c == ' ' || c == '\t' || c == '"'; });
    return lower.find("stale=true") != std::string::npos;
}

std::optional<RegisterMessage> read_register(std::string_view message) {
    RegisterMessage m;
    bool is_register = false;
    const auto first = read_headers(message, [&m, &is_register](std::string_view name, std::string_view value) {
        if (named(name, "Call-ID", "i")) {
            m.call_id = std::string(value);
        } else if (named(name, "To", "t")) {
            m.to = uri_of(value);
        } else if (named(name, "CSeq")) {
            const auto blank = value.find(' ');
            m.cseq = std::string(value.substr(0, blank));
            // An answer names its method in CSeq alone, so requests and answers are both judged by
            // it: "2 REGISTER" gives the number "2" and a match.
            is_register = blank != std::string_view::npos && trim_sip_space(value.substr(blank + 1)) == "REGISTER";
        } else if (named(name, "Authorization") || named(name, "Proxy-Authorization")) {
            m.credentials = true;
        } else if (named(name, "WWW-Authenticate") || named(name, "Proxy-Authenticate")) {
            m.stale = m.stale || says_stale(value);
        }
    });
    if (!first) return std::nullopt;
    if (first->starts_with("SIP/2.0 ")) {
        // Skips the eight characters of "SIP/2.0 ". From "SIP/2.0 401 Unauthorized" come status
        // 401 and the reason "401 Unauthorized".
        const std::string_view status = first->substr(8);
        if (status.size() < 3 || !std::all_of(status.begin(), status.begin() + 3, [](char c) {
                return c >= '0' && c <= '9';
            })) {
            return std::nullopt;
        }
        m.status = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
        m.reason = std::string(status);
    } else if (first->starts_with("REGISTER ")) {
        m.request = true;
    } else {
        return std::nullopt;
    }
    // Without a Call-ID, an answer could not be matched to its request.
    if (!is_register || m.call_id.empty()) return std::nullopt;
    return m;
}

}  // namespace

std::uint32_t register_retry_seconds(RegisterFailure kind, std::uint32_t in_a_row, std::uint32_t regint) {
    // An interval of 10 s still gives a cap of 30.
    const std::uint32_t cap = std::max(regint, first_retry_seconds);
    if (kind == RegisterFailure::CredentialsRefused) return cap;
    std::uint64_t wait = first_retry_seconds;
    // With an interval of 100 s, the third failure doubles 30 to 60 and 120, then is cut to 100.
    // The loop ends at the cap, and 64 bits keep the last doubling from overflowing.
    for (std::uint32_t i = 1; i < in_a_row && wait < cap; ++i) wait *= 2;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(wait, cap));
}

std::optional<CredentialRefusal> CredentialWatch::seen(bool tx, std::string_view message) {
    auto m = read_register(message);
    if (!m) return std::nullopt;
    if (m->request) {
        // Only what we send: a REGISTER without credentials starts afresh.
        if (!tx) return std::nullopt;
        if (m->credentials) {
            // A newer REGISTER in the same dialog replaces the number awaited.
            answered_[m->call_id] = m->cseq;
        } else {
            answered_.erase(m->call_id);
        }
        return std::nullopt;
    }
    // Provisional answers leave the entry waiting for the final one.
    if (tx || m->status < 200) return std::nullopt;
    const auto it = answered_.find(m->call_id);
    // The number has to match too: a late answer to an earlier REGISTER without credentials says
    // nothing about them.
    const bool after_credentials = it != answered_.end() && it->second == m->cseq;
    // Any final answer uses up the entry, so a retransmitted 401 is not reported twice.
    if (after_credentials) answered_.erase(it);
    // Typical course: REGISTER 1 without credentials gets a 401, which is ignored; REGISTER 2 with
    // them gets another 401, which is the refusal.
    if (!after_credentials || m->stale || (m->status != 401 && m->status != 407 && m->status != 403)) {
        return std::nullopt;
    }
    return CredentialRefusal{m->to, m->reason};
}

}  // namespace solvani::sip_engine
