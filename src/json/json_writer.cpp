/*
 * Builds JSON text by appending to one string. Values, keys and opening brackets first pass
 * through before_value, which places the comma and line break; a stack of per-container counts
 * tells it whether a comma is due and how deep to indent. generic walks a whole value tree through
 * the same calls, so its output can stand wherever a single value can. Callers must pair each
 * begin with its end and follow each key with one value.
 */
#include "json/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace solvani {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Runs that need no escape are copied whole: a backup's hold music is a
    // single text of tens of megabytes.
    const auto plain = [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && plain(text[end])) ++end;
        out.append(text.substr(at, end - at));
        if (end == text.size()) break;
        const char c = text[end];
        // Steps past the byte that ended the run, so it appears only in its escaped form.
        at = end + 1;
        const auto uc = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (uc < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[uc >> 4]);
                    out.push_back(hex[uc & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

namespace {

// Lays out the shortest round-trip digits: plain decimal when the power of
// ten of the first digit lies in [-6, 12], else d[.ddd]e±x.
template <class F>
std::string format_shortest(F value) {
    if (!std::isfinite(value)) return "null";
    char buf[64];
    // Without a precision argument to_chars gives the shortest digits for the type F itself. The
    // scientific form has one digit before the point, so digits and exponent can be taken apart
    // below.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc{}) return "null";
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string sign;
    if (sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // atoi needs a terminated string, which buf is not, hence the copy. It accepts either sign and
    // leading zeros: "-07" gives -7.
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const bool zero = digits == "0";
    std::string out = sign;
    if (zero || (exponent >= -6 && exponent <= 12)) {
        // The sign is already in out, so negative zero becomes -0.0.
        if (zero) return out + "0.0";
        if (exponent < 0) {
            out += "0.";
            // 0.00125 has digits 125 and exponent -3, so two zeros go between the point and the
            // digits.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            // 1500 has digits 15 and exponent 3: int_len is 4, two zeros are added, and ".0" keeps
            // the number recognisable as a float. 12.5 has more digits than its int_len of 2 and
            // is split by the other branch.
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
        return out;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out += digits.substr(1);
    }
    // The exponent's sign is always written and its leading zeros are gone: 1.5e13 becomes
    // 1.5e+13.
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
    return out;
}

}  // namespace

// Stays in float: widened to double first, 0.1f would print as 0.10000000149011612.
std::string format_f32(float value) { return format_shortest(value); }
std::string format_f64(double value) { return format_shortest(value); }

void JsonWriter::newline_indent(std::size_t level) {
    if (layout_ == Layout::Compact) return;
    out_.push_back('\n');
    out_.append(level * 2, ' ');
}

void JsonWriter::before_value() {
    // key() has already written the separator and counted the member, so its value follows the
    // colon directly and is not counted again.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    // The count before the increment decides: the first entry gets no comma, later ones do.
    if (counts_.back()++ > 0) out_.push_back(',');
    newline_indent(counts_.size());
}

void JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_.push_back(':');
    if (layout_ == Layout::Indented) out_.push_back(' ');
    after_key_ = true;
}

void JsonWriter::open(char bracket) {
    before_value();
    out_.push_back(bracket);
    counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
    // Needs an open container. Its count is popped before the indent is computed, so the bracket
    // lines up with the line that opened it; an empty container stays on one line as [] or {}.
    const std::size_t count = counts_.back();
    counts_.pop_back();
    if (count > 0) newline_indent(counts_.size());
    out_.push_back(bracket);
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void JsonWriter::u64(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void JsonWriter::i64(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void JsonWriter::f32(float value) {
    before_value();
    out_ += format_f32(value);
}

void JsonWriter::f64(double value) {
    before_value();
    out_ += format_f64(value);
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::generic(const JsonValue& value) {
    // Iterative over an explicit stack so that a deep value cannot exhaust it.
    struct Frame {
        // Points into the caller's tree, which must stay unchanged during the walk.
        const JsonValue* container;
        JsonValue::const_iterator it;
    };
    std::vector<Frame> stack;
    // Writes a scalar whole, but for a container only the opening bracket, leaving its entries to
    // the loop below. Binary and discarded values have no JSON form and become null.
    auto emit = [&](const JsonValue& v) {
        switch (v.type()) {
            case JsonValue::value_t::null:
            case JsonValue::value_t::discarded: null(); break;
            case JsonValue::value_t::boolean: boolean(v.get<bool>()); break;
            case JsonValue::value_t::number_unsigned: u64(v.get<std::uint64_t>()); break;
            case JsonValue::value_t::number_integer: i64(v.get<std::int64_t>()); break;
            case JsonValue::value_t::number_float: f64(v.get<double>()); break;
            case JsonValue::value_t::string: string(v.get_ref<const std::string&>()); break;
            case JsonValue::value_t::binary: null(); break;
            case JsonValue::value_t::array:
                begin_array();
                stack.push_back({&v, v.begin()});
                break;
            case JsonValue::value_t::object:
                begin_object();
                stack.push_back({&v, v.begin()});
                break;
        }
    };
    emit(value);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.it == top.container->end()) {
            const bool is_object = top.container->is_object();
            stack.pop_back();
            if (is_object) end_object(); else end_array();
            continue;
        }
        // Advanced before emit, which may push a frame and reallocate the stack, leaving top
        // dangling.
        auto it = top.it++;
        if (top.container->is_object()) key(it.key());
        emit(*it);
    }
}

}  // namespace solvani
