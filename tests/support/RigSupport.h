// What the reader and download tests need of the simulated reader rig: the
// rig of the test program, the devices a test plugs (unplugged again when the
// test ends), the firmware containers, the log without its time stamps, and a
// record of a download run's progress reports.
//
// Every test program that includes this starts one rig in a global test
// environment, before its first PC/SC call, and runs the program's clock 20
// times faster than the real one: an update's 5 s settle, 20 ms page pauses
// and 500 ms polls shrink while the rig's devices re-enumerate in real time.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RigClient.h"
#include "download/FW_Download.h"
#include "firmware/FW_Firmware.h"
#include "pcsc/FW_SimplePCSC.h"

namespace rftest {

using nlohmann::json;

// How much faster the program's clock runs than the real one.
constexpr double kClockFactor = 20.0;

// The rig of this test program (started by the global environment).
rig::RigClient& Rig();

// Milliseconds on the program's clock since the environment started it.
uint32_t ClockMs();

// The devices of one test. Each device gets a unique rig id; every device
// still plugged is unplugged when the object goes.
class RigDevices {
public:
  RigDevices() = default;
  ~RigDevices();
  RigDevices(const RigDevices&) = delete;
  RigDevices& operator=(const RigDevices&) = delete;

  // Plugs a device (the rig model's description without "id") and waits until
  // pcscd lists its reader.
  testing::AssertionResult Plug(json description, rig::Plugged* device);
  testing::AssertionResult Unplug(const rig::Plugged& device);
  // The device's state as the rig reports it; {} when the rig does not answer.
  json State(const rig::Plugged& device) const;
  // Waits until pcscd lists the device in `mode` ("normal" or "dfu") and
  // gives its reader name.
  testing::AssertionResult WaitReader(const rig::Plugged& device, const std::string& mode, std::string* reader);
  // The name pcscd gives the device's first arrival in DFU mode: its boot
  // loader's product name and, when the boot loader reports one, its serial
  // number (which need not be the reader's).
  std::string DfuReaderName(const rig::Plugged& device) const;

private:
  std::vector<std::string> ids_;
};

// The containers built with the program: the internal container (1.01,
// product 3A10, test key), the same product at 1.00, and the DFU image.
std::unique_ptr<rf::TFirmware> LoadFirmware(const std::string& fileName);
std::string InternalContainerFile();
std::string DfuImageFile();

// A fresh log in the test's own temporary file.
void StartLog();
// The log lines without their time stamps. Each line must carry one
// ("hh:nn:ss:zzz" + two blanks); a line without one is returned unchanged,
// prefixed with "!", so that a comparison shows it.
std::vector<std::string> LogTexts();
// Whether the log holds a line with exactly this text.
bool LogHas(const std::string& text);
// The number of lines logged so far.
size_t LogCount();

// The progress reports of a download run, each with the number of log lines
// written when it came.
struct ProgressTrace {
  std::vector<int> values;
  std::vector<size_t> logCountAt;
  // Connects the trace to the download's OnProgress.
  void Attach(rf::TDownload& download);
};

// The update flow's one retry after a failed run: the reader object listed
// under the name is removed (so that it is identified anew), the list
// refreshed with checks, and the run repeated for the reader now listed under
// that name. `found` tells whether there was one; without it there is no
// second run and the result is false.
bool RetryAsUpdateFlow(rf::TPCSC& pcsc, rf::TDownload& download, const std::string& name, int32_t& code,
                       bool* found);

// The rig's hex text of bytes (upper case, no blanks).
std::string Hex(const rf::TBytes& bytes);

}  // namespace rftest
