#include "platform/Desktop.h"

#include <unistd.h>

namespace rf {

bool HasInteractiveDesktop() { return ::isatty(STDIN_FILENO) == 1; }

}  // namespace rf
