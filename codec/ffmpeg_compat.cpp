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

// ---------------------------------------------------------------------------
// MP3 decoding support

namespace rdd::ff {

const AVCodec* FindMp3Decoder() {
  // Since libavcodec 57 the decoder registered first for AV_CODEC_ID_MP3 is
  // "mp3float"; the 16-bit fixed-point one is only found by its name.
  const AVCodec* codec = avcodec_find_decoder_by_name("mp3");
  return codec != nullptr ? codec : avcodec_find_decoder(AV_CODEC_ID_MP3);
}

int FrameChannelCount(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 24, 100)
  // AVChannelLayout replaced AVFrame.channels in libavutil 57.24.
  return frame->ch_layout.nb_channels;
#else
  return frame->channels;
#endif
}

}  // namespace rdd::ff
