/*
 * Frames payloads with a decimal length and cuts a byte stream back into them. The decoder's only
 * state between calls is the caller's carry, so a frame may be split across chunks at any byte.
 */
#include "netstring/netstring.hpp"

#include <algorithm>
#include <cassert>

#include <fmt/format.h>

namespace solvani {

namespace {

constexpr std::size_t max_header_digits = 9;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string NetstringError::text() const {
    switch (kind) {
        case Kind::InvalidHeader: return "intestazione netstring non valida";
        case Kind::TooLarge: return fmt::format("frame netstring troppo grande ({} byte)", announced);
        case Kind::MissingTerminator: return "terminatore ',' mancante";
    }
    return "intestazione netstring non valida";
}

std::string netstring_encode(std::string_view payload) {
    assert(payload.size() <= MAX_FRAME);
    std::string out = fmt::format("{}:", payload.size());
    out.reserve(out.size() + payload.size() + 1);
    out.append(payload);
    out.push_back(',');
    return out;
}

std::expected<std::vector<std::string>, NetstringError> netstring_feed(std::string& carry, std::string_view chunk) {
    carry.append(chunk);
    std::vector<std::string> payloads;
    // Frames are consumed from `start`; the carry is compacted once at the end
    // (and before an error, so that it holds the faulty frame from its start).
    std::size_t start = 0;
    // Frames already decoded in this call are lost with the error: their bytes leave the carry and
    // their payloads are not returned.
    auto fail = [&](NetstringError e) -> std::expected<std::vector<std::string>, NetstringError> {
        carry.erase(0, start);
        return std::unexpected(e);
    };
    while (start < carry.size()) {
        const std::string_view rest = std::string_view(carry).substr(start);
        const std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            // A header of up to 9 digits plus a tenth byte may still be arriving.
            if (rest.size() <= max_header_digits + 1 && std::all_of(rest.begin(), rest.end(), is_digit)) break;
            return fail(NetstringError::invalid_header());
        }
        const std::string_view header = rest.substr(0, colon);
        // At most nine digits keeps the sum below far from overflowing. Leading zeros pass, so 007
        // means 7.
        if (header.empty() || header.size() > max_header_digits ||
            !std::all_of(header.begin(), header.end(), is_digit)) {
            return fail(NetstringError::invalid_header());
        }
        std::uint64_t n = 0;
        for (char c : header) n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked before waiting for the payload, so an oversized announcement fails at once
        // instead of filling the carry.
        if (n > MAX_DECODED_FRAME) return fail(NetstringError::too_large(n));
        const std::size_t len = static_cast<std::size_t>(n);
        // The 2 counts the colon and the comma: "5:hello," has its colon at 1 and needs 1 + 5 + 2
        // = 8 bytes. Fewer means waiting for the next chunk.
        if (rest.size() < colon + len + 2) break;
        if (rest[colon + 1 + len] != ',') return fail(NetstringError::missing_terminator());
        // Copied out, because rest views the carry, which is erased below.
        payloads.emplace_back(rest.substr(colon + 1, len));
        start += colon + len + 2;
    }
    carry.erase(0, start);
    return payloads;
}

}  // namespace solvani
