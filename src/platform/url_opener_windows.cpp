#include "platform/url_opener.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <filesystem>

#include <fmt/format.h>

namespace solvani {
namespace {

// ShellExecuteW may hand the link to a handler that needs COM on this thread.
class ComForThisThread {
public:
    ComForThisThread() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComForThisThread() {
        if (initialised_) ::CoUninitialize();
    }
    ComForThisThread(const ComForThisThread&) = delete;
    ComForThisThread& operator=(const ComForThisThread&) = delete;

private:
    bool initialised_;
};


}  // namespace

std::expected<void, std::string> open_url_with_system(std::string_view url, const UrlOpenerSetup&) {
    if (!is_openable_url(url)) return std::unexpected(std::string("Collegamento non valido"));
    // The UTF-8 text as UTF-16, by the path type's own conversion.
    const std::wstring wide = std::filesystem::path(std::u8string(url.begin(), url.end())).wstring();
    ComForThisThread com;
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return {};
    if (result == SE_ERR_NOASSOC) {
        return std::unexpected(std::string("Nessun programma è associato a questo tipo di collegamento"));
    }
    return std::unexpected(fmt::format("Windows non ha aperto il collegamento (errore {})", result));
}

}  // namespace solvani
