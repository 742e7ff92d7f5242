#pragma once

// The page's whole command vocabulary: each command's exact name, whether it
// runs on the command thread or as a task, which provided parameters it
// takes and its keyed arguments in the order they are read.

#include <span>
#include <string_view>

namespace solvani {

enum class ArgKind { Text, OptionalText, Boolean, I32, U64, Record };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    std::string_view record = {};  // the record's name, for ArgKind::Record
    friend constexpr bool operator==(const ArgSpec&, const ArgSpec&) = default;
};

enum class RunMode { Sync, Async };

struct CommandSpec {
    std::string_view name;
    RunMode mode;
    bool takes_state;  // asynchronous commands reach the state through `app`
    std::span<const ArgSpec> args;
};

[[nodiscard]] std::span<const CommandSpec> command_table();
// Byte-exact lookup; null for any other name.
[[nodiscard]] const CommandSpec* find_command_spec(std::string_view name);

}  // namespace solvani
