// The rig folder: everything a running rig creates lives below it, and
// nothing outside it is changed (pcscd sees two of its folders mounted over
// its own paths inside its private mount namespace only).
#pragma once
#include <string>

namespace rig {

struct RigLayout {
  explicit RigLayout(std::string dir);

  std::string dir;
  std::string controlSocket;  // the rig daemon's JSON command socket
  std::string busSocket;      // IFD handler <-> daemon
  std::string udevFifo;       // udev events for the fake libudev
  std::string busDir;         // one file per present USB interface
  std::string runDir;         // mounted over /run/pcscd
  std::string pcscdSocket;    // what clients put in PCSCLITE_CSOCK_NAME
  std::string driversDir;     // mounted over /usr/lib/pcsc/drivers
  std::string bundleDir;      // drivers/ifd-ccid.bundle (the CCID driver's name)
  std::string plist;          // the bundle's Info.plist
  std::string driverLib;      // the bundle's librig_ifd.so
  std::string libDir;         // the fake libudev.so.1 preloaded into pcscd
  std::string udevLib;
  std::string confDir;        // pcscd's (empty) reader.conf.d
  std::string devicesDir;     // one JSON file per plugged device: config and last state
  std::string pcscdLog;
  std::string daemonLog;
  std::string pidFile;        // the daemon's pid
};

// The rig folder a command works on: --dir, else $RIG_DIR, else /tmp/rig.
std::string DefaultRigDir();

// "PCSCLITE_CSOCK_NAME=<socket>" for a shell's eval or a test's setenv.
std::string EnvLine(const RigLayout& layout);

}  // namespace rig
