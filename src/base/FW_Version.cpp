#include "base/FW_Version.h"

namespace rf {

std::string ProgramVersion() {
  return "V" + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
         std::to_string(kVersionBuild);
}

}  // namespace rf
