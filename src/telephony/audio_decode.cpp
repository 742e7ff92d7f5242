#include "telephony/audio_decode.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/input_file.hpp"
#include "platform/path_utf8.hpp"
#include "text/utf8.hpp"

namespace solvani {

namespace {

constexpr int io_buffer_size = 64 * 1024;
constexpr std::int64_t format_probe_bytes = 1 << 20;
constexpr std::int64_t stream_probe_bytes = 5'000'000;

std::string av_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
    return buf;
}

MohError av_failure(int code) { return MohError::format(av_text(code)); }

// The file behind the demuxer's read buffer, and what ends the reading.
struct FileSource {
    InputFile file;
    const DecodeLimits& limits;
    std::uint64_t position = 0;
    std::uint64_t bytes_read = 0;  // over every seek: a demuxer may read the same bytes again
    std::optional<MohError> cut;   // why the stop or the deadline ended the decoding

    // True once decoding must end now.
    bool interrupted() {
        if (cut) return true;
        if (limits.stop.stop_requested()) {
            cut = MohError::format(std::string(moh_conversion_stopped));
        } else if (std::chrono::steady_clock::now() >= limits.deadline) {
            cut = MohError::format(std::string(moh_conversion_too_long));
        }
        return cut.has_value();
    }
};

int read_source(void* opaque, std::uint8_t* buf, int size) {
    auto& source = *static_cast<FileSource*>(opaque);
    if (source.interrupted()) return AVERROR_EXIT;
    // Past the bound the file counts as ended, whatever it still holds.
    const std::uint64_t left = source.limits.max_bytes - std::min(source.bytes_read, source.limits.max_bytes);
    if (left == 0) return AVERROR_EOF;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), left));
    auto n = source.file.read(std::as_writable_bytes(std::span(buf, want)));
    if (!n) return AVERROR(EIO);
    if (*n == 0) return AVERROR_EOF;
    source.position += *n;
    source.bytes_read += *n;
    return static_cast<int>(*n);
}

// Polled by the demuxer inside its own loops (the stream probing).
int interrupt_source(void* opaque) { return static_cast<FileSource*>(opaque)->interrupted() ? 1 : 0; }

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
    auto& source = *static_cast<FileSource*>(opaque);
    auto size = source.file.size();
    if (!size) return AVERROR(EIO);
    if (whence & AVSEEK_SIZE) return static_cast<std::int64_t>(*size);
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = static_cast<std::int64_t>(source.position); break;
        case SEEK_END: base = static_cast<std::int64_t>(*size); break;
        default: return AVERROR(EINVAL);
    }
    if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0) {
        return AVERROR(EINVAL);
    }
    const auto target = static_cast<std::uint64_t>(base + offset);
    if (!source.file.seek(target)) return AVERROR(EIO);
    source.position = target;
    return static_cast<std::int64_t>(target);
}

// A playlist or reference container must not reach other files or the network.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct IoContextFree {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);  // the demuxer may have replaced the buffer we gave
        avio_context_free(&io);
    }
};
struct FormatClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// The hint is the extension only when it is valid text; the demuxer reads
// nothing but the name's ending.
std::string probe_hint(const std::filesystem::path& path) {
    const std::string ext = path_utf8(path.extension());
    if (ext.size() < 2 || !is_valid_utf8(ext)) return {};
    return "hint" + ext;
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// The mono mix of the frame into `mono` (one value per frame): each frame's
// values, as floats of full scale ±1 with anything not finite taken as
// silence, summed in channel order and divided by the channel count.
template <typename T, typename Scale>
void mix_frames(const AVFrame& frame, std::size_t channels, bool planar, Scale scale, std::span<float> mono) {
    const auto divisor = static_cast<float>(channels);
    const T* const* planes = reinterpret_cast<const T* const*>(frame.extended_data);
    for (std::size_t f = 0; f < mono.size(); ++f) {
        float sum = 0.0f;
        for (std::size_t ch = 0; ch < channels; ++ch) {
            sum += finite_or_zero(scale(planar ? planes[ch][f] : planes[0][f * channels + ch]));
        }
        mono[f] = finite_or_zero(sum / divisor);
    }
}

// False for a sample format we do not know.
bool mix_into(const AVFrame& frame, std::size_t channels, std::span<float> out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            mix_frames<std::uint8_t>(frame, channels, planar,
                                     [](std::uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; }, out);
            return true;
        case AV_SAMPLE_FMT_S16:
            mix_frames<std::int16_t>(frame, channels, planar,
                                     [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; }, out);
            return true;
        case AV_SAMPLE_FMT_S32:
            mix_frames<std::int32_t>(frame, channels, planar,
                                     [](std::int32_t v) { return static_cast<float>(v) / 2147483648.0f; }, out);
            return true;
        case AV_SAMPLE_FMT_S64:
            mix_frames<std::int64_t>(
                frame, channels, planar,
                [](std::int64_t v) { return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0); }, out);
            return true;
        case AV_SAMPLE_FMT_FLT:
            mix_frames<float>(frame, channels, planar, [](float v) { return v; }, out);
            return true;
        case AV_SAMPLE_FMT_DBL:
            mix_frames<double>(frame, channels, planar, [](double v) { return static_cast<float>(v); }, out);
            return true;
        default: return false;
    }
}

bool rate_supported(int rate) { return static_cast<std::uint32_t>(rate) <= moh_max_source_rate; }

}  // namespace

std::expected<void, MohError> decode_mono_audio(const std::filesystem::path& path, MonoSink& sink,
                                                const DecodeLimits& limits) {
    auto file = InputFile::open(path);
    if (!file) return std::unexpected(MohError::io(file.error()));
    FileSource source{std::move(*file), limits, 0, 0, std::nullopt};
    const auto done = [&source](std::expected<void, MohError> r) -> std::expected<void, MohError> {
        // Whatever the demuxer made of it, a cut decoding fails with its reason.
        if (source.cut) return std::unexpected(*source.cut);
        return r;
    };

    auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_size));
    if (buffer == nullptr) return std::unexpected(av_failure(AVERROR(ENOMEM)));
    AVIOContext* raw_io = avio_alloc_context(buffer, io_buffer_size, 0, &source, read_source, nullptr, seek_source);
    if (raw_io == nullptr) {
        av_free(buffer);
        return std::unexpected(av_failure(AVERROR(ENOMEM)));
    }
    std::unique_ptr<AVIOContext, IoContextFree> io(raw_io);

    AVFormatContext* raw_format = avformat_alloc_context();
    if (raw_format == nullptr) return std::unexpected(av_failure(AVERROR(ENOMEM)));
    raw_format->pb = io.get();
    raw_format->io_open = refuse_nested_open;
    raw_format->interrupt_callback = AVIOInterruptCB{interrupt_source, &source};
    // The container guess and the stream probing each read a bounded amount
    // (the library's usual amounts, stated so that they stay bounded).
    raw_format->format_probesize = format_probe_bytes;
    raw_format->probesize = stream_probe_bytes;
    const std::string hint = probe_hint(path);
    // On failure the context is freed by the call itself.
    if (int r = avformat_open_input(&raw_format, hint.c_str(), nullptr, nullptr); r < 0) {
        return done(std::unexpected(av_failure(r)));
    }
    std::unique_ptr<AVFormatContext, FormatClose> format(raw_format);
    // Raw streams (MP3, ADTS, FLAC) state their parameters only in their packets.
    if (int r = avformat_find_stream_info(format.get(), nullptr); r < 0) return done(std::unexpected(av_failure(r)));
    if (source.cut) return done({});

    const int track = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (track < 0) return std::unexpected(MohError::format(std::string(moh_no_audio_track)));
    const AVCodecParameters* params = format->streams[track]->codecpar;
    if (params == nullptr || params->codec_id == AV_CODEC_ID_NONE) {
        return std::unexpected(MohError::format(std::string(moh_track_without_parameters)));
    }
    if (!rate_supported(params->sample_rate)) return std::unexpected(MohError::format(std::string(moh_unsupported_rate)));
    const AVCodec* codec = avcodec_find_decoder(params->codec_id);
    if (codec == nullptr) return std::unexpected(av_failure(AVERROR_DECODER_NOT_FOUND));
    std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
    if (!decoder) return std::unexpected(av_failure(AVERROR(ENOMEM)));
    if (int r = avcodec_parameters_to_context(decoder.get(), params); r < 0) return std::unexpected(av_failure(r));
    if (int r = avcodec_open2(decoder.get(), codec, nullptr); r < 0) return std::unexpected(av_failure(r));

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame) return std::unexpected(av_failure(AVERROR(ENOMEM)));

    std::vector<float> mono;  // one frame's mix, reused from frame to frame
    // Receives every frame the decoder has ready; false when decoding must end.
    std::optional<MohError> failure;
    auto drain = [&]() -> bool {
        for (;;) {
            const int r = avcodec_receive_frame(decoder.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r == AVERROR_INVALIDDATA) continue;
            if (r < 0) {
                failure = av_failure(r);
                return false;
            }
            if (!rate_supported(frame->sample_rate)) {
                failure = MohError::format(std::string(moh_unsupported_rate));
                return false;
            }
            const int channels = frame->ch_layout.nb_channels;
            bool more = true;
            if (channels >= 1 && frame->nb_samples > 0 && frame->sample_rate != 0) {
                mono.resize(static_cast<std::size_t>(frame->nb_samples));
                if (!mix_into(*frame, static_cast<std::size_t>(channels), mono)) {
                    failure = av_failure(AVERROR_PATCHWELCOME);
                    return false;
                }
                more = sink.frame(mono, static_cast<std::uint32_t>(frame->sample_rate));
            }
            av_frame_unref(frame.get());
            if (!more) return false;
        }
    };

    bool reading = true;
    std::int64_t last_error_at = -1;
    while (reading) {
        if (source.interrupted()) return done({});
        const int r = av_read_frame(format.get(), packet.get());
        if (r == AVERROR_EOF) break;
        if (r == AVERROR_INVALIDDATA) {
            // A demuxer that keeps failing at the same place has nothing more to give.
            const std::int64_t at = avio_tell(io.get());
            if (at == last_error_at || avio_feof(io.get())) break;
            last_error_at = at;
            continue;
        }
        if (r < 0) {
            if (avio_feof(io.get()) && !io->error) break;  // the file ended inside a packet
            return done(std::unexpected(av_failure(r)));
        }
        last_error_at = -1;
        if (packet->stream_index == track) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                av_packet_unref(packet.get());
                return std::unexpected(av_failure(sent));
            }
            reading = sent < 0 || drain();
        }
        av_packet_unref(packet.get());
    }
    if (reading && !failure) {
        // Frames the decoder still holds at the end of the stream.
        if (avcodec_send_packet(decoder.get(), nullptr) >= 0) (void)drain();
    }
    if (failure) return std::unexpected(*failure);
    return done({});
}

}  // namespace solvani
