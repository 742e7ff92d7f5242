#pragma once

// The certificates that the peer of an HTTPS exchange must chain to. They are
// a value handed to each exchange: the exchange always verifies the peer and
// its host name against them and nothing else, so an empty set makes every
// HTTPS exchange fail instead of going unverified.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace solvani {

struct TrustAnchors {
    std::string pem;  // concatenated PEM certificates; empty: none

    [[nodiscard]] bool empty() const { return pem.empty(); }
};

// The program's own anchors: the system's root store on Windows; elsewhere
// the certificate bundle shipped in the resource folder as
// resources/cacert.pem. Nothing found gives no anchors.
[[nodiscard]] TrustAnchors product_trust_anchors(const std::filesystem::path& resource_dir);

// A PEM file as the whole anchor set. A file without a certificate is
// refused (std::errc::invalid_argument).
[[nodiscard]] std::expected<TrustAnchors, std::error_code> trust_anchors_from_file(const std::filesystem::path& path);

}  // namespace solvani
