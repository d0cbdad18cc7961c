// The system's timer resolution for the program's sleeps.
#pragma once

namespace rf {

// Windows: asks for 1 ms timer resolution (timeBeginPeriod, from the system
// folder's winmm.dll) on the first of nested calls with true and gives it back
// on the last call with false. Elsewhere: nothing.
void SetFineTimerResolution(bool on);

}  // namespace rf
