// The NAL-unit iterator every H.264 scanner uses: where units begin and end
// for three- and four-byte start codes, what is no unit, and the header
// fields read from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "h264/nal_units.h"
#include "test_util.h"

using rdd::h264::NalUnit;
using rdd::h264::NalUnits;
using Bytes = std::vector<uint8_t>;

namespace {

struct Found {
  size_t start, payload, end;
  int type;
  bool operator==(const Found& o) const {
    return start == o.start && payload == o.payload && end == o.end && type == o.type;
  }
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{" << f.start << "," << f.payload << "," << f.end << ",type " << f.type << "}";
}

std::vector<Found> Walk(const Bytes& b) {
  std::vector<Found> out;
  for (const NalUnit& nal : NalUnits(b.data(), b.size())) out.push_back({nal.start, nal.payload, nal.end, nal.type()});
  return out;
}

}  // namespace

TEST(NalUnits, BoundariesOfEveryShape) {
  const struct {
    const char* name;
    Bytes bytes;
    std::vector<Found> units;
  } cases[] = {
      {"empty", {}, {}},
      {"no start code", {1, 2, 3, 4, 5}, {}},
      {"start code without header", {0, 0, 0, 1}, {}},
      {"three-byte start codes", {0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}, {{0, 3, 5, 7}, {5, 8, 10, 8}}},
      // The zero before 00 00 01 belongs to the next unit's start code.
      {"four-byte start codes", {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41, 0x9A},
       {{0, 4, 6, 5}, {6, 10, 12, 1}}},
      {"leading bytes are no unit", {9, 9, 0, 0, 1, 0x06, 5}, {{2, 5, 7, 6}}},
      {"a trailing start code ends the last unit", {0, 0, 1, 0x09, 0xF0, 0, 0, 1}, {{0, 3, 5, 9}}},
      // 00 00 03 is emulation prevention, not a start code.
      {"emulation prevention", {0, 0, 1, 0x65, 0, 0, 3, 1, 0x80}, {{0, 3, 9, 5}}},
      {"header byte only", {0, 0, 1, 0x41}, {{0, 3, 4, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Walk(c.bytes), c.units) << c.name;
  EXPECT_TRUE(Walk(Bytes()).empty());
  EXPECT_EQ(NalUnits(nullptr, 10).begin(), NalUnits(nullptr, 10).end());
}

TEST(NalUnits, HeaderFields) {
  const struct {
    Bytes bytes;
    int type, refIdc;
    bool slice, firstSlice, beforeSlices;
  } cases[] = {
      {{0, 0, 1, 0x65, 0x88}, 5, 3, true, true, false},   // IDR slice, first_mb_in_slice 0
      {{0, 0, 1, 0x41, 0x9A}, 1, 2, true, true, false},   // reference P slice
      {{0, 0, 1, 0x01, 0x9E}, 1, 0, true, true, false},   // non-reference slice
      {{0, 0, 1, 0x41, 0x20}, 1, 2, true, false, false},  // a later slice of its picture
      {{0, 0, 1, 0x41}, 1, 2, true, false, false},        // no byte after the header
      {{0, 0, 1, 0x41, 0, 0, 1, 0x09}, 1, 2, true, false, false},  // the next start code follows
      {{0, 0, 1, 0x67, 0x42}, 7, 3, false, false, true},
      {{0, 0, 1, 0x68, 0xCE}, 8, 3, false, false, true},
      {{0, 0, 1, 0x06, 0x05}, 6, 0, false, false, true},
      {{0, 0, 1, 0x09, 0xF0}, 9, 0, false, false, true},
      {{0, 0, 1, 0x0C, 0xFF}, 12, 0, false, false, false},  // filler
  };
  for (const auto& c : cases) {
    const NalUnit nal = *NalUnits(c.bytes.data(), c.bytes.size()).begin();
    SCOPED_TRACE(testing::Message() << "header " << int{c.bytes[3]});
    EXPECT_EQ(nal.type(), c.type);
    EXPECT_EQ(nal.refIdc(), c.refIdc);
    EXPECT_EQ(nal.slice(), c.slice);
    EXPECT_EQ(nal.firstSlice(), c.firstSlice);
    EXPECT_EQ(nal.beforeSlices(), c.beforeSlices);
  }
}

// Walking a real stream finds the units the ffmpeg command line wrote: the
// parameter sets first, IDR slices, and units that tile the stream from its
// first start code to its end.
TEST(NalUnits, TilesARealStream) {
  const Bytes stream = rdd::test::ReadFixture("avc_160x120_slices_bframes.h264");
  ASSERT_FALSE(stream.empty());
  std::vector<int> types;
  size_t expectStart = 0;
  for (const NalUnit& nal : NalUnits(stream.data(), stream.size())) {
    EXPECT_EQ(nal.start, expectStart);
    expectStart = nal.end;
    types.push_back(nal.type());
  }
  EXPECT_EQ(expectStart, stream.size());
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], rdd::h264::kSps);
  EXPECT_EQ(types[1], rdd::h264::kPps);
  EXPECT_GT(std::count(types.begin(), types.end(), rdd::h264::kIdrSlice), 0);
}

TEST(NalUnits, BeginsWithStartCode) {
  const struct {
    Bytes bytes;
    bool begins;
  } cases[] = {
      {{0, 0, 0, 1, 0x65}, true}, {{0, 0, 0, 1}, true}, {{0, 0, 1, 0x65}, false},
      {{0, 0, 0}, false},         {{1, 0, 0, 1}, false}, {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rdd::h264::BeginsWithStartCode(c.bytes.data(), static_cast<int>(c.bytes.size())), c.begins);
  }
  EXPECT_FALSE(rdd::h264::BeginsWithStartCode(nullptr, 8));
}
