/*
 * Turns the text of one number into an unsigned integer, a negative integer or a double. Text
 * without a dot or exponent is tried as a 64-bit integer first, which keeps large integers exact.
 * Whatever that attempt does not settle falls through to a parse as double.
 */
#include "json/json_number.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace solvani {

JsonNumber classify_json_number(std::string_view lexeme) {
    JsonNumber n;
    const bool plain = lexeme.find_first_of(".eE") == std::string_view::npos;
    const bool negative = !lexeme.empty() && lexeme.front() == '-';
    if (plain && !negative) {
        std::uint64_t u = 0;
        auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), u);
        // Both tests are needed: the error code catches overflow, the end pointer catches text
        // that was read only in part. 18446744073709551615 still fits, while 18446744073709551616
        // overflows and goes on to the double parse.
        if (ec == std::errc{} && ptr == lexeme.data() + lexeme.size()) {
            n.form = JsonNumber::Form::Unsigned;
            n.u = u;
            return n;
        }
    } else if (plain && lexeme != "-0") {
        std::int64_t i = 0;
        auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), i);
        if (ec == std::errc{} && ptr == lexeme.data() + lexeme.size()) {
            n.form = JsonNumber::Form::Negative;
            n.i = i;
            return n;
        }
    }
    // Fractions, exponents, -0 and integers beyond 64 bits are doubles.
    n.form = JsonNumber::Form::Float;
    double d = 0.0;
    auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on a range error: decide between
        // overflow and underflow from the exponent's sign.
        const auto e = lexeme.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < lexeme.size() && lexeme[e + 1] == '-';
        d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        // Both replacement values are positive, so the sign is put back here: -1e400 becomes
        // negative infinity.
        if (negative) d = -d;
    }
    n.d = d;
    return n;
}

}  // namespace solvani
