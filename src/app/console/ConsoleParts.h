// What the files of the console program (Console*.cpp) share: not for its
// callers, which include app/console/ConsoleMain.h.
#pragma once
#include <ostream>
#include <string>

#include "base/FW_Messages.h"
#include "app/console/ConsoleMain.h"

namespace rf {

// The status "update available" of the listing, which a check's summary
// names too.
extern const StringArray msgStatusUpdate;

// --enable-escape: allows the escape in the CCID driver's Info.plist under
// driverFolder and, in pcscd's own folder, restarts pcscd. The run lock is
// the caller's.
int EnableEscape(const std::string& driverFolder, bool defaultFolder, const TConsoleSystem& system,
                 std::ostream& out, std::ostream& err);

}  // namespace rf
