/*
 * Runs the OpenH264 side of the encoders against the real library: the loader's states and printed
 * lines, how encoder parameters are corrected and built, and how encoded layers are sized and
 * copied. It also drives NativeOpenH264Encoder, VideoEncoder and the paced bit-rate path from end
 * to end. Helpers build I420 pictures as packed Y, U and V planes, either seeded noise or a moving
 * gradient, find NAL unit types in the output, and read the library's default parameters. Many
 * tests capture standard output, either to check the lines the code prints or to keep them quiet.
 * The library is loaded through OpenH264Loader before its functions are fetched, which
 * LibraryDefaults and several tests do first.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "NativeOpenH264Encoder.h"
#include "VideoEncoder.h"
#include "openh264/COpenLoader.h"
#include "openh264/encoder.h"
#include "openh264/encoder_params.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace fs = std::filesystem;

namespace {

// The system OpenH264 the build linked into the working directory.
std::string SystemOpenH264() { return fs::canonical(rdd::platform::kOpenH264Path).string(); }

// The directory name carries the process id, and anything left there by an earlier run is removed
// so that each test starts from an empty directory.
std::string TempDir(const char* tag) {
  fs::path dir = fs::temp_directory_path() / (std::string("rdd-") + tag + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

std::vector<uint8_t> NoisePicture(int w, int h, unsigned seed) {
  // An I420 picture is w*h luma bytes plus two quarter-size chroma planes, so w*h*3/2 bytes:
  // 320x240 gives 115200, the size named in the refusal line further down.
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
  // Seeding makes each picture repeatable, and only the low byte of each draw is kept.
  std::mt19937 r(seed);
  for (auto& b : p) b = static_cast<uint8_t>(r());
  return p;
}

// A smooth moving gradient: compresses well, like camera pictures.
std::vector<uint8_t> GradientPicture(int w, int h, int t) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x + y + 3 * t);
  // Both chroma planes are a flat 128.
  for (size_t i = static_cast<size_t>(w) * h; i < p.size(); ++i) p[i] = 128;
  return p;
}

bool HasNal(const uint8_t* d, int n, int type) {
  // The scan looks for the three-byte start code 00 00 01, which also matches the last three bytes
  // of a four-byte start code. It takes the type from the low five bits of the following header
  // byte: 0x67 & 0x1F is 7 and 0x65 & 0x1F is 5.
  for (int i = 0; i + 3 < n; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1F) == type) return true;
  return false;
}

// An encoder is created here only to read GetDefaultParams, then destroyed. Tests compare against
// these values for every field left to the library.
SEncParamExt LibraryDefaults() {
  EncoderLibFunctions fns{};
  OpenH264Loader().LoadQuietly();
  OpenH264Loader().GetLibFunctions(&fns);
  ISVCEncoder* e = nullptr;
  fns.createEncoder(&e);
  SEncParamExt d{};
  e->GetDefaultParams(&d);
  fns.destroyEncoder(e);
  return d;
}

// --- loader -------------------------------------------------------------------

TEST(COpenLoader, NothingBeforeTheFirstLoad) {
  // A loader that has never run LoadLib reports state 0 and fills no function pointers.
  COpenLoaderImpl loader;
  EncoderLibFunctions fns{};
  EXPECT_EQ(loader.GetLibFunctions(&fns), 0);
  EXPECT_EQ(fns.createEncoder, nullptr);
  EXPECT_EQ(fns.destroyEncoder, nullptr);
  EXPECT_EQ(fns.getCodecVersion, nullptr);
}

// The path does not exist yet, so the first loads must fail.
TEST(COpenLoader, MissingFileIsRetriedUntilItIsInPlace) {
  const std::string dir = TempDir("loader");
  const std::string path = dir + "/libopenh264.so";
  COpenLoaderImpl loader(path.c_str());

  testing::internal::CaptureStdout();
  // Each failed load returns 0 and prints its line again, so failure is not remembered and a later
  // call tries once more.
  EXPECT_EQ(loader.LoadLib(), 0);
  EXPECT_EQ(loader.LoadLib(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "could not load pointers\ncould not load pointers\n");
  EXPECT_EQ(loader.libraryHandle, nullptr);

  // A symlink to the linked system library puts a loadable file at the path the loader was given.
  fs::create_symlink(SystemOpenH264(), path);
  testing::internal::CaptureStdout();
  // The first successful load returns 2 and prints "loaded pointers". A second call also returns 2
  // but prints "pointers pre loaded", showing that the library is not opened again.
  EXPECT_EQ(loader.LoadLib(), 2);
  EXPECT_EQ(loader.LoadLib(), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "loaded pointers\npointers pre loaded\n");

  EncoderLibFunctions fns{};
  EXPECT_EQ(loader.GetLibFunctions(&fns), 2);
  ASSERT_NE(fns.createEncoder, nullptr);
  ASSERT_NE(fns.destroyEncoder, nullptr);
  ASSERT_NE(fns.getCodecVersion, nullptr);
  // Calling getCodecVersion proves the fetched pointer reaches a live library.
  EXPECT_GE(fns.getCodecVersion().uMajor, 1u);
  fs::remove_all(dir);
}

TEST(COpenLoader, LibraryWithoutTheEncoderEntryPointsIsNotLoaded) {
  // libavutil opens fine but is not OpenH264.
  Dl_info info{};
  // dladdr finds the shared object that holds av_malloc, a library that opens but lacks the
  // encoder entry points.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&av_malloc), &info), 0);
  COpenLoaderImpl loader(info.dli_fname);
  testing::internal::CaptureStdout();
  EXPECT_EQ(loader.LoadLib(), 0);
  // Missing symbols give the same 0 and line as a missing file, and the handle is left null.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "could not load pointers\n");
  EncoderLibFunctions fns{};
  EXPECT_EQ(loader.GetLibFunctions(&fns), 0);
  EXPECT_EQ(fns.createEncoder, nullptr);
  EXPECT_EQ(fns.destroyEncoder, nullptr);
  EXPECT_EQ(loader.libraryHandle, nullptr);
}

TEST(COpenLoader, TheLibrarysLoaderUsesTheFixedRelativePath) {
  // Tests run in the working directory that holds the library.
  OpenH264Loader().LoadQuietly();
  // The shared loader's state is read with load(); 2 is the loaded state seen above.
  EXPECT_EQ(OpenH264Loader().state.load(), 2);
}

// --- parameters ---------------------------------------------------------------

struct CorrectionCase {
  // The first four values are inputs and the last four are what CorrectSettings must return.
  uint32_t frameRate, keyInterval, maxQp, minQp;
  uint32_t wantFrameRate, wantKeyInterval, wantMaxQp, wantMinQp;
};

TEST(OpenH264Params, CorrectSettingsTable) {
  SEncParamExt defaults{};
  // Only the qp bounds of the defaults matter here: a maxQp of 0 takes 51 from them, while set
  // bounds such as 40 and 20 are kept.
  defaults.iMaxQp = 51;
  defaults.iMinQp = 0;
  // A frame rate of 0 or above 60 becomes 30, and 60 or below is kept. The key interval is
  // corrected after the frame rate and from it: 0 becomes 4 times the rate (25 gives 100, a
  // corrected 30 gives 120), above 480 becomes 8 times the rate (25 gives 200, 30 gives 240), and
  // 480 itself is kept.
  const CorrectionCase cases[] = {
      {0, 60, 0, 0, 30, 60, 51, 0},      {61, 60, 0, 0, 30, 60, 51, 0},
      {60, 60, 40, 20, 60, 60, 40, 20},  {15, 60, 0, 0, 15, 60, 51, 0},
      {25, 0, 0, 0, 25, 100, 51, 0},     {25, 481, 0, 0, 25, 200, 51, 0},
      {25, 480, 0, 0, 25, 480, 51, 0},   {0, 0, 0, 0, 30, 120, 51, 0},
      {0, 481, 0, 0, 30, 240, 51, 0},    {1, 1, 30, 0, 1, 1, 30, 0},
  };
  for (const auto& c : cases) {
    rdd::openh264::EncoderSettings s;
    s.frameRate = c.frameRate;
    s.keyInterval = c.keyInterval;
    s.maxQp = c.maxQp;
    s.minQp = c.minQp;
    const auto out = rdd::openh264::CorrectSettings(s, defaults);
    SCOPED_TRACE(testing::Message() << c.frameRate << "/" << c.keyInterval);
    EXPECT_EQ(out.frameRate, c.wantFrameRate);
    EXPECT_EQ(out.keyInterval, c.wantKeyInterval);
    EXPECT_EQ(out.maxQp, c.wantMaxQp);
    EXPECT_EQ(out.minQp, c.wantMinQp);
  }
}

TEST(OpenH264Params, BuildEncoderParamsTable) {
  // Real library defaults are needed because some fields must come out exactly as the library set
  // them.
  const SEncParamExt defaults = LibraryDefaults();
  struct Case {
    uint32_t rcMode, profile, bitRate;
    RC_MODES wantMode;
  };
  // In this table rcMode 0 gives RC_BITRATE_MODE, while 1 and 2 both give RC_QUALITY_MODE. The
  // profile value becomes the entropy coding flag.
  const Case cases[] = {{0, 0, 500000, RC_BITRATE_MODE},
                        {2, 1, 64000, RC_QUALITY_MODE},
                        {1, 0, 200, RC_QUALITY_MODE}};
  for (const auto& c : cases) {
    rdd::openh264::EncoderSettings s;
    s.width = 640;
    s.height = 360;
    s.frameRate = 25;
    s.bitRate = c.bitRate;
    s.rcMode = c.rcMode;
    s.entropyCoding = c.profile;
    s.keyInterval = 50;
    // Settings pass through CorrectSettings before BuildEncoderParams, the same order the encoder
    // uses.
    s = rdd::openh264::CorrectSettings(s, defaults);
    const SEncParamExt p = rdd::openh264::BuildEncoderParams(s, defaults);
    SCOPED_TRACE(c.rcMode);
    EXPECT_EQ(p.iUsageType, CAMERA_VIDEO_REAL_TIME);
    EXPECT_FLOAT_EQ(p.fMaxFrameRate, 25.0f);
    EXPECT_EQ(p.iPicWidth, 640);
    EXPECT_EQ(p.iPicHeight, 360);
    EXPECT_EQ(p.iTargetBitrate, static_cast<int>(c.bitRate));
    // The maximum bit rate equals the target; no separate maximum is taken from the settings.
    EXPECT_EQ(p.iMaxBitrate, static_cast<int>(c.bitRate));
    EXPECT_EQ(p.iRCMode, c.wantMode);
    EXPECT_EQ(p.iTemporalLayerNum, 1);
    EXPECT_EQ(p.iSpatialLayerNum, 1);
    EXPECT_FALSE(p.bEnableDenoise);
    EXPECT_FALSE(p.bEnableBackgroundDetection);
    EXPECT_FALSE(p.bEnableAdaptiveQuant);
    EXPECT_FALSE(p.bEnableFrameSkip);
    EXPECT_EQ(p.uiIntraPeriod, 50u);
    EXPECT_EQ(p.eSpsPpsIdStrategy, CONSTANT_ID);
    EXPECT_FALSE(p.bPrefixNalAddingCtrl);
    EXPECT_EQ(p.iLoopFilterDisableIdc, 1);
    // These fixed values hold whatever the settings are: long-term marking period 30 and one
    // thread.
    EXPECT_EQ(p.iLtrMarkPeriod, 30u);
    EXPECT_EQ(p.iMultipleThreadIdc, 1);
    EXPECT_EQ(p.iMaxQp, defaults.iMaxQp);
    EXPECT_EQ(p.iMinQp, defaults.iMinQp);
    EXPECT_EQ(p.iEntropyCodingModeFlag, static_cast<int>(c.profile));
    EXPECT_EQ(p.sSpatialLayers[0].iVideoWidth, 640);
    EXPECT_EQ(p.sSpatialLayers[0].iVideoHeight, 360);
    EXPECT_FLOAT_EQ(p.sSpatialLayers[0].fFrameRate, 25.0f);
    EXPECT_EQ(p.sSpatialLayers[0].iSpatialBitrate, static_cast<int>(c.bitRate));
    EXPECT_EQ(p.sSpatialLayers[0].iMaxSpatialBitrate, static_cast<int>(c.bitRate));
    EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceMode, SM_SINGLE_SLICE);
    EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceNum, 0u);
    // Left to the library.
    EXPECT_EQ(p.iNumRefFrame, defaults.iNumRefFrame);
    EXPECT_EQ(p.iComplexityMode, defaults.iComplexityMode);
    EXPECT_EQ(p.sSpatialLayers[0].uiProfileIdc, defaults.sSpatialLayers[0].uiProfileIdc);
  }
}

TEST(OpenH264Params, WrapperParams) {
  const SEncParamExt defaults = LibraryDefaults();
  // The arguments are width, height, frame rate, bit rate and intra period, as the expectations
  // below show.
  const SEncParamExt p =
      rdd::openh264::BuildEncoderParams(rdd::openh264::WrapperSettings(320, 240, 15, 256000, 30), defaults);
  EXPECT_EQ(p.iPicWidth, 320);
  EXPECT_EQ(p.iPicHeight, 240);
  EXPECT_FLOAT_EQ(p.fMaxFrameRate, 15.0f);
  EXPECT_EQ(p.iTargetBitrate, 256000);
  EXPECT_EQ(p.iRCMode, RC_BITRATE_MODE);
  EXPECT_EQ(p.uiIntraPeriod, 30u);
  EXPECT_EQ(p.iMultipleThreadIdc, 1);
  EXPECT_FALSE(p.bEnableFrameSkip);
  EXPECT_EQ(p.eSpsPpsIdStrategy, CONSTANT_ID);
  EXPECT_EQ(p.iEntropyCodingModeFlag, 0);
  EXPECT_EQ(p.sSpatialLayers[0].uiProfileIdc, PRO_BASELINE);
  EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceMode, SM_SINGLE_SLICE);
  // Where the wrapper differs from NativeOpenH264Encoder's settings.
  EXPECT_EQ(p.iLoopFilterDisableIdc, 0);
  // With uiSliceNum 1 here against 0 for NativeOpenH264Encoder's settings, both still ask for a
  // single slice.
  EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceNum, 1u);
  EXPECT_FALSE(p.bEnableLongTermReference);
  EXPECT_EQ(p.bEnableDenoise, defaults.bEnableDenoise);
  EXPECT_EQ(p.bEnableBackgroundDetection, defaults.bEnableBackgroundDetection);
  EXPECT_EQ(p.bEnableAdaptiveQuant, defaults.bEnableAdaptiveQuant);
  EXPECT_EQ(p.iMaxQp, defaults.iMaxQp);
  EXPECT_EQ(p.iMinQp, defaults.iMinQp);
}

TEST(OpenH264Params, EncodedSizeChecksEveryLength) {
  // The buffer holds three NAL units of 5, 5 and 6 bytes. Layer 0 carries the first two, and layer
  // 1 carries the third, starting at byte 10.
  static uint8_t buf[16] = {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 0x88};
  int lengths[4] = {5, 5, 6, 0};
  SFrameBSInfo info;
  std::memset(&info, 0, sizeof(info));
  info.iLayerNum = 2;
  info.sLayerInfo[0] = SLayerBSInfo{};
  info.sLayerInfo[0].iNalCount = 2;
  info.sLayerInfo[0].pNalLengthInByte = lengths;
  info.sLayerInfo[0].pBsBuf = buf;
  info.sLayerInfo[1].iNalCount = 1;
  info.sLayerInfo[1].pNalLengthInByte = lengths + 2;
  info.sLayerInfo[1].pBsBuf = buf + 10;
  // EncodedSize adds every NAL length of every layer, 5+5+6 = 16, and CopyLayers writes the layers
  // back to back, so the copy equals the source.
  ASSERT_EQ(rdd::openh264::EncodedSize(info), 16);
  uint8_t out[16];
  rdd::openh264::CopyLayers(info, out);
  EXPECT_EQ(std::memcmp(out, buf, 16), 0);

  struct Case {
    int layers, nals, len0, len1;
    int64_t want;
  };
  // EncodedSize returns an int64 so that a sum above INT32_MAX can be seen, and it returns -1 for
  // any sum, length, count or layer number out of range. INT_MAX+1 is refused, while INT_MAX+0 is
  // accepted.
  const Case cases[] = {
      {1, 2, INT_MAX, 1, -1},                    // sum past INT32_MAX
      {1, 2, INT_MAX, 0, INT_MAX},               // exactly INT32_MAX
      {1, 2, 5, -1, -1},                         // negative length
      {1, -1, 5, 5, -1},                         // negative count
      {MAX_LAYER_NUM_OF_FRAME + 1, 0, 0, 0, -1}, // too many layers
      {-1, 0, 0, 0, -1},
      {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Only layer 0 is filled, with the first two lengths of each case, and its count decides how
    // many of them are read.
    int l[2] = {c.len0, c.len1};
    std::memset(&info, 0, sizeof(info));
    info.iLayerNum = c.layers;
    info.sLayerInfo[0].iNalCount = c.nals;
    info.sLayerInfo[0].pNalLengthInByte = l;
    info.sLayerInfo[0].pBsBuf = buf;
    EXPECT_EQ(rdd::openh264::EncodedSize(info), c.want) << c.layers << " " << c.nals;
  }
}

// --- NativeOpenH264Encoder ------------------------------------------------------

TEST(NativeOpenH264Encoder, DebugLinesAndFirstAccessUnit) {
  const SEncParamExt defaults = LibraryDefaults();
  NativeOpenH264Encoder e;
  e.width = 320;
  e.height = 240;
  // A frame rate of 0 and a key interval of 481 are corrected at open to 30 and 8x30 = 240, and
  // the corrected values are written back into the encoder's fields.
  e.frameRate = 0;
  e.bitRate = 500000;
  e.maxBitRate = 9000000;
  e.keyInterval = 481;
  e.debug = 1;
  testing::internal::CaptureStdout();
  e.open();
  const std::string opened = testing::internal::GetCapturedStdout();
  char qp[64];
  // With debug on, open prints the qp bounds taken from the library defaults, then the configured
  // line.
  std::snprintf(qp, sizeof qp, "qp  %d -%d \n", defaults.iMinQp, defaults.iMaxQp);
  EXPECT_EQ(opened, std::string(qp) + "opened and configured h264 encoder.\n");
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.frameRate, 30u);
  EXPECT_EQ(e.keyInterval, 240u);
  EXPECT_EQ(e.param.iMaxBitrate, 500000);  // maxBitRate is not applied

  auto pic = GradientPicture(320, 240, 0);
  testing::internal::CaptureStdout();
  // A return of 1 means an access unit is in output. The first one starts with a four-byte start
  // code and carries an SPS, a PPS and an IDR slice (types 7, 8 and 5).
  ASSERT_EQ(e.encode(pic.data(), static_cast<int>(pic.size()), 40), 1);
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line, "output_size: " + std::to_string(e.outputSize) + " count: 1\n");
  EXPECT_EQ(e.frameCount, 1u);
  // The timestamp of the last encoded picture is kept as given.
  EXPECT_EQ(e.timestamp, 40u);
  ASSERT_GT(e.outputSize, 4);
  EXPECT_EQ(std::memcmp(e.output, "\0\0\0\1", 4), 0);
  EXPECT_TRUE(HasNal(e.output, e.outputSize, 7));
  EXPECT_TRUE(HasNal(e.output, e.outputSize, 8));
  EXPECT_TRUE(HasNal(e.output, e.outputSize, 5));

  // Too short: refused, and the previous unit is gone.
  testing::internal::CaptureStdout();
  // An input one byte short of 115200 returns 0 and prints the expected and given sizes. The
  // previous output is cleared and the frame count does not move.
  EXPECT_EQ(e.encode(pic.data(), static_cast<int>(pic.size()) - 1, 80), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "err size_in 115200  115199\n");
  EXPECT_EQ(e.output, nullptr);
  EXPECT_EQ(e.outputSize, 0);
  EXPECT_EQ(e.frameCount, 1u);

  // Longer: encoded from its first bytes, after the size line.
  pic.resize(pic.size() + 100);
  testing::internal::CaptureStdout();
  // A longer input is encoded anyway from its first 115200 bytes, after the same kind of size line
  // is printed.
  EXPECT_EQ(e.encode(pic.data(), static_cast<int>(pic.size()), 120), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("err size_in 115200  115300\noutput_size: ", 0), 0u);
  EXPECT_EQ(e.frameCount, 2u);
  // A second close finds nothing left to release, and afterwards both encoder and output are null.
  e.close();
  e.close();
  EXPECT_EQ(e.encoder, nullptr);
  EXPECT_EQ(e.output, nullptr);
}

TEST(NativeOpenH264Encoder, RefusedParametersTable) {
  struct Case {
    int debug;
    bool minusOne;
    const char* lines;
  };
  // With debug on, a refused open prints the failure line and leaves status -1. With debug off it
  // prints nothing, and only a nonzero status is required.
  const Case cases[] = {{1, true, "could not configure noh264 codec.\n"}, {0, false, ""}};
  // Loading first keeps the loader's own line out of the captured output.
  OpenH264Loader().LoadQuietly();  // no loader line in what is captured
  for (const auto& c : cases) {
    NativeOpenH264Encoder e;
    e.width = 0;  // no picture size is refused
    e.height = 0;
    e.debug = c.debug;
    testing::internal::CaptureStdout();
    e.open();
    std::string out = testing::internal::GetCapturedStdout();
    // The qp line comes first when debug is on.
    if (c.debug) out = out.substr(out.find('\n') + 1);
    EXPECT_EQ(out, c.lines);
    EXPECT_NE(e.status, 0);
    if (c.minusOne) {
      EXPECT_EQ(e.status, -1);
    }
    std::vector<uint8_t> pic(16);
    testing::internal::CaptureStdout();
    // After a refused open, encode returns 0 and writes nothing. It prints "error \n" only when
    // debug is on.
    EXPECT_EQ(e.encode(pic.data(), 0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.debug ? "error \n" : "");
    EXPECT_EQ(e.outputSize, 0);
  }
}

// Found by fuzzing: OpenH264 takes a 555564x48 picture and asks for 4 GB.
TEST(OpenH264Params, PictureSizesBeyondH264sLargestLevelAreRefused) {
  struct Case {
    int64_t width, height;
    bool supported;
  };
  // 4096x2304 is 256x144 = 36864 macroblocks and is accepted, while 4096x4096 is 65536 and is
  // refused. A width of 8688 (543 macroblocks) passes but 8704 (544) does not, even at 16 rows.
  // Zero, negative and very large sizes are refused, and the int64 arguments let 1<<40 reach the
  // check without being cut.
  const Case cases[] = {{1920, 1080, true}, {4096, 2304, true}, {8688, 64, true},
                        {16, 16, true},     {1, 1, true},       {555564, 48, false},
                        {8704, 16, false},  {4096, 4096, false}, {0, 480, false},
                        {640, -1, false},   {1LL << 40, 1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(rdd::openh264::PictureSizeSupported(c.width, c.height), c.supported)
        << c.width << "x" << c.height;
  }
  OpenH264Loader().LoadQuietly();
  NativeOpenH264Encoder e;
  e.width = 555564;
  e.height = 48;
  e.bitRate = 500000;
  e.open();
  // The same size is refused at open by both encoder paths, so neither asks the library to
  // allocate for it.
  EXPECT_NE(e.status, 0);
  VideoEncoder v;
  v.width = 555564;
  v.height = 48;
  v.frameRate = 15;
  v.bitRate = 500000;
  testing::internal::CaptureStdout();
  v.open();
  testing::internal::GetCapturedStdout();
  // VideoEncoder marks a refused open with status 1, where NativeOpenH264Encoder uses any nonzero
  // value.
  EXPECT_EQ(v.status, 1);
}

TEST(NativeOpenH264Encoder, WithoutEncoderNothingHappens) {
  // An encoder that was never opened starts with status 1. Its encode returns 0 and neither encode
  // nor close prints anything.
  NativeOpenH264Encoder e;
  std::vector<uint8_t> pic(64 * 48 * 3 / 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(e.encode(pic.data(), static_cast<int>(pic.size()), 0), 0);
  e.close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(e.status, 1);
}

TEST(NativeOpenH264Encoder, QualityModeAndQpBoundsAreTakenAsSet) {
  NativeOpenH264Encoder e;
  e.width = 64;
  e.height = 48;
  // rcMode 2 selects quality mode, the qp bounds 40 and 20 are applied as given, and profile 1
  // sets the entropy coding flag to 1.
  e.rcMode = 2;
  e.maxQp = 40;
  e.minQp = 20;
  e.profile = 1;
  e.open();
  ASSERT_EQ(e.status, 0);
  EXPECT_EQ(e.param.iRCMode, RC_QUALITY_MODE);
  EXPECT_EQ(e.param.iMaxQp, 40);
  EXPECT_EQ(e.param.iMinQp, 20);
  EXPECT_EQ(e.param.iEntropyCodingModeFlag, 1);
  auto pic = GradientPicture(64, 48, 1);
  EXPECT_EQ(e.encode(pic.data(), static_cast<int>(pic.size()), 0), 1);
}

// --- VideoEncoder ---------------------------------------------------------------

TEST(VideoEncoder, PacketLargerThanTheBufferIsNotWritten) {
  VideoEncoder e;
  // A 16x16 noise picture at 2 Mbit/s codes to more than 64 bytes, so the capacity below is too
  // small.
  e.width = 16;
  e.height = 16;
  e.frameRate = 15;
  e.bitRate = 2000000;
  testing::internal::CaptureStdout();
  e.open();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(e.status, 0);
  auto pic = NoisePicture(16, 16, 3);
  const std::vector<uint8_t> original = pic;
  // Capacity 64 inside a larger allocation: bytes past 64 must stay.
  pic.resize(4096, 0xEE);
  // The fourth argument is the buffer capacity. When the unit does not fit, the result is the
  // negative of its size, outputSize holds that size, and the buffer is left untouched, both
  // within and beyond the 64 bytes.
  const int r = e.encode(reinterpret_cast<signed char*>(pic.data()), 384, 0, 64);
  ASSERT_LT(r, -64);
  EXPECT_EQ(e.outputSize, -r);
  EXPECT_EQ(std::memcmp(pic.data(), original.data(), original.size()), 0);
  for (size_t i = original.size(); i < pic.size(); ++i) ASSERT_EQ(pic[i], 0xEE);

  // The next picture, with room, comes out whole.
  const int ok = e.encode(reinterpret_cast<signed char*>(pic.data()), 384, 1, 4096);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(std::memcmp(pic.data(), "\0\0\0\1", 4), 0);
}

TEST(VideoEncoder, TimestampsPast32BitMicrosecondsAndShortInput) {
  VideoEncoder e;
  e.width = 64;
  e.height = 48;
  // A frame rate of 0 opens at 15, as the printed line shows.
  e.frameRate = 0;
  e.bitRate = 256000;
  testing::internal::CaptureStdout();
  e.open();
  const std::string lines = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines,
            "avcodec_open2: 64  : 48 : 15 : 256000\nAVC encoder codec opened\n"
            "AVC encoder Y: 64  U: 32 V: 32 \n");
  ASSERT_EQ(e.status, 0);
  auto pic = GradientPicture(64, 48, 0);
  std::vector<uint8_t> buf = pic;
  // An input one byte short returns 0, leaves the buffer as it was and sets outputSize to 0.
  EXPECT_EQ(e.encode(reinterpret_cast<signed char*>(buf.data()), static_cast<int>(buf.size()) - 1, 0), 0);
  EXPECT_EQ(std::memcmp(buf.data(), pic.data(), pic.size()), 0);
  EXPECT_EQ(e.outputSize, 0);
  // The timestamps lie beyond 2^31, and outputTimestamp keeps their 32 bits as a signed value:
  // 4294967295 reads back as -1.
  for (uint32_t ts : {5000000u, 4294967295u}) {
    buf = pic;
    ASSERT_EQ(e.encode(reinterpret_cast<signed char*>(buf.data()), static_cast<int>(buf.size()), ts), 1);
    EXPECT_EQ(e.outputTimestamp, static_cast<int32_t>(ts));
  }
  // A second close is harmless. After close the frame is null and found() reports false.
  e.close();
  e.close();
  EXPECT_EQ(e.frame, nullptr);
  EXPECT_FALSE(e.found());
}

TEST(VideoEncoder, UnopenedAndRefusedInstancesEncodeNothing) {
  VideoEncoder never;
  std::vector<signed char> pic(64 * 48 * 3 / 2);
  EXPECT_EQ(never.encode(pic.data(), static_cast<int>(pic.size()), 0), 0);
  never.close();

  VideoEncoder bad;
  bad.width = 0;
  bad.height = 0;
  bad.frameRate = 15;
  bad.bitRate = 256000;
  testing::internal::CaptureStdout();
  bad.open();
  const std::string out = testing::internal::GetCapturedStdout();
  // A refused open prints the parameters and a not-opened line, sets status 1, and still reports
  // found() as true. After that, encode returns 0.
  EXPECT_EQ(out.rfind("avcodec_open2: 0  : 0 : 15 : 256000\nAVC encoder codec not opened ", 0), 0u) << out;
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.found());
  EXPECT_EQ(bad.encode(pic.data(), static_cast<int>(pic.size()), 0), 0);
}

}  // namespace

// Whether the picture is encoded where it lies (sizes whose 32-aligned
// picture has the packed layout) or copied first, the access units are those
// of OpenH264 fed from a 32-aligned copy with the wrapper's parameters.
TEST(VideoEncoder, AccessUnitsAreThoseOfEncodingAnAlignedCopy) {
  const struct {
    int w, h;
  } sizes[] = {{320, 240}, {1280, 720}, {352, 288}, {320, 180}};
  EncoderLibFunctions fns{};
  OpenH264Loader().LoadQuietly();
  OpenH264Loader().GetLibFunctions(&fns);
  for (const auto& size : sizes) {
    VideoEncoder e;
    e.width = size.w;
    e.height = size.h;
    e.frameRate = 30;
    e.bitRate = 700000;
    testing::internal::CaptureStdout();
    e.open();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(e.status, 0);

    // The reference encoder runs the library directly with the parameters the wrapper builds,
    // using intra period 60.
    ISVCEncoder* ref = nullptr;
    fns.createEncoder(&ref);
    int quiet = WELS_LOG_QUIET;
    ref->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt defaults{};
    ref->GetDefaultParams(&defaults);
    const SEncParamExt param = rdd::openh264::BuildEncoderParams(
        rdd::openh264::WrapperSettings(size.w, size.h, 30, 700000, 60), defaults);
    ASSERT_EQ(ref->InitializeExt(&param), 0);
    AVFrame* aligned = av_frame_alloc();
    // av_image_alloc with alignment 32 rounds each line size up to a multiple of 32: for 352
    // pixels the luma line stays 352 while the 176-pixel chroma lines become 192.
    ASSERT_GE(av_image_alloc(aligned->data, aligned->linesize, size.w, size.h, AV_PIX_FMT_YUV420P, 32), 0);

    for (int t = 0; t < 5; ++t) {
      const auto pic = GradientPicture(size.w, size.h, t);
      const uint8_t* src = pic.data();
      const int widths[3] = {size.w, size.w / 2, size.w / 2};
      const int heights[3] = {size.h, size.h / 2, size.h / 2};
      SSourcePicture sp{};
      sp.iColorFormat = videoFormatI420;
      for (int p = 0; p < 3; ++p) {
        // Rows are copied from the packed picture, so src advances by the plane width while the
        // destination advances by the aligned line size.
        for (int y = 0; y < heights[p]; ++y, src += widths[p]) {
          std::memcpy(aligned->data[p] + static_cast<ptrdiff_t>(y) * aligned->linesize[p], src,
                      static_cast<size_t>(widths[p]));
        }
        sp.pData[p] = aligned->data[p];
        sp.iStride[p] = aligned->linesize[p];
      }
      sp.iPicWidth = size.w;
      sp.iPicHeight = size.h;
      // Both encoders get the same timestamp of t*33 for each picture.
      sp.uiTimeStamp = t * 33;
      SFrameBSInfo info{};
      ASSERT_EQ(ref->EncodeFrame(&sp, &info), 0);
      // The expected access unit is every layer of the reference output, copied back to back.
      std::vector<uint8_t> want(static_cast<size_t>(rdd::openh264::EncodedSize(info)));
      rdd::openh264::CopyLayers(info, want.data());

      // 65536 spare bytes leave room for the wrapper to write the encoded unit over the picture in
      // this buffer.
      std::vector<uint8_t> buf(pic.size() + 65536);
      std::memcpy(buf.data(), pic.data(), pic.size());
      const int r = e.encode(reinterpret_cast<signed char*>(buf.data()), static_cast<int>(pic.size()),
                             static_cast<unsigned>(t * 33), static_cast<int>(buf.size()));
      ASSERT_EQ(r, 1) << size.w << "x" << size.h << " picture " << t;
      // Byte-for-byte equality with the reference shows the wrapper's layout handling changes
      // nothing in what is coded.
      ASSERT_EQ(static_cast<size_t>(e.outputSize), want.size()) << size.w << "x" << size.h << " picture " << t;
      EXPECT_EQ(std::memcmp(buf.data(), want.data(), want.size()), 0) << size.w << "x" << size.h << " picture " << t;
    }
    av_freep(&aligned->data[0]);
    av_frame_free(&aligned);
    fns.destroyEncoder(ref);
  }
}

// --- PacedEncoder -----------------------------------------------------------------

namespace {

// Noise over a moving gradient, 25 pictures a second: at 40 kbit/s far more
// than OpenH264 can code at its coarsest quantiser.
struct PacedRun {
  // A 0 entry stands for a call that did not return 1.
  std::vector<int> sizes;     // per picture; 0 when nothing came out
  std::vector<bool> idr;      // per picture
  std::string printed;
};

// 320x240 pictures at 25 per second and 40 kbit/s. The key interval and maxQp are passed in, and a
// maxQp of 0 leaves the library's bound in place, as CorrectSettings does.
PacedRun RunPaced(uint32_t maxQp, uint32_t keyInterval, int pictures) {
  NativeOpenH264Encoder e;
  e.width = 320;
  e.height = 240;
  e.frameRate = 25;
  e.bitRate = 40000;
  e.keyInterval = keyInterval;
  e.maxQp = maxQp;
  e.open();
  EXPECT_EQ(e.status, 0);
  PacedRun run;
  testing::internal::CaptureStdout();
  for (int i = 0; i < pictures; ++i) {
    auto pic = GradientPicture(320, 240, i);
    auto noise = NoisePicture(320, 120, static_cast<unsigned>(i));
    // The noise fills the first 320x120 luma bytes, the top 120 of the 240 rows, while the rest
    // stays gradient.
    std::copy(noise.begin(), noise.begin() + 320 * 120, pic.begin());
    const int got = e.encode(pic.data(), static_cast<int>(pic.size()), static_cast<unsigned>(i * 40));
    run.sizes.push_back(got == 1 ? e.outputSize : 0);
    run.idr.push_back(got == 1 && HasNal(e.output, e.outputSize, 5));
  }
  e.close();
  // The capture spans every encode and the close, so any line printed during the run is in
  // printed.
  run.printed = testing::internal::GetCapturedStdout();
  return run;
}

}  // namespace

TEST(PacedEncoder, EveryPictureComesOutAndKeyPicturesKeepTheirPlaces) {
  const PacedRun run = RunPaced(0, 25, 100);
  int repeats = 0;
  for (size_t i = 0; i < run.sizes.size(); ++i) {
    EXPECT_GT(run.sizes[i], 0) << "picture " << i;
    // With key interval 25, pictures 0, 25, 50 and 75 must carry an IDR slice.
    if (i % 25 == 0) {
      EXPECT_TRUE(run.idr[i]) << "picture " << i;
    }
    // Units under 40 bytes are counted as repeats, and at least one must occur for the rate to be
    // held.
    if (run.sizes[i] > 0 && run.sizes[i] < 40) ++repeats;
  }
  EXPECT_GT(repeats, 0);
  // Each one-second window within 15 % of 40 kbit/s.
  for (size_t w = 0; w + 25 <= run.sizes.size(); w += 25) {
    long bytes = 0;
    for (size_t i = w; i < w + 25; ++i) bytes += run.sizes[i];
    EXPECT_NEAR(bytes * 8, 40000, 6000) << "window from " << w;
  }
  // When the library's own qp bound is used, the missed-target line must not appear.
  EXPECT_EQ(run.printed.find("cannot be held"), std::string::npos);
}

TEST(PacedEncoder, TheCallersOwnQpBoundsAreKeptAndAMissedTargetIsSaidOnce) {
  // With maxQp held at 30 the pictures cannot shrink to repeats, so every unit exceeds 40 bytes.
  const PacedRun run = RunPaced(30, 25, 75);
  for (size_t i = 0; i < run.sizes.size(); ++i) EXPECT_GT(run.sizes[i], 40) << "no repeats: picture " << i;
  const std::string line = "AVC encoder: 40000 bit/s cannot be held with QP ";
  const size_t at = run.printed.find(line);
  ASSERT_NE(at, std::string::npos) << run.printed;
  // Searching again from just past the first match finds nothing, so the line is printed only once
  // in the run.
  EXPECT_EQ(run.printed.find(line, at + 1), std::string::npos) << run.printed;
}
