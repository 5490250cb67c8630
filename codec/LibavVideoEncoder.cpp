// A rendition's encoder through libavcodec: LibavVideoEncoder.
#include "LibavVideoEncoder.h"

#include <climits>
#include <cstring>

#include "ffmpeg/compat.h"
#include "log.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace {

// The options in which an encoder takes its own library's settings as one
// "key=value:key=value" string.
bool LibraryParams(const std::string& name) { return name == "x264-params" || name == "svtav1-params"; }

bool TakesYuv420p(const AVCodec* codec) {
  if (codec->pix_fmts == nullptr) return true;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == AV_PIX_FMT_YUV420P) return true;
  }
  return false;
}

const char* ErrorText(int error, char* buffer, size_t size) {
  av_strerror(error, buffer, size);
  return buffer;
}

}  // namespace

int LibavVideoEncoder::Open(const Settings& settings) {
  if (context_ != nullptr) return AVERROR(EINVAL);
  const Settings& s = settings;
  if (s.width < 16 || s.height < 16 || s.width > 16384 || s.height > 16384 || s.frameRate < 1 ||
      s.frameRate > 240 || s.bitRate < 1000 || s.bitRate > INT_MAX || s.keyInterval < 1) {
    rdd::log::Printf("LibavVideoEncoder %s: settings out of range (%dx%d, %d fps, %lld bit/s, key %d)\n",
                     s.encoder.c_str(), s.width, s.height, s.frameRate, static_cast<long long>(s.bitRate),
                     s.keyInterval);
    return AVERROR(EINVAL);
  }
  encoder_ = avcodec_find_encoder_by_name(s.encoder.c_str());
  if (encoder_ == nullptr) {
    rdd::log::Printf("LibavVideoEncoder: libavcodec has no encoder named \"%s\"\n", s.encoder.c_str());
    return AVERROR_ENCODER_NOT_FOUND;
  }
  if (encoder_->id != AV_CODEC_ID_H264 && encoder_->id != AV_CODEC_ID_AV1) {
    rdd::log::Printf("LibavVideoEncoder: %s encodes %s, neither H.264 nor AV1\n", s.encoder.c_str(),
                     avcodec_get_name(encoder_->id));
    encoder_ = nullptr;
    return AVERROR(ENOSYS);
  }
  if (!TakesYuv420p(encoder_)) {
    rdd::log::Printf("LibavVideoEncoder: %s takes no 8-bit 4:2:0 pictures\n", s.encoder.c_str());
    encoder_ = nullptr;
    return AVERROR(EINVAL);
  }
  settings_ = settings;
  codec_ = encoder_->id;
  const int r = OpenContext();
  if (r < 0) {
    encoder_ = nullptr;
    codec_ = AV_CODEC_ID_NONE;
  }
  return r;
}

int LibavVideoEncoder::OpenContext() {
  const Settings& s = settings_;
  context_ = avcodec_alloc_context3(encoder_);
  if (context_ == nullptr) return AVERROR(ENOMEM);
  context_->width = s.width;
  context_->height = s.height;
  context_->pix_fmt = AV_PIX_FMT_YUV420P;
  // Pictures are numbered: the rate control plans for the rung's frame rate.
  context_->time_base = AVRational{1, s.frameRate};
  context_->framerate = AVRational{s.frameRate, 1};
  context_->bit_rate = s.bitRate;
  // VBV: one second of the rung's rate, so that every segment stays near it.
  context_->rc_buffer_size = static_cast<int>(s.bitRate);
  context_->gop_size = s.keyInterval;
  context_->max_b_frames = 0;
  context_->thread_count = 1;
  context_->flags |= AV_CODEC_FLAG_CLOSED_GOP;

  AVDictionary* options = nullptr;
  std::string params;  // the base of the library's own parameter string
  const char* paramsName = nullptr;
  if (s.encoder == "libx264") {
    context_->rc_max_rate = s.bitRate;
    // Forced pictures become IDR pictures; no IDR picture of x264's own.
    av_dict_set(&options, "forced-idr", "1", 0);
    av_dict_set(&options, "sc_threshold", "0", 0);
    paramsName = "x264-params";
  } else if (s.encoder == "libsvtav1") {
    // SVT-AV1 refuses a maximum rate equal to the target; in low-delay
    // prediction (pictures in order, no hidden frames held for a
    // mini-GOP) its rate control is CBR, which holds the rate itself. One
    // logical processor, as x264 gets one thread: its output then no
    // longer depends on how its threads were scheduled.
    paramsName = "svtav1-params";
    params = "pred-struct=1:lp=1";
  } else {
    context_->rc_max_rate = s.bitRate;
  }
  if (!s.preset.empty()) av_dict_set(&options, "preset", s.preset.c_str(), 0);
  if (!s.tune.empty()) av_dict_set(&options, "tune", s.tune.c_str(), 0);
  for (const auto& [name, value] : s.options) {
    if (paramsName != nullptr && name == paramsName) {
      params += (params.empty() ? "" : ":") + value;
    } else {
      av_dict_set(&options, name.c_str(), value.c_str(), 0);
    }
  }
  if (paramsName != nullptr && !params.empty()) av_dict_set(&options, paramsName, params.c_str(), 0);
  for (const auto& [name, value] : s.options) {
    if (LibraryParams(name) && (paramsName == nullptr || name != paramsName)) {
      rdd::log::Printf("LibavVideoEncoder %s: %s belongs to another encoder\n", s.encoder.c_str(), name.c_str());
    }
  }

  rdd::log::Printf("LibavVideoEncoder %s: %dx%d, %d fps, %lld bit/s, key every %d, preset \"%s\"\n",
                   s.encoder.c_str(), s.width, s.height, s.frameRate, static_cast<long long>(s.bitRate),
                   s.keyInterval, s.preset.c_str());
  int r = avcodec_open2(context_, encoder_, &options);
  char text[AV_ERROR_MAX_STRING_SIZE];
  if (r < 0) {
    rdd::log::Printf("LibavVideoEncoder %s refused its settings: %s\n", s.encoder.c_str(),
                     ErrorText(r, text, sizeof text));
  } else if (av_dict_count(options) > 0) {
    const AVDictionaryEntry* left = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    rdd::log::Printf("LibavVideoEncoder %s has no option \"%s\"\n", s.encoder.c_str(), left->key);
    r = AVERROR_OPTION_NOT_FOUND;
  } else if (context_->has_b_frames > 0 || context_->max_b_frames > 0) {
    // Units go out in picture order, each with its picture's stamp.
    rdd::log::Printf("LibavVideoEncoder %s: B pictures are not taken\n", s.encoder.c_str());
    r = AVERROR(EINVAL);
  }
  av_dict_free(&options);
  if (r < 0) {
    avcodec_free_context(&context_);
    return r;
  }
  return 0;
}

AVPacket* LibavVideoEncoder::NextPacket() {
  if (used_ == packets_.size()) {
    AVPacket* p = av_packet_alloc();
    if (p == nullptr) return nullptr;
    try {
      packets_.push_back(p);
    } catch (...) {
      av_packet_free(&p);
      return nullptr;
    }
  }
  return packets_[used_];
}

void LibavVideoEncoder::ClearUnits() {
  for (size_t i = 0; i < used_; ++i) av_packet_unref(packets_[i]);
  used_ = 0;
  units_.clear();
}

void LibavVideoEncoder::Skip(const Held& h) { units_.push_back(Unit{nullptr, h.stamp, false}); }

int LibavVideoEncoder::Fail(int error) {
  if (failed_ == 0) {
    char text[AV_ERROR_MAX_STRING_SIZE];
    rdd::log::Printf("LibavVideoEncoder %s failed: %s\n", settings_.encoder.c_str(),
                     ErrorText(error, text, sizeof text));
  }
  failed_ = error;
  for (const Held& h : held_) Skip(h);
  held_.clear();
  return static_cast<int>(units_.size());
}

int LibavVideoEncoder::Receive() {
  for (;;) {
    AVPacket* p = NextPacket();
    if (p == nullptr) return AVERROR(ENOMEM);
    const int r = avcodec_receive_packet(context_, p);
    if (r == AVERROR(EAGAIN)) return 0;
    if (r < 0) return r;
    // Pictures before this unit's own that gave nothing come out without one.
    while (!held_.empty() && p->pts != AV_NOPTS_VALUE && held_.front().pts < p->pts) {
      Skip(held_.front());
      held_.pop_front();
    }
    Unit u{p, 0, (p->flags & AV_PKT_FLAG_KEY) != 0};
    if (!held_.empty()) {
      u.stamp = held_.front().stamp;
      held_.pop_front();
    }
    try {
      units_.push_back(u);
    } catch (...) {
      av_packet_unref(p);
      return AVERROR(ENOMEM);
    }
    ++used_;
  }
}

int LibavVideoEncoder::Encode(AVFrame* picture, uint32_t stamp, bool key) {
  ClearUnits();
  if (reopen_ && failed_ == 0) {
    reopen_ = false;
    const int r = OpenContext();
    if (r < 0) failed_ = r;
  }
  if (context_ == nullptr || failed_ != 0 || picture == nullptr) {
    Skip(Held{0, stamp});
    return static_cast<int>(units_.size());
  }
  picture->pts = nextPts_++;
  rdd::ff::SetKeyFrame(picture, key);
  try {
    held_.push_back(Held{picture->pts, stamp});
  } catch (...) {
    Skip(Held{0, stamp});
    return static_cast<int>(units_.size());
  }
  int r = avcodec_send_frame(context_, picture);
  if (r == AVERROR(EAGAIN)) {
    // Output waits to be taken first (never after a Receive() that took it all).
    r = Receive();
    if (r >= 0) r = avcodec_send_frame(context_, picture);
  }
  if (r >= 0) r = Receive();
  if (r < 0) return Fail(r);
  return static_cast<int>(units_.size());
}

int LibavVideoEncoder::Drain() {
  ClearUnits();
  if (context_ == nullptr || failed_ != 0) {
    for (const Held& h : held_) Skip(h);
    held_.clear();
    return static_cast<int>(units_.size());
  }
  int r = avcodec_send_frame(context_, nullptr);
  if (r >= 0) r = Receive();
  // After the end the encoder answers with units or the end, never "later";
  // a few more asks guard against one that does.
  for (int tries = 0; r == 0 && tries < 64; ++tries) r = Receive();
  if (r != AVERROR_EOF) return Fail(r);
  for (const Held& h : held_) Skip(h);
  held_.clear();
  // The next stream: the same encoder flushed, or a new one at its first
  // picture (none is made for a stream that never comes).
  if (!rdd::ff::FlushEncoder(context_)) {
    avcodec_free_context(&context_);
    reopen_ = true;
  }
  return static_cast<int>(units_.size());
}

void LibavVideoEncoder::Close() {
  ClearUnits();
  for (AVPacket*& p : packets_) av_packet_free(&p);
  packets_.clear();
  held_.clear();
  if (context_ != nullptr) avcodec_free_context(&context_);
  reopen_ = false;
  encoder_ = nullptr;
  codec_ = AV_CODEC_ID_NONE;
  failed_ = 0;
  nextPts_ = 0;
}
