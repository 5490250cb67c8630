// The picture filter module, loaded as the pipeline loads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModuleProcessor.h"
#include "library.h"

namespace {

class PictureFilterTest : public testing::Test {
 protected:
  void SetUp() override {
    library = rdd::platform::OpenLibrary(
        (std::string(RDD_BINARY_DIR) + "/modules/libpicture_filter.so").c_str());
    ASSERT_NE(nullptr, library);
    auto guid = reinterpret_cast<GetGuidFunction>(rdd::platform::FindSymbol(library, "GetGuid"));
    auto create = reinterpret_cast<CreateVideoProcessorFunction>(
        rdd::platform::FindSymbol(library, "CreateVideoProcessor"));
    destroy = reinterpret_cast<DestroyVideoProcessorFunction>(
        rdd::platform::FindSymbol(library, "DestroyVideoProcessor"));
    ASSERT_TRUE(guid != nullptr && create != nullptr && destroy != nullptr);
    EXPECT_EQ(0x50494346u, guid());
    filter = create();
    EXPECT_EQ(0x50494346u, filter->getGuid());
  }
  void TearDown() override {
    if (filter != nullptr) destroy(filter);
    rdd::platform::CloseLibrary(library);
  }

  rdd::platform::LibraryHandle library = nullptr;
  DestroyVideoProcessorFunction destroy = nullptr;
  ModuleProcessor* filter = nullptr;
};

struct SettingCase {
  const char* key;
  const char* value;
  int result;
};

TEST_F(PictureFilterTest, SettingsAreCheckedByKeyAndRange) {
  const SettingCase cases[] = {
      {"grayscale", "1", 0},     {"grayscale", "0", 0},    {"grayscale", "2", -1},
      {"brightness", "-255", 0}, {"brightness", "255", 0}, {"brightness", "256", -1},
      {"brightness", "12x", -1}, {"brightness", "", -1},   {"contrast", "1", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.result, filter->apply(c.key, c.value)) << c.key << "=" << c.value;
}

TEST_F(PictureFilterTest, BrightnessClampsAndGrayscaleFlattensChroma) {
  unsigned char o[4] = {0, 0, 0, 0};
  filter->open(4, 2, &o[0], &o[1], &o[2], &o[3]);
  ASSERT_EQ(0, filter->apply("brightness", "100"));
  ASSERT_EQ(0, filter->apply("grayscale", "1"));
  std::vector<unsigned char> picture = {0, 50, 100, 155, 156, 200, 250, 255, 10, 20, 30, 40};
  unsigned int ts = 7;
  EXPECT_EQ(1, filter->process(picture.data(), static_cast<int>(picture.size()), &ts));
  EXPECT_EQ(
      (std::vector<unsigned char>{100, 150, 200, 255, 255, 255, 255, 255, 128, 128, 128, 128}),
      picture);
  EXPECT_EQ(7u, ts);

  // Anything but a picture of the announced size passes untouched.
  std::vector<unsigned char> other(13, 5);
  EXPECT_EQ(1, filter->process(other.data(), static_cast<int>(other.size()), &ts));
  EXPECT_EQ(std::vector<unsigned char>(13, 5), other);
}

TEST_F(PictureFilterTest, ReinitAnnouncesTheNewSize) {
  ASSERT_EQ(0, filter->apply("grayscale", "1"));
  std::vector<unsigned char> picture(6, 0);  // 2x2
  unsigned int ts = 0;
  filter->process(picture.data(), 6, &ts);  // not opened yet: untouched
  EXPECT_EQ(std::vector<unsigned char>(6, 0), picture);
  filter->reinit(2, 2);
  filter->process(picture.data(), 6, &ts);
  EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0, 128, 128}), picture);
}

TEST_F(PictureFilterTest, DeletingDestructorFreesTheFilter) {
  filter->close();
  delete filter;  // the way AVCProcessor.brew replaces a processor
  filter = nullptr;
}

}  // namespace
