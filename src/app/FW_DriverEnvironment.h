// The driver environment as the main window's reader-list handlers see it:
// the CCID escape enabler and the driver inspection, each created for one
// question and freed right after it. Where the driver library is not there
// (or in tests) every question answers false, which is also what the program
// does on a system without the driver environment.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rf {

// TCCIDEscapeEnabler, for one handler run.
class IEscapeEnabler {
public:
  virtual ~IEscapeEnabler() = default;
  virtual bool Enable(uint16_t productId, uint8_t interfaceMode) = 0;
};

// TDeviceChecker, for one question.
class IDeviceInspector {
public:
  virtual ~IDeviceInspector() = default;
  virtual bool UsesClassDriver(uint16_t productId) = 0;
  virtual bool ReadRevision(uint16_t productId, const std::string& serialNumber, int32_t& major,
                            int32_t& minor) = 0;
};

struct TDriverEnvironment {
  // Unset: the question answers false.
  std::function<std::unique_ptr<IEscapeEnabler>(uint16_t vendorId)> NewEscapeEnabler;
  std::function<std::unique_ptr<IDeviceInspector>()> NewDeviceChecker;

  // The machine's own: TCCIDEscapeEnabler and TDeviceChecker.
  static TDriverEnvironment System();
  // Every question answers false.
  static TDriverEnvironment Unavailable() { return TDriverEnvironment{}; }
};

}  // namespace rf
