/*
 * Finds a call by asking each user agent in turn and stopping at the first match, or returns null.
 */
#include "control/call_lookup.hpp"

#include <string>

namespace solvani::sip_engine {

struct call* find_call(std::string_view id) {
    const std::string key(id);
    for (struct le* le = list_head(uag_list()); le; le = le->next) {
        if (struct call* c = call_find_id(ua_calls(static_cast<struct ua*>(le->data)), key.c_str())) return c;
    }
    return nullptr;
}

}  // namespace solvani::sip_engine
