// Holds an OpenH264 encoder to its bit rate on any content, without
// dropping pictures.
//
// OpenH264's rate control cannot go below a floor that depends on the
// content: on detailed moving pictures the macroblock types and motion
// vectors alone cost several times a low target at the coarsest quantiser,
// and with frame skipping off (every picture must come out) it overshoots
// without bound. The paced encoder keeps each window of at most two seconds
// (restarted at every key picture, so every segment cut at key pictures)
// within its budget:
//  - a picture that would take the window over its budget line is not
//    given to OpenH264; a repeat picture (h264/repeat_picture.h: a
//    non-reference picture of skipped macroblocks, a few bytes) stands in
//    for it, so one access unit still comes out per picture;
//  - when a group of pictures needed repeats for more than a tenth of its
//    pictures, or a key picture alone takes a quarter of a window's budget,
//    the following pictures are coded softened (ffmpeg/detail_filter.h), one
//    level at a time, and a level sharper again once a group needed no
//    repeats at a low quantiser (read from the slice headers);
//  - key pictures come every keyInterval pictures counted over all pictures,
//    repeats included, so that encoders of several renditions fed the same
//    pictures put them in the same places.
// When the caller set QP bounds of its own, none of this happens; a window
// more than 15 % over the target then prints one line, once.
//
// Owns the softened pictures, the repeat writer and the output; not for
// concurrent use. The encoder stays the caller's.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>
#include <vector>

#include "ffmpeg/detail_filter.h"
#include "h264/repeat_picture.h"
#include "openh264/encoder.h"

namespace rdd::openh264 {

struct Pacing {
  bool enabled = false;      // hold the rate as described above
  uint32_t bitRate = 0;      // bits per second
  uint32_t frameRate = 30;   // pictures per second
  uint32_t keyInterval = 0;  // pictures from one key picture to the next; 0 only the first
  bool qpGiven = false;      // the caller's own QP bounds: report an unreachable target
  int32_t minQp = 0;
  int32_t maxQp = 0;
};

class PacedEncoder {
 public:
  PacedEncoder() = default;
  PacedEncoder(const PacedEncoder&) = delete;
  PacedEncoder& operator=(const PacedEncoder&) = delete;

  // Starts pacing `encoder` (initialised, with no key-picture period of its
  // own when pacing is enabled) from its first picture.
  void Start(ISVCEncoder* encoder, const Pacing& pacing);

  // Encodes the next picture: kEncoded with the access unit at data() for
  // size() bytes (valid until the next call), else what OpenH264 did.
  Outcome Encode(const uint8_t* const planes[3], const int strides[3], int width, int height,
                 long long timestamp);

  uint8_t* data() { return out_.data(); }
  const uint8_t* data() const { return out_.data(); }
  size_t size() const { return out_.size(); }

  // Frees the output and the softened pictures; Start() again to go on.
  void Release();

  // The detail level the last picture was coded at (0: as given).
  int level() const { return level_; }
  // Repeat pictures written so far.
  uint64_t repeats() const { return repeats_; }

 private:
  Outcome EncodeReal(const uint8_t* const planes[3], const int strides[3], int width, int height,
                     long long timestamp, bool key);
  Outcome Follow();
  void EndWindow();
  double WindowBudget(uint32_t pictures) const;
  bool Affordable() const;

  ISVCEncoder* encoder_ = nullptr;
  Pacing pacing_;
  uint32_t window_ = 1;        // pictures per window
  uint64_t index_ = 0;         // pictures given so far
  uint32_t pos_ = 0;           // of the current picture in its window
  double spent_ = 0;           // bytes of the current window
  double base_ = 0;            // of them, its key picture's
  double predicted_ = 0;       // expected bytes of the next picture coded for real
  uint32_t gopPictures_ = 0;   // pictures and repeats since the last key picture
  uint32_t gopRepeats_ = 0;
  double gopQpSum_ = 0;        // of the pictures coded for real since the last key picture
  uint32_t gopQpCount_ = 0;
  int level_ = 0;
  uint64_t repeats_ = 0;
  bool reported_ = false;
  SFrameBSInfo info_{};
  std::vector<uint8_t> coded_;
  std::vector<uint8_t> out_;
  rdd::ff::DetailFilter filter_;
  rdd::h264::RepeatPictures repeater_;
};

}  // namespace rdd::openh264
