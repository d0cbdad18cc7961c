// Driver inspection: which driver serves the maker's USB devices of a product
// id, and which firmware version a device's USB revision number announces.
// Looks at the device tree, not at PC/SC.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/DeviceTree.h"

namespace rf {

// The maker's USB vendor id.
constexpr uint16_t kMakerVendorId = 0xF1A9;

// "USB\VID_" + vendor id + "&PID_" + product id, each as four upper-case hex digits.
std::string DeviceIdPrefix(uint16_t vendorId, uint16_t productId);

// Walks the present devices whose upper-cased instance id contains the
// upper-cased prefix, in enumeration order. Devices whose instance id cannot
// be read are skipped. `visit` gets the set (with the device selected) and the
// instance id, and returns false to stop the walk. Answers false when the
// device tree is unavailable or the list of present devices cannot be read.
using MatchingDeviceVisitor = std::function<bool(IDeviceSet& set, const std::string& instanceId)>;
bool ForEachMatchingDevice(IDeviceTree& tree, const std::string& prefix, const MatchingDeviceVisitor& visit);

// Created for one question by the reader list's event handlers and freed
// right after it.
class TDeviceChecker {
public:
  // Works on the machine's device tree.
  TDeviceChecker();
  explicit TDeviceChecker(std::unique_ptr<IDeviceTree> tree);
  ~TDeviceChecker();
  TDeviceChecker(const TDeviceChecker&) = delete;
  TDeviceChecker& operator=(const TDeviceChecker&) = delete;

  // The configuration manager's device ids can be read; every query answers
  // false without them.
  bool Available() const { return available_; }

  // True when the first matching present device whose service name can be
  // read is served by Microsoft's generic CCID class driver (the name
  // contains "USBCCID", case-sensitive).
  bool UsesClassDriver(uint16_t productId);

  // The firmware version that the USB revision ("&Rev_" + four decimal digits
  // in the first hardware id, e.g. 0107 = 1.7) of the device with this serial
  // number announces. Without such a device, a revision common to all other
  // matching devices answers. On false, major and minor are either set to 0
  // (the device with the serial number has no usable revision) or untouched.
  bool ReadRevision(uint16_t productId, const std::string& serialNumber, int32_t& major, int32_t& minor);

private:
  bool available_ = false;
  std::unique_ptr<IDeviceTree> tree_;
};

}  // namespace rf
