// What the files of the main window's logic (FW_Main*.cpp) share: not for
// callers of TFWTestForm, which include app/FW_Main.h.
#pragma once
#include <cstdint>
#include <utility>

namespace rf {

// Runs a clean-up step when the scope ends, whichever way it ends.
template <typename F>
class TFinally {
public:
  explicit TFinally(F step) : step_(std::move(step)) {}
  ~TFinally() { step_(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

private:
  F step_;
};

// How long a message of an unattended run (another run under way, the driver
// warning of a silent run) stays on screen.
constexpr uint32_t kUnattendedMessageMs = 60000;

}  // namespace rf
