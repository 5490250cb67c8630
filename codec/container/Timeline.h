// Time stamps of a live input made to rise for as long as it runs.
//
// A live source's clock wraps (MPEG-TS counts 33 bits of 90 kHz: back to 0
// every 26.5 hours; FLV 32 bits of milliseconds) and jumps (an encoder that
// restarts, streams spliced together). Next() takes each packet's stamps as
// the container gives them and returns stamps in microseconds that:
//   - go on across every wrap (the wrap is taken out, however many come);
//   - where the decoding time steps more than `jumpUs` off the next stamp
//     expected (the last one plus the last packet's duration), either way,
//     or back by more than one frame, go on from that expected stamp, and
//     the packet is marked as the first of a discontinuity. A stream that
//     jumps after another one has jumped to a new timeline takes the same
//     offset when it fits within `jumpUs`, so that sound and pictures stay
//     together across the jump;
//   - never step back: a decoding time at or before the stream's last one
//     (a glitch of up to a frame, or the first sound of a new timeline that
//     begins before the old one's sound ended) is moved to 1 us after it,
//     the presentation time with it.
// Until the first jump the stamps are those of the container, so a source
// without wraps or jumps comes out unchanged. Packets without any stamp get
// the next expected one.
#pragma once

#include <cstdint>
#include <vector>

class Timeline {
 public:
  static constexpr int64_t kNoTime = INT64_MIN;

  explicit Timeline(int64_t jumpUs = 1000000) : jumpUs_(jumpUs) {}

  // Describes stream `index`: its stamps count num/den seconds, wrap at
  // `wrapBits` bits (33 for MPEG-TS; 0 or 63 and more: they do not wrap),
  // and a frame lasts `frameUs` microseconds where packets say nothing of
  // their duration (0: unknown). A stream not described counts microseconds
  // and does not wrap.
  void Stream(int index, int num, int den, int wrapBits, int64_t frameUs);
  bool Described(int index) const;

  struct Stamps {
    int64_t ptsUs = kNoTime;
    int64_t dtsUs = kNoTime;
    bool discontinuity = false;
  };
  // One packet of stream `index`: its stamps in the stream's units (kNoTime
  // when it has none) and its duration (0 when unknown).
  Stamps Next(int index, int64_t pts, int64_t dts, int64_t duration);

  // Forgets every stream's history (after a seek): the next packets are
  // taken as they come, as at the start.
  void Restart();

 private:
  struct State {
    bool described = false;
    int num = 1;
    int den = 1000000;
    int wrapBits = 0;
    int64_t frameUs = 0;
    // The clock with the wraps taken out, in the stream's units.
    bool haveRaw = false;
    int64_t lastRaw = 0;
    int64_t lastUnwrapped = 0;
    // What came out.
    bool started = false;
    int64_t offsetUs = 0;
    int64_t lastDtsUs = 0;
    int64_t durationUs = 0;  // of the last packet: the step to the next expected stamp
  };

  State& At(int index);
  int64_t Micros(const State& s, int64_t units) const;

  std::vector<State> streams_;
  int64_t jumpUs_;
  int64_t offsetUs_ = 0;  // the newest timeline's offset
};
