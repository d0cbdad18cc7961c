// One line of the rig's udev event stream. The rig daemon writes these lines
// to the FIFO that the fake libudev inside pcscd reads as its netlink monitor,
// and keeps one such line (without the action) per present USB interface in
// the bus folder, which the fake libudev lists when pcscd scans the bus.
//
//   add r1 idVendor=f1a9 idProduct=3a10 serial=1234 bInterfaceNumber=00 devnode=/dev/bus/usb/rig/r1.1
//   remove r1
//
// Values are percent-encoded (%20 for a blank); keys are sysfs attribute
// names, plus `devnode`. Keys of the interface (bInterfaceNumber, interface,
// bInterfaceClass) belong to the interface, all others to its USB device.
#pragma once
#include <map>
#include <string>

namespace rig {

struct UdevLine {
  std::string action;   // "add", "remove"; empty in a bus folder entry
  std::string sysname;  // the interface's name; the bus folder's file name
  std::map<std::string, std::string> attrs;

  std::string Format() const;  // no trailing newline
  static bool Parse(const std::string& text, UdevLine* out);
  static bool IsInterfaceKey(const std::string& key);
};

// A sysname or device id the rig accepts: letters, digits, '-', '_', at most 32.
bool IsSafeName(const std::string& name);

}  // namespace rig
