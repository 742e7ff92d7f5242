/*
 * Builds one row per stored account from its settings and last registration event, then condenses
 * the enabled rows into a single state. That summary is used only while the engine status is
 * ENGINE_READY; otherwise the status itself is the answer, and the rows are attached in both
 * cases.
 */
#include "telephony/registration_state.hpp"

#include <fmt/format.h>

#include "account/account_store.hpp"
#include "text/ascii_case.hpp"

namespace solvani {

namespace {

// Lets callers read a status or event that is not an object, or lacks the key, as null.
JsonValue member_or_null(const JsonValue& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? JsonValue(nullptr) : *it;
}

JsonValue entries_of_type(const JsonValue& entries, bool want, std::string_view type) {
    JsonValue out = JsonValue::array();
    for (const auto& e : entries) {
        if ((e.at("type") == type) == want) out.push_back(e);
    }
    return out;
}

// The order of the tests matters: with no active rows `ok == n` would hold as well, so NO_ACCOUNT
// comes first. Two registered out of three give "2 di 3"; one refused and one still pending give
// REGISTERING, since REGISTER_FAIL needs every active row refused.
JsonValue aggregate(const JsonValue& entries) {
    const JsonValue active = active_registration_entries(entries);
    const std::size_t n = active.size();
    std::size_t ok = 0;
    for (const auto& e : active) {
        if (e.at("type") == "REGISTER_OK" || e.at("type") == "NO_REGISTER") ++ok;
    }
    const JsonValue failed = failed_registration_entries(active);
    if (n == 0) return {{"type", "NO_ACCOUNT"}};
    if (ok == n) return {{"type", "REGISTER_OK"}, {"param", n == 1 ? JsonValue(nullptr) : JsonValue(fmt::format("{} linee", n))}};
    if (ok > 0) return {{"type", "REGISTER_PARTIAL"}, {"param", fmt::format("{} di {}", ok, n)}};
    if (failed.size() == n) {
        // A reason is passed on only for a single account; several refusals may differ.
        return {{"type", "REGISTER_FAIL"}, {"param", n == 1 ? failed[0].at("param") : JsonValue(nullptr)}};
    }
    return {{"type", "REGISTERING"}};
}

}  // namespace

JsonValue account_registration_entries(const Accounts& accounts, const Registrations& registrations) {
    JsonValue out = JsonValue::array();
    for (const auto& entry : accounts.list) {
        const std::string aor = account_aor(entry.config);
        JsonValue type = "REGISTERING";
        JsonValue param = nullptr;
        // The settings go before the events, so an event left from when the account was enabled
        // cannot show through. An event without a type leaves a null one, which counts as active
        // but neither registered nor refused.
        if (!entry.enabled) {
            type = "DISABLED";
        } else if (entry.config.regint == 0) {
            type = "NO_REGISTER";
        } else if (auto found = registrations.find(ascii_lower(aor)); found != registrations.end()) {
            type = member_or_null(found->second, "type");
            param = member_or_null(found->second, "param");
        }
        out.push_back(
            {{"aor", aor}, {"id", entry.id}, {"name", account_name(entry)}, {"param", param}, {"type", type}});
    }
    return out;
}

JsonValue active_registration_entries(const JsonValue& entries) { return entries_of_type(entries, false, "DISABLED"); }

JsonValue failed_registration_entries(const JsonValue& entries) { return entries_of_type(entries, true, "REGISTER_FAIL"); }

JsonValue registration_state(TelephonyContext& ctx) {
    JsonValue status = ctx.engine_status.get();
    const Accounts accounts = load_accounts(ctx.accounts).value_or(Accounts{});
    const Registrations registrations = ctx.registrations.get();
    JsonValue entries = account_registration_entries(accounts, registrations);
    // `aggregate` reads the rows here, before they are moved into the result below.
    JsonValue out = member_or_null(status, "type") == "ENGINE_READY" ? aggregate(entries) : std::move(status);
    // A status that is not an object could not carry the "accounts" key, so an empty object
    // replaces it.
    if (!out.is_object()) out = JsonValue::object();
    out["accounts"] = std::move(entries);
    return out;
}

}  // namespace solvani
