// CLibLoaderImpl against the project's own module builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "CLibLoader.h"
#include "library.h"
#include "test_util.h"

namespace {

std::string ModulePath(const std::string& name) {
  return std::string(RDD_BINARY_DIR) + "/modules/lib" + name + ".so";
}

constexpr unsigned kRecmodGuid = 0x7E570001u;

using rdd::test::Printed;

struct LoadCase {
  const char* module;  // null: a null path
  int result;
  const char* printed;
  uint32_t rowsAfter;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << (c.module ? c.module : "null path"); }

class LoadLibTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadLibTest, ResultLinesAndRows) {
  const LoadCase& c = GetParam();
  auto loader = std::make_unique<CLibLoaderImpl>();
  const std::string path = c.module != nullptr ? ModulePath(c.module) : std::string();
  int result = -1;
  const std::string out =
      Printed([&] { result = loader->LoadLib(c.module ? path.c_str() : nullptr); });
  EXPECT_EQ(c.result, result);
  EXPECT_EQ(c.printed, out);
  EXPECT_EQ(c.rowsAfter, loader->moduleCount);
  // The row past the last one in use is left clear.
  EXPECT_EQ(nullptr, loader->modules[loader->moduleCount].libraryHandle);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, LoadLibTest,
    testing::Values(LoadCase{nullptr, 0, "", 0},
                    LoadCase{"does_not_exist", 0, "module not found \n", 0},
                    LoadCase{"recmod", static_cast<int>(kRecmodGuid), "linked module \n", 1},
                    LoadCase{"recmod_high", INT32_MIN, "linked module \n", 1},
                    LoadCase{"recmod_nocreate", 0x7E570002,
                             "failed to linked create_video_processor \nlinked module \n", 1},
                    LoadCase{"recmod_nodestroy", 0, "failed to linked destroy_video_processor \n",
                             0},
                    // No GetGuid: never findable, so closed again; the missing entry
                    // point is not called.
                    LoadCase{"recmod_noguid", 0, "failed to linked get_guid \n", 0}),
    [](const testing::TestParamInfo<LoadCase>& info) {
      return std::string(info.param.module != nullptr ? info.param.module : "null_path");
    });

TEST(CLibLoaderImpl, RefusedLoadLeavesRowForNextLoad) {
  auto loader = std::make_unique<CLibLoaderImpl>();
  Printed([&] {
    EXPECT_EQ(0, loader->LoadLib(ModulePath("recmod_nodestroy").c_str()));
    EXPECT_EQ(static_cast<int>(kRecmodGuid), loader->LoadLib(ModulePath("recmod").c_str()));
  });
  EXPECT_EQ(1u, loader->moduleCount);
  ProcessorFunctionPointers f{};
  EXPECT_EQ(1, loader->GetLibFunctions(kRecmodGuid, &f));
  EXPECT_EQ(loader->modules[0].functions.create_video_processor, f.create_video_processor);
  EXPECT_EQ(0, loader->GetLibFunctions(0x7E570003u, &f));
}

TEST(CLibLoaderImpl, EarliestModuleWithTheGuidWinsAndMissesClearTheRecord) {
  auto loader = std::make_unique<CLibLoaderImpl>();
  Printed([&] {
    ASSERT_EQ(static_cast<int>(kRecmodGuid), loader->LoadLib(ModulePath("recmod").c_str()));
    ASSERT_EQ(static_cast<int>(kRecmodGuid), loader->LoadLib(ModulePath("recmod_twin").c_str()));
    ASSERT_EQ(0x7E570002, loader->LoadLib(ModulePath("recmod_nocreate").c_str()));
  });
  rdd::platform::LibraryHandle first = rdd::platform::OpenLibrary(ModulePath("recmod").c_str());
  ASSERT_NE(nullptr, first);
  ProcessorFunctionPointers f{};
  EXPECT_EQ(1, loader->GetLibFunctions(kRecmodGuid, &f));
  EXPECT_EQ(rdd::platform::FindSymbol(first, "CreateVideoProcessor"),
            reinterpret_cast<void*>(f.create_video_processor));
  EXPECT_NE(loader->modules[1].functions.create_video_processor, f.create_video_processor);
  rdd::platform::CloseLibrary(first);

  EXPECT_EQ(1, loader->GetLibFunctions(0x7E570002u, &f));
  EXPECT_EQ(nullptr, f.create_video_processor);
  EXPECT_NE(nullptr, f.destroy_video_processor);

  EXPECT_EQ(0, loader->GetLibFunctions(12345u, &f));
  EXPECT_EQ(nullptr, f.get_guid);
  EXPECT_EQ(nullptr, f.create_video_processor);
  EXPECT_EQ(nullptr, f.destroy_video_processor);
}

TEST(CLibLoaderImpl, FullTableRefusesFurtherLoads) {
  auto loader = std::make_unique<CLibLoaderImpl>();
  const std::string path = ModulePath("recmod");
  const std::string out = Printed([&] {
    for (uint32_t i = 0; i < CLibLoaderImpl::kCapacity; ++i) {
      ASSERT_EQ(static_cast<int>(kRecmodGuid), loader->LoadLib(path.c_str())) << i;
    }
    EXPECT_EQ(0, loader->LoadLib(path.c_str()));
    EXPECT_EQ(0, loader->LoadLib(path.c_str()));
  });
  EXPECT_EQ(CLibLoaderImpl::kCapacity, loader->moduleCount);
  EXPECT_NE(std::string::npos,
            out.find("linked module \nmodule table full \nmodule table full \n"));
  ProcessorFunctionPointers f{};
  EXPECT_EQ(1, loader->GetLibFunctions(kRecmodGuid, &f));
}

}  // namespace
