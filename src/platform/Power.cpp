#include "platform/Power.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace rf {
namespace {

// The first line of a sysfs attribute, without its line end; "" when unreadable.
std::string Attribute(const std::filesystem::path& folder, const char* name) {
  std::ifstream in(folder / name);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

bool BatteryTooLowToFlash(const TPowerState& state) {
  if (!state.Known || !state.HasBattery || state.Percent < 0) return false;
  if (state.OnMains || state.Charging) return false;
  return state.Percent < kMinFlashBatteryPercent;
}

std::string PowerStateText(const TPowerState& state) {
  if (!state.Known) return "unknown";
  if (!state.HasBattery) return state.OnMains ? "mains" : "no battery";
  const std::string charge = state.Percent < 0 ? "battery" : "battery " + std::to_string(state.Percent) + " %";
  if (state.Charging) return charge + " charging";
  if (state.OnMains) return charge + " on mains";
  return charge + " discharging";
}

TPowerState PowerStateFromSystemStatus(uint8_t acLineStatus, uint8_t batteryFlag, uint8_t lifePercent) {
  TPowerState state;
  state.Known = !(acLineStatus == 255 && batteryFlag == 255);
  state.OnMains = acLineStatus == 1;
  state.HasBattery = batteryFlag != 255 && (batteryFlag & 128) == 0;
  state.Charging = state.HasBattery && (batteryFlag & 8) != 0;
  state.Percent = state.HasBattery && lifePercent <= 100 ? lifePercent : -1;
  return state;
}

TPowerState PowerStateFromSysfs(const std::string& root) {
  TPowerState state;
  state.Known = true;
  std::error_code error;
  int32_t batteries = 0;
  int32_t percentSum = 0;
  int32_t percentCount = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    const std::filesystem::path& folder = entry.path();
    const std::string type = Attribute(folder, "type");
    if (type == "Mains" || type == "USB") {
      if (Attribute(folder, "online") == "1") state.OnMains = true;
      continue;
    }
    if (type != "Battery" || Attribute(folder, "scope") == "Device") continue;
    if (Attribute(folder, "present") == "0") continue;
    ++batteries;
    const std::string status = Attribute(folder, "status");
    if (status == "Charging") state.Charging = true;
    const std::string capacity = Attribute(folder, "capacity");
    if (!capacity.empty() && capacity.find_first_not_of("0123456789") == std::string::npos && capacity.size() <= 3) {
      percentSum += std::stoi(capacity);
      ++percentCount;
    }
  }
  state.HasBattery = batteries > 0;
  if (percentCount > 0) state.Percent = std::min<int32_t>(100, percentSum / percentCount);
  return state;
}

}  // namespace rf
