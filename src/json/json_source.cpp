/*
 * Answers type, number and path questions about the current node of an already parsed value.
 * Numbers are brought to the same three forms the text reader produces, so the kinds need not know
 * which source they read. The path is rebuilt from the open containers only when an error needs
 * it.
 */
#include "json/json_source.hpp"

#include <iterator>

namespace solvani {

JsonResult<JsonType> JsonValueSource::type() const {
    switch (current_->type()) {
        case JsonValue::value_t::null:
        case JsonValue::value_t::discarded:
        case JsonValue::value_t::binary: return JsonType::Null;
        case JsonValue::value_t::boolean: return JsonType::Bool;
        case JsonValue::value_t::number_integer:
        case JsonValue::value_t::number_unsigned:
        case JsonValue::value_t::number_float: return JsonType::Number;
        case JsonValue::value_t::string: return JsonType::String;
        case JsonValue::value_t::array: return JsonType::Array;
        case JsonValue::value_t::object: return JsonType::Object;
    }
    return JsonType::Null;
}

JsonResult<JsonNumber> JsonValueSource::number() const {
    JsonNumber n;
    if (current_->is_number_unsigned()) {
        n.form = JsonNumber::Form::Unsigned;
        n.u = current_->get<std::uint64_t>();
    } else if (current_->is_number_integer()) {
        const auto i = current_->get<std::int64_t>();
        // A non-negative value may be stored as signed; 5 held that way is still reported as
        // Unsigned.
        if (i >= 0) {
            n.form = JsonNumber::Form::Unsigned;
            n.u = static_cast<std::uint64_t>(i);
        } else {
            n.form = JsonNumber::Form::Negative;
            n.i = i;
        }
    } else {
        n.form = JsonNumber::Form::Float;
        n.d = current_->get<double>();
    }
    return n;
}

std::string JsonValueSource::path() const {
    std::string out;
    const auto key = [&](std::string_view k) {
        if (!out.empty()) out += '.';
        out += k;
    };
    for (std::size_t depth = 0;; ++depth) {
        // Runs before the exit test below, so a set-aside key is added even when its depth equals
        // the number of open containers.
        for (const auto& [at, k] : aside_) {
            if (at == depth) key(k);
        }
        if (depth == frames_.size()) break;
        const Frame& f = frames_[depth];
        // Each open container stands one past the member being read.
        if (f.it == f.container->begin()) break;
        if (f.container->is_object()) {
            key(std::prev(f.it).key());
        } else {
            // The iterator is already past the element being read: while the first is read the
            // distance is 1, which gives [0].
            out += '[' + std::to_string(std::distance(f.container->begin(), f.it) - 1) + ']';
        }
    }
    return out;
}

}  // namespace solvani
