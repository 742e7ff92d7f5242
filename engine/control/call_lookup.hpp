#pragma once

// Calls by the id the back end knows them by (the SIP Call-ID).

#include <string_view>

#include "common/baresip_api.hpp"

namespace solvani::sip_engine {

[[nodiscard]] struct call* find_call(std::string_view id);

template <class F>
void for_each_call(F&& f) {
    for (struct le* ule = list_head(uag_list()); ule; ule = ule->next) {
        auto* ua = static_cast<struct ua*>(ule->data);
        for (struct le* cle = list_head(ua_calls(ua)); cle;) {
            struct le* next = cle->next;
            f(static_cast<struct call*>(cle->data));
            cle = next;
        }
    }
}

}  // namespace solvani::sip_engine
