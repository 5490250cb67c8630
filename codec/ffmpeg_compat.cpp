#include "ffmpeg_compat.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace rdd::ff {

void RegisterAll() {
#if LIBAVFORMAT_VERSION_MAJOR < 58
  // Before libavformat 58 codecs had to be registered once by hand.
  av_register_all();
#endif
}

Step DecodeOne(AVCodecContext* context, const AVPacket* packet, AVFrame* frame) {
  int sent = avcodec_send_packet(context, packet);
  if (sent == AVERROR(EAGAIN)) {
    // The decoder holds output that must be read before it takes more input:
    // hand out one frame now and give the packet a second chance.
    int got = avcodec_receive_frame(context, frame);
    if (got < 0) return Step::kFailed;
    avcodec_send_packet(context, packet);
    return Step::kProduced;
  }
  int got = avcodec_receive_frame(context, frame);
  if (got >= 0) return Step::kProduced;
  if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
    return sent < 0 && sent != AVERROR_EOF ? Step::kFailed : Step::kNeedMore;
  }
  return Step::kFailed;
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

// --- Encoder helpers (VideoEncoder) ------------------------------------------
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

}  // namespace rdd::ff
