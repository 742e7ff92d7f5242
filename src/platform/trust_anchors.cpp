/*
 * Reads a PEM file whole and passes read errors on unchanged.
 */
#include "platform/trust_anchors.hpp"

#include "platform/atomic_file.hpp"

namespace solvani {

std::expected<TrustAnchors, std::error_code> trust_anchors_from_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::unexpected(text.error());
    // Looks only for the header line; the certificates themselves are not parsed here.
    if (text->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    return TrustAnchors{std::move(*text)};
}

}  // namespace solvani
