#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contacts/outlook_items.hpp"
#include "json/json_record.hpp"

namespace solvani {

// The Outlook export script's answer as the program reads it. Keys it does
// not list ("launched" among them) are ignored.
struct ClassicResult {
    bool ok = false;
    std::vector<ClassicItem> contacts;
    std::string code;
    std::string hresult;
    std::string message;
    std::vector<std::string> failed;  // "<folder>: <message>" per sub-folder not read
};

template <>
struct RecordTraits<ClassicResult> {
    static constexpr std::string_view name = "ClassicResult";
    static constexpr std::size_t min_elements = 1;
    static constexpr auto fields = std::make_tuple(
        json_required("ok", &ClassicResult::ok), json_default("contacts", &ClassicResult::contacts),
        json_default("code", &ClassicResult::code), json_default("hresult", &ClassicResult::hresult),
        json_default("message", &ClassicResult::message), json_default("failed", &ClassicResult::failed));
};

// Strict: a repeated key, a value of the wrong type or anything but white
// space after the object makes the answer unreadable.
[[nodiscard]] JsonResult<ClassicResult> classic_result_from_json(std::string_view text);

}  // namespace solvani
