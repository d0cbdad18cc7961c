#include "RigLayout.h"

#include <cstdlib>

namespace rig {

RigLayout::RigLayout(std::string d) : dir(std::move(d)) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  controlSocket = dir + "/control.sock";
  busSocket = dir + "/bus.sock";
  udevFifo = dir + "/udev.fifo";
  busDir = dir + "/bus";
  runDir = dir + "/run";
  pcscdSocket = runDir + "/pcscd.comm";
  driversDir = dir + "/drivers";
  // It stands in for the distribution's CCID driver, and is named as that one.
  bundleDir = driversDir + "/ifd-ccid.bundle";
  plist = bundleDir + "/Contents/Info.plist";
  driverLib = bundleDir + "/Contents/Linux/librig_ifd.so";
  libDir = dir + "/lib";
  udevLib = libDir + "/libudev.so.1";
  confDir = dir + "/reader.conf.d";
  devicesDir = dir + "/devices";
  pcscdLog = dir + "/pcscd.log";
  daemonLog = dir + "/rigd.log";
  pidFile = dir + "/rigd.pid";
}

std::string DefaultRigDir() {
  const char* env = std::getenv("RIG_DIR");
  if (env && *env) return env;
  return "/tmp/rig";
}

std::string EnvLine(const RigLayout& layout) { return "PCSCLITE_CSOCK_NAME=" + layout.pcscdSocket; }

}  // namespace rig
