// The power on Windows: GetSystemPowerStatus, the system kept awake while a
// hold lasts (SetThreadExecutionState) and the block reason that the
// session's end shows for the program's window (ShutdownBlockReasonCreate).
#include <windows.h>

#include <string>

#include "platform/Power.h"
#include "platform/win32/WinText.h"

namespace rf {
namespace {

// The session window: set and used on the user-interface thread only, the
// thread that owns it (ShutdownBlockReasonCreate fails for another thread's window).
HWND g_sessionWindow = nullptr;

class TWinPower : public IPower {
public:
  TPowerState State() override {
    SYSTEM_POWER_STATUS status{};
    if (!GetSystemPowerStatus(&status)) return TPowerState();
    return PowerStateFromSystemStatus(status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent);
  }

  THoldResult Hold(const std::string& reason) override {
    if (depth_++ > 0) return held_;
    held_ = THoldResult();
    held_.Awake = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
    if (!held_.Awake) held_.Detail = "SetThreadExecutionState failed (" + std::to_string(GetLastError()) + ")";
    window_ = g_sessionWindow;
    if (window_) {
      const std::wstring text = Utf8ToWide(reason);
      held_.SessionBlocked = ShutdownBlockReasonCreate(window_, text.c_str()) != FALSE;
      // The window refuses the session's end all the same; only the reason
      // the system shows for it is missing.
      if (!held_.SessionBlocked)
        held_.Detail += (held_.Detail.empty() ? "" : "; ") + std::string("ShutdownBlockReasonCreate failed (") +
                        std::to_string(GetLastError()) + ")";
    } else {
      held_.Detail += (held_.Detail.empty() ? "" : "; ") + std::string("no window for the session's end");
    }
    return held_;
  }

  void Release() override {
    if (depth_ == 0 || --depth_ > 0) return;
    if (window_ && held_.SessionBlocked) ShutdownBlockReasonDestroy(window_);
    window_ = nullptr;
    SetThreadExecutionState(ES_CONTINUOUS);
  }

private:
  int depth_ = 0;
  HWND window_ = nullptr;
  THoldResult held_;
};

}  // namespace

std::shared_ptr<IPower> SystemPower() {
  static const std::shared_ptr<IPower> power = std::make_shared<TWinPower>();
  return power;
}

void SetSessionWindow(void* window) { g_sessionWindow = static_cast<HWND>(window); }

}  // namespace rf
