// Waiting on an event object a system library hands out (the smart-card
// service's "started" event on Windows).
#pragma once
#include <cstdint>

namespace rf {

enum class TSignalWait : uint8_t { Set, TimedOut, Failed };

// Waits up to timeoutMs for the event to be set. Windows: WaitForSingleObject
// on the handle. POSIX: there are no such handles; Failed at once.
TSignalWait WaitForSignal(void* handle, uint32_t timeoutMs);

}  // namespace rf
