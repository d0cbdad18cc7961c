// A fresh rig for every test: started before, stopped after, and checked to
// leave neither the daemon nor pcscd running.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "PcscProbe.h"
#include "RigClient.h"

namespace rigtest {

using nlohmann::json;

class RigTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Plugs a device; the test fails when pcscd does not list it.
  rig::Plugged Plug(const json& config);
  json State(const std::string& id) { return rig_->State(id); }
  // Waits until pcscd lists the device in `mode` and returns its reader name.
  std::string WaitReader(const std::string& id, const std::string& mode, int timeoutMs = 10000);

  std::unique_ptr<rig::RigClient> rig_;
};

// A reader name without pcscd's " NN 00" tail. A device that re-enumerates
// comes back under the same stem, but pcscd numbers the new reader with the
// first number free at that moment: while a client still holds the old
// reader (pcscd sleeps a second in a call that meets a vanished device), the
// new one gets the next number.
inline std::string Stem(const std::string& reader) {
  return reader.size() > 6 ? reader.substr(0, reader.size() - 6) : reader;
}

// Milliseconds since `start`.
inline long ElapsedMs(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace rigtest
