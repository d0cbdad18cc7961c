// One reader: its primitive operations and its identification, against the
// scripted PC/SC library.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ReaderScripts.h"
#include "fake/FakePcsc.h"
#include "pcsc/FW_SimplePCSC.h"

namespace rf {
namespace {

using fakepcsc::Fake;

// Each test starts from a reset fake PC/SC library loaded through raw, and ends by checking that
// the readers gave back every handle and context they opened. Tests with several configurations
// call fakepcsc::Reset() again inside their loops.
class ReaderTest : public testing::Test {
protected:
  void SetUp() override {
    // Reset has to run before Load so the fake starts with no readers, recorded calls or forced
    // statuses left over from the previous test.
    fakepcsc::Reset();
    // Every TPCSCReader below is built on raw, so a failed load stops the test here instead of
    // failing each later call.
    ASSERT_TRUE(raw.Load(FAKE_PCSC_LIBRARY));
  }
  // By now every reader in the test body has been destroyed, so a leftover handle or context here
  // means a destructor or Disconnect kept one open.
  void TearDown() override {
    // Every reader gave back its connection and its context.
    EXPECT_TRUE(Fake().handles.empty());
    EXPECT_TRUE(Fake().contexts.empty());
  }
  // The loaded library, passed by reference to every TPCSCReader constructed in the tests.
  TPCSCRaw raw;
};

// --- creation and connection -------------------------------------------------

TEST_F(ReaderTest, NameMarksDfuDevices) {
  struct Case {
    const char* name;
    bool dfu;
  };
  // Only these names fix what counts as DFU. Lower-case "dfu", "DFU" at the very end, and "DFU"
  // joined to the word before it all give false.
  const Case cases[] = {
      {"Corvanex DLA7 DFU 00 00", true},
      {"DFU Corvanex DLA7 00", true},
      {"Corvanex DLA7 00 00", false},
      {"Corvanex DFU 00 00", false},
      {"Corvanex dla7 dfu 00 00", false},
      {"Corvanex DLA7 DFU", false},  // DFU at the very end: no blank after it
      {"Corvanex DLA7DFU 00", false},
  };
  // Construction alone leaves the reader unconnected (handle -1, protocol 0, not direct) and keeps
  // the full reader name as DisplayName until QueryInfo runs.
  for (const Case& c : cases) {
    TPCSCReader reader(c.name, raw);
    EXPECT_EQ(reader.IsDfu, c.dfu) << c.name;
    EXPECT_EQ(reader.DisplayName, c.name);
    EXPECT_EQ(reader.CardHandle(), -1);
    EXPECT_EQ(reader.ActiveProtocol(), 0u);
    EXPECT_FALSE(reader.DirectMode());
  }
}

// The constructor sets up the reader's own context with system scope first. If that reports no
// service it retries with user scope. With the service stopped the context stays 0, and the
// destructor then has nothing to release.
TEST_F(ReaderTest, EstablishesItsOwnContextSystemScopeFirst) {
  {
    TPCSCReader reader("R", raw);
    EXPECT_NE(reader.Context(), 0);
    // Exactly one establish call, so a system-scope success is never followed by a user-scope
    // attempt.
    EXPECT_EQ(Fake().establishScopes, (std::vector<unsigned long>{kScardScopeSystem}));
  }
  EXPECT_EQ(Fake().releasedContexts.size(), 1u);

  fakepcsc::Reset();
  // Only the first establish call is forced to kNoService. The user-scope retry then succeeds, as
  // the non-zero context shows.
  Fake().forced["SCardEstablishContext"] = {fakepcsc::kNoService};
  {
    TPCSCReader reader("R", raw);
    EXPECT_NE(reader.Context(), 0);
    EXPECT_EQ(Fake().establishScopes, (std::vector<unsigned long>{kScardScopeSystem, kScardScopeUser}));
  }

  fakepcsc::Reset();
  // With the service stopped no context can be set up, so the reader is left with context 0.
  fakepcsc::StopService();
  {
    TPCSCReader reader("R", raw);
    EXPECT_EQ(reader.Context(), 0);
  }
  EXPECT_TRUE(Fake().releasedContexts.empty());  // nothing to release
}

// Direct connections ask for no preferred protocol (0), and shared ones ask for 3 (T=0 or T=1).
// The reported protocol maps 1→1, 2→2 and raw→4; anything else, such as 8, gives 0.
TEST_F(ReaderTest, ConnectSetsProtocolAndMode) {
  struct Case {
    uint32_t share;
    unsigned long reported;
    uint32_t activeProtocol;
    bool direct;
    unsigned long preferred;
  };
  // In direct mode a reported 0 becomes 4 (raw), but a reported 1 is kept. DirectMode follows the
  // share mode that was asked for, not the protocol.
  const Case cases[] = {
      {kScardShareDirect, 0, 4, true, 0},           // direct: raw whatever is reported
      {kScardShareShared, 1, 1, false, 3},          // T=0
      {kScardShareShared, 2, 2, false, 3},          // T=1
      {kScardShareShared, kScardProtocolRaw, 4, false, 3},
      {kScardShareShared, 8, 0, false, 3},          // none of these
      {kScardShareDirect, 1, 1, true, 0},           // a reported T=0 comes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "share " << c.share << " protocol " << c.reported);
    fakepcsc::Reset();
    auto& r = Fake().Add("R");
    // Both fields are set so the fake reports the same protocol whichever share mode the case
    // uses.
    r.directProtocol = c.reported;
    r.sharedProtocol = c.reported;
    TPCSCReader reader("R", raw);
    ASSERT_EQ(reader.Connect(c.share), kScardSuccess);
    EXPECT_NE(reader.CardHandle(), -1);
    EXPECT_EQ(reader.ActiveProtocol(), c.activeProtocol);
    EXPECT_EQ(reader.DirectMode(), c.direct);
    ASSERT_EQ(Fake().connects.size(), 1u);
    EXPECT_EQ(Fake().connects[0].share, c.share);
    EXPECT_EQ(Fake().connects[0].preferred, c.preferred);
    // The connection has to use the reader's own context, not one shared with other readers.
    EXPECT_EQ(Fake().connects[0].context, static_cast<unsigned long>(reader.Context()));
  }
}

// A second Connect on an open handle returns success without calling SCardConnect. The first
// handle and its direct mode stay, even though shared mode was asked for.
TEST_F(ReaderTest, ConnectWhileConnectedDoesNothing) {
  Fake().Add("R");
  TPCSCReader reader("R", raw);
  ASSERT_EQ(reader.Connect(kScardShareDirect), kScardSuccess);
  const intptr_t handle = reader.CardHandle();
  EXPECT_EQ(reader.Connect(kScardShareShared), kScardSuccess);
  EXPECT_EQ(reader.CardHandle(), handle);
  EXPECT_TRUE(reader.DirectMode());
  EXPECT_EQ(Fake().connects.size(), 1u);
}

TEST_F(ReaderTest, FailedConnectReturnsTheStatus) {
  // SCardConnect fails with this status, and Connect hands it back unchanged.
  Fake().Add("R").connectStatus = fakepcsc::kReaderUnavailable;
  TPCSCReader reader("R", raw);
  EXPECT_EQ(reader.Connect(kScardShareDirect), fakepcsc::kReaderUnavailable);
  EXPECT_EQ(reader.CardHandle(), -1);
  EXPECT_FALSE(reader.DirectMode());
  // With no handle, Disconnect returns success and never calls SCardDisconnect, as the empty
  // dispositions show.
  EXPECT_EQ(reader.Disconnect(kScardLeaveCard), kScardSuccess);  // not connected: nothing to do
  EXPECT_TRUE(Fake().dispositions.empty());
}

TEST_F(ReaderTest, DisconnectClearsTheConnectionWhateverTheResult) {
  Fake().Add("R");
  TPCSCReader reader("R", raw);
  ASSERT_EQ(reader.Connect(kScardShareShared), kScardSuccess);
  EXPECT_EQ(reader.Disconnect(kScardUnpowerCard), kScardSuccess);
  EXPECT_EQ(reader.CardHandle(), -1);
  EXPECT_EQ(reader.ActiveProtocol(), 0u);
  // The disposition given to Disconnect reaches SCardDisconnect as is.
  EXPECT_EQ(Fake().dispositions, (std::vector<unsigned long>{kScardUnpowerCard}));

  ASSERT_EQ(reader.Connect(kScardShareShared), kScardSuccess);
  // The next SCardDisconnect fails. Disconnect returns that status but still forgets the handle
  // and protocol, so a later Connect starts fresh.
  Fake().forced["SCardDisconnect"] = {fakepcsc::kReaderUnavailable};
  EXPECT_EQ(reader.Disconnect(kScardLeaveCard), fakepcsc::kReaderUnavailable);
  EXPECT_EQ(reader.CardHandle(), -1);
  EXPECT_EQ(reader.ActiveProtocol(), 0u);
  // The fake still counts this handle as open because its disconnect failed, and TearDown would
  // report it.
  Fake().handles.clear();  // the fake kept the handle the forced failure left open
}

// A reader destroyed while connected disconnects with kScardLeaveCard, so the card stays powered.
TEST_F(ReaderTest, DestructionDisconnectsLeavingTheCard) {
  Fake().Add("R");
  {
    TPCSCReader reader("R", raw);
    ASSERT_EQ(reader.Connect(kScardShareShared), kScardSuccess);
  }
  EXPECT_EQ(Fake().dispositions, (std::vector<unsigned long>{kScardLeaveCard}));
}

// --- transmit, control, attributes, card presence ---------------------------------

TEST_F(ReaderTest, TransmitNeedsAT0OrT1Connection) {
  Fake().Add("R");
  TPCSCReader reader("R", raw);
  // Both outputs are preset to non-empty, non-zero values to show that a refused transmit clears
  // them.
  TBytes response = {1};
  uint16_t sw = 1;
  // Transmitting without a connection is refused with kScardInvalidParameter.
  EXPECT_EQ(reader.TransmitHex("00 A4 04 00", response, sw), kScardInvalidParameter);  // not connected
  ASSERT_EQ(reader.Connect(kScardShareDirect), kScardSuccess);
  // A direct connection here does not give T=0 or T=1, so the transmit is refused before
  // SCardTransmit. The assertions below show that response and sw are still cleared.
  EXPECT_EQ(reader.TransmitHex("00 A4 04 00", response, sw), kScardInvalidParameter);
  EXPECT_TRUE(response.empty());
  EXPECT_EQ(sw, 0);
  EXPECT_TRUE(Fake().transmits.empty());
}

// The last two reply bytes become the status word, high byte first (90 00 → 0x9000), and the rest
// becomes the response. A reply shorter than two bytes gives an empty response and sw 0, and a
// failed transmit returns its status with both outputs empty.
TEST_F(ReaderTest, TransmitSplitsTheStatusWord) {
  struct Case {
    const char* name;
    fakepcsc::Reply reply;
    uint32_t status;
    TBytes response;
    uint16_t sw;
  };
  // 262 data bytes plus the 2-byte status word make 264 bytes, exactly the receive capacity
  // checked below, so a full buffer is still accepted.
  const TBytes longReply = ConcatBytes(FilledBytes(262, 0x5A), H("90 00"));
  const Case cases[] = {
      {"data and status word", {0, H("01 02 90 00")}, 0, H("01 02"), 0x9000},
      {"status word only", {0, H("6A 82")}, 0, {}, 0x6A82},
      {"one byte", {0, H("90")}, 0, {}, 0},
      {"nothing", {0, {}}, 0, {}, 0},
      {"full buffer", {0, longReply}, 0, FilledBytes(262, 0x5A), 0x9000},
      {"failure", {fakepcsc::kNotTransacted, {}}, fakepcsc::kNotTransacted, {}, 0},
  };
  // Protocol 1 is T=0 and 2 is T=1, hence the protocol - 1 in the trace.
  for (unsigned long protocol : {1ul, 2ul}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", T=" << protocol - 1);
      fakepcsc::Reset();
      auto& r = Fake().Add("R");
      r.sharedProtocol = protocol;
      r.Apdu(H("E0 FE 00 00 00"), c.reply);
      TPCSCReader reader("R", raw);
      ASSERT_EQ(reader.Connect(kScardShareShared), kScardSuccess);
      // Sentinels that every case must overwrite, the failure case included.
      TBytes response = {0xEE};
      uint16_t sw = 0xEEEE;
      EXPECT_EQ(reader.TransmitHex("E0 FE 00 00 00", response, sw), c.status);
      EXPECT_EQ(response, c.response);
      EXPECT_EQ(sw, c.sw);
      ASSERT_EQ(Fake().transmits.size(), 1u);
      const auto& call = Fake().transmits[0];
      EXPECT_EQ(call.protocol, protocol);
      // The send PCI carries the connection's protocol and its own size. No receive PCI is passed.
      EXPECT_EQ(call.pciLength, sizeof(ScardIoRequest));
      EXPECT_FALSE(call.recvPci);
      EXPECT_EQ(call.command, H("E0 FE 00 00 00"));
      EXPECT_EQ(call.capacity, 264u);
    }
  }
}

TEST_F(ReaderTest, ControlUsesTheSmartCardControlCodes) {
  // The 265-byte escape reply is one byte more than the 264-byte reply buffer, which makes the
  // fake report kInsufficientBuffer.
  Fake()
      .Add("R")
      .Escape(H("12 01"), {0, H("10 3A A9 F1")})
      .Control(kVersionCode, {}, {0, H("01 02 03")})
      .Escape(H("AA"), {0, FilledBytes(265, 1)});  // more than the reply buffer holds
  TPCSCReader reader("R", raw);
  ASSERT_EQ(reader.Connect(kScardShareDirect), kScardSuccess);

  TBytes response;
  // ControlHex parses the hex text into the input bytes. The function number is turned into the
  // pcsc-lite control code checked further down.
  EXPECT_EQ(reader.ControlHex(kCcidEscapeFunction, "12 01", response), kScardSuccess);
  EXPECT_EQ(response, H("10 3A A9 F1"));
  EXPECT_EQ(reader.Control(kVersionFunction, {}, response), kScardSuccess);
  EXPECT_EQ(response, H("01 02 03"));
  // An escape the fake has no script for fails with kNotTransacted and leaves the response empty.
  EXPECT_EQ(reader.ControlHex(kCcidEscapeFunction, "12 02", response), fakepcsc::kNotTransacted);
  EXPECT_TRUE(response.empty());
  // The response is preset so the overflow case shows it is cleared on failure.
  response = {1};
  EXPECT_EQ(reader.ControlHex(kCcidEscapeFunction, "AA", response), fakepcsc::kInsufficientBuffer);
  EXPECT_TRUE(response.empty());

  // All four calls are recorded, the failed ones included, in the order made.
  ASSERT_EQ(Fake().controls.size(), 4u);
  EXPECT_EQ(Fake().controls[0].code, kEscapeCode);  // ScardCtlCode(3500) in pcsc-lite's numbering
  // Control and ControlHex use a 264-byte reply buffer.
  EXPECT_EQ(Fake().controls[0].capacity, 264u);
  EXPECT_EQ(Fake().controls[1].code, kVersionCode);
  EXPECT_TRUE(Fake().controls[1].input.empty());

  uint8_t out[2] = {};
  uint32_t length = sizeof(out);
  // ControlRaw passes the caller's buffer size through unchanged. Capacity 2 is recorded, and the
  // 3-byte version reply does not fit.
  EXPECT_EQ(reader.ControlRaw(kVersionFunction, nullptr, 0, out, &length), fakepcsc::kInsufficientBuffer);
  EXPECT_EQ(Fake().controls.back().capacity, 2u);
  uint8_t big[12] = {};
  length = sizeof(big);
  // A 12-byte buffer fits the reply, and length is updated to the 3 bytes received.
  EXPECT_EQ(reader.ControlRaw(kVersionFunction, nullptr, 0, big, &length), kScardSuccess);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(big[2], 0x03);
}

TEST_F(ReaderTest, AttributesNeedAConnection) {
  Fake()
      .Add("R")
      .TextAttribute(kScardAttrVendorName, "Corvanex")
      .Attribute(kScardAttrDeviceFriendlyNameA, {0, {'A', 'B', 0, 'C', 0}})
      .Attribute(kScardAttrVendorIfdSerialNo, {0, FilledBytes(256, 'x')})
      .DwordAttribute(kScardAttrVendorIfdVersion, 0x01070000);
  TPCSCReader reader("R", raw);
  // Stale values show that a refused read clears its output.
  std::string text = "stale";
  uint32_t value = 5;
  // Without a connection both reads return false, clear the output and never call SCardGetAttrib,
  // as the empty attribs list confirms.
  EXPECT_FALSE(reader.GetAttribString(kScardAttrVendorName, text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(reader.GetAttribDword(kScardAttrVendorIfdVersion, value));
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(Fake().attribs.empty());

  ASSERT_EQ(reader.Connect(kScardShareDirect), kScardSuccess);
  EXPECT_TRUE(reader.GetAttribString(kScardAttrVendorName, text));
  EXPECT_EQ(text, "Corvanex");
  // String attributes are read into a 256-byte buffer.
  EXPECT_EQ(Fake().attribs.back().capacity, 256u);
  EXPECT_TRUE(reader.GetAttribString(kScardAttrDeviceFriendlyNameA, text));
  EXPECT_EQ(text, "AB");  // up to the first zero byte
  EXPECT_TRUE(reader.GetAttribString(kScardAttrVendorIfdSerialNo, text));
  EXPECT_EQ(text, std::string(256, 'x'));  // no zero byte: the whole buffer
  text = "stale";
  // An attribute the fake does not have fails, and the text is cleared again.
  EXPECT_FALSE(reader.GetAttribString(0x00010101, text));
  EXPECT_EQ(text, "");

  EXPECT_TRUE(reader.GetAttribDword(kScardAttrVendorIfdVersion, value));
  EXPECT_EQ(value, 0x01070000u);
  // Dword attributes ask for exactly sizeof(PcscDword) bytes.
  EXPECT_EQ(Fake().attribs.back().capacity, sizeof(PcscDword));
  value = 5;
  EXPECT_FALSE(reader.GetAttribDword(0x00010101, value));
  EXPECT_EQ(value, 0u);
}

TEST_F(ReaderTest, DwordAttributeOfEitherWidth) {
  // The fake stores the value in 4 or 8 bytes, and GetAttribDword has to give back the same
  // 0x02100000 either way.
  for (size_t width : {size_t{4}, size_t{8}}) {
    fakepcsc::Reset();
    Fake().Add("R").DwordAttribute(kScardAttrVendorIfdVersion, 0x02100000, width);
    TPCSCReader reader("R", raw);
    ASSERT_EQ(reader.Connect(kScardShareDirect), kScardSuccess);
    uint32_t value = 0;
    EXPECT_TRUE(reader.GetAttribDword(kScardAttrVendorIfdVersion, value)) << width;
    EXPECT_EQ(value, 0x02100000u) << width;
  }
}

// IsCardPresent makes one SCardGetStatusChange call without connecting: the reader's context, a 1
// ms timeout, state unaware, one reader. It is true only when the call succeeds and a card is
// there.
TEST_F(ReaderTest, CardPresence) {
  struct Case {
    const char* name;
    bool card;
    uint32_t forced;
    bool stopped;
    bool present;
  };
  const Case cases[] = {
      {"card in the reader", true, 0, false, true},
      {"empty reader", false, 0, false, false},
      {"cancelled", true, kScardCancelled, false, false},
      {"service stopped", true, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    Fake().Add("R").cardPresent = c.card;
    TPCSCReader reader("R", raw);
    // Forced statuses are keyed by function name, so this affects only the presence query, not the
    // constructor's establish.
    if (c.forced) Fake().forced["SCardGetStatusChange"] = {c.forced};
    // The service is stopped after construction, so the reader still has a context and the
    // status-change call is still made, as the assertions require.
    if (c.stopped) fakepcsc::StopService();
    EXPECT_EQ(reader.IsCardPresent(), c.present);
    ASSERT_EQ(Fake().statusChanges.size(), 1u);
    const auto& call = Fake().statusChanges[0];
    EXPECT_EQ(call.reader, "R");
    EXPECT_EQ(call.context, reader.Context());
    EXPECT_EQ(call.timeout, 1u);
    EXPECT_EQ(call.currentState, kScardStateUnaware);
    EXPECT_EQ(call.count, 1u);
    EXPECT_TRUE(Fake().connects.empty());
  }
}

// --- identification in normal mode -------------------------------------------------

TEST_F(ReaderTest, IdentifiesAReaderOnTheMakersDriver) {
  // The scripted reader answers every query, so each step of QueryInfo takes its normal path.
  AddMakerReader("Corvanex VELDA 310 F 00 00");
  TPCSCReader reader("Corvanex VELDA 310 F 00 00", raw);
  // QueryInfo opens one direct connection, runs the identification steps and disconnects leaving
  // the card.
  reader.QueryInfo();

  // The 12 01 escape reply 10 3A A9 F1 is read as two little-endian words: 10 3A → 0x3A10 and A9
  // F1 → 0xF1A9.
  EXPECT_EQ(reader.ProductId, 0x3A10);
  EXPECT_EQ(reader.VendorId, 0xF1A9);
  // The class escape FF 70 F1 A9 01 03 carries the vendor id high byte first, and its reply 07 00
  // gives kind 2.
  EXPECT_EQ(reader.UpdateKind, 2);
  EXPECT_TRUE(reader.IsUpdatable());
  EXPECT_FALSE(reader.EscapeFailed);
  // The friendly name starts with a known maker prefix, so the vendor name is that prefix's
  // spelling, not the longer vendor attribute. The rest of the name becomes the display name.
  EXPECT_EQ(reader.VendorName, "Corvanex");
  EXPECT_EQ(reader.DisplayName, "VELDA 310 F");
  // Bytes 4 and 5 of the 12-byte version reply give driver 2.3. Bytes 6 and 7 would give firmware
  // 1.20.
  EXPECT_EQ(reader.DriverMajor, 2u);
  EXPECT_EQ(reader.DriverMinor, 3u);
  // The non-zero IFD version 0x01210000 then replaces the firmware: top byte 0x01 is the major and
  // the next byte 0x21 the minor.
  EXPECT_EQ(reader.IfdVersion, 0x01210000u);
  EXPECT_EQ(reader.FirmwareMajor, 1u);  // the attribute overrides the control's 1.20
  EXPECT_EQ(reader.FirmwareMinor, 0x21u);
  // A non-zero IFD version means the generic driver is not in use.
  EXPECT_FALSE(reader.UsesMsCcid);
  // The serial number comes from the attribute, so escape 1E is never sent.
  EXPECT_EQ(reader.SerialNumber, "SN0001");
  EXPECT_EQ(reader.DfuState, 0);

  // One direct connection, closed leaving the card; no serial escape and no
  // descriptor query were needed.
  ASSERT_EQ(Fake().connects.size(), 1u);
  EXPECT_EQ(Fake().connects[0].share, kScardShareDirect);
  EXPECT_EQ(Fake().connects[0].preferred, 0u);
  EXPECT_EQ(Fake().dispositions, (std::vector<unsigned long>{kScardLeaveCard}));
  EXPECT_EQ(reader.CardHandle(), -1);
  EXPECT_EQ(Fake().EscapesTo(reader.Name), (std::vector<TBytes>{H("12 01"), H("FF 70 F1 A9 01 03")}));
  // Both ids were already known, so the USB descriptor is not asked for.
  EXPECT_EQ(Fake().ControlCount(reader.Name, kDescriptorCode), 0);
}

// The comments in expectedControls name the steps A to G. With nothing scripted, every step still
// runs in that order, and each failure leaves the fields as they were.
TEST_F(ReaderTest, AllStepsRunInOrderWhenEveryQueryFails) {
  Fake().Add("Some Reader 00 00");
  TPCSCReader reader("Some Reader 00 00", raw);
  reader.QueryInfo();

  std::vector<std::pair<uint32_t, TBytes>> controls;
  for (const auto& c : Fake().controls) controls.push_back({c.code, c.input});
  const std::vector<std::pair<uint32_t, TBytes>> expectedControls = {
      {kEscapeCode, H("12 01")},              // A (fails: no class query)
      {kVersionCode, {}},                     // D
      {kEscapeCode, H("1E")},                 // F, no serial number attribute
      {kDescriptorCode, kDescriptorRequest},  // G
  };
  EXPECT_EQ(controls, expectedControls);
  std::vector<uint32_t> attributes;
  for (const auto& a : Fake().attribs) attributes.push_back(a.id);
  // The attributes read are vendor name, friendly name, IFD version and serial number, in this
  // order.
  EXPECT_EQ(attributes, (std::vector<uint32_t>{kScardAttrVendorName, kScardAttrDeviceFriendlyNameA,
                                               kScardAttrVendorIfdVersion, kScardAttrVendorIfdSerialNo}));
  // The last control is the descriptor request, whose reply buffer is the 18 bytes of a USB device
  // descriptor.
  EXPECT_EQ(Fake().controls.back().capacity, 18u);
  EXPECT_EQ(Fake().dispositions, (std::vector<unsigned long>{kScardLeaveCard}));

  // The record is what creation left.
  EXPECT_TRUE(reader.EscapeFailed);
  // Every field still holds its constructor value, apart from EscapeFailed, which the failed 12 01
  // escape set.
  EXPECT_EQ(reader.DisplayName, reader.Name);
  EXPECT_EQ(reader.VendorName, "");
  EXPECT_EQ(reader.ProductId, 0);
  EXPECT_EQ(reader.VendorId, 0);
  EXPECT_EQ(reader.UpdateKind, 0);
  EXPECT_FALSE(reader.UsesMsCcid);
}

TEST_F(ReaderTest, UnconnectableReaderKeepsItsRecord) {
  // Connection fails, so QueryInfo stops before any control or attribute call.
  AddMakerReader("R").connectStatus = fakepcsc::kReaderUnavailable;
  TPCSCReader reader("R", raw);
  // The preset serial shows that a failed connection leaves every field alone.
  reader.SerialNumber = "kept";
  reader.QueryInfo();
  EXPECT_TRUE(Fake().controls.empty());
  EXPECT_TRUE(Fake().attribs.empty());
  EXPECT_EQ(reader.SerialNumber, "kept");
  EXPECT_EQ(reader.DisplayName, "R");
  EXPECT_EQ(reader.UpdateKind, 0);
}

// Escape 12 01 gives the ids, and a class escape built from the vendor id gives the update kind.
// 07 00 gives kind 2 and 07 01 gives kind 1. Any other first byte, or a one-byte reply, gives 0.
TEST_F(ReaderTest, DeviceClassEscape) {
  struct Case {
    const char* name;
    fakepcsc::Reply idReply;
    std::optional<fakepcsc::Reply> classReply;  // none: the escape fails
    TBytes classQuery;                          // empty: not sent
    uint16_t productId, vendorId;
    uint8_t updateKind;
    bool escapeFailed;
  };
  const TBytes query = H("FF 70 F1 A9 01 03");
  // A failed class escape sets EscapeFailed but keeps the ids. A failed id escape skips the class
  // escape. A reply under 4 bytes leaves the ids 0 but still sends the class escape with a zero
  // vendor.
  const Case cases[] = {
      {"kind 2", {0, H("10 3A A9 F1")}, fakepcsc::Reply{0, H("07 00")}, query, 0x3A10, 0xF1A9, 2, false},
      {"kind 1", {0, H("10 3A A9 F1")}, fakepcsc::Reply{0, H("07 01")}, query, 0x3A10, 0xF1A9, 1, false},
      {"other class", {0, H("10 3A A9 F1")}, fakepcsc::Reply{0, H("06 00")}, query, 0x3A10, 0xF1A9, 0, false},
      {"one-byte class reply", {0, H("10 3A A9 F1")}, fakepcsc::Reply{0, H("07")}, query, 0x3A10, 0xF1A9, 0, false},
      {"class escape fails", {0, H("10 3A A9 F1")}, std::nullopt, query, 0x3A10, 0xF1A9, 0, true},
      {"id escape fails", {fakepcsc::kNotTransacted, {}}, std::nullopt, {}, 0, 0, 0, true},
      {"short id reply", {0, H("10 3A A9")}, fakepcsc::Reply{0, H("07 00")}, H("FF 70 00 00 01 03"), 0, 0, 2,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    auto& r = Fake().Add("R").Escape(H("12 01"), c.idReply);
    // Only cases with a class reply script the class escape. An unscripted escape fails in the
    // fake.
    if (c.classReply) r.Escape(c.classQuery, *c.classReply);
    TPCSCReader reader("R", raw);
    reader.QueryInfo();
    std::vector<TBytes> expected = {H("12 01")};
    if (!c.classQuery.empty()) expected.push_back(c.classQuery);
    expected.push_back(H("1E"));  // step F, which has nothing to do with this
    EXPECT_EQ(Fake().EscapesTo("R"), expected);
    EXPECT_EQ(reader.ProductId, c.productId);
    EXPECT_EQ(reader.VendorId, c.vendorId);
    EXPECT_EQ(reader.UpdateKind, c.updateKind);
    EXPECT_EQ(reader.EscapeFailed, c.escapeFailed);
  }
}

// The friendly name is compared case-sensitively against the known maker prefixes, at its start
// only. On the first match the vendor name becomes the prefix's own spelling, and the rest of the
// name, trimmed of blanks, tabs, CR and LF, becomes the display name, which may be empty.
TEST_F(ReaderTest, DisplayNameAndVendorPrefix) {
  struct Case {
    const char* readerName;
    std::optional<std::string> friendlyName;
    std::string displayName, vendorName;
  };
  // With no prefix match the friendly name is the display name and the vendor attribute is kept.
  // An empty friendly name leaves the reader name. An unreadable one makes the prefix rule run on
  // the reader name.
  const Case cases[] = {
      {"R", "KLV Microsystems Inc. VELDA 330 R", "VELDA 330 R", "KLV Microsystems"},
      {"R", "TESSOR \t KP500\r\n", "KP500", "Tessor"},
      {"R", "Corvanex", "", "Corvanex"},
      {"R", "Corvanex  ", "", "Corvanex"},
      {"R", "corvanex VELDA 310 F", "corvanex VELDA 310 F", "ACME"},  // prefixes compare case-sensitively
      {"R", "ACME Corvanex", "ACME Corvanex", "ACME"},                // only at the start
      {"R", "TESSORCorvanex X", "Corvanex X", "Tessor"},              // first match, then trimmed
      {"R", std::string(), "R", "ACME"},                              // empty friendly name
      {"Corvanex VELDA 510 F 00 00", std::nullopt, "VELDA 510 F 00 00", "Corvanex"},  // from the reader name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.friendlyName.value_or("(none)"));
    fakepcsc::Reset();
    // ACME is what VendorName keeps whenever no prefix matches.
    auto& r = Fake().Add(c.readerName).TextAttribute(kScardAttrVendorName, "ACME");
    if (c.friendlyName) r.TextAttribute(kScardAttrDeviceFriendlyNameA, *c.friendlyName);
    TPCSCReader reader(c.readerName, raw);
    reader.QueryInfo();
    EXPECT_EQ(reader.DisplayName, c.displayName);
    EXPECT_EQ(reader.VendorName, c.vendorName);
  }
}

// Step D reads driver major and minor from bytes 4 and 5 of the version control reply, and
// firmware major and minor from bytes 6 and 7. Bytes the reply lacks count as 0, and a failed
// control changes nothing.
TEST_F(ReaderTest, DriverAndFirmwareVersionByControl) {
  struct Case {
    const char* name;
    fakepcsc::Reply reply;
    uint32_t driverMajor, driverMinor, firmwareMajor, firmwareMinor;
  };
  const Case cases[] = {
      {"twelve bytes", {0, H("00 00 00 00 02 03 01 20 00 00 00 00")}, 2, 3, 1, 0x20},
      {"eight bytes", {0, H("00 00 00 00 01 02 03 04")}, 1, 2, 3, 4},
      {"six bytes: missing bytes are 0", {0, H("00 00 00 00 05 06")}, 5, 6, 0, 0},
      {"nothing returned", {0, {}}, 0, 0, 0, 0},
      {"failure keeps the values", {fakepcsc::kNotTransacted, {}}, 9, 9, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    Fake().Add("R").Control(kVersionCode, {}, c.reply);
    TPCSCReader reader("R", raw);
    // Presetting 9 shows which values the step writes. With no IFD version attribute in this fake,
    // nothing later replaces the firmware.
    reader.DriverMajor = reader.DriverMinor = reader.FirmwareMajor = reader.FirmwareMinor = 9;
    reader.QueryInfo();
    EXPECT_EQ(reader.DriverMajor, c.driverMajor);
    EXPECT_EQ(reader.DriverMinor, c.driverMinor);
    EXPECT_EQ(reader.FirmwareMajor, c.firmwareMajor);
    EXPECT_EQ(reader.FirmwareMinor, c.firmwareMinor);
    // The version control is sent exactly once per query.
    EXPECT_EQ(Fake().ControlCount("R", kVersionCode), 1);
  }
}

// A non-zero IFD version sets the firmware (0x01070000 → 1.7) and marks a vendor driver. A zero
// version marks the generic driver: if the 12 01 escape worked, escape 1E supplies the firmware
// from bytes 0 and 1 (01 22 → 1.0x22), and otherwise the firmware becomes 0.0. An unreadable
// attribute leaves the flag, and the firmware stays at the control's 9.9.
TEST_F(ReaderTest, IfdVersionAndGenericDriver) {
  struct Case {
    const char* name;
    std::optional<uint32_t> ifdVersion;  // none: the attribute cannot be read
    bool escapesWork;
    std::optional<TBytes> versionReply;  // reply to escape 1E
    bool usesMsCcid;
    uint32_t firmwareMajor, firmwareMinor;
    int versionEscapes;
  };
  const TBytes reply1E = H("01 22 00 00 00 00 00 00 00 00");
  const Case cases[] = {
      {"vendor driver", 0x01070000, true, reply1E, false, 1, 7, 0},
      {"zero version: generic driver, escape supplies the version", 0, true, reply1E, true, 1, 0x22, 1},
      {"zero version, version escape fails", 0, true, std::nullopt, true, 0, 0, 1},
      {"zero version, escapes refused", 0, false, reply1E, true, 0, 0, 0},
      {"attribute unreadable", std::nullopt, true, reply1E, true, 9, 9, 0},  // flag stays as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    // The control reply's bytes 6 and 7 (09 09) give firmware 9.9 before step E runs.
    auto& r = Fake()
                  .Add("R")
                  .TextAttribute(kScardAttrVendorIfdSerialNo, "SN")  // keeps step F from asking 1E
                  .Control(kVersionCode, {}, {0, H("00 00 00 00 00 00 09 09")});
    if (c.escapesWork) {
      r.Escape(H("12 01"), {0, H("10 3A A9 F1")}).Escape(H("FF 70 F1 A9 01 03"), {0, H("07 00")});
    }
    if (c.ifdVersion) r.DwordAttribute(kScardAttrVendorIfdVersion, *c.ifdVersion);
    if (c.versionReply) r.Escape(H("1E"), {0, *c.versionReply});
    TPCSCReader reader("R", raw);
    reader.UsesMsCcid = true;  // shows whether step E decides the flag
    reader.QueryInfo();
    EXPECT_EQ(reader.UsesMsCcid, c.usesMsCcid);
    EXPECT_EQ(reader.IfdVersion, c.ifdVersion.value_or(0));
    EXPECT_EQ(reader.FirmwareMajor, c.firmwareMajor);
    EXPECT_EQ(reader.FirmwareMinor, c.firmwareMinor);
    const auto escapes = Fake().EscapesTo("R");
    EXPECT_EQ(std::count(escapes.begin(), escapes.end(), H("1E")), c.versionEscapes);
    EXPECT_EQ(reader.SerialNumber, "SN");  // step F reads it after any version escape
  }
}

// Step F sends escape 1E only when the serial attribute is missing or empty. Byte 9 of the reply
// is the serial's byte count, rounded down to even, and the characters follow from byte 10, two
// bytes each with the low byte first (41 00 → 'A').
TEST_F(ReaderTest, SerialNumberByAttributeOrEscape) {
  struct Case {
    const char* name;
    std::optional<std::string> attribute;
    std::optional<fakepcsc::Reply> escape;
    std::string serial;
    uint32_t firmwareMajor, firmwareMinor;
    bool escapeSent;
  };
  const TBytes header = H("01 22 00 00 00 00 00 00 00");  // bytes 0-8
  const TBytes ab12 = H("41 00 42 00 31 00 32 00");
  // A count of 9 reads 8 bytes, 4 characters. A count of 4 reads only "AB". If the announced bytes
  // are not all there, the serial is empty. A reply of at least 10 bytes also sets the firmware
  // from bytes 0 and 1 (1.0x22), and a shorter one leaves 1.07.
  const Case cases[] = {
      {"attribute", "SN0001", fakepcsc::Reply{0, ConcatBytes(header, H("08"))}, "SN0001", 1, 0x07, false},
      {"escape with serial", "", fakepcsc::Reply{0, ConcatBytes(ConcatBytes(header, H("08")), ab12)}, "AB12", 1,
       0x22, true},
      {"odd length rounds down", std::nullopt,
       fakepcsc::Reply{0, ConcatBytes(ConcatBytes(header, H("09")), ab12)}, "AB12", 1, 0x22, true},
      {"longer reply: only the announced characters", std::nullopt,
       fakepcsc::Reply{0, ConcatBytes(ConcatBytes(header, H("04")), ab12)}, "AB", 1, 0x22, true},
      {"exactly ten bytes announcing 8", std::nullopt, fakepcsc::Reply{0, ConcatBytes(header, H("08"))}, "", 1,
       0x22, true},
      {"serial cut short", std::nullopt,
       fakepcsc::Reply{0, ConcatBytes(ConcatBytes(header, H("08")), H("41 00 42 00 31 00 32"))}, "", 1, 0x22,
       true},
      {"nine-byte reply", std::nullopt, fakepcsc::Reply{0, header}, "", 1, 0x07, true},
      {"escape fails", std::nullopt, std::nullopt, "", 1, 0x07, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    // The non-zero IFD version keeps step E from sending 1E, so any 1E seen here comes from step
    // F.
    auto& r = Fake().Add("R").DwordAttribute(kScardAttrVendorIfdVersion, 0x01070000);
    if (c.attribute) r.TextAttribute(kScardAttrVendorIfdSerialNo, *c.attribute);
    if (c.escape) r.Escape(H("1E"), *c.escape);
    TPCSCReader reader("R", raw);
    reader.QueryInfo();
    EXPECT_EQ(reader.SerialNumber, c.serial);
    EXPECT_EQ(reader.FirmwareMajor, c.firmwareMajor);
    EXPECT_EQ(reader.FirmwareMinor, c.firmwareMinor);
    const auto escapes = Fake().EscapesTo("R");
    EXPECT_EQ(std::count(escapes.begin(), escapes.end(), H("1E")), c.escapeSent ? 1 : 0);
  }
}

// Step G runs only while either id is still 0, and never for reader names containing KP500, KPx00
// or MR70. It asks for the USB descriptor and takes the vendor id from bytes 8 and 9 and the
// product id from bytes 10 and 11, little-endian. A reply shorter than 18 bytes counts as no
// answer.
TEST_F(ReaderTest, UsbIdsWhenStillUnknown) {
  struct Case {
    const char* name;
    std::string readerName;
    std::optional<TBytes> idReply;            // reply to escape 12 01; none: fails
    std::optional<TBytes> descriptorReply;    // none: fails
    std::string vendorName;
    bool descriptorAsked;
    uint16_t productId, vendorId;
  };
  // With no usable descriptor, the first matching row of a model table sets the product id, so
  // table order wins over order in the name. A vendor attribute containing a known maker name,
  // compared in lower case, sets the vendor id. For the excluded names both ids stay as step A
  // left them.
  const Case cases[] = {
      {"ids known from the escape", "R", H("10 3A A9 F1"), Descriptor(0x1234, 0x5678), "", false, 0x3A10, 0xF1A9},
      {"descriptor", "R", std::nullopt, Descriptor(0x1234, 0x5678), "Corvanex", true, 0x5678, 0x1234},
      {"only the product id known", "R", H("10 3A 00 00"), Descriptor(0x1234, 0x5678), "", true, 0x5678, 0x1234},
      {"model table", "Corvanex VELDA 310 F 00 00", std::nullopt, std::nullopt, "Corvanex", true, 0x3A10, 0xF1A9},
      {"model table order", "VELDA 310 R / VELDA 310 F", std::nullopt, std::nullopt, "", true, 0x3B10, 0},
      {"last model row", "X VELDA 290 F", std::nullopt, std::nullopt, "klv microsystems", true, 0x3A50, 0xF1A9},
      {"vendor rule, lower-cased", "R", std::nullopt, std::nullopt, "KLV MICROSYSTEMS Inc", true, 0, 0xF1A9},
      {"vendor rule, contained", "R", std::nullopt, std::nullopt, "The Corvanex GmbH", true, 0, 0xF1A9},
      {"unknown vendor and model", "ACME 1000", std::nullopt, std::nullopt, "ACME", true, 0, 0},
      {"short descriptor counts as no answer", "VELDA 330 F", std::nullopt, H("12 01 00 02 00 00 00 40 A9 F1"),
       "", true, 0x3A11, 0},
      {"KP500: never asked", "Corvanex KP500 VELDA 310 F", H("10 3A 00 00"), Descriptor(0x1234, 0x5678),
       "Corvanex", false, 0x3A10, 0},
      {"KPx00: never asked", "Corvanex KPx00 VELDA 310 F", std::nullopt, Descriptor(0x1234, 0x5678), "Corvanex",
       false, 0, 0},
      {"MR70: never asked", "Corvanex MR70", std::nullopt, Descriptor(0x1234, 0x5678), "Corvanex", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    auto& r = Fake().Add(c.readerName);
    if (c.idReply) r.Escape(H("12 01"), {0, *c.idReply});
    if (!c.vendorName.empty()) r.TextAttribute(kScardAttrVendorName, c.vendorName);
    // A friendly name with no maker prefix keeps the vendor attribute as VendorName, so the vendor
    // rule sees it unchanged.
    r.TextAttribute(kScardAttrDeviceFriendlyNameA, "Reader");  // no vendor prefix
    if (c.descriptorReply) r.Control(kDescriptorCode, kDescriptorRequest, {0, *c.descriptorReply});
    TPCSCReader reader(c.readerName, raw);
    reader.QueryInfo();
    EXPECT_EQ(Fake().ControlCount(c.readerName, kDescriptorCode), c.descriptorAsked ? 1 : 0);
    EXPECT_EQ(reader.ProductId, c.productId);
    EXPECT_EQ(reader.VendorId, c.vendorId);
  }
}

// After a full query the fake answers only the connection. Numeric fields from failed steps keep
// their earlier values, while the text steps reset theirs.
TEST_F(ReaderTest, SecondQueryKeepsWhatItCannotRead) {
  auto& r = AddMakerReader("R");
  TPCSCReader reader("R", raw);
  reader.QueryInfo();
  // The device now answers nothing but the connection.
  r.controls.clear();
  r.attributes.clear();
  reader.QueryInfo();
  EXPECT_EQ(reader.ProductId, 0x3A10);
  EXPECT_EQ(reader.VendorId, 0xF1A9);
  EXPECT_EQ(reader.UpdateKind, 2);
  EXPECT_EQ(reader.FirmwareMajor, 1u);
  EXPECT_EQ(reader.FirmwareMinor, 0x21u);
  EXPECT_EQ(reader.DriverMajor, 2u);
  // The failed 12 01 escape sets the flag again, even though the ids it had read are kept.
  EXPECT_TRUE(reader.EscapeFailed);
  // What the steps read as empty on failure: the vendor and serial texts, the display name.
  EXPECT_EQ(reader.VendorName, "");
  EXPECT_EQ(reader.SerialNumber, "");
  EXPECT_EQ(reader.DisplayName, "R");
}

// --- identification in DFU mode ------------------------------------------------------

TEST_F(ReaderTest, DfuDeviceAsksTheBootLoader) {
  // A DFU device gets a shared connection preferring T=0 or T=1 and one APDU, E0 FE 00 00 00, with
  // no controls. 17 data bytes and 90 00 with byte 0 equal to 1 and byte 3 equal to 0 give kind 3,
  // DFU state 2, vendor 0xF1A9 and firmware from bytes 1 and 2 (02 05 → 2.5).
  struct Case {
    const char* name;
    fakepcsc::Reply reply;
    uint8_t updateKind, dfuState;
    uint16_t vendorId;
    uint32_t major, minor;
  };
  const TBytes sw9000 = H("90 00");
  // Any other answer of that length sets state 2 and the vendor id but zeroes the kind and
  // firmware. A shorter answer or a status other than 90 00 gives state 1. A failed transmit gives
  // state 0 and leaves the kind alone.
  const Case cases[] = {
      {"answering boot loader", {0, ConcatBytes(ConcatBytes(H("01 02 05 00"), FilledBytes(13, 0)), sw9000)}, 3, 2,
       0xF1A9, 2, 5},
      {"other boot loader", {0, ConcatBytes(ConcatBytes(H("01 02 05 01"), FilledBytes(13, 0)), sw9000)}, 0, 2,
       0xF1A9, 0, 0},
      {"first byte not 1", {0, ConcatBytes(ConcatBytes(H("02 02 05 00"), FilledBytes(13, 0)), sw9000)}, 0, 2,
       0xF1A9, 0, 0},
      {"16-byte answer", {0, ConcatBytes(ConcatBytes(H("01 02 05 00"), FilledBytes(12, 0)), sw9000)}, 0, 1, 0, 0,
       0},
      {"refused", {0, ConcatBytes(ConcatBytes(H("01 02 05 00"), FilledBytes(13, 0)), H("6D 00"))}, 0, 1, 0, 0, 0},
      {"transmit fails", {fakepcsc::kNotTransacted, {}}, 7, 0, 0, 0, 0},
  };
  for (unsigned long protocol : {1ul, 2ul}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", T=" << protocol - 1);
      fakepcsc::Reset();
      const std::string name = "Corvanex DLA7 DFU 00 00";
      auto& r = Fake()
                    .Add(name)
                    .TextAttribute(kScardAttrDeviceFriendlyNameA, "Corvanex DLA7 DFU")
                    .Apdu(H("E0 FE 00 00 00"), c.reply);
      r.sharedProtocol = protocol;
      TPCSCReader reader(name, raw);
      ASSERT_TRUE(reader.IsDfu);
      reader.UpdateKind = 7;  // shows what the query leaves alone
      reader.QueryInfo();
      EXPECT_EQ(reader.UpdateKind, c.updateKind);
      EXPECT_EQ(reader.DfuState, c.dfuState);
      EXPECT_EQ(reader.VendorId, c.vendorId);
      EXPECT_EQ(reader.FirmwareMajor, c.major);
      EXPECT_EQ(reader.FirmwareMinor, c.minor);
      EXPECT_EQ(reader.ProductId, 0);
      // The friendly name's maker prefix is applied in DFU mode too, giving display and vendor
      // names.
      EXPECT_EQ(reader.DisplayName, "DLA7 DFU");
      EXPECT_EQ(reader.VendorName, "Corvanex");
      // A shared connection, no escapes, closed leaving the card.
      ASSERT_EQ(Fake().connects.size(), 1u);
      EXPECT_EQ(Fake().connects[0].share, kScardShareShared);
      EXPECT_EQ(Fake().connects[0].preferred, 3u);
      EXPECT_TRUE(Fake().controls.empty());
      ASSERT_EQ(Fake().transmits.size(), 1u);
      EXPECT_EQ(Fake().transmits[0].protocol, protocol);
      EXPECT_EQ(Fake().dispositions, (std::vector<unsigned long>{kScardLeaveCard}));
    }
  }
}

// When the DFU device cannot be connected, no APDU or attribute read is made, DfuState stays 0 and
// the display name stays the full reader name.
TEST_F(ReaderTest, UnconnectableDfuDeviceIsNotAsked) {
  Fake().Add("Corvanex DLA7 DFU 00 00").connectStatus = fakepcsc::kReaderUnavailable;
  TPCSCReader reader("Corvanex DLA7 DFU 00 00", raw);
  reader.QueryInfo();
  EXPECT_TRUE(Fake().transmits.empty());
  EXPECT_TRUE(Fake().attribs.empty());
  EXPECT_EQ(reader.DfuState, 0);
  EXPECT_EQ(reader.DisplayName, "Corvanex DLA7 DFU 00 00");
}

}  // namespace
}  // namespace rf
