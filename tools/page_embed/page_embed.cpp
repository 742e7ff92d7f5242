/*
 * Helpers that prepare page files for embedding: digests of scripts, the policy text that lists
 * them, two ways to make a brotli stream, and a check for inline scripts. The functions share no
 * state. The stored form is assembled bit by bit here, while the compressed form comes from the
 * brotli library.
 */
#include "page_embed.hpp"

#include <brotli/encode.h>

#include <array>
#include <cstdint>

#include "sha256.hpp"
#include "text/ascii_case.hpp"
#include "text/base64.hpp"

namespace solvani {
namespace {

// The policy of every page; the shell adds `script-src` with the digests.
constexpr std::array policy_directives{
    "default-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    "media-src 'self' data:",
    // The shell's two IPC origins: its own IPC scheme and its IPC host.
    "connect-src solvani-ipc: http://solvani-ipc.localhost",
};

// Bits are packed from the least significant end, as brotli reads them.
class BitWriter {
public:
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used_ == 0) out_.push_back('\0');
            if ((value >> i) & 1U) out_.back() = static_cast<char>(out_.back() | (1 << used_));
            used_ = (used_ + 1) % 8;
        }
    }
    // Leaves the unused high bits of the last byte at zero and starts on a byte boundary, as
    // brotli requires for uncompressed data. The next bits() call opens a new byte.
    void raw(std::string_view bytes) {
        used_ = 0;
        out_.append(bytes);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    // Bits taken in the last byte; 0 means that the next bit needs a new one.
    int used_ = 0;
};

}  // namespace

std::string script_digest(std::string_view script) {
    std::string text;
    text.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        // Only a carriage return directly before a line feed is dropped, so CRLF and LF copies of
        // a script give the same digest.
        if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
        text.push_back(script[i]);
    }
    const auto d = sha256(text);
    return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) + "'";
}

std::string page_policy(const std::vector<std::string>& script_digests) {
    std::string policy;
    for (const char* d : policy_directives) {
        if (!policy.empty()) policy += "; ";
        policy += d;
    }
    policy += "; script-src 'self'";
    for (const auto& d : script_digests) policy += " " + d;
    return policy;
}

// For 70000 bytes the blocks are 65536 and 4464 long, each behind a 3-byte header, and one closing
// byte makes 70007. Empty input skips the loop and still gives a valid one-byte stream.
std::string brotli_stored(std::string_view bytes) {
    constexpr std::size_t block = 1U << 16;  // MLEN - 1 fits four nibbles
    BitWriter w;
    w.bits(1, 1);  // WBITS = 24
    w.bits(7, 3);
    for (std::size_t off = 0; off < bytes.size(); off += block) {
        const std::string_view part = bytes.substr(off, block);
        w.bits(0, 1);  // ISLAST
        w.bits(0, 2);  // MNIBBLES = 4
        // The length is stored less one, so a full block is written as 65535, the largest value 16
        // bits hold.
        w.bits(static_cast<std::uint32_t>(part.size() - 1), 16);
        w.bits(1, 1);  // ISUNCOMPRESSED
        w.raw(part);
    }
    w.bits(1, 1);  // ISLAST
    w.bits(1, 1);  // ISLASTEMPTY
    return w.take();
}

std::optional<std::string> brotli_compressed(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    // Holds the buffer's capacity on the way in and the length of the stream on the way out.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

bool has_inline_script(std::string_view html) {
    const std::string lower = ascii_lower(html);
    for (std::size_t at = lower.find("<script"); at != std::string::npos; at = lower.find("<script", at + 1)) {
        // The tag counts as external only with a space right before "src="; an unclosed tag, or
        // one with a line break there, is reported as inline.
        const std::size_t end = lower.find('>', at);
        if (end == std::string::npos || lower.substr(at, end - at).find(" src=") == std::string::npos) return true;
    }
    return false;
}

}  // namespace solvani
