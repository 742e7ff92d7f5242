/*
 * Maps C++ field types to JSON by choosing a JsonKind specialisation at compile time. A read asks
 * the source for the type of the next value, which leaves that value in place, then takes it with
 * the matching call. Optional values and lists hand their contents to the JsonKind of the inner
 * type, so the kinds nest to any depth. Errors travel up as JsonError through each level, and a
 * reader stops at the first one. After a failed read the target must not be relied on, since a
 * list or an enumeration may already have been changed.
 */
#pragma once

// How each field kind is read and written: texts, booleans, integers, floats,
// generic values, optional values, lists and enumerations. Records (and the
// entry functions from_json_text, to_json_compact, ...) are in
// json_record.hpp, which every user includes.
//
// A kind is a JsonKind<T> specialisation with `expecting` (the diagnostic's
// name of what was expected), a templated read(Src&, T&) over either road of
// json_source.hpp, and write(JsonWriter&, const T&). Enumerations describe
// their names in EnumNames<E> (enumerators numbered 0..n-1 in that order).

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json_error.hpp"
#include "json/json_value.hpp"
#include "json/json_source.hpp"
#include "json/json_text_reader.hpp"
#include "json/json_writer.hpp"

namespace solvani {

// Declared without a body: an enumeration takes part just when it has a specialisation with names
// and name.
template <class E>
struct EnumNames;

// Declared without a body, so a field of a type without a kind, such as std::uint16_t, fails to
// compile instead of being read in some default way.
template <class T>
struct JsonKind;

// An enumeration without its EnumNames makes this false, and it then falls to the undefined
// JsonKind above.
template <class T>
concept JsonEnum = std::is_enum_v<T> && requires { EnumNames<T>::names; EnumNames<T>::name; };

namespace json_detail {

// Gives the word a diagnostic uses for what was found. For a number it has to read the value,
// because the type alone does not tell an integer from a float; if that read fails, the plain word
// "number" is used and the new error is dropped.
template <class Src>
std::string found_name(Src& src, JsonType type) {
    switch (type) {
        case JsonType::Null: return "null";
        case JsonType::Bool: return "boolean";
        case JsonType::String: return "string";
        case JsonType::Array: return "sequence";
        case JsonType::Object: return "map";
        case JsonType::Number: {
            auto n = src.number();
            if (!n) return "number";
            return n->form == JsonNumber::Form::Float ? "floating point" : "integer";
        }
    }
    // Reached just by a type outside the enumerators listed above.
    return "value";
}

// "invalid type: {found}, expected {what}"; the value itself is never quoted.
template <class Src>
JsonError type_error(Src& src, JsonType type, std::string_view expecting) {
    std::string msg = "invalid type: ";
    msg += found_name(src, type);
    msg += ", expected ";
    msg += expecting;
    return src.value_error(msg);
}

// Looks at the next value without taking it; the caller reads it afterwards. An error of the
// source itself is passed on as it is, while a mere mismatch becomes an "invalid type" diagnostic.
template <class Src>
JsonResult<JsonType> expect_type(Src& src, JsonType wanted, std::string_view expecting) {
    auto type = src.type();
    if (!type) return type;
    if (*type != wanted) return std::unexpected(type_error(src, *type, expecting));
    return type;
}

// Takes the number in whichever form the source gives it. Callers must look at form before they
// use u, i or d.
template <class Src>
JsonResult<JsonNumber> read_number(Src& src, std::string_view expecting) {
    if (auto t = expect_type(src, JsonType::Number, expecting); !t) return std::unexpected(t.error());
    return src.number();
}

// Shared by the unsigned kinds. The caller passes its own expecting text, so the diagnostic names
// the field's type.
template <class U>
struct UnsignedKind {
    template <class Src>
    static JsonResult<void> read(Src& src, U& out, std::string_view expecting) {
        auto n = read_number(src, expecting);
        if (!n) return std::unexpected(n.error());
        // A number in Float form is refused even when its value is whole.
        if (n->form == JsonNumber::Form::Float) {
            return std::unexpected(src.value_error(std::string("invalid type: floating point, expected ").append(expecting)));
        }
        // A negative number has its value in i, so form is tested before u is compared. For a
        // 32-bit U, 4294967295 passes and 4294967296 is out of range; for a 64-bit U the
        // comparison is never true.
        if (n->form == JsonNumber::Form::Negative || n->u > std::numeric_limits<U>::max()) {
            return std::unexpected(src.value_error(std::string("invalid value: integer out of range, expected ").append(expecting)));
        }
        out = static_cast<U>(n->u);
        return {};
    }
};

// The signed counterpart of UnsignedKind, which has to test a different bound for each sign.
template <class I>
struct SignedKind {
    template <class Src>
    static JsonResult<void> read(Src& src, I& out, std::string_view expecting) {
        auto n = read_number(src, expecting);
        if (!n) return std::unexpected(n.error());
        if (n->form == JsonNumber::Form::Float) {
            return std::unexpected(src.value_error(std::string("invalid type: floating point, expected ").append(expecting)));
        }
        // A negative number can only be too low and any other only too high, so each form needs
        // one bound. The upper one is compared as unsigned: for a 64-bit I, 9223372036854775808 is
        // refused instead of wrapping to a negative value. For a 32-bit I, -2147483648 passes and
        // 2147483648 does not.
        const bool fits = n->form == JsonNumber::Form::Negative
                              ? n->i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())
                              : n->u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max());
        if (!fits) {
            return std::unexpected(src.value_error(std::string("invalid value: integer out of range, expected ").append(expecting)));
        }
        out = n->form == JsonNumber::Form::Negative ? static_cast<I>(n->i) : static_cast<I>(n->u);
        return {};
    }
};

// Rounds to the nearest float; beyond the float range the value is infinite
// (the cast alone would be undefined there).
inline float to_f32(double d) {
    // Doubles between FLT_MAX and this bound, such as 3.4028235e38, still round down to FLT_MAX.
    // The bound itself lies halfway and goes to infinity, hence >= below.
    constexpr double overflow = 3.4028235677973366e38;  // FLT_MAX + half an ulp
    // NaN makes both comparisons below false, so it is dealt with first.
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    if (d >= overflow) return std::numeric_limits<float>::infinity();
    if (d <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

}  // namespace json_detail

// The target is replaced after the whole string has been read, so a failed read leaves its old
// text.
template <>
struct JsonKind<std::string> {
    static constexpr std::string_view expecting = "a string";
    template <class Src>
    static JsonResult<void> read(Src& src, std::string& out) {
        if (auto t = json_detail::expect_type(src, JsonType::String, expecting); !t) return std::unexpected(t.error());
        auto s = src.string();
        if (!s) return std::unexpected(s.error());
        out = std::move(*s);
        return {};
    }
    static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

// Just true and false are taken; 1 or "true" is an invalid type.
template <>
struct JsonKind<bool> {
    static constexpr std::string_view expecting = "a boolean";
    template <class Src>
    static JsonResult<void> read(Src& src, bool& out) {
        if (auto t = json_detail::expect_type(src, JsonType::Bool, expecting); !t) return std::unexpected(t.error());
        auto b = src.boolean();
        if (!b) return std::unexpected(b.error());
        out = *b;
        return {};
    }
    static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

template <>
struct JsonKind<std::uint32_t> {
    static constexpr std::string_view expecting = "u32";
    template <class Src>
    static JsonResult<void> read(Src& src, std::uint32_t& out) {
        return json_detail::UnsignedKind<std::uint32_t>::read(src, out, expecting);
    }
    // Widened to 64 bits, as the writer call is shared with the kind below.
    static void write(JsonWriter& w, std::uint32_t v) { w.u64(v); }
};

// The value stays an integer on its way through this kind and never passes through a double, so
// large numbers keep their last digits.
template <>
struct JsonKind<std::uint64_t> {
    static constexpr std::string_view expecting = "u64";
    template <class Src>
    static JsonResult<void> read(Src& src, std::uint64_t& out) {
        return json_detail::UnsignedKind<std::uint64_t>::read(src, out, expecting);
    }
    static void write(JsonWriter& w, std::uint64_t v) { w.u64(v); }
};

template <>
struct JsonKind<std::int32_t> {
    static constexpr std::string_view expecting = "i32";
    template <class Src>
    static JsonResult<void> read(Src& src, std::int32_t& out) {
        return json_detail::SignedKind<std::int32_t>::read(src, out, expecting);
    }
    // Goes through i64, not u64, so that the sign is kept.
    static void write(JsonWriter& w, std::int32_t v) { w.i64(v); }
};

template <>
struct JsonKind<std::int64_t> {
    static constexpr std::string_view expecting = "i64";
    template <class Src>
    static JsonResult<void> read(Src& src, std::int64_t& out) {
        return json_detail::SignedKind<std::int64_t>::read(src, out, expecting);
    }
    static void write(JsonWriter& w, std::int64_t v) { w.i64(v); }
};

// Takes integers as well as floats.
template <>
struct JsonKind<float> {
    static constexpr std::string_view expecting = "f32";
    template <class Src>
    static JsonResult<void> read(Src& src, float& out) {
        auto n = json_detail::read_number(src, expecting);
        if (!n) return std::unexpected(n.error());
        switch (n->form) {
            // An integer beyond 2^24 may lose its last digits: 16777217 becomes 16777216.
            case JsonNumber::Form::Unsigned: out = static_cast<float>(n->u); break;
            case JsonNumber::Form::Negative: out = static_cast<float>(n->i); break;
            // The double can lie beyond the float range, so it goes through to_f32 instead of a
            // bare cast.
            case JsonNumber::Form::Float: out = json_detail::to_f32(n->d); break;
        }
        return {};
    }
    static void write(JsonWriter& w, float v) { w.f32(v); }
};

template <>
struct JsonKind<double> {
    static constexpr std::string_view expecting = "f64";
    template <class Src>
    static JsonResult<void> read(Src& src, double& out) {
        auto n = json_detail::read_number(src, expecting);
        if (!n) return std::unexpected(n.error());
        switch (n->form) {
            // Integers are exact up to 2^53; 9007199254740993 becomes 9007199254740992.
            case JsonNumber::Form::Unsigned: out = static_cast<double>(n->u); break;
            case JsonNumber::Form::Negative: out = static_cast<double>(n->i); break;
            case JsonNumber::Form::Float: out = n->d; break;
        }
        return {};
    }
    static void write(JsonWriter& w, double v) { w.f64(v); }
};

// Accepts whatever comes next, null included, and so makes no type test of its own.
template <>
struct JsonKind<JsonValue> {
    static constexpr std::string_view expecting = "any valid JSON value";
    template <class Src>
    static JsonResult<void> read(Src& src, JsonValue& out) {
        auto v = src.generic();
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
        return {};
    }
    static void write(JsonWriter& w, const JsonValue& v) { w.generic(v); }
};

template <class T>
struct JsonKind<std::optional<T>> {
    // The diagnostics name the inner type; that null is allowed too is not mentioned.
    static constexpr std::string_view expecting = JsonKind<T>::expecting;
    template <class Src>
    static JsonResult<void> read(Src& src, std::optional<T>& out) {
        auto type = src.type();
        if (!type) return std::unexpected(type.error());
        // Null is tested before the inner kind sees the value, so an optional JsonValue reads null
        // as empty, not as a JsonValue holding null.
        if (*type == JsonType::Null) {
            // The null has to be taken from the source, or the next read would meet it again.
            if (auto r = src.null(); !r) return r;
            out.reset();
            return {};
        }
        // Read into a fresh value, so a failure leaves out as it was. T must be default
        // constructible.
        T value{};
        if (auto r = JsonKind<T>::read(src, value); !r) return r;
        out = std::move(value);
        return {};
    }
    static void write(JsonWriter& w, const std::optional<T>& v) {
        // An empty optional is written as null, which reads back as empty.
        if (v) JsonKind<T>::write(w, *v); else w.null();
    }
};

template <class T>
struct JsonKind<std::vector<T>> {
    static constexpr std::string_view expecting = "a sequence";
    template <class Src>
    static JsonResult<void> read(Src& src, std::vector<T>& out) {
        if (auto t = json_detail::expect_type(src, JsonType::Array, expecting); !t) return std::unexpected(t.error());
        if (auto r = src.begin_array(); !r) return r;
        // Old elements go once the value has proved to be an array; a mismatch before this leaves
        // the list alone. If a later element fails, those read before it stay in out.
        out.clear();
        for (;;) {
            // False means the end of the array, so an empty array ends here on the first pass with
            // an empty list.
            auto more = src.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            // A new element each time, so nothing of the one before can remain in it.
            T element{};
            if (auto r = JsonKind<T>::read(src, element); !r) return r;
            out.push_back(std::move(element));
        }
    }
    // Just the elements are passed on; the separators are left to the writer.
    static void write(JsonWriter& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& e : v) JsonKind<T>::write(w, e);
        w.end_array();
    }
};

// Enumerations: the plain name, or an object with exactly one member whose
// key is a name and whose value is null. Written as the plain name.
template <JsonEnum E>
struct JsonKind<E> {
    // Lists the names for the diagnostic, each in backquotes: one name stands alone, two are
    // joined by "or", and three or more follow "one of" with commas.
    static std::string expected_names() {
        const auto& names = EnumNames<E>::names;
        std::string out;
        if (names.size() == 1) return std::string("`").append(names[0]).append("`");
        if (names.size() == 2) return std::string("`").append(names[0]).append("` or `").append(names[1]).append("`");
        out = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) out += ", ";
            out.append("`").append(names[i]).append("`");
        }
        return out;
    }
    // Compares exactly, upper and lower case included, and turns the position of the name into the
    // enumerator. Reordering names without reordering the enumerators would therefore change what
    // a text means.
    template <class Src>
    static JsonResult<void> by_name(Src& src, const std::string& name, E& out) {
        const auto& names = EnumNames<E>::names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                out = static_cast<E>(i);
                return {};
            }
        }
        // The one diagnostic that names the value found.
        return std::unexpected(src.value_error("unknown variant `" + name + "`, expected " + expected_names()));
    }
    // A string goes straight to by_name. An object must pass four steps in order: a first key, a
    // known name, a null value and no second key.
    template <class Src>
    static JsonResult<void> read(Src& src, E& out) {
        const std::string expecting = std::string("enum ").append(EnumNames<E>::name);
        auto type = src.type();
        if (!type) return std::unexpected(type.error());
        if (*type == JsonType::String) {
            auto s = src.string();
            if (!s) return std::unexpected(s.error());
            return by_name(src, *s, out);
        }
        if (*type != JsonType::Object) return std::unexpected(json_detail::type_error(src, *type, expecting));
        if (auto r = src.begin_object(); !r) return r;
        auto key = src.next_key();
        if (!key) return std::unexpected(key.error());
        // An empty optional from next_key means the object has ended, here before its first
        // member.
        if (!*key) return std::unexpected(src.error("invalid type: empty map, expected " + expecting));
        // Sets out before the rest of the object is checked, so an error further down leaves the
        // new enumerator in it.
        if (auto r = by_name(src, **key, out); !r) return r;
        auto vt = src.type();
        if (!vt) return std::unexpected(vt.error());
        if (*vt != JsonType::Null) return std::unexpected(json_detail::type_error(src, *vt, "unit variant"));
        if (auto r = src.null(); !r) return r;
        // Asked again to reach the end of the object; without this the source would still stand
        // inside it when the next value is read.
        auto next = src.next_key();
        if (!next) return std::unexpected(next.error());
        // Stops at the second key, so the length in the message is 2 however many members follow.
        if (*next) return std::unexpected(src.error("invalid length 2, expected map with a single key"));
        return {};
    }
    // The value is used as an index without a test, so v must be one of the enumerators that names
    // covers.
    static void write(JsonWriter& w, E v) { w.string(EnumNames<E>::names[static_cast<std::size_t>(v)]); }
    static std::string_view name_of(E v) { return EnumNames<E>::names[static_cast<std::size_t>(v)]; }
};

}  // namespace solvani
