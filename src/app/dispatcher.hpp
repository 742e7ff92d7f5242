#pragma once

// The one entry of every page command.

#include <span>

#include "app/command_binding.hpp"
#include "app/command_call.hpp"

namespace solvani {

class App;

// Every command whose body exists, matched against the table when first
// used (a binding that contradicts its row stops the process at start).
[[nodiscard]] std::span<const CommandBinding> wired_commands();

// True when `call.name` is a wired command, matched byte for byte: the call
// has then been moved into the command thread's queue (synchronous commands,
// run one after another in arrival order) or into a worker task
// (asynchronous ones, arguments read inside the task), and it will be
// answered exactly once. False for any other name: the call is left as it was.
bool invoke_handler(App& app, CommandCall& call);

// The shell's side: invoke_handler, and "Command {name} not found" when it
// declines the call.
void dispatch_call(App& app, CommandCall call);

// The one reply step: a reply's JSON text resolves the call, an error text
// rejects it unchanged.
void resolve_reply(ReplyChannel& reply, CommandResult result);

}  // namespace solvani
