/*
 * Settles which stored account a call uses, in two ways. A new call is decided from the accounts
 * passed in and the number typed, while a call in progress is matched by the address kept in the
 * context under its call id. Both fall back to the same enabled default and report a refusal as
 * text.
 */
#include "telephony/call_account.hpp"

#include <algorithm>

#include "account/account_store.hpp"
#include "telephony/account_commands.hpp"
#include "text/ascii_case.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

using Refusal = std::unexpected<std::string>;

// Extensions of the office's PBX: 2 to 6 ASCII digits.
bool is_internal_number(std::string_view target) {
    // Surrounding blanks are ignored, so " 204 " counts as internal, while "+39" and the seven
    // digits "1234567" do not.
    const std::string_view t = trim_white_space(target);
    return t.size() >= 2 && t.size() <= 6 && std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<AccountEntry> effective_default_entry(const Accounts& accounts) {
    const auto id = effective_default(accounts);
    if (!id) return std::nullopt;
    // Enabled is checked here too, so an id naming a disabled or absent entry yields none.
    const auto found =
        std::ranges::find_if(accounts.list, [&](const AccountEntry& e) { return e.id == *id && e.enabled; });
    if (found == accounts.list.end()) return std::nullopt;
    return *found;
}

std::expected<AccountEntry, std::string> choose_dial_account(const Accounts& accounts,
                                                             const std::optional<std::string>& account_id,
                                                             std::string_view target) {
    // An empty id counts as no choice. A named account is final: the PBX rule below is not applied
    // to it, even for "204".
    if (account_id && !account_id->empty()) {
        const auto found = std::ranges::find(accounts.list, *account_id, &AccountEntry::id);
        if (found == accounts.list.end()) return Refusal(std::string(account_not_found_text));
        if (!found->enabled) return Refusal(account_disabled_text(*found));
        return *found;
    }
    auto chosen = effective_default_entry(accounts);
    if (!chosen) return Refusal(std::string(no_account_text));
    if (!chosen->config.pbx && is_internal_number(target)) {
        const auto pbx =
            std::ranges::find_if(accounts.list, [](const AccountEntry& e) { return e.enabled && e.config.pbx; });
        if (pbx != accounts.list.end()) return *pbx;
    }
    return *chosen;
}

std::expected<AccountEntry, std::string> pick_account(TelephonyContext& ctx, const std::string& call_id) {
    // The address is copied out inside the callback, so nothing refers into the map once with()
    // returns.
    const auto address = ctx.call_accounts.with([&](const CallAccounts& m) -> std::optional<std::string> {
        const auto it = m.find(call_id);
        if (it == m.end()) return std::nullopt;
        return it->second;
    });
    auto accounts = load_accounts(ctx.accounts);
    if (!accounts) return Refusal(accounts.error());
    if (address) {
        // Both sides are lowered before comparing. A call without a recorded address, or whose
        // account has since been removed, goes on to the default.
        const std::string wanted = ascii_lower(*address);
        const auto found = std::ranges::find_if(
            accounts->list, [&](const AccountEntry& e) { return ascii_lower(account_aor(e.config)) == wanted; });
        if (found != accounts->list.end()) return *found;
    }
    auto fallback = effective_default_entry(*accounts);
    if (!fallback) return Refusal(std::string(no_account_text));
    return *fallback;
}

}  // namespace solvani
