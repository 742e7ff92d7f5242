/*
 * Maps records to and from JSON by walking a compile-time tuple of field descriptions. Reading
 * pulls keys or elements from a source object, picks the matching member through its member
 * pointer and hands the value to the kind of that member's type, so nested records recurse through
 * the same code. Members that match no own field are marked and skipped, and embedded records pick
 * from those marks once the object is closed. Writing walks the same tuple in order. The free
 * functions at the end connect this to JSON text and generic values.
 */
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
// those fields are written, and has no array form. The field kinds
// (JsonKind<T>, EnumNames<E>) are in json_kinds.hpp.

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/json_kinds.hpp"

namespace solvani {

// Declared without a body, so a type that has no specialisation fails the JsonRecord concept and
// is not treated as a record.
template <class R>
struct RecordTraits;

// The member's type M is part of this type, which lets the reader choose JsonKind<M> at compile
// time while walking fields of different types.
template <class R, class M>
struct JsonFieldDef {
    std::string_view key;
    M R::*member;
    bool required;
};

// Has no key, so code that touches key or required must first rule this type out with if constexpr
// and is_embed.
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

// Tests only name and fields. JsonKind<R> also uses min_elements, so traits without it satisfy the
// concept and then fail to compile.
template <class T>
concept JsonRecord = requires { RecordTraits<T>::name; RecordTraits<T>::fields; };

namespace json_detail {

template <class T>
struct is_embed : std::false_type {};
template <class R, class E>
struct is_embed<JsonEmbedDef<R, E>> : std::true_type {};

// The comma fold calls f in tuple order, left to right. The index arrives as an integral_constant
// that converts to std::size_t, so it can subscript an array directly. A fold cannot be left
// early, so callbacks that are finished must return at once on the later calls.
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

}  // namespace json_detail

template <JsonRecord R>
struct JsonKind<R> {
    using Traits = RecordTraits<R>;
    // An embedded record counts as one entry however many fields it has. The seen arrays have this
    // size too; the slots of embedded entries stay false and are not consulted.
    static constexpr std::size_t count = json_detail::field_count<R>();
    static constexpr bool embeds = json_detail::has_embed<R>();

    // The array form's shortest length reaches every field without a default
    // and no further than the record's fields.
    static constexpr bool array_form_consistent() {
        // This is an ordinary if, so the lines below are still compiled for a record that embeds.
        // Its traits must therefore define min_elements, although the value has no effect.
        if (embeds) return true;
        std::size_t last_required = 0;
        json_detail::for_each_indexed(Traits::fields, [&](auto index, const auto& field) {
            if constexpr (!json_detail::is_embed<std::remove_cvref_t<decltype(field)>>::value) {
                // Ends as one past the index of the last required field. With required fields at 0
                // and 2 out of four, it is 3, so min_elements may be 3 or 4.
                if (field.required) last_required = index + 1;
            }
        });
        return Traits::min_elements >= last_required && Traits::min_elements <= count;
    }
    static_assert(array_form_consistent(), "min_elements must cover every required field and no more than the fields");

    static std::string expecting() { return std::string("struct ").append(Traits::name); }

    template <class Src>
    static JsonResult<void> read(Src& src, R& out) {
        // Looking at the type first also makes the text source remember where the value starts,
        // the position that value_error reports.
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
                // Once a field has matched, the remaining calls of the fold return here, so a
                // value is read at most once per key.
                if (hit || field.key != key) return;
                hit = true;
                // The call to type() moves the remembered start to the repeated value; without it
                // the error would point at a value looked at earlier. The check runs before the
                // read, so the first value stays in out.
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
        // An unknown key returns success with hit still false, and the value is left unread. The
        // caller has to skip it.
        return result;
    }

    // Must run after the object's closing brace has been consumed, because close_error reports the
    // byte before the current position. Only the first missing field in tuple order is reported.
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
        // These marks belong to the embedded record alone. Members are not removed from the list,
        // so a key known to two embedded records is read into both.
        std::array<bool, count> seen{};
        for (const auto& [key, where] : members) {
            bool hit = false;
            auto r = src.at_member(where, key, [&] { return read_own_member(src, key, out, seen, hit); });
            if (!r) return r;
        }
        return check_required(src, seen);
    }

    // Works in a fixed order: own fields while the object is open, then the check for missing own
    // fields, then the embedded records. An own field therefore takes a key before an embedded
    // record can see it, and a missing own field is reported before any fault inside an embedded
    // one.
    template <class Src>
    static JsonResult<void> read_object(Src& src, R& out) {
        if (auto r = src.begin_object(); !r) return r;
        std::array<bool, count> seen{};
        std::vector<std::pair<std::string, typename Src::Mark>> set_aside;
        for (;;) {
            auto key = src.next_key();
            if (!key) return std::unexpected(key.error());
            // An empty optional means the object has ended, which is different from a failed
            // result.
            if (!*key) break;
            bool hit = false;
            if (auto r = read_own_member(src, **key, out, seen, hit); !r) return r;
            if (hit) continue;
            // The mark has to be taken before skip(), which moves the text source past the value.
            // Moving the key out is fine here because it is not used again.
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
                    // Embedded records are read in tuple order, and after the first fault the rest
                    // are left alone.
                    if (result) result = JsonKind<E>::read_set_aside(src, set_aside, out.*(field.member));
                }
            });
            return result;
        }
        return {};
    }

    // Elements are matched to fields by position, so the tuple order is part of the accepted
    // format and reordering fields changes what an array means.
    template <class Src>
    static JsonResult<void> read_array(Src& src, R& out) {
        if (auto r = src.begin_array(); !r) return r;
        std::size_t given = 0;
        bool ended = false;
        JsonResult<void> result;
        json_detail::for_each_indexed(Traits::fields, [&](auto, const auto& field) {
            // After the end has been reported the source has already dropped its state for this
            // array, so next_element must not be called again. The ended flag guards that.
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
            // With min_elements 3 and five fields, an array of 3 or 4 is accepted and the fields
            // it does not reach keep the values out came with, while an array of 2 is refused.
            if (given < Traits::min_elements) {
                return std::unexpected(src.close_error("invalid length " + std::to_string(given) + ", expected " +
                                                 expecting() + " with " + std::to_string(count) + " elements"));
            }
            return {};
        }
        // Every field has been filled, but the closing bracket is still unread. An array of
        // exactly count elements ends on the first pass. A longer one is skipped to its end, so
        // that the error can give the full length.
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

    // Writes no braces, so the fields of an embedded record land directly in the object of the
    // record that holds it, at its place in the tuple.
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
    // The source works through this same reader, so finish() below continues from where the record
    // ended.
    JsonTextSource src(reader);
    // Value initialisation supplies the defaults: a field the input does not mention keeps what is
    // set here.
    T out{};
    if (auto r = JsonKind<T>::read(src, out); !r) return std::unexpected(r.error());
    if (auto r = reader.finish(); !r) return std::unexpected(r.error());
    return out;
}

// Reads a value of kind T from a generic value parsed whole.
template <class T>
[[nodiscard]] JsonResult<T> from_json_value(const JsonValue& value) {
    // The source keeps pointers into value, so value must stay alive and unchanged during the
    // read. There is no finish step because a parsed value has nothing after it.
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
    // Goes through compact text and parses it again, so the parser's depth limit applies here too.
    // A parse failure throws from value() instead of coming back as an error result.
    return parse_json_value(to_json_compact(value)).value();
}

}  // namespace solvani
