/*
 * Lists the page commands with their run mode and keyed arguments, and finds a row by its name.
 * Small builders make the argument specs, named arrays group them in order, and the rows refer to
 * those arrays through spans. Everything is constant data with static storage, so the spans and
 * the pointers handed out stay valid for the whole run and threads can read them without a lock.
 */
#include "app/command_table.hpp"

#include <array>

namespace solvani {
namespace {

constexpr ArgSpec text(std::string_view key) { return {key, ArgKind::Text}; }
constexpr ArgSpec optional_text(std::string_view key) { return {key, ArgKind::OptionalText}; }
constexpr ArgSpec boolean(std::string_view key) { return {key, ArgKind::Boolean}; }
constexpr ArgSpec i32(std::string_view key) { return {key, ArgKind::I32}; }
constexpr ArgSpec u64(std::string_view key) { return {key, ArgKind::U64}; }
// The record's name is part of the argument's type: it has to equal the RecordTraits name of the
// C++ type bound to the command.
constexpr ArgSpec record(std::string_view key, std::string_view name) { return {key, ArgKind::Record, name}; }

// Written with its type and size because neither can be deduced from an empty list.
constexpr std::array<ArgSpec, 0> none{};
// Order matters as well as keys: the first type of a binding is read under the first key, the
// second under the second.
constexpr std::array dial_args{text("target"), optional_text("account")};
constexpr std::array call_id{text("callId")};
constexpr std::array set_hold_args{text("callId"), boolean("hold")};
constexpr std::array set_mute_args{text("callId"), boolean("muted")};
constexpr std::array send_dtmf_args{text("callId"), text("digits")};
// Shared by "transfer" and "deflect", so a change here alters both commands.
constexpr std::array call_target{text("callId"), text("target")};
constexpr std::array attended_args{text("heldId"), text("consultId")};
constexpr std::array forwarding_args{record("settings", "ForwardSettings")};
// The binding needs five types in this order. Leaving out "id" or "password" gives an empty
// optional; leaving out one of the other three rejects the call.
constexpr std::array save_account_args{optional_text("id"), text("label"), boolean("enabled"),
                                       record("account", "AccountConfig"), optional_text("password")};
constexpr std::array id_text{text("id")};
constexpr std::array audio_args{record("settings", "AudioSettings")};
// Signed, so one command can carry steps in both directions, such as 5 or -5.
constexpr std::array volume_args{i32("delta")};
constexpr std::array keys_args{record("panel", "KeyPanel")};
constexpr std::array side_args{boolean("side")};
constexpr std::array window_args{record("prefs", "WindowPrefs")};
constexpr std::array contact_args{record("contact", "Contact")};
constexpr std::array mail_args{text("oggetto"), text("descrizione"), boolean("allega")};
constexpr std::array activate_args{text("server"), text("code")};
constexpr std::array create_args{text("oggetto"), text("descrizione"), text("priorita"), boolean("allega")};
constexpr std::array list_args{boolean("aperti")};
// An integer here, although id_text uses the same key for a text; the key alone does not settle
// the kind.
constexpr std::array ticket_args{u64("id")};
constexpr std::array reply_args{u64("id"), text("testo")};

// Rows built here carry true in the third field and those of async() carry false; a row that needs
// another combination is written out in full, as "support_mail" is.
constexpr CommandSpec sync(std::string_view name, std::span<const ArgSpec> args) {
    return {name, RunMode::Sync, true, args};
}
constexpr CommandSpec async(std::string_view name, std::span<const ArgSpec> args) {
    return {name, RunMode::Async, false, args};
}

// The number of rows is deduced, so adding one needs no count. Names must stay unique, because the
// lookup stops at the first match and a second row of the same name would not be reached.
constexpr std::array table{
    sync("dial", dial_args),
    sync("answer", call_id),
    sync("reject", call_id),
    sync("hangup", call_id),
    sync("set_hold", set_hold_args),
    sync("set_mute", set_mute_args),
    sync("send_dtmf", send_dtmf_args),
    sync("transfer", call_target),
    sync("attended_transfer", attended_args),
    sync("deflect", call_target),
    sync("registration_state", none),
    sync("get_ext_states", none),
    sync("get_forwarding", none),
    sync("set_forwarding", forwarding_args),
    sync("get_accounts", none),
    sync("save_account", save_account_args),
    sync("delete_account", id_text),
    sync("set_default_account", id_text),
    sync("moh_status", none),
    sync("moh_reset", none),
    sync("moh_preview", none),
    sync("get_audio", none),
    sync("set_audio", audio_args),
    sync("change_volume", volume_args),
    sync("get_keys", none),
    sync("save_keys", keys_args),
    sync("set_keys_side", side_args),
    sync("engine_log", none),
    sync("restart_engine", none),
    sync("get_window_prefs", none),
    sync("set_window_prefs", window_args),
    sync("provisioning_status", none),
    sync("list_contacts", none),
    sync("save_contact", contact_args),
    sync("delete_contact", id_text),
    sync("outlook_status", none),
    sync("m365_disconnect", none),
    sync("get_history", none),
    sync("clear_history", none),
    // The one synchronous command that reaches the state only through `app`.
    CommandSpec{"support_mail", RunMode::Sync, false, mail_args},

    async("activate_device", activate_args),
    async("provisioning_refresh", none),
    async("deactivate_device", none),
    async("import_contacts", none),
    async("m365_connect", none),
    async("m365_sync", none),
    async("outlook_classic_sync", none),
    async("export_history", none),
    async("moh_choose", none),
    async("support_status", none),
    async("support_create", create_args),
    async("support_list", list_args),
    async("support_ticket", ticket_args),
    async("support_reply", reply_args),
    async("backup_export", none),
    async("backup_open", none),
    async("backup_restore", none),
};

}  // namespace

std::span<const CommandSpec> command_table() { return table; }

// Compares whole names with case, so "dial" is found and "Dial" gives null. The result points into
// the table itself and must not be freed.
const CommandSpec* find_command_spec(std::string_view name) {
    for (const auto& spec : table) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

}  // namespace solvani
