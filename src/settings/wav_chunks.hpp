#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace solvani {

// "RIFF" at offset 0 and "WAVE" at offset 8.
[[nodiscard]] bool is_riff_wave(std::string_view bytes);

// One chunk of a RIFF file; `body` is cut to the bytes that are present.
struct WavChunk {
    std::string_view id;
    std::uint32_t size = 0;  // as declared
    std::string_view body;
};

// Walks the chunks that follow the 12-byte RIFF/WAVE header, in file order.
// Each chunk is padded to an even length; the walk ends when fewer than 8
// bytes are left for a chunk header. Nothing here reaches past the bytes
// given, whatever sizes they declare.
class WavChunkWalk {
public:
    explicit WavChunkWalk(std::string_view wav) : wav_(wav), at_(wav.size() < 12 ? wav.size() : 12) {}
    [[nodiscard]] std::optional<WavChunk> next();

private:
    std::string_view wav_;
    std::size_t at_;
};

}  // namespace solvani
