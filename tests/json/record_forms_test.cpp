// The array form of every stored or exchanged record: how many elements it
// takes at least, how many fields it has, and which records refuse it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "account/account.hpp"
#include "contacts/contact.hpp"
#include "contacts/outlook_items.hpp"
#include "engine/engine_devices.hpp"
#include "history/call_history.hpp"
#include "json/json_record.hpp"
#include "portal/provisioning_records.hpp"
#include "settings/audio_settings.hpp"
#include "settings/forward_settings.hpp"
#include "settings/key_panel.hpp"
#include "settings/moh_state.hpp"
#include "settings/outlook_state.hpp"
#include "settings/window_prefs.hpp"
#include "support/backup.hpp"
#include "support/helpdesk_records.hpp"

namespace solvani {
namespace {

// An array of the first `k` field values of a default record, plus `extra`
// trailing nulls.
template <class R>
std::string default_prefix(std::size_t k, std::size_t extra = 0) {
    // Writes each member with its own JsonKind, so the elements have the types the reader expects
    // at their positions. The visit can't be stopped early; fields from index k on are merely
    // skipped, and a k above the field count gives all of them.
    const R record{};
    JsonWriter w(JsonWriter::Layout::Compact);
    w.begin_array();
    json_detail::for_each_indexed(RecordTraits<R>::fields, [&](auto index, const auto& field) {
        if (index >= k) return;
        using M = std::remove_cvref_t<decltype(record.*(field.member))>;
        JsonKind<M>::write(w, record.*(field.member));
    });
    for (std::size_t i = 0; i < extra; ++i) w.null();
    w.end_array();
    return w.take();
}

// Tests both ends of the allowed length. For AudioSettings, with 4 fields and at least 3 elements,
// lengths 3 and 4 are read, 2 gives "invalid length 2, expected struct AudioSettings with 4
// elements", and 5 gives "invalid length 5, expected fewer elements in array".
template <class R>
void expect_array_form(std::string_view name, std::size_t fields, std::size_t fewest) {
    SCOPED_TRACE(std::string(name));
    const std::string shortest = default_prefix<R>(fewest);
    auto read = from_json_text<R>(shortest);
    EXPECT_TRUE(read) << shortest << ": " << read.error().message;
    EXPECT_TRUE(from_json_text<R>(default_prefix<R>(fields))) << "all fields";

    // With a minimum of 0 there is no shorter array, and subtracting 1 would wrap around the
    // unsigned count. The record's name is then compared with no message and serves only the
    // trace.
    if (fewest > 0) {
        // Refusals are read by the generic road, whose messages carry no position, so the whole
        // text can be compared without working out a column.
        auto short_one = from_json_value<R>(parse_json_value(default_prefix<R>(fewest - 1)).value());
        ASSERT_FALSE(short_one);
        EXPECT_EQ(short_one.error().message, "invalid length " + std::to_string(fewest - 1) + ", expected struct " +
                                                 std::string(name) + " with " + std::to_string(fields) + " elements");
    }
    auto long_one = from_json_value<R>(parse_json_value(default_prefix<R>(fields, 1)).value());
    ASSERT_FALSE(long_one);
    EXPECT_EQ(long_one.error().message,
              "invalid length " + std::to_string(fields + 1) + ", expected fewer elements in array");
}

template <class R>
void expect_object_only(std::string_view name) {
    // Even an empty array must fail, and for its type rather than its length: the array form as a
    // whole is refused.
    auto read = from_json_value<R>(JsonValue::array());
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().message, "invalid type: sequence, expected struct " + std::string(name));
}

// Each row gives the name, the number of fields and the fewest elements. Adding a field to a
// record changes the first number; the second changes only if arrays must become longer to be
// read. For Backup, 8 to 13 elements are allowed. A fatal failure leaves only the helper, so later
// rows still run.
TEST(RecordForms, ArrayFormTakesAtLeastTheFewestElements) {
    expect_array_form<AudioSettings>("AudioSettings", 4, 3);
    expect_array_form<WindowPrefs>("WindowPrefs", 3, 0);
    expect_array_form<ForwardSettings>("ForwardSettings", 2, 2);
    expect_array_form<OutlookState>("OutlookState", 3, 3);
    expect_array_form<MohSettings>("MohSettings", 3, 3);
    expect_array_form<ProvState>("ProvState", 7, 1);
    expect_array_form<KeyPanel>("KeyPanel", 5, 0);
    expect_array_form<SpeedKey>("SpeedKey", 2, 2);
    expect_array_form<AccountConfig>("AccountConfig", 9, 4);
    expect_array_form<Accounts>("Accounts", 2, 0);
    expect_array_form<MohData>("MohData", 3, 3);
    expect_array_form<Message>("Message", 6, 0);
    expect_array_form<SupportInfo>("SupportInfo", 3, 0);
    expect_array_form<CallRecord>("CallRecord", 10, 8);
    expect_array_form<Contact>("Contact", 7, 2);
    expect_array_form<Phone>("Phone", 2, 2);
    expect_array_form<ClassicItem>("ClassicItem", 9, 9);
    expect_array_form<DriverDevices>("DriverDevices", 2, 2);
    expect_array_form<EngineDevices>("EngineDevices", 2, 2);
    expect_array_form<Extension>("Extension", 3, 2);
    expect_array_form<Tenant>("Tenant", 1, 0);
    expect_array_form<ProvConfig>("ProvConfig", 4, 2);
    expect_array_form<Backup>("Backup", 13, 8);
    expect_array_form<Ticket>("Ticket", 8, 1);
    expect_array_form<Created>("Created", 3, 0);
}

TEST(RecordForms, RecordsThatEmbedFieldsAreOnlyObjects) {
    expect_object_only<AccountEntry>("AccountEntry");
    expect_object_only<ProvAccount>("ProvAccount");
    expect_object_only<TicketDetail>("TicketDetail");
}

}  // namespace
}  // namespace solvani
