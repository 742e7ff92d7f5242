#include "contacts/phone_number.hpp"

#include "text/white_space.hpp"

namespace solvani {
namespace {

constexpr std::string_view home_country_code = "39";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Byte-wise is exact: in UTF-8 an ASCII byte never occurs inside the encoding
// of another character, and a stray invalid byte must not hide a digit.
std::string digits_only(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (is_ascii_digit(c)) out.push_back(c);
    }
    return out;
}

void normalize_into(std::string_view number, std::string& out) {
    std::string_view text = trim_white_space(number);
    if (text.starts_with("tel:") || text.starts_with("sip:")) text.remove_prefix(4);
    // The host of an address says nothing about the number.
    if (const auto at = text.find('@'); at != std::string_view::npos) text = text.substr(0, at);

    const bool plus = trim_white_space(text).starts_with('+');
    // Written through a pointer into a buffer the caller may reuse: a lookup
    // runs this over every stored number.
    out.resize(text.size());
    char* end = out.data();
    for (const char c : text) {
        if (is_ascii_digit(c)) *end++ = c;
    }
    out.resize(static_cast<std::size_t>(end - out.data()));

    std::size_t international = 0;
    if (plus) {
        out.insert(0, "00");
        international = 2;
    } else if (out.starts_with("00")) {
        international = 2;
    } else {
        return;
    }
    if (std::string_view(out).substr(international).starts_with(home_country_code)) {
        out.erase(0, international + home_country_code.size());
    }
}

std::string normalize(std::string_view number) {
    std::string out;
    normalize_into(number, out);
    return out;
}

bool forms_match(std::string_view x, std::string_view y) {
    if (x.size() < 3 || y.size() < 3) return false;
    if (x == y) return true;
    constexpr std::size_t tail = 9;
    return x.size() >= tail && y.size() >= tail && x.substr(x.size() - tail) == y.substr(y.size() - tail);
}

bool numbers_match(std::string_view a, std::string_view b) { return forms_match(normalize(a), normalize(b)); }

bool looks_like_phone(std::string_view text) {
    // Any byte outside this ASCII set, including every byte of a non-ASCII
    // character, disqualifies the text.
    constexpr std::string_view allowed = " +-./()";
    std::size_t digits = 0;
    for (char c : text) {
        if (is_ascii_digit(c)) {
            ++digits;
        } else if (allowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return digits >= 5;
}

}  // namespace solvani
