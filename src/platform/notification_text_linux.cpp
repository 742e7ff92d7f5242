/*
 * Escapes the five markup characters in a single pass, so the ampersands it writes are not escaped
 * again; other bytes, UTF-8 sequences included, pass unchanged.
 */
#include "platform/notification_text.hpp"

namespace solvani {

std::string notification_body_text(std::string_view plain) {
    std::string out;
    out.reserve(plain.size());
    for (char c : plain) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace solvani
