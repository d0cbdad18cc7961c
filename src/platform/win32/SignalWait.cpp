#include "platform/SignalWait.h"

#include <windows.h>

namespace rf {

TSignalWait WaitForSignal(void* handle, uint32_t timeoutMs) {
  if (!handle) return TSignalWait::Failed;
  switch (WaitForSingleObject(static_cast<HANDLE>(handle), timeoutMs)) {
    case WAIT_OBJECT_0: return TSignalWait::Set;
    case WAIT_TIMEOUT: return TSignalWait::TimedOut;
    default: return TSignalWait::Failed;
  }
}

}  // namespace rf
