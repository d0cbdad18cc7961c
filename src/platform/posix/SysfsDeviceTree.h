// The USB devices in sysfs seen as a device tree: each device under `root`
// (normally /sys/bus/usb/devices) that has idVendor and idProduct appears with
// the ids Windows would give it, so the same matching and revision rules
// decide on both systems:
//   instance id   "USB\VID_F1A9&PID_3A10\" + serial (the sysfs name without one)
//   hardware id   "USB\VID_F1A9&PID_3A10&Rev_" + bcdDevice ("&Rev_" part only when known)
// Devices have no service name and cannot be restarted. Enumeration order is
// the order of the sysfs names.
#pragma once
#include <memory>
#include <string>

#include "platform/DeviceTree.h"

namespace rf {

std::unique_ptr<IDeviceTree> OpenSysfsDeviceTree(const std::string& root);

}  // namespace rf
