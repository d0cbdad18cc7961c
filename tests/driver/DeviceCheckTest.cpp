/*
 * Tests TDeviceChecker over a fake device tree that counts how many device sets are opened and how
 * many are still alive. DeviceIdPrefix forms the USB id prefix a device must contain.
 * UsesClassDriver lets the first matching device with a readable service name decide. ReadRevision
 * takes the revision after "&Rev_" in a hardware id, preferring the device whose upper-cased
 * instance id ends in the serial, or else a revision that all other matching devices share.
 */
#include <gtest/gtest.h>

#include "FakeDriverPlatform.h"
#include "driver/Device_Check.h"

namespace rf {
namespace {

using test::FakeDevice;
using test::FakeDeviceTree;
using test::FakeTreeState;

// Passed as a service or hardware id to make that property unreadable in the fake.
const std::nullopt_t kUnreadable = std::nullopt;

// Passing std::nullopt for service or hardwareId makes that property unreadable.
FakeDevice Device(const std::string& id, std::optional<std::string> service,
                  std::optional<std::string> hardwareId = std::nullopt) {
  FakeDevice device;
  device.instanceId = id;
  device.service = std::move(service);
  device.hardwareId = std::move(hardwareId);
  return device;
}

class DeviceCheckTest : public ::testing::Test {
protected:
  // A new fake over the shared tree state, so setsOpened and setsAlive can be read after the
  // checker is gone.
  TDeviceChecker MakeChecker() { return TDeviceChecker(std::make_unique<FakeDeviceTree>(tree)); }
  std::shared_ptr<FakeTreeState> tree = std::make_shared<FakeTreeState>();
};

// Hex digits come out upper-case, and 0x03a1 is padded to four digits.
TEST(DeviceIdPrefixTest, FourUpperCaseHexDigitsEach) {
  EXPECT_EQ(DeviceIdPrefix(0xF1A9, 0x3A10), "USB\\VID_F1A9&PID_3A10");
  EXPECT_EQ(DeviceIdPrefix(0xf1a9, 0x03a1), "USB\\VID_F1A9&PID_03A1");
}

// ---- UsesClassDriver --------------------------------------------------------

struct ClassDriverCase {
  const char* name;
  std::vector<FakeDevice> devices;
  bool expected;
};

class UsesClassDriverTest : public DeviceCheckTest, public ::testing::WithParamInterface<ClassDriverCase> {};

// One device set is opened per call and destroyed before the answer.
TEST_P(UsesClassDriverTest, FirstReadableServiceNameOfAMatchingDeviceDecides) {
  tree->devices = GetParam().devices;
  EXPECT_EQ(MakeChecker().UsesClassDriver(0x3A10), GetParam().expected);
  EXPECT_EQ(tree->setsOpened, 1);
  EXPECT_EQ(tree->setsAlive, 0) << "the device set is destroyed before answering";
}

// kParent and kInterface both contain the prefix USB\VID_F1A9&PID_3A10, since the interface id
// continues with &MI_00, so both match product 0x3A10.
const char* const kDev = "USB\\VID_F1A9&PID_3A10\\1234ABCD";
const char* const kParent = "USB\\VID_F1A9&PID_3A10\\5&2F1B&0&1";
const char* const kInterface = "USB\\VID_F1A9&PID_3A10&MI_00\\6&3C2&0&0000";

INSTANTIATE_TEST_SUITE_P(
    Cases, UsesClassDriverTest,
    ::testing::Values(
        ClassDriverCase{"GenericDriver", {Device(kDev, "USBCCID")}, true},
        ClassDriverCase{"GenericDriverNameContained", {Device(kDev, "WUDFUSBCCIDDriver")}, true},
        ClassDriverCase{"VendorDriver", {Device(kDev, "qmccid")}, false},
        ClassDriverCase{"LowerCaseLettersOnly", {Device(kDev, "usbccid")}, false},
        ClassDriverCase{"CompositeParentFirstDecides", {Device(kParent, "usbccgp"), Device(kInterface, "USBCCID")},
                        false},
        ClassDriverCase{"UnreadableServiceAsksNextDevice", {Device(kParent, kUnreadable), Device(kInterface, "USBCCID")},
                        true},
        ClassDriverCase{"NoReadableServiceName", {Device(kParent, kUnreadable), Device(kInterface, kUnreadable)},
                        false},
        ClassDriverCase{"OtherProductIgnored", {Device("USB\\VID_F1A9&PID_3A20\\X", "USBCCID"), Device(kDev, "qmccid")},
                        false},
        ClassDriverCase{"OtherVendorIgnored", {Device("USB\\VID_1234&PID_3A10\\X", "USBCCID")}, false},
        ClassDriverCase{"PrefixMatchesAnywhereUpperCased", {Device("root\\usb\\vid_f1a9&pid_3a10\\x", "USBCCID")},
                        true},
        ClassDriverCase{"NoDevice", {}, false}),
    [](const ::testing::TestParamInfo<ClassDriverCase>& c) { return std::string(c.param.name); });

// The device whose instance id cannot be read is skipped, although its service name would have
// answered false.
TEST_F(DeviceCheckTest, DeviceWithoutReadableInstanceIdIsSkipped) {
  FakeDevice hidden = Device(kDev, "qmccid");
  hidden.idReadable = false;
  tree->devices = {hidden, Device(kDev, "USBCCID")};
  EXPECT_TRUE(MakeChecker().UsesClassDriver(0x3A10));
}

// No device set is opened, and the outputs keep their 9s.
TEST_F(DeviceCheckTest, WithoutTheConfigurationManagerNothingIsEnumerated) {
  tree->available = false;
  tree->devices = {Device(kDev, "USBCCID", "USB\\VID_F1A9&PID_3A10&Rev_0107")};
  TDeviceChecker checker = MakeChecker();
  EXPECT_FALSE(checker.Available());
  int32_t major = 9, minor = 9;
  EXPECT_FALSE(checker.UsesClassDriver(0x3A10));
  EXPECT_FALSE(checker.ReadRevision(0x3A10, "1234ABCD", major, minor));
  EXPECT_EQ(tree->setsOpened, 0);
  EXPECT_EQ(major, 9);
}

// An unreadable list answers false in both calls and leaves the outputs untouched.
TEST_F(DeviceCheckTest, UnreadableDeviceListAnswersFalse) {
  tree->listReadable = false;
  tree->devices = {Device(kDev, "USBCCID", "USB\\VID_F1A9&PID_3A10&Rev_0107")};
  TDeviceChecker checker = MakeChecker();
  int32_t major = 9, minor = 9;
  EXPECT_FALSE(checker.UsesClassDriver(0x3A10));
  EXPECT_FALSE(checker.ReadRevision(0x3A10, "1234ABCD", major, minor));
  EXPECT_EQ(major, 9);
  EXPECT_EQ(minor, 9);
}

// ---- ReadRevision -----------------------------------------------------------

constexpr int32_t kUntouched = -1;

// The four characters after &Rev_ split into major and minor as decimal pairs: 0107 gives 1 and 7,
// and 0020 gives 0 and 20.
struct RevisionCase {
  const char* name;
  std::vector<FakeDevice> devices;
  std::string serial;
  bool expected;
  int32_t major, minor;  // after the call; kUntouched: left as they were
};

class ReadRevisionTest : public DeviceCheckTest, public ::testing::WithParamInterface<RevisionCase> {};

// The outputs start at kUntouched, so a case expecting -1 proves that the call never wrote them.
TEST_P(ReadRevisionTest, Answers) {
  const RevisionCase& c = GetParam();
  tree->devices = c.devices;
  int32_t major = kUntouched, minor = kUntouched;
  EXPECT_EQ(MakeChecker().ReadRevision(0x3A10, c.serial, major, minor), c.expected);
  EXPECT_EQ(major, c.major);
  EXPECT_EQ(minor, c.minor);
  EXPECT_EQ(tree->setsAlive, 0);
}

// A matching device for product 0x3A10 whose instance id ends in the given serial.
FakeDevice Rev(const std::string& serial, std::optional<std::string> hardwareId) {
  return Device("USB\\VID_F1A9&PID_3A10\\" + serial, "USBCCID", std::move(hardwareId));
}
// A hardware id ending in the mixed-case marker &Rev_ and the given revision.
std::string Hw(const std::string& revision) { return "USB\\VID_F1A9&PID_3A10&Rev_" + revision; }

// When the own device's revision is bad (upper-case REV_, not decimal, or too short) the answer is
// false with both outputs set to 0. A disagreement among others, a missing marker or a revision
// 0000 answers false and leaves the outputs untouched. An unreadable hardware id lets the others
// decide. An empty serial or a lower-case serial never matches a tail, so only the common rule
// applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRevisionTest,
    ::testing::Values(
        // The device with the serial number decides alone.
        RevisionCase{"OwnRevision", {Rev("1234ABCD", Hw("0107"))}, "1234ABCD", true, 1, 7},
        RevisionCase{"OwnRevisionAfterOthers", {Rev("OTHER1", Hw("0107")), Rev("1234ABCD", Hw("0203"))}, "1234ABCD",
                     true, 2, 3},
        RevisionCase{"OwnRevisionBeforeDisagreeingOthers",
                     {Rev("1234ABCD", Hw("0203")), Rev("OTHER1", Hw("0107")), Rev("OTHER2", Hw("0110"))}, "1234ABCD",
                     true, 2, 3},
        RevisionCase{"UpperCaseMarkerIsNoRevision", {Rev("1234ABCD", "USB\\VID_F1A9&PID_3A10&REV_0107")}, "1234ABCD",
                     false, 0, 0},
        RevisionCase{"OwnRevisionNotDecimal", {Rev("1234ABCD", Hw("01A7")), Rev("OTHER1", Hw("0107"))}, "1234ABCD",
                     false, 0, 0},
        RevisionCase{"OwnRevisionCutShort", {Rev("1234ABCD", "USB\\VID_F1A9&PID_3A10&Rev_01")}, "1234ABCD", false, 0,
                     0},
        RevisionCase{"OwnHardwareIdUnreadableAsksOthers", {Rev("1234ABCD", kUnreadable), Rev("OTHER1", Hw("0107"))},
                     "1234ABCD", true, 1, 7},
        // No device with the serial number: a revision all others share.
        RevisionCase{"OthersAgree", {Rev("OTHER1", Hw("0107")), Rev("OTHER2", Hw("0107"))}, "1234ABCD", true, 1, 7},
        RevisionCase{"OthersDisagree", {Rev("OTHER1", Hw("0107")), Rev("OTHER2", Hw("0110"))}, "1234ABCD", false,
                     kUntouched, kUntouched},
        RevisionCase{"DisagreementStopsBeforeOwnDevice",
                     {Rev("OTHER1", Hw("0107")), Rev("OTHER2", Hw("0110")), Rev("1234ABCD", Hw("0203"))}, "1234ABCD",
                     false, kUntouched, kUntouched},
        RevisionCase{"CommonRevisionPaddedBack", {Rev("OTHER1", Hw("0020"))}, "1234ABCD", true, 0, 20},
        RevisionCase{"OtherRevisionZero", {Rev("OTHER1", Hw("0000"))}, "1234ABCD", false, kUntouched, kUntouched},
        RevisionCase{"OtherRevisionNotDecimal", {Rev("OTHER1", Hw("01A7")), Rev("1234ABCD", Hw("0107"))}, "1234ABCD",
                     false, kUntouched, kUntouched},
        RevisionCase{"OtherWithoutMarker", {Rev("OTHER1", "USB\\VID_F1A9&PID_3A10")}, "1234ABCD", false, kUntouched,
                     kUntouched},
        RevisionCase{"OtherHardwareIdUnreadableIsSkipped", {Rev("OTHER1", kUnreadable), Rev("OTHER2", Hw("0110"))},
                     "1234ABCD", true, 1, 10},
        // The tail is cut from the upper-cased instance id.
        RevisionCase{"EmptySerialTakesFirstReadable", {Rev("OTHER1", kUnreadable), Rev("OTHER2", Hw("0110"))}, "",
                     true, 1, 10},
        RevisionCase{"TailIsCutFromTheUpperCasedId",
                     {Device("USB\\VID_F1A9&PID_3A10\\1234abcd", "USBCCID", Hw("0107")), Rev("OTHER1", Hw("0110"))},
                     "1234ABCD", true, 1, 7},
        RevisionCase{"LowerCaseSerialNeverEqualsTail", {Rev("1234ABCD", Hw("0107")), Rev("OTHER1", Hw("0110"))},
                     "1234abcd", false, kUntouched, kUntouched},
        RevisionCase{"LowerCaseSerialOnlyCommonRule", {Rev("1234ABCD", Hw("0107"))}, "1234abcd", true, 1, 7},
        RevisionCase{"SerialLongerThanInstanceId", {Rev("X", Hw("0107")), Rev("Y", Hw("0110"))},
                     "USB\\VID_F1A9&PID_3A10\\XLONGER", false, kUntouched, kUntouched},
        RevisionCase{"NoMatchingDevice", {Device("USB\\VID_F1A9&PID_3A20\\1234ABCD", "USBCCID", Hw("0107"))},
                     "1234ABCD", false, kUntouched, kUntouched}),
    [](const ::testing::TestParamInfo<RevisionCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace rf
