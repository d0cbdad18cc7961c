#include "platform/Terminal.h"

namespace rf {

bool StandardOutputIsTerminal() { return false; }

}  // namespace rf
