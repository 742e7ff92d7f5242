/*
 * Checks for a RIFF/WAVE header and steps through the chunks behind it, returning views into the
 * caller's bytes, which must outlive them.
 */
#include "settings/wav_chunks.hpp"

namespace solvani {

namespace {

std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

}  // namespace

bool is_riff_wave(std::string_view bytes) {
    return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
}

std::optional<WavChunk> WavChunkWalk::next() {
    // at_ never passes the end, so this subtraction cannot wrap.
    if (wav_.size() - at_ < 8) return std::nullopt;
    WavChunk chunk;
    chunk.id = wav_.substr(at_, 4);
    chunk.size = le32(wav_, at_ + 4);
    const std::size_t body = at_ + 8;
    const std::size_t present = wav_.size() - body;
    chunk.body = wav_.substr(body, chunk.size < present ? chunk.size : present);
    // An odd size takes one pad byte: size 5 at offset 12 has its body at 20 and the next header
    // at 26. The 64-bit sum keeps 0xFFFFFFFF + 1 from wrapping to 0.
    const std::uint64_t step = static_cast<std::uint64_t>(chunk.size) + (chunk.size & 1);
    at_ = step >= present ? wav_.size() : body + static_cast<std::size_t>(step);
    return chunk;
}

}  // namespace solvani
