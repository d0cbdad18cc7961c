// The main window's logic against simulated readers behind a real pcscd (the
// rig of tests/rig), on a clock that runs 20 times faster than the real one:
// a whole update takes about a second, a 60-second wait three.
#pragma once
#include <memory>
#include <string>

#include "FormFixture.h"
#include "RigClient.h"
#include "platform/Clock.h"

namespace rf::test {

using nlohmann::json;

inline constexpr double kRigClockFactor = 20.0;

class TRigFormTest : public TFormTest {
protected:
  void SetUp() override;
  void TearDown() override;

  // Plugs a device of the maker's family: product 3A10 on the maker's driver
  // at firmware 1.00 unless the config says otherwise.
  rig::Plugged Plug(json config);
  json State(const std::string& id) { return rig_->State(id); }
  // The firmware version the device runs ("1.01"); empty when unknown.
  std::string FirmwareOf(const std::string& id);
  // How often the device was told to detach.
  int Detaches(const std::string& id);
  void SetFaults(const std::string& id, const json& faults);

  std::unique_ptr<rig::RigClient> rig_;
  ScaledClock clock_{kRigClockFactor};
};

}  // namespace rf::test
