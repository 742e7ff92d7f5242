/*
 * Turns UTF-8, UTF-16 or Windows-1252 bytes into well-formed UTF-8 in one forward pass each. The
 * UTF-8 decoder copies good sequences as they stand, while the other two work out a code point and
 * hand it to utf8_append. Malformed input yields a replacement character and decoding goes on
 * behind it.
 */
#include "text/text_decoding.hpp"

#include "text/utf8.hpp"

namespace solvani {
namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const unsigned char b = at(pos);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++pos;
            continue;
        }
        // Stays 0 for bytes that cannot start a character: 80..C1 and F5..FF.
        std::size_t len = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            // Narrowing the second byte shuts out overlong forms after E0 and surrogates after ED,
            // without computing the code point.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            // Likewise F0 needs 90 or more to reach U+10000, and F4 stops at 8F, the end of
            // Unicode.
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out += replacement_utf8;
            ++pos;
            continue;
        }
        // The second byte has the lead's own range, the later ones 80..BF.
        std::size_t good = 1;
        while (good < len && pos + good < bytes.size()) {
            const unsigned char c = at(pos + good);
            const bool fits = good == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!fits) break;
            ++good;
        }
        if (good == len) {
            out.append(bytes.substr(pos, len));
        } else {
            out += replacement_utf8;
        }
        // Skips only the bytes that fitted, so the one that broke the sequence is read afresh: E2
        // 82 41 gives one U+FFFD and then "A". As good is at least 1, the loop always advances.
        pos += good;
    }
    return out;
}

std::string decode_utf16_lossy(std::string_view bytes, ByteOrder order) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return order == ByteOrder::LittleEndian ? static_cast<char32_t>(a | (b << 8))
                                                : static_cast<char32_t>((a << 8) | b);
    };
    std::size_t pos = 0;
    while (pos + 1 < bytes.size()) {
        const char32_t u = unit(pos);
        pos += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (pos + 1 < bytes.size()) {
                const char32_t low = unit(pos);
                // When the next unit is no low half, pos stays on it and it is decoded by itself
                // in the next round.
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    pos += 2;
                    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // U+1F600.
                    utf8_append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            utf8_append(out, replacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            utf8_append(out, replacement);
        } else {
            utf8_append(out, u);
        }
    }
    // The loop takes two bytes at a time, so at most one is left here.
    if (pos < bytes.size()) utf8_append(out, replacement);
    return out;
}

std::string decode_windows1252(std::string_view bytes) {
    // 0x80..0x9F; zero marks the undefined bytes, which keep their value.
    static constexpr char16_t high[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        char32_t c = b;
        // Outside 80..9F a byte equals its code point. Byte 80 becomes U+20AC, while 81 has a zero
        // entry and stays U+0081.
        if (b >= 0x80 && b <= 0x9F && high[b - 0x80] != 0) c = high[b - 0x80];
        utf8_append(out, c);
    }
    return out;
}

}  // namespace solvani
