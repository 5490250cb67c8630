#include "openh264/paced_encoder.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "log.h"

namespace rdd::openh264 {

namespace {

// How far over its budget line a window may run before pictures are
// repeated, as a share of the window's budget.
constexpr double kSlack = 0.03;
// How far over its budget a window may be expected to end before the line
// above is kept to.
constexpr double kProjectedSlack = 0.08;
// A picture is coded for real when the line leaves room for this share of
// the size expected of it: the window then ends as close to its budget as
// the pictures' sizes allow, over or under.
constexpr double kRoomNeeded = 0.6;
// A key picture taking more than this share of a window's budget is coded
// again one detail level softer.
constexpr double kKeyShare = 0.25;
// A group of pictures with more than this share repeated codes the next one
// softer: softened pictures keep far more of the picture than repeats do
// (on a noisy 720p source at 600 kbit/s, 33.0 dB of PSNR against 27.9).
constexpr double kSofterAbove = 0.1;
// A group with nothing repeated whose pictures were coded at a quantiser
// below this on average (OpenH264's rate control had bits to spare) codes
// the next one a level sharper. A level sharper costs about 8 more; the
// margin keeps the level from going back and forth.
constexpr double kSharperBelowQp = 30;
// Over this share above the target a window counts as missed.
constexpr double kTolerance = 0.15;

}  // namespace

void PacedEncoder::Start(ISVCEncoder* encoder, const Pacing& pacing) {
  encoder_ = encoder;
  pacing_ = pacing;
  if (pacing_.frameRate == 0) pacing_.frameRate = 30;
  const uint32_t twoSeconds = std::max<uint32_t>(1, 2 * pacing_.frameRate);
  window_ = pacing_.keyInterval > 0 ? std::min(pacing_.keyInterval, twoSeconds) : twoSeconds;
  index_ = 0;
  pos_ = 0;
  spent_ = 0;
  predicted_ = 0;
  gopPictures_ = 0;
  gopRepeats_ = 0;
  level_ = 0;
  repeats_ = 0;
  reported_ = false;
}

void PacedEncoder::Release() {
  std::vector<uint8_t>().swap(coded_);
  std::vector<uint8_t>().swap(out_);
  filter_.Release();
}

double PacedEncoder::WindowBudget(uint32_t pictures) const {
  return static_cast<double>(pacing_.bitRate) / 8.0 * pictures / pacing_.frameRate;
}

void PacedEncoder::EndWindow() {
  if (pos_ == 0 || reported_ || !pacing_.qpGiven || pacing_.bitRate == 0) return;
  const double budget = WindowBudget(pos_);
  if (spent_ <= budget * (1 + kTolerance)) return;
  reported_ = true;
  rdd::log::Printf(
      "AVC encoder: %u bit/s cannot be held with QP %d-%d: %.0f bit/s over %.1f s\n",
      static_cast<unsigned>(pacing_.bitRate), static_cast<int>(pacing_.minQp),
      static_cast<int>(pacing_.maxQp), spent_ * 8.0 * pacing_.frameRate / pos_,
      static_cast<double>(pos_) / pacing_.frameRate);
}

Outcome PacedEncoder::Follow() {
  const int64_t total = EncodedSize(info_);
  if (total <= 0) return Outcome::kNoSize;
  try {
    coded_.resize(static_cast<size_t>(total));
    CopyLayers(info_, coded_.data());
    if (!pacing_.enabled) {
      out_.swap(coded_);
      return Outcome::kEncoded;
    }
    out_.clear();
    if (!repeater_.Follow(coded_.data(), coded_.size(), &out_)) out_.assign(coded_.begin(), coded_.end());
  } catch (const std::bad_alloc&) {
    return Outcome::kFailed;
  }
  return Outcome::kEncoded;
}

Outcome PacedEncoder::EncodeReal(const uint8_t* const planes[3], const int strides[3], int width,
                                 int height, long long timestamp, bool key) {
  const uint8_t* soft[3];
  int softStrides[3];
  const bool softened =
      level_ > 0 && filter_.Apply(level_, planes, strides, width, height, soft, softStrides);
  if (key) encoder_->ForceIntraFrame(true);
  int64_t size = 0;
  return EncodePicture(encoder_, softened ? soft : planes, softened ? softStrides : strides, width,
                       height, timestamp, &info_, &size);
}

// A picture is coded for real when the window, at the size expected of
// pictures now, ends within its budget; or else when it keeps to the
// window's budget line. On content the rate control can hold the first is
// always true and nothing is repeated, however unevenly the bits fall
// within the window. On content it cannot hold, the line spaces the pictures
// coded for real evenly over the window: the key picture's bytes first,
// the rest of the budget spread over the pictures after it.
bool PacedEncoder::Affordable() const {
  const double budget = WindowBudget(window_);
  const double remaining = static_cast<double>(window_ - std::min(pos_, window_));
  if (spent_ + predicted_ * remaining <= budget * (1 + kProjectedSlack)) return true;
  // After a key picture the line starts from its bytes; a window that does
  // not start at one starts from nothing.
  const double share = base_ > 0 && window_ > 1 ? static_cast<double>(pos_) / (window_ - 1)
                                                : static_cast<double>(pos_ + 1) / window_;
  const double line = base_ + std::max(0.0, budget - base_) * share + kSlack * budget;
  return spent_ + kRoomNeeded * predicted_ <= line;
}

Outcome PacedEncoder::Encode(const uint8_t* const planes[3], const int strides[3], int width,
                             int height, long long timestamp) {
  out_.clear();
  if (encoder_ == nullptr) return Outcome::kFailed;
  const bool key = pacing_.enabled && (pacing_.keyInterval > 0
                                           ? index_ % pacing_.keyInterval == 0
                                           : index_ == 0);
  const bool windowStart =
      key || (pacing_.keyInterval == 0 && index_ % window_ == 0) ||
      (pacing_.keyInterval > 0 && (index_ % pacing_.keyInterval) % window_ == 0);
  if (windowStart) {
    EndWindow();
    pos_ = 0;
    spent_ = 0;
    base_ = 0;
  }
  ++index_;

  Outcome outcome;
  bool repeated = false;
  if (!pacing_.enabled) {
    int64_t size = 0;
    outcome = EncodePicture(encoder_, planes, strides, width, height, timestamp, &info_, &size);
  } else if (key) {
    // The level follows the last group of pictures, then the key picture
    // itself: one that alone takes a large share of the window is coded
    // again, softer. OpenH264 starts afresh at a key picture, so the
    // discarded one leaves nothing behind in the stream.
    if (gopPictures_ > 0) {
      const double repeated = static_cast<double>(gopRepeats_) / gopPictures_;
      const double qp = gopQpCount_ > 0 ? gopQpSum_ / gopQpCount_ : 51;
      if (repeated > kSofterAbove && level_ < rdd::ff::DetailFilter::kMaxLevel) {
        ++level_;
      } else if (gopRepeats_ == 0 && qp < kSharperBelowQp && level_ > 0) {
        --level_;
      }
    }
    gopPictures_ = 0;
    gopRepeats_ = 0;
    gopQpSum_ = 0;
    gopQpCount_ = 0;
    const double budget = WindowBudget(window_);
    outcome = EncodeReal(planes, strides, width, height, timestamp, true);
    while (outcome == Outcome::kEncoded && level_ < rdd::ff::DetailFilter::kMaxLevel &&
           static_cast<double>(EncodedSize(info_)) > kKeyShare * budget) {
      ++level_;
      outcome = EncodeReal(planes, strides, width, height, timestamp, true);
    }
  } else if (repeater_.Available() && !Affordable()) {
    repeated = true;
    try {
      outcome = repeater_.MakeRepeat(&out_) ? Outcome::kEncoded : Outcome::kFailed;
    } catch (const std::bad_alloc&) {
      outcome = Outcome::kFailed;
    }
  } else {
    outcome = EncodeReal(planes, strides, width, height, timestamp, false);
  }
  if (outcome == Outcome::kEncoded && !repeated) outcome = Follow();

  if (outcome == Outcome::kEncoded) {
    spent_ += static_cast<double>(out_.size());
    if (pos_ == 0 && key) base_ = static_cast<double>(out_.size());
    if (repeated) {
      ++repeats_;
      ++gopRepeats_;
    } else if (!key) {
      if (repeater_.LastQp() >= 0) {
        gopQpSum_ += repeater_.LastQp();
        ++gopQpCount_;
      }
      predicted_ = predicted_ == 0 ? static_cast<double>(out_.size())
                                   : 0.7 * predicted_ + 0.3 * static_cast<double>(out_.size());
    }
  }
  ++pos_;
  ++gopPictures_;
  return outcome;
}

}  // namespace rdd::openh264
