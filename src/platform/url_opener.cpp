#include "platform/url_opener.hpp"

namespace solvani {

bool is_openable_url(std::string_view url) {
    if (url.empty() || url.front() == '-') return false;
    for (char ch : url) {
        // As a signed char, UTF-8 bytes from 0x80 up would be negative and be refused as control
        // characters.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace solvani
