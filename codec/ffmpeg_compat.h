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

// One packet in, at most one frame out: the shape of the old
// avcodec_decode_video2/avcodec_decode_audio4 on top of send/receive.
// Frames the decoder still holds after this call come out on later calls.
// `packet` may be null to drain.
Step DecodeOne(AVCodecContext* context, const AVPacket* packet, AVFrame* frame);

// One frame in (null drains), at most one packet out, on send/receive.
// `packet` is unreferenced first.
Step EncodeOne(AVCodecContext* context, const AVFrame* frame, AVPacket* packet);

}  // namespace rdd::ff

// --- Encoder helpers (VideoEncoder) ------------------------------------------
namespace rdd::ff {

// The key-frame flag of a picture (a field of its own before libavutil 58.7,
// a bit of `flags` after).
int KeyFrameFlag(const AVFrame* frame);

// Sets the context's ticks per frame where libavcodec still has the field
// (removed in favour of the frame rate after libavcodec 60.12).
void SetTicksPerFrame(AVCodecContext* context, int ticks);

}  // namespace rdd::ff
