// Streams and packets shared by the muxers.
#include "container/mux_streams.h"

#include <cerrno>
#include <cstring>

#include "ffmpeg/compat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace rdd::mux {
namespace {

// Copies `size` bytes into the extradata of a stream's parameters.
int SetExtradata(AVCodecParameters* par, const uint8_t* data, int size) {
  // A missing config is not an error: the stream is left without extradata.
  if (data == nullptr || size <= 0) return 0;
  // Zeroed padding past the copied bytes, as libavcodec expects extradata to carry.
  par->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) return AVERROR(ENOMEM);
  std::memcpy(par->extradata, data, static_cast<size_t>(size));
  par->extradata_size = size;
  return 0;
}

}  // namespace

int AddVideoStream(AVFormatContext* format, bool av1, int width, int height, int frameRateNum, int frameRateDen,
                   const uint8_t* config, int configSize, int64_t bitRate) {
  // Each side must lie in 1..16384; nothing is added to `format` when it does not.
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return AVERROR(EINVAL);
  AVStream* st = avformat_new_stream(format, nullptr);
  if (st == nullptr) return AVERROR(ENOMEM);
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = av1 ? AV_CODEC_ID_AV1 : AV_CODEC_ID_H264;
  par->width = width;
  par->height = height;
  par->bit_rate = bitRate;
  // The pixel format is always set to 4:2:0, whatever the config says.
  par->format = AV_PIX_FMT_YUV420P;
  // 90 kHz is the time base asked for; avformat_write_header may replace it with the muxer's own.
  st->time_base = AVRational{1, 90000};
  // The frame rate is set only when both parts are positive; otherwise it stays unset.
  if (frameRateNum > 0 && frameRateDen > 0) {
    st->avg_frame_rate = AVRational{frameRateNum, frameRateDen};
    st->r_frame_rate = st->avg_frame_rate;
  }
  const int r = SetExtradata(par, config, configSize);
  // When the copy fails, the stream stays in `format` without extradata, and only the error is
  // returned.
  return r < 0 ? r : st->index;
}

int AddAacStream(AVFormatContext* format, int sampleRate, int channels, const uint8_t* config, int configSize,
                 int64_t bitRate) {
  if (sampleRate < 8000 || sampleRate > 96000 || channels < 1 || channels > 8) return AVERROR(EINVAL);
  AVStream* st = avformat_new_stream(format, nullptr);
  if (st == nullptr) return AVERROR(ENOMEM);
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_AAC;
  // AAC-LC with 1024 samples per frame.
  par->profile = FF_PROFILE_AAC_LOW;
  par->sample_rate = sampleRate;
  par->frame_size = 1024;
  par->bit_rate = bitRate;
  int r = rdd::ff::SetParameterChannels(par, channels);
  if (r < 0) return r;
  // One tick per sample, so a 1024-sample frame advances the clock by 1024.
  st->time_base = AVRational{1, sampleRate};
  r = SetExtradata(par, config, configSize);
  return r < 0 ? r : st->index;
}

uint8_t* NewPacket(AVPacket** packet, int size) {
  if (size <= 0) return nullptr;
  // The packet is allocated once and reused by every later call.
  if (*packet == nullptr) *packet = av_packet_alloc();
  if (*packet == nullptr) return nullptr;
  // Drops the previous payload before new memory is given.
  av_packet_unref(*packet);
  return av_new_packet(*packet, size) < 0 ? nullptr : (*packet)->data;
}

}  // namespace rdd::mux
