/*
 * Finds embedded page files by key, unpacks them from Brotli at each fetch, and picks a content
 * type from the key's ending. An empty result from fetch means either an unknown key or a stream
 * that did not decode.
 */
#include "shell/page_files.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace solvani {

std::optional<std::string> PageFiles::fetch(std::string_view key) const {
    for (const auto& f : files_) {
        if (f.key == key) return brotli_decode(f.brotli);
    }
    return std::nullopt;
}

std::optional<std::string> brotli_decode(std::span<const unsigned char> stream) {
    // The deleter frees the decoder on every return path.
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    std::array<std::uint8_t, 16384> chunk{};
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    for (;;) {
        // The output window starts afresh each round while the input position carries on: 40000
        // bytes come out as 16384, 16384 and 7232.
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        const BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                                    &available_out, &next_out, nullptr);
        // Appended before the result is tested, because the last round carries data too.
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the table is damaged.
            if (available_in != 0) return std::nullopt;
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // An error, or input that ends before the stream does.
        return std::nullopt;
    }
}

// The match is case-sensitive, so "logo.PNG" gets the general binary type.
std::string_view page_content_type(std::string_view key) {
    const auto ends = [&](std::string_view ext) { return key.ends_with(ext); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".png")) return "image/png";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace solvani
