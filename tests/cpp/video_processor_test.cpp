// VideoProcessor driven directly, with the recording module: the two ways a
// module processor is destroyed, pass-through, decoding through a size
// change, and damaged streams reaching the module as ffmpeg decodes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CLibLoader.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"
#include "VideoProcessor.h"
#include "registries.h"
#include "test_util.h"

namespace {

constexpr unsigned kRecmodGuid = 0x7E570001u;
const std::string kRec = "recmod 2119630849 ";

using rdd::test::Printed;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class VideoProcessorTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string path = std::string(RDD_BINARY_DIR) + "/modules/librecmod.so";
    Printed([&] { ASSERT_EQ(static_cast<int>(kRecmodGuid), modules->LoadLib(path.c_str())); });
    processor = proc_ctx.NewProcessor();
  }
  void TearDown() override {
    if (processor != nullptr) Printed([&] { proc_ctx.RemoveProcessor(processor->handle); });
  }

  std::unique_ptr<CLibLoaderImpl> modules = std::make_unique<CLibLoaderImpl>();
  VideoProcessor* processor = nullptr;
};

TEST_F(VideoProcessorTest, BrewWithUnknownGuidClosesAndDeletesTheOldProcessor) {
  EXPECT_EQ(kRec + "create\n",
            Printed([&] { EXPECT_EQ(1, processor->brew(kRecmodGuid, *modules)); }));
  ASSERT_NE(nullptr, processor->moduleProcessor);
  EXPECT_EQ(
      kRec + "close\n" + kRec + "delete\nModule not found. 99  Did you forget to preload it? \n",
      Printed([&] { EXPECT_EQ(1, processor->brew(99, *modules)); }));
  EXPECT_EQ(nullptr, processor->moduleProcessor);
}

TEST_F(VideoProcessorTest, CloseDestroysThroughTheModule) {
  Printed([&] { processor->brew(kRecmodGuid, *modules); });
  EXPECT_EQ(kRec + "DestroyVideoProcessor\n" + kRec + "delete\n",
            Printed([&] { processor->ReleaseModule(*modules); }));
  EXPECT_EQ(nullptr, processor->moduleProcessor);
  EXPECT_EQ("", Printed([&] { EXPECT_EQ(1, proc_ctx.RemoveProcessor(processor->handle)); }));
  processor = nullptr;
}

TEST_F(VideoProcessorTest, ProcessorItsModuleCannotTakeBackIsClosedAndDeleted) {
  Printed([&] { processor->brew(kRecmodGuid, *modules); });
  CLibLoaderImpl empty;
  EXPECT_EQ("", Printed([&] { processor->ReleaseModule(empty); }));
  EXPECT_EQ(kRec + "close\n" + kRec + "delete\n",
            Printed([&] { EXPECT_EQ(1, proc_ctx.RemoveProcessor(processor->handle)); }));
  processor = nullptr;
}

TEST_F(VideoProcessorTest, PassThroughHandsTheUnitToTheModuleAndKeepsIt) {
  processor->options[0] = 1;
  Printed([&] {
    processor->brew(kRecmodGuid, *modules);
    processor->moduleProcessor->apply("xor", "255");
    processor->moduleProcessor->apply("timestamp_add", "5");
  });
  std::vector<uint8_t> unit(1000);
  for (size_t i = 0; i < unit.size(); ++i) unit[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(kRec + "process 1000 70000\n",
            Printed([&] { EXPECT_EQ(1, processor->write(unit.data(), 1000, 70000)); }));
  EXPECT_EQ(1000, processor->lengthReport);
  ASSERT_EQ(1000, processor->outputLength);
  EXPECT_EQ(70005u, processor->outputTimestamp);
  for (size_t i = 0; i < unit.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(~unit[i]), processor->output[i]);
  EXPECT_EQ(nullptr, processor->decoder);
  EXPECT_EQ(nullptr, processor->encoder);
}

TEST_F(VideoProcessorTest, SizeChangeRecreatesEncoderAndReinitsModule) {
  processor->decoder = new VideoDecoder();
  Printed([&] { processor->decoder->open(); });
  const uint8_t options[4] = {0, 7, 8, 9};
  std::copy(options, options + 4, processor->options);
  processor->frameRate = 25;
  processor->bitRate = 500000;
  Printed([&] { processor->brew(kRecmodGuid, *modules); });

  const auto units = rdd::test::AccessUnits(rdd::test::ReadFixture("avc_size_change.h264"));
  ASSERT_EQ(10u, units.size());
  std::string out;
  int pending = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    out += Printed([&] {
      const int r = processor->write(units[i].data(), static_cast<int>(units[i].size()),
                                     static_cast<uint32_t>(40 * i));
      EXPECT_TRUE(r == 0 || r == 1) << r;
      if (processor->lengthReport > 0) ++pending;
    });
  }
  // The encoder prints its own lines in between.
  const size_t create = out.find("AVCProcessor_create_encoder  640  480\n");
  const size_t open = out.find("AVCProcessor_open_module\n" + kRec + "open 640 480 0 7 8 9\n");
  const size_t reinit = out.find("AVCProcessor_reinit_encodere\n");
  const size_t module = out.find("AVCProcessor_reinit_module\n" + kRec + "reinit 640 360\n");
  ASSERT_NE(std::string::npos, create) << out;
  EXPECT_TRUE(create < open && open < reinit && reinit < module && module != std::string::npos)
      << out;
  EXPECT_EQ(1u, Count(out, "AVCProcessor_create_encoder"));
  EXPECT_EQ(1u, Count(out, "AVCProcessor_reinit_encodere"));
  EXPECT_EQ(5u, Count(out, kRec + "process 460800 "));
  EXPECT_EQ(5u, Count(out, kRec + "process 345600 "));
  ASSERT_NE(nullptr, processor->encoder);
  EXPECT_EQ(360, processor->encoder->height);
  EXPECT_EQ(10, pending);
  // Only the last unit stays pending.
  EXPECT_EQ(360u, processor->outputTimestamp);
}

// FNV-1a, as the recording module hashes what it is handed.
uint64_t Fnv(const uint8_t* data, size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

TEST_F(VideoProcessorTest, DamagedStreamsReachTheModuleAsFfmpegDecodesThem) {
  // Access units cut short (non-reference and reference pictures): every
  // picture the module is handed, flush included, is ffmpeg's decoding of
  // the same damaged stream.
  const size_t size = 160 * 120 * 3 / 2;
  for (const char* name : {"avc_160x120_damaged.h264", "avc_160x120_damaged_ref.h264",
                           "avc_160x120_damaged_pyramid_ref.h264"}) {
    std::vector<std::string> expected;
    const std::string command = "ffmpeg -v quiet -threads 1 -i '" + rdd::test::FixturePath(name) +
                                "' -f rawvideo -pix_fmt yuv420p -";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::vector<uint8_t> picture(size);
    while (std::fread(picture.data(), 1, size, pipe) == size) {
      char line[64];
      std::snprintf(line, sizeof line, "process %zu %016" PRIx64, size, Fnv(picture.data(), size));
      expected.push_back(line);
    }
    pclose(pipe);
    ASSERT_EQ(100u, expected.size()) << name;

    VideoProcessor* p = proc_ctx.NewProcessor();
    p->decoder = new VideoDecoder();
    p->frameRate = 25;
    p->bitRate = 300000;
    std::string out;
    out += Printed([&] {
      p->decoder->open();
      p->brew(kRecmodGuid, *modules);
      p->moduleProcessor->apply("hash", "1");
    });
    const auto units = rdd::test::AccessUnits(rdd::test::ReadFixture(name));
    for (size_t i = 0; i < units.size(); ++i) {
      out += Printed([&] { p->write(units[i].data(), static_cast<int>(units[i].size()), static_cast<uint32_t>(40 * i)); });
    }
    out += Printed([&] {
      while (p->flush() == 1) {
      }
    });
    Printed([&] { proc_ctx.RemoveProcessor(p->handle); });

    // "recmod GUID process SIZE TS HASH": the time stamp left out.
    std::vector<std::string> handed;
    for (size_t at = out.find(kRec + "process "); at != std::string::npos; at = out.find(kRec + "process ", at + 1)) {
      const std::string line = out.substr(at + kRec.size(), out.find('\n', at) - at - kRec.size());
      const size_t ts = line.find(' ', 8);
      handed.push_back(line.substr(0, ts) + line.substr(line.rfind(' ')));
    }
    ASSERT_EQ(expected.size(), handed.size()) << name;
    for (size_t i = 0; i < handed.size(); ++i) EXPECT_EQ(expected[i], handed[i]) << name << " picture " << i;
  }
}

}  // namespace
