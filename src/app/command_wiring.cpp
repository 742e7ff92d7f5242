#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/window_commands.hpp"

namespace solvani {
namespace {

[[noreturn]] void wiring_fault(const std::string& what) {
    std::fputs(("solvani: command wiring: " + what + "\n").c_str(), stderr);
    std::abort();
}

// Each binding names a row of the table, once, with the row's argument kinds.
void check_wiring(const std::vector<CommandBinding>& bindings) {
    std::set<std::string_view> seen;
    for (const auto& b : bindings) {
        const CommandSpec* spec = find_command_spec(b.name);
        if (spec == nullptr) wiring_fault(fmt::format("{} is not a command", b.name));
        if (!seen.insert(b.name).second) wiring_fault(fmt::format("{} is wired twice", b.name));
        bool same = b.types.size() == spec->args.size();
        for (std::size_t i = 0; same && i < b.types.size(); ++i) {
            same = b.types[i] == ArgType{spec->args[i].kind, spec->args[i].record};
        }
        if (!same) wiring_fault(fmt::format("{} takes other arguments than its row", b.name));
    }
}

std::vector<CommandBinding> all_bindings() {
    std::vector<CommandBinding> out;
    // Each area appends its commands here as their bodies are written.
    const auto add = [&out](std::vector<CommandBinding> more) {
        for (auto& b : more) out.push_back(std::move(b));
    };
    add(window_commands());
    check_wiring(out);
    return out;
}

}  // namespace

std::span<const CommandBinding> wired_commands() {
    static const std::vector<CommandBinding> bindings = all_bindings();
    return bindings;
}

}  // namespace solvani
