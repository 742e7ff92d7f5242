/*
 * Reads JSON text front to back with a single position, checking the grammar strictly and
 * reporting faults with line and column. Callers look at the next type, then call the matching
 * read function, or open a container and ask repeatedly for its next key or element, reading or
 * skipping each value before asking again. Opening a container raises the nesting count and
 * reading its closing bracket lowers it, so both must go through these functions. Skipping checks
 * the same grammar but stores nothing and keeps its own stack. After a failure the position stays
 * near the fault and the reader is not meant to go on.
 */
#include "json/json_text_reader.hpp"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace solvani {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything that is not a hex digit, which the escape decoder tests for.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence starting at s[0], or 0.
std::size_t utf8_sequence_length(std::string_view s) {
    // Reads s[0] without a check, so the caller must pass at least one byte.
    const auto b0 = static_cast<unsigned char>(s[0]);
    // An index beyond the end counts as no continuation byte, so a sequence cut off by the end of
    // the text yields 0 without reading past it.
    auto cont = [&](std::size_t i) {
        return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    };
    if (b0 < 0x80) return 1;
    // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const auto b1 = static_cast<unsigned char>(s[1]);
        if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
        if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogates
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const auto b1 = static_cast<unsigned char>(s[1]);
        if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
        if (b0 == 0xF4 && b1 >= 0x90) return 0;  // beyond U+10FFFF
        return 4;
    }
    // Reached by stray continuation bytes, 0xC0, 0xC1 and everything above 0xF4.
    return 0;
}

}  // namespace

JsonError JsonTextReader::error_at(std::size_t offset, std::string_view message) const {
    if (offset > text_.size()) offset = text_.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return JsonError{fmt::format("{} at line {} column {}", message, line, offset - line_start + 1), {}};
}

void JsonTextReader::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Moves past whitespace but leaves the value's first byte unread, so the position afterwards is
// the start of the value. Only that byte is examined: "nul" is reported as Null here and fails
// later in read_null.
JsonResult<JsonType> JsonTextReader::peek_type() {
    skip_ws();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    switch (text_[pos_]) {
        case 'n': return JsonType::Null;
        case 't':
        case 'f': return JsonType::Bool;
        case '"': return JsonType::String;
        case '[': return JsonType::Array;
        case '{': return JsonType::Object;
        default:
            if (text_[pos_] == '-' || is_digit(text_[pos_])) return JsonType::Number;
            return std::unexpected(error("expected value"));
    }
}

// Advances byte by byte, so an error points at the first byte that differs. What follows the word
// is not checked: in "nullx" the x is left for the next step to refuse.
JsonResult<void> JsonTextReader::expect_literal(std::string_view word) {
    for (char c : word) {
        if (at_end()) return std::unexpected(error("EOF while parsing a value"));
        if (text_[pos_] != c) return std::unexpected(error("expected ident"));
        ++pos_;
    }
    return {};
}

JsonResult<void> JsonTextReader::read_null() {
    skip_ws();
    return expect_literal("null");
}

JsonResult<bool> JsonTextReader::read_bool() {
    skip_ws();
    if (!at_end() && text_[pos_] == 't') {
        if (auto r = expect_literal("true"); !r) return std::unexpected(r.error());
        return true;
    }
    // Any input that does not start with t comes here, including the end of the text, and
    // expect_literal produces the error.
    if (auto r = expect_literal("false"); !r) return std::unexpected(r.error());
    return false;
}

// Checks the grammar and returns a view into the text without converting anything. Skipping uses
// it directly and so avoids the conversion.
JsonResult<std::string_view> JsonTextReader::lex_number() {
    skip_ws();
    const std::size_t start = pos_;
    if (!at_end() && text_[pos_] == '-') ++pos_;
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    // A leading zero ends the integer part. For "012" the lexeme is "0", and the leftover "12" is
    // refused by whatever reads next.
    if (text_[pos_] == '0') {
        ++pos_;
    } else if (is_digit(text_[pos_])) {
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    } else {
        return std::unexpected(error("invalid number"));
    }
    if (!at_end() && text_[pos_] == '.') {
        ++pos_;
        // JSON requires a digit after the dot, so "1." is refused.
        if (at_end() || !is_digit(text_[pos_])) return std::unexpected(error("invalid number"));
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        // The same holds after the exponent's optional sign: "1e+" is refused.
        if (at_end() || !is_digit(text_[pos_])) return std::unexpected(error("invalid number"));
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    return text_.substr(start, pos_ - start);
}

JsonResult<JsonNumber> JsonTextReader::read_number() {
    auto lexeme = lex_number();
    if (!lexeme) return std::unexpected(lexeme.error());
    // The classifier expects text that already follows the number grammar, which lex_number has
    // just ensured.
    return classify_json_number(*lexeme);
}

// With a null out the string is checked just as strictly but not stored, which is how skipped
// strings and keys are handled.
JsonResult<void> JsonTextReader::lex_string(std::string* out) {
    skip_ws();
    if (at_end() || text_[pos_] != '"') return std::unexpected(error("expected a string"));
    ++pos_;
    for (;;) {
        if (at_end()) return std::unexpected(error("EOF while parsing a string"));
        const char c = text_[pos_];
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters in the test below. The cast prevents that.
        const auto uc = static_cast<unsigned char>(c);
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (uc < 0x20) return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
        if (c == '\\') {
            ++pos_;
            if (at_end()) return std::unexpected(error("EOF while parsing a string"));
            const char e = text_[pos_++];
            switch (e) {
                case '"': if (out) out->push_back('"'); break;
                case '\\': if (out) out->push_back('\\'); break;
                case '/': if (out) out->push_back('/'); break;
                case 'b': if (out) out->push_back('\b'); break;
                case 'f': if (out) out->push_back('\f'); break;
                case 'n': if (out) out->push_back('\n'); break;
                case 'r': if (out) out->push_back('\r'); break;
                case 't': if (out) out->push_back('\t'); break;
                case 'u': {
                    // Reads exactly four hex digits, most significant first: 00e9 runs through 0,
                    // 0, 14 and 14 * 16 + 9 = 233. The position stops on a bad digit, so the error
                    // points at it.
                    auto hex4 = [&]() -> JsonResult<std::uint32_t> {
                        std::uint32_t v = 0;
                        for (int i = 0; i < 4; ++i) {
                            if (at_end()) return std::unexpected(error("EOF while parsing a string"));
                            const int h = hex_value(text_[pos_]);
                            if (h < 0) return std::unexpected(error("invalid escape"));
                            v = v * 16 + static_cast<std::uint32_t>(h);
                            ++pos_;
                        }
                        return v;
                    };
                    auto first = hex4();
                    if (!first) return std::unexpected(first.error());
                    std::uint32_t cp = *first;
                    // A trailing surrogate is valid only as the second half of a pair, and that
                    // half is consumed further down, so meeting one here means it stands alone.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return std::unexpected(error("lone trailing surrogate in hex escape"));
                    }
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // Testing pos_ + 1 against the size first keeps both lookups inside the
                        // text.
                        if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                            return std::unexpected(error("lone leading surrogate in hex escape"));
                        }
                        pos_ += 2;
                        auto second = hex4();
                        if (!second) return std::unexpected(second.error());
                        if (*second < 0xDC00 || *second > 0xDFFF) {
                            return std::unexpected(error("lone leading surrogate in hex escape"));
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                    }
                    if (out) utf8_append(*out, static_cast<char32_t>(cp));
                    break;
                }
                default:
                    // The escape letter was already consumed, so this steps back to make the error
                    // point at it.
                    --pos_;
                    return std::unexpected(error("invalid escape"));
            }
            continue;
        }
        // Unescaped text is checked one sequence at a time and copied whole, so out only ever
        // receives well-formed UTF-8 from here. ASCII takes the same path with length 1.
        const std::size_t len = utf8_sequence_length(text_.substr(pos_));
        if (len == 0) return std::unexpected(error("invalid unicode code point"));
        if (out) out->append(text_.substr(pos_, len));
        pos_ += len;
    }
}

JsonResult<std::string> JsonTextReader::read_string() {
    std::string out;
    if (auto r = lex_string(&out); !r) return std::unexpected(r.error());
    return out;
}

JsonResult<void> JsonTextReader::begin_object() {
    skip_ws();
    if (at_end() || text_[pos_] != '{') return std::unexpected(error("expected `{`"));
    // Tested before anything is consumed, so the error points at the bracket and the count stays
    // unchanged on failure.
    if (depth_ + 1 > max_depth) return std::unexpected(error("recursion limit exceeded"));
    ++depth_;
    ++pos_;
    return {};
}

// Has three outcomes: an error, an empty optional once the closing brace is consumed, or a key
// with its colon consumed so that the value comes next. The caller passes first as true only on
// the first call for each object; otherwise a missing comma would go unnoticed or a needless one
// be demanded.
JsonResult<std::optional<std::string>> JsonTextReader::next_key(bool first) {
    skip_ws();
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    if (text_[pos_] == '}') {
        ++pos_;
        --depth_;
        return std::optional<std::string>{};
    }
    if (!first) {
        if (text_[pos_] != ',') return std::unexpected(error("expected `,` or `}`"));
        ++pos_;
        skip_ws();
        if (at_end()) return std::unexpected(error("EOF while parsing an object"));
        // The test for a closing brace above comes before the comma, so a brace seen here can only
        // follow a comma.
        if (text_[pos_] == '}') return std::unexpected(error("trailing comma"));
    }
    if (text_[pos_] != '"') return std::unexpected(error("key must be a string"));
    auto key = read_string();
    if (!key) return std::unexpected(key.error());
    skip_ws();
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    if (text_[pos_] != ':') return std::unexpected(error("expected `:`"));
    ++pos_;
    return std::optional<std::string>{std::move(*key)};
}

JsonResult<void> JsonTextReader::begin_array() {
    skip_ws();
    if (at_end() || text_[pos_] != '[') return std::unexpected(error("expected `[`"));
    if (depth_ + 1 > max_depth) return std::unexpected(error("recursion limit exceeded"));
    ++depth_;
    ++pos_;
    return {};
}

// Follows the same rules as next_key, but consumes nothing of the element: on true the position is
// at its first byte. It does not check that a value is there, so "[,1]" fails only when the
// element is read.
JsonResult<bool> JsonTextReader::next_element(bool first) {
    skip_ws();
    if (at_end()) return std::unexpected(error("EOF while parsing a list"));
    if (text_[pos_] == ']') {
        ++pos_;
        --depth_;
        return false;
    }
    if (!first) {
        if (text_[pos_] != ',') return std::unexpected(error("expected `,` or `]`"));
        ++pos_;
        skip_ws();
        if (at_end()) return std::unexpected(error("EOF while parsing a list"));
        if (text_[pos_] == ']') return std::unexpected(error("trailing comma"));
    }
    return true;
}

// Containers end in the default branch as an error, so skip_value has to deal with them before
// calling this.
JsonResult<void> JsonTextReader::skip_scalar() {
    auto type = peek_type();
    if (!type) return std::unexpected(type.error());
    switch (*type) {
        case JsonType::Null: return read_null();
        case JsonType::Bool: {
            auto b = read_bool();
            if (!b) return std::unexpected(b.error());
            return {};
        }
        case JsonType::Number: {
            auto n = lex_number();
            if (!n) return std::unexpected(n.error());
            return {};
        }
        case JsonType::String: return lex_string(nullptr);
        default: return std::unexpected(error("expected value"));
    }
}

JsonResult<void> JsonTextReader::skip_value() {
    // An explicit stack instead of recursion: skipped values have no depth limit.
    std::vector<char> open;
    // True while a value must come next, false once one has just ended. For {"a":[1]} the stack
    // grows to } and ], the 1 clears the flag, each bracket then pops its entry, and the empty
    // stack ends the loop.
    bool need_value = true;
    for (;;) {
        if (need_value) {
            auto type = peek_type();
            if (!type) return std::unexpected(type.error());
            if (*type == JsonType::Object || *type == JsonType::Array) {
                const char closer = *type == JsonType::Object ? '}' : ']';
                // Steps over the bracket without begin_object or begin_array, so the nesting count
                // is untouched and needs no restoring.
                ++pos_;
                skip_ws();
                if (at_end()) return std::unexpected(error(closer == '}' ? "EOF while parsing an object" : "EOF while parsing a list"));
                // An empty container is already a complete value and is not pushed.
                if (text_[pos_] == closer) {
                    ++pos_;
                    need_value = false;
                } else {
                    open.push_back(closer);
                    // The first key has no comma before it and is read here; later keys are read
                    // after their comma at the bottom of the loop.
                    if (closer == '}') {
                        if (text_[pos_] != '"') return std::unexpected(error("key must be a string"));
                        if (auto k = lex_string(nullptr); !k) return std::unexpected(k.error());
                        skip_ws();
                        if (at_end()) return std::unexpected(error("EOF while parsing an object"));
                        if (text_[pos_] != ':') return std::unexpected(error("expected `:`"));
                        ++pos_;
                    }
                    continue;
                }
            } else {
                if (auto r = skip_scalar(); !r) return r;
                need_value = false;
            }
        }
        // A value has just ended with no container open, so it was the one to skip. Nothing after
        // it is looked at.
        if (open.empty()) return {};
        const char closer = open.back();
        skip_ws();
        if (at_end()) return std::unexpected(error(closer == '}' ? "EOF while parsing an object" : "EOF while parsing a list"));
        if (text_[pos_] == closer) {
            ++pos_;
            open.pop_back();
            // The flag stays false because a closed container is itself a finished value, so the
            // next pass looks at its parent.
            continue;
        }
        if (text_[pos_] != ',') return std::unexpected(error(closer == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
        ++pos_;
        skip_ws();
        if (at_end()) return std::unexpected(error(closer == '}' ? "EOF while parsing an object" : "EOF while parsing a list"));
        if (text_[pos_] == closer) return std::unexpected(error("trailing comma"));
        if (closer == '}') {
            if (text_[pos_] != '"') return std::unexpected(error("key must be a string"));
            if (auto k = lex_string(nullptr); !k) return std::unexpected(k.error());
            skip_ws();
            if (at_end()) return std::unexpected(error("EOF while parsing an object"));
            if (text_[pos_] != ':') return std::unexpected(error("expected `:`"));
            ++pos_;
        }
        need_value = true;
    }
}

// Recurses once per nesting level. The limit in begin_array and begin_object bounds that
// recursion, so deep input gives an error instead of exhausting the stack.
JsonResult<JsonValue> JsonTextReader::read_generic_at_depth() {
    auto type = peek_type();
    if (!type) return std::unexpected(type.error());
    switch (*type) {
        case JsonType::Null: {
            if (auto r = read_null(); !r) return std::unexpected(r.error());
            return JsonValue(nullptr);
        }
        case JsonType::Bool: {
            auto b = read_bool();
            if (!b) return std::unexpected(b.error());
            return JsonValue(*b);
        }
        case JsonType::Number: {
            auto n = read_number();
            if (!n) return std::unexpected(n.error());
            switch (n->form) {
                // Integers keep their signedness in the generic value, so the full unsigned 64-bit
                // range survives without rounding.
                case JsonNumber::Form::Unsigned: return JsonValue(n->u);
                case JsonNumber::Form::Negative: return JsonValue(n->i);
                case JsonNumber::Form::Float: return JsonValue(n->d);
            }
            return JsonValue(n->d);
        }
        case JsonType::String: {
            auto s = read_string();
            if (!s) return std::unexpected(s.error());
            return JsonValue(std::move(*s));
        }
        case JsonType::Array: {
            if (auto r = begin_array(); !r) return std::unexpected(r.error());
            JsonValue arr = JsonValue::array();
            // The flag is true for the first pass only, as next_element requires; an empty array
            // leaves the loop on that pass.
            for (bool first = true;; first = false) {
                auto more = next_element(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto v = read_generic_at_depth();
                if (!v) return v;
                arr.push_back(std::move(*v));
            }
            return arr;
        }
        case JsonType::Object: {
            if (auto r = begin_object(); !r) return std::unexpected(r.error());
            JsonValue obj = JsonValue::object();
            for (bool first = true;; first = false) {
                auto key = next_key(first);
                if (!key) return std::unexpected(key.error());
                if (!*key) break;
                auto v = read_generic_at_depth();
                if (!v) return v;
                obj[**key] = std::move(*v);  // a repeated key keeps its later value
            }
            return obj;
        }
    }
    return std::unexpected(error("expected value"));
}

JsonResult<JsonValue> JsonTextReader::read_generic() { return read_generic_at_depth(); }

// To be called after the outermost value has been read; only whitespace may remain. Without it, "1
// 2" would be accepted as 1.
JsonResult<void> JsonTextReader::finish() {
    skip_ws();
    if (!at_end()) return std::unexpected(error("trailing characters"));
    return {};
}

// Returns either the complete value or the first error. A valid value followed by other text
// counts as a failure, and the value already built is dropped.
JsonResult<JsonValue> parse_json_value(std::string_view text) {
    JsonTextReader reader(text);
    auto value = reader.read_generic();
    if (!value) return value;
    if (auto r = reader.finish(); !r) return std::unexpected(r.error());
    return value;
}

}  // namespace solvani
