// The reader list: listing with its recovery, Refresh and its events, against
// the scripted PC/SC library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReaderScripts.h"
#include "fake/FakePcsc.h"
#include "pcsc/FW_SimplePCSC.h"

namespace rf {
namespace {

using fakepcsc::Fake;

std::vector<std::string> Names(const TPCSC& pcsc) {
  std::vector<std::string> names;
  for (const TReaderItem& item : pcsc.Readers()) {
    EXPECT_EQ(item.Name, item.Reader->Name);
    names.push_back(item.Name);
  }
  return names;
}

class ReaderListTest : public testing::Test {
protected:
  void SetUp() override { fakepcsc::Reset(); }
  void TearDown() override {
    // The list and its readers gave back every connection and context.
    EXPECT_TRUE(Fake().handles.empty());
    EXPECT_TRUE(Fake().contexts.empty());
  }
};

// --- start and end ------------------------------------------------------------------

TEST_F(ReaderListTest, StartsWithAContextOfSystemScope) {
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  EXPECT_TRUE(pcsc.Raw().Loaded());
  EXPECT_EQ(pcsc.InitStatus(), kScardSuccess);
  EXPECT_NE(pcsc.Context(), 0);
  EXPECT_EQ(Fake().establishScopes, (std::vector<unsigned long>{kScardScopeSystem}));
}

TEST_F(ReaderListTest, FallsBackToUserScope) {
  Fake().forced["SCardEstablishContext"] = {fakepcsc::kNoService};
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  EXPECT_EQ(pcsc.InitStatus(), kScardSuccess);
  EXPECT_NE(pcsc.Context(), 0);
  EXPECT_EQ(Fake().establishScopes, (std::vector<unsigned long>{kScardScopeSystem, kScardScopeUser}));
}

TEST_F(ReaderListTest, ReportsTheLastContextFailure) {
  fakepcsc::StopService();
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  EXPECT_EQ(pcsc.InitStatus(), fakepcsc::kNoService);
  EXPECT_EQ(pcsc.Context(), 0);
}

TEST_F(ReaderListTest, WithoutTheLibraryNothingIsListed) {
  TPCSC pcsc("/nonexistent/libpcsclite.so.1");
  EXPECT_EQ(pcsc.InitStatus(), kScardInternalError);
  EXPECT_FALSE(pcsc.Raw().Loaded());
  EXPECT_FALSE(pcsc.Refresh(true));
  EXPECT_EQ(pcsc.Readers().Count(), 0u);
}

TEST_F(ReaderListTest, DestructionFreesReadersThenTheContext) {
  AddMakerReader("A");
  AddMakerReader("B");
  ScardContext list = 0, a = 0, b = 0;
  {
    TPCSC pcsc(FAKE_PCSC_LIBRARY);
    ASSERT_TRUE(pcsc.Refresh(false));
    list = pcsc.Context();
    a = pcsc.FindReader("A")->Context();
    b = pcsc.FindReader("B")->Context();
    ASSERT_TRUE(pcsc.FindReader("A")->Connect(kScardShareDirect) == kScardSuccess);  // left connected
    Fake().releasedContexts.clear();
    Fake().dispositions.clear();
  }
  EXPECT_EQ(Fake().dispositions, (std::vector<unsigned long>{kScardLeaveCard}));
  EXPECT_EQ(Fake().cancelledContexts, (std::vector<long>{list}));
  EXPECT_EQ(Fake().releasedContexts, (std::vector<long>{a, b, list}));
}

// --- Refresh --------------------------------------------------------------------------

TEST_F(ReaderListTest, AddsReadersInListingOrderAndIdentifiesThemOnce) {
  AddMakerReader("Corvanex VELDA 310 F 01");
  Fake().Add("Other Reader 00");
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  EXPECT_TRUE(pcsc.Refresh(true));
  EXPECT_EQ(Names(pcsc), (std::vector<std::string>{"Corvanex VELDA 310 F 01", "Other Reader 00"}));
  const TPCSCReader* maker = pcsc.FindReader("Corvanex VELDA 310 F 01");
  ASSERT_NE(maker, nullptr);
  EXPECT_EQ(maker->ProductId, 0x3A10);
  EXPECT_EQ(maker->SerialNumber, "SN0001");
  EXPECT_EQ(&maker->Raw(), &pcsc.Raw());
  EXPECT_NE(maker->Context(), pcsc.Context());  // each reader has its own

  const int listings = Fake().listCalls;
  EXPECT_FALSE(pcsc.Refresh(true));
  EXPECT_FALSE(pcsc.Refresh(false));
  EXPECT_GT(Fake().listCalls, listings);
  EXPECT_EQ(Fake().ConnectCount("Corvanex VELDA 310 F 01"), 1);
  EXPECT_EQ(Fake().ConnectCount("Other Reader 00"), 1);
}

TEST_F(ReaderListTest, NoReadersAttached) {
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  EXPECT_FALSE(pcsc.Refresh(true));
  EXPECT_EQ(pcsc.Readers().Count(), 0u);

  AddMakerReader("A");
  AddMakerReader("B");
  EXPECT_TRUE(pcsc.Refresh(true));
  Fake().readers.clear();
  EXPECT_TRUE(pcsc.Refresh(true));
  EXPECT_EQ(pcsc.Readers().Count(), 0u);
  EXPECT_FALSE(pcsc.Refresh(true));
}

TEST_F(ReaderListTest, KeepsTheOrderOfAddition) {
  AddMakerReader("A");
  AddMakerReader("B");
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  ASSERT_TRUE(pcsc.Refresh(false));
  const ScardContext bContext = pcsc.FindReader("B")->Context();

  Fake().readers.clear();
  AddMakerReader("C");
  AddMakerReader("A");
  EXPECT_TRUE(pcsc.Refresh(false));
  EXPECT_EQ(Names(pcsc), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(pcsc.Readers().Reader(1)->Name, "C");
  EXPECT_NE(std::find(Fake().releasedContexts.begin(), Fake().releasedContexts.end(), bContext),
            Fake().releasedContexts.end());
}

TEST_F(ReaderListTest, NamesCompareCaseSensitively) {
  AddMakerReader("Reader A");
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  ASSERT_TRUE(pcsc.Refresh(false));
  Fake().readers[0].name = "reader A";
  EXPECT_TRUE(pcsc.Refresh(false));
  EXPECT_EQ(Names(pcsc), (std::vector<std::string>{"reader A"}));
  EXPECT_EQ(Fake().ConnectCount("reader A"), 1);
  EXPECT_EQ(pcsc.FindReader("Reader A"), nullptr);
}

TEST_F(ReaderListTest, ANameReportedTwiceYieldsOneItem) {
  AddMakerReader("R");
  AddMakerReader("R");
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  EXPECT_TRUE(pcsc.Refresh(false));
  EXPECT_EQ(Names(pcsc), (std::vector<std::string>{"R"}));
  EXPECT_EQ(Fake().ConnectCount("R"), 1);
}

TEST_F(ReaderListTest, OnlyAReaderMissingFromARefreshIsIdentifiedAgain) {
  AddMakerReader("R");
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  ASSERT_TRUE(pcsc.Refresh(false));
  // Unplugged and plugged in again between two refreshes: not noticed.
  Fake().Remove("R");
  AddMakerReader("R");
  EXPECT_FALSE(pcsc.Refresh(false));
  EXPECT_EQ(Fake().ConnectCount("R"), 1);
  // Absent from one refresh: freed, then created and identified anew.
  Fake().Remove("R");
  EXPECT_TRUE(pcsc.Refresh(false));
  EXPECT_EQ(pcsc.Readers().Count(), 0u);
  AddMakerReader("R");
  EXPECT_TRUE(pcsc.Refresh(false));
  EXPECT_EQ(Fake().ConnectCount("R"), 2);
}

TEST_F(ReaderListTest, FindAndRemoveReaders) {
  AddMakerReader("A");
  AddMakerReader("B");
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  ASSERT_TRUE(pcsc.Refresh(false));
  EXPECT_EQ(pcsc.FindReader("C"), nullptr);
  EXPECT_EQ(pcsc.FindReader("a"), nullptr);

  pcsc.RemoveReader(nullptr);
  TPCSCReader stranger("A", pcsc.Raw());
  pcsc.RemoveReader(&stranger);
  EXPECT_EQ(Names(pcsc), (std::vector<std::string>{"A", "B"}));

  TPCSCReader* a = pcsc.FindReader("A");
  const ScardContext aContext = a->Context();
  pcsc.RemoveReader(a);
  EXPECT_EQ(Names(pcsc), (std::vector<std::string>{"B"}));
  EXPECT_EQ(Fake().releasedContexts, (std::vector<long>{aContext}));

  // The next refresh finds it again and identifies it anew, after B.
  EXPECT_TRUE(pcsc.Refresh(false));
  EXPECT_EQ(Names(pcsc), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(Fake().ConnectCount("A"), 2);
}

// --- listing and its recovery -----------------------------------------------------------

TEST_F(ReaderListTest, ListingStatusesThatMeanTheServiceIsGone) {
  struct Case {
    uint32_t status;
    bool recovers;
  };
  const Case cases[] = {
      {kWinErrorBrokenPipe, true},
      {kWinErrorInvalidHandle, true},
      {kScardServiceStopped, true},
      {kScardNoService, kPcscLiteServiceStatus},       // pcsc-lite: old context after a restart
      {kScardInvalidHandle, kPcscLiteServiceStatus},   // pcsc-lite: no context
      {fakepcsc::kNoReadersAvailable, false},
      {kScardInternalError, false},
      {kScardUnsupportedFeature, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    fakepcsc::Reset();
    AddMakerReader("R");
    TPCSC pcsc(FAKE_PCSC_LIBRARY);
    ASSERT_TRUE(pcsc.Refresh(false));
    const ScardContext before = pcsc.Context();
    const size_t establishedBefore = Fake().establishScopes.size();

    Fake().forced["SCardListReaders"] = {c.status};
    std::vector<std::string> names = {"stale"};
    pcsc.ListReaders(names);
    EXPECT_TRUE(names.empty());  // not listed again in the same call
    if (c.recovers) {
      EXPECT_EQ(Fake().establishScopes.size(), establishedBefore + 1);
      EXPECT_NE(pcsc.Context(), before);
      EXPECT_NE(pcsc.Context(), 0);
      ASSERT_FALSE(Fake().releasedContexts.empty());
      EXPECT_EQ(Fake().releasedContexts.back(), before);  // the dead context is let go
    } else {
      EXPECT_EQ(Fake().establishScopes.size(), establishedBefore);
      EXPECT_EQ(pcsc.Context(), before);
    }
    names.clear();
    pcsc.ListReaders(names);
    EXPECT_EQ(names, (std::vector<std::string>{"R"}));
  }
}

TEST_F(ReaderListTest, FailedSecondListingCallListsNothing) {
  AddMakerReader("R");
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  Fake().forced["SCardListReaders"] = {0, fakepcsc::kInsufficientBuffer};
  std::vector<std::string> names = {"stale"};
  pcsc.ListReaders(names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(Fake().listCalls, 2);
  EXPECT_EQ(Fake().establishScopes.size(), 1u);
}

TEST_F(ReaderListTest, ServiceRestartEmptiesTheListThenRefillsIt) {
  AddMakerReader("A");
  AddMakerReader("B");
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  ASSERT_TRUE(pcsc.Refresh(true));
  ASSERT_EQ(pcsc.Readers().Count(), 2u);

  fakepcsc::RestartService();
  EXPECT_TRUE(pcsc.Refresh(true));  // the old context is dead: all readers go
  EXPECT_EQ(pcsc.Readers().Count(), 0u);
  EXPECT_TRUE(pcsc.Refresh(true));  // the new context lists them again
  EXPECT_EQ(Names(pcsc), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Fake().ConnectCount("A"), 2);
  EXPECT_EQ(pcsc.FindReader("B")->SerialNumber, "SN0001");
  EXPECT_FALSE(pcsc.Refresh(true));
}

TEST_F(ReaderListTest, ServiceStartedAfterTheList) {
  if (!kPcscLiteServiceStatus) GTEST_SKIP() << "pcsc-lite reports a missing context differently";
  AddMakerReader("A");
  fakepcsc::StopService();
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  ASSERT_EQ(pcsc.Context(), 0);
  EXPECT_FALSE(pcsc.Refresh(true));
  fakepcsc::StartService();
  EXPECT_FALSE(pcsc.Refresh(true));  // establishes the context
  EXPECT_NE(pcsc.Context(), 0);
  EXPECT_TRUE(pcsc.Refresh(true));
  EXPECT_EQ(Names(pcsc), (std::vector<std::string>{"A"}));
}

// --- waiting for the list to change ----------------------------------------------------

// The wait wakes on the notification reader; a context the service stopped or
// restarted under is replaced at once (Windows 8 and later stop the service
// when a lone reader re-enumerates), and the next wait watches the new one.
TEST_F(ReaderListTest, WaitForListChangeAcrossAServiceStop) {
  using W = TPCSC::TListWait;
  struct Case {
    uint32_t failure;  // what the wait on the old context answers
    W answer;
    bool renewed;
  };
  const Case cases[] = {
      {kScardServiceStopped, W::Changed, true},
      {kWinErrorBrokenPipe, W::Changed, true},
      {kScardNoService, kPcscLiteServiceStatus ? W::Changed : W::Unavailable, kPcscLiteServiceStatus},
      {kScardInternalError, W::Unavailable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.failure);
    fakepcsc::Reset();
    AddMakerReader("R");
    TPCSC pcsc(FAKE_PCSC_LIBRARY);
    EXPECT_EQ(pcsc.WaitForListChange(50), W::Quiet);
    const ScardContext before = pcsc.Context();

    Fake().forced["SCardGetStatusChange"] = {c.failure};
    EXPECT_EQ(pcsc.WaitForListChange(50), c.answer);
    if (c.renewed) {
      EXPECT_NE(pcsc.Context(), before);
      EXPECT_NE(pcsc.Context(), 0);
      ASSERT_FALSE(Fake().releasedContexts.empty());
      EXPECT_EQ(Fake().releasedContexts.back(), before);
    } else {
      EXPECT_EQ(pcsc.Context(), before);
    }
    // The next wait watches the list on the context now held, and wakes when
    // a reader arrives.
    EXPECT_EQ(pcsc.WaitForListChange(50), W::Quiet);
    EXPECT_EQ(Fake().statusChanges.back().context, static_cast<long>(pcsc.Context()));
    AddMakerReader("S");
    EXPECT_EQ(pcsc.WaitForListChange(50), W::Changed);
    EXPECT_EQ(pcsc.WaitForListChange(50), W::Quiet);
  }
}

// A service that refuses new contexts while it is stopped: the wait tells the
// caller it cannot watch (where the platform has no "started" event to wait
// on) and takes a new context as soon as the service gives one.
TEST_F(ReaderListTest, WaitForListChangeUntilTheServiceGivesAContext) {
  using W = TPCSC::TListWait;
  AddMakerReader("R");
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  EXPECT_EQ(pcsc.WaitForListChange(50), W::Quiet);
  fakepcsc::StopService();
  Fake().forced["SCardGetStatusChange"] = {kScardServiceStopped};
  EXPECT_EQ(pcsc.WaitForListChange(50), W::Unavailable);
  EXPECT_EQ(pcsc.Context(), 0);
  EXPECT_EQ(pcsc.WaitForListChange(50), W::Unavailable);
  fakepcsc::StartService();
  EXPECT_EQ(pcsc.WaitForListChange(50), W::Changed);
  EXPECT_NE(pcsc.Context(), 0);
  EXPECT_EQ(pcsc.WaitForListChange(50), W::Quiet);
}

// --- events ---------------------------------------------------------------------------------

// Records the events a list raises.
struct EventLog {
  int escapeUnavailable = 0;
  std::vector<uint16_t> checkClassDriver;
  std::vector<std::pair<uint16_t, std::string>> readRevision;

  void Attach(TPCSC& pcsc, bool escapesEnabled, bool revisionRead) {
    pcsc.OnEscapeUnavailable = [this, escapesEnabled] {
      ++escapeUnavailable;
      return escapesEnabled;
    };
    pcsc.OnCheckClassDriver = [this](uint16_t productId) {
      checkClassDriver.push_back(productId);
      return true;
    };
    pcsc.OnReadRevision = [this, revisionRead](uint16_t productId, const std::string& serial, uint32_t& major,
                                              uint32_t& minor) {
      readRevision.push_back({productId, serial});
      major = 1;
      minor = 0x21;
      return revisionRead;
    };
  }
};

TEST_F(ReaderListTest, RefreshWithoutChecksRaisesNoEvent) {
  AddGenericDriverReader("Corvanex VELDA 310 F 00 00");
  Fake().Add("Corvanex DLA7 DFU 00 00");
  auto& noVersion = AddMakerReader("Corvanex VELDA 330 F 00 00");
  noVersion.controls.erase({kVersionCode, {}});
  noVersion.attributes.erase(kScardAttrVendorIfdVersion);

  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  EventLog events;
  events.Attach(pcsc, true, true);
  EXPECT_TRUE(pcsc.Refresh(false));
  EXPECT_EQ(pcsc.Readers().Count(), 3u);
  EXPECT_EQ(events.escapeUnavailable, 0);
  EXPECT_TRUE(events.checkClassDriver.empty());
  EXPECT_TRUE(events.readRevision.empty());
  EXPECT_TRUE(pcsc.FindReader("Corvanex VELDA 310 F 00 00")->EscapeFailed);
}

TEST_F(ReaderListTest, EnabledEscapesLeadToASecondIdentification) {
  const std::string name = "Corvanex VELDA 310 F 00 00";
  auto& generic = AddGenericDriverReader(name);
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  int calls = 0;
  pcsc.OnEscapeUnavailable = [&] {
    ++calls;
    EnableEscapes(generic);  // what the escape enabler achieves
    return true;
  };
  EXPECT_TRUE(pcsc.Refresh(true));
  EXPECT_EQ(calls, 1);
  const TPCSCReader* reader = pcsc.FindReader(name);
  EXPECT_FALSE(reader->EscapeFailed);
  EXPECT_EQ(reader->UpdateKind, 2);
  EXPECT_TRUE(reader->UsesMsCcid);
  EXPECT_EQ(reader->FirmwareMajor, 1u);  // from escape 1E
  EXPECT_EQ(reader->FirmwareMinor, 0x21u);
  EXPECT_EQ(Fake().ConnectCount(name), 2);

  EXPECT_FALSE(pcsc.Refresh(true));  // only readers added in this call
  EXPECT_EQ(calls, 1);
}

TEST_F(ReaderListTest, EscapeEventOutcomes) {
  struct Case {
    const char* name;
    bool setHandler, handlerResult, escapesWork;
    int calls, identifications;
  };
  const Case cases[] = {
      {"escapes not enabled", true, false, false, 1, 1},
      {"no handler", false, false, false, 0, 1},
      {"escapes work from the start", true, true, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    auto& r = AddGenericDriverReader("R");
    if (c.escapesWork) EnableEscapes(r);
    TPCSC pcsc(FAKE_PCSC_LIBRARY);
    int calls = 0;
    if (c.setHandler) {
      pcsc.OnEscapeUnavailable = [&] {
        ++calls;
        return c.handlerResult;
      };
    }
    EXPECT_TRUE(pcsc.Refresh(true));
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(Fake().ConnectCount("R"), c.identifications);
    EXPECT_EQ(pcsc.FindReader("R")->EscapeFailed, !c.escapesWork);
  }
}

TEST_F(ReaderListTest, ReadRevisionSuppliesAMissingFirmwareVersion) {
  struct Case {
    const char* name;
    bool versionKnown, updatable, productIdKnown, handlerResult;
    bool asked;
    uint32_t major, minor;
  };
  const Case cases[] = {
      {"read from the revision", false, true, true, true, true, 1, 0x21},
      {"revision unreadable", false, true, true, false, true, 0, 0},
      {"version known", true, true, true, true, false, 1, 0x21},
      {"not updatable", false, false, true, true, false, 0, 0},
      {"no product id", false, true, false, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    auto& r = AddMakerReader("R");
    if (!c.versionKnown) {
      r.controls.erase({kVersionCode, {}});
      r.attributes.erase(kScardAttrVendorIfdVersion);
    }
    if (!c.updatable) r.controls.erase({kEscapeCode, H("FF 70 F1 A9 01 03")});
    if (!c.productIdKnown) r.controls[{kEscapeCode, H("12 01")}] = {0, H("00 00 A9 F1")};
    TPCSC pcsc(FAKE_PCSC_LIBRARY);
    EventLog events;
    events.Attach(pcsc, false, c.handlerResult);
    pcsc.OnReadRevision = [&](uint16_t productId, const std::string& serial, uint32_t& major, uint32_t& minor) {
      events.readRevision.push_back({productId, serial});
      if (c.handlerResult) {
        major = 1;
        minor = 0x21;
      } else {
        major = 7;  // whatever a failed read left: not taken
        minor = 7;
      }
      return c.handlerResult;
    };
    EXPECT_TRUE(pcsc.Refresh(true));
    const TPCSCReader* reader = pcsc.FindReader("R");
    if (c.asked) {
      ASSERT_EQ(events.readRevision.size(), 1u);
      EXPECT_EQ(events.readRevision[0].first, 0x3A10);
      EXPECT_EQ(events.readRevision[0].second, "SN0001");
    } else {
      EXPECT_TRUE(events.readRevision.empty());
    }
    EXPECT_EQ(reader->FirmwareMajor, c.major);
    EXPECT_EQ(reader->FirmwareMinor, c.minor);
    EXPECT_TRUE(events.checkClassDriver.empty());
  }
}

TEST_F(ReaderListTest, DfuDeviceIsNotAskedForItsRevision) {
  // A DFU-mode device whose boot loader reports 0.0: updatable, version
  // unknown, but its product id is not known in DFU mode, so neither the
  // class-driver check nor the revision read applies.
  Fake().Add("Corvanex DLA7 DFU 00 00").Apdu(H("E0 FE 00 00 00"),
                                             {0, ConcatBytes(ConcatBytes(H("01 00 00 00"), FilledBytes(13, 0)),
                                                             H("90 00"))});
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  EventLog events;
  events.Attach(pcsc, true, true);
  EXPECT_TRUE(pcsc.Refresh(true));
  const TPCSCReader* reader = pcsc.FindReader("Corvanex DLA7 DFU 00 00");
  EXPECT_EQ(reader->UpdateKind, 3);
  EXPECT_EQ(reader->ProductId, 0);
  EXPECT_FALSE(reader->UsesMsCcid);
  EXPECT_EQ(events.escapeUnavailable, 0);
  EXPECT_TRUE(events.checkClassDriver.empty());
  EXPECT_TRUE(events.readRevision.empty());
}

TEST_F(ReaderListTest, HandlerMayRemoveTheReaderItIsAskedAbout) {
  AddGenericDriverReader("R");
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  pcsc.OnEscapeUnavailable = [&] {
    pcsc.RemoveReader(pcsc.FindReader("R"));
    return true;
  };
  EXPECT_TRUE(pcsc.Refresh(true));
  EXPECT_EQ(pcsc.Readers().Count(), 0u);
  EXPECT_EQ(Fake().ConnectCount("R"), 1);
}

}  // namespace
}  // namespace rf
