#pragma once

// Binding a command body to its row of the command table.
//
// A body is wired with its keyed arguments' C++ types, in row order:
//
//   bind_command<WindowPrefs>("set_window_prefs",
//       [](App& app, WindowPrefs prefs) -> CommandResult { ... });
//
// The dispatcher reads each argument under the row's key, from the generic
// value the page passed, as that type; the first one that cannot be read
// rejects the call and the body does not run. The types must match the
// row's kinds (checked when the wiring is built). A body gets the
// application handle first and reaches the state through it; the dispatcher
// has already checked that the state is registered.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/arg_error.hpp"
#include "app/command_call.hpp"
#include "app/command_table.hpp"
#include "json/json_record.hpp"

namespace solvani {

class App;

// The outcome of a body: the reply as compact JSON text, or an error text
// that rejects the call unchanged.
using CommandResult = std::expected<std::string, std::string>;

[[nodiscard]] inline CommandResult reply_null() { return std::string("null"); }
template <class T>
[[nodiscard]] CommandResult reply_value(const T& value) {
    return to_json_compact(value);
}
[[nodiscard]] inline CommandResult reply_done(const std::expected<void, std::string>& outcome) {
    if (!outcome) return std::unexpected(outcome.error());
    return reply_null();
}

struct ArgType {
    ArgKind kind;
    std::string_view record = {};
    friend constexpr bool operator==(const ArgType&, const ArgType&) = default;
};

template <class T>
constexpr ArgType arg_type() {
    if constexpr (std::is_same_v<T, std::string>) return {ArgKind::Text};
    else if constexpr (std::is_same_v<T, std::optional<std::string>>) return {ArgKind::OptionalText};
    else if constexpr (std::is_same_v<T, bool>) return {ArgKind::Boolean};
    else if constexpr (std::is_same_v<T, std::int32_t>) return {ArgKind::I32};
    else if constexpr (std::is_same_v<T, std::uint64_t>) return {ArgKind::U64};
    else {
        static_assert(JsonRecord<T>, "a command argument is a text, boolean, integer or record");
        return {ArgKind::Record, RecordTraits<T>::name};
    }
}

// How a keyed argument's value is read; a record whose argument form differs
// from its generic reading specialises this.
template <class T>
struct ArgReader {
    static JsonResult<T> read(const JsonValue& value) { return from_json_value<T>(value); }
};

template <class T>
[[nodiscard]] std::expected<T, std::string> read_arg(const CallArgs& args, std::string_view cmd, std::string_view key) {
    if (std::holds_alternative<RawPayload>(args)) {
        return std::unexpected(arg_error(
            cmd, key,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", cmd, key)));
    }
    const JsonValue& object = std::get<JsonValue>(args);
    const JsonValue* value = nullptr;
    if (object.is_object()) {
        auto it = object.find(key);
        if (it != object.end()) value = &*it;
    }
    if (value == nullptr) {
        if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            return T{};
        } else {
            return std::unexpected(arg_error(cmd, key, missing_key_cause(cmd, key)));
        }
    }
    auto read = ArgReader<T>::read(*value);
    if (!read) return std::unexpected(arg_error(cmd, key, read.error().message));
    return std::move(*read);
}

struct CommandBinding {
    std::string_view name;
    std::vector<ArgType> types;
    // Reads the keyed arguments under `keys` (the row's specs) and runs the body.
    std::function<CommandResult(App&, const CallArgs&, std::span<const ArgSpec>)> run;
};

namespace command_detail {

template <class... Args, class F, std::size_t... I>
CommandResult read_and_call(App& app, [[maybe_unused]] const CallArgs& args, [[maybe_unused]] std::string_view cmd,
                            [[maybe_unused]] std::span<const ArgSpec> keys, const F& body, std::index_sequence<I...>) {
    std::tuple<std::optional<Args>...> values;
    std::string error;
    const bool all_read = ([&] {
        auto value = read_arg<Args>(args, cmd, keys[I].key);
        if (!value) {
            error = std::move(value.error());
            return false;
        }
        std::get<I>(values).emplace(std::move(*value));
        return true;
    }() && ...);
    if (!all_read) return std::unexpected(std::move(error));
    return body(app, std::move(*std::get<I>(values))...);
}

}  // namespace command_detail

template <class... Args, class F>
[[nodiscard]] CommandBinding bind_command(std::string_view name, F body) {
    static_assert(std::is_invocable_r_v<CommandResult, const F&, App&, Args...>,
                  "a body takes the application handle and its keyed arguments in row order");
    CommandBinding binding;
    binding.name = name;
    binding.types = {arg_type<Args>()...};
    binding.run = [name, body = std::move(body)](App& app, const CallArgs& args,
                                                 std::span<const ArgSpec> keys) -> CommandResult {
        return command_detail::read_and_call<Args...>(app, args, name, keys, body,
                                                      std::index_sequence_for<Args...>{});
    };
    return binding;
}

}  // namespace solvani
