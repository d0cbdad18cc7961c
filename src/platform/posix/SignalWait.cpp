#include "platform/SignalWait.h"

namespace rf {

TSignalWait WaitForSignal(void*, uint32_t) { return TSignalWait::Failed; }

}  // namespace rf
