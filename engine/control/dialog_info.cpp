/*
 * Scans the document's text for state elements, without an XML parser, and reduces their values to
 * one word. The first confirmed dialog decides at once; an early one is only remembered, as a
 * confirmed one may follow.
 */
#include "control/dialog_info.hpp"

#include <cctype>

namespace solvani::sip_engine {

namespace {

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '-' || c == '_' || c == '.';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string ext_state_from_dialog_info(std::string_view xml) {
    bool early = false;
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        std::size_t end = at + 1;
        while (end < xml.size() && is_name_char(xml[end])) ++end;
        std::string_view name = xml.substr(at + 1, end - at - 1);
        // The namespace prefix is cut off, so "di:state" matches as "state". A closing tag gives
        // an empty name, because "/" is not a name character, and is skipped.
        if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
        if (name != "state") continue;
        const auto gt = xml.find('>', end);
        if (gt == std::string_view::npos) break;
        // A self-closing element has no value to read.
        if (xml[gt - 1] == '/') continue;
        const auto lt = xml.find('<', gt);
        // If no further "<" follows, the value is taken as empty and changes nothing.
        const std::string_view value = trim(xml.substr(gt + 1, lt == std::string_view::npos ? 0 : lt - gt - 1));
        if (value == "confirmed") return "busy";
        if (value == "early" || value == "trying" || value == "proceeding") early = true;
    }
    return early ? "ringing" : "free";
}

}  // namespace solvani::sip_engine
