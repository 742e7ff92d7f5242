/*
 * Moves hand over the native handle and leave `closed` behind, so one object at a time closes a
 * given file.
 */
#include "platform/input_file.hpp"

#include <utility>

namespace solvani {

InputFile::InputFile(InputFile&& other) noexcept : native_(std::exchange(other.native_, closed)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        close();
        native_ = std::exchange(other.native_, closed);
    }
    return *this;
}

InputFile::~InputFile() { close(); }

}  // namespace solvani
