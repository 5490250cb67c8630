// Rising time stamps for live inputs: Timeline.
#include "container/Timeline.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace {

// A difference of two stamps of a clock that wraps at `bits` bits, taken as
// the shortest step between them: in [-2^(bits-1), 2^(bits-1)).
int64_t Wrapped(uint64_t difference, int bits) {
  const uint64_t period = uint64_t{1} << bits;
  const uint64_t m = difference & (period - 1);
  return m >= period / 2 ? static_cast<int64_t>(m) - static_cast<int64_t>(period) : static_cast<int64_t>(m);
}

bool Within(int64_t t, int64_t expected, int64_t margin) { return t <= expected + margin && t >= expected - margin; }

}  // namespace

void Timeline::Stream(int index, int num, int den, int wrapBits, int64_t frameUs) {
  State& s = At(index);
  s.described = true;
  if (num > 0 && den > 0) {
    s.num = num;
    s.den = den;
  }
  s.wrapBits = wrapBits > 0 && wrapBits < 63 ? wrapBits : 0;
  s.frameUs = frameUs > 0 ? frameUs : 0;
}

bool Timeline::Described(int index) const {
  return index >= 0 && static_cast<size_t>(index) < streams_.size() && streams_[index].described;
}

Timeline::State& Timeline::At(int index) {
  if (index < 0) index = 0;
  if (static_cast<size_t>(index) >= streams_.size()) streams_.resize(static_cast<size_t>(index) + 1);
  return streams_[index];
}

int64_t Timeline::Micros(const State& s, int64_t units) const {
  return av_rescale_q(units, AVRational{s.num, s.den}, AVRational{1, 1000000});
}

void Timeline::Restart() {
  for (State& s : streams_) {
    State fresh;
    fresh.described = s.described;
    fresh.num = s.num;
    fresh.den = s.den;
    fresh.wrapBits = s.wrapBits;
    fresh.frameUs = s.frameUs;
    s = fresh;
  }
  offsetUs_ = 0;
}

Timeline::Stamps Timeline::Next(int index, int64_t pts, int64_t dts, int64_t duration) {
  State& s = At(index);
  const int64_t durationUs = duration > 0 ? Micros(s, duration) : 0;
  Stamps out;

  const int64_t clock = dts != kNoTime ? dts : pts;
  if (clock == kNoTime) {
    if (!s.started) return out;
    const int64_t t = s.lastDtsUs + (s.durationUs > 0 ? s.durationUs : 1);
    out.ptsUs = out.dtsUs = s.lastDtsUs = t;
    if (durationUs > 0) s.durationUs = durationUs;
    return out;
  }

  // The wrap taken out, in the stream's units.
  int64_t unwrapped = clock;
  int64_t unwrappedPts = pts;
  if (s.wrapBits > 0) {
    if (s.haveRaw) {
      unwrapped = s.lastUnwrapped + Wrapped(static_cast<uint64_t>(clock) - static_cast<uint64_t>(s.lastRaw), s.wrapBits);
    }
    s.haveRaw = true;
    s.lastRaw = clock;
    s.lastUnwrapped = unwrapped;
    if (pts != kNoTime) {
      unwrappedPts = unwrapped + Wrapped(static_cast<uint64_t>(pts) - static_cast<uint64_t>(clock), s.wrapBits);
    }
  } else if (pts != kNoTime) {
    unwrappedPts = unwrapped + (pts - clock);
  }
  const int64_t dUs = Micros(s, unwrapped);
  const int64_t pUs = unwrappedPts == kNoTime ? kNoTime : Micros(s, unwrappedPts);

  int64_t t;
  int64_t step = durationUs;
  const bool first = !s.started;
  if (first) {
    s.started = true;
    s.offsetUs = offsetUs_;
    t = dUs + s.offsetUs;
    if (step <= 0) step = s.frameUs;
  } else {
    const int64_t expected = s.lastDtsUs + s.durationUs;
    t = dUs + s.offsetUs;
    // Decoding times do not go back: more than a frame back is a jump too.
    const int64_t back = s.durationUs > 0 ? s.durationUs : 1000;
    if (!Within(t, expected, jumpUs_) || t < s.lastDtsUs - back) {
      out.discontinuity = true;
      // Another stream may have gone over to the new timeline already.
      if (offsetUs_ != s.offsetUs && Within(dUs + offsetUs_, expected, jumpUs_)) {
        s.offsetUs = offsetUs_;
      } else {
        s.offsetUs = expected - dUs;
        offsetUs_ = s.offsetUs;
      }
      t = dUs + s.offsetUs;
      if (step <= 0) step = s.durationUs;
    } else if (step <= 0) {
      // The step from the last packet stands for a duration not given.
      step = t > s.lastDtsUs ? t - s.lastDtsUs : s.durationUs;
    }
  }
  // Never back: a glitch smaller than a jump is moved to just after the last stamp.
  const int64_t nudge = !first && t <= s.lastDtsUs ? s.lastDtsUs + 1 - t : 0;
  out.dtsUs = t + nudge;
  out.ptsUs = pUs == kNoTime ? kNoTime : pUs + s.offsetUs + nudge;
  if (step > 0) s.durationUs = step;
  s.lastDtsUs = out.dtsUs;
  return out;
}
