#include "app/FW_Power.h"

#include <utility>

#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "base/FW_Messages.h"
#include "platform/Clock.h"

namespace rf {

TPowerKeeper::TPowerKeeper(std::shared_ptr<IPower> power, TReportPower& report)
    : power_(std::move(power)), report_(report) {}

bool TPowerKeeper::MayFlash(TPowerState& state) {
  state = power_ ? power_->State() : TPowerState();
  report_.Battery = PowerStateText(state);
  return !BatteryTooLowToFlash(state);
}

void TPowerKeeper::Begin() {
  if (depth_++ > 0) return;
  THoldResult held;
  if (power_) {
    held = power_->Hold(LangText(msgFlashInProgress));
  } else {
    held.Detail = "no power control";
  }
  std::string what;
  const auto add = [&what](const char* part) { what += (what.empty() ? "" : ", ") + std::string(part); };
  if (held.Awake) add("system kept awake");
  if (held.SessionBlocked) add("session end blocked");
  if (held.Inhibitor) add("inhibitor taken");
  // What keeps the computer running counts; a missing block reason (the
  // window refuses the session's end all the same) is only noted.
  const bool taken = held.Awake || held.Inhibitor;
  // Once not taken in a run, the report says so.
  if (report_.Hold != "not-taken") report_.Hold = taken ? "taken" : "not-taken";
  if (!held.Detail.empty()) report_.HoldDetail = held.Detail;
  // Why something was not taken, and the power before the flash.
  std::string notes = held.Detail;
  if (!report_.Battery.empty()) notes += (notes.empty() ? "" : "; ") + std::string("power: ") + report_.Battery;
  if (!notes.empty()) notes = " (" + notes + ")";
  if (what.empty()) {
    Log("Sleep and shutdown are not held off: no inhibitor taken" + notes);
  } else {
    Log("Sleep and shutdown held off: " + what + notes);
  }
}

void TPowerKeeper::End() {
  if (depth_ == 0 || --depth_ > 0) return;
  if (power_) power_->Release();
  Log("Sleep and shutdown released");
}

bool TPowerKeeper::RefuseSessionEnd() {
  if (depth_ == 0) return false;
  report_.SessionEndRefused.push_back(Clock().Now());
  Log("End of the session refused: a firmware update is in progress");
  return true;
}

void TPowerKeeper::SessionEnds(bool critical) {
  if (depth_ == 0) return;
  Log(std::string(critical ? "Forced end of the session" : "End of the session") +
      " during a firmware update: the update is interrupted and completed on the next run");
}

}  // namespace rf
