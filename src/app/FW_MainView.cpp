#include "app/FW_MainView.h"

#include "base/FW_Language.h"
#include "base/FW_Log.h"

namespace rf {

void IMainView::OpenLink(const std::string& address) { OpenURL(address); }

void IMainView::OpenLog() { OpenLogFile(); }

}  // namespace rf
