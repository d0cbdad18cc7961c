// The device tree of the machine as the driver environment sees it: the set of
// present devices of all classes, each with its instance id, its service and
// hardware ids, and the class installer's property-change restart.
//
// Windows: SetupAPI and the configuration manager. Linux: the USB devices in
// sysfs, shown with Windows-style ids; they have no service and cannot be
// restarted.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace rf {

// One enumeration of the present devices. Destroying it destroys the set.
// The queries work on the device chosen by the last successful Select.
class IDeviceSet {
public:
  virtual ~IDeviceSet() = default;

  // Chooses the device at `index` (0, 1, 2, ...); false when the set holds no
  // device there, which ends an enumeration.
  virtual bool Select(uint32_t index) = 0;

  // The device's instance id ("USB\VID_F1A9&PID_3A10\12345678"); false when
  // the configuration manager cannot give it.
  virtual bool InstanceId(std::string& id) = 0;

  // The name of the service (driver) serving the device; false when unreadable.
  virtual bool ServiceName(std::string& name) = 0;

  // The first string of the device's hardware ids; false when unreadable.
  virtual bool FirstHardwareId(std::string& id) = 0;

  // Asks the class installer to re-apply the device's configuration
  // (DIF_PROPERTYCHANGE, DICS_PROPCHANGE, config-specific, profile 0).
  virtual bool RequestPropertyChange() = 0;

  // The device's install-parameter flags after a property change.
  virtual bool InstallFlags(uint32_t& flags) = 0;
};

// Install-parameter flags that tell a restart is not complete.
constexpr uint32_t kInstallFlagNeedRestart = 0x80;  // DI_NEEDRESTART
constexpr uint32_t kInstallFlagNeedReboot = 0x100;  // DI_NEEDREBOOT

class IDeviceTree {
public:
  virtual ~IDeviceTree() = default;

  // The platform gives instance ids (on Windows: CM_Get_Device_ID_ExA was
  // found). Without it no query can match a device.
  virtual bool Available() const = 0;

  // The present devices of all classes; nullptr when the list cannot be read.
  virtual std::unique_ptr<IDeviceSet> OpenPresent() = 0;
};

// The machine's own device tree.
std::unique_ptr<IDeviceTree> SystemDeviceTree();

}  // namespace rf
