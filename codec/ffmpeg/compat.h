// Every FFmpeg version difference of the library lives in this file and its
// .cpp: codec sources call these helpers and never test a library version.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstddef>
#include <cstdint>

namespace rdd::ff {

// Bytes of zeroed padding libavcodec may read past the end of an input packet.
constexpr size_t kInputPadding = AV_INPUT_BUFFER_PADDING_SIZE;

// What was once av_register_all(): nothing to do where codecs register
// themselves.
void RegisterAll();

// Outcome of one decoding or encoding step.
enum class Step {
  kProduced,  // one frame (or packet) came out
  kNeedMore,  // nothing came out; feed more input
  kFailed,    // the codec refused the input or failed
};

// The library call that failed and what it returned: a decoder keeps the
// one of its last call so that its caller can tell a refused input from one
// that only needs more input after it.
struct Failure {
  int code = 0;                // a negative AVERROR; 0: nothing failed
  const char* call = nullptr;  // the failing function's name, a literal

  explicit operator bool() const { return code != 0; }
  void Set(int result, const char* function) {
    code = result;
    call = function;
  }
  void Clear() { Set(0, nullptr); }
};

// "call: FFmpeg's text for the code" into `out` (always terminated, cut to
// `size`); "" when nothing failed.
void Describe(const Failure& failure, char* out, size_t size);

// One packet in, at most one frame out: the shape of the old
// avcodec_decode_video2/avcodec_decode_audio4 on top of send/receive.
// Frames the decoder still holds after this call come out on later calls.
// `packet` may be null to drain. `*taken` says whether the decoder took the
// packet: it does not when it still holds more output than one call hands
// out (a packet of several frames before it, say); the caller then offers
// the packet again or reports it as lost, never drops it unawares. On
// kFailed, `failure` (when given) names the call that failed and its result.
Step DecodeOne(AVCodecContext* context, const AVPacket* packet, AVFrame* frame, bool* taken,
               Failure* failure = nullptr);

// One frame in (null drains), at most one packet out, on send/receive.
// `packet` is unreferenced first.
Step EncodeOne(AVCodecContext* context, const AVFrame* frame, AVPacket* packet);

}  // namespace rdd::ff

// ---------------------------------------------------------------------------
// Audio: channel layouts, sample-format conversion, the MP3 decoder.
// Layouts travel as channel masks (AV_CH_LAYOUT_MONO, AV_CH_LAYOUT_STEREO, ...);
// these helpers put them where the library version wants them.

struct SwrContext;

namespace rdd::ff {

// AV_CH_LAYOUT_MONO for fewer than two channels, else AV_CH_LAYOUT_STEREO.
uint64_t MonoOrStereoMask(int channels);

// Sets the channel layout (and with it the channel count) of a codec context
// or a frame from a mask. Returns 0 or a negative AVERROR.
int SetChannelLayout(AVCodecContext* context, uint64_t mask);
int SetChannelLayout(AVFrame* frame, uint64_t mask);

// Number of channels of a frame.
int FrameChannels(const AVFrame* frame);
// Number of channels of an opened codec context; 0 when unknown.
int ContextChannels(const AVCodecContext* context);

// A converter between two sample formats with the same layout and rate on
// both sides, not yet initialised (swr_init). Null when it cannot be made.
SwrContext* NewSampleConverter(uint64_t mask, AVSampleFormat outFormat, AVSampleFormat inFormat,
                               int sampleRate);

// A converter from the layout, sample format and rate of `in` to stereo in
// `outFormat` at the same rate, with libswresample's default downmix
// matrix (what the ffmpeg command line's -ac 2 does); not yet initialised.
SwrContext* NewStereoDownmixer(const AVFrame* in, AVSampleFormat outFormat);

// Whether two frames have the same channel layout (null never matches), and
// a copy of one frame's layout into another.
bool SameLayout(const AVFrame* a, const AVFrame* b);
void CopyLayout(AVFrame* dst, const AVFrame* src);

// The MPEG audio decoder with signed 16-bit output where libavcodec offers one
// besides its float decoder; otherwise whatever decodes AV_CODEC_ID_MP3.
const AVCodec* FindMp3Decoder();

}  // namespace rdd::ff

// ---------------------------------------------------------------------------
// Video frames and encoder settings.

namespace rdd::ff {

// The key-frame flag of a picture (a field of its own before libavutil 58.7,
// a bit of `flags` after).
int KeyFrameFlag(const AVFrame* frame);

// Sets the context's ticks per frame where libavcodec still has the field
// (removed in favour of the frame rate after libavcodec 60.12).
void SetTicksPerFrame(AVCodecContext* context, int ticks);

// Marks a frame as a key frame of picture type I, or as neither (the flag
// moved like KeyFrameFlag's).
void SetKeyFrame(AVFrame* frame, bool key);

// Makes a drained encoder take a new stream (avcodec_flush_buffers) where
// the encoder can be flushed (AV_CODEC_CAP_ENCODER_FLUSH). False when it
// cannot: the caller opens a new context instead.
bool FlushEncoder(AVCodecContext* context);

}  // namespace rdd::ff

// ---------------------------------------------------------------------------
// Containers: stream parameters and resampling between shapes.

struct AVCodecParameters;
struct AVIOContext;
struct AVStream;

namespace rdd::ff {

// Number of channels of a stream's parameters; 0 when unknown.
int ParameterChannels(const AVCodecParameters* parameters);

// Sets a stream's channels with the default layout of that count. Returns 0
// or a negative AVERROR.
int SetParameterChannels(AVCodecParameters* parameters, int channels);

// The clockwise rotation, in degrees 0..359, that shows a video stream's
// pictures upright, from its display matrix; 0 without one. The matrix moved
// from the stream's side data to its parameters' coded side data in
// libavformat 60.15 (FFmpeg 6.1).
int DisplayRotation(const AVStream* stream);

// An output that hands every byte libavformat writes to `write(opaque, data,
// size)` (which returns `size`, or a negative AVERROR), not seekable, with a
// buffer of `bufferSize` bytes; null when out of memory. The callback's
// buffer became const in libavformat 61; free it with FreeWriteContext.
AVIOContext* NewWriteContext(void* opaque, int (*write)(void* opaque, const uint8_t* data, int size),
                                    int bufferSize);
// Flushes and frees an output NewWriteContext made, and sets *context to null.
void FreeWriteContext(AVIOContext** context);

// A converter of `channels` channels (default layout) from `inFormat` to
// interleaved signed 16-bit samples at one rate, initialised. Null when it
// cannot be made.
SwrContext* NewS16Converter(int channels, int inFormat, int rate);

// A resampler of interleaved signed 16-bit samples from one channel count and
// rate to another (default layouts), initialised. Null when it cannot be made.
SwrContext* NewS16Resampler(int inChannels, int inRate, int outChannels, int outRate);

}  // namespace rdd::ff
