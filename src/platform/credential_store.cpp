/*
 * Words the credential errors, passes the operations of an entry on to its store, and implements
 * the store that lives in memory. An entry is made only after its store has accepted the service
 * and user, and afterwards it adds no checks of its own. The memory store keeps its secrets in a
 * map behind a mutex, and both its lookup key and its comparison of users follow the letter-case
 * rule chosen at construction.
 */
#include "platform/credential_store.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <utility>

#include "text/ascii_case.hpp"
#include "text/utf8.hpp"

namespace solvani {

CredentialError CredentialError::no_entry() {
    return {Kind::NoEntry, "No matching entry found in secure storage"};
}

CredentialError CredentialError::no_storage_access(std::string_view cause) {
    return {Kind::NoStorageAccess, fmt::format("Couldn't access platform secure storage: {}", cause)};
}

CredentialError CredentialError::platform_failure(std::string_view cause) {
    return {Kind::PlatformFailure, fmt::format("Platform secure storage failure: {}", cause)};
}

CredentialError CredentialError::bad_encoding() { return {Kind::BadEncoding, "Data is not UTF-8 encoded"}; }

CredentialError CredentialError::too_long(std::string_view attribute, std::size_t limit) {
    return {Kind::TooLong, fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit)};
}

std::expected<CredentialEntry, CredentialError> CredentialEntry::create(CredentialStore& store, std::string service,
                                                                        std::string user) {
    // The constructor is private, so this check can't be skipped. The entry then keeps a plain
    // pointer to the store, not a share in its ownership.
    if (auto r = store.check_entry(service, user); !r) return std::unexpected(r.error());
    return CredentialEntry(store, std::move(service), std::move(user));
}

std::expected<std::string, CredentialError> CredentialEntry::get_password() const {
    return store_->get_password(service_, user_);
}

std::expected<void, CredentialError> CredentialEntry::set_password(std::string_view password) const {
    return store_->set_password(service_, user_, password);
}

std::expected<void, CredentialError> CredentialEntry::delete_credential() const {
    return store_->delete_credential(service_, user_);
}

namespace {

// Counts the UTF-16 units the text would take without converting it. A code point above 0xFFFF
// needs a surrogate pair, so "a" followed by an emoji such as U+1F600 counts 1 + 2 = 3. The loop
// relies on utf8_next to move pos forward.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) units += utf8_next(text, pos) > 0xFFFF ? 2u : 1u;
    return units;
}

// Letter case is folded as the Credential Manager compares target names
// (ASCII letters here: the addresses it holds are checked account fields).
class MemoryCredentialStore final : public CredentialStore {
public:
    explicit MemoryCredentialStore(UserCase users) : users_(users) {}

    std::expected<void, CredentialError> check_entry(std::string_view, std::string_view user) override {
        // The size is in bytes, not letters: 513 ASCII letters pass, while 257 letters of two
        // bytes each make 514 and are refused.
        if (user.size() > credential_user_limit) return std::unexpected(CredentialError::too_long("user", credential_user_limit));
        return {};
    }

    std::expected<std::string, CredentialError> get_password(std::string_view service, std::string_view user) override {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key(service, user));
        if (it == entries_.end()) return std::unexpected(CredentialError::no_entry());
        // The copy is made before the lock is released, so a later change to the map can't affect
        // it.
        return it->second;
    }

    std::expected<void, CredentialError> set_password(std::string_view service, std::string_view user,
                                                      std::string_view password) override {
        // Runs before the mutex is taken, as it touches no shared state.
        if (auto r = check_entry(service, user); !r) return r;
        // Each unit is two bytes, so 1280 ASCII letters make exactly 2560 and pass, and 1281 make
        // 2562 and fail.
        if (2 * utf16_units(password) > credential_password_limit) {
            return std::unexpected(CredentialError::too_long("password encoded as UTF-16", credential_password_limit));
        }
        std::lock_guard lock(mutex_);
        entries_[key(service, user)] = std::string(password);
        return {};
    }

    std::expected<void, CredentialError> delete_credential(std::string_view service, std::string_view user) override {
        std::lock_guard lock(mutex_);
        if (entries_.erase(key(service, user)) == 0) return std::unexpected(CredentialError::no_entry());
        return {};
    }

    bool same_user(std::string_view a, std::string_view b) const override {
        // Has to agree with key(): two users that are the same here must lead to the same map
        // entry.
        return users_ == UserCase::Ignored ? ascii_lower(a) == ascii_lower(b) : a == b;
    }

private:
    using Key = std::pair<std::string, std::string>;
    // With UserCase::Ignored, "Bob" and "bob" give one key, so storing one replaces the other. The
    // service is compared exactly in both modes.
    Key key(std::string_view service, std::string_view user) const {
        return {std::string(service), users_ == UserCase::Ignored ? ascii_lower(user) : std::string(user)};
    }

    // Set once at construction and not changed later, so same_user reads it without the lock.
    UserCase users_;
    // Guards entries_; each method that touches the map holds it.
    std::mutex mutex_;
    std::map<Key, std::string> entries_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_memory_credential_store(UserCase users) {
    return std::make_unique<MemoryCredentialStore>(users);
}

}  // namespace solvani
