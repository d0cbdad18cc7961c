/*
 * Tests TCCIDEscapeEnabler against a fake device tree, registry and process host that record every
 * call into state objects the fixture shares with them. Each test arranges that state, builds an
 * enabler through Make, and then checks what was written, opened, created or run. Enable is
 * followed step by step: EscapeInterfaces picks interfaces from product and mode, DeviceKeyName
 * forms the device keys, WriteEscapeValue writes under every instance key, and then a restart runs
 * either in-process through RestartMatching or, under WOW64, through RestartWithTool.
 * RestartWithTool extracts a resource into a fresh temporary folder, runs it hidden and removes
 * it, and a ManualClock measures its waits.
 */
#include <gtest/gtest.h>

#include "FakeDriverPlatform.h"
#include "driver/CCID_Enabler.h"

namespace rf {
namespace {

using test::FakeDevice;
using test::FakeDeviceRegistry;
using test::FakeDeviceTree;
using test::FakeHostState;
using test::FakeProcessHost;
using test::FakeRegistryState;
using test::FakeTreeState;
using test::ManualClock;

// Registry prefix of the device keys; tests append a device key and an instance name to it.
const std::string kEnum = "System\\CurrentControlSet\\Enum\\USB\\";
// Appended to an instance key; the fake records each write as key path and value name joined by
// '|', so WrittenKeys entries end in this text.
const std::string kWudf = "\\Device Parameters\\WUDFUsbccidDriver|EscapeCommandEnable";
const std::string kTemp = "C:\\Users\\op\\AppData\\Local\\Temp\\";
// Bytes the fake host hands out as the RESTART64 resource; MissingResourceMakesNothing removes it
// to model a missing resource.
const std::vector<uint8_t> kTool = {'M', 'Z', 0x90, 0x00, 0x03};

// Only the instance id is set; every other field keeps FakeDevice's default.
FakeDevice Present(const std::string& id) {
  FakeDevice device;
  device.instanceId = id;
  return device;
}

class EnablerTest : public ::testing::Test {
protected:
  // The fake process's run time advances on the same ManualClock the enabler waits on, so a 20 s
  // wait costs no real time; pumps counts calls to the installed message processor.
  EnablerTest() {
    host->clock = &clock;
    host->resources["RESTART64"] = kTool;
    SetClock(&clock);
    SetMessageProcessor([this] { ++pumps; });
  }
  // SetMessageProcessor and SetClock install global hooks, so they are reset here; otherwise a
  // later test would reach a lambda holding this destroyed fixture, or a dead clock.
  ~EnablerTest() override {
    SetMessageProcessor(nullptr);
    SetClock(nullptr);
  }

  // Each call wraps new fakes around the same shared state, so several enablers in one test add to
  // one record. Passing withRegistry as false leaves platform.registry empty to model a missing
  // driver registry.
  TCCIDEscapeEnabler Make(uint16_t vendorId = 0xF1A9, bool withRegistry = true) {
    EnablerPlatform platform;
    platform.devices = std::make_unique<FakeDeviceTree>(tree);
    if (withRegistry) platform.registry = std::make_unique<FakeDeviceRegistry>(registry);
    platform.host = std::make_unique<FakeProcessHost>(host);
    return TCCIDEscapeEnabler(vendorId, std::move(platform));
  }

  // Returns the written key paths in write order and asserts that each written value is 1, so
  // every test that uses it also checks the data.
  std::vector<std::string> WrittenKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, data] : registry->writes) {
      EXPECT_EQ(data, 1u);
      keys.push_back(key);
    }
    return keys;
  }

  // Shared with the fakes, so the recordings stay readable after the enabler and its platform are
  // gone.
  std::shared_ptr<FakeTreeState> tree = std::make_shared<FakeTreeState>();
  std::shared_ptr<FakeRegistryState> registry = std::make_shared<FakeRegistryState>();
  std::shared_ptr<FakeHostState> host = std::make_shared<FakeHostState>();
  ManualClock clock;
  int pumps = 0;
};

// ---- which keys --------------------------------------------------------------

struct InterfaceCase {
  // 0xFF lets the product choose; 1 and 2 force a choice; any other value forces the whole device
  // (see the table below).
  uint8_t mode;
  uint16_t productId;
  // Interface numbers in order; -1 stands for the device key without an MI_ suffix.
  std::vector<int32_t> interfaces;
};

class EscapeInterfacesTest : public ::testing::TestWithParam<InterfaceCase> {};

TEST_P(EscapeInterfacesTest, ModeAndProductChooseTheInterfaces) {
  EXPECT_EQ(EscapeInterfaces(GetParam().productId, GetParam().mode), GetParam().interfaces);
}

// With mode 0xFF, 0x3A20 and 0x3A2F give both interfaces, 0x3A50 gives only interface 1, and
// 0x3A10 and 0x3A30 give the whole device. Mode 1 gives {0, 1} and mode 2 gives {1} for any
// product, while modes 0, 3 and 0xFE give {-1}.
INSTANTIATE_TEST_SUITE_P(Table, EscapeInterfacesTest,
                         ::testing::Values(InterfaceCase{0xFF, 0x3A20, {0, 1}}, InterfaceCase{0xFF, 0x3A2F, {0, 1}},
                                           InterfaceCase{0xFF, 0x3A50, {1}}, InterfaceCase{0xFF, 0x3A10, {-1}},
                                           InterfaceCase{0xFF, 0x3A30, {-1}}, InterfaceCase{1, 0x3A10, {0, 1}},
                                           InterfaceCase{1, 0x3A50, {0, 1}}, InterfaceCase{2, 0x3A20, {1}},
                                           InterfaceCase{2, 0x3A10, {1}}, InterfaceCase{0, 0x3A20, {-1}},
                                           InterfaceCase{3, 0x3A50, {-1}}, InterfaceCase{0xFE, 0x3A20, {-1}}));

// Ids print as four upper-case hex digits, so 0x00AB keeps its zeros. Interface -1 adds no suffix,
// and 0 and 1 become &MI_00 and &MI_01.
TEST(DeviceKeyNameTest, InterfaceSuffixEndsInTheNumber) {
  EXPECT_EQ(DeviceKeyName(0xF1A9, 0x3A10, -1), "Vid_F1A9&Pid_3A10");
  EXPECT_EQ(DeviceKeyName(0xF1A9, 0x3a20, 0), "Vid_F1A9&Pid_3A20&MI_00");
  EXPECT_EQ(DeviceKeyName(0x00AB, 0x3A20, 1), "Vid_00AB&Pid_3A20&MI_01");
}

struct EnableCase {
  const char* name;
  uint16_t productId;
  uint8_t mode;
  std::vector<std::string> written;  // device key + instance, in order
};

class EnableWritesTest : public EnablerTest, public ::testing::WithParamInterface<EnableCase> {};

// The registry holds interface and whole-device keys for three products, so the exact expected
// list proves that keys outside the choice stay untouched and that writes follow the listed order.
TEST_P(EnableWritesTest, WritesUnderEveryInstanceOfTheChosenKeys) {
  for (const char* key : {"Vid_F1A9&Pid_3A20&MI_00\\5&1", "Vid_F1A9&Pid_3A20&MI_01\\5&2", "Vid_F1A9&Pid_3A20\\SN1",
                          "Vid_F1A9&Pid_3A50&MI_00\\6&1", "Vid_F1A9&Pid_3A50&MI_01\\6&2", "Vid_F1A9&Pid_3A10\\SN2"})
    registry->Add(kEnum + key);
  EXPECT_TRUE(Make().Enable(GetParam().productId, GetParam().mode));
  std::vector<std::string> expected;
  for (const std::string& key : GetParam().written) expected.push_back(kEnum + key + kWudf);
  EXPECT_EQ(WrittenKeys(), expected);
}

// ModeTwoForcesSecond passes 0x3A20, which on its own would give both interfaces, yet only
// MI_01\5&2 is written.
INSTANTIATE_TEST_SUITE_P(
    Table, EnableWritesTest,
    ::testing::Values(
        EnableCase{"TwoInterfaces", 0x3A20, 0xFF, {"Vid_F1A9&Pid_3A20&MI_00\\5&1", "Vid_F1A9&Pid_3A20&MI_01\\5&2"}},
        EnableCase{"SecondInterface", 0x3A50, 0xFF, {"Vid_F1A9&Pid_3A50&MI_01\\6&2"}},
        EnableCase{"WholeDevice", 0x3A10, 0xFF, {"Vid_F1A9&Pid_3A10\\SN2"}},
        EnableCase{"ModeOneForcesBoth", 0x3A50, 1, {"Vid_F1A9&Pid_3A50&MI_00\\6&1", "Vid_F1A9&Pid_3A50&MI_01\\6&2"}},
        EnableCase{"ModeTwoForcesSecond", 0x3A20, 2, {"Vid_F1A9&Pid_3A20&MI_01\\5&2"}},
        EnableCase{"OtherModeForcesDevice", 0x3A20, 0, {"Vid_F1A9&Pid_3A20\\SN1"}}),
    [](const ::testing::TestParamInfo<EnableCase>& c) { return std::string(c.param.name); });

// The three instances start with no parameters key, with only Device Parameters, and with the full
// driver subkey; all three get the value and end up with the full path, so missing levels are
// created.
TEST_F(EnablerTest, EveryInstanceGetsItsOwnParametersKeyCreatedWhenMissing) {
  registry->Add(kEnum + "Vid_F1A9&Pid_3A10\\AAA");
  registry->Add(kEnum + "Vid_F1A9&Pid_3A10\\BBB\\Device Parameters");
  registry->Add(kEnum + "Vid_F1A9&Pid_3A10\\CCC\\Device Parameters\\WUDFUsbccidDriver");
  EXPECT_TRUE(Make().Enable(0x3A10, 0xFF));
  const std::string device = kEnum + "Vid_F1A9&Pid_3A10\\";
  EXPECT_EQ(WrittenKeys(), (std::vector<std::string>{device + "AAA" + kWudf, device + "BBB" + kWudf,
                                                     device + "CCC" + kWudf}));
  for (const char* instance : {"AAA", "BBB", "CCC"})
    EXPECT_TRUE(registry->Has(device + instance + "\\Device Parameters\\WUDFUsbccidDriver")) << instance;
}

// major and minor are the operating-system version the fake host reports.
struct VersionCase {
  unsigned major, minor;
  const char* parameters;
};

class ParametersKeyTest : public EnablerTest, public ::testing::WithParamInterface<VersionCase> {};

// Versions 5.1 and 6.0 write the value directly in Device Parameters, while 6.1 and later write it
// in its WUDFUsbccidDriver subkey. The instance key is passed with a trailing backslash.
TEST_P(ParametersKeyTest, VistaWritesDeviceParametersItselfLaterTheDriverSubkey) {
  host->version = {GetParam().major, GetParam().minor};
  TCCIDEscapeEnabler enabler = Make();
  EXPECT_TRUE(enabler.WriteEscapeValue(kEnum + "Vid_F1A9&Pid_3A10\\SN\\"));
  EXPECT_EQ(WrittenKeys(), std::vector<std::string>{kEnum + "Vid_F1A9&Pid_3A10\\SN\\" + GetParam().parameters +
                                                    "|EscapeCommandEnable"});
}

INSTANTIATE_TEST_SUITE_P(Versions, ParametersKeyTest,
                         ::testing::Values(VersionCase{6, 0, "Device Parameters"},
                                           VersionCase{6, 1, "Device Parameters\\WUDFUsbccidDriver"},
                                           VersionCase{6, 2, "Device Parameters\\WUDFUsbccidDriver"},
                                           VersionCase{10, 0, "Device Parameters\\WUDFUsbccidDriver"},
                                           VersionCase{5, 1, "Device Parameters"}));

// Vendor id 0 becomes 0xF1A9. With 0x1234 only the Vid_1234 key is written, although a Vid_F1A9
// key for the same product exists.
TEST_F(EnablerTest, VendorIdZeroMeansTheMakersAndAnotherIdIsUsedAsGiven) {
  EXPECT_EQ(Make(0).VendorId(), 0xF1A9);
  registry->Add(kEnum + "Vid_1234&Pid_3A10\\SN");
  registry->Add(kEnum + "Vid_F1A9&Pid_3A10\\SN");
  EXPECT_TRUE(Make(0x1234).Enable(0x3A10, 0xFF));
  EXPECT_EQ(WrittenKeys(), std::vector<std::string>{kEnum + "Vid_1234&Pid_3A10\\SN" + kWudf});
}

// ---- failures on the way ----------------------------------------------------------

TEST_F(EnablerTest, BootProductsNeedNothing) {
  // Products 0x3A00 and 0x3A01 succeed without any registry call, device set or command line, even
  // though a key and a device are present.
  registry->Add(kEnum + "Vid_F1A9&Pid_3A00\\SN");
  tree->devices = {Present("USB\\VID_F1A9&PID_3A00\\SN")};
  for (const uint16_t productId : {0x3A00, 0x3A01}) EXPECT_TRUE(Make().Enable(productId, 0xFF));
  EXPECT_EQ(registry->calls, 0);
  EXPECT_EQ(tree->setsOpened, 0);
  EXPECT_TRUE(host->commandLines.empty());
}

// With no key registered, EnableInterface still answers true and sets notPresent. Enable then
// opens the device set once, and with an empty tree the restart has nothing to fail on.
TEST_F(EnablerTest, MissingDeviceKeyCountsAsDoneAndTheRestartAnswers) {
  TCCIDEscapeEnabler enabler = Make();
  bool notPresent = false;
  EXPECT_TRUE(enabler.EnableInterface(0x3A10, -1, notPresent));
  EXPECT_TRUE(notPresent);
  EXPECT_TRUE(enabler.Enable(0x3A10, 0xFF)) << "nothing attached: the in-process restart finds nothing to fail";
  EXPECT_EQ(tree->setsOpened, 1);
  EXPECT_TRUE(registry->writes.empty());
}

// WriteEscapeValue reports the failed write, but EnableInterface answers true and clears
// notPresent because the key exists. Enable ignores the failure and still restarts the device.
TEST_F(EnablerTest, FailedWritesAreIgnoredAndTheRestartStillRuns) {
  registry->Add(kEnum + "Vid_F1A9&Pid_3A10\\SN");
  registry->writesFail = true;
  tree->devices = {Present("USB\\VID_F1A9&PID_3A10\\SN")};
  TCCIDEscapeEnabler enabler = Make();
  EXPECT_FALSE(enabler.WriteEscapeValue(kEnum + "Vid_F1A9&Pid_3A10\\SN\\"));
  bool notPresent = true;
  EXPECT_TRUE(enabler.EnableInterface(0x3A10, -1, notPresent));
  EXPECT_FALSE(notPresent);
  EXPECT_TRUE(enabler.Enable(0x3A10, 0xFF));
  EXPECT_EQ(tree->propertyChanges, std::vector<std::string>{"USB\\VID_F1A9&PID_3A10\\SN"});
}

// The fake matches keys by their lower-cased path. The unreadable MI_00 key ends Enable at the
// first interface, before MI_01 is written and before any device set is opened.
TEST_F(EnablerTest, UnreadableDeviceKeyStopsBeforeAnyRestart) {
  registry->Add(kEnum + "Vid_F1A9&Pid_3A20&MI_00\\SN");
  registry->Add(kEnum + "Vid_F1A9&Pid_3A20&MI_01\\SN");
  registry->unreadable.insert(FakeRegistryState::Lower(kEnum + "Vid_F1A9&Pid_3A20&MI_00"));
  tree->devices = {Present("USB\\VID_F1A9&PID_3A20\\SN")};
  EXPECT_FALSE(Make().Enable(0x3A20, 0xFF));
  EXPECT_TRUE(registry->writes.empty()) << "interface 1 is not reached";
  EXPECT_EQ(tree->setsOpened, 0);
}

// Without a registry even 0x3A00 fails, although with a registry it succeeds without a single
// registry call.
TEST_F(EnablerTest, WithoutADriverRegistryNothingIsEnabled) {
  tree->devices = {Present("USB\\VID_F1A9&PID_3A10\\SN")};
  TCCIDEscapeEnabler enabler = Make(0xF1A9, false);
  EXPECT_FALSE(enabler.Enable(0x3A10, 0xFF));
  EXPECT_FALSE(enabler.Enable(0x3A00, 0xFF));
  EXPECT_EQ(tree->setsOpened, 0);
}

// ---- in-process restart -------------------------------------------------------------

struct RestartCase {
  const char* name;
  bool propertyChangeWorks;
  // Install flags the device reports after the property change; std::nullopt makes them
  // unreadable.
  std::optional<uint32_t> flags;
  bool expected;
};

class RestartOneTest : public EnablerTest, public ::testing::WithParamInterface<RestartCase> {};

// Three devices match, and only the first carries the case's settings. The count is 3 even after a
// failure, but property changes stop at the first failure: 3 on success and 1 otherwise. The
// device set is destroyed on every path.
TEST_P(RestartOneTest, CompleteOnlyWithoutRestartOrReboot) {
  FakeDevice device = Present("USB\\VID_F1A9&PID_3A10\\SN");
  device.propertyChangeWorks = GetParam().propertyChangeWorks;
  device.installFlags = GetParam().flags;
  tree->devices = {device, Present("USB\\VID_F1A9&PID_3A10&MI_00\\SN"), Present("USB\\VID_F1A9&PID_3A10&MI_01\\SN")};
  TCCIDEscapeEnabler enabler = Make();
  int32_t count = -1;
  EXPECT_EQ(enabler.RestartMatching(0x3A10, count), GetParam().expected);
  EXPECT_EQ(count, 3) << "every matching device is counted";
  EXPECT_EQ(tree->propertyChanges.size(), GetParam().expected ? 3u : 1u) << "no restart after the first failure";
  EXPECT_EQ(tree->setsAlive, 0);
}

// Of the flag values shown, only those in NeedsRestart and NeedsReboot fail, and 0x10000 does not.
// Unreadable flags and a failing class installer also fail.
INSTANTIATE_TEST_SUITE_P(Outcomes, RestartOneTest,
                         ::testing::Values(RestartCase{"Done", true, 0u, true},
                                           RestartCase{"OtherFlagsDoNotMatter", true, 0x10000u, true},
                                           RestartCase{"NeedsRestart", true, 0x80u, false},
                                           RestartCase{"NeedsReboot", true, 0x100u, false},
                                           RestartCase{"ParametersUnreadable", true, std::nullopt, false},
                                           RestartCase{"ClassInstallerFails", false, 0u, false}),
                         [](const ::testing::TestParamInfo<RestartCase>& c) { return std::string(c.param.name); });

// With vendor 0x1234, the lower-case id matches because it is compared after upper-casing; the
// F1A9 device and the 3A20 device do not match, so the count is 1.
TEST_F(EnablerTest, RestartMatchingUsesTheVendorIdAndUpperCasedContainment) {
  tree->devices = {Present("USB\\VID_F1A9&PID_3A10\\A"), Present("usb\\vid_1234&pid_3a10\\b"),
                   Present("USB\\VID_1234&PID_3A20\\C")};
  int32_t count = 0;
  EXPECT_TRUE(Make(0x1234).RestartMatching(0x3A10, count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(tree->propertyChanges, std::vector<std::string>{"usb\\vid_1234&pid_3a10\\b"});
}

// count starts at 7 and is reset to 0 when no device list is available; an unreadable list also
// answers false.
TEST_F(EnablerTest, RestartMatchingFailsWithoutDeviceList) {
  int32_t count = 7;
  tree->available = false;
  EXPECT_FALSE(Make().RestartMatching(0x3A10, count));
  EXPECT_EQ(count, 0);
  tree->available = true;
  tree->listReadable = false;
  EXPECT_FALSE(Make().RestartMatching(0x3A10, count));
}

TEST_F(EnablerTest, EnableAnswersWhatTheRestartAnswers) {
  registry->Add(kEnum + "Vid_F1A9&Pid_3A10\\SN");
  FakeDevice device = Present("USB\\VID_F1A9&PID_3A10\\SN");
  // The NeedsReboot flag value from the restart table, so the restart and Enable both answer
  // false.
  device.installFlags = 0x100u;
  tree->devices = {device};
  EXPECT_FALSE(Make().Enable(0x3A10, 0xFF));
  EXPECT_EQ(registry->writes.size(), 1u) << "the value is written before the restart";
}

// ---- restart through the tool -------------------------------------------------------

TEST_F(EnablerTest, Wow64OnlyFromWindows2000On) {
  // Version 4.0 answers false even though the host reports WOW64.
  host->wow64 = true;
  EXPECT_TRUE(Make().IsWow64());
  host->version = {4, 0};
  EXPECT_FALSE(Make().IsWow64());
}

// Under WOW64 both interface values are written, no device set is opened, and the tool runs once
// with the product and vendor ids in hex.
TEST_F(EnablerTest, Wow64EnableRunsTheToolInsteadOfRestartingItself) {
  host->wow64 = true;
  registry->Add(kEnum + "Vid_F1A9&Pid_3A20&MI_00\\SN");
  registry->Add(kEnum + "Vid_F1A9&Pid_3A20&MI_01\\SN");
  tree->devices = {Present("USB\\VID_F1A9&PID_3A20\\SN")};
  EXPECT_TRUE(Make().Enable(0x3A20, 0xFF));
  EXPECT_EQ(registry->writes.size(), 2u);
  EXPECT_EQ(tree->setsOpened, 0);
  ASSERT_EQ(host->commandLines.size(), 1u);
  EXPECT_EQ(host->commandLines[0], "\"" + kTemp + "rf1\\replug64.exe\" 3A20 F1A9");
}

TEST_F(EnablerTest, ToolRunsHiddenFromAPrivateFolderThatIsRemovedAfterwards) {
  // The tool runs for 300 ms on the manual clock, so the wait must pump messages at least once
  // before it returns.
  host->runsForMs = 300;
  EXPECT_TRUE(Make().RestartWithTool(0x3A20));
  ASSERT_EQ(host->foldersMade, std::vector<std::string>{kTemp + "rf1\\"}) << "made in the temporary folder";
  const std::string path = kTemp + "rf1\\replug64.exe";
  EXPECT_EQ(host->created, std::vector<std::string>{path});
  ASSERT_EQ(host->commandLines, std::vector<std::string>{"\"" + path + "\" 3A20 F1A9"});
  EXPECT_EQ(host->visible, std::vector<bool>{false});
  EXPECT_EQ(host->fileThereAtStart, std::vector<bool>{true});
  EXPECT_EQ(host->removed, std::vector<std::string>{path});
  EXPECT_TRUE(host->files.empty());
  EXPECT_TRUE(host->folders.empty()) << "the folder goes after the run";
  EXPECT_GT(pumps, 0) << "window messages are processed while the tool runs";
}

// The second run gets a different folder, and its command line points into that folder.
TEST_F(EnablerTest, EveryRunGetsAFreshFolder) {
  TCCIDEscapeEnabler enabler = Make();
  EXPECT_TRUE(enabler.RestartWithTool(0x3A20));
  EXPECT_TRUE(enabler.RestartWithTool(0x3A10));
  ASSERT_EQ(host->foldersMade.size(), 2u);
  EXPECT_NE(host->foldersMade[0], host->foldersMade[1]);
  ASSERT_EQ(host->commandLines.size(), 2u);
  EXPECT_EQ(host->commandLines[1], "\"" + host->foldersMade[1] + "replug64.exe\" 3A10 F1A9");
  EXPECT_TRUE(host->folders.empty());
}

// Whatever goes wrong once the folder exists, the tool and the folder are
// removed again; a tool that never ran answers false.
struct ToolFailureCase {
  const char* what;
  // Changes the host state before Make to make one step fail.
  void (*arrange)(FakeHostState&);
  // Whether the tool file was created before the failure.
  bool fileWasWritten;
};

class ToolFailureTest : public EnablerTest, public ::testing::WithParamInterface<ToolFailureCase> {};

// Every failure path made exactly one folder and leaves neither the folder nor a file.
TEST_P(ToolFailureTest, IsFalseAndLeavesNothingBehind) {
  GetParam().arrange(*host);
  EXPECT_FALSE(Make().RestartWithTool(0x3A20));
  EXPECT_EQ(host->foldersMade.size(), 1u);
  EXPECT_TRUE(host->folders.empty()) << "the folder is removed";
  EXPECT_TRUE(host->files.empty());
  EXPECT_EQ(host->created.size(), GetParam().fileWasWritten ? 1u : 0u);
}

// Exit code 2 counts as a failure. A failed start happens after the file is written, while
// refusing to create that exact path means no file is made.
INSTANTIATE_TEST_SUITE_P(
    Paths, ToolFailureTest,
    ::testing::Values(ToolFailureCase{"ExitCode2", [](FakeHostState& h) { h.exitCode = 2; }, true},
                      ToolFailureCase{"DoesNotStart", [](FakeHostState& h) { h.startFails = true; }, true},
                      ToolFailureCase{"NameTakenAtCreation",
                                      [](FakeHostState& h) { h.refuseCreate.insert(h.tempFolder + "rf1\\replug64.exe"); },
                                      false}),
    [](const ::testing::TestParamInfo<ToolFailureCase>& c) { return std::string(c.param.what); });

// A tool that never ends makes the wait give up after at least 20000 ms and less than 20100 ms on
// the manual clock.
TEST_F(EnablerTest, ToolStillRunningAfterTwentySecondsIsFalse) {
  host->runsForMs = UINT32_MAX;
  const uint32_t start = clock.now;
  EXPECT_FALSE(Make().RestartWithTool(0x3A10));
  const uint32_t waited = clock.now - start;
  EXPECT_GE(waited, 20000u);
  EXPECT_LT(waited, 20100u);
  EXPECT_EQ(host->removed.back(), kTemp + "rf1\\replug64.exe") << "deletion is tried even though the tool may still run";
  EXPECT_TRUE(host->folders.empty()) << "and so is the folder's";
}

// The tool ends at 19995 ms, just inside the 20000 ms limit, and counts as a success.
TEST_F(EnablerTest, ToolEndingJustInTimeCounts) {
  host->runsForMs = 19995;
  EXPECT_TRUE(Make().RestartWithTool(0x3A10));
}

// If the private folder cannot be made, no file is created and nothing runs.
TEST_F(EnablerTest, NoPrivateFolderRunsNothing) {
  host->folderFails = true;
  EXPECT_FALSE(Make().RestartWithTool(0x3A10));
  EXPECT_TRUE(host->created.empty()) << "never falls back to the shared temporary folder";
  EXPECT_TRUE(host->commandLines.empty());
}

// Without the RESTART64 resource the call fails before any folder is made.
TEST_F(EnablerTest, MissingResourceMakesNothing) {
  host->resources.clear();
  EXPECT_FALSE(Make().RestartWithTool(0x3A10));
  EXPECT_TRUE(host->foldersMade.empty());
  EXPECT_TRUE(host->created.empty());
  EXPECT_TRUE(host->commandLines.empty());
}

// A path containing a space is quoted and the arguments follow after one space; visible is passed
// through. TempFolder returns the host's folder with its trailing backslash.
TEST_F(EnablerTest, RunAndWaitQuotesThePathAndHonoursVisibility) {
  TCCIDEscapeEnabler enabler = Make();
  EXPECT_TRUE(enabler.RunAndWait("C:\\Program Files\\x.exe", "a b", 1000, true));
  EXPECT_EQ(host->commandLines, std::vector<std::string>{"\"C:\\Program Files\\x.exe\" a b"});
  EXPECT_EQ(host->visible, std::vector<bool>{true});
  EXPECT_EQ(enabler.TempFolder(), kTemp);
}

}  // namespace
}  // namespace rf
