// Both OpenH264 paths treat an odd picture size alike: they encode the even
// part of the picture and say so once at open.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "NativeOpenH264Encoder.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"
#include "registries.h"
#include "ffmpeg/picture.h"
#include "test_util.h"

using rdd::test::Printed;

namespace {

constexpr int kW = 641, kH = 361;

std::vector<uint8_t> Gradient(int t) {
  std::vector<uint8_t> p(static_cast<size_t>(rdd::I420Layout{kW, kH}.BufferSize()), 128);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) p[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>((x / 3 + y / 2 + 5 * t) & 0xFF);
  return p;
}

// Decodes `stream` and checks each picture is 640x360 and its luma is the
// input's top-left 640x360.
void ExpectCroppedPictures(const std::vector<uint8_t>& stream, int count) {
  VideoDecoder d;
  int pictures = 0;
  // The decoder's printed lines are kept off the test output by running the whole decode inside
  // Printed.
  Printed([&] {
    d.open();
    for (const auto& u : rdd::test::AccessUnits(stream)) {
      int r = d.decode(rdd::test::Signed(u), static_cast<int>(u.size()), 0);
      // A return of 1 means a picture is ready in d.frame, and next() is asked for more until it
      // stops returning 1, so one access unit may yield several pictures.
      while (r == 1) {
        EXPECT_EQ(d.frame->width, 640);
        EXPECT_EQ(d.frame->height, 360);
        const auto input = Gradient(pictures);
        double se = 0;
        for (int y = 0; y < 360; ++y)
          for (int x = 0; x < 640; ++x) {
            // Decoded rows are linesize[0] bytes apart while input rows are kW (641) bytes apart,
            // so each pixel is compared with the input's top-left 640x360 region.
            const double diff = d.frame->data[0][y * d.frame->linesize[0] + x] - input[static_cast<size_t>(y) * kW + x];
            se += diff * diff;
          }
        // PSNR of the luma over 640x360 pixels must exceed 30 dB. The 1e-9 keeps the division
        // finite when the two planes are identical, and the picture index names a failing picture.
        EXPECT_GT(10 * std::log10(255.0 * 255.0 * 640 * 360 / (se + 1e-9)), 30.0) << pictures;
        ++pictures;
        r = d.next();
      }
    }
    while (d.drain() == 1) ++pictures;
  });
  EXPECT_EQ(pictures, count);
}

// Both encoder paths must print this exact line at open for a 641x361 picture, dropping one column
// and one row.
const char* kLine = "AVC encoder: odd picture size 641x361, encoding 640x360 (last column or row cropped)\n";

TEST(OddPictureSize, DirectOpenH264EncoderCropsAndSaysSo) {
  NativeOpenH264Encoder* e = avc_opn_enc_ctx.NewCodec();
  e->width = kW;
  e->height = kH;
  e->frameRate = 25;
  e->bitRate = 2000000;
  const std::string printed = Printed([&] { e->open(); });
  EXPECT_NE(printed.find(kLine), std::string::npos) << printed;
  ASSERT_EQ(e->status, 0);
  std::vector<uint8_t> stream;
  for (int t = 0; t < 3; ++t) {
    auto p = Gradient(t);
    ASSERT_EQ(e->encode(p.data(), static_cast<int>(p.size()), static_cast<unsigned>(t * 40)), 1) << t;
    // The stream is built by appending each access unit as it comes out, then decoded after the
    // encoder is removed.
    stream.insert(stream.end(), e->output, e->output + e->outputSize);
  }
  avc_opn_enc_ctx.RemoveCodec(e->handle);
  ExpectCroppedPictures(stream, 3);
}

TEST(OddPictureSize, LibavcodecPathCropsAndSaysSo) {
  VideoEncoder* e = avc_enc_ctx.NewCodec();
  e->width = kW;
  e->height = kH;
  e->frameRate = 25;
  e->bitRate = 2000000;
  const std::string printed = Printed([&] { e->open(); });
  EXPECT_NE(printed.find(kLine), std::string::npos) << printed;
  ASSERT_EQ(e->status, 0);
  std::vector<uint8_t> stream;
  for (int t = 0; t < 3; ++t) {
    auto p = Gradient(t);
    std::vector<signed char> buffer(p.begin(), p.end());
    int r = 0;
    Printed([&] { r = e->encode(buffer.data(), static_cast<int>(buffer.size()), static_cast<unsigned>(t * 40)); });
    ASSERT_EQ(r, 1) << t;
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + e->outputSize);
  }
  Printed([&] { avc_enc_ctx.RemoveCodec(e->handle); });
  ExpectCroppedPictures(stream, 3);
}

}  // namespace
