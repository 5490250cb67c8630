// What MIRVProcessor hands its RenditionSink: one call per slot and input, in
// slot order, "skipped" where a slot has nothing, nothing more once the sink
// refused, and the same calls whatever the number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MIRVProcessor.h"
#include "RenditionSink.h"
#include "VideoDecoder.h"
#include "test_util.h"

using rdd::test::AccessUnits;
using rdd::test::ReadFixture;
using Bytes = std::vector<uint8_t>;

namespace {

struct Call {
  uint32_t index;
  uint32_t timestamp;
  bool skipped;
  Bytes unit;
  bool operator==(const Call& o) const {
    return index == o.index && timestamp == o.timestamp && skipped == o.skipped && unit == o.unit;
  }
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << c.index << " @" << c.timestamp << (c.skipped ? " skipped" : " ") << c.unit.size() << "}";
}

// Records every delivery; refuses the delivery number `refuseAt` (1-based,
// 0: never) of each call into the processor and, like a Java receiver that
// threw, any delivery after it.
class RecordingSink : public RenditionSink {
 public:
  explicit RecordingSink(size_t refuseAt = 0) : refuseAt_(refuseAt) {}

  bool Deliver(uint32_t index, uint32_t timestamp, const uint8_t* data, int32_t size) override {
    EXPECT_FALSE(refused_) << "a delivery after the sink refused";
    calls.push_back({index, timestamp, data == nullptr, data != nullptr ? Bytes(data, data + size) : Bytes()});
    if (refuseAt_ != 0 && ++inCall_ >= refuseAt_) refused_ = true;
    return !refused_;
  }

  // The next call into the processor (a Java exception is cleared by then).
  void Reset() {
    inCall_ = 0;
    refused_ = false;
  }

  std::vector<Call> calls;

 private:
  size_t refuseAt_;
  size_t inCall_ = 0;
  bool refused_ = false;
};

struct Slot {
  unsigned index;
  int width, height;
};

std::unique_ptr<MIRVProcessor> Processor(const std::vector<Slot>& slots, int threads) {
  auto p = std::make_unique<MIRVProcessor>();
  EXPECT_NE(p->open(static_cast<unsigned>(slots.size())), 0);
  EXPECT_TRUE(p->OpenDecoder());
  for (const Slot& s : slots) {
    p->apply(s.index, "videoWidth", std::to_string(s.width).c_str());
    p->apply(s.index, "videoHeight", std::to_string(s.height).c_str());
    p->apply(s.index, "videoBR", "200000");
    p->apply(s.index, "videoFPS", "25");
    p->apply(s.index, "videoKey", "10");
  }
  p->start();
  EXPECT_EQ(p->SetThreads(threads), std::min<int>(threads, static_cast<int>(slots.size())));
  return p;
}

int Transcode(MIRVProcessor& p, RenditionSink* sink, const Bytes& unit, uint32_t timestamp) {
  uint8_t* in = p.InputBuffer(static_cast<int>(unit.size()));
  if (in == nullptr) return -2;
  std::memcpy(in, unit.data(), unit.size());
  return p.transcode(sink, static_cast<int>(unit.size()), timestamp);
}

// Every access unit of the fixture at 40 ms spacing, then flush; every call
// the sink got. `refuseAt` as in RecordingSink, reset after each input.
std::vector<Call> Deliveries(const std::string& fixture, const std::vector<Slot>& slots, int threads,
                      size_t refuseAt = 0, int* flushed = nullptr) {
  const std::vector<Bytes> units = AccessUnits(ReadFixture(fixture));
  RecordingSink sink(refuseAt);
  rdd::test::Printed([&] {
    auto p = Processor(slots, threads);
    for (size_t i = 0; i < units.size(); ++i) {
      Transcode(*p, &sink, units[i], static_cast<uint32_t>(40 * i));
      sink.Reset();
    }
    const int n = p->flush(&sink);
    sink.Reset();
    if (flushed != nullptr) *flushed = n;
  });
  return sink.calls;
}

const std::vector<Slot> kLadder = {{7, 160, 120}, {3, 96, 72}, {5, 64, 48}};

// The slots' indexes, in the order apply() first named them.
std::vector<uint32_t> Order(const std::vector<Call>& calls, size_t from, size_t n) {
  std::vector<uint32_t> out;
  for (size_t i = from; i < from + n && i < calls.size(); ++i) out.push_back(calls[i].index);
  return out;
}

}  // namespace

// Each input gives one call per slot in slot order: the reorder delay of a
// stream with B pictures as "skipped" calls stamped with their input, then
// an access unit per slot for every picture, flush included.
TEST(MIRVDelivery, OneCallPerSlotInSlotOrder) {
  int flushed = 0;
  const std::vector<Call> calls = Deliveries("avc_160x120_slices_bframes.h264", kLadder, 1, 0, &flushed);
  const size_t pictures = 40;
  ASSERT_EQ(calls.size() % kLadder.size(), 0u);
  for (size_t at = 0; at < calls.size(); at += kLadder.size()) {
    EXPECT_EQ(Order(calls, at, kLadder.size()), (std::vector<uint32_t>{7, 3, 5})) << "call " << at;
    for (size_t k = 1; k < kLadder.size(); ++k) {
      EXPECT_EQ(calls[at + k].timestamp, calls[at].timestamp) << "one picture, one stamp";
      EXPECT_EQ(calls[at + k].skipped, calls[at].skipped);
    }
  }
  size_t skipped = 0, delivered = 0;
  for (const Call& c : calls) (c.skipped ? skipped : delivered)++;
  EXPECT_EQ(delivered, pictures * kLadder.size()) << "every picture in every rendition";
  EXPECT_GT(skipped, 0u) << "the reorder delay gives skipped calls";
  EXPECT_GT(flushed, 0);
  // The skipped calls come first and carry the stamps of the inputs that gave them.
  for (size_t i = 0; i < skipped; ++i) {
    EXPECT_TRUE(calls[i].skipped);
    EXPECT_EQ(calls[i].timestamp, 40 * (i / kLadder.size()));
  }
  // Each rendition starts with an IDR picture.
  for (size_t k = 0; k < kLadder.size(); ++k) {
    const Bytes& first = calls[skipped + k].unit;
    bool idr = false;
    for (size_t i = 0; i + 3 < first.size() && !idr; ++i) {
      idr = first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1 && (first[i + 3] & 0x1F) == 5;
    }
    EXPECT_TRUE(idr) << "slot " << k;
  }
}

// An input that makes no picture gives one skipped call per slot with its
// own stamp; input without a start code too.
TEST(MIRVDelivery, InputWithoutAPictureIsSkippedInEverySlot) {
  RecordingSink sink;
  rdd::test::Printed([&] {
    auto p = Processor(kLadder, 1);
    EXPECT_EQ(Transcode(*p, &sink, Bytes{1, 2, 3, 4, 5}, 1234), -1);
    EXPECT_EQ(Transcode(*p, &sink, Bytes{0, 0, 0, 1, 0x09, 0xF0}, 1274), 0);
    EXPECT_EQ(p->flush(&sink), 0);
  });
  const std::vector<Call> expected = {{7, 1234, true, {}}, {3, 1234, true, {}}, {5, 1234, true, {}},
                                      {7, 1274, true, {}}, {3, 1274, true, {}}, {5, 1274, true, {}}};
  EXPECT_EQ(sink.calls, expected);
}

// Once the sink refuses, the call ends: no further slot, and no further
// picture of the same input or of flush, is delivered. The next call goes on.
TEST(MIRVDelivery, NothingAfterTheSinkRefuses) {
  const std::string fixture = "avc_160x120_slices_bframes.h264";
  const std::vector<Bytes> units = AccessUnits(ReadFixture(fixture));
  for (int threads : {1, 3}) {
    RecordingSink sink;
    int before = 0, flushedAfterRefusal = 0, flushedRest = 0;
    rdd::test::Printed([&] {
      auto p = Processor(kLadder, threads);
      for (size_t i = 0; i < units.size(); ++i) Transcode(*p, &sink, units[i], static_cast<uint32_t>(40 * i));
      before = static_cast<int>(sink.calls.size());
      // The second slot of the first flushed picture refuses.
      RecordingSink refusing(2);
      flushedAfterRefusal = p->flush(&refusing);
      EXPECT_EQ(refusing.calls.size(), 2u) << threads << " threads";
      // The pictures left are handed over by the next flush.
      flushedRest = p->flush(&sink);
    });
    EXPECT_EQ(flushedAfterRefusal, 1) << threads << " threads";
    EXPECT_GT(flushedRest, 0) << threads << " threads";
    EXPECT_EQ(sink.calls.size() - before, flushedRest * kLadder.size());
  }
  // A sink that refuses the second delivery of every input gets exactly two
  // calls per input and for flush (the first two slots), and the first
  // slots' access units are those of a run without refusals.
  const std::vector<Call> all = Deliveries(fixture, kLadder, 1);
  const std::vector<Call> cut = Deliveries(fixture, kLadder, 1, 2);
  ASSERT_EQ(cut.size(), 2 * (units.size() + 1));
  std::vector<Call> firstSlot, firstSlotAll;
  for (const Call& c : cut) {
    if (c.index == 7 && !c.skipped) firstSlot.push_back(c);
  }
  for (const Call& c : all) {
    if (c.index == 7 && !c.skipped) firstSlotAll.push_back(c);
  }
  for (size_t i = 0; i + 1 < cut.size(); i += 2) EXPECT_EQ(Order(cut, i, 2), (std::vector<uint32_t>{7, 3}));
  ASSERT_FALSE(firstSlot.empty());
  ASSERT_LE(firstSlot.size(), firstSlotAll.size());
  EXPECT_TRUE(std::equal(firstSlot.begin(), firstSlot.end(), firstSlotAll.begin()));
}

// Renditions on several threads: the very same calls, in the same order, as
// on one thread, refusals included.
TEST(MIRVDelivery, ThreadsGiveTheOneThreadCalls) {
  for (const char* fixture : {"avc_160x120_slices_bframes.h264", "avc_size_change.h264"}) {
    for (size_t refuseAt : {size_t{0}, size_t{2}}) {
      const std::vector<Call> one = Deliveries(fixture, kLadder, 1, refuseAt);
      ASSERT_FALSE(one.empty());
      for (int threads : {2, 3}) {
        EXPECT_EQ(Deliveries(fixture, kLadder, threads, refuseAt), one)
            << fixture << " on " << threads << " threads, refusing at " << refuseAt;
      }
    }
  }
}
