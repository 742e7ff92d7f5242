#pragma once

#include <cstdint>
#include <string_view>

namespace solvani {

// A JSON number as the readers classify it: a plain non-negative integer, a
// plain negative integer, or anything else (fraction, exponent, -0, or an
// integer too large for 64 bits), which is held as a double.
struct JsonNumber {
    enum class Form { Unsigned, Negative, Float };
    Form form = Form::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0.0;
};

// Classifies a lexeme that is already known to follow the JSON number grammar.
JsonNumber classify_json_number(std::string_view lexeme);

}  // namespace solvani
