/*
 * Carries a page call from its name to the bound body and on to its reply. A CommandSet checks its
 * bindings against the command table when built; invoke_handler then looks up the name and posts a
 * task, in which run_call runs the body and hands the outcome to resolve_reply. Tasks hold
 * pointers into the set, so the set must outlive them.
 */
#include "app/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include <fmt/format.h>

#include "app/app.hpp"

namespace solvani {
namespace {

void run_call(App& app, const CommandSet::Entry& entry, CommandCall& call) {
    const CommandSpec& spec = *entry.spec;
    CommandResult result;
    try {
        // Asynchronous commands are checked whatever their takes_state says, because their bodies
        // reach the state through the app.
        const bool needs_state = spec.takes_state || spec.mode == RunMode::Async;
        if (needs_state && app.try_state() == nullptr) {
            result = std::unexpected(arg_error(spec.name, "state", "the application state is not registered yet"));
        } else {
            result = entry.binding->run(app, call.args, spec.args);
        }
    } catch (const std::exception& e) {
        // Exceptions end here and become the call's error, so a throwing body still gets its
        // reply.
        result = std::unexpected(std::string(e.what()));
    } catch (...) {
        result = std::unexpected(fmt::format("command {} failed", spec.name));
    }
    resolve_reply(call.reply, std::move(result));
}

}  // namespace

std::optional<std::string> check_bindings(std::span<const CommandBinding> bindings) {
    std::set<std::string_view> seen;
    for (const auto& b : bindings) {
        const CommandSpec* spec = find_command_spec(b.name);
        if (spec == nullptr) return fmt::format("{} is not a command", b.name);
        if (!seen.insert(b.name).second) return fmt::format("{} is bound twice", b.name);
        bool same = b.types.size() == spec->args.size();
        // Equal sizes are required before the loop starts, which keeps both indexes in range.
        // Kinds and record names must match position by position; the keys are not compared.
        for (std::size_t i = 0; same && i < b.types.size(); ++i) {
            same = b.types[i] == ArgType{spec->args[i].kind, spec->args[i].record};
        }
        if (!same) return fmt::format("{} takes other arguments than its row", b.name);
    }
    return std::nullopt;
}

CommandSet::CommandSet(std::vector<CommandBinding> bindings) : bindings_(std::move(bindings)) {
    if (auto fault = check_bindings(bindings_)) {
        std::fputs(("solvani: command wiring: " + *fault + "\n").c_str(), stderr);
        std::abort();
    }
    // Reached only when the check found no fault, so each lookup yields a row. The entries point
    // into bindings_, which must not be changed afterwards.
    for (const auto& b : bindings_) index_.emplace(b.name, Entry{find_command_spec(b.name), &b});
}

std::optional<CommandSet::Entry> CommandSet::find(std::string_view name) const {
    const auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

void resolve_reply(ReplyChannel& reply, CommandResult result) {
    if (result) {
        reply.resolve(std::move(*result));
    } else {
        reply.reject(result.error());
    }
}

bool invoke_handler(App& app, CommandCall& call, const CommandSet& commands) {
    const auto entry = commands.find(call.name);
    if (!entry) return false;
    // Kept here too, so that a task the threads refuse can still be answered.
    auto shared = std::make_shared<CommandCall>(std::move(call));
    // The task owns a copy of the entry and a share of the call, but only refers to the app, which
    // must outlive it.
    auto task = [&app, entry = *entry, shared]() mutable { run_call(app, entry, *shared); };
    const PostResult posted =
        entry->spec->mode == RunMode::Sync ? app.post_command(std::move(task)) : app.post_task(std::move(task));
    // Shutting down, the call's reply channel answers on its own when the
    // call goes; a thread that could not start is this call's error.
    if (!posted && !posted.error().stopping) {
        shared->reply.reject(fmt::format("the command {} could not start: {}", entry->spec->name, posted.error().reason));
    }
    return true;
}

void dispatch_call(App& app, CommandCall call, const CommandSet& commands) {
    // A declined call was not moved from, so its name and reply channel are still usable here.
    if (!invoke_handler(app, call, commands)) call.reply.reject(fmt::format("Command {} not found", call.name));
}

}  // namespace solvani
