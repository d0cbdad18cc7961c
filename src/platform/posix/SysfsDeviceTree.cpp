#include "platform/posix/SysfsDeviceTree.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/Trace.h"

namespace rf {
namespace {

struct UsbDevice {
  std::string instanceId;
  std::string hardwareId;
};

// The first line of a sysfs attribute without surrounding blanks; false when
// the attribute is missing or empty.
bool ReadAttribute(const std::string& path, std::string& value) {
  std::ifstream in(path);
  if (!in || !std::getline(in, value)) return false;
  const char* blanks = " \t\r\n";
  const size_t first = value.find_first_not_of(blanks);
  if (first == std::string::npos) return false;
  value = value.substr(first, value.find_last_not_of(blanks) - first + 1);
  return true;
}

// A 16-bit hex attribute (idVendor "f1a9") as four upper-case hex digits.
bool ReadHexId(const std::string& path, std::string& id) {
  std::string text;
  if (!ReadAttribute(path, text) || text.size() > 4) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(text[0]))) return false;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04lX", value);
  id = digits;
  return true;
}

// False when the folder cannot be read.
bool ListDevices(const std::string& root, std::vector<UsbDevice>& devices) {
  DIR* dir = opendir(root.c_str());
  if (!dir) {
    const TSysError why = LastSysError();
    NoteFailure("list " + root, why);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    const std::string folder = root + "/" + name + "/";
    std::string vendor, product;
    // Interfaces ("1-1:1.0") and anything else without both ids are no devices.
    if (!ReadHexId(folder + "idVendor", vendor) || !ReadHexId(folder + "idProduct", product)) continue;
    const std::string ids = "USB\\VID_" + vendor + "&PID_" + product;
    std::string serial, revision;
    if (!ReadAttribute(folder + "serial", serial)) serial = name;
    UsbDevice device;
    device.instanceId = ids + "\\" + serial;
    device.hardwareId = ReadAttribute(folder + "bcdDevice", revision) ? ids + "&Rev_" + revision : ids;
    devices.push_back(device);
  }
  return true;
}

class SysfsDeviceSet : public IDeviceSet {
public:
  explicit SysfsDeviceSet(std::vector<UsbDevice> devices) : devices_(std::move(devices)) {}

  bool Select(uint32_t index) override {
    selected_ = index < devices_.size() ? &devices_[index] : nullptr;
    return selected_ != nullptr;
  }
  bool InstanceId(std::string& id) override {
    if (!selected_) return false;
    id = selected_->instanceId;
    return true;
  }
  bool ServiceName(std::string&) override { return false; }
  bool FirstHardwareId(std::string& id) override {
    if (!selected_) return false;
    id = selected_->hardwareId;
    return true;
  }
  bool RequestPropertyChange() override { return false; }
  bool InstallFlags(uint32_t&) override { return false; }

private:
  std::vector<UsbDevice> devices_;
  const UsbDevice* selected_ = nullptr;
};

class SysfsDeviceTree : public IDeviceTree {
public:
  explicit SysfsDeviceTree(std::string root) : root_(std::move(root)) {}
  bool Available() const override { return true; }
  std::unique_ptr<IDeviceSet> OpenPresent() override {
    std::vector<UsbDevice> devices;
    if (!ListDevices(root_, devices)) return nullptr;
    return std::make_unique<SysfsDeviceSet>(std::move(devices));
  }

private:
  std::string root_;
};

}  // namespace

std::unique_ptr<IDeviceTree> OpenSysfsDeviceTree(const std::string& root) {
  return std::make_unique<SysfsDeviceTree>(root);
}

std::unique_ptr<IDeviceTree> SystemDeviceTree() { return OpenSysfsDeviceTree("/sys/bus/usb/devices"); }

}  // namespace rf
