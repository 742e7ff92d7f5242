#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json_error.hpp"
#include "json/json_value.hpp"
#include "json/json_number.hpp"
#include "json/json_text_reader.hpp"

namespace solvani {

// The two roads a record is read from share one interface, so that every
// kind and record is read by one piece of code:
//   JsonTextSource   JSON text, members in text order, repeated keys seen,
//                    diagnostics with their position;
//   JsonValueSource  a generic value parsed whole, members in ascending byte
//                    order, repeated keys already reduced to the later value.
class JsonTextSource {
public:
    static constexpr bool sees_repeated_keys = true;
    using Mark = JsonTextReader::Mark;

    explicit JsonTextSource(JsonTextReader& reader) : reader_(reader) {}

    [[nodiscard]] JsonResult<JsonType> type() {
        auto t = reader_.peek_type();
        value_start_ = reader_.mark().offset;
        return t;
    }
    [[nodiscard]] JsonResult<void> null() { return reader_.read_null(); }
    [[nodiscard]] JsonResult<bool> boolean() { return reader_.read_bool(); }
    [[nodiscard]] JsonResult<JsonNumber> number() { return reader_.read_number(); }
    [[nodiscard]] JsonResult<std::string> string() { return reader_.read_string(); }
    [[nodiscard]] JsonResult<JsonValue> generic() { return reader_.read_generic(); }
    [[nodiscard]] JsonResult<void> skip() { return reader_.skip_value(); }

    [[nodiscard]] JsonResult<void> begin_object() {
        auto r = reader_.begin_object();
        if (r) first_.push_back(true);
        return r;
    }
    [[nodiscard]] JsonResult<std::optional<std::string>> next_key() {
        auto k = reader_.next_key(first_.back());
        first_.back() = false;
        if (k && !*k) first_.pop_back();
        return k;
    }
    [[nodiscard]] JsonResult<void> begin_array() {
        auto r = reader_.begin_array();
        if (r) first_.push_back(true);
        return r;
    }
    [[nodiscard]] JsonResult<bool> next_element() {
        auto more = reader_.next_element(first_.back());
        first_.back() = false;
        if (more && !*more) first_.pop_back();
        return more;
    }

    // Remembers where the current value starts, to read it later.
    [[nodiscard]] Mark mark() { 
        (void)reader_.peek_type();
        return reader_.mark();
    }
    // Reads the remembered value; the position afterwards is put back.
    template <class F>
    auto at(Mark m, F&& read) {
        const auto here = reader_.mark();
        reader_.restore(m);
        auto result = read();
        reader_.restore(here);
        return result;
    }

    // Reads a member set aside under `key`; the text road names it by position.
    template <class F>
    auto at_member(Mark m, std::string_view, F&& read) {
        return at(m, std::forward<F>(read));
    }

    [[nodiscard]] JsonError error(std::string_view message) const { return reader_.error(message); }
    // A fault of the value last looked at: reported at its first byte.
    [[nodiscard]] JsonError value_error(std::string_view message) const { return reader_.error_at(value_start_, message); }
    // A fault found at a closing bracket (missing field, array length).
    [[nodiscard]] JsonError close_error(std::string_view message) const {
        const auto at = reader_.mark().offset;
        return reader_.error_at(at > 0 ? at - 1 : 0, message);
    }

private:
    JsonTextReader& reader_;
    std::size_t value_start_ = 0;
    std::vector<bool> first_;
};

class JsonValueSource {
public:
    static constexpr bool sees_repeated_keys = false;
    using Mark = const JsonValue*;

    explicit JsonValueSource(const JsonValue& root) : current_(&root) {}

    [[nodiscard]] JsonResult<JsonType> type() const;
    [[nodiscard]] JsonResult<void> null() const { return {}; }
    [[nodiscard]] JsonResult<bool> boolean() const { return current_->get<bool>(); }
    [[nodiscard]] JsonResult<JsonNumber> number() const;
    [[nodiscard]] JsonResult<std::string> string() const { return current_->get<std::string>(); }
    [[nodiscard]] JsonResult<JsonValue> generic() const { return *current_; }
    [[nodiscard]] JsonResult<void> skip() const { return {}; }

    [[nodiscard]] JsonResult<void> begin_object() {
        frames_.push_back({current_, current_->begin(), false});
        return {};
    }
    [[nodiscard]] JsonResult<std::optional<std::string>> next_key() {
        Frame& f = frames_.back();
        if (f.it == f.container->end()) {
            current_ = f.container;
            frames_.pop_back();
            return std::optional<std::string>{};
        }
        std::string key = f.it.key();
        current_ = &*f.it;
        ++f.it;
        return std::optional<std::string>{std::move(key)};
    }
    [[nodiscard]] JsonResult<void> begin_array() { return begin_object(); }
    [[nodiscard]] JsonResult<bool> next_element() {
        Frame& f = frames_.back();
        if (f.it == f.container->end()) {
            current_ = f.container;
            frames_.pop_back();
            return false;
        }
        current_ = &*f.it;
        ++f.it;
        return true;
    }

    [[nodiscard]] Mark mark() const { return current_; }
    template <class F>
    auto at(Mark m, F&& read) {
        const auto here = current_;
        current_ = m;
        auto result = read();
        current_ = here;
        return result;
    }

    // Reads a member set aside under `key` after its object was read, the
    // key still in the path of its faults.
    template <class F>
    auto at_member(Mark m, std::string_view key, F&& read) {
        aside_.emplace_back(frames_.size(), std::string(key));
        auto result = at(m, std::forward<F>(read));
        aside_.pop_back();
        return result;
    }

    [[nodiscard]] JsonError error(std::string_view message) const { return JsonError{std::string(message), path()}; }
    [[nodiscard]] JsonError value_error(std::string_view message) const { return error(message); }
    [[nodiscard]] JsonError close_error(std::string_view message) const { return error(message); }

private:
    // The member being read, from the open containers' positions.
    [[nodiscard]] std::string path() const;

    struct Frame {
        const JsonValue* container;
        JsonValue::const_iterator it;
        bool unused;
    };
    const JsonValue* current_;
    std::vector<Frame> frames_;
    // Keys of the set-aside members being read, each at its depth in frames_.
    std::vector<std::pair<std::size_t, std::string>> aside_;
};

}  // namespace solvani
