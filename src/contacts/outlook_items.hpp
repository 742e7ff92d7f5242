#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact.hpp"
#include "json/json_record.hpp"

namespace solvani {

// One contact item of the classic Outlook profile as the import script
// prints it: nine texts kept exactly as received.
struct ClassicItem {
    std::optional<std::string> n;   // FullName
    std::optional<std::string> c;   // CompanyName
    std::optional<std::string> b;   // BusinessTelephoneNumber
    std::optional<std::string> b2;  // Business2TelephoneNumber
    std::optional<std::string> m;   // MobileTelephoneNumber
    std::optional<std::string> h;   // HomeTelephoneNumber
    std::optional<std::string> cm;  // CompanyMainTelephoneNumber
    std::optional<std::string> pr;  // PrimaryTelephoneNumber
    std::optional<std::string> o;   // OtherTelephoneNumber
};

template <>
struct RecordTraits<ClassicItem> {
    static constexpr std::string_view name = "ClassicItem";
    // No field has a default of its own: the array form holds all nine.
    static constexpr std::size_t min_elements = 9;
    static constexpr auto fields = std::make_tuple(
        json_default("n", &ClassicItem::n), json_default("c", &ClassicItem::c), json_default("b", &ClassicItem::b),
        json_default("b2", &ClassicItem::b2), json_default("m", &ClassicItem::m), json_default("h", &ClassicItem::h),
        json_default("cm", &ClassicItem::cm), json_default("pr", &ClassicItem::pr), json_default("o", &ClassicItem::o));
};

// The script's `contacts` array, read from JSON text in the script's order.
// One faulty item makes the whole list unreadable.
[[nodiscard]] JsonResult<std::vector<ClassicItem>> classic_items_from_json(std::string_view text);

// The items as address-book entries of source "outlook", in order: name and
// company trimmed, an item with neither left out, and the phones in the
// order b, b2, m, h, cm, pr, o, each trimmed, empty ones and repeats of a
// number already taken dropped. Numbers are kept as written; the store
// normalises them.
[[nodiscard]] std::vector<Contact> classic_items_to_contacts(const std::vector<ClassicItem>& items);

}  // namespace solvani
