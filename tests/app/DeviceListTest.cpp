// The device list: which readers the filter lists, in which order, what the
// check box and the command-line options change, and the reader list's events.
#include "FakeReaders.h"

namespace rf::test {
namespace {

class DeviceList : public TFakeFormTest {
protected:
  // Puts the local path of Container101's "fw.bin" first and appends any extra options after it,
  // so every test using this helper starts with that container as its first parameter.
  std::optional<int> StartWith101(std::vector<std::string> extra = {}) {
    std::vector<std::string> parameters{Local(Container101(), "fw.bin")};
    parameters.insert(parameters.end(), extra.begin(), extra.end());
    return Start(parameters);
  }
};

// The two serials differ only in case, yet only one entry is expected, and it carries the name of
// the reader added first.
TEST_F(DeviceList, DualInterfaceReaderIsListedOnceUnderItsFirstName) {
  AddFakeReader({.Name = "Corvanex VELDA 310 F (SN7) 01 00", .Serial = "SN7"});
  AddFakeReader({.Name = "Corvanex VELDA 310 F (SN7) 00 00", .Serial = "sn7"});
  StartWith101();
  EXPECT_EQ(view_.Items, std::vector<std::string>{"Corvanex VELDA 310 F (SN7) 01 00"});
  EXPECT_EQ(view_.ListPage, true);
}

// Of five readers, only the Kind 1 reader with a serial and the "Kind 2" reader without one are
// expected, in name order. The serial-less Kind 1, the serial-less contactless name and the
// UpdateKind 0 reader are all expected to be left out.
TEST_F(DeviceList, ReadersWithoutSerialNumber) {
  AddFakeReader({.Name = "Kind 2 00 00", .Serial = ""});
  AddFakeReader({.Name = "Kind 1 00 00", .Serial = "", .UpdateKind = 1});
  AddFakeReader({.Name = "Dual CONTACTLESS 00 00", .Serial = ""});
  AddFakeReader({.Name = "Kind 1 with serial 00 00", .Serial = "SN9", .UpdateKind = 1});
  AddFakeReader({.Name = "Unknown kind 00 00", .Serial = "SN8", .UpdateKind = 0});
  StartWith101();
  EXPECT_EQ(view_.Items, (std::vector<std::string>{"Kind 1 with serial 00 00", "Kind 2 00 00"}));
}

// "b" sits between "A" and "C", so a case-sensitive order, which would put "b" last, fails this
// test.
TEST_F(DeviceList, SortedByNameWithoutRegardToCase) {
  AddFakeReader({.Name = "b reader", .Serial = "1"});
  AddFakeReader({.Name = "C reader", .Serial = "2"});
  AddFakeReader({.Name = "A reader", .Serial = "3"});
  StartWith101();
  EXPECT_EQ(view_.Items, (std::vector<std::string>{"A reader", "b reader", "C reader"}));
}

// The only difference from the fitting reader is Pid 0x3B10. So this reader is hidden while the
// box is checked and shown again once the box is cleared.
TEST_F(DeviceList, CheckBoxHidesReadersTheFirmwareDoesNotFit) {
  AddFakeReader({.Name = "Fits", .Serial = "1"});
  AddFakeReader({.Name = "Other product", .Pid = 0x3B10, .Serial = "2"});
  StartWith101();
  EXPECT_TRUE(Form().CompatibleChecked());
  EXPECT_EQ(view_.Items, std::vector<std::string>{"Fits"});
  Form().SetCompatibleCheckBox(false);
  // Clearing the box is expected to leave exactly one recorded value, false, in CheckBoxShown.
  EXPECT_EQ(view_.CheckBoxShown, std::vector<bool>{false});
  EXPECT_EQ(view_.Items, (std::vector<std::string>{"Fits", "Other product"}));
  Form().SetCompatibleCheckBox(true);
  EXPECT_EQ(view_.Items, std::vector<std::string>{"Fits"});
}

// With nothing but a device in DFU mode, the box starts cleared, so that device is listed and the
// list page is shown.
TEST_F(DeviceList, DeviceInDfuModeAloneClearsTheCheckBoxAtStart) {
  AddFakeDfuDevice("Corvanex DLA7 DFU Adapter 00 00");
  StartWith101();
  EXPECT_FALSE(Form().CompatibleChecked());
  EXPECT_EQ(view_.CheckBoxShown, std::vector<bool>{false});
  EXPECT_TRUE(Form().DfuDevicePresent);
  EXPECT_EQ(view_.Items, std::vector<std::string>{"Corvanex DLA7 DFU Adapter 00 00"});
  EXPECT_EQ(view_.ListPage, true);
}

TEST_F(DeviceList, DeviceInDfuModeBesideAFittingReaderKeepsTheCheckBox) {
  // "ignoreversion" lets a device in DFU mode through the filter only in
  // silent mode; the window leaves it to the check box.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"/iv"}}) {
    SCOPED_TRACE(extra.empty() ? "no option" : "/iv");
    // The fixture keeps fake readers and recorded view state between passes. Without this reset,
    // the second pass would see the first pass's readers and items.
    fakepcsc::Reset();
    view_ = TRecordingView();
    AddFakeReader({.Name = "Fits", .Serial = "1"});
    AddFakeDfuDevice("Corvanex DLA7 DFU Adapter 00 00");
    StartWith101(extra);
    EXPECT_TRUE(Form().CompatibleChecked());
    EXPECT_TRUE(Form().DfuDevicePresent);
    EXPECT_EQ(view_.Items, std::vector<std::string>{"Fits"});
    // Closing the form here lets the next pass start a new one.
    Close();
  }
}

TEST_F(DeviceList, IgnoreDfuLeavesDevicesInDfuModeOut) {
  AddFakeDfuDevice("Corvanex DLA7 DFU Adapter 00 00");
  // After "/id", unchecking the box must still list nothing, and the list page stays off.
  StartWith101({"/id"});
  EXPECT_TRUE(Form().CompatibleChecked());
  EXPECT_FALSE(Form().DfuDevicePresent);
  EXPECT_TRUE(view_.Items.empty());
  Form().SetCompatibleCheckBox(false);
  EXPECT_TRUE(view_.Items.empty());
  EXPECT_EQ(view_.ListPage, false);
}

TEST_F(DeviceList, DeviceInDfuModeWithoutAnsweringBootLoaderIsNeverListed) {
  // The trailing false is what sets this device apart from the other AddFakeDfuDevice calls, which
  // pass only a name.
  AddFakeDfuDevice("Corvanex DLA7 DFU Adapter 00 00", 1, 3, false);
  StartWith101();
  EXPECT_FALSE(Form().DfuDevicePresent);
  EXPECT_TRUE(view_.Items.empty());
}

TEST_F(DeviceList, IgnoreCcidLeavesGenericDriverReadersOut) {
  // All four combinations are run. The option is spelled "-ic" with a dash, while the other tests
  // use the slash form.
  for (const bool silent : {false, true}) {
    for (const bool ignore : {false, true}) {
      SCOPED_TRACE(std::string(silent ? "silent" : "normal") + (ignore ? " /ic" : ""));
      fakepcsc::Reset();
      AddFakeReader({.Name = "Generic", .Serial = "1", .GenericDriver = true});
      std::vector<std::string> extra;
      if (silent) extra.push_back("/s");
      if (ignore) extra.push_back("-ic");
      StartWith101(extra);
      // When the option is given, the generic-driver reader is expected to yield no entry in
      // either mode.
      EXPECT_EQ(Form().Entries->size(), ignore ? 0u : 1u);
      // A silent run is over here, and its failed update let go of the
      // reader the entry points at: the driver flag is read in the window.
      if (!ignore && !silent) {
        EXPECT_TRUE(Form().Entries->at(0).Reader->UsesMsCcid);
      }
      Close();
    }
  }
}

TEST_F(DeviceList, EscapesAreEnabledForTheFirmwaresProducts) {
  // The reader starts with escapes disabled. The enabler callback below scripts its escapes, so
  // identifying it again afterwards succeeds.
  fakepcsc::Reader& generic =
      AddFakeReader({.Name = "Generic", .Serial = "1", .GenericDriver = true, .EscapesEnabled = false});
  const TFakeReader fake{.Name = "Generic", .Serial = "1", .GenericDriver = true};
  driver_.OnEnable = [&] { ScriptEscapes(generic, fake); };
  StartWith101();
  // Exactly one enable call is expected for this firmware's single product. Its mode is 255
  // because no attached record names a mode.
  ASSERT_EQ(driver_.EnableCalls.size(), 1u);
  EXPECT_EQ(driver_.EnableCalls[0].VendorId, 0xF1A9);
  EXPECT_EQ(driver_.EnableCalls[0].ProductId, 0x3A10);
  EXPECT_EQ(driver_.EnableCalls[0].Mode, 255);
  // Identified anew after the enabler: now it answers its escapes.
  EXPECT_EQ(view_.Items, std::vector<std::string>{"Generic"});
}

TEST_F(DeviceList, EscapeEnablerIsAskedForEachProductUntilOneRefuses) {
  struct Case {
    const char* name;
    // The enabler's answers in call order. A false answer stops the loop, so no later product is
    // asked.
    std::deque<bool> answers;
    bool attachedWithMode1;  // the container is attached with an information record naming mode 1
    std::vector<uint16_t> asked;
    uint8_t mode;
  };
  const Case cases[] = {
      {"every product enabled", {true, true}, false, {0x3A20, 0x3A10}, 255},
      {"first product refused", {false}, false, {0x3A20}, 255},
      {"interface mode of the attached record", {true, true}, true, {0x3A20, 0x3A10}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    view_ = TRecordingView();
    // EnableCalls and EnableAnswers live in driver_ and would otherwise carry over from the
    // previous case.
    driver_ = TDriverScript();
    // The program file is rewritten each pass, so every case attaches to, or ignores, the same
    // fresh contents.
    WriteBytes(ProgramFile(), std::vector<uint8_t>(100000, 0x5A));
    fakepcsc::Reader& generic =
        AddFakeReader({.Name = "Generic", .Serial = "1", .GenericDriver = true, .EscapesEnabled = false});
    const TFakeReader fake{.Name = "Generic", .Serial = "1", .GenericDriver = true};
    driver_.OnEnable = [&] { ScriptEscapes(generic, fake); };
    driver_.EnableAnswers = c.answers;
    // The products are given as 0x3A20 then 0x3A10, and the expected call order follows this list.
    const std::string container = ContainerFor({0x3A20, 0x3A10}, "two.bin");
    if (c.attachedWithMode1) {
      // With the record attached to the program file, Start gets no parameters and takes the
      // container from that record, including mode 1.
      ASSERT_TRUE(Attach(ProgramFile(), container, {"--mode", "1"}));
      Start({});
    } else {
      Start({container});
    }
    std::vector<uint16_t> asked;
    for (const TDriverScript::TEnableCall& call : driver_.EnableCalls) {
      EXPECT_EQ(call.VendorId, 0xF1A9);
      EXPECT_EQ(call.Mode, c.mode);
      asked.push_back(call.ProductId);
    }
    EXPECT_EQ(asked, c.asked);
    // However many products are asked, one enabler object is expected per run.
    EXPECT_EQ(driver_.EnablersCreated, 1);
    Close();
  }
}

TEST_F(DeviceList, EscapesAreNotEnabledForAnUnusableFirmware) {
  AddFakeReader({.Name = "Generic", .Serial = "1", .GenericDriver = true, .EscapesEnabled = false});
  // The internal container is a DFU image: recognised, never downloaded.
  TMainEnvironment env = Environment({});
  // The resource name is ignored, so any resource read returns the DFU image bytes.
  env.ReadResource = [](const std::string&, std::vector<uint8_t>& data) {
    data = ReadBytes(DfuImage());
    return true;
  };
  StartWith(std::move(env));
  // A firmware found unusable must not create an enabler, so the generic reader with disabled
  // escapes is never listed.
  EXPECT_TRUE(Logged("Invalid firmware type"));
  EXPECT_FALSE(Form().FirmwareUsable);
  EXPECT_EQ(driver_.EnablersCreated, 0);
  EXPECT_TRUE(view_.Items.empty());
}

TEST_F(DeviceList, FirmwareVersionFromTheDeviceRevision) {
  // The reader tells no version itself.
  fakepcsc::Reader& r = AddFakeReader({.Name = "Quiet", .Serial = "1"});
  // Removing the version control, escape 0x1E and the vendor IFD version attribute leaves the
  // driver's revision as the only source of a version.
  r.controls.erase({kFakeVersion, {}});
  r.controls.erase({kFakeEscape, {0x1E}});
  r.attributes.erase(kScardAttrVendorIfdVersion);
  driver_.RevisionAnswer = true;
  driver_.RevisionMajor = 1;
  driver_.RevisionMinor = 7;
  StartWith101();
  // The revision is expected to be queried once, for product 0x3A10, and its 1 and 7 to become the
  // reader's major and minor firmware numbers.
  EXPECT_EQ(driver_.RevisionQueries, std::vector<uint16_t>{0x3A10});
  const TPCSCReader* reader = Form().PCSC->FindReader("Quiet");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->FirmwareMajor, 1u);
  EXPECT_EQ(reader->FirmwareMinor, 7u);
}

TEST_F(DeviceList, UnpluggingTheOnlyReaderShowsTheNoDevicePageOnTheNextTick) {
  AddFakeReader({.Name = "Only", .Serial = "1"});
  StartWith101();
  EXPECT_EQ(view_.ListPage, true);
  // Removing the reader alone changes nothing; the list and page are expected to change only at
  // the next Tick.
  fakepcsc::Fake().Remove("Only");
  Tick();
  EXPECT_EQ(view_.ListPage, false);
  EXPECT_TRUE(view_.Items.empty());
  // Plugged in again: listed on the next tick.
  AddFakeReader({.Name = "Only", .Serial = "1"});
  Tick();
  EXPECT_EQ(view_.Items, std::vector<std::string>{"Only"});
}

TEST_F(DeviceList, RefreshDoesNothingWhileAnUpdateRuns) {
  AddFakeReader({.Name = "Only", .Serial = "1"});
  StartWith101();
  // ItemsSet counts how often the view's items were set. An unchanged count proves the refresh
  // never touched the view.
  const int itemsSet = view_.ItemsSet;
  Form().Busy = true;
  fakepcsc::Fake().Remove("Only");
  // Even with a forced refresh and a reader gone, Busy makes the list keep its old item.
  Form().RefreshReaders(true);
  EXPECT_EQ(view_.ItemsSet, itemsSet);
  EXPECT_EQ(view_.Items, std::vector<std::string>{"Only"});
  // Busy is cleared again before the test ends.
  Form().Busy = false;
}

}  // namespace
}  // namespace rf::test
