#pragma once

// The page files compiled into the program: a table keyed by the path below
// ui/ ("/index.html", "/assets/lunaverde-logo.png"), each a brotli stream
// decoded anew on every fetch, and the content-security policy that carries
// the digest of the page script. The table is written at build time by
// solvani-page-embed.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace solvani {

struct PageFile {
    std::string_view key;
    std::span<const unsigned char> brotli;
};

class PageFiles {
public:
    constexpr PageFiles(std::span<const PageFile> files, std::span<const std::string_view> script_digests,
                        std::string_view policy)
        : files_(files), digests_(script_digests), policy_(policy) {}

    // The file's bytes; nothing for a key not in the table (exact,
    // case-sensitive) or a stream that does not decode.
    [[nodiscard]] std::optional<std::string> fetch(std::string_view key) const;
    [[nodiscard]] std::span<const PageFile> entries() const { return files_; }
    // "'sha256-<Base64>'" of every page script.
    [[nodiscard]] std::span<const std::string_view> script_digests() const { return digests_; }
    // The policy of every served page, digests included.
    [[nodiscard]] std::string_view policy() const { return policy_; }

private:
    std::span<const PageFile> files_;
    std::span<const std::string_view> digests_;
    std::string_view policy_;
};

// A whole brotli stream, or nothing when it is damaged or truncated.
[[nodiscard]] std::optional<std::string> brotli_decode(std::span<const unsigned char> stream);

// The table of this build (generated source).
[[nodiscard]] const PageFiles& embedded_page_files();

// The content type the page's files are served with.
[[nodiscard]] std::string_view page_content_type(std::string_view key);

}  // namespace solvani
