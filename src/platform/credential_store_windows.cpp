/*
 * Keeps secrets as generic credentials in the Windows Credential Manager, with the password stored
 * as UTF-16 bytes. Reading, writing and deleting all derive the same target name from user and
 * service, which is what ties them to one entry. Text is converted on the way in and out, and
 * failed conversions become errors before any call that would use them. The wide copies of the
 * password are wiped after use. Windows error codes are turned into a CredentialError, with
 * ERROR_NOT_FOUND reported as a missing entry on reading and deleting.
 */
#include "platform/credential_store.hpp"

#include <windows.h>
#include <wincred.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/utf16_windows.hpp"

namespace solvani {

namespace {

// Names a few codes and gives the rest by number, so access denied reads "Windows error code 5".
std::string windows_error_name(DWORD code) {
    switch (code) {
        case ERROR_NO_SUCH_LOGON_SESSION: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
        case ERROR_NOT_FOUND: return "Windows ERROR_NOT_FOUND";
        case ERROR_BAD_USERNAME: return "Windows ERROR_BAD_USERNAME";
        case ERROR_INVALID_FLAGS: return "Windows ERROR_INVALID_FLAGS";
        case ERROR_INVALID_PARAMETER: return "Windows ERROR_INVALID_PARAMETER";
        default: return fmt::format("Windows error code {}", code);
    }
}

CredentialError describe(DWORD code) {
    // Only a missing logon session means that there is no store to use; other codes count as the
    // store refusing.
    if (code == ERROR_NO_SUCH_LOGON_SESSION) return CredentialError::no_storage_access(windows_error_name(code));
    return CredentialError::platform_failure(windows_error_name(code));
}

struct CredFreer {
    void operator()(PCREDENTIALW c) const { ::CredFree(c); }
};

// The target name is "<user>.<service>", so that entries of other programs
// with the same user never collide.
std::optional<std::wstring> target_name(std::string_view service, std::string_view user) {
    // User "alice" and service "mail" give "alice.mail". The result is empty when the text can't
    // be converted, which callers report as ERROR_INVALID_PARAMETER.
    return utf16_from_utf8(std::string(user) + "." + std::string(service));
}

class CredentialManagerStore final : public CredentialStore {
public:
    std::expected<void, CredentialError> check_entry(std::string_view, std::string_view user) override {
        // Measured in bytes of UTF-8, before any conversion.
        if (user.size() > credential_user_limit) return std::unexpected(CredentialError::too_long("user", credential_user_limit));
        return {};
    }

    std::expected<std::string, CredentialError> get_password(std::string_view service, std::string_view user) override {
        auto target = target_name(service, user);
        if (!target) return std::unexpected(describe(ERROR_INVALID_PARAMETER));
        PCREDENTIALW raw = nullptr;
        if (!::CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            // Read at once, since a later call could overwrite the thread's last error.
            const DWORD code = ::GetLastError();
            if (code == ERROR_NOT_FOUND) return std::unexpected(CredentialError::no_entry());
            return std::unexpected(describe(code));
        }
        // CredReadW allocates the block, and it has to be released with CredFree.
        std::unique_ptr<CREDENTIALW, CredFreer> cred(raw);
        // A UTF-16 unit takes two bytes, so a blob of, say, 7 bytes was not written as UTF-16
        // text.
        if (cred->CredentialBlobSize % 2 != 0) return std::unexpected(CredentialError::bad_encoding());
        // The blob carries only a byte count: 10 bytes become 5 units. An empty blob skips the
        // copy and gives an empty secret.
        std::wstring wide(cred->CredentialBlobSize / 2, L'\0');
        if (!wide.empty()) std::memcpy(wide.data(), cred->CredentialBlob, cred->CredentialBlobSize);
        // The result is checked only after the wipe, so that the wide copy is cleared whether or
        // not the conversion worked.
        auto secret = utf8_from_utf16(wide);
        ::SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
        if (!secret) return std::unexpected(CredentialError::bad_encoding());
        return std::move(*secret);
    }

    std::expected<void, CredentialError> set_password(std::string_view service, std::string_view user,
                                                      std::string_view password) override {
        if (auto r = check_entry(service, user); !r) return r;
        auto target = target_name(service, user);
        auto wide_user = utf16_from_utf8(user);
        auto blob = utf16_from_utf8(password);
        if (!target || !wide_user || !blob) return std::unexpected(describe(ERROR_INVALID_PARAMETER));
        const std::size_t blob_bytes = blob->size() * sizeof(wchar_t);
        // 1280 units make 2560 bytes and still fit. The rejected copy is wiped before returning.
        if (blob_bytes > credential_password_limit) {
            ::SecureZeroMemory(blob->data(), blob_bytes);
            return std::unexpected(CredentialError::too_long("password encoded as UTF-16", credential_password_limit));
        }
        wchar_t empty_alias[] = L"";
        // The structure only points into the local strings and the blob, which must stay alive and
        // unchanged until CredWriteW returns.
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target->data();
        // Counted in bytes without a terminating zero, so "abc" is stored as 6. Reading relies on
        // this, as it takes the whole blob as text.
        cred.CredentialBlobSize = static_cast<DWORD>(blob_bytes);
        cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob->data());
        // The entry outlives this logon session and can follow the user to other computers.
        cred.Persist = CRED_PERSIST_ENTERPRISE;
        cred.TargetAlias = empty_alias;
        cred.UserName = wide_user->data();
        const BOOL ok = ::CredWriteW(&cred, 0);
        // The code is saved before the wipe, which runs on success and failure alike.
        const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
        ::SecureZeroMemory(blob->data(), blob_bytes);
        if (!ok) return std::unexpected(describe(code));
        return {};
    }

    std::expected<void, CredentialError> delete_credential(std::string_view service, std::string_view user) override {
        auto target = target_name(service, user);
        if (!target) return std::unexpected(describe(ERROR_INVALID_PARAMETER));
        if (!::CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_NOT_FOUND) return std::unexpected(CredentialError::no_entry());
            return std::unexpected(describe(code));
        }
        return {};
    }

    bool same_user(std::string_view a, std::string_view b) const override {
        auto wide_a = utf16_from_utf8(a);
        auto wide_b = utf16_from_utf8(b);
        // Text that can't be converted has no wide form to compare, so only identical bytes count
        // as the same user.
        if (!wide_a || !wide_b) return a == b;
        // An ordinal comparison, with TRUE to ignore case; it does not depend on the user's
        // language settings.
        return ::CompareStringOrdinal(wide_a->data(), static_cast<int>(wide_a->size()), wide_b->data(),
                                      static_cast<int>(wide_b->size()), TRUE) == CSTR_EQUAL;
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace solvani
