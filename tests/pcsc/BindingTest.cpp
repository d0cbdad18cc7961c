// Loading the PC/SC library, the guarded calls and the control code numbering.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pcsc/FW_SimplePCSC.h"
#include "pcsc/FW_SimplePCSCRaw.h"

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
  for (const char* library : {STUB_PCSC_WITHOUT_STATUS, STUB_PCSC_WITHOUT_RECONNECT}) {
    SCOPED_TRACE(library);
    TPCSCRaw raw;
    EXPECT_FALSE(raw.Load(library));
    EXPECT_FALSE(raw.Loaded());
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

}  // namespace
}  // namespace rf
