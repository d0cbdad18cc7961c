// The power state as each platform reports it, and the battery rule that
// decides whether a flash may start: the same cases as a power-supply folder
// in sysfs and as the answer of GetSystemPowerStatus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/Power.h"

namespace rf {
namespace {

namespace fs = std::filesystem;

// One supply folder: attribute name -> value.
using TSupply = std::map<std::string, std::string>;

class PowerState : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("power-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // A power-supply class folder with these supplies (an empty list: an
  // empty folder).
  std::string Sysfs(const std::map<std::string, TSupply>& supplies) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& [name, attributes] : supplies) {
      fs::create_directories(root_ / name);
      for (const auto& [attribute, value] : attributes) std::ofstream(root_ / name / attribute) << value << "\n";
    }
    return root_.string();
  }
  fs::path root_;
};

const TSupply kMainsOnline{{"type", "Mains"}, {"online", "1"}};
const TSupply kMainsOffline{{"type", "Mains"}, {"online", "0"}};

TSupply Battery(const char* capacity, const char* status) {
  return {{"type", "Battery"}, {"present", "1"}, {"capacity", capacity}, {"status", status}};
}

TEST_F(PowerState, EachPlatformsAnswerDecidesTheBatteryRule) {
  struct Case {
    const char* name;
    std::map<std::string, TSupply> sysfs;
    // GetSystemPowerStatus: ACLineStatus, BatteryFlag, BatteryLifePercent.
    uint8_t ac, flag, percent;
    const char* text;
    bool tooLow;
  };
  const Case cases[] = {
      {"mains, no battery", {{"AC", kMainsOnline}}, 1, 128, 255, "mains", false},
      {"mains, full battery", {{"AC", kMainsOnline}, {"BAT0", Battery("100", "Full")}}, 1, 1, 100,
       "battery 100 % on mains", false},
      {"battery 50 % discharging", {{"AC", kMainsOffline}, {"BAT0", Battery("50", "Discharging")}}, 0, 0, 50,
       "battery 50 % discharging", false},
      {"battery 9 % discharging", {{"AC", kMainsOffline}, {"BAT0", Battery("9", "Discharging")}}, 0, 2 | 4, 9,
       "battery 9 % discharging", true},
      {"battery 9 % charging", {{"AC", kMainsOnline}, {"BAT0", Battery("9", "Charging")}}, 1, 2 | 4 | 8, 9,
       "battery 9 % charging", false},
      {"battery 10 % discharging", {{"BAT0", Battery("10", "Discharging")}}, 0, 2, 10, "battery 10 % discharging",
       false},
      {"no battery, no supply at all", {}, 0, 128, 255, "no battery", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TPowerState fromSysfs = PowerStateFromSysfs(Sysfs(c.sysfs));
    const TPowerState fromWindows = PowerStateFromSystemStatus(c.ac, c.flag, c.percent);
    for (const TPowerState& state : {fromSysfs, fromWindows}) {
      EXPECT_EQ(PowerStateText(state), c.text);
      EXPECT_EQ(BatteryTooLowToFlash(state), c.tooLow);
    }
  }
}

TEST_F(PowerState, OnlyTheSystemsOwnBatteriesCount) {
  // A mouse's battery (scope Device) at 5 % is not the computer's; a
  // battery slot without its battery (present 0) neither; two system
  // batteries count with their mean charge.
  TSupply mouse = Battery("5", "Discharging");
  mouse["scope"] = "Device";
  TSupply empty = Battery("0", "Unknown");
  empty["present"] = "0";
  TPowerState state = PowerStateFromSysfs(Sysfs({{"hidpp_battery_0", mouse}, {"BAT1", empty}}));
  EXPECT_EQ(PowerStateText(state), "no battery");
  EXPECT_FALSE(BatteryTooLowToFlash(state));

  state = PowerStateFromSysfs(Sysfs({{"BAT0", Battery("4", "Discharging")}, {"BAT1", Battery("20", "Discharging")}}));
  EXPECT_EQ(PowerStateText(state), "battery 12 % discharging");
  EXPECT_FALSE(BatteryTooLowToFlash(state));

  // A missing class folder (a container, an old kernel) stops nothing.
  state = PowerStateFromSysfs((root_ / "missing").string());
  EXPECT_FALSE(state.HasBattery);
  EXPECT_FALSE(BatteryTooLowToFlash(state));
}

TEST(PowerRule, UnknownAnswersNeverStopAFlash) {
  // Windows: 255 everywhere is "unknown"; a battery with an unknown charge.
  EXPECT_FALSE(BatteryTooLowToFlash(PowerStateFromSystemStatus(255, 255, 255)));
  EXPECT_EQ(PowerStateText(PowerStateFromSystemStatus(255, 255, 255)), "unknown");
  EXPECT_FALSE(BatteryTooLowToFlash(PowerStateFromSystemStatus(0, 0, 255)));
  EXPECT_FALSE(BatteryTooLowToFlash(TPowerState()));
}

}  // namespace
}  // namespace rf
