/*
 * Keeps secrets in the Secret Service through libsecret's synchronous calls. Each operation takes
 * the mutex, builds a table of the service and user attributes, makes one call with the shared
 * schema, and turns the outcome into a value or a CredentialError. A GError is looked at first,
 * because an empty result without one has a meaning of its own. Objects from GLib and libsecret
 * are held by owners that release them with the matching library function.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

#include "text/utf8.hpp"

namespace solvani {

namespace {

// Built once on first use and kept for the life of the program, so the returned pointer stays
// valid. The attribute names must match the keys that Attributes inserts. Since the flags don't
// switch off matching by schema name, changing the name would hide entries stored earlier.
const SecretSchema* password_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = SOLVANI_APP_ID;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // A null name ends the attribute list.
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// The attributes that find an entry; the texts must outlive the table.
class Attributes {
public:
    Attributes(std::string_view service, std::string_view user)
        : service_(service), user_(user), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        // The table is created without free functions and only borrows these pointers. That is why
        // the views are first copied into members, which also gives the terminating zero that the
        // C interface needs.
        g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table_.get(), const_cast<char*>("username"), user_.data());
    }
    [[nodiscard]] GHashTable* get() const { return table_.get(); }

private:
    // Declared before table_, so the table is destroyed first and never holds pointers to freed
    // text.
    std::string service_;
    std::string user_;
    std::unique_ptr<GHashTable, HashTableUnref> table_;
};

// Failing to reach the service is told apart from the service refusing.
CredentialError describe(GError* raw) {
    // Takes ownership of the error. The message below points into it, so it must live until the
    // factory has formatted its own copy.
    std::unique_ptr<GError, ErrorFree> error(raw);
    const std::string_view message = error->message != nullptr ? error->message : "unknown error";
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return CredentialError::no_storage_access(message);
    return CredentialError::platform_failure(message);
}

class SecretServiceStore final : public CredentialStore {
public:
    // No limits are applied here, so entries that the other stores refuse as too long can be
    // created.
    std::expected<void, CredentialError> check_entry(std::string_view, std::string_view) override { return {}; }

    std::expected<std::string, CredentialError> get_password(std::string_view service, std::string_view user) override {
        std::lock_guard lock(mutex_);
        Attributes attrs(service, user);
        GError* error = nullptr;
        // The binary form hands back the data with its length, so the bytes can be checked before
        // they are treated as text.
        std::unique_ptr<SecretValue, ValueUnref> value(
            secret_password_lookupv_binary_sync(password_schema(), attrs.get(), nullptr, &error));
        if (error != nullptr) return std::unexpected(describe(error));
        // No value and no error means that nothing matched.
        if (!value) return std::unexpected(CredentialError::no_entry());
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        // Built from pointer and length, so zero bytes inside the secret are kept. Null data
        // becomes an empty secret.
        std::string secret(data != nullptr ? data : "", data != nullptr ? length : 0);
        if (!is_valid_utf8(secret)) return std::unexpected(CredentialError::bad_encoding());
        return secret;
    }

    std::expected<void, CredentialError> set_password(std::string_view service, std::string_view user,
                                                      std::string_view password) override {
        std::lock_guard lock(mutex_);
        Attributes attrs(service, user);
        // Only a title for people who look at the keyring, such as "alice.mail" for user "alice"
        // and service "mail". Lookups go by the attributes.
        const std::string label = std::string(user) + "." + std::string(service);
        std::unique_ptr<SecretValue, ValueUnref> value(
            secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
        GError* error = nullptr;
        const gboolean ok = secret_password_storev_binary_sync(password_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                               label.c_str(), value.get(), nullptr, &error);
        if (error != nullptr) return std::unexpected(describe(error));
        // A refusal can come without a GError, so the result is checked as well.
        if (!ok) return std::unexpected(CredentialError::platform_failure("the secret was not stored"));
        return {};
    }

    std::expected<void, CredentialError> delete_credential(std::string_view service, std::string_view user) override {
        std::lock_guard lock(mutex_);
        Attributes attrs(service, user);
        GError* error = nullptr;
        const gboolean removed = secret_password_clearv_sync(password_schema(), attrs.get(), nullptr, &error);
        if (error != nullptr) return std::unexpected(describe(error));
        // False without an error means that there was no entry to remove.
        if (!removed) return std::unexpected(CredentialError::no_entry());
        return {};
    }

private:
    // One request at a time: the synchronous calls share the service connection.
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace solvani
