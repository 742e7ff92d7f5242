#include "telephony/audio_decode.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/input_file.hpp"
#include "platform/path_utf8.hpp"
#include "text/utf8.hpp"

namespace solvani {

namespace {

constexpr int io_buffer_size = 64 * 1024;

std::string av_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
    return buf;
}

MohError av_failure(int code) { return MohError::format(av_text(code)); }

// The file behind the demuxer's read buffer.
struct FileSource {
    InputFile file;
    std::uint64_t position = 0;
};

int read_source(void* opaque, std::uint8_t* buf, int size) {
    auto& source = *static_cast<FileSource*>(opaque);
    auto n = source.file.read(std::as_writable_bytes(std::span(buf, static_cast<std::size_t>(size))));
    if (!n) return AVERROR(EIO);
    if (*n == 0) return AVERROR_EOF;
    source.position += *n;
    return static_cast<int>(*n);
}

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

// Appends the mono mix of the frame's first `take` frames to `out`: each
// frame's values, as floats of full scale ±1 with anything not finite taken
// as silence, summed in channel order and divided by the channel count.
template <typename T, typename Scale>
void mix_frames(const AVFrame& frame, std::size_t channels, bool planar, Scale scale, std::size_t take,
                std::vector<float>& out) {
    const auto divisor = static_cast<float>(channels);
    const std::size_t at = out.size();
    out.resize(at + take);
    float* mono = out.data() + at;
    const T* const* planes = reinterpret_cast<const T* const*>(frame.extended_data);
    for (std::size_t f = 0; f < take; ++f) {
        float sum = 0.0f;
        for (std::size_t ch = 0; ch < channels; ++ch) {
            sum += finite_or_zero(scale(planar ? planes[ch][f] : planes[0][f * channels + ch]));
        }
        mono[f] = finite_or_zero(sum / divisor);
    }
}

// False for a sample format we do not know.
bool mix_into(const AVFrame& frame, std::size_t channels, std::size_t take, std::vector<float>& out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            mix_frames<std::uint8_t>(frame, channels, planar,
                                     [](std::uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; }, take, out);
            return true;
        case AV_SAMPLE_FMT_S16:
            mix_frames<std::int16_t>(frame, channels, planar,
                                     [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; }, take, out);
            return true;
        case AV_SAMPLE_FMT_S32:
            mix_frames<std::int32_t>(frame, channels, planar,
                                     [](std::int32_t v) { return static_cast<float>(v) / 2147483648.0f; }, take, out);
            return true;
        case AV_SAMPLE_FMT_S64:
            mix_frames<std::int64_t>(
                frame, channels, planar,
                [](std::int64_t v) { return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0); }, take,
                out);
            return true;
        case AV_SAMPLE_FMT_FLT:
            mix_frames<float>(frame, channels, planar, [](float v) { return v; }, take, out);
            return true;
        case AV_SAMPLE_FMT_DBL:
            mix_frames<double>(frame, channels, planar, [](double v) { return static_cast<float>(v); }, take, out);
            return true;
        default: return false;
    }
}

// Six minutes at 48 kHz: an announced length is trusted this far ahead of decoding.
constexpr std::uint64_t max_reserved = moh_max_source_secs * 48'000;

// Collects the mono mix and stops at the length limit.
class MonoCollector {
public:
    // False once the limit is reached: nothing more is wanted.
    bool add_frame(const AVFrame& frame) {
        const int channels = frame.ch_layout.nb_channels;
        if (channels < 1 || frame.nb_samples <= 0 || frame.sample_rate == 0) return true;
        rate_ = static_cast<std::uint32_t>(frame.sample_rate);
        const std::uint64_t limit = moh_max_source_secs * rate_;
        if (mono_.size() > limit) mono_.resize(static_cast<std::size_t>(limit));  // the rate fell
        const auto frames = static_cast<std::size_t>(frame.nb_samples);
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(frames, limit - mono_.size()));
        if (mono_.capacity() < mono_.size() + take) {
            // Grow by doubling, but never past the limit.
            const std::size_t wanted = std::max(mono_.size() + take, 2 * mono_.capacity());
            mono_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, limit)));
        }
        if (!mix_into(frame, static_cast<std::size_t>(channels), take, mono_)) {
            failure_ = av_failure(AVERROR_PATCHWELCOME);
            return false;
        }
        return take == frames && mono_.size() < limit;
    }

    // Room for the samples the container announces, so that a long file is
    // not copied from buffer to buffer as it grows.
    void expect(std::uint64_t samples) {
        mono_.reserve(static_cast<std::size_t>(std::min(samples, max_reserved)));
    }

    [[nodiscard]] const std::optional<MohError>& failure() const { return failure_; }
    MonoAudio take() { return {std::move(mono_), rate_}; }

private:
    std::vector<float> mono_;
    std::uint32_t rate_ = 0;
    std::optional<MohError> failure_;
};

bool rate_supported(int rate) { return static_cast<std::uint32_t>(rate) <= moh_max_source_rate; }

}  // namespace

std::expected<MonoAudio, MohError> decode_mono_audio(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return std::unexpected(MohError::io(file.error()));
    FileSource source{std::move(*file), 0};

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
    const std::string hint = probe_hint(path);
    // On failure the context is freed by the call itself.
    if (int r = avformat_open_input(&raw_format, hint.c_str(), nullptr, nullptr); r < 0) {
        return std::unexpected(av_failure(r));
    }
    std::unique_ptr<AVFormatContext, FormatClose> format(raw_format);
    // Raw streams (MP3, ADTS, FLAC) state their parameters only in their packets.
    if (int r = avformat_find_stream_info(format.get(), nullptr); r < 0) return std::unexpected(av_failure(r));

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

    MonoCollector mono;
    if (const AVStream* stream = format->streams[track]; stream->duration > 0 && params->sample_rate > 0) {
        const double secs = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        const double announced = std::min(secs, static_cast<double>(moh_max_source_secs)) * params->sample_rate;
        mono.expect(static_cast<std::uint64_t>(announced * 1.01) + 8192);
    }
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
            const bool more = mono.add_frame(*frame);
            av_frame_unref(frame.get());
            if (mono.failure()) {
                failure = mono.failure();
                return false;
            }
            if (!more) return false;
        }
    };

    bool reading = true;
    std::int64_t last_error_at = -1;
    while (reading) {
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
            return std::unexpected(av_failure(r));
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
    return mono.take();
}

}  // namespace solvani
