#include "ffmpeg/compat.h"

#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace rdd::ff {

void RegisterAll() {
#if LIBAVFORMAT_VERSION_MAJOR < 58
  // Before libavformat 58 codecs had to be registered once by hand.
  av_register_all();
#endif
}

Step DecodeOne(AVCodecContext* context, const AVPacket* packet, AVFrame* frame, bool* taken,
               Failure* failure) {
  Failure ignored;
  Failure& failed = failure != nullptr ? *failure : ignored;
  *taken = true;
  const int sent = avcodec_send_packet(context, packet);
  if (sent == AVERROR(EAGAIN)) {
    // The decoder holds output (a frame, or the rest of an earlier packet)
    // that must be read before it takes more input: hand out one frame now,
    // then offer the packet again. When the decoder still holds more, the
    // packet stays untaken and the caller hears of it.
    const int got = avcodec_receive_frame(context, frame);
    if (got < 0) {
      *taken = false;
      failed.Set(got, "avcodec_receive_frame");
      return Step::kFailed;
    }
    *taken = avcodec_send_packet(context, packet) != AVERROR(EAGAIN);
    return Step::kProduced;
  }
  const int got = avcodec_receive_frame(context, frame);
  if (got >= 0) return Step::kProduced;
  if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
    if (sent < 0 && sent != AVERROR_EOF) {
      failed.Set(sent, "avcodec_send_packet");
      return Step::kFailed;
    }
    return Step::kNeedMore;
  }
  failed.Set(got, "avcodec_receive_frame");
  return Step::kFailed;
}

void Describe(const Failure& failure, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  if (!failure) return;
  // For a code it has no text for, av_strerror writes "Error number N occurred".
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(failure.code, text, sizeof text);
  std::snprintf(out, size, "%s: %s", failure.call != nullptr ? failure.call : "libavcodec", text);
}

Step EncodeOne(AVCodecContext* context, const AVFrame* frame, AVPacket* packet) {
  av_packet_unref(packet);
  int sent = avcodec_send_frame(context, frame);
  if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) return Step::kFailed;
  int got = avcodec_receive_packet(context, packet);
  if (got >= 0) return Step::kProduced;
  if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return Step::kNeedMore;
  return Step::kFailed;
}

}  // namespace rdd::ff

// ---------------------------------------------------------------------------
// Audio: channel layouts, sample-format conversion, the MP3 decoder.

#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libswresample/swresample.h>
}

// libavutil 57.24 / libavcodec 59.24 / libswresample 4.5 replaced the
// channel_layout + channels pair by AVChannelLayout (ch_layout) and
// swr_alloc_set_opts by swr_alloc_set_opts2.
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 24, 100)
#define RDD_FF_CH_LAYOUT 1
#else
#define RDD_FF_CH_LAYOUT 0
#endif

namespace rdd::ff {

uint64_t MonoOrStereoMask(int channels) {
  return channels < 2 ? AV_CH_LAYOUT_MONO : AV_CH_LAYOUT_STEREO;
}

int SetChannelLayout(AVCodecContext* context, uint64_t mask) {
#if RDD_FF_CH_LAYOUT
  av_channel_layout_uninit(&context->ch_layout);
  return av_channel_layout_from_mask(&context->ch_layout, mask);
#else
  context->channel_layout = mask;
  context->channels = av_get_channel_layout_nb_channels(mask);
  return 0;
#endif
}

int SetChannelLayout(AVFrame* frame, uint64_t mask) {
#if RDD_FF_CH_LAYOUT
  av_channel_layout_uninit(&frame->ch_layout);
  return av_channel_layout_from_mask(&frame->ch_layout, mask);
#else
  frame->channel_layout = mask;
  frame->channels = av_get_channel_layout_nb_channels(mask);
  return 0;
#endif
}

int FrameChannels(const AVFrame* frame) {
#if RDD_FF_CH_LAYOUT
  return frame->ch_layout.nb_channels;
#else
  return frame->channels;
#endif
}

int ContextChannels(const AVCodecContext* context) {
#if RDD_FF_CH_LAYOUT
  return context->ch_layout.nb_channels;
#else
  return context->channels;
#endif
}

SwrContext* NewSampleConverter(uint64_t mask, AVSampleFormat outFormat, AVSampleFormat inFormat,
                               int sampleRate) {
#if RDD_FF_CH_LAYOUT
  AVChannelLayout layout;
  if (av_channel_layout_from_mask(&layout, mask) < 0) return nullptr;
  SwrContext* converter = nullptr;
  int r = swr_alloc_set_opts2(&converter, &layout, outFormat, sampleRate, &layout, inFormat,
                              sampleRate, 0, nullptr);
  av_channel_layout_uninit(&layout);
  if (r < 0) swr_free(&converter);
  return converter;
#else
  return swr_alloc_set_opts(nullptr, static_cast<int64_t>(mask), outFormat, sampleRate,
                            static_cast<int64_t>(mask), inFormat, sampleRate, 0, nullptr);
#endif
}

SwrContext* NewStereoDownmixer(const AVFrame* in, AVSampleFormat outFormat) {
#if RDD_FF_CH_LAYOUT
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  AVChannelLayout source;
  if (av_channel_layout_copy(&source, &in->ch_layout) < 0) return nullptr;
  if (source.order == AV_CHANNEL_ORDER_UNSPEC) {
    // Only a count: take the default layout of that many channels.
    const int count = source.nb_channels;
    av_channel_layout_uninit(&source);
    av_channel_layout_default(&source, count);
  }
  SwrContext* converter = nullptr;
  const int r = swr_alloc_set_opts2(&converter, &stereo, outFormat, in->sample_rate, &source,
                                    static_cast<AVSampleFormat>(in->format), in->sample_rate, 0,
                                    nullptr);
  av_channel_layout_uninit(&source);
  if (r < 0) swr_free(&converter);
  return converter;
#else
  const int64_t source = in->channel_layout != 0
                             ? static_cast<int64_t>(in->channel_layout)
                             : av_get_default_channel_layout(in->channels);
  return swr_alloc_set_opts(nullptr, AV_CH_LAYOUT_STEREO, outFormat, in->sample_rate, source,
                            static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
#endif
}

bool SameLayout(const AVFrame* a, const AVFrame* b) {
  if (a == nullptr || b == nullptr) return false;
#if RDD_FF_CH_LAYOUT
  return av_channel_layout_compare(&a->ch_layout, &b->ch_layout) == 0;
#else
  return a->channel_layout == b->channel_layout && a->channels == b->channels;
#endif
}

void CopyLayout(AVFrame* dst, const AVFrame* src) {
#if RDD_FF_CH_LAYOUT
  av_channel_layout_uninit(&dst->ch_layout);
  av_channel_layout_copy(&dst->ch_layout, &src->ch_layout);
#else
  dst->channel_layout = src->channel_layout;
  dst->channels = src->channels;
#endif
}

const AVCodec* FindMp3Decoder() {
  // Since libavcodec 57 the decoder registered first for AV_CODEC_ID_MP3 is
  // "mp3float"; the 16-bit fixed-point one is only found by its name.
  const AVCodec* codec = avcodec_find_decoder_by_name("mp3");
  return codec != nullptr ? codec : avcodec_find_decoder(AV_CODEC_ID_MP3);
}

}  // namespace rdd::ff

// ---------------------------------------------------------------------------
// Video frames and encoder settings.

namespace rdd::ff {

int KeyFrameFlag(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
  // key_frame became the AV_FRAME_FLAG_KEY bit of `flags`.
  return (frame->flags & AV_FRAME_FLAG_KEY) != 0 ? 1 : 0;
#else
  return frame->key_frame;
#endif
}

void SetTicksPerFrame(AVCodecContext* context, int ticks) {
#if LIBAVCODEC_VERSION_INT < AV_VERSION_INT(60, 12, 100)
  context->ticks_per_frame = ticks;
#else
  // ticks_per_frame is deprecated: the time base alone sets the frame rate.
  (void)context;
  (void)ticks;
#endif
}

void SetKeyFrame(AVFrame* frame, bool key) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
  if (key) {
    frame->flags |= AV_FRAME_FLAG_KEY;
  } else {
    frame->flags &= ~AV_FRAME_FLAG_KEY;
  }
#else
  frame->key_frame = key ? 1 : 0;
#endif
  frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
}

bool FlushEncoder(AVCodecContext* context) {
#ifdef AV_CODEC_CAP_ENCODER_FLUSH
  if (context == nullptr || context->codec == nullptr ||
      (context->codec->capabilities & AV_CODEC_CAP_ENCODER_FLUSH) == 0) {
    return false;
  }
  avcodec_flush_buffers(context);
  return true;
#else
  (void)context;
  return false;
#endif
}

}  // namespace rdd::ff

// ---------------------------------------------------------------------------
// Containers.

namespace rdd::ff {

int ParameterChannels(const AVCodecParameters* parameters) {
#if RDD_FF_CH_LAYOUT
  return parameters->ch_layout.nb_channels;
#else
  return parameters->channels;
#endif
}

int SetParameterChannels(AVCodecParameters* parameters, int channels) {
#if RDD_FF_CH_LAYOUT
  av_channel_layout_uninit(&parameters->ch_layout);
  av_channel_layout_default(&parameters->ch_layout, channels);
  return 0;
#else
  parameters->channels = channels;
  parameters->channel_layout = static_cast<uint64_t>(av_get_default_channel_layout(channels));
  return 0;
#endif
}

int DisplayRotation(const AVStream* stream) {
  const uint8_t* matrix = nullptr;
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
  const AVPacketSideData* side = av_packet_side_data_get(
      stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  if (side != nullptr && side->size >= 9 * sizeof(int32_t)) matrix = side->data;
#else
  size_t size = 0;
  matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (size < 9 * sizeof(int32_t)) matrix = nullptr;
#endif
  if (matrix == nullptr) return 0;
  const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (counterClockwise != counterClockwise) return 0;  // NaN: a degenerate matrix
  const long clockwise = -std::lround(counterClockwise);
  return static_cast<int>(((clockwise % 360) + 360) % 360);
}

namespace {

// What NewWriteContext hands libavformat as its opaque pointer: the caller's
// callback and its own opaque pointer.
struct WriteTarget {
  void* opaque;
  int (*write)(void*, const uint8_t*, int);
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WriteThrough(void* opaque, const uint8_t* data, int size) {
#else
int WriteThrough(void* opaque, uint8_t* data, int size) {
#endif
  const WriteTarget* target = static_cast<const WriteTarget*>(opaque);
  return target->write(target->opaque, data, size);
}

}  // namespace

AVIOContext* NewWriteContext(void* opaque, int (*write)(void*, const uint8_t*, int), int bufferSize) {
  WriteTarget* target = static_cast<WriteTarget*>(av_malloc(sizeof(WriteTarget)));
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(bufferSize)));
  AVIOContext* context = nullptr;
  if (target != nullptr && buffer != nullptr) {
    *target = WriteTarget{opaque, write};
    context = avio_alloc_context(buffer, bufferSize, 1, target, nullptr, WriteThrough, nullptr);
  }
  if (context == nullptr) {
    av_free(target);
    av_free(buffer);
    return nullptr;
  }
  context->seekable = 0;
  return context;
}

void FreeWriteContext(AVIOContext** context) {
  if (context == nullptr || *context == nullptr) return;
  avio_flush(*context);
  av_free((*context)->opaque);
  av_freep(&(*context)->buffer);
  avio_context_free(context);
}

SwrContext* NewS16Converter(int channels, int inFormat, int rate) {
  SwrContext* converter = nullptr;
  const AVSampleFormat in = static_cast<AVSampleFormat>(inFormat);
#if RDD_FF_CH_LAYOUT
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  const int r = swr_alloc_set_opts2(&converter, &layout, AV_SAMPLE_FMT_S16, rate, &layout, in, rate, 0, nullptr);
  av_channel_layout_uninit(&layout);
  if (r < 0) swr_free(&converter);
#else
  const int64_t layout = av_get_default_channel_layout(channels);
  converter = swr_alloc_set_opts(nullptr, layout, AV_SAMPLE_FMT_S16, rate, layout, in, rate, 0, nullptr);
#endif
  if (converter != nullptr && (swr_init(converter) < 0 || swr_is_initialized(converter) == 0)) swr_free(&converter);
  return converter;
}

SwrContext* NewS16Resampler(int inChannels, int inRate, int outChannels, int outRate) {
  SwrContext* resampler = nullptr;
#if RDD_FF_CH_LAYOUT
  AVChannelLayout in;
  AVChannelLayout out;
  av_channel_layout_default(&in, inChannels);
  av_channel_layout_default(&out, outChannels);
  const int r = swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_S16, outRate, &in,
                                    AV_SAMPLE_FMT_S16, inRate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (r < 0) swr_free(&resampler);
#else
  resampler = swr_alloc_set_opts(nullptr, av_get_default_channel_layout(outChannels),
                                 AV_SAMPLE_FMT_S16, outRate, av_get_default_channel_layout(inChannels),
                                 AV_SAMPLE_FMT_S16, inRate, 0, nullptr);
#endif
  if (resampler != nullptr && swr_init(resampler) < 0) swr_free(&resampler);
  return resampler;
}

}  // namespace rdd::ff
