// Reflasher's entry point on Windows: DLLs from the system folder only, then
// the log and the language, then the main window and its logic; silent mode
// ends inside the start-up, normal mode runs the message loop until the
// window closes or the no-wait step ends the program.
#include <windows.h>
#include <commctrl.h>

#include <optional>

#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "app/FW_Main.h"
#include "app/win32/MainWindow.h"
#include "platform/Clock.h"
#include "platform/DynLib.h"
#include "platform/Power.h"
#include "ui/win32/MessageLoop.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  rf::RestrictDllSearch();
  rf::InitLog();
  rf::InitLanguage();

  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // Waits and the progress handler keep the window alive through this.
  rf::SetMessageProcessor(rf::ProcessPendingMessages);

  int exitCode = rf::kExitOK;
  {
    rf::TFWMainWindow window;
    // The window answers the end of the session in every mode: hidden in
    // silent mode, it still gets the query and carries the block reason.
    rf::SetSessionWindow(window.Handle());
    // The parameters come from the wide command line (GetCommandLineW).
    rf::TFWTestForm form(rf::TMainEnvironment::System(0, nullptr), window);
    window.Attach(&form);
    if (const std::optional<int> code = form.FormCreate()) {
      exitCode = *code;  // silent mode: the window was never shown
    } else {
      window.Show();
      form.FormShow();
      exitCode = rf::RunMessageLoop();
      if (form.RequestedExit()) exitCode = *form.RequestedExit();
    }
    window.SetListTimer(false);
    form.FormDestroy();
    window.Attach(nullptr);
    rf::SetSessionWindow(nullptr);
  }
  rf::SetMessageProcessor(nullptr);
  return exitCode;
}
