/*
 * Checks the sysfs-backed device tree and the POSIX process host against a temporary directory
 * laid out like /sys/bus/usb/devices. The SysfsTree fixture makes that directory, writes one small
 * file per device attribute, and removes everything when each test ends, while Checker builds a
 * fresh TDeviceChecker over the same root. The tests cover how instance and hardware ids are
 * formed and ordered, how revisions are chosen, devices that lack attributes, a missing root, the
 * enabler with no Windows driver, and how CreateNewFile treats existing files and symbolic links.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "driver/CCID_Enabler.h"
#include "driver/Device_Check.h"
#include "platform/ProcessHost.h"
#include "platform/posix/SysfsDeviceTree.h"

namespace rf {
namespace {

namespace fs = std::filesystem;

// A throw-away /sys/bus/usb/devices.
class SysfsTree : public ::testing::Test {
protected:
  SysfsTree() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array, not a
    // string literal.
    char pattern[] = "/tmp/drv-sysfs-XXXXXX";
    root = mkdtemp(pattern);
  }
  ~SysfsTree() override { fs::remove_all(root); }

  void Attribute(const std::string& device, const std::string& name, const std::string& value) {
    fs::create_directories(root / device);
    // Each attribute is a file of its own holding the value and a newline, the way sysfs presents
    // it.
    std::ofstream(root / device / name) << value << "\n";
  }
  void UsbDevice(const std::string& device, const std::string& vendor, const std::string& product,
                 const std::string& serial, const std::string& bcdDevice) {
    Attribute(device, "idVendor", vendor);
    Attribute(device, "idProduct", product);
    // An empty serial or bcdDevice leaves that file out, so a test can build a device that lacks
    // it.
    if (!serial.empty()) Attribute(device, "serial", serial);
    if (!bcdDevice.empty()) Attribute(device, "bcdDevice", bcdDevice);
  }
  // Opens the tree anew on every call, so a checker sees the files as they are at that moment.
  TDeviceChecker Checker() { return TDeviceChecker(OpenSysfsDeviceTree(root.string())); }

  fs::path root;
};

// The expected order is "1-1", "1-2", "usb1", which is directory-name order. "1-1:1.0" has no
// idVendor and is not listed. The instance id ends with the serial when there is one (kept as
// written, "ab12CD") and with the directory name otherwise ("1-2"). Vendor and product are
// upper-cased, and the hardware id adds "&Rev_" plus bcdDevice.
TEST_F(SysfsTree, DevicesAppearWithWindowsStyleIdsInNameOrder) {
  UsbDevice("usb1", "1d6b", "0002", "0000:00:14.0", "0606");
  UsbDevice("1-2", "f1a9", "3a10", "", "0110");
  UsbDevice("1-1", "f1a9", "3a10", "ab12CD", "0107");
  Attribute("1-1:1.0", "bInterfaceClass", "0b");  // an interface, no device
  const auto tree = OpenSysfsDeviceTree(root.string());
  ASSERT_TRUE(tree->Available());
  const auto set = tree->OpenPresent();
  ASSERT_TRUE(set);
  std::vector<std::string> ids, hardwareIds;
  for (uint32_t i = 0; set->Select(i); ++i) {
    std::string id, hardwareId, service;
    ASSERT_TRUE(set->InstanceId(id));
    ASSERT_TRUE(set->FirstHardwareId(hardwareId));
    EXPECT_FALSE(set->ServiceName(service)) << "no Windows driver";
    EXPECT_FALSE(set->RequestPropertyChange());
    ids.push_back(id);
    hardwareIds.push_back(hardwareId);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"USB\\VID_F1A9&PID_3A10\\ab12CD", "USB\\VID_F1A9&PID_3A10\\1-2",
                                           "USB\\VID_1D6B&PID_0002\\0000:00:14.0"}));
  EXPECT_EQ(hardwareIds, (std::vector<std::string>{"USB\\VID_F1A9&PID_3A10&Rev_0107", "USB\\VID_F1A9&PID_3A10&Rev_0110",
                                                   "USB\\VID_1D6B&PID_0002&Rev_0606"}));
}

// A serial that matches picks that device, so "0107" gives major 1 and minor 7. With no match,
// every device of the product has to agree: "0107" and "0110" fail, while 3A20's lone "0020" gives
// 0 and 20.
TEST_F(SysfsTree, RevisionRulesApplyToSysfsDevices) {
  UsbDevice("1-1", "f1a9", "3a10", "AB12CD", "0107");
  UsbDevice("1-2", "f1a9", "3a10", "XY99", "0110");
  UsbDevice("2-1", "f1a9", "3a20", "QQ11", "0020");
  int32_t major = 0, minor = 0;
  EXPECT_TRUE(Checker().ReadRevision(0x3A10, "AB12CD", major, minor));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 7);
  EXPECT_FALSE(Checker().ReadRevision(0x3A10, "NOTHERE", major, minor)) << "0107 and 0110 disagree";
  EXPECT_TRUE(Checker().ReadRevision(0x3A20, "NOTHERE", major, minor));
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 20);
  EXPECT_FALSE(Checker().UsesClassDriver(0x3A10));
}

// With no bcdDevice, ReadRevision fails and still resets major and minor (5, 5 becomes 0, 0). A
// root that does not exist makes OpenPresent return null.
TEST_F(SysfsTree, DeviceWithoutRevisionOrIdsAndMissingRoot) {
  UsbDevice("1-1", "f1a9", "3a10", "AB12CD", "");
  Attribute("1-3", "idVendor", "f1a9");  // half a device
  int32_t major = 5, minor = 5;
  EXPECT_FALSE(Checker().ReadRevision(0x3A10, "AB12CD", major, minor));
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);
  EXPECT_FALSE(OpenSysfsDeviceTree((root / "absent").string())->OpenPresent());
}

TEST(LinuxDriverEnvironment, NoWindowsDriverToAskOrEnable) {
  TDeviceChecker checker;
  EXPECT_TRUE(checker.Available());
  EXPECT_FALSE(checker.UsesClassDriver(0x3A10));
  TCCIDEscapeEnabler enabler(0);
  EXPECT_EQ(enabler.VendorId(), kMakerVendorId);
  EXPECT_FALSE(enabler.IsWow64());
  EXPECT_FALSE(enabler.Enable(0x3A10, 0xFF));
  EXPECT_FALSE(enabler.Enable(0x3A00, 0xFF));
}

// CreateNewFile must refuse an existing file, a link to it, and a dangling link, must not create
// the link's target, and must leave the old content untouched.
TEST(LinuxProcessHost, NewFilesNeverWriteThroughWhatIsThere) {
  char pattern[] = "/tmp/drv-host-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const auto host = SystemProcessHost();
  const std::string target = (dir / "target").string();
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  EXPECT_FALSE(host->CreateNewFile(target, {'x'}));
  EXPECT_FALSE(host->CreateNewFile((dir / "link").string(), {'x'}));
  EXPECT_FALSE(host->CreateNewFile((dir / "dangling").string(), {'x'}));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  std::string kept;
  std::getline(std::ifstream(target), kept);
  EXPECT_EQ(kept, "keep");

  const std::string fresh = (dir / "fresh").string();
  EXPECT_TRUE(host->CreateNewFile(fresh, {'M', 'Z'}));
  EXPECT_TRUE(host->Exists(fresh));
  EXPECT_EQ(fs::file_size(fresh), 2u);
  EXPECT_TRUE(host->Remove(fresh));
  EXPECT_FALSE(host->Exists(fresh));
  const std::string temp = host->TempFolder();
  ASSERT_FALSE(temp.empty());
  // TempFolder ends with the delimiter, so callers can append a name directly.
  EXPECT_EQ(temp.back(), '/');
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rf
