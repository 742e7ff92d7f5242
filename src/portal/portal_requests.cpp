/*
 * Builds the provisioning requests, sends them through https_exchange and turns each outcome into
 * a typed result. The sending functions normalise the address first, let a builder make the
 * request, add the link's stop token and pass the outcome to a reader. The readers sort out
 * transport failures, then choose by status, and parse a body only for a success status that
 * carries one. The deactivation notice has no reader, since its outcome is discarded.
 */
#include "portal/portal_requests.hpp"

#include <fmt/format.h>

#include "json/json_text_reader.hpp"
#include "json/json_writer.hpp"
#include "json/outside_diagnostic.hpp"
#include "portal/prov_config_check.hpp"
#include "portal/server_url.hpp"
#include "text/ascii_case.hpp"
#include "text/white_space.hpp"

namespace solvani {
namespace {

constexpr std::size_t min_code_length = 6;
constexpr std::size_t max_code_length = 64;

// An unlisted status counts as Unreachable: a 503 gives the detail "il server ha risposto 503".
PortalError unexpected_status(std::uint16_t status) {
    return PortalError::unreachable(fmt::format("il server ha risposto {}", status));
}

// The status of the reply, whether or not its body could be taken whole.
std::uint16_t status_of(const HttpOutcome& outcome) { return outcome ? outcome->status : outcome.error().status; }

// The body of a reply whose body is read; a body past the cap fails like an
// unreadable one.
std::expected<JsonValue, PortalError> json_body(const HttpOutcome& outcome) {
    // The readers have already returned on Transport failures, so the error met here is
    // BodyTooLarge.
    if (!outcome) return std::unexpected(PortalError::invalid_response(outcome.error().text));
    auto doc = parse_json_value(outcome->body);
    if (!doc) return std::unexpected(PortalError::invalid_response(outside_diagnostic(doc.error())));
    return std::move(*doc);
}

// The token is checked before the configuration, so a reply lacking both is reported as missing
// its device_token. The token pointer refers into doc and is copied out at the end.
std::expected<Activation, PortalError> read_activation(const JsonValue& doc) {
    const JsonValue* token = nullptr;
    if (doc.is_object()) {
        if (auto it = doc.find("device_token"); it != doc.end() && it->is_string()) token = &*it;
    }
    // Taken exactly as sent; one that could not go into a header line is none.
    if (token == nullptr || !is_sendable_device_token(token->get_ref<const std::string&>())) {
        return std::unexpected(PortalError::invalid_response("manca device_token"));
    }
    const JsonValue none;
    // A non-null token has proved that doc is an object. When "config" is absent, a default
    // JsonValue goes to parse_prov_config, which leaves the verdict to that one place.
    const auto member = doc.find("config");
    auto config = parse_prov_config(member != doc.end() ? *member : none);
    if (!config) return std::unexpected(config.error());
    return Activation{token->get<std::string>(), std::move(*config)};
}

// Does not check the token: the builders apply is_sendable_device_token before they call it.
HttpHeader bearer(std::string_view token) { return HttpHeader{"Authorization", "Bearer " + std::string(token)}; }

}  // namespace

std::expected<std::string, PortalError> normalize_activation_code(std::string_view typed) {
    const std::string code = ascii_upper(strip_whitespace(typed));
    // The length is measured after the white space is gone: "ab-12 c" becomes "AB-12C", six
    // characters, and passes, while "abc 12" becomes "ABC12", five, and is refused.
    bool valid = code.size() >= min_code_length && code.size() <= max_code_length;
    for (char c : code) {
        valid = valid && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    }
    if (!valid) return std::unexpected(PortalError::message(std::string(portal_bad_code_text)));
    return code;
}

bool is_sendable_device_token(std::string_view token) {
    if (token.empty()) return false;
    for (char ch : token) {
        // The cast keeps bytes from 0x80 up out of the negative range, so that they are refused by
        // the upper bound whether char is signed or not.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

// Stricter than the header check in https_exchange, which lets bytes from 0x80 up through. A tag
// accepted here therefore never makes the exchange fail as an invalid request header.
bool is_usable_entity_tag(std::string_view tag) {
    for (char ch : tag) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
    }
    return true;
}

std::string activation_body(std::string_view code, const DeviceInfo& device) {
    const JsonValue body = {
        {"code", std::string(code)},
        {"device", {{"app_version", device.app_version}, {"name", device.name}, {"os", device.os}}},
    };
    JsonWriter w(JsonWriter::Layout::Compact);
    w.generic(body);
    return w.take();
}

// The path is appended as is, so an address ending in a slash would give a double one. As in the
// other builders, the stop token is left at its default, which never fires; the sending function
// sets it.
HttpRequest activation_http_request(std::string_view address, std::string_view code, const DeviceInfo& device,
                                    std::chrono::milliseconds timeout) {
    return HttpRequest{
        .method = HttpMethod::Post,
        .url = std::string(address) + "/v1/activate",
        .headers = {{"Content-Type", "application/json; charset=utf-8"}},
        .body = activation_body(code, device),
        .timeout = timeout,
    };
}

std::optional<HttpRequest> config_http_request(std::string_view address, std::string_view token,
                                               const std::optional<std::string>& etag,
                                               std::chrono::milliseconds timeout) {
    if (!is_sendable_device_token(token)) return std::nullopt;
    HttpRequest request{.method = HttpMethod::Get, .url = std::string(address) + "/v1/config", .headers = {bearer(token)},
                        .body = {}, .timeout = timeout};
    // An unusable tag is left out rather than failing the request, which then goes out
    // unconditional.
    if (etag && is_usable_entity_tag(*etag)) request.headers.push_back({"If-None-Match", *etag});
    return request;
}

std::optional<HttpRequest> deactivation_http_request(std::string_view address, std::string_view token,
                                                     std::chrono::milliseconds timeout) {
    if (!is_sendable_device_token(token)) return std::nullopt;
    // With no Content-Type among the headers, https_exchange keeps libcurl from adding its form
    // type to this empty POST.
    return HttpRequest{.method = HttpMethod::Post, .url = std::string(address) + "/v1/deactivate",
                       .headers = {bearer(token)}, .body = {}, .timeout = timeout};
}

std::expected<Activation, PortalError> activation_result(const HttpOutcome& outcome) {
    // A Transport failure carries status 0, so without this test it would reach the default case
    // and lose its own description.
    if (!outcome && outcome.error().kind == HttpFailure::Kind::Transport) {
        return std::unexpected(PortalError::unreachable(outcome.error().text));
    }
    // The status decides even when the body was too large: an oversized 404 still means a refused
    // code, whereas an oversized 200 fails in json_body as InvalidResponse.
    switch (const auto status = status_of(outcome)) {
        case 200:
        case 201: {
            auto doc = json_body(outcome);
            if (!doc) return std::unexpected(doc.error());
            return read_activation(*doc);
        }
        case 400:
        case 404:
        case 410: return std::unexpected(PortalError::message(std::string(portal_code_refused_text)));
        case 429: return std::unexpected(PortalError::message(std::string(portal_too_many_attempts_text)));
        default: return std::unexpected(unexpected_status(status));
    }
}

std::expected<ConfigFetch, PortalError> config_result(const HttpOutcome& outcome) {
    if (!outcome && outcome.error().kind == HttpFailure::Kind::Transport) {
        return std::unexpected(PortalError::unreachable(outcome.error().text));
    }
    switch (const auto status = status_of(outcome)) {
        case 200: {
            std::optional<std::string> etag;
            if (outcome) {
                // The tag is a view into the outcome's headers, hence the copy. An unusable tag
                // counts as none and does not spoil the configuration that came with it.
                if (auto tag = find_header(outcome->headers, "etag"); tag && is_usable_entity_tag(*tag)) {
                    etag = std::string(*tag);
                }
            }
            auto doc = json_body(outcome);
            if (!doc) return std::unexpected(doc.error());
            auto config = parse_prov_config(*doc);
            if (!config) return std::unexpected(config.error());
            return ConfigChanged{std::move(*config), std::move(etag)};
        }
        case 304: return ConfigNotModified{};
        case 401:
        // Here 410 means that the portal has dropped this PC, while in activation_result the same
        // status means a refused code.
        case 410: return std::unexpected(PortalError::revoked());
        default: return std::unexpected(unexpected_status(status));
    }
}

std::expected<Activation, PortalError> activate_request(const PortalLink& link, std::string_view address,
                                                        std::string_view code, const DeviceInfo& device) {
    // The address is checked before the code, so when both are wrong the address error is the one
    // returned.
    auto normalized = normalize_server_url(address);
    if (!normalized) return std::unexpected(normalized.error());
    auto checked_code = normalize_activation_code(code);
    if (!checked_code) return std::unexpected(checked_code.error());
    HttpRequest request = activation_http_request(*normalized, *checked_code, device, link.timeout);
    request.stop = link.stop;
    return activation_result(https_exchange(request, link.anchors));
}

std::expected<ConfigFetch, PortalError> fetch_config(const PortalLink& link, std::string_view address,
                                                     std::string_view token, const std::optional<std::string>& etag) {
    // The rule again, so that no caller can hand the token to an address it refuses.
    auto normalized = normalize_server_url(address);
    if (!normalized) return std::unexpected(normalized.error());
    auto request = config_http_request(*normalized, token, etag, link.timeout);
    // The builder returns nothing solely when the token fails its rule, so this failure can be
    // named as a missing token, with the same text read_activation uses.
    if (!request) return std::unexpected(PortalError::invalid_response("manca device_token"));
    request->stop = link.stop;
    return config_result(https_exchange(*request, link.anchors));
}

void deactivate_request(const PortalLink& link, std::string_view address, std::string_view token) {
    auto normalized = normalize_server_url(address);
    if (!normalized) return;
    // Uses the link's separate notice time-out, 5 seconds by default against 15 for the other
    // requests, because the caller is blocked until the exchange ends.
    auto request = deactivation_http_request(*normalized, token, link.notice_timeout);
    if (!request) return;
    request->stop = link.stop;
    (void)https_exchange(*request, link.anchors);
}

}  // namespace solvani
