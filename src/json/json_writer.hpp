#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"

namespace solvani {

// Writes JSON in one of the two layouts: indented (two spaces a level, one
// member or element a line) or compact (no white space at all). No line break
// follows the final bracket.
class JsonWriter {
public:
    enum class Layout { Indented, Compact };

    explicit JsonWriter(Layout layout) : layout_(layout) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view name);

    void string(std::string_view text);
    void u64(std::uint64_t value);
    void i64(std::int64_t value);
    void f32(float value);
    void f64(double value);
    void boolean(bool value);
    void null();
    // Objects are written with their keys in ascending byte order.
    void generic(const JsonValue& value);

    [[nodiscard]] std::string take() { return std::move(out_); }

private:
    void open(char bracket);
    void close(char bracket);
    void before_value();
    void newline_indent(std::size_t level);

    Layout layout_;
    std::string out_;
    // Per open container: how many members or elements it has so far.
    std::vector<std::size_t> counts_;
    bool after_key_ = false;
};

// The JSON string form of a text: quotes, the escapes the format requires,
// everything else (slash, U+007F, non-ASCII) as it is.
void append_json_string(std::string& out, std::string_view text);

// The shortest text that reads back as the same 32-bit float; null when it
// is not finite.
std::string format_f32(float value);
std::string format_f64(double value);

}  // namespace solvani
