/*
 * Loads the bundle through trust_anchors_from_file; an unreadable file or one without a
 * certificate gives an empty set.
 */
#include "platform/trust_anchors.hpp"

namespace solvani {

TrustAnchors product_trust_anchors(const std::filesystem::path& resource_dir) {
    if (resource_dir.empty()) return {};
    auto anchors = trust_anchors_from_file(resource_dir / "resources" / "cacert.pem");
    return anchors ? std::move(*anchors) : TrustAnchors{};
}

}  // namespace solvani
