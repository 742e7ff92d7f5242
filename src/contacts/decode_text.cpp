#include "contacts/decode_text.hpp"

#include "text/text_decoding.hpp"
#include "text/utf8.hpp"

namespace solvani {
namespace {

constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

}  // namespace

std::string decode_text(std::string_view bytes) {
    const bool marked = bytes.starts_with(utf8_mark);
    if (marked) bytes.remove_prefix(utf8_mark.size());
    if (is_valid_utf8(bytes)) return std::string(bytes);
    // A file that announces UTF-8 stays UTF-8 even with a bad byte in it:
    // reading it as Windows-1252 would garble every accent of the file.
    if (marked || bytes.starts_with(utf8_mark)) {
        if (bytes.starts_with(utf8_mark)) bytes.remove_prefix(utf8_mark.size());
        return decode_utf8_lossy(bytes);
    }
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16_lossy(bytes.substr(2), ByteOrder::LittleEndian);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16_lossy(bytes.substr(2), ByteOrder::BigEndian);
    return decode_windows1252(bytes);
}

}  // namespace solvani
