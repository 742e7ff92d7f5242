/*
 * Checks that a device listing is either read completely or refused with a message that gives the
 * place of the fault. A helper turns both outcomes into text, so each test is a table of input and
 * wanted output. Writing an accepted listing back as compact JSON shows what was kept and in which
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/engine_devices.hpp"

namespace solvani {
namespace {

std::string devices(std::string_view text) {
    auto r = engine_devices_from_json(text);
    return r ? to_json_compact(*r) : r.error().message;
}

TEST(EngineDevices, ReadsBothListsInTheEnginesOrder) {
    // Objects and positional arrays are both accepted, and unknown keys are skipped. "src" is
    // written first whatever the input order, but devices keep theirs. The x delimiter is needed
    // because the text contains )" itself.
    const std::pair<const char*, std::string> cases[] = {
        {R"({"src":[],"play":[]})", R"({"src":[],"play":[]})"},
        {R"x( {"x":{"y":1},"play":[["wasapi",["default","Cuffie (USB)"]]],"src":[{"driver":"wasapi","devices":[],"z":[]}]} )x",
         R"x({"src":[{"driver":"wasapi","devices":[]}],"play":[{"driver":"wasapi","devices":["default","Cuffie (USB)"]}]})x"},
        {R"([[],[{"driver":"winwave","devices":["b","a"]}]])",
         R"({"src":[],"play":[{"driver":"winwave","devices":["b","a"]}]})"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(devices(text), want) << text;
}

TEST(EngineDevices, AnyFaultRefusesTheWholeDocument) {
    // Columns count from 1, and a missing field is reported at the closing brace: {"src":[]} is
    // ten characters long, hence column 10.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"src":[]})", "missing field `play` at line 1 column 10"},
        {R"({"src":[],"play":[],"src":[]})", "duplicate field `src` at line 1 column 27"},
        {R"({"src":null,"play":[]})", "invalid type: null, expected a sequence at line 1 column 8"},
        {R"({"src":[{"driver":"w","devices":["a",null]}],"play":[]})",
         "invalid type: null, expected a string at line 1 column 38"},
        {R"({"src":[{"driver":"w","devices":[1]}],"play":[]})", "invalid type: integer, expected a string at line 1 column 34"},
        {R"({"src":[{"devices":[]}],"play":[]})", "missing field `driver` at line 1 column 22"},
        {R"({"src":[["w"]],"play":[]})", "invalid length 1, expected struct DriverDevices with 2 elements at line 1 column 13"},
        {R"({"src":[],"play":[]} x)", "trailing characters at line 1 column 22"},
        {"ok", "expected value at line 1 column 1"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(devices(text), want) << text;
}

}  // namespace
}  // namespace solvani
