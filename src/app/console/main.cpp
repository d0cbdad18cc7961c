// reflasher for Linux: see ConsoleMain.h.
#include <iostream>

#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "app/console/ConsoleMain.h"

int main(int argc, char** argv) {
  rf::InitLog();
  rf::InitLanguage();
  // The run's end (FormDestroy) finishes the log, while the run lock is held.
  return rf::RunConsole(rf::TMainEnvironment::System(argc, argv), std::cout, std::cerr, rf::TConsoleSystem::System());
}
