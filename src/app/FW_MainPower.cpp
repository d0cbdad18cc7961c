// The update flow's power step: the battery rule before a flash.
#include "app/FW_Main.h"
#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "base/FW_Messages.h"

namespace rf {

bool TFWTestForm::BatteryAllowsFlash(const TPCSCReader& reader) {
  TPowerState state;
  if (power_.MayFlash(state)) return true;
  ReportSkipped(reader, kSkipBatteryLow);
  Log("Battery below " + std::to_string(kMinFlashBatteryPercent) + " % and not charging (" + PowerStateText(state) +
      "): the update of " + reader.Name + " does not start");
  // The no-wait step runs unattended and shows no outcome; the log has it.
  if (Silent() || NoWait()) return false;
  view_.ShowError("<b>" + FormatText(LangText(msgBatteryLow), {std::to_string(state.Percent) + " %"}) + "</b><br><br>" +
                      LangText(msgReaderUnchanged),
                  TMessageLinkHandler());
  return false;
}

}  // namespace rf
