// FFmpeg's functions that the hold-music decoder calls, each handing over to
// the library loaded on the first call. The program is not linked with
// FFmpeg: its libraries (and the hundred that they load in turn) would
// otherwise be loaded and relocated at every start, and stay resident, for
// a conversion that most runs never make.
//
// Each function is looked up once, on its first call, and kept: the library
// is never closed, and opening it again on every call would make the loader
// (and a sanitizer's view of the loaded modules) walk every module per
// packet. Without the library every function fails as FFmpeg fails when out
// of memory, and the decoder reports that.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include "platform/library_function_posix.hpp"

namespace {

#define SOLVANI_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)
constexpr const char* avformat_lib = SOLVANI_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* avcodec_lib = SOLVANI_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR);
constexpr const char* avutil_lib = SOLVANI_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR);
#undef SOLVANI_SONAME

}  // namespace

#define SOLVANI_FORWARD(lib, ret, name, params, args, failed)                      \
    extern "C" ret name params {                                                   \
        static auto* const fn = solvani::library_function<ret params>(lib, #name); \
        if (fn == nullptr) return failed;                                          \
        return fn args;                                                            \
    }
#define SOLVANI_FORWARD_VOID(lib, name, params, args)                               \
    extern "C" void name params {                                                   \
        static auto* const fn = solvani::library_function<void params>(lib, #name); \
        if (fn != nullptr) fn args;                                                 \
    }

SOLVANI_FORWARD(avutil_lib, void*, av_malloc, (size_t size), (size), nullptr)
SOLVANI_FORWARD_VOID(avutil_lib, av_free, (void* ptr), (ptr))
SOLVANI_FORWARD_VOID(avutil_lib, av_freep, (void* ptr), (ptr))
SOLVANI_FORWARD(avutil_lib, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size),
                (errnum, errbuf, errbuf_size), -1)
SOLVANI_FORWARD(avutil_lib, int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt), 0)
SOLVANI_FORWARD(avutil_lib, enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat sample_fmt),
                (sample_fmt), AV_SAMPLE_FMT_NONE)
SOLVANI_FORWARD(avutil_lib, AVFrame*, av_frame_alloc, (void), (), nullptr)
SOLVANI_FORWARD_VOID(avutil_lib, av_frame_free, (AVFrame** frame), (frame))
SOLVANI_FORWARD_VOID(avutil_lib, av_frame_unref, (AVFrame* frame), (frame))

SOLVANI_FORWARD(avcodec_lib, AVPacket*, av_packet_alloc, (void), (), nullptr)
SOLVANI_FORWARD_VOID(avcodec_lib, av_packet_free, (AVPacket** pkt), (pkt))
SOLVANI_FORWARD_VOID(avcodec_lib, av_packet_unref, (AVPacket* pkt), (pkt))
SOLVANI_FORWARD(avcodec_lib, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id), nullptr)
SOLVANI_FORWARD(avcodec_lib, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec), nullptr)
SOLVANI_FORWARD_VOID(avcodec_lib, avcodec_free_context, (AVCodecContext** avctx), (avctx))
SOLVANI_FORWARD(avcodec_lib, int, avcodec_open2, (AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options),
                (avctx, codec, options), AVERROR(ENOMEM))
SOLVANI_FORWARD(avcodec_lib, int, avcodec_parameters_to_context,
                (AVCodecContext* codec, const AVCodecParameters* par), (codec, par), AVERROR(ENOMEM))
SOLVANI_FORWARD(avcodec_lib, int, avcodec_send_packet, (AVCodecContext* avctx, const AVPacket* avpkt),
                (avctx, avpkt), AVERROR(ENOMEM))
SOLVANI_FORWARD(avcodec_lib, int, avcodec_receive_frame, (AVCodecContext* avctx, AVFrame* frame), (avctx, frame),
                AVERROR(ENOMEM))

SOLVANI_FORWARD(avformat_lib, AVFormatContext*, avformat_alloc_context, (void), (), nullptr)
SOLVANI_FORWARD(avformat_lib, int, avformat_open_input,
                (AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
                (ps, url, fmt, options), AVERROR(ENOMEM))
SOLVANI_FORWARD(avformat_lib, int, avformat_find_stream_info, (AVFormatContext* ic, AVDictionary** options),
                (ic, options), AVERROR(ENOMEM))
SOLVANI_FORWARD_VOID(avformat_lib, avformat_close_input, (AVFormatContext** s), (s))
SOLVANI_FORWARD(avformat_lib, int, av_find_best_stream,
                (AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                 const AVCodec** decoder_ret, int flags),
                (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags), AVERROR(ENOMEM))
SOLVANI_FORWARD(avformat_lib, int, av_read_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt), AVERROR(ENOMEM))
SOLVANI_FORWARD(avformat_lib, AVIOContext*, avio_alloc_context,
                (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                 int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                 int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                 int64_t (*seek)(void* opaque, int64_t offset, int whence)),
                (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek), nullptr)
SOLVANI_FORWARD_VOID(avformat_lib, avio_context_free, (AVIOContext** s), (s))
SOLVANI_FORWARD(avformat_lib, int, avio_feof, (AVIOContext* s), (s), 1)
SOLVANI_FORWARD(avformat_lib, int64_t, avio_seek, (AVIOContext* s, int64_t offset, int whence),
                (s, offset, whence), AVERROR(ENOMEM))
