// Loading the PC/SC library, the guarded calls and the control code numbering.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fake/FakePcsc.h"
#include "pcsc/FW_SimplePCSC.h"
#include "pcsc/FW_SimplePCSCRaw.h"
#include "platform/Trace.h"

namespace rf {
namespace {

// Every guarded call, made with harmless arguments.
std::vector<std::pair<const char*, std::function<uint32_t(const TPCSCRaw&)>>> AllGuardedCalls() {
  return {
      {"SCardCancel", [](const TPCSCRaw& r) { return r.SCardCancel(7); }},
      {"SCardConnect",
       [](const TPCSCRaw& r) {
         ScardHandle card = 0;
         PcscDword protocol = 0;
         return r.SCardConnect(7, "R", kScardShareDirect, 0, &card, &protocol);
       }},
      {"SCardControl",
       [](const TPCSCRaw& r) {
         uint8_t out[4];
         PcscDword n = 0;
         return r.SCardControl(1, ScardCtlCode(3500), nullptr, 0, out, sizeof(out), &n);
       }},
      {"SCardDisconnect", [](const TPCSCRaw& r) { return r.SCardDisconnect(1, kScardLeaveCard); }},
      {"SCardEstablishContext",
       [](const TPCSCRaw& r) {
         ScardContext c = 0;
         return r.SCardEstablishContext(kScardScopeSystem, nullptr, nullptr, &c);
       }},
      {"SCardGetAttrib",
       [](const TPCSCRaw& r) {
         uint8_t buf[4];
         PcscDword n = sizeof(buf);
         return r.SCardGetAttrib(1, kScardAttrVendorName, buf, &n);
       }},
      {"SCardGetStatusChange",
       [](const TPCSCRaw& r) {
         ScardReaderStateA state{};
         state.szReader = "R";
         return r.SCardGetStatusChange(7, 1, &state, 1);
       }},
      {"SCardListReaders",
       [](const TPCSCRaw& r) {
         PcscDword n = 0;
         return r.SCardListReaders(7, nullptr, nullptr, &n);
       }},
      {"SCardReleaseContext", [](const TPCSCRaw& r) { return r.SCardReleaseContext(7); }},
      {"SCardTransmit",
       [](const TPCSCRaw& r) {
         const ScardIoRequest pci{kScardProtocolT1, sizeof(ScardIoRequest)};
         const uint8_t apdu[] = {0x00, 0xA4, 0x04, 0x00};
         uint8_t out[8];
         PcscDword n = sizeof(out);
         return r.SCardTransmit(1, &pci, apdu, sizeof(apdu), nullptr, out, &n);
       }},
  };
}

TEST(ControlCodes, FollowTheWindowsFormula) {
  EXPECT_EQ(ScardCtlCode(3500), 0x003136B0u);
  EXPECT_EQ(ScardCtlCode(2049), 0x00312004u);
  EXPECT_EQ(CtlCode(0x22, 0x602, 0, 0), 0x00221808u);
  EXPECT_EQ(CtlCode(0x31, 1, 2, 3), 0x0031C006u);
  EXPECT_EQ(CtlCode(0, 0, 0, 0), 0u);
}

TEST(ControlCodes, TranslateToPcscLiteNumbers) {
  struct Case {
    uint32_t windows, pcscLite;
  };
  const Case cases[] = {
      {0x003136B0, 0x42000001},               // the CCID escape is pcsc-lite's SCARD_CTL_CODE(1)
      {ScardCtlCode(2049), 0x42000801},       // smart-card functions keep their number
      {ScardCtlCode(1), 0x42000001},
      {ScardCtlCode(3400), 0x42000D48},
      {ScardCtlCode(4095), 0x42000FFF},
      {0x00221808, 0x00221808},               // other device types pass unchanged
      {CtlCode(0x31, 5, 2, 0), CtlCode(0x31, 5, 2, 0)},  // not buffered
      {CtlCode(0x31, 5, 0, 1), CtlCode(0x31, 5, 0, 1)},  // not any access
      {0x42000001, 0x42000001},               // already pcsc-lite's
      {0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PcscLiteControlCode(c.windows), c.pcscLite) << std::hex << c.windows;
  }
}

TEST(Binding, LooksUpTheEntryPointsInOrder) {
  const char* const windowsNames[kPcscEntryCount] = {
      "SCardBeginTransaction", "SCardCancel",          "SCardConnectA",         "SCardControl",
      "SCardDisconnect",       "SCardEndTransaction",  "SCardEstablishContext", "SCardFreeMemory",
      "SCardGetAttrib",        "SCardGetProviderIdA",  "SCardGetStatusChangeA", "SCardListReadersA",
      "SCardListCardsA",       "SCardListInterfacesA", "SCardListReaderGroupsA", "SCardLocateCardsA",
      "SCardReconnect",        "SCardReleaseContext",  "SCardTransmit",         "SCardSetAttrib",
      "SCardStatusA",
  };
  const std::vector<std::string> required = {
      "SCardConnectA",  "SCardControl",      "SCardDisconnect",     "SCardEstablishContext", "SCardGetAttrib",
      "SCardListReadersA", "SCardReconnect", "SCardReleaseContext", "SCardTransmit",         "SCardStatusA"};
  int requiredCount = 0;
  for (int i = 0; i < kPcscEntryCount; ++i) {
    const auto entry = static_cast<TPCSCEntry>(i);
    std::string expected = windowsNames[i];
    const bool isRequired = std::find(required.begin(), required.end(), expected) != required.end();
    // pcsc-lite's names carry no "A" suffix.
    if (std::string(kPcscTextSuffix).empty() && expected.back() == 'A') expected.pop_back();
    EXPECT_EQ(TPCSCRaw::EntryName(entry), expected);
    EXPECT_EQ(TPCSCRaw::IsRequired(entry), isRequired) << expected;
    requiredCount += TPCSCRaw::IsRequired(entry);
  }
  EXPECT_EQ(requiredCount, 10);
}

TEST(Binding, UnloadedCallsReturnUnsupportedFeature) {
  TPCSCRaw raw;
  EXPECT_FALSE(raw.Loaded());
  for (const auto& [name, call] : AllGuardedCalls()) EXPECT_EQ(call(raw), kScardUnsupportedFeature) << name;
  EXPECT_FALSE(raw.Unload());
}

TEST(Binding, MissingLibraryDoesNotLoad) {
  TPCSCRaw raw;
  EXPECT_FALSE(raw.Load("/nonexistent/libpcsclite.so.1"));
  EXPECT_FALSE(raw.Loaded());
  EXPECT_FALSE(raw.Unload());
  // The system's reason: dlerror()'s text, which names the file.
  EXPECT_EQ(raw.LoadError().Kind, TSysErrorKind::Text);
  EXPECT_NE(raw.LoadError().Format().find("/nonexistent/libpcsclite.so.1"), std::string::npos)
      << raw.LoadError().Format();
}

TEST(Binding, CompleteLibraryLoadsAndUnloads) {
  TPCSCRaw raw;
  ASSERT_TRUE(raw.Load(STUB_PCSC_FULL));
  EXPECT_TRUE(raw.Loaded());
  for (int i = 0; i < kPcscEntryCount; ++i) EXPECT_TRUE(raw.HasEntry(static_cast<TPCSCEntry>(i))) << i;
  ScardContext context = 0;
  EXPECT_EQ(raw.SCardEstablishContext(kScardScopeSystem, nullptr, nullptr, &context), kScardSuccess);
  EXPECT_EQ(context, 7);

  EXPECT_TRUE(raw.Unload());
  EXPECT_FALSE(raw.Loaded());
  EXPECT_FALSE(raw.Unload());
  for (const auto& [name, call] : AllGuardedCalls()) EXPECT_EQ(call(raw), kScardUnsupportedFeature) << name;
}

// A library lacking one required entry point is not used at all, so the
// reader list stays empty although the library would list a reader.
TEST(Binding, LibraryLackingARequiredEntryPointIsNotUsed) {
  {
    TPCSC pcsc(STUB_PCSC_FULL);
    EXPECT_EQ(pcsc.InitStatus(), kScardSuccess);
    EXPECT_TRUE(pcsc.Refresh(true));
    ASSERT_EQ(pcsc.Readers().Count(), 1u);
    EXPECT_EQ(pcsc.Readers().Name(0), "Stub Reader 0");
  }
  for (const auto& [library, lacking] : {std::pair<const char*, const char*>{STUB_PCSC_WITHOUT_STATUS, "SCardStatus"},
                                        {STUB_PCSC_WITHOUT_RECONNECT, "SCardReconnect"}}) {
    SCOPED_TRACE(library);
    TPCSCRaw raw;
    EXPECT_FALSE(raw.Load(library));
    EXPECT_FALSE(raw.Loaded());
    EXPECT_EQ(raw.LoadError().Format(), std::string("the library lacks ") + lacking);
    for (const auto& [name, call] : AllGuardedCalls()) EXPECT_EQ(call(raw), kScardUnsupportedFeature) << name;

    TPCSC pcsc(library);
    EXPECT_EQ(pcsc.InitStatus(), kScardInternalError);
    EXPECT_EQ(pcsc.Context(), 0);
    EXPECT_FALSE(pcsc.Refresh(true));
    EXPECT_FALSE(pcsc.Refresh(false));
    EXPECT_EQ(pcsc.Readers().Count(), 0u);
    std::vector<std::string> names = {"stale"};
    pcsc.ListReaders(names);
    EXPECT_TRUE(names.empty());
  }
}

TEST(Binding, MissingOptionalEntryPointFailsOnlyItsOwnCall) {
  TPCSCRaw raw;
  ASSERT_TRUE(raw.Load(STUB_PCSC_WITHOUT_OPTIONAL));
  EXPECT_FALSE(raw.HasEntry(TPCSCEntry::Cancel));
  EXPECT_FALSE(raw.HasEntry(TPCSCEntry::GetStatusChange));
  EXPECT_TRUE(raw.HasEntry(TPCSCEntry::Status));
  for (const auto& [name, call] : AllGuardedCalls()) {
    const std::string n = name;
    const bool missing = n == "SCardCancel" || n == "SCardGetStatusChange";
    if (missing) {
      EXPECT_EQ(call(raw), kScardUnsupportedFeature) << n;
    } else {
      EXPECT_NE(call(raw), kScardUnsupportedFeature) << n;
    }
  }

  // The card-presence check needs SCardGetStatusChange: without it, no card.
  TPCSCReader withoutStatusChange("Stub Reader 0", raw);
  EXPECT_FALSE(withoutStatusChange.IsCardPresent());
  TPCSCRaw complete;
  ASSERT_TRUE(complete.Load(STUB_PCSC_FULL));
  TPCSCReader withStatusChange("Stub Reader 0", complete);
  EXPECT_TRUE(withStatusChange.IsCardPresent());
}

// While the trace is on, every call through the binding is one line: the
// function, the reader (also for the calls that take only the card handle),
// the numbers passed, the status by name and in hex, and of the data only
// its length. Off, the calls leave nothing.
TEST(BindingTrace, EveryCallIsOneLineWithItsReaderStatusAndLengths) {
  std::string dir = (std::filesystem::temp_directory_path() / "rfbinding-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string file = dir + "/trace.txt";
  fakepcsc::Reset();
  fakepcsc::Fake()
      .Add("VELDA 310 F 00 00")
      .Escape({0x01, 0x02}, {0, {0xA1, 0xB2, 0xC3}})
      .TextAttribute(kScardAttrVendorName, "Corvanex");
  fakepcsc::Fake().Add("Odd\x01Name");

  EnableTrace();
  ASSERT_TRUE(StartTraceFile(file));
  TPCSCRaw raw;
  ASSERT_TRUE(raw.Load(FAKE_PCSC_LIBRARY));
  ScardContext context = 0;
  ASSERT_EQ(raw.SCardEstablishContext(kScardScopeSystem, nullptr, nullptr, &context), kScardSuccess);
  PcscDword length = 0;
  ASSERT_EQ(raw.SCardListReaders(context, nullptr, nullptr, &length), kScardSuccess);
  std::string names(length, '\0');
  ASSERT_EQ(raw.SCardListReaders(context, nullptr, names.data(), &length), kScardSuccess);
  ScardHandle card = 0;
  PcscDword protocol = 0;
  ASSERT_EQ(raw.SCardConnect(context, "VELDA 310 F 00 00", kScardShareDirect, 0, &card, &protocol), kScardSuccess);
  const uint8_t escape[] = {0x01, 0x02};
  uint8_t reply[264];
  PcscDword received = 0;
  EXPECT_EQ(raw.SCardControl(card, ScardCtlCode(kCcidEscapeFunction), escape, sizeof escape, reply, sizeof reply,
                             &received),
            kScardSuccess);
  uint8_t attribute[64];
  PcscDword attributeLength = sizeof attribute;
  EXPECT_EQ(raw.SCardGetAttrib(card, kScardAttrVendorName, attribute, &attributeLength), kScardSuccess);
  ScardReaderStateA state{};
  state.szReader = kPnpNotificationReader;
  EXPECT_EQ(raw.SCardGetStatusChange(context, 0, &state, 1), kScardSuccess);
  EXPECT_EQ(raw.SCardDisconnect(card, kScardLeaveCard), kScardSuccess);
  // The handle is gone: the line names it by number.
  const ScardIoRequest pci{kScardProtocolT1, sizeof(ScardIoRequest)};
  const uint8_t apdu[] = {0xE0, 0xF1, 0x00, 0x00};
  uint8_t response[8];
  PcscDword responseLength = sizeof response;
  EXPECT_EQ(raw.SCardTransmit(card, &pci, apdu, sizeof apdu, nullptr, response, &responseLength),
            fakepcsc::kInvalidHandle);
  ScardHandle odd = 0;
  EXPECT_EQ(raw.SCardConnect(context, "Odd\x01Name", kScardShareShared, kScardProtocolT1, &odd, &protocol),
            kScardSuccess);
  EXPECT_EQ(raw.SCardConnect(context, "Nobody", kScardShareShared, kScardProtocolT1, &odd, &protocol),
            fakepcsc::kUnknownReader);
  EXPECT_EQ(raw.SCardReleaseContext(context), kScardSuccess);
  ASSERT_TRUE(raw.Unload());
  EXPECT_EQ(raw.SCardCancel(context), kScardUnsupportedFeature);
  TPCSCRaw missing;
  EXPECT_FALSE(missing.Load("/nonexistent/libpcsclite.so.1"));
  FinishTrace();
  // Off: nothing more.
  TPCSCRaw quiet;
  ASSERT_TRUE(quiet.Load(FAKE_PCSC_LIBRARY));
  quiet.SCardEstablishContext(kScardScopeUser, nullptr, nullptr, &context);

  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    ASSERT_GE(line.size(), 13u);
    lines.push_back(line.substr(12, line.size() - 13));  // no time stamp, no CR
  }
  std::filesystem::remove_all(dir);
  const std::string ok = " -> SCARD_S_SUCCESS (0x00000000)";
  const std::vector<std::string> expected = {
      "load " + std::string(FAKE_PCSC_LIBRARY) + ": loaded",
      "SCardEstablishContext scope system" + ok,
      "SCardListReaders (length only)" + ok + ", length 28",
      "SCardListReaders" + ok + ", \"VELDA 310 F 00 00\" \"Odd%01Name\"",
      "SCardConnect \"VELDA 310 F 00 00\" share 3 protocols 0x00000000" + ok + ", protocol 0x00000000",
      "SCardControl \"VELDA 310 F 00 00\" code 0x42000001 sending 2 bytes" + ok + ", received 3 bytes",
      "SCardGetAttrib \"VELDA 310 F 00 00\" attribute 0x00010100" + ok + ", received 9 bytes",
      "SCardGetStatusChange \"\\\\?PnP?\\Notification\" timeout 0" + ok + ", state 0x00020002",
      "SCardDisconnect \"VELDA 310 F 00 00\" disposition 0" + ok,
      "SCardTransmit card " + std::to_string(card) + " sending 4 bytes -> SCARD_E_INVALID_HANDLE (0x80100003)",
      "SCardConnect \"Odd%01Name\" share 2 protocols 0x00000002" + ok + ", protocol 0x00000002",
      "SCardConnect \"Nobody\" share 2 protocols 0x00000002 -> SCARD_E_UNKNOWN_READER (0x80100009)",
      "SCardReleaseContext" + ok,
      "SCardCancel -> SCARD_E_UNSUPPORTED_FEATURE (0x80100022), not called: the library lacks it",
  };
  ASSERT_EQ(lines.size(), expected.size() + 2) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("trace started ", 0), 0u) << lines[0];
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i + 1], expected[i]);
  EXPECT_EQ(lines.back().rfind("load /nonexistent/libpcsclite.so.1 failed: /nonexistent/libpcsclite.so.1: ", 0), 0u)
      << lines.back();
}

}  // namespace
}  // namespace rf
