#pragma once

// The three provisioning requests: activation with a one-time code, the
// configuration request with its entity tag, and the deactivation notice.
// Each is a request builder, the exchange, and the reading of the outcome;
// the builders and readers are pure. Nothing here touches files, the
// credential store, accounts or the engine.

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "platform/device_info.hpp"
#include "platform/trust_anchors.hpp"
#include "portal/https_client.hpp"
#include "portal/portal_error.hpp"
#include "portal/provisioning_records.hpp"

namespace solvani {

inline constexpr std::chrono::milliseconds portal_request_timeout{15000};
inline constexpr std::chrono::milliseconds portal_notice_timeout{5000};

// The time-out of each request and of the deactivation notice, and of the
// help desk's exchanges with the same server (none: the help desk's own);
// tests shorten them.
struct PortalTimeouts {
    std::chrono::milliseconds request = portal_request_timeout;
    std::chrono::milliseconds notice = portal_notice_timeout;
    std::optional<std::chrono::milliseconds> helpdesk;
};

// What the requests are sent with: the trust anchors (which outlive the
// link), the time-outs, and the program's exit, which ends any exchange.
struct PortalLink {
    const TrustAnchors& anchors;
    std::chrono::milliseconds timeout = portal_request_timeout;
    std::chrono::milliseconds notice_timeout = portal_notice_timeout;
    std::stop_token stop{};
};

struct Activation {
    std::string device_token;
    ProvConfig config;
};

// A 200 to the configuration request: the checked configuration and the
// entity tag to send next time (none when the reply had no usable one).
struct ConfigChanged {
    ProvConfig config;
    std::optional<std::string> etag;
};
// A 304: nothing changed since the entity tag sent.
struct ConfigNotModified {};
using ConfigFetch = std::variant<ConfigChanged, ConfigNotModified>;

// The code as typed → white space removed anywhere, ASCII letters upper-cased,
// then 6 to 64 of A-Z, 0-9 and "-".
[[nodiscard]] std::expected<std::string, PortalError> normalize_activation_code(std::string_view typed);

// A device token goes into a header line: it must be one run of visible
// ASCII (0x21-0x7E), never empty.
[[nodiscard]] bool is_sendable_device_token(std::string_view token);
// An entity tag is kept, and sent back, only when every byte is visible ASCII,
// the blank (0x20-0x7E) or a horizontal tab. An empty one qualifies.
[[nodiscard]] bool is_usable_entity_tag(std::string_view tag);

// The activation body: compact JSON, keys in byte order,
// {"code":…,"device":{"app_version":…,"name":…,"os":…}}.
[[nodiscard]] std::string activation_body(std::string_view code, const DeviceInfo& device);

// Requests to a normalised address. The configuration and notice builders
// refuse a token that fails the token rule (nothing is to be sent then).
[[nodiscard]] HttpRequest activation_http_request(std::string_view address, std::string_view code,
                                                  const DeviceInfo& device, std::chrono::milliseconds timeout);
[[nodiscard]] std::optional<HttpRequest> config_http_request(std::string_view address, std::string_view token,
                                                             const std::optional<std::string>& etag,
                                                             std::chrono::milliseconds timeout);
[[nodiscard]] std::optional<HttpRequest> deactivation_http_request(std::string_view address, std::string_view token,
                                                                   std::chrono::milliseconds timeout);

// The outcome of an exchange → the request's result, by the status tables.
[[nodiscard]] std::expected<Activation, PortalError> activation_result(const HttpOutcome& outcome);
[[nodiscard]] std::expected<ConfigFetch, PortalError> config_result(const HttpOutcome& outcome);

// Normalises the address (its failure is returned), applies the code rule
// (nothing is sent when it fails), sends the activation and reads the reply.
[[nodiscard]] std::expected<Activation, PortalError> activate_request(const PortalLink& link,
                                                                      std::string_view address,
                                                                      std::string_view code,
                                                                      const DeviceInfo& device);
// The configuration request; `etag` is the entity tag remembered, if any.
[[nodiscard]] std::expected<ConfigFetch, PortalError> fetch_config(const PortalLink& link, std::string_view address,
                                                                   std::string_view token,
                                                                   const std::optional<std::string>& etag);
// The deactivation notice, best effort: nothing is reported, and nothing is
// sent when the address or the token fails its rule.
void deactivate_request(const PortalLink& link, std::string_view address, std::string_view token);

}  // namespace solvani
