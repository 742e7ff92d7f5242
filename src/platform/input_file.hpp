#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace solvani {

// A file opened for reading in pieces, for readers that must not hold a
// whole file in memory (audio decoding).
class InputFile {
public:
    // Only a regular file, as the data-file readers take it: a folder fails
    // with is_a_directory, a device or a FIFO with invalid_argument, without
    // waiting for a writer.
    [[nodiscard]] static std::expected<InputFile, std::error_code> open(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Reads up to out.size() bytes at the current position; 0 at the end.
    [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<std::byte> out);
    // Moves the position to `offset` bytes from the start.
    [[nodiscard]] std::expected<void, std::error_code> seek(std::uint64_t offset);
    [[nodiscard]] std::expected<std::uint64_t, std::error_code> size() const;

private:
#ifdef _WIN32
    using Native = void*;
    static constexpr Native closed = nullptr;
#else
    using Native = int;
    static constexpr Native closed = -1;
#endif
    explicit InputFile(Native native) : native_(native) {}
    void close() noexcept;

    Native native_ = closed;
};

}  // namespace solvani
