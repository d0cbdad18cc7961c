// Whole updates of simulated readers through the real pcscd: the log and the
// progress of one update line by line, the page count and authentication
// blocks for each boot loader generation, and the search for the device in
// DFU mode and for the returning reader among other readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "RigSupport.h"
#include "base/FW_Format.h"
#include "platform/Clock.h"

namespace rftest {
namespace {

json Reader(const std::string& serial, const std::string& pid = "3A10") {
  return {{"pid", pid}, {"serial", serial}, {"firmware", "1.00"}, {"bootloader", "1.3"}};
}

// numerator / denominator rounded to the nearest integer, ties to the even one.
int RoundHalfEven(long numerator, long denominator) {
  const long q = numerator / denominator;
  const long twiceRest = 2 * (numerator % denominator);
  if (twiceRest > denominator || (twiceRest == denominator && q % 2 != 0)) return static_cast<int>(q + 1);
  return static_cast<int>(q);
}

// A progress report and the last log line written before it.
struct Report {
  int value;
  std::string after;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Report& r) { return os << r.value << " after \"" << r.after << "\""; }

std::vector<Report> ReportsOf(const ProgressTrace& trace, const std::vector<std::string>& log) {
  std::vector<Report> reports;
  for (size_t i = 0; i < trace.values.size(); ++i) {
    const size_t at = trace.logCountAt[i];
    reports.push_back({trace.values[i], at == 0 ? std::string("<start>") : log[at - 1]});
  }
  return reports;
}

// The reports a range [first, last] gives when `steps` equal steps are taken
// in turn, the k-th after the log line after[k]; a report only when the
// rounded value changes.
void AddRangeReports(int first, int last, const std::vector<std::pair<int, std::string>>& advances, int steps,
                     std::vector<Report>& reports) {
  int taken = 0;
  for (const auto& [count, after] : advances) {
    taken += count;
    const int value = RoundHalfEven(static_cast<long>(first) * steps + static_cast<long>(last - first) * taken, steps);
    if (reports.empty() || reports.back().value != value) reports.push_back({value, after});
  }
}

// The reports of one update from normal mode with `pages` pages and
// `records` EEPROM records, as the download's progress plan computes them.
std::vector<Report> ExpectedReports(int pages, int records, const std::string& bootloaderLine,
                                    const std::string& foundLine) {
  std::vector<Report> reports = {{0, "<start>"}, {2, "Device connected"}, {5, "Device connected"}};
  reports.push_back({15, bootloaderLine});
  std::vector<std::pair<int, std::string>> flash = {{10, "Updating Flash"}, {10, "SCardTransmit (F0) succeeded"}};
  for (int i = 0; i < pages; ++i) flash.push_back({1, "Page " + std::to_string(i) + ": OK"});
  flash.push_back({10, "SCardTransmit (FC) succeeded"});
  flash.push_back({10, "SCardTransmit (FF) succeeded"});
  AddRangeReports(15, 80, flash, pages + 40, reports);
  reports.push_back({90, foundLine});
  std::vector<std::pair<int, std::string>> eeprom(records + 1, {1, "Updating EEPROM"});
  AddRangeReports(90, 100, eeprom, records + 1, reports);
  return reports;
}

// Matches the log of one update of a single reader from normal mode. The
// wait for the DFU device polls in real time, so the number of its passes
// varies: each pass must show either no reader or exactly one reader, the
// target in normal mode or its DFU interface, and the last one the DFU
// interface alone.
void ExpectSingleReaderLog(const std::vector<std::string>& log, const std::string& normalName,
                           const std::string& dfuName, int pages, const std::string& bootloaderLine) {
  size_t at = 0;
  auto expect = [&](const std::string& text) {
    ASSERT_LT(at, log.size()) << "the log ends before \"" << text << "\"";
    EXPECT_EQ(log[at], text) << "line " << at;
    ++at;
  };
  expect("Switching device to DFU mode");
  expect("Device connected");
  expect("Waiting for DFU device");
  expect("Present devices: 1");
  expect("Present DFU devices: 0");
  int passes = 0;
  std::string lastPass;
  while (at < log.size() && log[at] != "DFU device found (1)") {
    ++passes;
    if (log[at] == "no device present") {
      lastPass = log[at++];
      continue;
    }
    ASSERT_TRUE(log[at] == "  1: " + normalName + " - NOM" || log[at] == "  1: " + dfuName + " - DFU")
        << "line " << at << ": " << log[at];
    lastPass = log[at++];
    ASSERT_LT(at, log.size());
    ASSERT_EQ(log[at], "") << "line " << at << ": one reader per pass, then an empty line";
    ++at;
  }
  EXPECT_GE(passes, 1);
  EXPECT_EQ(lastPass, "  1: " + dfuName + " - DFU");
  expect("DFU device found (1)");
  expect(bootloaderLine);
  expect("Updating Flash");
  expect("SCardTransmit (F0) succeeded");
  expect("Total pages: " + std::to_string(pages));
  for (int i = 0; i < pages; ++i) expect("Page " + std::to_string(i) + ": OK");
  expect("SCardTransmit (FC) succeeded");
  expect("SCardTransmit (FF) succeeded");
  expect("Flash successfully updated");
  expect("Waiting for card reader.");
  expect("Card reader found: " + normalName);
  expect("Updating EEPROM");
  expect("EEPROM successfully updated");
  EXPECT_EQ(at, log.size()) << "nothing after the end of the run";
}

// The commands of one kind the device received, in order.
std::vector<json> Commands(const json& state, const std::string& type, const std::string& inPrefix) {
  std::vector<json> found;
  for (const json& command : state["commands"])
    if (command.value("type", "") == type && command.value("in", "").starts_with(inPrefix)) found.push_back(command);
  return found;
}

// What the rig must show after a complete update with the internal container.
void ExpectUpdated(const json& state, const rf::TFirmware& firmware, int pages) {
  EXPECT_EQ(state["mode"], "normal");
  EXPECT_EQ(state["firmware"]["text"], "1.01");
  EXPECT_EQ(state["flash"]["pagesReceived"], pages);
  EXPECT_EQ(state["flash"]["lastAuthStatus"], "9000");
  const rf::TBytes second = pages == 448 ? firmware.Cmac2 : rf::FilledBytes(16, 0);
  EXPECT_EQ(state["flash"]["lastAuthBlocks"], Hex(firmware.Cmac1) + Hex(second));
  EXPECT_EQ(state["flash"]["finishes"], 1);

  const std::vector<std::string> tags = {"SERNUM", "INSCNT", "AESKEY", "VERSON", "RDRCFG", "CLCFG ", "USRDAT"};
  const std::vector<int> lengths = {41, 23, 27, 18, 30, 256, 260};
  ASSERT_EQ(state["eeprom"].size(), tags.size());
  ASSERT_EQ(state["eepromWrites"].size(), tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(state["eeprom"][i]["tag"], tags[i]);
    EXPECT_EQ(state["eepromWrites"][i]["tag"], tags[i]);
    EXPECT_EQ(state["eepromWrites"][i]["length"], lengths[i]);
  }
  // Each record goes whole behind the byte A2: 42, 24, 28, 19, 31, 257 and 261 bytes.
  const std::vector<json> writes = Commands(state, "escape", "A2");
  ASSERT_EQ(writes.size(), tags.size());
  for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i]["inLen"], lengths[i] + 1);

  // The pages in ascending order, each once, then the blocks and the finish.
  const std::vector<json> pageCommands = Commands(state, "apdu", "E0F1");
  ASSERT_EQ(pageCommands.size(), static_cast<size_t>(pages));
  for (int i = 0; i < pages; ++i) {
    ASSERT_EQ(pageCommands[i]["in"].get<std::string>().substr(0, 10), "E0F1" + rf::IntToHex(i * 128, 4) + "80");
    ASSERT_EQ(pageCommands[i]["inLen"], 133);
  }
  const std::vector<json> auth = Commands(state, "apdu", "E0FC000020");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0]["inLen"], 37);
  EXPECT_EQ(Commands(state, "apdu", "E0FF000000").size(), 1u);
}

class DownloadRig : public testing::Test {
protected:
  void SetUp() override {
    StartLog();
    firmware_ = LoadFirmware(InternalContainerFile());
    ASSERT_EQ(firmware_->Kind, rf::kFwKindUpdate);
  }
  void TearDown() override { rf::SetMessageProcessor(nullptr); }

  RigDevices devices_;
  std::unique_ptr<rf::TFirmware> firmware_;
};

TEST_F(DownloadRig, OneUpdateLogsAndReportsEveryStep) {
  rig::Plugged device;
  ASSERT_TRUE(devices_.Plug(Reader("RF0042"), &device));
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  rf::TPCSCReader* reader = pcsc.FindReader(device.reader);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->FirmwareMinor, 0x00u);

  rf::TDownload download(&pcsc, reader, firmware_.get());
  ProgressTrace trace;
  trace.Attach(download);
  int32_t code = -1;
  const uint32_t start = ClockMs();
  EXPECT_TRUE(download.Execute(code));
  const uint32_t elapsed = ClockMs() - start;
  EXPECT_EQ(code, rf::kDlSuccess);

  const std::vector<std::string> log = LogTexts();
  ExpectSingleReaderLog(log, device.reader, devices_.DfuReaderName(device), 448, "Bootloader = V1.3");
  EXPECT_EQ(ReportsOf(trace, log), ExpectedReports(448, 7, "Bootloader = V1.3", "Card reader found: " + device.reader));
  // The documented anchors: 16 after the connection, 18 after the start,
  // 48 first after page 223 (47.5 goes to the even neighbour), 91 after the
  // EEPROM connection, then 92 (92.5) and 98 (97.5).
  const std::vector<Report> reports = ReportsOf(trace, log);
  EXPECT_NE(std::find(reports.begin(), reports.end(), Report{16, "Updating Flash"}), reports.end());
  EXPECT_NE(std::find(reports.begin(), reports.end(), Report{18, "SCardTransmit (F0) succeeded"}), reports.end());
  EXPECT_NE(std::find(reports.begin(), reports.end(), Report{48, "Page 223: OK"}), reports.end());
  EXPECT_EQ(trace.values.back(), 100);

  // The pauses alone: 5 s settle and 448 × 20 ms; with the waits' polls the
  // run stays well below a time-out on top of them.
  EXPECT_GE(elapsed, rf::kDlDfuSettle + 448u * rf::kDlPagePause);
  EXPECT_LT(elapsed, rf::kDlDfuSettle + 448u * rf::kDlPagePause + rf::kDlDfuWaitTimeout);

  ExpectUpdated(devices_.State(device), *firmware_, 448);
  const json state = devices_.State(device);
  const std::vector<json> detach = Commands(state, "escape", "09");
  ASSERT_EQ(detach.size(), 1u);
  EXPECT_EQ(detach[0]["in"], "094B4D58395F4C44525F454E47414745");  // 09 "KMX9_LDR_ENGAGE"
  EXPECT_EQ(detach[0]["inLen"], 16);

  // The list now holds the returned reader, new firmware and all.
  rf::TPCSCReader* updated = pcsc.FindReader(device.reader);
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(download.Reader, updated);
  EXPECT_EQ(updated->FirmwareMinor, 0x01u);
  EXPECT_EQ(pcsc.Readers().Count(), 1u);
}

// A reader already in DFU mode: no detach, no wait, no settle; the first
// report is 15.
TEST_F(DownloadRig, DeviceAlreadyInDfuMode) {
  rig::Plugged device;
  json description = Reader("RF0050");
  description["startMode"] = "dfu";
  ASSERT_TRUE(devices_.Plug(description, &device));
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  rf::TPCSCReader* reader = pcsc.FindReader(device.reader);
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(reader->IsDfu);

  rf::TDownload download(&pcsc, reader, firmware_.get());
  ProgressTrace trace;
  trace.Attach(download);
  int32_t code = -1;
  const uint32_t start = ClockMs();
  EXPECT_TRUE(download.Execute(code));
  EXPECT_EQ(code, rf::kDlSuccess);
  EXPECT_LT(ClockMs() - start, 5000u + 448u * 20u + 60000u);
  const std::vector<std::string> log = LogTexts();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Device is already in DFU mode");
  EXPECT_EQ(log[1], "Bootloader = V1.3");
  EXPECT_EQ(log[2], "Updating Flash");
  EXPECT_FALSE(LogHas("Waiting for DFU device"));
  ASSERT_FALSE(trace.values.empty());
  EXPECT_EQ(trace.values.front(), 15);
  EXPECT_EQ(trace.values.back(), 100);
  ExpectUpdated(devices_.State(device), *firmware_, 448);
  EXPECT_TRUE(Commands(devices_.State(device), "escape", "09").empty());
}

// Boot loaders 1.0 to 1.2 take 224 pages and Cmac1 followed by 16 zero
// bytes; 1.3 and later take 448 pages and both blocks.
struct BootLoaderCase {
  const char* version;
  int pages;
};

class BootLoaderGeneration : public DownloadRig, public testing::WithParamInterface<BootLoaderCase> {};

TEST_P(BootLoaderGeneration, GetsItsPagesAndBlocks) {
  const BootLoaderCase& c = GetParam();
  rig::Plugged device;
  json description = Reader("RF0060");
  description["bootloader"] = c.version;
  ASSERT_TRUE(devices_.Plug(description, &device));
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  rf::TDownload download(&pcsc, pcsc.FindReader(device.reader), firmware_.get());
  ProgressTrace trace;
  trace.Attach(download);
  int32_t code = -1;
  EXPECT_TRUE(download.Execute(code));
  EXPECT_EQ(code, rf::kDlSuccess);
  EXPECT_EQ(download.PageCount, c.pages);

  const std::string bootloaderLine = std::string("Bootloader = V") + c.version;
  const std::vector<std::string> log = LogTexts();
  ExpectSingleReaderLog(log, device.reader, devices_.DfuReaderName(device), c.pages, bootloaderLine);
  EXPECT_EQ(ReportsOf(trace, log), ExpectedReports(c.pages, 7, bootloaderLine, "Card reader found: " + device.reader));
  ExpectUpdated(devices_.State(device), *firmware_, c.pages);
  const json state = devices_.State(device);
  EXPECT_EQ(state["flash"]["pageCount"], c.pages);
  const std::vector<json> pages = Commands(state, "apdu", "E0F1");
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages.back()["in"].get<std::string>().substr(0, 10), c.pages == 224 ? "E0F16F8080" : "E0F1DF8080");
}

INSTANTIATE_TEST_SUITE_P(Rig, BootLoaderGeneration,
                         testing::Values(BootLoaderCase{"1.0", 224}, BootLoaderCase{"1.2", 224},
                                         BootLoaderCase{"1.3", 448}, BootLoaderCase{"2.0", 448}),
                         [](const testing::TestParamInfo<BootLoaderCase>& p) {
                           return std::string("V") + p.param.version[0] + "_" + p.param.version[2];
                         });

// Three readers attached, a fourth plugged in during the flash: when the
// updated reader returns under its old name it is found by that name, and
// the EEPROM records go to it, never to the newcomer.
TEST_F(DownloadRig, ReturningReaderFoundByNameAmongOthers) {
  rig::Plugged target, second, third, fourth;
  ASSERT_TRUE(devices_.Plug(Reader("RF0301"), &target));
  ASSERT_TRUE(devices_.Plug(Reader("RF0302", "3B10"), &second));
  ASSERT_TRUE(devices_.Plug(Reader("RF0303", "3A11"), &third));
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  ASSERT_EQ(pcsc.Readers().Count(), 3u);

  rf::TDownload download(&pcsc, pcsc.FindReader(target.reader), firmware_.get());
  bool plugged = false;
  download.OnProgress = [&](int value) {
    if (value >= 20 && !plugged) {
      plugged = true;
      ASSERT_TRUE(devices_.Plug(Reader("RF0304", "3A20"), &fourth));
    }
  };
  int32_t code = -1;
  EXPECT_TRUE(download.Execute(code));
  EXPECT_EQ(code, rf::kDlSuccess);
  ASSERT_TRUE(plugged);

  EXPECT_TRUE(LogHas("Present devices: 3"));
  EXPECT_TRUE(LogHas("Present DFU devices: 0"));
  EXPECT_TRUE(LogHas("DFU device found (2)"));
  EXPECT_TRUE(LogHas("Card reader found: " + target.reader));
  ExpectUpdated(devices_.State(target), *firmware_, 448);
  for (const rig::Plugged* other : {&second, &third, &fourth}) {
    const json state = devices_.State(*other);
    EXPECT_TRUE(state["eepromWrites"].empty()) << other->reader;
    EXPECT_EQ(state["firmware"]["text"], "1.00") << other->reader;
  }
}

// The same, but the fourth reader takes the number pcscd had given the
// target while the target is away: the target returns under another name and
// is found by its unchanged serial number.
TEST_F(DownloadRig, ReturningReaderFoundBySerialAfterItsNameChanged) {
  rig::Plugged target, second, third, fourth;
  json description = Reader("RF0311");
  // Time enough in the DFU wait to plug the fourth reader before the device
  // in DFU mode arrives.
  description["faults"] = json::array({{{"kind", "delay"}, {"at", "detach"}, {"ms", 1500}}});
  ASSERT_TRUE(devices_.Plug(description, &target));
  ASSERT_TRUE(devices_.Plug(Reader("RF0312", "3B10"), &second));
  ASSERT_TRUE(devices_.Plug(Reader("RF0313", "3A11"), &third));
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  ASSERT_EQ(pcsc.Readers().Count(), 3u);
  const std::string oldName = target.reader;

  bool plugged = false;
  rf::SetMessageProcessor([&] {
    // The target has left the list: its number is free for the newcomer.
    if (plugged || !LogHas("Present DFU devices: 0") || pcsc.FindReader(oldName)) return;
    plugged = true;
    ASSERT_TRUE(devices_.Plug(Reader("RF0314", "3A20"), &fourth));
  });
  rf::TDownload download(&pcsc, pcsc.FindReader(oldName), firmware_.get());
  int32_t code = -1;
  EXPECT_TRUE(download.Execute(code));
  EXPECT_EQ(code, rf::kDlSuccess);
  ASSERT_TRUE(plugged);

  const json state = devices_.State(target);
  const std::string newName = state["bus"].value("reader", "");
  EXPECT_NE(newName, oldName) << "the target should have come back under another number";
  EXPECT_TRUE(LogHas("DFU device found (2)"));
  EXPECT_TRUE(LogHas("Card reader found: " + newName));
  ExpectUpdated(state, *firmware_, 448);
  for (const rig::Plugged* other : {&second, &third, &fourth}) {
    const json otherState = devices_.State(*other);
    EXPECT_TRUE(otherState["eepromWrites"].empty()) << other->reader;
  }
}

// One reader at the start and another plugged in while it is away: the
// newcomer, for a moment the only reader listed, is not taken for the
// returning one. Two readers then match none of the single-reader cases, so
// the wait ends with code 11; the flow's retry, now among two readers, finds
// the target by its name and completes.
TEST_F(DownloadRig, NewcomerIsNotTakenForTheOnlyTarget) {
  rig::Plugged target, newcomer;
  ASSERT_TRUE(devices_.Plug(Reader("RF0341"), &target));
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  rf::TDownload download(&pcsc, pcsc.FindReader(target.reader), firmware_.get());
  bool plugged = false;
  download.OnProgress = [&](int value) {
    if (value >= 20 && !plugged) {
      plugged = true;
      ASSERT_TRUE(devices_.Plug(Reader("RF0342", "3B10"), &newcomer));
    }
  };
  int32_t code = -1;
  EXPECT_FALSE(download.Execute(code));
  EXPECT_EQ(code, rf::kDlDeviceNotFound);
  ASSERT_TRUE(plugged);
  EXPECT_EQ(LogTexts().back(), "Card reader not found. Timeout.");
  EXPECT_TRUE(devices_.State(newcomer)["eepromWrites"].empty());
  EXPECT_TRUE(devices_.State(target)["eepromWrites"].empty());

  download.OnProgress = nullptr;
  bool found = false;
  EXPECT_TRUE(RetryAsUpdateFlow(pcsc, download, target.reader, code, &found));
  ASSERT_TRUE(found);
  EXPECT_EQ(code, rf::kDlSuccess);
  EXPECT_TRUE(LogHas("DFU device found (2)"));
  EXPECT_EQ(LogTexts().back(), "EEPROM successfully updated");
  EXPECT_EQ(devices_.State(target)["eeprom"].size(), 7u);
  EXPECT_TRUE(devices_.State(newcomer)["eepromWrites"].empty());
}

// A twin with the target's serial number that stays listed for the whole run
// is never taken for the returning reader (it would receive the target's
// configuration records, its serial number and key among them); the target
// itself is found when it comes back.
TEST_F(DownloadRig, TwinThatNeverLeftIsNotTakenForTheReturningReader) {
  rig::Plugged twin, target;
  ASSERT_TRUE(devices_.Plug(Reader("RF0351"), &twin));
  ASSERT_TRUE(devices_.Plug(Reader("RF0351"), &target));
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  ASSERT_EQ(pcsc.Readers().Count(), 2u);
  ASSERT_EQ(pcsc.Readers().Name(0), twin.reader);

  rf::TDownload download(&pcsc, pcsc.FindReader(target.reader), firmware_.get());
  int32_t code = -1;
  EXPECT_TRUE(download.Execute(code));
  EXPECT_EQ(code, rf::kDlSuccess);
  EXPECT_TRUE(LogHas("Card reader found: " + target.reader));
  ExpectUpdated(devices_.State(target), *firmware_, 448);
  EXPECT_TRUE(devices_.State(twin)["eepromWrites"].empty());
  EXPECT_EQ(devices_.State(twin)["firmware"]["text"], "1.00");
}

// A device already in DFU mode before the run is not taken for the target's
// DFU interface (the wait's third case), and receives nothing.
TEST_F(DownloadRig, DfuDevicePresentBeforeTheRunIsSkipped) {
  rig::Plugged waiting, target;
  json dfuDescription = Reader("RF0320");
  dfuDescription["startMode"] = "dfu";
  ASSERT_TRUE(devices_.Plug(dfuDescription, &waiting));
  ASSERT_TRUE(devices_.Plug(Reader("RF0321"), &target));
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  ASSERT_EQ(pcsc.Readers().Count(), 2u);

  rf::TDownload download(&pcsc, pcsc.FindReader(target.reader), firmware_.get());
  int32_t code = -1;
  EXPECT_TRUE(download.Execute(code));
  EXPECT_EQ(code, rf::kDlSuccess);
  EXPECT_TRUE(LogHas("Present devices: 2"));
  EXPECT_TRUE(LogHas("Present DFU devices: 1"));
  EXPECT_TRUE(LogHas("DFU device found (3)"));
  EXPECT_TRUE(LogHas("Card reader found: " + target.reader));
  ExpectUpdated(devices_.State(target), *firmware_, 448);
  const json untouched = devices_.State(waiting);
  EXPECT_EQ(untouched["mode"], "dfu");
  EXPECT_EQ(untouched["flash"]["pagesReceived"], 0);
  EXPECT_TRUE(Commands(untouched, "apdu", "E0F0").empty());
}

// Firmware objects that cannot be downloaded end the run before anything is
// sent or logged.
TEST_F(DownloadRig, OnlyAnUpdateContainerIsDownloaded) {
  rig::Plugged device;
  ASSERT_TRUE(devices_.Plug(Reader("RF0330"), &device));
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  rf::TPCSCReader* reader = pcsc.FindReader(device.reader);
  const size_t commands = devices_.State(device)["commands"].size();

  std::unique_ptr<rf::TFirmware> dfuImage = LoadFirmware(DfuImageFile());
  ASSERT_EQ(dfuImage->Kind, rf::kFwKindDfu);
  rf::TDownload download(&pcsc, reader, dfuImage.get());
  int32_t code = -1;
  EXPECT_FALSE(download.Execute(code));
  EXPECT_EQ(code, rf::kDlNotUpdateContainer);

  rf::TDownload missing(&pcsc, nullptr, firmware_.get());
  EXPECT_FALSE(missing.Execute(code));
  EXPECT_EQ(code, rf::kDlMissingArgument);
  EXPECT_TRUE(LogTexts().empty());
  EXPECT_EQ(devices_.State(device)["commands"].size(), commands);
}

// The device in DFU mode leaves during the settle pause and the list no
// longer holds it: the run ends with code 11 and sends nothing more; the
// download keeps no freed reader.
TEST_F(DownloadRig, DfuDeviceGoneAfterTheWaitEndsTheRun) {
  rig::Plugged device;
  ASSERT_TRUE(devices_.Plug(Reader("RF0350"), &device));
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  rf::TDownload download(&pcsc, pcsc.FindReader(device.reader), firmware_.get());
  bool pulled = false;
  rf::SetMessageProcessor([&] {
    if (pulled || !LogHas("DFU device found (1)")) return;
    pulled = true;
    ASSERT_TRUE(devices_.Unplug(device));
    pcsc.Refresh(false);
  });
  int32_t code = -1;
  EXPECT_FALSE(download.Execute(code));
  rf::SetMessageProcessor(nullptr);
  ASSERT_TRUE(pulled);
  EXPECT_EQ(code, rf::kDlDeviceNotFound);
  EXPECT_EQ(LogTexts().back(), "DFU device found (1)");
  EXPECT_EQ(download.Reader, nullptr);
  EXPECT_EQ(pcsc.Readers().Count(), 0u);
}

// Progress is clamped to 0..100 and reported only when it changes, also
// across runs.
TEST(DownloadProgress, ClampsAndReportsOnlyChanges) {
  rf::TDownload download(nullptr, nullptr, nullptr);
  EXPECT_EQ(download.Progress, -1);
  std::vector<int> reports;
  download.OnProgress = [&](int value) { reports.push_back(value); };
  for (int value : {150, 100, -3, 0, 0, 42, 42, 43}) download.SetProgress(value);
  EXPECT_EQ(reports, (std::vector<int>{100, 0, 42, 43}));
  EXPECT_EQ(download.Progress, 43);
  int32_t code = -1;
  EXPECT_FALSE(download.Execute(code));
  EXPECT_EQ(code, rf::kDlMissingArgument);
  download.SetProgress(43);
  EXPECT_EQ(reports.size(), 4u) << "a failed run does not reset the last report";
}

}  // namespace
}  // namespace rftest
