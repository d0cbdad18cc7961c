#include "platform/SystemService.h"

namespace rf {

bool RunsAsRoot() { return false; }

int RunCommandAndWait(const std::vector<std::string>&) { return -1; }

}  // namespace rf
