// The growable buffer: how far each policy grows a block, when the block is
// reused, what a growth keeps, and that a refused growth leaves the old
// block as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "buffer.h"

namespace {

using rdd::GrowableBuffer;

// One Reserve call in a policy's sequence: the size asked for, the capacity expected after it, and
// whether the returned pointer equals the one before the call.
struct Step {
  size_t request;
  size_t capacity;  // after the request
  bool sameBlock;   // the block in place was reused
};

// Steps run in order on a single buffer built with this headroom and floor, so each expected
// capacity depends on the capacity the earlier steps left.
struct PolicyCase {
  const char* name;
  GrowableBuffer::Headroom headroom;
  size_t floor;
  std::vector<Step> steps;
};

TEST(GrowableBuffer, EachPolicyGrowsByItsRule) {
  // Half headroom adds half the request, halved by integer division: 100 gives 150, 151 gives 151
  // + 75 = 226, and 5 gives 5 + 2 = 7. A request at or below the capacity keeps the block. The
  // floor is a minimum size: with floor 4096, a request of 10 gets 4096. Once a request passes the
  // floor, headroom is added to the request itself, so 4097 gives 4097 + 2048 = 6145. Under the
  // exact policy, a first request of 0 still yields 1 byte.
  const PolicyCase cases[] = {
      {"exact", GrowableBuffer::kExact, 0,
       {{100, 100, false}, {100, 100, true}, {40, 100, true}, {101, 101, false}, {0, 101, true}}},
      {"exact, first request 0", GrowableBuffer::kExact, 0, {{0, 1, false}, {1, 1, true}}},
      {"half headroom", GrowableBuffer::kHalfHeadroom, 0,
       {{100, 150, false}, {150, 150, true}, {151, 226, false}, {7, 226, true}, {1, 226, true}}},
      {"half headroom, odd sizes round down", GrowableBuffer::kHalfHeadroom, 0,
       {{1, 1, false}, {3, 4, false}, {5, 7, false}}},
      {"floor", GrowableBuffer::kExact, 4096,
       {{10, 4096, false}, {4096, 4096, true}, {4097, 4097, false}, {5000, 5000, false}}},
      {"floor with headroom", GrowableBuffer::kHalfHeadroom, 4096,
       {{2000, 4096, false}, {4000, 4096, true}, {4097, 6145, false}}},
  };
  for (const PolicyCase& c : cases) {
    GrowableBuffer buffer(c.headroom, c.floor);
    EXPECT_EQ(buffer.data(), nullptr) << c.name;
    EXPECT_EQ(buffer.capacity(), 0u) << c.name;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The pointer from before the call tells a reused block apart from a new one.
      uint8_t* before = buffer.data();
      uint8_t* got = buffer.Reserve(s.request);
      ASSERT_NE(got, nullptr) << c.name << " step " << i;
      EXPECT_EQ(got, buffer.data()) << c.name << " step " << i;
      EXPECT_EQ(buffer.capacity(), s.capacity) << c.name << " step " << i;
      EXPECT_EQ(got == before, s.sameBlock) << c.name << " step " << i;
      // The whole capacity is usable (the sanitizer builds check this).
      std::memset(got, 0x5A, buffer.capacity());
    }
  }
}

TEST(GrowableBuffer, GrowingKeepsWhatItIsAskedToKeep) {
  struct Case {
    const char* name;
    size_t keep;      // bytes asked to be kept
    size_t expected;  // bytes that must come through
  };
  const Case cases[] = {
      {"nothing", 0, 0},
      {"a part", 5, 5},
      {"all of it", 8, 8},
      {"more than the old block: only the old block", 100, 8},
  };
  for (const Case& c : cases) {
    GrowableBuffer buffer;
    uint8_t* old = buffer.Reserve(8);
    ASSERT_NE(old, nullptr);
    for (int i = 0; i < 8; ++i) old[i] = static_cast<uint8_t>(i + 1);
    // The keep count is capped at the old block's 8 bytes, which is why asking to keep 100 expects
    // only 8 to come through.
    uint8_t* grown = buffer.ReserveKeeping(64, c.keep);
    ASSERT_NE(grown, nullptr) << c.name;
    EXPECT_EQ(buffer.capacity(), 64u) << c.name;
    for (size_t i = 0; i < c.expected; ++i) EXPECT_EQ(grown[i], i + 1) << c.name << " byte " << i;
  }
  // A request that fits keeps everything without copying.
  GrowableBuffer buffer;
  uint8_t* block = buffer.Reserve(16);
  ASSERT_NE(block, nullptr);
  std::memset(block, 7, 16);
  // Twelve bytes fit in the 16 already held, so the same block comes back. All 16 bytes stay as
  // they were, not just the 4 asked for.
  EXPECT_EQ(buffer.ReserveKeeping(12, 4), block);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 7);
}

TEST(GrowableBuffer, RefusedGrowthLeavesTheOldBlock) {
  for (GrowableBuffer::Headroom headroom : {GrowableBuffer::kExact, GrowableBuffer::kHalfHeadroom}) {
    GrowableBuffer buffer(headroom);
    uint8_t* block = buffer.Reserve(32);
    ASSERT_NE(block, nullptr);
    const size_t capacity = buffer.capacity();
    std::memset(block, 0xC3, capacity);
    // Both refusals return null. The checks after them show that the data pointer, the capacity
    // and every filled byte are unchanged.
    EXPECT_EQ(buffer.Reserve(GrowableBuffer::kMaxSize + 1), nullptr);
    EXPECT_EQ(buffer.ReserveKeeping(SIZE_MAX, capacity), nullptr);
    EXPECT_EQ(buffer.data(), block);
    EXPECT_EQ(buffer.capacity(), capacity);
    for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(block[i], 0xC3) << i;
    // Still usable afterwards.
    EXPECT_EQ(buffer.Reserve(capacity), block);
  }
  // A buffer that has never held a block stays empty after a refusal.
  GrowableBuffer empty;
  EXPECT_EQ(empty.Reserve(SIZE_MAX), nullptr);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.capacity(), 0u);
}

TEST(GrowableBuffer, ReleaseEmptiesAndTheBufferCanGrowAgain) {
  // The floor outlives Release: after it, a request of 10 again gets 64 bytes.
  GrowableBuffer buffer(GrowableBuffer::kExact, 64);
  ASSERT_NE(buffer.Reserve(10), nullptr);
  buffer.Release();
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
  buffer.Release();  // twice is harmless
  ASSERT_NE(buffer.Reserve(10), nullptr);
  EXPECT_EQ(buffer.capacity(), 64u);
}

}  // namespace
