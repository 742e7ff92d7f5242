#pragma once

// One HTTP exchange with the service (the provisioning portal and the help
// desk), made on the caller's thread over a connection of its own:
// - every status comes back to the caller, and a redirect is never followed;
// - one time-out covers the whole exchange (resolving, connecting, sending,
//   waiting and reading);
// - the reply body is capped at http_body_limit bytes while it arrives;
// - the peer and its host name are always verified against the anchors given,
//   and only those; with none, an https exchange fails before connecting;
// - a stop requested on the request's token ends the exchange within about a
//   second, whatever it is waiting for.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trust_anchors.hpp"
#include "text/ascii_case.hpp"

namespace solvani {

enum class HttpMethod { Get, Post };

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    // Sent as given. A POST without "Content-Type" here carries none.
    std::vector<HttpHeader> headers;
    std::string body;  // a POST's body, possibly empty
    std::chrono::milliseconds timeout{15000};
    std::stop_token stop{};
};

struct HttpResponse {
    std::uint16_t status = 0;
    // The final response's headers in the order received, values without the
    // white space around them.
    std::vector<HttpHeader> headers;
    std::string body;
};

inline constexpr std::size_t http_body_limit = 10'485'760;

struct HttpFailure {
    enum class Kind {
        Transport,     // no status: refused before sending, no connection, TLS, time-out, reply cut off
        BodyTooLarge,  // the status arrived, the body went past http_body_limit
    };
    Kind kind = Kind::Transport;
    std::string text;          // the client's own description
    std::uint16_t status = 0;  // of a BodyTooLarge reply
};

using HttpOutcome = std::expected<HttpResponse, HttpFailure>;

[[nodiscard]] HttpOutcome https_exchange(const HttpRequest& request, const TrustAnchors& anchors);

// The value of the first header of that name, the name compared ignoring
// ASCII case.
[[nodiscard]] inline std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers,
                                                                 std::string_view name) {
    for (const auto& h : headers) {
        if (equal_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

}  // namespace solvani
