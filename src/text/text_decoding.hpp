#pragma once

// Bytes in a known encoding turned into UTF-8 text. Nothing fails: what
// cannot be decoded becomes U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>

namespace solvani {

// UTF-8 with each malformed sequence (its longest well-formed start, or one
// stray byte) replaced by one U+FFFD. Overlong forms, surrogates and values
// above U+10FFFF are malformed.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

enum class ByteOrder { LittleEndian, BigEndian };

// UTF-16: a surrogate pair gives one character; an unpaired half, or an odd
// last byte, gives U+FFFD.
[[nodiscard]] std::string decode_utf16_lossy(std::string_view bytes, ByteOrder order);

// Windows-1252. The five bytes the code page leaves undefined (81, 8D, 8F,
// 90, 9D) give the control character of the same value.
[[nodiscard]] std::string decode_windows1252(std::string_view bytes);

}  // namespace solvani
