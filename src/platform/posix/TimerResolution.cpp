#include "platform/TimerResolution.h"

namespace rf {

// POSIX sleeps end on time: there is no coarse tick to ask away.
void SetFineTimerResolution(bool) {}

}  // namespace rf
