// The HTTPS client of a build without libcurl: every exchange fails as one
// that could not connect would.
#include "portal/https_client.hpp"

namespace solvani {

HttpOutcome https_exchange(const HttpRequest&, const TrustAnchors&) {
    return std::unexpected(HttpFailure{HttpFailure::Kind::Transport, "this build has no HTTPS client (libcurl)", 0});
}

}  // namespace solvani
