// The computer's power around a flash: the battery rule before it, and the
// hold that keeps the system awake and the session from ending while a reader
// is between its switch to DFU mode and its last configuration record. What
// was found and held goes to the log and the report.
#pragma once
#include <memory>

#include "app/FW_Report.h"
#include "platform/Power.h"

namespace rf {

class TPowerKeeper {
public:
  // power may be null: no state is known and nothing is held.
  TPowerKeeper(std::shared_ptr<IPower> power, TReportPower& report);

  // Before a flash: reads the power state (for the report and the hold's
  // log line); false when the battery is too low to start one
  // (BatteryTooLowToFlash).
  bool MayFlash(TPowerState& state);

  // The span of a flash begins or ends; spans nest. The first begin takes
  // the hold in the current language's words and logs what was taken; the
  // last end gives it back.
  void Begin();
  void End();
  bool Holding() const { return depth_ > 0; }

  // The session is asked to end. While a hold lasts: logged, noted in the
  // report, and the answer is true (refuse). Outside: false, nothing noted.
  bool RefuseSessionEnd();
  // The session ends anyway (forced, or another program's answer ended it):
  // one log line while a hold lasts; the journal keeps the interrupted update.
  void SessionEnds(bool critical);

private:
  std::shared_ptr<IPower> power_;
  TReportPower& report_;
  int depth_ = 0;
};

}  // namespace rf
