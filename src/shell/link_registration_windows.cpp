#include "shell/link_registration.hpp"

#include <windows.h>

#include "app/dial_links.hpp"

namespace solvani {
namespace {

// The schemes are ASCII: each character widens as it is.
std::wstring widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

bool set_value(HKEY root, const std::wstring& subkey, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    const LONG r = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    ::RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

}  // namespace

// The per-user classes of the three schemes: HKCU\Software\Classes\<scheme>
// marked as a URL protocol, opened by this program with the link.
std::expected<void, std::string> register_dial_links(const std::filesystem::path& program) {
    const std::wstring exe = program.wstring();
    for (std::string_view scheme : dial_link_schemes) {
        const std::wstring base = L"Software\\Classes\\" + widen(scheme);
        const bool ok = set_value(HKEY_CURRENT_USER, base, nullptr, L"URL:" + widen(scheme) + L" Protocol") &&
                        set_value(HKEY_CURRENT_USER, base, L"URL Protocol", L"") &&
                        set_value(HKEY_CURRENT_USER, base + L"\\DefaultIcon", nullptr, L"\"" + exe + L"\",0") &&
                        set_value(HKEY_CURRENT_USER, base + L"\\shell\\open\\command", nullptr,
                                  L"\"" + exe + L"\" \"%1\"");
        if (!ok) return std::unexpected("cannot register the " + std::string(scheme) + " links");
    }
    return {};
}

}  // namespace solvani
