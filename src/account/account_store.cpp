/*
 * Keeps the account list in a JSON file and each account's password in the credential store, under
 * the account's address. The public list calls take the file's lock and leave the work to
 * load_locked and save_locked, which expect it held; peek_accounts alone reads without it. A load
 * falls back to the legacy file only when the main file is absent, and then saves the migrated
 * list before returning it. Password calls go through password_entry and never touch the list or
 * its lock.
 */
#include "account/account_store.hpp"

#include <array>
#include <cstdint>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "platform/random.hpp"
#include "text/hex.hpp"

namespace solvani {

namespace {

// accounts.json's list; none when the file does not exist.
std::expected<std::optional<Accounts>, ConfigError> read_accounts_file(const AccountsFile& file) {
    auto bytes = read_file(file.path);
    if (!bytes) {
        // Absence is a success with no value, which lets load_locked migrate and peek_accounts
        // give an empty list. Other read failures stay errors.
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return std::unexpected(ConfigError::io(describe_error(bytes.error())));
    }
    auto accounts = accounts_from_json(*bytes);
    if (!accounts) return std::unexpected(ConfigError::parse(accounts.error().message));
    return std::move(*accounts);
}

}  // namespace

namespace account_store_detail {

std::expected<Accounts, ConfigError> load_locked(const AccountsFile& file) {
    // Only absence leads to the legacy file; anything else must not hide the
    // user's list behind a fresh one.
    auto stored = read_accounts_file(file);
    if (!stored) return std::unexpected(stored.error());
    // The outer test was for failure, this one is for presence: an existing file with an empty
    // list still counts as stored and stops the migration.
    if (*stored) return std::move(**stored);

    auto legacy = read_file(file.legacy_path);
    if (!legacy) {
        if (legacy.error() == std::errc::no_such_file_or_directory) return Accounts{};
        return std::unexpected(ConfigError::io(describe_error(legacy.error())));
    }
    auto config = account_config_from_json(*legacy);
    if (!config) return std::unexpected(ConfigError::parse(config.error().message));

    // The new list has no other entries, so there is no identifier to collide with and the first
    // draw is taken.
    auto id = new_account_id({});
    if (!id) return std::unexpected(id.error());
    Accounts migrated;
    migrated.list.push_back(AccountEntry{.id = *id, .label = {}, .enabled = true, .managed = false, .config = std::move(*config)});
    // The entry above took a copy of the identifier; only now may it be moved from.
    migrated.default_id = std::move(*id);
    // The save must succeed before the legacy file is removed. If it fails, for instance because
    // the old configuration does not pass validate_accounts, the legacy file stays and the next
    // load tries again.
    if (auto saved = save_locked(file, migrated); !saved) return std::unexpected(saved.error());
    // accounts.json now exists, so a legacy file left behind is never read again.
    std::error_code ignored;
    std::filesystem::remove(file.legacy_path, ignored);
    return migrated;
}

std::expected<void, ConfigError> save_locked(const AccountsFile& file, const Accounts& accounts) {
    // Checked before any folder or file is touched.
    if (auto valid = validate_accounts(accounts); !valid) return valid;
    const auto folder = file.path.parent_path();
    // A bare file name has an empty parent path, so there is no folder to create.
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(ConfigError::io(describe_error(ec)));
    }
    const std::string text = accounts_to_json_pretty(accounts);
    auto temp = file.path;
    // Only the last extension is replaced: accounts.json becomes accounts.json.tmp, in the same
    // folder as the target.
    temp.replace_extension(".json.tmp");
    if (auto written = write_file_atomic(file.path, text, temp); !written) {
        return std::unexpected(ConfigError::io(describe_error(written.error())));
    }
    return {};
}

}  // namespace account_store_detail

std::expected<Accounts, std::string> load_accounts(const AccountsFile& file) {
    // Held until return, since load_locked may write the migrated list and remove the legacy file.
    auto guard = file.lock.lock();
    auto accounts = account_store_detail::load_locked(file);
    if (!accounts) return std::unexpected(accounts.error().text());
    return std::move(*accounts);
}

std::expected<Accounts, std::string> peek_accounts(const AccountsFile& file) {
    auto stored = read_accounts_file(file);
    if (!stored) return std::unexpected(stored.error().text());
    return stored->value_or(Accounts{});
}

std::expected<void, ConfigError> save_accounts(const AccountsFile& file, const Accounts& accounts) {
    auto guard = file.lock.lock();
    return account_store_detail::save_locked(file, accounts);
}

std::expected<std::string, ConfigError> new_account_id(std::span<const AccountEntry> entries) {
    // Draws until the identifier is free. Four bytes give eight digits: 0a ff 00 3c becomes
    // "0aff003c". Only a failure of the random source ends the loop without an identifier.
    for (;;) {
        std::array<std::uint8_t, 4> bytes{};
        if (auto r = fill_random(bytes); !r) return std::unexpected(ConfigError::io(describe_error(r.error())));
        std::string id;
        hex_lower(bytes, id);
        bool taken = false;
        for (const auto& e : entries) taken = taken || e.id == id;
        if (!taken) return id;
    }
}

// The address is the key, so a new user name or domain leads to another entry, while a change of
// auth_user, transport or proxy keeps the password.
std::expected<CredentialEntry, ConfigError> password_entry(CredentialStore& store, const AccountConfig& config) {
    auto entry = CredentialEntry::create(store, std::string(credential_service), account_aor(config));
    if (!entry) return std::unexpected(ConfigError::keyring(entry.error().description));
    return std::move(*entry);
}

std::expected<std::optional<std::string>, ConfigError> read_password(CredentialStore& store,
                                                                     const AccountConfig& config) {
    auto entry = password_entry(store, config);
    if (!entry) return std::unexpected(entry.error());
    auto password = entry->get_password();
    if (password) return std::optional<std::string>(std::move(*password));
    // A missing password is an answer, not a failure; callers can tell it from a store that could
    // not be read.
    if (password.error().kind == CredentialError::Kind::NoEntry) return std::optional<std::string>();
    return std::unexpected(ConfigError::keyring(password.error().description));
}

std::expected<void, ConfigError> store_password(CredentialStore& store, const AccountConfig& config,
                                                std::string_view password) {
    if (password.empty() || password.find('\0') != std::string_view::npos) {
        return std::unexpected(ConfigError::message("Password non valida"));
    }
    auto entry = password_entry(store, config);
    if (!entry) return std::unexpected(entry.error());
    if (auto r = entry->set_password(password); !r) return std::unexpected(ConfigError::keyring(r.error().description));
    return {};
}

std::expected<void, ConfigError> delete_password(CredentialStore& store, const AccountConfig& config) {
    auto entry = password_entry(store, config);
    if (!entry) return std::unexpected(entry.error());
    auto removed = entry->delete_credential();
    // NoEntry already is the state the caller wants, so deleting twice succeeds.
    if (!removed && removed.error().kind != CredentialError::Kind::NoEntry) {
        return std::unexpected(ConfigError::keyring(removed.error().description));
    }
    return {};
}

void drop_moved_password(CredentialStore& store, const AccountConfig& previous, const AccountConfig& current) {
    const std::string old_aor = account_aor(previous);
    const std::string new_aor = account_aor(current);
    // Both addresses may reach one entry even when their text differs, so the store is asked too;
    // deleting then would lose the current password.
    if (old_aor == new_aor || store.same_user(old_aor, new_aor)) return;
    (void)delete_password(store, previous);
}

}  // namespace solvani
