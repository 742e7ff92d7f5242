/*
 * Asks the shell for the roaming folder and appends the identifier, read as UTF-8.
 */
#include "platform/user_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace solvani {

std::expected<std::filesystem::path, std::error_code> user_data_folder(std::string_view app_id) {
    PWSTR roaming = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming);
    if (FAILED(hr)) {
        // The caller frees this buffer whether or not the call succeeded.
        if (roaming != nullptr) ::CoTaskMemFree(roaming);
        // Keeps the low 16 bits, the Win32 code: 0x80070002 becomes 2.
        return std::unexpected(std::error_code(static_cast<int>(HRESULT_CODE(hr)), std::system_category()));
    }
    std::filesystem::path folder(roaming);
    ::CoTaskMemFree(roaming);
    return folder / std::filesystem::path(std::u8string(app_id.begin(), app_id.end()));
}

}  // namespace solvani
