/*
 * Writes an optional path as JSON text: a quoted, escaped string, or null when it is empty.
 */
#include "app/path_reply.hpp"

#include "json/json_writer.hpp"
#include "platform/path_utf8_lossy.hpp"

namespace solvani {

std::string path_reply_to_json(const std::optional<std::filesystem::path>& path) {
    if (!path) return "null";
    std::string out;
    append_json_string(out, path_utf8_lossy(*path));
    return out;
}

}  // namespace solvani
