// The rig from a test program: starts a private rig (daemon + pcscd) for the
// calling process, plugs and unplugs simulated readers, reads their state,
// sets faults, and waits until pcscd shows what a test expects.
//
//   std::string error;
//   auto rig = rig::RigClient::Start(&error);          // before any PC/SC call
//   ASSERT_TRUE(rig) << error;
//   rig::Plugged dev;
//   ASSERT_TRUE(rig->Plug({{"pid", "3A10"}, {"serial", "RF0042"}}, &dev, &error)) << error;
//   // ... SCardListReaders now lists dev.reader ...
//   rig->Unplug(dev.id, &error);
//
// libpcsclite reads PCSCLITE_CSOCK_NAME once per process, at its first call.
// Start sets it, so start the rig before the process's first PC/SC call. The
// rig folder is the same for every Start of one process (unless given), so
// a test program may stop and start rigs between tests.
//
// The daemon is a child of the calling process and stops by itself when that
// process ends, however it ends; Stop (or the destructor) ends it at once.
// Every call returns false with a message instead of throwing.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rig {

struct Plugged {
  std::string id;      // the rig's handle ("r1")
  std::string reader;  // the PC/SC reader name pcscd gave it
};

class RigClient {
public:
  // dir: the rig folder; empty: /tmp/rig-<pid> (removed again by Stop unless
  // RIG_KEEP_DIR is set in the environment).
  static std::unique_ptr<RigClient> Start(std::string* error, const std::string& dir = "");
  ~RigClient();
  RigClient(const RigClient&) = delete;
  RigClient& operator=(const RigClient&) = delete;

  // Stops pcscd and the daemon; nothing of the rig keeps running.
  bool Stop(std::string* error = nullptr);

  const std::string& Dir() const { return dir_; }
  std::string SocketPath() const;  // the rig's pcscd socket
  std::string EnvLine() const;     // "PCSCLITE_CSOCK_NAME=<socket>", for child processes

  // Plugs a device (the model's JSON description) and waits until pcscd
  // lists its reader.
  bool Plug(const nlohmann::json& config, Plugged* out, std::string* error);
  // Unplugs it and waits until pcscd no longer lists its reader.
  bool Unplug(const std::string& id, std::string* error);
  // Pulls the device and plugs it in again after `delayMs`, keeping its
  // state (a device with an erased flash comes back in DFU mode); waits
  // until pcscd lists it again and returns the reader name.
  bool Replug(const std::string& id, int delayMs, std::string* reader, std::string* error);
  // The device's state: the model's JSON plus "bus" (presence, session,
  // reader name, timeline of arrivals and departures in ms since the plug).
  bool State(const std::string& id, nlohmann::json* state, std::string* error);
  nlohmann::json State(const std::string& id);  // {} when it fails
  bool SetFaults(const std::string& id, const nlohmann::json& faults, std::string* error);
  // Inserts or removes the card and waits until pcscd reports it.
  bool SetCard(const std::string& id, bool present, std::string* error);
  bool SetEscape(const std::string& id, bool enabled, std::string* error);
  // Waits until pcscd serves the device in `mode` ("normal", "dfu", or ""
  // for either) and lists its reader; returns the reader name.
  bool WaitReader(const std::string& id, const std::string& mode, int timeoutMs, std::string* reader,
                  std::string* error);
  // Stops pcscd and starts it again; the devices stay on the bus. Waits until
  // pcscd lists every present device's reader again.
  bool Restart(std::string* error);
  // The rig driver's folder (bind-mounted over pcscd's /usr/lib/pcsc/drivers)
  // and its bundle's Info.plist.
  std::string DriverFolder() const;
  std::string DriverPlist() const;
  // Sets ifdDriverOptions in the bundle's Info.plist ("0x%04X") and restarts
  // pcscd, which loads the driver with it (as an administrator would after
  // editing the file). 0x0001 lets `linuxccid` devices take escapes.
  bool SetDriverOptions(uint32_t options, std::string* error);

  // The reader names pcscd lists now (through libpcsclite).
  std::vector<std::string> ListReaders();
  // Waits until `reader` is listed (or, with listed false, no longer listed).
  bool WaitListed(const std::string& reader, bool listed, int timeoutMs);

  // A raw request to the daemon (see README.md).
  nlohmann::json Request(const nlohmann::json& request, int timeoutMs = 60000);

private:
  RigClient() = default;

  std::string dir_;
  bool ownDir_ = false;
  pid_t daemon_ = -1;
};

}  // namespace rig
