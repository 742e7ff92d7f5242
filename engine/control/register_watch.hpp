#pragma once

// What the engine does about a registration that failed: when it tries
// again, and which answers refused the credentials themselves (learnt from
// the SIP messages as the stack sends and receives them). A refusal is not
// retried until the interval passes: a PBX that bans an address after a
// few failed logins would otherwise ban the whole office after one typo.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace solvani::sip_engine {

enum class RegisterFailure { CredentialsRefused, Other };

// Seconds until the next REGISTER of an account whose interval is `regint`:
// the interval after a refusal of the credentials; after other failures
// 30 s, doubling with each failure in a row (`in_a_row` from 1), capped at
// the interval but never under 30 s.
[[nodiscard]] std::uint32_t register_retry_seconds(RegisterFailure kind, std::uint32_t in_a_row,
                                                   std::uint32_t regint);

struct CredentialRefusal {
    std::string aor;     // the To URI of the refused REGISTER
    std::string reason;  // "401 Unauthorized", as the engine reports a failed registration
};

class CredentialWatch {
public:
    // One message as it crossed the wire (tx: sent by us). A 401, 407 or 403
    // answering a REGISTER that carried credentials is a refusal of them,
    // but for a challenge that only says the nonce was stale.
    std::optional<CredentialRefusal> seen(bool tx, std::string_view message);

private:
    std::map<std::string, std::string> answered_;  // Call-ID -> CSeq of the last REGISTER with credentials
};

}  // namespace solvani::sip_engine
