#include "text/case_mapping.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

namespace solvani {
namespace {

struct CaseMapClose {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

using MapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// In the root locale an ASCII letter maps to its ASCII partner and nothing
// else changes: most names and keywords need no case map at all.
std::optional<std::string> map_ascii(std::string_view text, bool upper) {
    const char from = upper ? 'a' : 'A';
    const int shift = upper ? 'A' - 'a' : 'a' - 'A';
    std::string out(text);
    for (char* c = out.data(); c != out.data() + out.size(); ++c) {
        if (static_cast<unsigned char>(*c) >= 0x80) return std::nullopt;
        if (*c >= from && *c <= from + 25) *c = static_cast<char>(*c + shift);
    }
    return out;
}

std::string map_case(std::string_view text, MapFn fn) {
    if (text.empty()) return {};
    // ICU lengths are 32-bit: a longer text is mapped in pieces cut at
    // character boundaries.
    constexpr std::size_t chunk = std::size_t{1} << 28;
    if (text.size() > chunk) {
        std::string out;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = std::min(text.size(), pos + chunk);
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
            out += map_case(text.substr(pos, end - pos), fn);
            pos = end;
        }
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapClose> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) return std::string(text);
    const auto in_len = static_cast<int32_t>(text.size());
    // Full mappings grow a text by at most three times.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t n =
            fn(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(), in_len, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && n > 0) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status) || n < 0) return std::string(text);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(text);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    if (auto ascii = map_ascii(text, false)) return std::move(*ascii);
    return map_case(text, ucasemap_utf8ToLower);
}

std::string unicode_upper(std::string_view text) {
    if (auto ascii = map_ascii(text, true)) return std::move(*ascii);
    return map_case(text, ucasemap_utf8ToUpper);
}

}  // namespace solvani
