/*
 * Checks how C++ records are written to and read from JSON, using small structs whose field lists
 * are given by trait specialisations. Reading takes two roads: from_json_text goes straight from
 * text to record and puts a line and column in its messages, while parse_json_value builds a
 * JsonValue that from_json_value then turns into a record, with no position in that second step's
 * messages. Expected texts and messages are compared mostly in full, so a change of wording, field
 * order or column fails a row. The specialisations stand between two unnamed namespaces because
 * they must be declared in a namespace enclosing the primary template, and before the tests first
 * use them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/json_record.hpp"

namespace solvani {
namespace {

// The enumerators' order is tied to the names array in EnumNames<Mode>: the name is found by
// position.
enum class Mode { Udp, Tcp, Tls };

// The initialisers matter to the tests: a key that may be left out keeps the value set here, so
// volume stays 100 when the text doesn't mention it.
struct Settings {
    std::string input = "default";
    std::string output = "default";
    bool echo_cancel = true;
    std::uint32_t volume = 100;
};

struct Inner {
    std::uint64_t id = 0;
    std::optional<std::string> label;
};

// Covers the field kinds Settings lacks: an enumeration, an optional number, a list of records and
// a free-form value. Only the name must be present.
struct Sample {
    std::string name;
    Mode mode = Mode::Udp;
    std::optional<float> secs;
    std::vector<Inner> items;
    JsonValue extra;
};

// The members of inner have no object of their own in the JSON: id and label stand beside own and
// flag, at the level of the outer record.
struct Outer {
    std::string own;
    Inner inner;
    bool flag = false;
};

}  // namespace

template <>
struct EnumNames<Mode> {
    static constexpr std::string_view name = "Mode";
    // Must follow the order of Mode, so that Mode::Tcp, with value 1, gives "tcp". The error for
    // an unknown variant lists the names in this order too.
    static constexpr std::array<std::string_view, 3> names{"udp", "tcp", "tls"};
};

template <>
struct RecordTraits<Settings> {
    static constexpr std::string_view name = "Settings";
    // The array form may stop after the three required fields: ["default","default",true] is read
    // and volume keeps 100, whereas two elements are refused.
    static constexpr std::size_t min_elements = 3;
    static constexpr auto fields = std::make_tuple(
        json_required("input", &Settings::input), json_required("output", &Settings::output),
        json_required("echo_cancel", &Settings::echo_cancel), json_default("volume", &Settings::volume));
};

template <>
struct RecordTraits<Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr std::size_t min_elements = 1;
    static constexpr auto fields =
        std::make_tuple(json_required("id", &Inner::id), json_default("label", &Inner::label));
};

template <>
struct RecordTraits<Sample> {
    static constexpr std::string_view name = "Sample";
    static constexpr std::size_t min_elements = 1;
    static constexpr auto fields = std::make_tuple(
        json_required("name", &Sample::name), json_default("mode", &Sample::mode),
        json_default("secs", &Sample::secs), json_default("items", &Sample::items),
        json_default("extra", &Sample::extra));
};

template <>
struct RecordTraits<Outer> {
    static constexpr std::string_view name = "Outer";
    // Zero doesn't open the array form here: a record with an embedded field is refused even as
    // [], as the last test checks.
    static constexpr std::size_t min_elements = 0;
    static constexpr auto fields = std::make_tuple(
        json_default("own", &Outer::own), json_embed(&Outer::inner), json_default("flag", &Outer::flag));
};

namespace {

// Folds success and failure into one string, so that a table row can hold either "ok" or the exact
// message expected.
std::string text_error(std::string_view text) {
    auto r = from_json_text<Settings>(text);
    return r ? std::string("ok") : r.error().message;
}

TEST(JsonRecord, WritesBothLayoutsToTheByte) {
    EXPECT_EQ(to_json_indented(Settings{}),
              "{\n  \"input\": \"default\",\n  \"output\": \"default\",\n  \"echo_cancel\": true,\n  \"volume\": 100\n}");
    EXPECT_EQ(to_json_compact(Settings{}),
              R"({"input":"default","output":"default","echo_cancel":true,"volume":100})");
    Sample s;
    s.name = "x";
    // A default JsonValue would be written as null; an empty object is set to show that empty
    // containers stay on one line as {} and [] even in the indented layout.
    s.extra = JsonValue::object();
    EXPECT_EQ(to_json_compact(s), R"({"name":"x","mode":"udp","secs":null,"items":[],"extra":{}})");
    EXPECT_EQ(to_json_indented(s),
              "{\n  \"name\": \"x\",\n  \"mode\": \"udp\",\n  \"secs\": null,\n  \"items\": [],\n  \"extra\": {}\n}");
    s.items = {Inner{7, "a"}};
    // The keys are given out of order on purpose. Record fields are written in the order of their
    // traits, but the members of a free-form value come out sorted at each level: a before b, and
    // inside the array a before z.
    s.extra = parse_json_value(R"({"b":[1,{"z":1,"a":2}],"a":null})").value();
    EXPECT_EQ(to_json_indented(s),
              "{\n  \"name\": \"x\",\n  \"mode\": \"udp\",\n  \"secs\": null,\n  \"items\": [\n    {\n"
              "      \"id\": 7,\n      \"label\": \"a\"\n    }\n  ],\n  \"extra\": {\n    \"a\": null,\n"
              "    \"b\": [\n      1,\n      {\n        \"a\": 2,\n        \"z\": 1\n      }\n    ]\n  }\n}");
    // Byte order compares unsigned bytes: non-ASCII keys come after every ASCII one.
    EXPECT_EQ(to_json_compact(parse_json_value("{\"\xc3\xa9\":1,\"z\":2,\"\x7f\":3,\"Z\":4}").value()),
              "{\"Z\":4,\"z\":2,\"\x7f\":3,\"\xc3\xa9\":1}");
}

// A whole number keeps its ".0", so it still reads as floating point. The rows on either side of a
// limit show where the exponent form starts: 0.000001 is written plainly but 1e-7 is not, and 1e12
// is plain while 1.5e13 becomes 1.5e+13. JSON has no infinity or NaN, so both become null.
TEST(JsonRecord, FormatsF32AsTheShortestRoundTrip) {
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0.0"},       {3.0f, "3.0"},         {300.0f, "300.0"}, {12.5f, "12.5"},
        {0.000001f, "0.000001"}, {1e-7f, "1e-7"},   {1e12f, "1000000000000.0"},
        {1.5e13f, "1.5e+13"}, {-2.5f, "-2.5"},      {0.1f, "0.1"},     {16777216.0f, "16777216.0"},
        {std::numeric_limits<float>::infinity(), "null"}, {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_f32(value), text) << text;
}

TEST(JsonRecord, EscapesOnlyWhatJsonRequires) {
    std::string out;
    append_json_string(out, "\x1b\"\xc3\xa9/\x7f\\\b\t\n\f\r\x01");
    EXPECT_EQ(out, "\"\\u001b\\\"\xc3\xa9/\x7f\\\\\\b\\t\\n\\f\\r\\u0001\"");
}

TEST(JsonRecord, FieldKindsRefuseConversions) {
    // For a wrong value the column is that of its first character: the volume value starts at
    // column 55, after 54 characters. A duplicate is also placed at its value, column 54, while a
    // missing field or a wrong array length is placed at the closing bracket. Note that -0 counts
    // as floating point, and that 4294967296 is one more than a u32 can hold.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"input":"a","output":"b","echo_cancel":true})", "ok"},
        {R"({"input":"a","output":"b","echo_cancel":true,"volume":null})",
         "invalid type: null, expected u32 at line 1 column 55"},
        {R"({"input":"a","output":"b","echo_cancel":true,"volume":100.0})",
         "invalid type: floating point, expected u32 at line 1 column 55"},
        {R"({"input":"a","output":"b","echo_cancel":true,"volume":1e2})",
         "invalid type: floating point, expected u32 at line 1 column 55"},
        {R"({"input":"a","output":"b","echo_cancel":true,"volume":"100"})",
         "invalid type: string, expected u32 at line 1 column 55"},
        {R"({"input":"a","output":"b","echo_cancel":true,"volume":-0})",
         "invalid type: floating point, expected u32 at line 1 column 55"},
        {R"({"input":"a","output":"b","echo_cancel":true,"volume":-3})",
         "invalid value: integer out of range, expected u32 at line 1 column 55"},
        {R"({"input":"a","output":"b","echo_cancel":true,"volume":4294967296})",
         "invalid value: integer out of range, expected u32 at line 1 column 55"},
        {R"({"input":"a","output":"b","echo_cancel":1})", "invalid type: integer, expected a boolean at line 1 column 41"},
        {R"({"input":"a","output":"b"})", "missing field `echo_cancel` at line 1 column 26"},
        {R"({"input":"a","output":"b","echo_cancel":true,"input":"c"})", "duplicate field `input` at line 1 column 54"},
        {R"(["default","default",true])", "ok"},
        {R"(["default","default"])", "invalid length 2, expected struct Settings with 4 elements at line 1 column 21"},
        {R"(["a","b",true,1,5])", "invalid length 5, expected fewer elements in array at line 1 column 18"},
        {R"("x")", "invalid type: string, expected struct Settings at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"({"input":"a","output":"b","echo_cancel":true} x)", "trailing characters at line 1 column 47"},
        {"{\n\"input\":\"a\",\n\"output\":7}", "invalid type: integer, expected a string at line 3 column 10"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(text_error(text), want) << text;
}

TEST(JsonRecord, UnknownKeysAreSkippedWhateverTheirDepth) {
    auto r = from_json_text<Settings>(
        R"({"x":{"y":[1,2,{"z":null}]},"input":"a","output":"b","echo_cancel":false,"w":[]})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->input, "a");
    EXPECT_FALSE(r->echo_cancel);
    EXPECT_EQ(r->volume, 100u);

    // Deep nesting under an unknown key is walked without recursion.
    const std::size_t depth = 200000;
    std::string deep = R"({"input":"a","output":"b","echo_cancel":true,"deep":)";
    deep.append(depth, '[');
    deep.append(depth, ']');
    deep += "}";
    EXPECT_TRUE(from_json_text<Settings>(deep));
    // ...but it must still be well-formed.
    deep.erase(deep.size() - 2, 1);
    EXPECT_FALSE(from_json_text<Settings>(deep));
}

TEST(JsonRecord, ReadValuesAreLimitedTo127Levels) {
    auto nested = [](int levels) {
        std::string s(static_cast<std::size_t>(levels), '[');
        s.append(static_cast<std::size_t>(levels), ']');
        return s;
    };
    EXPECT_TRUE(parse_json_value(nested(127)));
    // The fault is placed at the bracket that opens one level too many, the 128th character. Both
    // roads keep the same limit.
    auto too_deep = parse_json_value(nested(128));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 128");
    EXPECT_TRUE(from_json_text<JsonValue>(nested(127)));
    EXPECT_FALSE(from_json_text<JsonValue>(nested(128)));
}

TEST(JsonRecord, EnumerationsTakeTheNameOrASingleNullMember) {
    // Gives the name of the mode read, or the error message, so both outcomes compare as strings.
    // The value starts at column 20 of the text built here.
    auto mode = [](std::string_view v) -> std::string {
        auto r = from_json_text<Sample>(std::string(R"({"name":"n","mode":)") + std::string(v) + "}");
        if (!r) return r.error().message;
        return std::string(JsonKind<Mode>::name_of(r->mode));
    };
    EXPECT_EQ(mode(R"("tls")"), "tls");
    EXPECT_EQ(mode(R"({"tcp":null})"), "tcp");
    EXPECT_EQ(mode(R"("UDP")"), "unknown variant `UDP`, expected one of `udp`, `tcp`, `tls` at line 1 column 20");
    // These three look only for the kind of fault, leaving the rest of the wording and the
    // position open.
    EXPECT_NE(mode(R"({})").find("invalid type"), std::string::npos);
    EXPECT_NE(mode(R"({"tcp":1})").find("invalid type: integer"), std::string::npos);
    EXPECT_NE(mode(R"({"tcp":null,"udp":null})").find("invalid length"), std::string::npos);
}

TEST(JsonRecord, GenericRoadKeepsTheLaterKeyAndVisitsInByteOrder) {
    // The repeated name is settled while the JsonValue is built, so the record sees only "b". Read
    // directly from text, a repeated field is an error instead.
    auto doc = parse_json_value(R"({"name":"a","name":"b","secs":3})");
    ASSERT_TRUE(doc);
    auto s = from_json_value<Sample>(*doc);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->name, "b");
    ASSERT_TRUE(s->secs);
    EXPECT_EQ(*s->secs, 3.0f);
    EXPECT_EQ(to_json_compact(*s), R"({"name":"b","mode":"udp","secs":3.0,"items":[],"extra":null})");

    // Both "secs" and "mode" are wrong; byte order reports "mode" first, without a position.
    auto bad = from_json_value<Sample>(parse_json_value(R"({"secs":"x","name":"n","mode":"TLS"})").value());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "unknown variant `TLS`, expected one of `udp`, `tcp`, `tls`");
    // Both output and echo_cancel are absent; the one listed first in the traits is reported.
    auto missing = from_json_value<Settings>(parse_json_value(R"({"input":"a"})").value());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `output`");
    // The generic road keeps the difference between integers and floating point, so neither -0 nor
    // 1.0 is taken for an id.
    EXPECT_FALSE(from_json_value<Inner>(parse_json_value("[-0]").value()));
    EXPECT_FALSE(from_json_value<Inner>(parse_json_value("[1.0]").value()));
}

TEST(JsonRecord, F32ReadsAnyNumberAndOverflowsToInfinity) {
    auto secs = [](std::string_view v) {
        return from_json_text<Sample>(std::string(R"({"name":"n","secs":)") + std::string(v) + "}").value().secs;
    };
    EXPECT_EQ(*secs("3"), 3.0f);
    EXPECT_EQ(*secs("-1.25"), -1.25f);
    // 1e39 fits a double but exceeds the largest float, about 3.4e38; 1e400 exceeds even a double.
    // Both are read as infinity rather than refused.
    EXPECT_TRUE(std::isinf(*secs("1e39")));
    EXPECT_TRUE(std::isinf(*secs("1e400")));
    EXPECT_FALSE(secs("null"));
    Sample s;
    // Infinity is written as null, and null reads back as an empty optional, so such a value
    // doesn't survive a round trip.
    s.secs = *secs("1e39");
    EXPECT_NE(to_json_compact(s).find(R"("secs":null)"), std::string::npos);
}

TEST(JsonRecord, EmbeddedFieldsAreReadAfterTheOwnKeys) {
    // The keys of both records are mixed with an unknown one. Writing puts id and label where the
    // embedded field stands in the traits, between own and flag.
    auto r = from_json_text<Outer>(R"({"id":5,"flag":true,"zzz":[1],"own":"o","label":"l"})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->inner.id, 5u);
    EXPECT_EQ(r->inner.label, "l");
    EXPECT_EQ(to_json_compact(*r), R"({"own":"o","id":5,"label":"l","flag":true})");

    // A fault of an own key is reported before one of the embedded record.
    auto both = from_json_text<Outer>(R"({"id":"x","flag":1})");
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().message, "invalid type: integer, expected a boolean at line 1 column 18");
    auto dup = from_json_text<Outer>(R"({"id":1,"id":2})");
    ASSERT_FALSE(dup);
    // Only the first 17 characters are compared, up to and including the opening backquote, so the
    // name that follows is left open.
    EXPECT_EQ(dup.error().message.substr(0, 17), "duplicate field `");
    auto missing = from_json_text<Outer>(R"({"own":"o"})");
    ASSERT_FALSE(missing);
    // Embedding doesn't relax the rules of the inner record: id is still required, and its absence
    // is placed at the outer closing brace.
    EXPECT_EQ(missing.error().message, "missing field `id` at line 1 column 11");
    EXPECT_FALSE(from_json_text<Outer>("[]"));
}

}  // namespace
}  // namespace solvani
