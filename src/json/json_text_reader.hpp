#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_error.hpp"
#include "json/json_value.hpp"
#include "json/json_number.hpp"

namespace solvani {

enum class JsonType { Null, Bool, Number, String, Array, Object };

// A strict pull reader over JSON text (RFC 8259 grammar, UTF-8 only, no
// byte-order mark). Arrays and objects that are read are limited to 127
// levels; values that are skipped are walked iteratively without a limit.
class JsonTextReader {
public:
    static constexpr int max_depth = 127;

    explicit JsonTextReader(std::string_view text) : text_(text) {}

    // Skips white space and tells which kind of value starts here.
    [[nodiscard]] JsonResult<JsonType> peek_type();

    [[nodiscard]] JsonResult<void> read_null();
    [[nodiscard]] JsonResult<bool> read_bool();
    [[nodiscard]] JsonResult<JsonNumber> read_number();
    [[nodiscard]] JsonResult<std::string> read_string();

    // Containers. `first` is true for the first call after begin_*; the
    // result is empty (or false) once the closing bracket has been read.
    [[nodiscard]] JsonResult<void> begin_object();
    [[nodiscard]] JsonResult<std::optional<std::string>> next_key(bool first);
    [[nodiscard]] JsonResult<void> begin_array();
    [[nodiscard]] JsonResult<bool> next_element(bool first);

    // Skips one well-formed value of any depth.
    [[nodiscard]] JsonResult<void> skip_value();
    // Reads one value as a generic value (later repeated keys win).
    [[nodiscard]] JsonResult<JsonValue> read_generic();
    // Only white space may follow the value.
    [[nodiscard]] JsonResult<void> finish();

    [[nodiscard]] JsonError error(std::string_view message) const { return error_at(pos_, message); }
    [[nodiscard]] JsonError error_at(std::size_t offset, std::string_view message) const;

    struct Mark {
        std::size_t offset;
        int depth;
    };
    [[nodiscard]] Mark mark() const { return {pos_, depth_}; }
    void restore(Mark m) {
        pos_ = m.offset;
        depth_ = m.depth;
    }

private:
    void skip_ws();
    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    [[nodiscard]] JsonResult<void> expect_literal(std::string_view word);
    [[nodiscard]] JsonResult<std::string_view> lex_number();
    [[nodiscard]] JsonResult<void> lex_string(std::string* out);
    [[nodiscard]] JsonResult<void> skip_scalar();
    [[nodiscard]] JsonResult<JsonValue> read_generic_at_depth();

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// Parses a whole document on the generic road: the same strict grammar, the
// 127-level limit over the whole document, a repeated key keeps its later value.
[[nodiscard]] JsonResult<JsonValue> parse_json_value(std::string_view text);

}  // namespace solvani
