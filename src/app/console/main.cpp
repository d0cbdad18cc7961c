// reflasher for Linux: see ConsoleMain.h.
#include <iostream>

#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "app/console/ConsoleMain.h"

int main(int argc, char** argv) {
  rf::InitLog();
  rf::InitLanguage();
  const int code = rf::RunConsole(rf::TMainEnvironment::System(argc, argv), std::cout, std::cerr,
                                  rf::TConsoleSystem::System());
  // --help, --version and a bad command line write no log.
  if (!rf::LogLines().empty()) rf::FinishLog();
  return code;
}
