// One video encoder of libavcodec chosen by name ("libx264", "libsvtav1"),
// as a rendition of the transcoder drives it: I420 pictures in, one encoded
// unit per picture out, in picture order, each with the stamp and key flag
// of its own picture.
//
// Encoders with lookahead hold pictures back: a unit comes out some pictures
// after its own, and Drain() at the end of the stream hands over the ones
// still held. Units never come out of picture order: B pictures are
// refused at Open() (the bit-rate and key settings below turn them off; an
// option that turns them on again is refused), and AV1 temporal units are in
// display order by construction.
//
// Settings of every encoder: average bit rate with a VBV buffer of one
// second tied to it (maximum rate = bit rate where the encoder takes one),
// a key interval of `keyInterval` pictures, no key pictures of the encoder's
// own choosing (scene cuts), one thread (SVT-AV1: one logical processor,
// which also makes its output the same from run to run) unless an option
// says otherwise.
// Encode(..., key = true) forces a key picture (an IDR picture, an AV1 key
// frame): the caller decides where they fall, so that renditions of one
// input stay aligned. An encoder that cannot force one (libsvtav1 through
// libavcodec 59) still puts its own at the same pictures, every
// `keyInterval` pictures from the first.
//
// Owns the codec context and the packets of the units handed out; Close()
// releases them and is idempotent.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

class LibavVideoEncoder {
 public:
  struct Settings {
    std::string encoder;  // libavcodec's name of the encoder
    int width = 0;
    int height = 0;
    int frameRate = 30;     // pictures per second the rate control plans for
    int64_t bitRate = 0;    // bits per second
    int keyInterval = 60;   // pictures from one key picture to the next
    std::string preset;     // "" : the encoder's default
    std::string tune;       // "" : none
    // Further options by name, applied last (a generic option of the codec
    // context such as "bufsize", or one of the encoder's own such as
    // "x264-params"); for "x264-params" and "svtav1-params" the value is
    // added after the settings above, so it wins over them.
    std::vector<std::pair<std::string, std::string>> options;
  };

  // One encoded picture, in picture order. `packet` is null when the encoder
  // gave nothing for the picture (it failed on it).
  struct Unit {
    const AVPacket* packet = nullptr;
    uint32_t stamp = 0;
    bool key = false;
  };

  LibavVideoEncoder() = default;
  ~LibavVideoEncoder() { Close(); }
  LibavVideoEncoder(const LibavVideoEncoder&) = delete;
  LibavVideoEncoder& operator=(const LibavVideoEncoder&) = delete;

  // Opens the encoder. 0, or a negative AVERROR: AVERROR_ENCODER_NOT_FOUND
  // for a name libavcodec does not know, AVERROR(ENOSYS) for an encoder of
  // another codec than H.264 or AV1, AVERROR_OPTION_NOT_FOUND for an option
  // the encoder does not have, AVERROR(EINVAL) for settings out of range or
  // B pictures, or the encoder's own refusal (a preset it does not know).
  // A failed Open() leaves nothing open; a second Open() is refused.
  int Open(const Settings& settings);
  bool IsOpen() const { return context_ != nullptr || reopen_; }

  // The codec of the units: AV_CODEC_ID_H264 (Annex B access units) or
  // AV_CODEC_ID_AV1 (temporal units of low-overhead OBUs).
  AVCodecID codec() const { return codec_; }

  // Encodes `picture` (YUV420P at the settings' size; its pts and picture
  // type are set here) as the picture stamped `stamp`. The units ready after
  // it are in units() until the next Encode() or Drain(); returns how many.
  // When the encoder fails (error() then says why), the pictures it held
  // come out as units without a packet, and so does every later picture.
  int Encode(AVFrame* picture, uint32_t stamp, bool key);

  // End of the stream: every picture still held comes out into units().
  // The encoder then takes a new stream (reopened when libavcodec cannot
  // flush it). Returns how many units.
  int Drain();

  // 0, or the AVERROR the encoder failed with.
  int error() const { return failed_; }

  const std::vector<Unit>& units() const { return units_; }

  // Pictures given and not come out yet.
  size_t held() const { return held_.size(); }

  // Bit rate the encoder was opened with, as libavcodec reports it back.
  int64_t bitRate() const { return context_ != nullptr ? context_->bit_rate : 0; }

  void Close();

 private:
  struct Held {
    int64_t pts;
    uint32_t stamp;
  };

  int OpenContext();
  // Moves every packet ready into units_. 0, AVERROR_EOF after the last, or
  // a negative AVERROR.
  int Receive();
  void Skip(const Held& h);
  // Every held picture out as a unit without a packet; the encoder is dead.
  int Fail(int error);
  AVPacket* NextPacket();
  void ClearUnits();

  Settings settings_;
  const AVCodec* encoder_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVCodecID codec_ = AV_CODEC_ID_NONE;
  int failed_ = 0;
  bool reopen_ = false;  // drained and not flushable: a new context at the next picture
  int64_t nextPts_ = 0;
  std::deque<Held> held_;
  std::vector<Unit> units_;
  std::vector<AVPacket*> packets_;  // units_' packets first; reused
  size_t used_ = 0;                 // packets in units_
};
