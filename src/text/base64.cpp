/*
 * Converts between bytes and padded Base64, three bytes to four characters, by collecting 24 bits
 * in an integer and cutting it into pieces. The encoder writes whole groups first and then appends
 * the padded tail. The decoder looks characters up in a table derived from the same alphabet and
 * gives up at the first departure from what the encoder would write.
 */
#include "text/base64.hpp"

#include <array>
#include <cstdint>

namespace solvani {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its six-bit value, or -1 outside the alphabet. '=' is -1 too, which is how
// misplaced padding gets refused.
constexpr std::array<std::int8_t, 256> decode_table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

// The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative index.
int sextet(char c) { return decode_table[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups, so appending the tail needs no second allocation: 4 bytes reserve
    // 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    // Whole groups are written in place: hold music runs to megabytes.
    out.resize(bytes.size() / 3 * 4);
    char* to = out.data();
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        *to++ = alphabet[v >> 18 & 63];
        *to++ = alphabet[v >> 12 & 63];
        *to++ = alphabet[v >> 6 & 63];
        *to++ = alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = byte(i) << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    // The length is a nonzero multiple of four here, so the second-last character exists. "A==="
    // counts as two pads and then fails on the '=' in second place.
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t given = last ? 4 - pad : 4;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int s = 0;
            if (k < given) {
                s = sextet(text[i + k]);
                if (s < 0) return std::nullopt;
            }
            // Padding positions shift in zeros, so v has the same 24-bit layout in short groups.
            v = v << 6 | static_cast<std::uint32_t>(s);
        }
        out += static_cast<char>(v >> 16 & 0xFF);
        if (given == 2) {
            // Keeps one spelling per value: "QQ==" gives v = 0x410000 and decodes to "A", while
            // "QR==" gives 0x411000 and is refused.
            if ((v & 0xFFFF) != 0) return std::nullopt;  // spare bits set
            break;
        }
        out += static_cast<char>(v >> 8 & 0xFF);
        if (given == 3) {
            if ((v & 0xFF) != 0) return std::nullopt;
            break;
        }
        out += static_cast<char>(v & 0xFF);
    }
    return out;
}

}  // namespace solvani
