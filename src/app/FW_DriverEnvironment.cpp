#include "app/FW_DriverEnvironment.h"

#include "driver/CCID_Enabler.h"
#include "driver/Device_Check.h"

namespace rf {
namespace {

class TSystemEscapeEnabler : public IEscapeEnabler {
public:
  explicit TSystemEscapeEnabler(uint16_t vendorId) : enabler_(vendorId) {}
  bool Enable(uint16_t productId, uint8_t interfaceMode) override { return enabler_.Enable(productId, interfaceMode); }

private:
  TCCIDEscapeEnabler enabler_;
};

class TSystemDeviceInspector : public IDeviceInspector {
public:
  bool UsesClassDriver(uint16_t productId) override { return checker_.UsesClassDriver(productId); }
  bool ReadRevision(uint16_t productId, const std::string& serialNumber, int32_t& major, int32_t& minor) override {
    return checker_.ReadRevision(productId, serialNumber, major, minor);
  }

private:
  TDeviceChecker checker_;
};

}  // namespace

TDriverEnvironment TDriverEnvironment::System() {
  TDriverEnvironment env;
  env.NewEscapeEnabler = [](uint16_t vendorId) -> std::unique_ptr<IEscapeEnabler> {
    return std::make_unique<TSystemEscapeEnabler>(vendorId);
  };
  env.NewDeviceChecker = []() -> std::unique_ptr<IDeviceInspector> {
    return std::make_unique<TSystemDeviceInspector>();
  };
  return env;
}

}  // namespace rf
