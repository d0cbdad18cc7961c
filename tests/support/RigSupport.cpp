/*
 * Implements the RigSupport.h helpers around one rig and one scaled clock per process, both
 * created by a global gtest environment before the first test and released after the last. Rig(),
 * ClockMs() and RigDevices reach them through g_rig and g_clock, which are null outside that
 * window. RigDevices draws ids from one atomic counter shared by every instance, and the log
 * helpers strip the fixed-width time stamp matched by StampPattern.
 */
#include "RigSupport.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "base/FW_Log.h"
#include "platform/Clock.h"

namespace rftest {
namespace {

rig::RigClient* g_rig = nullptr;
rf::ScaledClock* g_clock = nullptr;

// Shared by every RigDevices object, so device ids never repeat within one run of the program.
std::atomic<int> g_nextDevice{0};

// The logs of this test program's runs, one file per test.
std::string LogFolder() { return testing::TempDir() + "reflasher-rig-logs-" + std::to_string(getpid()); }

// Starts the rig before any test runs (and so before the first PC/SC call of
// the process) and installs the scaled clock.
class RigEnvironment : public testing::Environment {
public:
  // A failed start ends SetUp at the assertion, leaving g_rig null so that Rig() aborts instead of
  // using it.
  void SetUp() override {
    std::string error;
    rig_ = rig::RigClient::Start(&error);
    ASSERT_TRUE(rig_) << "the rig did not start: " << error;
    g_rig = rig_.get();
    clock_ = std::make_unique<rf::ScaledClock>(kClockFactor);
    g_clock = clock_.get();
    rf::SetClock(g_clock);
  }
  void TearDown() override {
    // The logs of a run that passed are of no further use.
    if (testing::UnitTest::GetInstance()->Passed() && !std::getenv("RIG_KEEP_DIR")) {
      std::error_code ec;
      std::filesystem::remove_all(LogFolder(), ec);
    }
    // The clock and message processor are detached before the rig stops, and the globals cleared
    // before it is released.
    rf::SetClock(nullptr);
    rf::SetMessageProcessor(nullptr);
    g_clock = nullptr;
    g_rig = nullptr;
    if (rig_) rig_->Stop();
    rig_.reset();
  }

private:
  std::unique_ptr<rig::RigClient> rig_;
  std::unique_ptr<rf::ScaledClock> clock_;
};

// Registered during static initialisation; gtest owns the environment and runs SetUp before any
// test.
[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new RigEnvironment);

const std::regex& StampPattern() {
  // "hh:mm:ss:zzz" is 12 characters and the two blanks bring it to 14, the length LogTexts cuts
  // off.
  static const std::regex pattern("^[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}  ");
  return pattern;
}

}  // namespace

rig::RigClient& Rig() {
  if (!g_rig) {
    std::fprintf(stderr, "the rig is not running\n");
    std::abort();
  }
  return *g_rig;
}

// Before SetUp or after TearDown the unscaled rf::TickMs() is used.
uint32_t ClockMs() { return g_clock ? g_clock->TickMs() : rf::TickMs(); }

RigDevices::~RigDevices() {
  if (!g_rig) return;
  // Devices are unplugged in the reverse of their plug order; a failure is recorded and the loop
  // goes on.
  for (auto it = ids_.rbegin(); it != ids_.rend(); ++it) {
    std::string error;
    if (!g_rig->Unplug(*it, &error)) ADD_FAILURE() << "unplugging " << *it << ": " << error;
  }
}

testing::AssertionResult RigDevices::Plug(json description, rig::Plugged* device) {
  // The prefix increment gives the first device "d1", the third "d3"; the id is kept only after a
  // successful plug.
  const std::string id = "d" + std::to_string(++g_nextDevice);
  description["id"] = id;
  std::string error;
  if (!Rig().Plug(description, device, &error))
    return testing::AssertionFailure() << "plugging " << description.dump() << ": " << error;
  ids_.push_back(id);
  return testing::AssertionSuccess();
}

testing::AssertionResult RigDevices::Unplug(const rig::Plugged& device) {
  std::string error;
  if (!Rig().Unplug(device.id, &error)) return testing::AssertionFailure() << error;
  // Removes every copy of the id, so the destructor will not unplug this device again.
  std::erase(ids_, device.id);
  return testing::AssertionSuccess();
}

json RigDevices::State(const rig::Plugged& device) const { return Rig().State(device.id); }

std::string RigDevices::DfuReaderName(const rig::Plugged& device) const {
  const json dfu = State(device)["identities"]["dfu"];
  const std::string serial = dfu.value("serial", "");
  // Product "P" with serial "S" gives "P (S) 00 00"; with no serial, "P 00 00".
  return dfu.value("product", "") + (serial.empty() ? "" : " (" + serial + ")") + " 00 00";
}

testing::AssertionResult RigDevices::WaitReader(const rig::Plugged& device, const std::string& mode,
                                                std::string* reader) {
  std::string error;
  if (!Rig().WaitReader(device.id, mode, 10000, reader, &error))
    return testing::AssertionFailure() << device.id << " not listed in mode " << mode << ": " << error;
  return testing::AssertionSuccess();
}

std::unique_ptr<rf::TFirmware> LoadFirmware(const std::string& fileName) {
  auto firmware = std::make_unique<rf::TFirmware>();
  // Parse runs only when loading succeeded, and the object is returned even after a failure.
  if (!firmware->LoadFromFile(fileName) || !firmware->Parse()) {
    ADD_FAILURE() << "cannot load " << fileName << " (status " << firmware->Status << ")";
  }
  return firmware;
}

std::string InternalContainerFile() { return RF_DEFAULT_FIRMWARE; }
std::string DfuImageFile() { return RF_DFU_IMAGE; }

void StartLog() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "log";
  // Parameterised test names contain '/', which would otherwise put the log file in a subfolder.
  for (char& c : name)
    if (c == '/') c = '_';
  std::error_code ec;
  std::filesystem::create_directories(LogFolder(), ec);
  rf::InitLog(LogFolder() + "/" + name + ".txt");
}

std::vector<std::string> LogTexts() {
  std::vector<std::string> texts;
  for (const std::string& line : rf::LogLines()) {
    if (std::regex_search(line, StampPattern())) {
      // "12:00:01:234  Text" becomes "Text".
      texts.push_back(line.substr(14));
    } else {
      texts.push_back("!" + line);
    }
  }
  return texts;
}

bool LogHas(const std::string& text) {
  for (const std::string& line : LogTexts())
    if (line == text) return true;
  return false;
}

size_t LogCount() { return rf::LogLines().size(); }

void ProgressTrace::Attach(rf::TDownload& download) {
  // The callback keeps a pointer to the trace, which must outlive the download; both vectors grow
  // together, so one index pairs a value with its log count.
  download.OnProgress = [this](int percentage) {
    values.push_back(percentage);
    logCountAt.push_back(LogCount());
  };
}

bool RetryAsUpdateFlow(rf::TPCSC& pcsc, rf::TDownload& download, const std::string& name, int32_t& code,
                       bool* found) {
  // The stale reader object goes first, so the refresh identifies the device under that name anew.
  pcsc.RemoveReader(pcsc.FindReader(name));
  pcsc.Refresh(true);
  rf::TPCSCReader* reader = pcsc.FindReader(name);
  *found = reader != nullptr;
  if (!reader) return false;
  return download.ExecuteFor(reader, code);
}

std::string Hex(const rf::TBytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    // High nibble first: 0x3A gives "3A".
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace rftest
