#include "platform/Terminal.h"

#include <unistd.h>

namespace rf {

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace rf
