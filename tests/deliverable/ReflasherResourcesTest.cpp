// Reflasher.exe as built: a 32-bit GUI program whose resources are the
// manifest, the version 1.0.8, and byte for byte the internal container and
// both builds of the restart tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeliverableFiles.h"
#include "PeImage.h"
#include "firmware/FW_Firmware.h"

namespace rf::deliverable {
namespace {

class ReflasherProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(ReflasherExe())) GTEST_SKIP() << ReflasherExe() << " is not built (scripts/build.sh all)";
    ASSERT_TRUE(exe_.LoadFile(ReflasherExe())) << exe_.Error();
  }

  std::vector<uint8_t> Resource(uint16_t type, const std::string& name) {
    std::vector<uint8_t> data;
    EXPECT_TRUE(exe_.FindResource(type, name, data)) << "no resource " << name;
    return data;
  }

  TPeImage exe_;
};

TEST_F(ReflasherProgram, IsA32BitWindowsGuiProgram) {
  EXPECT_EQ(exe_.Machine(), 0x14C);
  EXPECT_FALSE(exe_.IsPe32Plus());
  EXPECT_EQ(exe_.Subsystem(), 2);  // IMAGE_SUBSYSTEM_WINDOWS_GUI
}

TEST_F(ReflasherProgram, CarriesTheInternalContainerByteForByte) {
  const std::vector<uint8_t> resource = Resource(kRtRcData, "DEFAULTFIRMWARE");
  std::vector<uint8_t> built;
  ASSERT_TRUE(ReadWholeFile(NativeBuild() + "/resources/DEFAULTFIRMWARE.bin", built));
  EXPECT_EQ(resource, built) << "DEFAULTFIRMWARE differs from the container fwpack built";

  TFirmware firmware;
  ASSERT_TRUE(WriteWholeFile(::testing::TempDir() + "rf-defaultfirmware.bin", resource));
  ASSERT_TRUE(firmware.LoadFromFile(::testing::TempDir() + "rf-defaultfirmware.bin"));
  ASSERT_TRUE(firmware.Parse());
  EXPECT_EQ(firmware.Kind, 2);
  EXPECT_EQ(firmware.VersionMajor, 1);
  EXPECT_EQ(firmware.VersionMinor, 0x01);
}

// RESTART32 and RESTART64 are the stripped replug builds: equal byte for byte
// to the stripped copies, of the right architecture, and with the same code as
// the replug.exe each build linked.
TEST_F(ReflasherProgram, CarriesBothBuildsOfTheRestartTool) {
  struct Case {
    const char* resource;
    std::string build;
    uint16_t machine;
  };
  for (const Case& c : {Case{"RESTART32", Win32Build(), 0x14C}, Case{"RESTART64", Win64Build(), 0x8664}}) {
    SCOPED_TRACE(c.resource);
    const std::vector<uint8_t> resource = Resource(kRtRcData, c.resource);
    std::vector<uint8_t> stripped;
    ASSERT_TRUE(ReadWholeFile(Win32Build() + "/resources/app/restart/" + c.resource + ".exe", stripped));
    EXPECT_EQ(resource, stripped);

    TPeImage tool;
    ASSERT_TRUE(tool.Load(resource)) << tool.Error();
    EXPECT_EQ(tool.Machine(), c.machine);
    EXPECT_EQ(tool.Subsystem(), 3);  // IMAGE_SUBSYSTEM_WINDOWS_CUI

    TPeImage linked;
    ASSERT_TRUE(linked.LoadFile(c.build + "/src/tools/replug/replug.exe")) << linked.Error();
    const std::vector<uint8_t> code = tool.SectionBytes(".text");
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(code, linked.SectionBytes(".text")) << "not the code of " << c.build << "'s replug.exe";
  }
}

TEST_F(ReflasherProgram, ManifestRequiresAdministratorAndNamesTheSupportedSystems) {
  std::vector<uint8_t> data;
  ASSERT_TRUE(exe_.FindResource(kRtManifest, 1, data));
  const std::string manifest(data.begin(), data.end());
  for (const char* wanted : {
           R"(level="requireAdministrator")",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
           "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10
       }) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << "manifest lacks " << wanted;
  }
  // The program scales itself to each monitor's DPI: Windows leaves its
  // windows' pictures alone. Both elements, each in its namespace, so that
  // every version from 8.1 on reads one.
  for (const char* wanted : {
           R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
           R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>)",
       }) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << "manifest lacks " << wanted;
  }
}

// Each picture at its designed size and at twice that size, for higher DPI
// settings (RCDATA 201 to 204 and 205 to 208, ResourceIds.h).
TEST_F(ReflasherProgram, CarriesEachPictureAlsoTwiceAsLarge) {
  const auto size = [](const std::vector<uint8_t>& bmp) {
    const auto read32 = [&bmp](size_t at) {
      return bmp.size() < at + 4 ? 0u
                                 : static_cast<uint32_t>(bmp[at] | (bmp[at + 1] << 8) | (bmp[at + 2] << 16) |
                                                         (static_cast<uint32_t>(bmp[at + 3]) << 24));
    };
    return std::pair<uint32_t, uint32_t>{read32(18), read32(22) & 0x7FFFFFFFu};
  };
  for (uint16_t id = 201; id <= 204; ++id) {
    std::vector<uint8_t> normal;
    std::vector<uint8_t> doubled;
    ASSERT_TRUE(exe_.FindResource(kRtRcData, id, normal)) << id;
    ASSERT_TRUE(exe_.FindResource(kRtRcData, static_cast<uint16_t>(id + 4), doubled)) << id + 4;
    EXPECT_EQ(size(doubled).first, 2 * size(normal).first) << id;
    EXPECT_EQ(size(doubled).second, 2 * size(normal).second) << id;
  }
}

TEST_F(ReflasherProgram, VersionResourceNames108) {
  std::vector<uint8_t> data;
  ASSERT_TRUE(exe_.FindResource(kRtVersion, 1, data));
  TVersionNode root;
  ASSERT_TRUE(ParseVersionResource(data, root));
  TFixedFileInfo fixed;
  ASSERT_TRUE(ReadFixedFileInfo(root, fixed));
  EXPECT_EQ(fixed.FileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.FileVersionLS, 0x00080000u);
  EXPECT_EQ(fixed.ProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.ProductVersionLS, 0x00080000u);
  EXPECT_EQ(fixed.FileType, 1u);  // VFT_APP
  EXPECT_EQ(VersionString(root, "ProductName"), "Vantor Firmware Update Tool");
  EXPECT_EQ(VersionString(root, "CompanyName"), "Corvanex");
  EXPECT_EQ(VersionString(root, "OriginalFilename"), "Reflasher.exe");
  EXPECT_EQ(VersionString(root, "FileVersion"), "1.0.8.0");
}

TEST_F(ReflasherProgram, CarriesTheProgramIcon) {
  std::vector<uint8_t> group;
  ASSERT_TRUE(exe_.FindResource(kRtGroupIcon, 1, group));  // RF_ICON_PROGRAM
  ASSERT_GE(group.size(), 6u);
  EXPECT_GT(group[4] | (group[5] << 8), 0) << "icon group without images";
}

}  // namespace
}  // namespace rf::deliverable
