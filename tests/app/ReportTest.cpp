// The run report ("/report FILE") over the scripted PC/SC library: what it
// says of each device and of the run, checked against the JSON Schema in docs/.
// The scripted readers refuse the detach, so every update tried fails; the
// updated case runs against the rig (RigUpdateTest).
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "FakeReaders.h"
#include "app/FW_Fleet.h"
#include "app/FW_Report.h"

namespace rf::test {
namespace {

using json = nlohmann::json;

// Runs the program with a firmware file, then /report and a report path as the first parameters,
// and reads back the JSON written there. It also validates that file against the schema through an
// external checker.
class Report : public TFakeFormTest {
protected:
  // The extra words come after the report path, so /report has already taken its file when they
  // are parsed.
  std::optional<int> StartWithReport(std::vector<std::string> extra) {
    std::vector<std::string> parameters{Local(Container101(), "fw.bin"), "/report", ReportPath()};
    parameters.insert(parameters.end(), extra.begin(), extra.end());
    return Start(parameters);
  }
  // Both the folder and the file name contain spaces, so the path must stay a single parameter;
  // SetUp creates the folder before each test.
  std::string ReportPath() const { return Dir() + "report dir/run report.json"; }
  json ReadReport() {
    std::ifstream in(ReportPath());
    EXPECT_TRUE(in.is_open()) << ReportPath();
    // With no callback and exceptions off, a missing or malformed file yields a discarded value
    // instead of throwing, which is why callers check is_discarded.
    return json::parse(in, nullptr, false);
  }
  // The report against docs/report.schema.json (python3-jsonschema).
  void ExpectValid() {
    const int rc = RunProgram({"/usr/bin/python3", RF_SOURCE_DIR "/tests/report/check-report.py",
                               RF_SOURCE_DIR "/docs/report.schema.json", ReportPath()},
                              Dir() + "check.out", Dir() + "check.err");
    // Exit status 2 from the checker script skips the test instead of failing it; any other
    // nonzero status fails with the script's error output.
    if (rc == 2) GTEST_SKIP() << "python3-jsonschema is missing";
    EXPECT_EQ(rc, 0) << ReadText(Dir() + "check.err");
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Returns the first device whose name matches, or nullptr. The pointer points into report and is
  // only valid while report lives.
  static const json* DeviceNamed(const json& report, const std::string& name) {
    for (const json& device : report["devices"])
      if (device["name"] == name) return &device;
    return nullptr;
  }
  void SetUp() override {
    TFakeFormTest::SetUp();
    std::filesystem::create_directories(Dir() + "report dir");
  }
};

// A silent run with one of each: a reader whose update fails, one up to date,
// one the firmware does not fit, one on the generic driver skipped by
// "warnccid", one the update does not know, and one never tried because the
// batch had stopped.
TEST_F(Report, SilentRunSaysWhatHappenedToEachDevice) {
  AddFakeReader({.Name = "A older", .Serial = "1"});
  AddFakeReader({.Name = "B current", .FwMinor = 1, .Serial = "2"});
  AddFakeReader({.Name = "C foreign", .Pid = 0x1234, .Serial = "3"});
  AddFakeReader({.Name = "D generic", .Serial = "4", .GenericDriver = true});
  AddFakeReader({.Name = "E unknown", .Serial = "5", .UpdateKind = 0});
  AddFakeReader({.Name = "F older too", .Serial = "6"});
  // With "/wc" the generic-driver reader is skipped. The run ends as failed because the first
  // reader's update fails, which also stops the batch before the last reader.
  EXPECT_EQ(StartWithReport({"/s", "/wc"}), kExitUpdateFailed);
  Close();

  const json report = ReadReport();
  ASSERT_FALSE(report.is_discarded());
  ExpectValid();
  EXPECT_EQ(report["exitCode"], kExitUpdateFailed);
  EXPECT_EQ(report["mode"], "silent");
  EXPECT_EQ(report["schemaVersion"], 2);
  EXPECT_EQ(report["version"], "1.0.8");
  EXPECT_EQ(report["firmware"]["version"], "1.01");
  EXPECT_EQ(report["firmware"]["source"], "command-line");
  EXPECT_EQ(report["firmware"]["productIds"], json::array({"3A10"}));

  struct Expected {
    const char* name;
    const char* action;
    const char* reason;
  };
  // A reason is expected only for skipped devices; for the others the key must be absent, not
  // empty, so contains is checked.
  for (const Expected& e : {Expected{"A older", "failed", nullptr}, Expected{"B current", "up-to-date", nullptr},
                            Expected{"C foreign", "skipped", "not-fitting"},
                            Expected{"D generic", "skipped", "generic-driver"},
                            Expected{"E unknown", "skipped", "not-updatable"},
                            Expected{"F older too", "skipped", "after-failure"}}) {
    SCOPED_TRACE(e.name);
    const json* device = DeviceNamed(report, e.name);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ((*device)["action"], e.action);
    if (e.reason)
      EXPECT_EQ((*device)["reason"], e.reason);
    else
      EXPECT_FALSE(device->contains("reason"));
  }
  const json& failed = *DeviceNamed(report, "A older");
  EXPECT_EQ(failed["resultCode"], 6);  // the detach was refused
  EXPECT_EQ(failed["firmwareBefore"], "1.00");
  // A failed update leaves firmwareAfter empty instead of repeating the old version.
  EXPECT_EQ(failed["firmwareAfter"], "");
  EXPECT_EQ(failed["serialNumber"], "1");
  EXPECT_EQ(failed["driver"], "4.2");
  // For the generic reader the driver field holds the driver's name, where the other reader's
  // holds a version number.
  EXPECT_EQ(DeviceNamed(report, "D generic")->at("driver"), "MS CCID");
}

TEST_F(Report, EveryWayOutWritesIt) {
  struct Case {
    const char* name;
    std::vector<std::string> parameters;
    TRunClaim claim;
    int exitCode;
  };
  // Each case ends the run before any device is touched, whether by no reader, by the single-run
  // claim, or by closing the window. Every one must still write a valid report with an empty
  // device list.
  for (const Case& c : {Case{"no device", {"/s"}, TRunClaim::Claimed, kExitNoDevice},
                        Case{"another run under way", {"/s"}, TRunClaim::Taken, kExitAnotherRun},
                        Case{"run lock not set up", {"/s"}, TRunClaim::Failed, kExitRunLockFailed},
                        Case{"window closed", {}, TRunClaim::Claimed, kExitOK}}) {
    SCOPED_TRACE(c.name);
    // The earlier case's report is removed, so each case can only read the file its own run wrote.
    std::filesystem::remove(ReportPath());
    TMainEnvironment env = Environment({Local(Container101(), "fw.bin"), "/report", ReportPath()});
    env.Parameters.insert(env.Parameters.end(), c.parameters.begin(), c.parameters.end());
    // The claim is copied into a local and captured by value, so the callback never refers to the
    // loop's case.
    const TRunClaim claim = c.claim;
    env.ClaimSingleRun = [claim](std::string&) { return claim; };
    StartWith(std::move(env));
    Close();
    const json report = ReadReport();
    ASSERT_FALSE(report.is_discarded());
    ExpectValid();
    EXPECT_EQ(report["exitCode"], c.exitCode);
    EXPECT_TRUE(report["devices"].empty());
  }
}

TEST_F(Report, AFileThatCannotBeWrittenChangesNothingElse) {
  AddFakeReader({.Name = "B current", .FwMinor = 1, .Serial = "2"});
  // The report's folder does not exist. The run still ends with its usual exit code, and the
  // folder is not created for it.
  EXPECT_EQ(Start({Local(Container101(), "fw.bin"), "/report", Dir() + "missing/r.json", "/s"}), kExitOK);
  Close();
  EXPECT_FALSE(std::filesystem::exists(Dir() + "missing"));
  // The log says why, in the system's words.
  EXPECT_TRUE(Logged("Report not written: " + Dir() + "missing/r.json (cannot be written: ENOENT (" +
                     std::to_string(ENOENT) + "): No such file or directory)"));
}

TEST_F(Report, LastRunsReportIsGoneOnceTheRunStartsAndAFailedWriteIsLogged) {
  // A stale report from an earlier run lies at the path before this run starts.
  std::ofstream(ReportPath()) << "{\"exitCode\": 0}";
  // A window run: the report is written when the window closes.
  EXPECT_EQ(StartWithReport({}), std::nullopt);
  // The window is still open here, yet the stale file is already gone, so it cannot be taken for
  // this run's report.
  EXPECT_FALSE(std::filesystem::exists(ReportPath()));
  Close();
  EXPECT_EQ(ReadReport()["mode"], "window");

  // A name that cannot take the report: said in the log, nothing left that
  // reads as this run's.
  std::filesystem::remove(ReportPath());
  // A folder now sits where the report should go. The run keeps its own exit code, and the log
  // says why, while the folder is left in place.
  std::filesystem::create_directory(ReportPath());
  EXPECT_EQ(StartWithReport({"/s"}), kExitNoDevice);
  Close();
  EXPECT_TRUE(Logged("Report not written: " + ReportPath() + " (a folder)"));
  EXPECT_TRUE(std::filesystem::is_directory(ReportPath()));
}

TEST_F(Report, AnOptionWordIsNeverTheFileAndNoFileIsACommandLineError) {
  AddFakeReader({.Name = "A older", .Serial = "1"});
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent);
    // The record of connects and the view are reset, so each pass only sees its own run.
    fakepcsc::Fake().connects.clear();
    view_ = TRecordingView();
    std::vector<std::string> parameters{Local(Container101(), "fw.bin"), "/report"};
    if (silent) parameters.push_back("/silent");
    // Both passes end with the command-line error before any reader is connected. Only the window
    // run shows a message about it.
    EXPECT_EQ(Start(parameters), kExitBadCommandLine);
    Close();
    // "/silent" must not have been taken as the report file.
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/silent"));
    EXPECT_TRUE(fakepcsc::Fake().connects.empty());
    ASSERT_EQ(view_.Messages.size(), silent ? 0u : 1u);
    if (!silent) {
      EXPECT_NE(view_.Messages[0].Text.find("/report needs a file name"), std::string::npos);
    }
  }
}

// What a run leaves for the management tools, in memory.
struct TFleetRecorder : IInventoryStore, IEventLog {
  struct TEvent {
    TEventLevel Level;
    uint32_t Id;
    std::vector<std::string> Strings;
  };
  bool Write(const TInventory& inventory) override {
    Inventories.push_back(inventory);
    return true;
  }
  bool Report(TEventLevel level, uint32_t id, const std::vector<std::string>& strings) override {
    Events.push_back({level, id, strings});
    return true;
  }
  // Looks only at the last inventory written. Numbers come back as decimal text, and "(missing)"
  // stands for an absent key or name, so a failed comparison shows what was not found.
  std::string Value(const std::string& key, const std::string& name) const {
    for (const TInventoryReader& reader : Inventories.back().Readers)
      if (reader.Key == key)
        for (const TInventoryValue& value : reader.Values)
          if (value.Name == name) return value.IsNumber ? std::to_string(value.Number) : value.Text;
    return "(missing)";
  }
  std::vector<TInventory> Inventories;
  std::vector<TEvent> Events;
};

class Check : public Report {
protected:
  // A check with the report and a recorded inventory and event log; the
  // previous run's log lies at the log's name.
  std::optional<int> StartCheck(std::vector<std::string> extra = {}) {
    // The previous log is written in binary so its \r\n stays byte for byte; the test later
    // compares it unchanged.
    std::ofstream(Dir() + "log.txt", std::ios::binary) << kPreviousLog;
    TMainEnvironment env = Environment({Local(Container101(), "fw.bin"), "/report", ReportPath(), "/check"});
    env.Parameters.insert(env.Parameters.end(), extra.begin(), extra.end());
    env.Fleet.Inventory = fleet_;
    env.Fleet.Events = fleet_;
    return StartWith(std::move(env));
  }
  static constexpr char kPreviousLog[] = "10:00:00:000  Firmware successfully updated.\r\n";
  std::shared_ptr<TFleetRecorder> fleet_ = std::make_shared<TFleetRecorder>();
};

// An older, a current and a foreign reader: the check says what the batch
// would do and does none of it: no update tried, no journal entry, no message,
// the last update's log kept.
TEST_F(Check, DecidesAsTheBatchAndChangesNothing) {
  AddFakeReader({.Name = "A older", .Serial = "1"});
  AddFakeReader({.Name = "B current", .FwMinor = 1, .Serial = "2"});
  AddFakeReader({.Name = "C foreign", .Pid = 0x1234, .Serial = "3"});
  EXPECT_EQ(StartCheck(), kExitUpdateAvailable);
  Close();

  // A check writes no journal entry, shows no message and reports no progress.
  EXPECT_TRUE(pending_->Entries.empty());
  EXPECT_TRUE(view_.Messages.empty());
  EXPECT_TRUE(view_.Progress.empty());
  EXPECT_EQ(ReadText(Dir() + "log.txt"), kPreviousLog);
  const json report = ReadReport();
  ASSERT_FALSE(report.is_discarded());
  ExpectValid();
  EXPECT_EQ(report["mode"], "check");
  EXPECT_EQ(report["exitCode"], kExitUpdateAvailable);
  EXPECT_EQ(DeviceNamed(report, "A older")->at("action"), "would-update");
  EXPECT_EQ(DeviceNamed(report, "A older")->at("firmwareAfter"), "");
  EXPECT_EQ(DeviceNamed(report, "B current")->at("action"), "up-to-date");
  EXPECT_EQ(DeviceNamed(report, "C foreign")->at("reason"), "not-fitting");

  // The inventory and the events: one per reader of ours, one for the run.
  ASSERT_EQ(fleet_->Inventories.size(), 1u);
  EXPECT_EQ(fleet_->Value("1", "LastAction"), "would-update");
  EXPECT_EQ(fleet_->Value("1", "Firmware"), "1.00");
  EXPECT_EQ(fleet_->Value("2", "LastAction"), "up-to-date");
  EXPECT_EQ(fleet_->Value("3", "LastResult"), "not-fitting");
  EXPECT_EQ(fleet_->Value("1", "ProductId"), "3A10");
  const std::vector<std::pair<uint32_t, TEventLevel>> events = {{kEventReaderWouldUpdate, TEventLevel::Information},
                                                                {kEventReaderUpToDate, TEventLevel::Information},
                                                                {kEventReaderSkipped, TEventLevel::Warning},
                                                                {kEventRunEnded, TEventLevel::Information}};
  ASSERT_EQ(fleet_->Events.size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(fleet_->Events[i].Id, events[i].first) << i;
    EXPECT_EQ(fleet_->Events[i].Level, events[i].second) << i;
  }
  EXPECT_EQ(fleet_->Events[0].Strings, (std::vector<std::string>{"A older", "1", "1.00", "1.01"}));
  // The run event's first string names the mode; the other strings are compared exactly as
  // recorded.
  EXPECT_EQ(fleet_->Events.back().Strings, (std::vector<std::string>{"check", "5", "0", "0", "1", "1", "1"}));
}

// The batch's rules decide: the version, "ignoreversion", the journal of
// interrupted updates, no reader at all.
TEST_F(Check, EndsAsTheBatchWouldDecide) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool pending;
    bool reader;
    int exitCode;
  };
  // "/iv" makes the up-to-date reader count as updatable, and so does a journal entry for its
  // serial. Without any reader the check ends as no device.
  for (const Case& c : {Case{"current", {}, false, true, kExitOK},
                        Case{"current, ignoreversion", {"/iv"}, false, true, kExitUpdateAvailable},
                        Case{"current, interrupted before", {}, true, true, kExitUpdateAvailable},
                        Case{"no reader", {}, false, false, kExitNoDevice}}) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    pending_->Entries.clear();
    if (c.reader) AddFakeReader({.Name = "B current", .FwMinor = 1, .Serial = "2"});
    if (c.pending) pending_->Entries.emplace_back("2", "3A10 1.01");
    // A copy of the journal, taken before the run, to prove that the check leaves it exactly as it
    // was.
    const TStoredEntries journal = pending_->Entries;
    EXPECT_EQ(StartCheck(c.extra), c.exitCode);
    Close();
    EXPECT_EQ(pending_->Entries, journal);
    EXPECT_EQ(ReadText(Dir() + "log.txt"), kPreviousLog);
    EXPECT_EQ(ReadReport()["exitCode"], c.exitCode);
  }
}

TEST(ReportText, TimesCarryTheirOffsetAndConvertToUtc) {
  struct Case {
    LocalTime time;
    const char* local;
    const char* utc;
  };
  // The last field is the offset in minutes east of UTC. 120 prints +02:00 and takes two hours off
  // for UTC. -330 prints -05:30 and adds five and a half hours, which crosses into the next day.
  // Milliseconds appear only in the local form.
  for (const Case& c : {
           Case{{2026, 3, 29, 14, 5, 9, 7, 120}, "2026-03-29T14:05:09.007+02:00", "2026-03-29T12:05:09Z"},
           Case{{2026, 1, 1, 0, 30, 0, 0, 60}, "2026-01-01T00:30:00.000+01:00", "2025-12-31T23:30:00Z"},
           Case{{2024, 2, 28, 20, 0, 0, 999, -330}, "2024-02-28T20:00:00.999-05:30", "2024-02-29T01:30:00Z"},
           Case{{2026, 12, 13, 12, 0, 0, 0, 0}, "2026-12-13T12:00:00.000+00:00", "2026-12-13T12:00:00Z"},
       }) {
    EXPECT_EQ(ReportTime(c.time), c.local);
    EXPECT_EQ(UtcTime(c.time), c.utc);
  }
}

TEST(FleetKey, SerialOrIdsAndNameWithoutSlotNumbers) {
  struct Case {
    TReportDevice device;
    std::string key;
  };
  // A serial number is used as the key as it is. Without one the key is the vendor and product IDs
  // as four hex digits each (0000 when zero), then the name with its trailing two-digit groups
  // removed. Backslashes and tabs become underscores, and a long key is shortened without
  // splitting a UTF-8 character, so 202 bytes become 200.
  for (const Case& c : {
           Case{{.Name = "Vantor 3221 00 00", .SerialNumber = "A1B2"}, "A1B2"},
           Case{{.Name = "Vantor 3221 00 00", .VendorId = 0xF1A9, .ProductId = 0x3A10}, "F1A9-3A10-Vantor 3221"},
           Case{{.Name = "Vantor 3221 [CCID] 01 00", .VendorId = 0xF1A9, .ProductId = 0x3A10},
                "F1A9-3A10-Vantor 3221 [CCID]"},
           Case{{.Name = "DLA7", .VendorId = 0xF1A9}, "F1A9-0000-DLA7"},
           Case{{.Name = "x", .SerialNumber = "a\\b\tc"}, "a_b_c"},
           Case{{.Name = "x", .SerialNumber = std::string(198, 'a') + "\xC3\xA4\xC3\xA4"},
                std::string(198, 'a') + "\xC3\xA4"},
       }) {
    EXPECT_EQ(InventoryKey(c.device), c.key) << c.device.Name;
  }
}

TEST(ReportText, StringsAreEscapedForJson) {
  struct Case {
    std::string text;
    std::string literal;
  };
  for (const Case& c : {Case{"plain", "\"plain\""}, Case{"a\"b\\c", "\"a\\\"b\\\\c\""},
                        Case{"line\r\n\ttab", "\"line\\r\\n\\ttab\""},
                        Case{std::string("nul\0bel\x07", 8), "\"nul\\u0000bel\\u0007\""},
                        Case{"Ger\xC3\xA4t", "\"Ger\xC3\xA4t\""}}) {
    EXPECT_EQ(JsonString(c.text), c.literal);
    EXPECT_EQ(json::parse(JsonString(c.text)).get<std::string>(), c.text);
  }
}

TEST(ReportText, BytesThatAreNoUtf8BecomeTheReplacementCharacter) {
  struct Case {
    std::string text;
    std::string literal;
  };
  for (const Case& c : {Case{"S\xFFN", "\"S\\uFFFDN\""},             // never UTF-8
                        Case{"\xC3", "\"\\uFFFD\""},                   // cut short
                        Case{"\xC0\xAF", "\"\\uFFFD\\uFFFD\""},       // overlong '/'
                        Case{"\xED\xA0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},  // a surrogate
                        Case{"\xF4\x90\x80\x80", "\"\\uFFFD\\uFFFD\\uFFFD\\uFFFD\""},  // above U+10FFFF
                        Case{"\xF0\x9F\x94\x92 \xE2\x82\xAC", "\"\xF0\x9F\x94\x92 \xE2\x82\xAC\""}}) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(JsonString(c.text), c.literal);
    EXPECT_FALSE(json::parse(JsonString(c.text), nullptr, false).is_discarded());
  }
}

}  // namespace
}  // namespace rf::test
