#include "shell/link_registration.hpp"

#include "app/dial_links.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_utf8.hpp"
#include "platform/process.hpp"
#include "platform/user_folders.hpp"

namespace solvani {
namespace {

// A value of the Exec key: the program in double quotes, with the characters
// that quoting leaves special escaped, then the escapes of a string value.
std::string exec_quoted(const std::string& program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

}  // namespace

// A desktop entry in the user's applications folder; the desktop's own tools
// (xdg-mime) then make it the default handler of the three schemes.
std::expected<void, std::string> register_dial_links(const std::filesystem::path& program) {
    auto data = user_data_folder("applications");
    if (!data) return std::unexpected("no applications folder: " + data.error().message());
    std::string mime;
    for (std::string_view scheme : dial_link_schemes) mime += "x-scheme-handler/" + std::string(scheme) + ";";
    const std::string icon = path_utf8(program.parent_path() / "icons" / "128x128.png");
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Solvani\n"
                              "Comment=Solvani softphone\n"
                              "Exec=" + exec_quoted(path_utf8(program)) + " %u\n"
                              "Icon=" + icon + "\n"
                              "Terminal=false\n"
                              "Categories=Network;Telephony;\n"
                              "MimeType=" + mime + "\n";
    std::error_code ec;
    std::filesystem::create_directories(*data, ec);
    if (ec) return std::unexpected(path_utf8(*data) + ": " + ec.message());
    if (auto w = write_file_atomic(*data / "solvani.desktop", entry); !w) {
        return std::unexpected(path_utf8(*data / "solvani.desktop") + ": " + w.error().message());
    }
    return {};
}

}  // namespace solvani
