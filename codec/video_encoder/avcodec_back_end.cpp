#include "video_encoder/avcodec_back_end.h"

#include <cstdio>
#include <cstring>

#include "ffmpeg/compat.h"
#include "log.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace rdd::video_encoder {

bool AvcodecBackEnd::Find() {
  codec_ = avcodec_find_encoder_by_name("libopenh264");
  return codec_ != nullptr;
}

bool AvcodecBackEnd::Open(int width, int height, int& frameRate, int bitRate) {
  if (frameRate == 0) frameRate = 15;
  context_ = avcodec_alloc_context3(codec_);
  if (context_ == nullptr) return false;
  context_->bit_rate = static_cast<int64_t>(bitRate);
  context_->width = width;
  context_->height = height;
  context_->time_base = AVRational{1, frameRate};
  context_->gop_size = 2 * frameRate;
  context_->max_b_frames = 0;
  context_->pix_fmt = AV_PIX_FMT_YUV420P;
  rdd::ff::SetTicksPerFrame(context_, 2);
  // Options this encoder does not know are skipped.
  av_opt_set(context_->priv_data, "profile", "baseline", AV_OPT_SEARCH_CHILDREN);
  av_opt_set(context_->priv_data, "level", "3.2", AV_OPT_SEARCH_CHILDREN);
  av_opt_set(context_->priv_data, "crf", "18", AV_OPT_SEARCH_CHILDREN);
  av_opt_set(context_->priv_data, "thread_type", "slice", AV_OPT_SEARCH_CHILDREN);
  av_opt_set(context_->priv_data, "tune", "zerolatency", AV_OPT_SEARCH_CHILDREN);

  rdd::log::Printf("avcodec_open2: %d  : %d : %d : %d\n", width, height, frameRate, bitRate);
  const int r = avcodec_open2(context_, codec_, nullptr);
  if (r < 0) {
    rdd::log::Printf("AVC encoder codec not opened %d\n", r);
    return false;
  }
  rdd::log::Puts("AVC encoder codec opened");
  packet_ = av_packet_alloc();
  return packet_ != nullptr;
}

int64_t AvcodecBackEnd::Encode(AVFrame* frame, int64_t* pts) {
  const rdd::ff::Step step = rdd::ff::EncodeOne(context_, frame, packet_);
  if (step == rdd::ff::Step::kFailed) rdd::log::Puts("AVC encoder failed to encode frame");
  if (step != rdd::ff::Step::kProduced) return 0;
  *pts = packet_->pts;
  return packet_->size;
}

void AvcodecBackEnd::CopyOut(uint8_t* dst) const {
  if (packet_->data != nullptr) std::memcpy(dst, packet_->data, static_cast<size_t>(packet_->size));
}

void AvcodecBackEnd::Release() {
  if (packet_ != nullptr) av_packet_unref(packet_);
}

void AvcodecBackEnd::Close() {
  if (packet_ != nullptr) av_packet_free(&packet_);
  if (context_ != nullptr) {
    avcodec_free_context(&context_);
    codec_ = nullptr;
  }
}

}  // namespace rdd::video_encoder
