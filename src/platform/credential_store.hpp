#pragma once

// The operating system's store of secrets: the Secret Service on Linux, the
// Credential Manager on Windows, or a store in memory (tests, the headless
// host). An entry is found by its service and its user; its secret is text.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace solvani {

struct CredentialError {
    enum class Kind {
        NoEntry,          // nothing stored under that service and user
        NoStorageAccess,  // the session has no usable store
        PlatformFailure,  // any other refusal of the store
        BadEncoding,      // the stored secret is not valid text
        TooLong,          // an attribute beyond the store's limits
    };

    Kind kind = Kind::PlatformFailure;
    // The text shown after the keyring prefix. Never carries a secret.
    std::string description;

    static CredentialError no_entry();
    static CredentialError no_storage_access(std::string_view cause);
    static CredentialError platform_failure(std::string_view cause);
    static CredentialError bad_encoding();
    static CredentialError too_long(std::string_view attribute, std::size_t limit);
};

// The Windows Credential Manager's limits, which the memory store reproduces
// so that tests see what users on Windows see.
inline constexpr std::size_t credential_user_limit = 513;       // bytes of UTF-8
inline constexpr std::size_t credential_password_limit = 2560;  // bytes of UTF-16

class CredentialStore {
public:
    CredentialStore() = default;
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;
    virtual ~CredentialStore() = default;

    // Whether the store accepts an entry with these attributes (TooLong when not).
    [[nodiscard]] virtual std::expected<void, CredentialError> check_entry(std::string_view service,
                                                                           std::string_view user) = 0;
    // The stored secret; NoEntry when there is none.
    [[nodiscard]] virtual std::expected<std::string, CredentialError> get_password(std::string_view service,
                                                                                   std::string_view user) = 0;
    // Stores the secret, replacing any previous one.
    [[nodiscard]] virtual std::expected<void, CredentialError> set_password(std::string_view service,
                                                                            std::string_view user,
                                                                            std::string_view password) = 0;
    // Removes the entry; NoEntry when there was none.
    [[nodiscard]] virtual std::expected<void, CredentialError> delete_credential(std::string_view service,
                                                                                 std::string_view user) = 0;
    // Whether the two users name one entry of a service. The Credential
    // Manager ignores letter case in its target names, so there a user moved
    // to another case is still the entry it was.
    [[nodiscard]] virtual bool same_user(std::string_view a, std::string_view b) const { return a == b; }
};

// One entry of a store, checked against its limits when made. The store must
// outlive it. Calls may block while the store's service answers.
class CredentialEntry {
public:
    [[nodiscard]] static std::expected<CredentialEntry, CredentialError> create(CredentialStore& store,
                                                                                std::string service, std::string user);

    [[nodiscard]] std::expected<std::string, CredentialError> get_password() const;
    [[nodiscard]] std::expected<void, CredentialError> set_password(std::string_view password) const;
    [[nodiscard]] std::expected<void, CredentialError> delete_credential() const;

    [[nodiscard]] const std::string& service() const { return service_; }
    [[nodiscard]] const std::string& user() const { return user_; }

private:
    CredentialEntry(CredentialStore& store, std::string service, std::string user)
        : store_(&store), service_(std::move(service)), user_(std::move(user)) {}

    CredentialStore* store_;
    std::string service_;
    std::string user_;
};

// The platform's own store: the Secret Service (libsecret) or the Windows
// Credential Manager.
[[nodiscard]] std::unique_ptr<CredentialStore> make_system_credential_store();
// How a memory store tells users apart: exactly (the Secret Service), or
// ignoring letter case as the Credential Manager does.
enum class UserCase { Exact, Ignored };

// A store that lives as long as the object, with the Windows limits. Thread-safe.
[[nodiscard]] std::unique_ptr<CredentialStore> make_memory_credential_store(UserCase users = UserCase::Exact);

}  // namespace solvani
