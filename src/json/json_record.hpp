#pragma once

// Typed reading and writing of records and field kinds.
//
// A record type R describes itself with a RecordTraits<R> specialisation:
//
//   template <> struct RecordTraits<AudioSettings> {
//       static constexpr std::string_view name = "AudioSettings";
//       static constexpr std::size_t min_elements = 3;   // array form
//       static constexpr auto fields = std::make_tuple(
//           json_required("input", &AudioSettings::input), ...,
//           json_default("volume", &AudioSettings::volume));
//   };
//
// Defaults are the record's default member initialisers; a record that embeds
// another record's fields lists json_embed(&R::member) at the position where
// those fields are written, and has no array form. Enumerations describe
// their names in EnumNames<E> (enumerators numbered 0..n-1 in that order).
// Other field kinds are JsonKind<T> specialisations with `expecting`, a
// templated read(Src&, T&) and write(JsonWriter&, const T&).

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

template <class R>
struct RecordTraits;

template <class E>
struct EnumNames;

template <class T>
struct JsonKind;

template <class R, class M>
struct JsonFieldDef {
    std::string_view key;
    M R::*member;
    bool required;
};

template <class R, class E>
struct JsonEmbedDef {
    E R::*member;
};

template <class R, class M>
constexpr JsonFieldDef<R, M> json_required(std::string_view key, M R::*member) {
    return {key, member, true};
}
template <class R, class M>
constexpr JsonFieldDef<R, M> json_default(std::string_view key, M R::*member) {
    return {key, member, false};
}
template <class R, class E>
constexpr JsonEmbedDef<R, E> json_embed(E R::*member) {
    return {member};
}

template <class T>
concept JsonRecord = requires { RecordTraits<T>::name; RecordTraits<T>::fields; };

template <class T>
concept JsonEnum = std::is_enum_v<T> && requires { EnumNames<T>::names; EnumNames<T>::name; };

namespace json_detail {

template <class T>
struct is_embed : std::false_type {};
template <class R, class E>
struct is_embed<JsonEmbedDef<R, E>> : std::true_type {};

template <class Tuple, class F, std::size_t... I>
constexpr void for_each_indexed(const Tuple& t, F&& f, std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}, std::get<I>(t)), ...);
}
template <class Tuple, class F>
constexpr void for_each_indexed(const Tuple& t, F&& f) {
    for_each_indexed(t, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class R>
constexpr bool has_embed() {
    bool found = false;
    for_each_indexed(RecordTraits<R>::fields, [&](auto, const auto& f) {
        if constexpr (is_embed<std::remove_cvref_t<decltype(f)>>::value) found = true;
    });
    return found;
}

template <class R>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<R>::fields)>>;
}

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

template <class Src>
JsonResult<JsonType> expect_type(Src& src, JsonType wanted, std::string_view expecting) {
    auto type = src.type();
    if (!type) return type;
    if (*type != wanted) return std::unexpected(type_error(src, *type, expecting));
    return type;
}

template <class Src>
JsonResult<JsonNumber> read_number(Src& src, std::string_view expecting) {
    if (auto t = expect_type(src, JsonType::Number, expecting); !t) return std::unexpected(t.error());
    return src.number();
}

template <class U>
struct UnsignedKind {
    template <class Src>
    static JsonResult<void> read(Src& src, U& out, std::string_view expecting) {
        auto n = read_number(src, expecting);
        if (!n) return std::unexpected(n.error());
        if (n->form == JsonNumber::Form::Float) {
            return std::unexpected(src.value_error(std::string("invalid type: floating point, expected ").append(expecting)));
        }
        if (n->form == JsonNumber::Form::Negative || n->u > std::numeric_limits<U>::max()) {
            return std::unexpected(src.value_error(std::string("invalid value: integer out of range, expected ").append(expecting)));
        }
        out = static_cast<U>(n->u);
        return {};
    }
};

template <class I>
struct SignedKind {
    template <class Src>
    static JsonResult<void> read(Src& src, I& out, std::string_view expecting) {
        auto n = read_number(src, expecting);
        if (!n) return std::unexpected(n.error());
        if (n->form == JsonNumber::Form::Float) {
            return std::unexpected(src.value_error(std::string("invalid type: floating point, expected ").append(expecting)));
        }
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
    constexpr double overflow = 3.4028235677973366e38;  // FLT_MAX + half an ulp
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    if (d >= overflow) return std::numeric_limits<float>::infinity();
    if (d <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

}  // namespace json_detail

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
    static void write(JsonWriter& w, std::uint32_t v) { w.u64(v); }
};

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

template <>
struct JsonKind<float> {
    static constexpr std::string_view expecting = "f32";
    template <class Src>
    static JsonResult<void> read(Src& src, float& out) {
        auto n = json_detail::read_number(src, expecting);
        if (!n) return std::unexpected(n.error());
        switch (n->form) {
            case JsonNumber::Form::Unsigned: out = static_cast<float>(n->u); break;
            case JsonNumber::Form::Negative: out = static_cast<float>(n->i); break;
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
            case JsonNumber::Form::Unsigned: out = static_cast<double>(n->u); break;
            case JsonNumber::Form::Negative: out = static_cast<double>(n->i); break;
            case JsonNumber::Form::Float: out = n->d; break;
        }
        return {};
    }
    static void write(JsonWriter& w, double v) { w.f64(v); }
};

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
    static constexpr std::string_view expecting = JsonKind<T>::expecting;
    template <class Src>
    static JsonResult<void> read(Src& src, std::optional<T>& out) {
        auto type = src.type();
        if (!type) return std::unexpected(type.error());
        if (*type == JsonType::Null) {
            if (auto r = src.null(); !r) return r;
            out.reset();
            return {};
        }
        T value{};
        if (auto r = JsonKind<T>::read(src, value); !r) return r;
        out = std::move(value);
        return {};
    }
    static void write(JsonWriter& w, const std::optional<T>& v) {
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
        out.clear();
        for (;;) {
            auto more = src.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            T element{};
            if (auto r = JsonKind<T>::read(src, element); !r) return r;
            out.push_back(std::move(element));
        }
    }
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
        if (!*key) return std::unexpected(src.error("invalid type: empty map, expected " + expecting));
        if (auto r = by_name(src, **key, out); !r) return r;
        auto vt = src.type();
        if (!vt) return std::unexpected(vt.error());
        if (*vt != JsonType::Null) return std::unexpected(json_detail::type_error(src, *vt, "unit variant"));
        if (auto r = src.null(); !r) return r;
        auto next = src.next_key();
        if (!next) return std::unexpected(next.error());
        if (*next) return std::unexpected(src.error("invalid length 2, expected map with a single key"));
        return {};
    }
    static void write(JsonWriter& w, E v) { w.string(EnumNames<E>::names[static_cast<std::size_t>(v)]); }
    static std::string_view name_of(E v) { return EnumNames<E>::names[static_cast<std::size_t>(v)]; }
};

template <JsonRecord R>
struct JsonKind<R> {
    using Traits = RecordTraits<R>;
    static constexpr std::size_t count = json_detail::field_count<R>();
    static constexpr bool embeds = json_detail::has_embed<R>();

    // The array form's shortest length reaches every field without a default
    // and no further than the record's fields.
    static constexpr bool array_form_consistent() {
        if (embeds) return true;
        std::size_t last_required = 0;
        json_detail::for_each_indexed(Traits::fields, [&](auto index, const auto& field) {
            if constexpr (!json_detail::is_embed<std::remove_cvref_t<decltype(field)>>::value) {
                if (field.required) last_required = index + 1;
            }
        });
        return Traits::min_elements >= last_required && Traits::min_elements <= count;
    }
    static_assert(array_form_consistent(), "min_elements must cover every required field and no more than the fields");

    static std::string expecting() { return std::string("struct ").append(Traits::name); }

    template <class Src>
    static JsonResult<void> read(Src& src, R& out) {
        auto type = src.type();
        if (!type) return std::unexpected(type.error());
        if (*type == JsonType::Object) return read_object(src, out);
        if (*type == JsonType::Array && !embeds) return read_array(src, out);
        return std::unexpected(json_detail::type_error(src, *type, expecting()));
    }

    // Reads the member whose key names one of R's own fields; `hit` tells
    // whether it did.
    template <class Src>
    static JsonResult<void> read_own_member(Src& src, const std::string& key, R& out,
                                            std::array<bool, count>& seen, bool& hit) {
        JsonResult<void> result;
        hit = false;
        json_detail::for_each_indexed(Traits::fields, [&](auto index, const auto& field) {
            using F = std::remove_cvref_t<decltype(field)>;
            if constexpr (!json_detail::is_embed<F>::value) {
                if (hit || field.key != key) return;
                hit = true;
                if (seen[index]) {
                    (void)src.type();
                    result = std::unexpected(src.value_error("duplicate field `" + key + "`"));
                    return;
                }
                seen[index] = true;
                using M = std::remove_cvref_t<decltype(out.*(field.member))>;
                result = JsonKind<M>::read(src, out.*(field.member));
            }
        });
        return result;
    }

    template <class Src>
    static JsonResult<void> check_required(Src& src, const std::array<bool, count>& seen) {
        JsonResult<void> result;
        json_detail::for_each_indexed(Traits::fields, [&](auto index, const auto& field) {
            using F = std::remove_cvref_t<decltype(field)>;
            if constexpr (!json_detail::is_embed<F>::value) {
                if (result && field.required && !seen[index]) {
                    result = std::unexpected(src.close_error(std::string("missing field `").append(field.key).append("`")));
                }
            }
        });
        return result;
    }

    // Reads R from members set aside by a record that embeds R's fields:
    // R's keys are taken in their order, every other member is dropped.
    template <class Src, class Marks>
    static JsonResult<void> read_set_aside(Src& src, const Marks& members, R& out) {
        std::array<bool, count> seen{};
        for (const auto& [key, where] : members) {
            bool hit = false;
            auto r = src.at(where, [&] { return read_own_member(src, key, out, seen, hit); });
            if (!r) return r;
        }
        return check_required(src, seen);
    }

    template <class Src>
    static JsonResult<void> read_object(Src& src, R& out) {
        if (auto r = src.begin_object(); !r) return r;
        std::array<bool, count> seen{};
        std::vector<std::pair<std::string, typename Src::Mark>> set_aside;
        for (;;) {
            auto key = src.next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            bool hit = false;
            if (auto r = read_own_member(src, **key, out, seen, hit); !r) return r;
            if (hit) continue;
            if constexpr (embeds) set_aside.emplace_back(std::move(**key), src.mark());
            if (auto r = src.skip(); !r) return r;
        }
        if (auto r = check_required(src, seen); !r) return r;
        if constexpr (embeds) {
            JsonResult<void> result;
            json_detail::for_each_indexed(Traits::fields, [&](auto, const auto& field) {
                using F = std::remove_cvref_t<decltype(field)>;
                if constexpr (json_detail::is_embed<F>::value) {
                    using E = std::remove_cvref_t<decltype(out.*(field.member))>;
                    if (result) result = JsonKind<E>::read_set_aside(src, set_aside, out.*(field.member));
                }
            });
            return result;
        }
        return {};
    }

    template <class Src>
    static JsonResult<void> read_array(Src& src, R& out) {
        if (auto r = src.begin_array(); !r) return r;
        std::size_t given = 0;
        bool ended = false;
        JsonResult<void> result;
        json_detail::for_each_indexed(Traits::fields, [&](auto, const auto& field) {
            if (!result || ended) return;
            auto more = src.next_element();
            if (!more) {
                result = std::unexpected(more.error());
                return;
            }
            if (!*more) {
                ended = true;
                return;
            }
            ++given;
            using M = std::remove_cvref_t<decltype(out.*(field.member))>;
            result = JsonKind<M>::read(src, out.*(field.member));
        });
        if (!result) return result;
        if (ended) {
            if (given < Traits::min_elements) {
                return std::unexpected(src.close_error("invalid length " + std::to_string(given) + ", expected " +
                                                 expecting() + " with " + std::to_string(count) + " elements"));
            }
            return {};
        }
        for (;;) {
            auto more = src.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            ++given;
            if (auto r = src.skip(); !r) return r;
        }
        if (given > count) {
            return std::unexpected(src.close_error("invalid length " + std::to_string(given) + ", expected fewer elements in array"));
        }
        return {};
    }

    static void write_fields(JsonWriter& w, const R& v) {
        json_detail::for_each_indexed(Traits::fields, [&](auto, const auto& field) {
            using F = std::remove_cvref_t<decltype(field)>;
            using M = std::remove_cvref_t<decltype(v.*(field.member))>;
            if constexpr (json_detail::is_embed<F>::value) {
                JsonKind<M>::write_fields(w, v.*(field.member));
            } else {
                w.key(field.key);
                JsonKind<M>::write(w, v.*(field.member));
            }
        });
    }
    static void write(JsonWriter& w, const R& v) {
        w.begin_object();
        write_fields(w, v);
        w.end_object();
    }
};

// Reads a value of kind T from JSON text: the whole text is that one value.
template <class T>
[[nodiscard]] JsonResult<T> from_json_text(std::string_view text) {
    JsonTextReader reader(text);
    JsonTextSource src(reader);
    T out{};
    if (auto r = JsonKind<T>::read(src, out); !r) return std::unexpected(r.error());
    if (auto r = reader.finish(); !r) return std::unexpected(r.error());
    return out;
}

// Reads a value of kind T from a generic value parsed whole.
template <class T>
[[nodiscard]] JsonResult<T> from_json_value(const JsonValue& value) {
    JsonValueSource src(value);
    T out{};
    if (auto r = JsonKind<T>::read(src, out); !r) return std::unexpected(r.error());
    return out;
}

template <class T>
[[nodiscard]] std::string to_json_indented(const T& value) {
    JsonWriter w(JsonWriter::Layout::Indented);
    JsonKind<T>::write(w, value);
    return w.take();
}

template <class T>
[[nodiscard]] std::string to_json_compact(const T& value) {
    JsonWriter w(JsonWriter::Layout::Compact);
    JsonKind<T>::write(w, value);
    return w.take();
}

// The generic value of a typed one, for replies that embed records in a
// generic document.
template <class T>
[[nodiscard]] JsonValue to_json_value(const T& value) {
    return parse_json_value(to_json_compact(value)).value();
}

}  // namespace solvani
