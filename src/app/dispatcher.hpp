#pragma once

// The one entry of every page command.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/command_binding.hpp"
#include "app/command_call.hpp"
#include "app/command_table.hpp"

namespace solvani {

class App;

// A set of command bodies, each bound to its row of the command table.
class CommandSet {
public:
    // A binding that names no row, is given twice or takes other arguments
    // than its row is a programming error: it stops the process.
    explicit CommandSet(std::vector<CommandBinding> bindings);
    CommandSet(const CommandSet&) = delete;
    CommandSet& operator=(const CommandSet&) = delete;

    struct Entry {
        const CommandSpec* spec;
        const CommandBinding* binding;
    };
    // Byte-exact lookup.
    [[nodiscard]] std::optional<Entry> find(std::string_view name) const;
    [[nodiscard]] std::span<const CommandBinding> bindings() const { return bindings_; }

private:
    std::vector<CommandBinding> bindings_;
    std::unordered_map<std::string_view, Entry> index_;
};

// What is wrong with a set of bindings, or nothing.
[[nodiscard]] std::optional<std::string> check_bindings(std::span<const CommandBinding> bindings);

// Every command whose body exists.
[[nodiscard]] const CommandSet& wired_commands();

// True when `call.name` is a command of `commands`: the call has then been
// moved into the command thread's queue (synchronous commands, run one after
// another in arrival order) or into a worker task (asynchronous ones, their
// arguments read inside the task), and it will be answered exactly once.
// False for any other name: the call is left as it was, unanswered.
bool invoke_handler(App& app, CommandCall& call, const CommandSet& commands = wired_commands());

// The shell's side: invoke_handler, and "Command {name} not found" when it
// declines the call.
void dispatch_call(App& app, CommandCall call, const CommandSet& commands = wired_commands());

// The one reply step: a reply's JSON text resolves the call, an error text
// rejects it unchanged.
void resolve_reply(ReplyChannel& reply, CommandResult result);

}  // namespace solvani
