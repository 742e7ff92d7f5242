/*
 * Joins the command bindings of ten areas into one set, built on first use and returned by
 * reference to later callers.
 */
#include <vector>

#include "app/call_commands.hpp"
#include "app/contact_commands.hpp"
#include "app/dispatcher.hpp"
#include "app/history_commands.hpp"
#include "app/outlook_commands.hpp"
#include "app/provisioning_commands.hpp"
#include "app/sound_commands.hpp"
#include "app/support_commands.hpp"
#include "app/telephony_commands.hpp"
#include "app/window_commands.hpp"
#include "app/engine_supervisor.hpp"

namespace solvani {

// The function-local static is initialised once, even when several threads make the first call
// together. The joined list is checked as a whole by CommandSet's constructor, so a name bound by
// two areas aborts the process at that first call.
const CommandSet& wired_commands() {
    static const CommandSet commands([] {
        std::vector<CommandBinding> out;
        const auto add = [&out](std::vector<CommandBinding> more) {
            for (auto& b : more) out.push_back(std::move(b));
        };
        // Each area adds its commands here as their bodies are written.
        add(window_commands());
        add(engine_link_commands());
        add(contact_commands());
        add(history_commands());
        add(outlook_commands());
        add(sound_commands());
        add(telephony_commands());
        add(call_commands());
        add(provisioning_commands());
        add(support_commands());
        return out;
    }());
    return commands;
}

}  // namespace solvani
