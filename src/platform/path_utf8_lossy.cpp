#include "platform/path_utf8_lossy.hpp"

#include <type_traits>

#include "text/text_decoding.hpp"

namespace solvani {
namespace {

// A template, so that only the branch of this platform's path type is compiled.
template <class Native>
std::string lossy(const Native& native) {
    if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
        // Windows paths are UTF-16 that may hold unpaired surrogates.
        std::string bytes;
        bytes.reserve(native.size() * 2);
        for (const wchar_t unit : native) {
            const auto u = static_cast<unsigned>(unit) & 0xFFFFU;
            bytes.push_back(static_cast<char>(u & 0xFFU));
            bytes.push_back(static_cast<char>(u >> 8));
        }
        return decode_utf16_lossy(bytes, ByteOrder::LittleEndian);
    } else {
        return decode_utf8_lossy(native);
    }
}

}  // namespace

std::string path_utf8_lossy(const std::filesystem::path& path) { return lossy(path.native()); }

}  // namespace solvani
