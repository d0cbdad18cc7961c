// The reader list against the real pcscd: the events of Refresh with checks,
// identification once per appearance, and a restart of the smart-card
// service between two refreshes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RigSupport.h"
#include "base/FW_Format.h"

namespace rftest {
namespace {

size_t CommandCount(const json& state) { return state["commands"].size() + state.value("commandsDropped", 0); }

class ReaderListRig : public testing::Test {
protected:
  RigDevices devices_;
};

// One refresh with checks meets three new readers: the generic CCID driver
// refusing escapes (the enabler runs and the reader is identified again), a
// reader whose version no query gives (the USB revision supplies it), and a
// device in DFU mode (its product id is unknown, so the class-driver check is
// not asked).
TEST_F(ReaderListRig, RefreshWithChecksRaisesItsEvents) {
  rig::Plugged blocked, versionless, dfu;
  ASSERT_TRUE(devices_.Plug({{"pid", "3A10"}, {"serial", "RF0101"}, {"driver", "msccid"}, {"firmware", "1.00"}},
                            &blocked));
  ASSERT_TRUE(devices_.Plug({{"pid", "3A11"},
                             {"serial", "RF0102"},
                             {"driver", "msccid"},
                             {"escapeEnabled", true},
                             {"faults", json::array({{{"kind", "error"}, {"at", "versionQuery"}, {"times", 0}}})}},
                            &versionless));
  ASSERT_TRUE(devices_.Plug({{"pid", "3A10"}, {"serial", "RF0103"}, {"startMode", "dfu"}}, &dfu));

  rf::TPCSC pcsc;
  int escapeCalls = 0;
  std::vector<uint16_t> classDriverAsked;
  std::vector<std::string> revisionAsked;
  pcsc.OnEscapeUnavailable = [&] {
    ++escapeCalls;
    std::string error;
    EXPECT_TRUE(Rig().SetEscape(blocked.id, true, &error)) << error;
    return true;
  };
  pcsc.OnCheckClassDriver = [&](uint16_t productId) {
    classDriverAsked.push_back(productId);
    return true;
  };
  pcsc.OnReadRevision = [&](uint16_t productId, const std::string& serial, uint32_t& major, uint32_t& minor) {
    revisionAsked.push_back(rf::IntToHex(productId, 4) + "/" + serial);
    major = 1;
    minor = 0x21;
    return true;
  };

  EXPECT_TRUE(pcsc.Refresh(true));
  ASSERT_EQ(pcsc.Readers().Count(), 3u);
  EXPECT_EQ(escapeCalls, 1);
  EXPECT_TRUE(classDriverAsked.empty());
  EXPECT_EQ(revisionAsked, std::vector<std::string>{"3A11/RF0102"});

  // Identified again once escapes passed: the class answer and the version escape.
  rf::TPCSCReader* first = pcsc.FindReader(blocked.reader);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->EscapeFailed);
  EXPECT_TRUE(first->UsesMsCcid);
  EXPECT_EQ(first->UpdateKind, 2);
  EXPECT_EQ(first->ProductId, 0x3A10);
  EXPECT_EQ(first->VendorId, 0xF1A9);
  EXPECT_EQ(first->FirmwareMajor, 1u);
  EXPECT_EQ(first->FirmwareMinor, 0u);
  EXPECT_EQ(first->SerialNumber, "RF0101");

  rf::TPCSCReader* second = pcsc.FindReader(versionless.reader);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->UpdateKind, 2);
  EXPECT_EQ(second->FirmwareMajor, 1u);
  EXPECT_EQ(second->FirmwareMinor, 0x21u);

  rf::TPCSCReader* third = pcsc.FindReader(dfu.reader);
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(third->IsDfu);
  EXPECT_FALSE(third->UsesMsCcid);
}

// Without checks no event is raised, even for a reader whose escapes fail;
// an enabler that fails leaves the first identification alone.
TEST_F(ReaderListRig, EventsOnlyWithChecksAndOnlyForNewReaders) {
  rig::Plugged blocked;
  ASSERT_TRUE(devices_.Plug({{"pid", "3A10"}, {"serial", "RF0111"}, {"driver", "msccid"}}, &blocked));
  rf::TPCSC pcsc;
  int escapeCalls = 0;
  pcsc.OnEscapeUnavailable = [&] {
    ++escapeCalls;
    return false;
  };
  pcsc.OnReadRevision = [&](uint16_t, const std::string&, uint32_t&, uint32_t&) {
    ADD_FAILURE() << "a reader that is not updatable has no revision to read";
    return false;
  };
  EXPECT_TRUE(pcsc.Refresh(false));
  EXPECT_EQ(escapeCalls, 0);

  // Known readers are not identified again, checks or not.
  const size_t commands = CommandCount(devices_.State(blocked));
  EXPECT_FALSE(pcsc.Refresh(true));
  EXPECT_FALSE(pcsc.Refresh(false));
  EXPECT_EQ(escapeCalls, 0);
  EXPECT_EQ(CommandCount(devices_.State(blocked)), commands) << "no command reached the device";

  // Removed by the caller, the reader is new again to the next refresh.
  pcsc.RemoveReader(pcsc.FindReader(blocked.reader));
  EXPECT_EQ(pcsc.Readers().Count(), 0u);
  EXPECT_TRUE(pcsc.Refresh(true));
  EXPECT_EQ(escapeCalls, 1);
  rf::TPCSCReader* reader = pcsc.FindReader(blocked.reader);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->EscapeFailed);
  EXPECT_EQ(reader->UpdateKind, 0);
}

// Readers come and go: the list follows pcscd in the order readers appeared.
TEST_F(ReaderListRig, FollowsPlugAndUnplug) {
  rf::TPCSC pcsc;
  EXPECT_FALSE(pcsc.Refresh(true)) << "no reader at all";
  EXPECT_EQ(pcsc.Readers().Count(), 0u);

  rig::Plugged a, b;
  ASSERT_TRUE(devices_.Plug({{"pid", "3A10"}, {"serial", "RF0121"}}, &a));
  EXPECT_TRUE(pcsc.Refresh(true));
  ASSERT_TRUE(devices_.Plug({{"pid", "3B10"}, {"serial", "RF0122"}}, &b));
  EXPECT_TRUE(pcsc.Refresh(true));
  ASSERT_EQ(pcsc.Readers().Count(), 2u);
  EXPECT_EQ(pcsc.Readers().Name(0), a.reader);
  EXPECT_EQ(pcsc.Readers().Name(1), b.reader);
  EXPECT_EQ(pcsc.FindReader(b.reader)->ProductId, 0x3B10);

  ASSERT_TRUE(devices_.Unplug(a));
  EXPECT_TRUE(pcsc.Refresh(true));
  ASSERT_EQ(pcsc.Readers().Count(), 1u);
  EXPECT_EQ(pcsc.FindReader(a.reader), nullptr);
  EXPECT_NE(pcsc.FindReader(b.reader), nullptr);
  EXPECT_FALSE(pcsc.Refresh(true));
}

// pcscd stops and starts again between two refreshes: the first refresh
// after it empties the list and takes a new context, the next one lists the
// readers again and identifies them anew.
TEST_F(ReaderListRig, ServiceRestartEmptiesThenRefillsTheList) {
  rig::Plugged a, b;
  ASSERT_TRUE(devices_.Plug({{"pid", "3A10"}, {"serial", "RF0131"}, {"firmware", "1.00"}}, &a));
  ASSERT_TRUE(devices_.Plug({{"pid", "3B11"}, {"serial", "RF0132"}, {"firmware", "1.21"}}, &b));
  rf::TPCSC pcsc;
  EXPECT_TRUE(pcsc.Refresh(true));
  ASSERT_EQ(pcsc.Readers().Count(), 2u);
  const size_t before = CommandCount(devices_.State(a));

  std::string error;
  ASSERT_TRUE(Rig().Restart(&error)) << error;

  EXPECT_TRUE(pcsc.Refresh(true));
  EXPECT_EQ(pcsc.Readers().Count(), 0u);
  EXPECT_TRUE(pcsc.Refresh(true));
  ASSERT_EQ(pcsc.Readers().Count(), 2u);
  rf::TPCSCReader* first = pcsc.FindReader(a.reader);
  rf::TPCSCReader* second = pcsc.FindReader(b.reader);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->SerialNumber, "RF0131");
  EXPECT_EQ(first->ProductId, 0x3A10);
  EXPECT_EQ(first->UpdateKind, 2);
  EXPECT_EQ(second->FirmwareMinor, 0x21u);
  EXPECT_GT(CommandCount(devices_.State(a)), before) << "identified anew";
  EXPECT_FALSE(pcsc.Refresh(true));
}

}  // namespace
}  // namespace rftest
