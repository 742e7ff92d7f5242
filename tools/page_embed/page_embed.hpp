#pragma once

// The pieces of the page embedder: the policy, the script digest and the
// two kinds of brotli stream.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvani {

// "'sha256-<Base64>'" of a script, its CR LF line ends taken as LF.
[[nodiscard]] std::string script_digest(std::string_view script);

// The five directives of the page, then `script-src 'self'` with the digests.
[[nodiscard]] std::string page_policy(const std::vector<std::string>& script_digests);

// A brotli stream of uncompressed meta-blocks (for files that are already
// compressed, such as PNG images).
[[nodiscard]] std::string brotli_stored(std::string_view bytes);
// A brotli stream at the highest quality.
[[nodiscard]] std::optional<std::string> brotli_compressed(std::string_view bytes);

// Whether an HTML text has a script element without a src attribute.
[[nodiscard]] bool has_inline_script(std::string_view html);

}  // namespace solvani
