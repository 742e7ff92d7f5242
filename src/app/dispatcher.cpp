#include "app/dispatcher.hpp"

#include <exception>
#include <memory>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/command_table.hpp"

namespace solvani {
namespace {

struct Wired {
    const CommandSpec* spec;
    const CommandBinding* binding;
};

const std::unordered_map<std::string_view, Wired>& wired_index() {
    static const auto index = [] {
        std::unordered_map<std::string_view, Wired> out;
        for (const auto& binding : wired_commands()) {
            out.emplace(binding.name, Wired{find_command_spec(binding.name), &binding});
        }
        return out;
    }();
    return index;
}

void run_call(App& app, const Wired& wired, CommandCall& call) {
    const CommandSpec& spec = *wired.spec;
    CommandResult result;
    try {
        const bool needs_state = spec.takes_state || spec.mode == RunMode::Async;
        if (needs_state && app.try_state() == nullptr) {
            result = std::unexpected(
                arg_error(spec.name, "state", "the application state is not registered yet"));
        } else {
            result = wired.binding->run(app, call.args, spec.args);
        }
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    } catch (...) {
        result = std::unexpected(fmt::format("command {} failed", spec.name));
    }
    resolve_reply(call.reply, std::move(result));
}

}  // namespace

void resolve_reply(ReplyChannel& reply, CommandResult result) {
    if (result) {
        reply.resolve(std::move(*result));
    } else {
        reply.reject(result.error());
    }
}

bool invoke_handler(App& app, CommandCall& call) {
    const auto& index = wired_index();
    const auto found = index.find(std::string_view(call.name));
    if (found == index.end()) return false;
    const Wired wired = found->second;
    // A refused post (shutting down) drops the task; the call's reply channel
    // then answers on its own.
    auto task = [&app, wired, call = std::move(call)]() mutable { run_call(app, wired, call); };
    if (wired.spec->mode == RunMode::Sync) {
        app.post_command(std::move(task));
    } else {
        app.post_task(std::move(task));
    }
    return true;
}

void dispatch_call(App& app, CommandCall call) {
    if (!invoke_handler(app, call)) call.reply.reject(fmt::format("Command {} not found", call.name));
}

}  // namespace solvani
