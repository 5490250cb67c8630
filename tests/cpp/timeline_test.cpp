// Timeline: the stamps of live inputs made to rise across the 33-bit wrap,
// across jumps either way (marked), glitches and packets without stamps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "container/Timeline.h"

namespace {

constexpr int64_t kNo = Timeline::kNoTime;
constexpr int64_t kWrap = int64_t{1} << 33;  // MPEG-TS: 90 kHz ticks
constexpr int64_t kFrame = 3600;             // 40 ms at 90 kHz
constexpr int64_t kAudio = 1920;             // 1024 samples at 48 kHz, in 90 kHz ticks: 21.333 ms

struct In {
  int stream;
  int64_t pts, dts, duration;  // 90 kHz ticks
};
struct Out {
  int64_t ptsUs, dtsUs;
  bool discontinuity;
};
struct Case {
  const char* name;
  std::vector<In> in;
  std::vector<Out> out;
};

// 90 kHz ticks in microseconds, rounded to the nearest as libavutil rounds.
int64_t Us(int64_t ticks) { return (ticks * 100 + 4) / 9; }

TEST(Timeline, RisesAcrossWrapsJumpsAndGlitches) {
  const int64_t nearWrap = kWrap - 2 * kFrame;
  const int64_t later = 90000 * 10000;  // 10000 s
  const std::vector<Case> cases = {
      {"the 33-bit wrap is taken out",
       {{0, nearWrap, nearWrap, kFrame}, {0, kWrap - kFrame, kWrap - kFrame, kFrame}, {0, 0, 0, kFrame},
        {0, kFrame, kFrame, kFrame}},
       {{Us(nearWrap), Us(nearWrap), false},
        {Us(kWrap - kFrame), Us(kWrap - kFrame), false},
        {Us(kWrap), Us(kWrap), false},
        {Us(kWrap + kFrame), Us(kWrap + kFrame), false}}},
      {"stamps past the wrap already (libavformat's correction) go on as well",
       {{0, kWrap - kFrame, kWrap - kFrame, kFrame}, {0, kWrap, kWrap, kFrame}, {0, kFrame, kFrame, kFrame}},
       {{Us(kWrap - kFrame), Us(kWrap - kFrame), false},
        {Us(kWrap), Us(kWrap), false},
        {Us(kWrap + kFrame), Us(kWrap + kFrame), false}}},
      {"a jump forwards goes on one frame after the last stamp",
       {{0, 0, 0, kFrame}, {0, kFrame, kFrame, kFrame}, {0, later, later, kFrame}, {0, later + kFrame, later + kFrame, kFrame}},
       {{0, 0, false}, {40000, 40000, false}, {80000, 80000, true}, {120000, 120000, false}}},
      {"a jump backwards too",
       {{0, later, later, kFrame}, {0, later + kFrame, later + kFrame, kFrame}, {0, 0, 0, kFrame}, {0, kFrame, kFrame, kFrame}},
       {{Us(later), Us(later), false},
        {Us(later) + 40000, Us(later) + 40000, false},
        {Us(later) + 80000, Us(later) + 80000, true},
        {Us(later) + 120000, Us(later) + 120000, false}}},
      {"a step of less than a second is no jump",
       {{0, 0, 0, kFrame}, {0, 90000 / 2, 90000 / 2, kFrame}},
       {{0, 0, false}, {500000, 500000, false}}},
      {"a step back of more than a frame is a jump, however small against a second",
       {{0, 0, 0, kFrame}, {0, 90000, 90000, kFrame}, {0, 90000 - 2 * kFrame, 90000 - 2 * kFrame, kFrame}},
       {{0, 0, false}, {1000000, 1000000, false}, {1040000, 1040000, true}}},
      {"a small step back is moved to just after the last stamp, not marked",
       {{0, 0, 0, kFrame}, {0, kFrame, kFrame, kFrame}, {0, kFrame - 900, kFrame - 900, kFrame}},
       {{0, 0, false}, {40000, 40000, false}, {40001, 40001, false}}},
      {"the presentation time keeps its distance to the decoding time across a jump",
       {{0, 2 * kFrame, 0, kFrame}, {0, 2 * kFrame + later, later, kFrame}},
       {{80000, 0, false}, {120000, 40000, true}}},
      {"without a duration the last step stands for it",
       {{0, 0, 0, 0}, {0, kFrame, kFrame, 0}, {0, later, later, 0}},
       {{0, 0, false}, {40000, 40000, false}, {80000, 80000, true}}},
      {"a packet without stamps gets the next one expected",
       {{0, 0, 0, kFrame}, {0, kNo, kNo, kFrame}, {0, 2 * kFrame, 2 * kFrame, kFrame}},
       {{0, 0, false}, {40000, 40000, false}, {80000, 80000, false}}},
      {"sound that jumps with the pictures takes their new timeline",
       {{0, 0, 0, kFrame},
        {1, 0, 0, kAudio},
        {1, kAudio, kAudio, kAudio},
        {0, kFrame, kFrame, kFrame},
        {0, later, later, kFrame},
        {1, later, later, kAudio},
        {1, later + kAudio, later + kAudio, kAudio}},
       {{0, 0, false},
        {0, 0, false},
        {Us(kAudio), Us(kAudio), false},
        {40000, 40000, false},
        {80000, 80000, true},
        {80000, 80000, true},
        {80000 + Us(kAudio), 80000 + Us(kAudio), false}}},
      {"a stream that starts after a jump starts on the new timeline",
       {{0, 0, 0, kFrame}, {0, later, later, kFrame}, {1, later, later, kAudio}},
       {{0, 0, false}, {40000, 40000, true}, {40000, 40000, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline timeline;
    timeline.Stream(0, 1, 90000, 33, 40000);
    timeline.Stream(1, 1, 90000, 33, 21333);
    ASSERT_EQ(c.in.size(), c.out.size());
    for (size_t i = 0; i < c.in.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      const Timeline::Stamps s = timeline.Next(c.in[i].stream, c.in[i].pts, c.in[i].dts, c.in[i].duration);
      EXPECT_EQ(c.out[i].ptsUs, s.ptsUs);
      EXPECT_EQ(c.out[i].dtsUs, s.dtsUs);
      EXPECT_EQ(c.out[i].discontinuity, s.discontinuity);
    }
  }
}

// Milliseconds that wrap at 32 bits (FLV), and a restart: the stamps start
// over as at the start.
TEST(Timeline, OtherClocksAndRestart) {
  Timeline timeline;
  timeline.Stream(0, 1, 1000, 32, 0);
  const int64_t top = (int64_t{1} << 32) - 40;
  EXPECT_EQ(top * 1000, timeline.Next(0, top, top, 40).dtsUs);
  EXPECT_EQ((top + 40) * 1000, timeline.Next(0, 0, 0, 40).dtsUs);
  timeline.Restart();
  EXPECT_EQ(5000, timeline.Next(0, 5, 5, 40).dtsUs);
  // A stream nobody described counts microseconds and does not wrap.
  EXPECT_EQ(123, timeline.Next(3, 123, 123, 0).dtsUs);
  EXPECT_FALSE(timeline.Described(3));
  EXPECT_TRUE(timeline.Described(0));
}

}  // namespace
