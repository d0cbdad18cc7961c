// The rig daemon: owns the rig folder, the simulated bus with its devices,
// the rig's pcscd, and the command socket the rig command and the test
// client talk to. It runs in the foreground until told to stop, until it
// gets SIGTERM or SIGINT, or until the process it was started for (--owner)
// has ended; it then stops pcscd and leaves nothing running.
#pragma once
#include <string>

namespace rig {

struct DaemonOptions {
  std::string dir;      // the rig folder (absolute)
  int ownerPid = 0;     // stop when this process ends (0: none)
  int readyFd = -1;     // "ok\n" or "error: ...\n" is written here once started
  std::string udevLib;  // the fake libudev.so.1 to preload
  std::string ifdLib;   // librig_ifd.so
  std::string plist;    // the bundle's Info.plist
};

// Returns the process exit code.
int RunDaemon(const DaemonOptions& options);

}  // namespace rig
