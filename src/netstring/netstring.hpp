#pragma once

// Netstring framing of the engine control connection: "<length>:<payload>,".
//
//   inline constexpr std::size_t MAX_FRAME = 999'999'999;
//   inline constexpr std::size_t MAX_DECODED_FRAME = 4'194'304;
//
//   struct NetstringError {
//       enum class Kind { InvalidHeader, TooLarge, MissingTerminator };
//       Kind kind;
//       std::uint64_t announced;           // TooLarge only: the announced length
//       static NetstringError invalid_header();
//       static NetstringError too_large(std::uint64_t announced);
//       static NetstringError missing_terminator();
//       std::string text() const;          // the Italian display text
//       bool operator==(const NetstringError&) const;
//   };
//
//   std::string netstring_encode(std::string_view payload);   // asserts size <= MAX_FRAME
//   std::expected<std::vector<std::string>, NetstringError>
//       netstring_feed(std::string& carry, std::string_view chunk);
//
// `carry` is the reader's buffer for the connection's whole life: netstring_feed
// appends the chunk, returns every complete payload in order and leaves only
// the next incomplete frame in it. On error nothing is returned and the carry
// keeps the faulty frame from its first header byte (feeding again would fail
// again; the reader ends the connection instead).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace solvani {

// Largest payload the encoder takes: the largest 9-digit length.
inline constexpr std::size_t MAX_FRAME = 999'999'999;
// Largest payload the decoder accepts from the peer.
inline constexpr std::size_t MAX_DECODED_FRAME = 4'194'304;

struct NetstringError {
    enum class Kind { InvalidHeader, TooLarge, MissingTerminator };

    Kind kind = Kind::InvalidHeader;
    std::uint64_t announced = 0;

    static NetstringError invalid_header() { return {Kind::InvalidHeader, 0}; }
    static NetstringError too_large(std::uint64_t n) { return {Kind::TooLarge, n}; }
    static NetstringError missing_terminator() { return {Kind::MissingTerminator, 0}; }

    [[nodiscard]] std::string text() const;
    bool operator==(const NetstringError&) const = default;
};

[[nodiscard]] std::string netstring_encode(std::string_view payload);

[[nodiscard]] std::expected<std::vector<std::string>, NetstringError> netstring_feed(std::string& carry,
                                                                                     std::string_view chunk);

}  // namespace solvani
