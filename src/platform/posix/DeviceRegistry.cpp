// POSIX systems keep no device registry: there is no Windows driver whose
// parameters could be written.
#include "platform/DeviceRegistry.h"

namespace rf {

std::unique_ptr<IDeviceRegistry> SystemDeviceRegistry() { return nullptr; }

}  // namespace rf
