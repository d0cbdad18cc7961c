/*
 * Implements the rig fixture's lifecycle and helpers. SetUp starts the rig client and installs the
 * scaled clock. TearDown drops the form, then undoes SetUp in reverse order. The helpers read
 * device state as JSON, or forward plug and fault requests, and fail the test on any error.
 */
#include "RigFixture.h"

namespace rf::test {

void TRigFormTest::SetUp() {
  TFormTest::SetUp();
  std::string error;
  rig_ = rig::RigClient::Start(&error);
  ASSERT_TRUE(rig_) << error;
  SetClock(&clock_);
}

void TRigFormTest::TearDown() {
  // The form is reset before the clock is cleared and the rig stopped.
  form_.reset();
  SetClock(nullptr);
  if (rig_) {
    std::string error;
    EXPECT_TRUE(rig_->Stop(&error)) << error;
    rig_.reset();
  }
  TFormTest::TearDown();
}

rig::Plugged TRigFormTest::Plug(json config) {
  // Only missing keys are filled in, so a config can name another product id or product.
  if (!config.contains("pid")) config["pid"] = "3A10";
  if (!config.contains("product")) config["product"] = "Corvanex VELDA 310 F";
  rig::Plugged dev;
  std::string error;
  EXPECT_TRUE(rig_->Plug(config, &dev, &error)) << error;
  return dev;
}

std::string TRigFormTest::FirmwareOf(const std::string& id) {
  const json state = State(id);
  const auto firmware = state.find("firmware");
  // Empty when the state has no firmware object, as well as when its text is missing.
  if (firmware == state.end() || !firmware->is_object()) return std::string();
  return firmware->value("text", std::string());
}

int TRigFormTest::Detaches(const std::string& id) {
  int count = 0;
  const json state = State(id);
  for (const json& command : state["commands"])
    if (command.value("type", "") == "escape" && command.value("in", "").rfind("09", 0) == 0) ++count;
  return count;
}

void TRigFormTest::SetFaults(const std::string& id, const json& faults) {
  std::string error;
  EXPECT_TRUE(rig_->SetFaults(id, faults, &error)) << error;
}

}  // namespace rf::test
