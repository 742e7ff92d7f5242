#include "json/json_source.hpp"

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

}  // namespace solvani
