#include "platform/TimerResolution.h"

#include <windows.h>

#include <mutex>

namespace rf {
namespace {

using TimePeriodFunction = UINT(WINAPI*)(UINT);
constexpr UINT kFinestPeriodMs = 1;

struct TimerApi {
  TimePeriodFunction begin = nullptr;
  TimePeriodFunction end = nullptr;
};

// winmm.dll from the system folder only, looked up once and kept loaded.
const TimerApi& Api() {
  static const TimerApi api = [] {
    TimerApi found;
    const HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (winmm) {
      found.begin = reinterpret_cast<TimePeriodFunction>(
          reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
      found.end = reinterpret_cast<TimePeriodFunction>(
          reinterpret_cast<void*>(GetProcAddress(winmm, "timeEndPeriod")));
    }
    if (!found.begin || !found.end) found = TimerApi{};
    return found;
  }();
  return api;
}

std::mutex g_mutex;
int g_depth = 0;
bool g_granted = false;

}  // namespace

void SetFineTimerResolution(bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (on) {
    if (g_depth++ == 0 && Api().begin) g_granted = Api().begin(kFinestPeriodMs) == 0;  // TIMERR_NOERROR
  } else if (g_depth > 0 && --g_depth == 0 && g_granted) {
    Api().end(kFinestPeriodMs);
    g_granted = false;
  }
}

}  // namespace rf
