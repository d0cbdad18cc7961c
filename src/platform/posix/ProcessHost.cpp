// There is no Windows driver to restart on POSIX systems, so the driver
// environment starts no helper tool here and the program carries no resources.
#include "platform/ProcessHost.h"

namespace rf {

std::unique_ptr<IChildProcess> StartChildProcess(const std::string&, bool) { return nullptr; }

bool LoadProgramResource(const std::string&, std::vector<uint8_t>& data) {
  data.clear();
  return false;
}

}  // namespace rf
