// What keeps a deployed program safe around its own runs: one run at a time,
// the journal of interrupted updates and its effect on the reader choice, and
// the driver warning of an unattended run. Over the scripted PC/SC library,
// whose readers refuse the detach: every update fails before the reader
// leaves (the journal's success path runs against the rig, RigUpdateTest).
#include <filesystem>

#include "FakeReaders.h"
#include "MemoryPendingStore.h"
#include "base/FW_Language.h"
#include "base/FW_Messages.h"
#include "app/FW_Pending.h"

namespace rf::test {
namespace {

namespace fs = std::filesystem;

const char kReader[] = "Corvanex VELDA 310 F (SN0001) 00 00";
const char kDfuDevice[] = "Corvanex DLA7 DFU Adapter 00 00";

std::string Starting(const std::string& name) { return "Starting FW download, device = " + name; }

class FieldSafety : public TFakeFormTest {
protected:
  std::optional<int> StartWith101(std::vector<std::string> extra = {}) {
    std::vector<std::string> parameters{Local(Container101(), "fw.bin")};
    parameters.insert(parameters.end(), extra.begin(), extra.end());
    TMainEnvironment env = Environment(parameters);
    env.ClaimSingleRun = [this](std::string& reason) {
      reason = lockFails_ ? "/run/reflasher is not root's alone (owner or mode)" : "";
      return anotherRun_ ? TRunClaim::Taken : lockFails_ ? TRunClaim::Failed : TRunClaim::Claimed;
    };
    return StartWith(std::move(env));
  }
  bool anotherRun_ = false;
  bool lockFails_ = false;
};

// --- one run at a time ------------------------------------------------------------

TEST_F(FieldSafety, SecondRunTouchesNeitherTheDeviceNorTheLog) {
  struct Case {
    const char* name;
    std::vector<std::string> parameters;
    bool message;
  };
  for (const Case& c : {Case{"silent", {"/s"}, false}, Case{"window", {}, true}, Case{"no-wait", {"/nw"}, true}}) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    AddFakeReader({.Name = kReader, .Serial = "SN0001"});
    WriteBytes(Dir() + "log.txt", {'o', 'l', 'd'});
    InitLog(Dir() + "log.txt");
    view_ = TRecordingView();
    anotherRun_ = true;
    EXPECT_EQ(StartWith101(c.parameters), kExitAnotherRun);
    Close();
    // The running program's log stays as it is, and no reader was opened.
    EXPECT_EQ(ReadBytes(Dir() + "log.txt"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(fakepcsc::Fake().connects.empty());
    ASSERT_EQ(view_.Messages.size(), c.message ? 1u : 0u);
    if (c.message) {
      // Both languages, whichever is in use.
      EXPECT_NE(view_.Messages[0].Text.find(msgAnotherRun[0]), std::string::npos);
      EXPECT_NE(view_.Messages[0].Text.find(msgAnotherRun[1]), std::string::npos);
      // The unattended form: not shown without a desktop, else it closes itself.
      EXPECT_EQ(view_.Messages[0].CloseAfterMs, 60000u);
    }
  }
}

TEST_F(FieldSafety, ALockThatCannotBeSetUpEndsASilentRunAndIsLoggedInAWindowRun) {
  lockFails_ = true;
  const std::string logged = "Run lock could not be set up: /run/reflasher is not root's alone (owner or mode)";
  AddFakeReader({.Name = kReader, .FwMinor = 0, .Serial = "SN0001"});
  EXPECT_EQ(StartWith101({"/s"}), kExitRunLockFailed);
  EXPECT_TRUE(Logged(logged));
  EXPECT_TRUE(Logged("Halt."));
  EXPECT_TRUE(fakepcsc::Fake().connects.empty());
  Close();

  // A window run goes on, its log says so.
  fakepcsc::Reset();
  AddFakeReader({.Name = kReader, .FwMinor = 0, .Serial = "SN0001"});
  InitLog(Dir() + "log.txt");
  view_ = TRecordingView();
  EXPECT_EQ(StartWith101(), std::nullopt);
  EXPECT_TRUE(Logged(logged));
  EXPECT_FALSE(Logged("Halt."));
  EXPECT_TRUE(view_.Messages.empty());
}

// --- the journal's rules -------------------------------------------------------------

TEST(PendingJournal, RecordsBySerialAndClearsOnlyOnCompletion) {
  auto store = std::make_shared<TMemoryPendingStore>();
  TPendingJournal journal(store);
  journal.Load();
  // No serial number, nothing to recognise the reader by later.
  EXPECT_FALSE(journal.Begin("", 0x3A10, "1.01"));
  EXPECT_TRUE(store->Entries.empty());
  EXPECT_FALSE(journal.Find(""));

  ASSERT_TRUE(journal.Begin("RF0042", 0x3A10, "1.01"));
  EXPECT_EQ(store->Entries, (TStoredEntries{{"RF0042", "3A10 1.01"}}));
  EXPECT_TRUE(journal.Find("RF0042"));
  EXPECT_TRUE(journal.Find("rf0042"));
  EXPECT_FALSE(journal.Find("RF0043"));

  // A new run reads what the last one left.
  TPendingJournal next(store);
  next.Load();
  EXPECT_TRUE(next.Find("RF0042"));
  next.Complete("rf0042");
  EXPECT_FALSE(next.Find("RF0042"));
  EXPECT_TRUE(store->Entries.empty());

  // A store that cannot be written journals nothing, and says so.
  store->FailWrites = true;
  EXPECT_FALSE(next.Begin("RF0042", 0x3A10, "1.01"));
  EXPECT_FALSE(next.Find("RF0042"));
  // Without a store there is no journal at all.
  TPendingJournal none;
  none.Load();
  EXPECT_FALSE(none.Begin("RF0042", 0x3A10, "1.01"));
}

// An entry names the update it stands for; it counts only for a firmware that
// lists its product id and carries its version. Values the program did not
// write count for none.
TEST(PendingJournal, EntryNamesItsFirmware) {
  struct Case {
    const char* value;
    bool parsed;
    bool completes;  // for a firmware 1.01 of products 3A10 and 3A11
  };
  const Case cases[] = {
      {"3A10 1.01", true, true},  {"3a11 1.01", true, true},  {"3A10 1.02", true, false},
      {"3A20 1.01", true, false}, {"3A10 1.1", false, false}, {"3A10", false, false},
      {"", false, false},         {"3A10 x.01", false, false}, {"3A1G 1.01", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TPendingEntry entry;
    entry.Value = c.value;
    EXPECT_EQ(TPendingJournal::ParseEntryValue(entry.Value, entry.ProductId, entry.Version), c.parsed);
    EXPECT_EQ(entry.Completes({0x3A10, 0x3A11}, "1.01"), c.completes);
  }
}

// An update that never reached the reader gives the journal back as it was:
// no entry, or the entry of an earlier run.
TEST(PendingJournal, AbandonRestoresWhatBeginReplaced) {
  auto store = std::make_shared<TMemoryPendingStore>();
  store->Entries = {{"RF0042", "3A10 1.00"}};
  TPendingJournal journal(store);
  journal.Load();
  ASSERT_TRUE(journal.Begin("RF0042", 0x3A10, "1.01"));
  ASSERT_TRUE(journal.Begin("RF0043", 0x3A10, "1.01"));
  EXPECT_EQ(journal.Find("rf0042")->Value, "3A10 1.01");
  journal.Abandon("RF0042");
  journal.Abandon("RF0043");
  EXPECT_EQ(store->Entries, (TStoredEntries{{"RF0042", "3A10 1.00"}}));
  EXPECT_EQ(journal.Find("RF0042")->Value, "3A10 1.00");
  EXPECT_FALSE(journal.Find("RF0043"));
  // Nothing begun, nothing to give back.
  journal.Abandon("RF0042");
  EXPECT_EQ(store->Entries, (TStoredEntries{{"RF0042", "3A10 1.00"}}));
}

TEST_F(FieldSafety, UpdateIsJournalledBeforeTheDetachAndAFailureKeepsIt) {
  AddFakeReader({.Name = kReader, .Serial = "SN0001"});
  EXPECT_EQ(StartWith101({"/s"}), kExitUpdateFailed);
  EXPECT_TRUE(Logged(Starting(kReader)));
  EXPECT_EQ(pending_->Entries, (TStoredEntries{{"SN0001", "3A10 1.01"}}));
  EXPECT_FALSE(Logged("Completing an interrupted update"));
}

TEST_F(FieldSafety, ReaderWithoutSerialNumberIsNotJournalled) {
  AddFakeReader({.Name = "Corvanex VELDA 310 F 00 00", .Serial = ""});
  EXPECT_EQ(StartWith101({"/s"}), kExitUpdateFailed);
  EXPECT_TRUE(pending_->Entries.empty());
}

// A pending reader needs the update whatever version it reports: plain silent
// mode takes a current one, and a pending device in DFU mode without
// "ignoreversion"; others at the current version stay alone.
TEST_F(FieldSafety, PendingReadersAndDfuDevicesAreCompletedInPlainSilentMode) {
  AddFakeReader({.Name = kReader, .FwMinor = 1, .Serial = "SN0001"});
  AddFakeReader({.Name = "Corvanex VELDA 310 F (SN0002) 01 00", .FwMinor = 1, .Serial = "SN0002"});
  AddFakeDfuDevice(kDfuDevice).TextAttribute(kScardAttrVendorIfdSerialNo, "SN0003");
  pending_->Entries = {{"sn0001", "3A10 1.01"}, {"SN0003", "3A10 1.01"}};
  EXPECT_EQ(StartWith101({"/s"}), kExitUpdateFailed);
  EXPECT_TRUE(LoggedInOrder({Starting(kReader), "Completing an interrupted update", "Firmware update failed (2)."}));
  EXPECT_FALSE(Logged(Starting("Corvanex VELDA 310 F (SN0002) 01 00")));
  // The reader's failure ends the batch before the device in DFU mode.
  EXPECT_FALSE(Logged(Starting(kDfuDevice)));
  EXPECT_TRUE(pending_->Holds("SN0001") || pending_->Holds("sn0001"));
  Close();

  // Alone, the pending device in DFU mode is updated without "ignoreversion".
  fakepcsc::Reset();
  InitLog(Dir() + "log2.txt");
  AddFakeDfuDevice(kDfuDevice).TextAttribute(kScardAttrVendorIfdSerialNo, "SN0003");
  StartWith101({"/s"});
  EXPECT_TRUE(LoggedInOrder({Starting(kDfuDevice), "Completing an interrupted update", "Device is already in DFU mode"}));
  Close();

  // Not pending: no device fits in plain silent mode.
  fakepcsc::Reset();
  pending_->Entries.clear();
  AddFakeDfuDevice(kDfuDevice).TextAttribute(kScardAttrVendorIfdSerialNo, "SN0003");
  EXPECT_EQ(StartWith101({"/s"}), kExitNoDevice);
}

TEST_F(FieldSafety, SilentBatchTakesReadersBeforeDevicesInDfuMode) {
  // By name the foreign device in DFU mode ("A…") comes first; its failure
  // must not end the batch before the reader is tried.
  AddFakeDfuDevice("A Corvanex DLA7 DFU Adapter 00 00");
  AddFakeReader({.Name = kReader, .Serial = "SN0001"});
  EXPECT_EQ(StartWith101({"/s", "/iv"}), kExitUpdateFailed);
  EXPECT_TRUE(Logged(Starting(kReader)));
  EXPECT_FALSE(Logged(Starting("A Corvanex DLA7 DFU Adapter 00 00")));
}

// --- unattended warning ------------------------------------------------------------------

TEST_F(FieldSafety, SilentDriverWarningIsAnUnattendedMessage) {
  AddFakeReader({.Name = kReader, .Serial = "SN0001", .GenericDriver = true});
  EXPECT_EQ(StartWith101({"/s", "/wc"}), kExitOK);
  ASSERT_EQ(view_.Messages.size(), 1u);
  EXPECT_EQ(view_.Messages[0].CloseAfterMs, 60000u);
}

}  // namespace
}  // namespace rf::test
