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

// --- Frame flags (utility natives) -------------------------------------------
namespace rdd::ff {

void SetKeyFrame(AVFrame* frame, bool key) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 29, 100)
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

}  // namespace rdd::ff
