// MIRVProcessor with its renditions encoded on several threads: the same
// bytes as on one thread, a failing rendition that stays alone, and worker
// threads that live exactly from SetThreads to the next setting or close.
// Built also with ThreadSanitizer (RDD_TSAN).
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MIRVProcessor.h"
#include "NativeOpenH264Encoder.h"
#include "VideoDecoder.h"
#include "registries.h"
#include "test_util.h"

using rdd::test::AccessUnits;
using rdd::test::ReadFixture;
using Bytes = std::vector<uint8_t>;

namespace {

struct Rung {
  int width, height, bitRate;
};

// Per picture, per slot: the access unit the slot produced (empty: none).
using Outputs = std::vector<std::vector<Bytes>>;

// Threads of this process.
int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
  }
  return n;
}

// The thread count once threads of earlier tests that are still ending have
// gone: the same count three times, 5 ms apart.
int SettledThreads() {
  int last = Threads();
  for (int same = 0, tries = 0; same < 2 && tries < 400; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int now = Threads();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

std::unique_ptr<MIRVProcessor> Processor(const std::vector<Rung>& ladder) {
  auto p = std::make_unique<MIRVProcessor>();
  p->open(static_cast<unsigned>(ladder.size()));
  p->decoder = new VideoDecoder();
  p->decoder->open();
  for (size_t k = 0; k < ladder.size(); ++k) {
    const unsigned index = static_cast<unsigned>(k + 1);
    p->apply(index, "videoWidth", std::to_string(ladder[k].width).c_str());
    p->apply(index, "videoHeight", std::to_string(ladder[k].height).c_str());
    p->apply(index, "videoBR", std::to_string(ladder[k].bitRate).c_str());
    p->apply(index, "videoFPS", "30");
    p->apply(index, "videoKey", "5");
  }
  p->start();
  return p;
}

// Decodes up to `pictures` pictures of the fixture and hands each to the
// processor's slots; `between(p, i)` runs before picture i.
Outputs Transcode(const std::string& fixture, const std::vector<Rung>& ladder, int threads, size_t pictures,
            const std::function<void(MIRVProcessor&, size_t)>& between = {}) {
  const std::vector<Bytes> units = AccessUnits(ReadFixture(fixture));
  Outputs out;
  testing::internal::CaptureStdout();
  {
    auto p = Processor(ladder);
    EXPECT_EQ(p->SetThreads(threads), threads);
    for (size_t i = 0; i < units.size() && out.size() < pictures; ++i) {
      if (between) between(*p, out.size());
      const Bytes& u = units[i];
      p->decoder->decode(reinterpret_cast<const signed char*>(u.data()), static_cast<int>(u.size()),
                         static_cast<uint32_t>(33 * i));
      if (!p->decoder->pictureReady) continue;
      // An access unit is new when the slot's encoder counted one more.
      std::vector<uint64_t> before;
      for (uint32_t s = 0; s < p->outputCount; ++s) {
        const NativeOpenH264Encoder* e = p->outputs[s].encoder;
        before.push_back(e != nullptr ? e->frameCount : 0);
      }
      p->write(nullptr, p->decoder->frame, static_cast<unsigned>(33 * i));
      std::vector<Bytes>& picture = out.emplace_back();
      for (uint32_t s = 0; s < p->outputCount; ++s) {
        const NativeOpenH264Encoder* e = p->outputs[s].encoder;
        const bool fresh = e != nullptr && e->frameCount > before[s] && e->output != nullptr;
        picture.push_back(fresh ? Bytes(e->output, e->output + e->outputSize) : Bytes());
      }
    }
  }
  testing::internal::GetCapturedStdout();
  return out;
}

TEST(MIRVParallel, EveryThreadCountGivesTheOneThreadBytes) {
  const struct {
    const char* fixture;
    std::vector<Rung> ladder;
  } cases[] = {
      // An ABR ladder, its largest rung not first; an odd size; a slot without
      // a size (the source's, opened by its first picture).
      {"sample_720p.h264", {{640, 360, 500000}, {1280, 720, 1500000}, {854, 480, 800000}, {321, 241, 300000}}},
      {"sample_720p.h264", {{0, 0, 900000}, {426, 240, 300000}}},
      // The source size changes mid-stream: the scalers are rebuilt on workers.
      {"avc_size_change.h264", {{320, 240, 200000}, {160, 120, 100000}, {0, 0, 300000}}},
  };
  for (const auto& c : cases) {
    const Outputs one = Transcode(c.fixture, c.ladder, 1, 10);
    ASSERT_FALSE(one.empty());
    for (const auto& picture : one) {
      for (const Bytes& unit : picture) EXPECT_FALSE(unit.empty()) << c.fixture << ": every slot encodes";
    }
    for (int threads = 2; threads <= static_cast<int>(c.ladder.size()); ++threads) {
      EXPECT_EQ(Transcode(c.fixture, c.ladder, threads, 10), one) << c.fixture << " on " << threads << " threads";
    }
  }
}

// A rendition whose encoder did not open (bit rate 0) and one whose encoder
// fails from picture 4 on give nothing; the others give their one-thread
// bytes on every picture.
TEST(MIRVParallel, AFailingRenditionLeavesTheOthersAlone) {
  const std::vector<Rung> ladder = {{640, 360, 500000}, {320, 180, 0}, {854, 480, 800000}, {426, 240, 300000}};
  auto failAt4 = [](MIRVProcessor& p, size_t picture) {
    if (picture == 4) p.outputs[2].encoder->status = -1;
  };
  const Outputs alone = Transcode("sample_720p.h264", {ladder[0], ladder[3]}, 1, 8);
  for (int threads : {1, 2, 4}) {
    const Outputs out = Transcode("sample_720p.h264", ladder, threads, 8, failAt4);
    ASSERT_EQ(out.size(), 8u);
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i][0], alone[i][0]) << threads << " threads, picture " << i;
      EXPECT_EQ(out[i][3], alone[i][1]) << threads << " threads, picture " << i;
      EXPECT_TRUE(out[i][1].empty());
      EXPECT_EQ(out[i][2].empty(), i >= 4) << threads << " threads, picture " << i;
    }
  }
}

TEST(MIRVParallel, WorkersLiveFromTheSettingToCloseOrTheNextSetting) {
  const std::vector<Bytes> units = AccessUnits(ReadFixture("avc_320x240_baseline.h264"));
  const std::vector<Rung> ladder = {{160, 120, 100000}, {96, 64, 80000}, {64, 48, 60000}, {320, 240, 200000}};
  testing::internal::CaptureStdout();
  const int base = SettledThreads();
  {
    // Idle workers, then close.
    auto p = Processor(ladder);
    EXPECT_EQ(p->threads(), 1);
    EXPECT_EQ(p->SetThreads(3), 3);
    EXPECT_EQ(Threads(), base + 2);
    EXPECT_EQ(p->SetThreads(100), 4) << "at most one thread per rendition";
    EXPECT_EQ(Threads(), base + 3);
    EXPECT_EQ(p->SetThreads(0), 1);
    EXPECT_EQ(Threads(), base);
    EXPECT_EQ(p->SetThreads(2), 2);
  }
  EXPECT_EQ(Threads(), base);
  for (int writes = 1; writes <= 3; ++writes) {
    // Close right after a write.
    auto p = Processor(ladder);
    p->SetThreads(4);
    for (int i = 0; i < writes; ++i) {
      const Bytes& u = units[static_cast<size_t>(i)];
      p->decoder->decode(reinterpret_cast<const signed char*>(u.data()), static_cast<int>(u.size()), 0);
      ASSERT_TRUE(p->decoder->pictureReady);
      p->write(nullptr, p->decoder->frame, 0);
    }
    EXPECT_EQ(p->outputs[3].encoder->frameCount, static_cast<uint64_t>(writes));
    p.reset();
    EXPECT_EQ(Threads(), base);
  }
  {
    MIRVProcessor none;
    none.open(0);
    EXPECT_EQ(none.SetThreads(4), 1) << "no renditions, no workers";
    MIRVProcessor one;
    one.open(1);
    EXPECT_EQ(one.SetThreads(4), 1);
  }
  EXPECT_EQ(Threads(), base);
  testing::internal::GetCapturedStdout();
}

}  // namespace
