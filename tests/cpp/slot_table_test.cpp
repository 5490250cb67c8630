// Handles from the slot table and the in-flight guard: values never reused,
// stale and foreign values finding nothing, overlapping calls refused, a
// removal waiting for the running call. The threaded cases also run in the
// ThreadSanitizer build, on real decoders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "VideoDecoder.h"
#include "address.h"
#include "in_flight.h"
#include "registries.h"
#include "slot_table.h"
#include "test_util.h"

using rdd::test::AccessUnits;
using rdd::test::Printed;
using rdd::test::ReadFixture;

namespace {

struct Thing {
  int value = 0;
};

using Table = rdd::SlotTable<Thing>;

TEST(SlotTable, HandlesArePositiveAndNeverReused) {
  static Table table;
  std::set<int64_t> seen;
  Thing things[3];
  for (int i = 0; i < 3000; ++i) {
    Thing* t = &things[i % 3];
    const int64_t h = table.Insert(t);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(seen.insert(h).second) << "handle " << h << " issued twice";
    EXPECT_EQ(table.Find(h), t);
    // Every other one is kept open a little longer: slots come back out of order.
    if (i % 2 == 0) {
      EXPECT_EQ(table.Remove(h), t);
    }
  }
  for (int64_t h : seen) table.Remove(h);
  for (int64_t h : seen) EXPECT_EQ(table.Find(h), nullptr);
}

TEST(SlotTable, StaleForeignAndMadeUpValuesFindNothing) {
  static Table mine;
  static Table other;
  Thing a, b;
  const int64_t stale = mine.Insert(&a);
  EXPECT_EQ(mine.Remove(stale), &a);
  const int64_t fresh = mine.Insert(&b);  // same slot, next generation
  EXPECT_NE(stale, fresh);
  EXPECT_EQ(stale & Table::kIndexMask, fresh & Table::kIndexMask);
  EXPECT_EQ(mine.Find(stale), nullptr);
  EXPECT_EQ(mine.Remove(stale), nullptr);
  EXPECT_EQ(mine.Find(fresh), &b);  // the second removal left it alone

  const int64_t foreign = other.Insert(&a);
  EXPECT_EQ(foreign & Table::kIndexMask, fresh & Table::kIndexMask);
  EXPECT_EQ(mine.Find(foreign), nullptr);
  EXPECT_EQ(other.Find(fresh), nullptr);

  for (int64_t made_up : std::vector<int64_t>{int64_t{0}, int64_t{-1}, int64_t{1}, fresh + 1, fresh ^ (int64_t{1} << 40),
                          INT64_MAX, INT64_MIN, rdd::ToHandle(&b)}) {
    EXPECT_EQ(mine.Find(made_up), nullptr) << made_up;
    Table::Slot* slot = nullptr;
    Thing* found = nullptr;
    EXPECT_EQ(mine.Enter(made_up, &slot, &found), Table::Entry::kNoInstance) << made_up;
  }
  mine.Remove(fresh);
  other.Remove(foreign);
}

TEST(InFlight, OverlappingCallIsRefusedWithOneLine) {
  static Table table;
  Thing t;
  const int64_t h = table.Insert(&t);
  rdd::InFlight<Thing> first(table, h, "Thing.work");
  ASSERT_TRUE(first);
  std::string printed;
  std::thread([&] {
    printed = Printed([&] {
      rdd::InFlight<Thing> second(table, h, "Thing.work");
      EXPECT_FALSE(second);
      EXPECT_TRUE(second.refused());
    });
  }).join();
  EXPECT_EQ(printed, "Thing.work refused: another call on this instance is running\n");
  // A removal from inside the call on the same thread would wait for itself.
  EXPECT_EQ(Printed([&] { EXPECT_EQ(table.Remove(h), nullptr); }),
            "close refused: called from inside a call on the same instance\n");
  EXPECT_EQ(table.Find(h), &t);
}

TEST(InFlight, RemovalWaitsForTheRunningCall) {
  static Table table;
  Thing t;
  const int64_t h = table.Insert(&t);
  std::atomic<bool> inside{false};
  std::atomic<bool> callDone{false};
  std::thread caller([&] {
    rdd::InFlight<Thing> call(table, h, "Thing.work");
    ASSERT_TRUE(call);
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    call->value = 42;
    callDone = true;
  });
  while (!inside) std::this_thread::yield();
  Thing* removed = table.Remove(h);
  EXPECT_TRUE(callDone.load());
  EXPECT_EQ(removed, &t);
  EXPECT_EQ(t.value, 42);
  caller.join();
  rdd::InFlight<Thing> after(table, h, "Thing.work");
  EXPECT_FALSE(after);
  EXPECT_FALSE(after.refused());
}

// Two threads decoding through one handle, and a close racing a decode, a
// thousand times each on real decoders. Every call either runs alone or is
// refused; no decode ever runs on a freed decoder.
TEST(InFlight, RealDecodersUnderOverlapAndCloseDuringACall) {
  const std::vector<uint8_t> stream = ReadFixture("avc_320x240_baseline.h264");
  const auto units = AccessUnits(stream);
  ASSERT_FALSE(units.empty());
  const std::vector<uint8_t>& idr = units[0];
  auto decode = [&](int64_t handle) {
    rdd::InFlight<VideoDecoder> decoder(avc_dec_ctx, handle, "AVCDecoder.decode");
    if (!decoder) return decoder.refused() ? -2 : -3;
    return decoder->decode(reinterpret_cast<const signed char*>(idr.data()),
                           static_cast<int>(idr.size()), 0);
  };
  auto close = [](int64_t handle) {
    VideoDecoder* d = avc_dec_ctx.Take(handle);
    if (d == nullptr) return false;
    avc_dec_ctx.Destroy(d);
    return true;
  };

  int refused = 0;
  int closedFirst = 0;
  std::string failures;
  const std::string printed = Printed([&] {
    for (int round = 0; round < 1000; ++round) {
      VideoDecoder* d = avc_dec_ctx.NewCodec();
      ASSERT_NE(d, nullptr);
      d->open();
      const int64_t h = d->handle;
      std::atomic<int> go{0};
      int r1 = 0, r2 = 0;
      std::thread a([&] {
        ++go;
        while (go < 2) {
        }
        r1 = decode(h);
      });
      std::thread b([&] {
        ++go;
        while (go < 2) {
        }
        r2 = decode(h);
      });
      a.join();
      b.join();
      for (int r : {r1, r2}) {
        ASSERT_TRUE(r == 0 || r == 1 || r == -2) << r;
        refused += r == -2;
      }

      bool closed = false;
      int during = 0;
      go = 0;
      std::thread c([&] {
        ++go;
        while (go < 2) {
        }
        during = decode(h);
      });
      std::thread e([&] {
        ++go;
        while (go < 2) {
        }
        closed = close(h);
      });
      c.join();
      e.join();
      EXPECT_TRUE(closed);
      ASSERT_TRUE(during == 0 || during == 1 || during == -3) << during;
      closedFirst += during == -3;
      EXPECT_EQ(decode(h), -3);
      EXPECT_FALSE(close(h));
    }
  });
  EXPECT_EQ(printed.find("Failure"), std::string::npos) << printed.substr(printed.find("Failure") - 100, 600);
  std::printf("1000 rounds: %d overlapping decodes refused, %d closes came first\n", refused,
              closedFirst);
}

}  // namespace
