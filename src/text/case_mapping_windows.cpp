// Case mapping on Windows: the system's linguistic casing of the invariant
// locale, so that accented names sort and compare as the user reads them.
// The system maps one UTF-16 unit to one: "ß" keeps its case, a final sigma
// is no different from any other. Bytes that are not UTF-8 pass unchanged.
#include <windows.h>

#include <climits>

#include "text/case_mapping.hpp"
#include "text/utf8.hpp"

namespace solvani {
namespace {

// The bytes of the UTF-8 character that `text` starts with, or 0 when it
// does not start with one.
std::size_t utf8_char_length(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    return n != 0 && n <= text.size() && is_valid_utf8(text.substr(0, n)) ? n : 0;
}

std::string map_run(std::string_view run, DWORD how) {
    if (run.empty() || run.size() > INT_MAX / 2) return std::string(run);
    const int in_len = static_cast<int>(run.size());
    const int wide_len = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, run.data(), in_len, nullptr, 0);
    if (wide_len <= 0) return std::string(run);
    std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, run.data(), in_len, wide.data(), wide_len);
    const DWORD flags = how | LCMAP_LINGUISTIC_CASING;
    const int mapped_len =
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, wide.data(), wide_len, nullptr, 0, nullptr, nullptr, 0);
    if (mapped_len <= 0) return std::string(run);
    std::wstring mapped(static_cast<std::size_t>(mapped_len), L'\0');
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, wide.data(), wide_len, mapped.data(), mapped_len, nullptr,
                        nullptr, 0) <= 0) {
        return std::string(run);
    }
    const int out_len = ::WideCharToMultiByte(CP_UTF8, 0, mapped.data(), mapped_len, nullptr, 0, nullptr, nullptr);
    if (out_len <= 0) return std::string(run);
    std::string out(static_cast<std::size_t>(out_len), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, mapped.data(), mapped_len, out.data(), out_len, nullptr, nullptr);
    return out;
}

// Each stretch of valid UTF-8 mapped by the system, each stray byte kept.
std::string map_case(std::string_view text, DWORD how) {
    std::string out;
    std::size_t run = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (const std::size_t n = utf8_char_length(text.substr(pos))) {
            pos += n;
            continue;
        }
        out += map_run(text.substr(run, pos - run), how);
        out += text[pos];
        run = ++pos;
    }
    out += map_run(text.substr(run), how);
    return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) { return map_case(text, LCMAP_LOWERCASE); }

std::string unicode_upper(std::string_view text) { return map_case(text, LCMAP_UPPERCASE); }

}  // namespace solvani
