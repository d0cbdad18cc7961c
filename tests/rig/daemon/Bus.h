// The rig's USB bus: the simulated devices, their presence on the bus, and
// what pcscd sees of them.
//
// A device on the bus is announced to pcscd through the fake libudev: a file
// in the bus folder (for pcscd's scan) and an "add" line on the udev FIFO;
// leaving removes the file and writes "remove". Every arrival starts a new
// session ("r1.2": device r1, second arrival); pcscd's channel for an older
// session answers IFD_NO_SUCH_DEVICE, like a reader that was pulled.
//
// The devices' protocol lives in SimReader; the bus performs what a device
// asks for (leave now, come back after a delay as another interface), and
// keeps pcscd's view of a device's availability in step with the device's
// connection refusals (see ConnectAttempt).
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ReaderTable.h"
#include "RigLayout.h"
#include "SimReader.h"

namespace rig {

struct BusDevice;

class Bus {
public:
  Bus(RigLayout layout, ReaderTable table);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // --- the rig command's side ---
  // Plugs a device described by `config` (the model's JSON; "id" is assigned
  // when missing). Returns its id.
  bool Plug(nlohmann::json config, std::string* id, std::string* error);
  // Waits until pcscd has opened a channel for the device's current session
  // (and, when `mode` is Normal or Dfu, the device is on the bus in that mode)
  // and returns the reader name pcscd gave it.
  bool WaitAttached(const std::string& id, Mode mode, int timeoutMs, std::string* reader, std::string* error);
  bool Unplug(const std::string& id, std::string* error);
  // Pulls the device and plugs it in again after `delayMs`, keeping its
  // state; it comes back in its boot mode (DFU while its flash is erased).
  bool Replug(const std::string& id, int delayMs, std::string* error);
  bool State(const std::string& id, nlohmann::json* state, std::string* error);
  nlohmann::json List();
  bool SetFaults(const std::string& id, const nlohmann::json& faults, std::string* error);
  bool SetCard(const std::string& id, bool present, std::string* error);
  bool SetEscape(const std::string& id, bool enabled, std::string* error);
  // Ends every wait and stall; the bus takes no further commands.
  void Shutdown();

  // --- the IFD handler's side (one session per connection) ---
  struct Session {
    std::shared_ptr<BusDevice> device;
    int generation = 0;
  };
  bool AttachSession(const std::string& session, bool command, uint32_t lun, Session* out);
  void SessionClosed(const Session& s, bool command);
  long Power(const Session& s, uint32_t action, Bytes* atr);
  long Transmit(const Session& s, const Bytes& apdu, size_t capacity, Bytes* reply);
  long Control(const Session& s, uint32_t code, const Bytes& in, size_t capacity, Bytes* out);
  void SetDriverOptions(const Session& s, uint32_t options);
  long GetCapability(const Session& s, uint32_t tag, Bytes* value);
  long Presence(const Session& s, bool fromPoller);
  // pcscd's polling thread waits here after acting on the presence it read.
  // Returns when pcscd should poll the device again, after `timeoutMs`
  // (0: no limit), or when `fd` (the handler's connection) hangs up.
  void WaitEvent(const Session& s, int timeoutMs, int fd);
  // After a command's reply went out: performs the re-enumeration the device
  // asked for, if any.
  void AfterCommand(const Session& s);
  // A client asks pcscd to connect to `reader`: brings pcscd's view of the
  // device in line with whether the device refuses this attempt.
  void ConnectAttempt(const std::string& reader);

private:
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<BusDevice> Find(const std::string& id);
  bool Valid(const BusDevice& d, int generation) const;
  void Arrive(BusDevice& d, Mode mode);   // mu_ held
  void Leave(BusDevice& d);               // mu_ held
  void Note(BusDevice& d, const std::string& event, const nlohmann::json& detail = {});  // mu_ held
  void Wake(BusDevice& d);                // mu_ held
  void SetRefusing(BusDevice& d, bool refusing);                           // mu_ held
  void AwaitPcscdView(std::unique_lock<std::mutex>& lock, BusDevice& d);   // mu_ held
  void Save(BusDevice& d);                // mu_ not held
  void Announce(const std::string& line);
  void Schedule(Clock::time_point when, std::function<void()> task);
  void RunScheduler();

  const RigLayout layout_;
  const ReaderTable table_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<BusDevice>> devices_;
  int nextId_ = 1;
  bool shutdown_ = false;

  std::mutex timerMu_;
  std::condition_variable timerCv_;
  std::multimap<Clock::time_point, std::function<void()>> timers_;
  bool timerStop_ = false;
  std::thread timerThread_;
};

}  // namespace rig
