/*
 * Keeps the rig's simulated USB devices and tells pcscd about them by writing a file per device to
 * the bus folder and an add or remove line to the udev FIFO. It also answers the IFD handler's
 * calls for a session, refusing any session whose device has left or arrived again since. All
 * device bookkeeping lives under `mu_`, and `changed_` wakes anyone waiting on attach, departure
 * or availability changes. One timer thread runs delayed departures, arrivals and ends of refusal;
 * tokens in each device cancel tasks that newer events have made stale. Arrive and Leave run under
 * `mu_`, while Save and calls that may stall in the model run after it is released.
 */
#include "Bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "UdevLine.h"

// pcsc-lite declares the handler's entry points without C linkage; only the
// status codes are used here.
extern "C" {
#include <ifdhandler.h>
}

namespace {

// How long after the answer to a detach or finish the device drops off the bus.
constexpr int kLeaveAfterReplyMs = 20;
// How long a device stays unavailable after a refused connection when no
// further attempt comes.
constexpr int kRefusalHoldMs = 250;
// How long the bus waits for pcscd to act on a change it must see.
constexpr int kPcscdViewTimeoutMs = 3000;
// Note drops the oldest entry once the timeline grows past this, so a device keeps at most its
// last 200 events.
constexpr size_t kTimelineMax = 200;

// RIG_TRACE=1: the availability bookkeeping goes to the daemon's log too.
bool Tracing() {
  // Read once per process, so setting the variable later has no effect; any value, even "0", turns
  // tracing on.
  static const bool on = std::getenv("RIG_TRACE") != nullptr;
  return on;
}

}  // namespace

namespace rig {

// Shared by `devices_`, the handler's sessions and weak references in scheduled tasks, so it can
// outlive its map entry after an unplug. Every field except `model` is read and written under the
// bus's `mu_`.
struct BusDevice {
  std::string id;
  nlohmann::json config;
  std::unique_ptr<SimReader> model;
  std::chrono::steady_clock::time_point plugged;

  bool unplugged = false;
  bool present = false;
  // Bumped at each arrival; the session name is id plus "." plus this, and a session whose number
  // differs fails Valid.
  int generation = 0;
  UsbIdentity identity;
  std::string stem;    // the reader name without " NN 00"; empty when no bundle entry
  std::string reader;  // the full name, once pcscd opened the channel
  bool attached = false;
  uint64_t arrivalToken = 0;  // cancels a scheduled arrival
  uint64_t refusalToken = 0;  // cancels a scheduled end of unavailability

  // Availability handshake: SetRefusing bumps `availability`, Presence from the poller copies it
  // to `reported`, and WaitEvent then copies `reported` to `seen`; AwaitPcscdView waits for `seen`
  // to reach `availability`.
  uint64_t events = 0;            // bumps wake pcscd's polling thread
  uint64_t eventsAtPresence = 0;  // events when pcscd last polled presence
  bool refusing = false;          // presence fails: pcscd marks the reader unavailable
  uint64_t availability = 0;      // bumps when `refusing` changes
  uint64_t reported = 0;          // availability as last reported to pcscd
  uint64_t seen = 0;              // availability pcscd has acted on
  int connectAttempts = 0;
  int connectsRefused = 0;
  nlohmann::json timeline = nlohmann::json::array();
};

namespace {

// Four hex digits, zero padded, for the udev attributes: 0x0a5c becomes "0a5c".
std::string Hex4Lower(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v);
  return buf;
}

// Upper-case form used in notes and error messages, e.g. "0A5C".
std::string Hex4Upper(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// Writes a sibling ".tmp" file and renames it over `path`, so a reader of the folder sees either
// the old contents or the whole new text. Returns false if opening, writing or renaming fails; the
// callers ignore the result.
bool WriteFileAtomic(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

// The timer thread starts in the initializer list; it is the last member declared in Bus.h, so
// every other member is built before RunScheduler runs.
Bus::Bus(RigLayout layout, ReaderTable table)
    : layout_(std::move(layout)), table_(std::move(table)), timerThread_([this] { RunScheduler(); }) {}

// Shutdown comes first so stalled commands end; then the scheduler stops, and tasks still queued
// are dropped without running. The join waits for a task already running to return.
Bus::~Bus() {
  Shutdown();
  {
    std::lock_guard<std::mutex> lock(timerMu_);
    timerStop_ = true;
  }
  timerCv_.notify_all();
  timerThread_.join();
}

// Runs its body once because of `shutdown_`. Devices are copied out under `mu_` and told to unplug
// after it is released, so the model is never called with the bus lock held.
void Bus::Shutdown() {
  std::vector<std::shared_ptr<BusDevice>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shutdown_) return;
    shutdown_ = true;
    for (auto& [id, d] : devices_) all.push_back(d);
  }
  changed_.notify_all();
  // Ends commands that wait in a stall.
  for (auto& d : all) d->model->Unplugged();
}

// ---------------------------------------------------------------------------
// Scheduler: delayed arrivals and ends of unavailability.

void Bus::Schedule(Clock::time_point when, std::function<void()> task) {
  {
    // A multimap keeps tasks with the same time in insertion order, so two tasks due together run
    // in the order they were scheduled.
    std::lock_guard<std::mutex> lock(timerMu_);
    timers_.emplace(when, std::move(task));
  }
  // Wakes the scheduler so that a task earlier than the one it was waiting for gets a shorter
  // wait.
  timerCv_.notify_all();
}

// Sleeps until the earliest task is due, checking again after every wake-up, since a new task or a
// spurious wake-up may end the wait early. Each task runs with `timerMu_` released, so a task can
// call Schedule or take `mu_` without deadlocking.
void Bus::RunScheduler() {
  std::unique_lock<std::mutex> lock(timerMu_);
  while (!timerStop_) {
    if (timers_.empty()) {
      timerCv_.wait(lock);
      continue;
    }
    auto first = timers_.begin();
    if (Clock::now() < first->first) {
      timerCv_.wait_until(lock, first->first);
      continue;
    }
    auto task = std::move(first->second);
    timers_.erase(first);
    lock.unlock();
    task();
    lock.lock();
  }
}

// ---------------------------------------------------------------------------
// Presence on the bus.

std::shared_ptr<BusDevice> Bus::Find(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second;
}

// Caller holds `mu_`. A stale session fails on any of these: shutdown, unplugged, off the bus, or
// a newer arrival.
bool Bus::Valid(const BusDevice& d, int generation) const {
  return !shutdown_ && !d.unplugged && d.present && d.generation == generation;
}

// `t` is milliseconds since Plug. Keys in `detail` are merged in and may overwrite "t" or "event";
// a detail that is not an object adds nothing.
void Bus::Note(BusDevice& d, const std::string& event, const nlohmann::json& detail) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - d.plugged).count();
  nlohmann::json e = {{"t", ms}, {"event", event}};
  if (detail.is_object())
    for (auto& [k, v] : detail.items()) e[k] = v;
  d.timeline.push_back(std::move(e));
  if (d.timeline.size() > kTimelineMax) d.timeline.erase(d.timeline.begin());
}

// The new `events` count differs from `eventsAtPresence`, which releases WaitEvent so pcscd's
// polling thread polls presence again.
void Bus::Wake(BusDevice& d) {
  ++d.events;
  changed_.notify_all();
}

void Bus::Announce(const std::string& line) {
  // No reader (pcscd not running): nothing to tell; pcscd scans the bus
  // folder when it starts.
  int fd = open(layout_.udevFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // Opening a FIFO write-only and non-blocking fails when nothing has it open for reading, so the
  // line is dropped without blocking.
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t n;
  // Only interrupted writes are retried; any other failure loses the line.
  do {
    n = write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  close(fd);
}

// Steps run in a fixed order. The model changes mode first, so Identity reflects the new
// interface. The generation is bumped before the devnode is built, so the devnode and session
// names match: the second arrival of r1 gets ".../r1.2" and session "r1.2". Refusal state is
// cleared, and `reported` and `seen` are set equal to `availability`, so nothing from the previous
// session is waited on. `stem` stays empty when the bundle has no entry for the new vid:pid, which
// makes WaitAttached fail at once.
void Bus::Arrive(BusDevice& d, Mode mode) {
  d.model->Arrived(mode);
  d.identity = d.model->Identity();
  ++d.generation;
  d.present = true;
  d.attached = false;
  d.reader.clear();
  d.refusing = false;
  ++d.availability;
  d.reported = d.seen = d.availability;
  auto entry = table_.Find(d.identity.vid, d.identity.pid);
  d.stem = entry ? ReaderTable::NameStem(entry->friendlyName, d.identity.interfaceName, d.identity.serial) : "";

  UdevLine line;
  line.sysname = d.id;
  line.attrs["idVendor"] = Hex4Lower(d.identity.vid);
  line.attrs["idProduct"] = Hex4Lower(d.identity.pid);
  line.attrs["bcdDevice"] = Hex4Lower(d.identity.bcdDevice);
  if (!d.identity.serial.empty()) line.attrs["serial"] = d.identity.serial;
  if (!d.identity.product.empty()) line.attrs["product"] = d.identity.product;
  line.attrs["bInterfaceNumber"] = "00";
  line.attrs["bInterfaceClass"] = "0b";
  if (!d.identity.interfaceName.empty()) line.attrs["interface"] = d.identity.interfaceName;
  line.attrs["devnode"] = "/dev/bus/usb/rig/" + d.id + "." + std::to_string(d.generation);
  // The file is written before the add line is announced, so a scan that pcscd starts on that line
  // finds it.
  WriteFileAtomic(layout_.busDir + "/" + d.id, line.Format() + "\n");
  line.action = "add";
  Announce(line.Format());
  Note(d, "arrive", {{"mode", ModeName(mode)},
                     {"session", d.id + "." + std::to_string(d.generation)},
                     {"usb", Hex4Upper(d.identity.vid) + ":" + Hex4Upper(d.identity.pid)},
                     {"served", !d.stem.empty()}});
  Wake(d);
}

// Does nothing when already gone, so a scheduled leave after an unplug or replug is harmless. The
// generation is kept, and old sessions fail Valid through `present`.
void Bus::Leave(BusDevice& d) {
  if (!d.present) return;
  d.present = false;
  d.attached = false;
  unlink((layout_.busDir + "/" + d.id).c_str());
  Announce("remove " + d.id);
  Note(d, "leave");
  Wake(d);
}

// Writes the device's config and model state to its JSON file; called after `mu_` is released.
void Bus::Save(BusDevice& d) {
  nlohmann::json doc = {{"config", d.config}, {"state", d.model->State()}};
  WriteFileAtomic(layout_.devicesDir + "/" + d.id + ".json", doc.dump(2) + "\n");
}

// ---------------------------------------------------------------------------
// The rig command's side.

bool Bus::Plug(nlohmann::json config, std::string* id, std::string* error) {
  if (!config.is_object()) {
    *error = "a device description is a JSON object";
    return false;
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (shutdown_) {
    *error = "the rig is stopping";
    return false;
  }
  // A given id must be new; an id taken by a plugged device is refused, not replaced.
  if (config.contains("id")) {
    if (!config["id"].is_string() || !IsSafeName(config["id"].get<std::string>())) {
      *error = "\"id\" must be letters, digits, '-' or '_' (at most 32)";
      return false;
    }
    if (devices_.count(config["id"].get<std::string>())) {
      *error = "a device with id " + config["id"].get<std::string>() + " is plugged already";
      return false;
    }
  } else {
    std::string next;
    // Generated ids skip names already taken: with "r1" plugged by name and `nextId_` at 1, the
    // loop tries r1, then takes r2.
    do next = "r" + std::to_string(nextId_++);
    while (devices_.count(next));
    config["id"] = next;
  }
  std::string modelError;
  auto model = SimReader::FromJson(config, &modelError);
  if (!model) {
    *error = modelError.empty() ? "the device description was not accepted" : modelError;
    return false;
  }
  // A description without product names takes them from the driver bundle,
  // as pcscd does, so the device and pcscd agree on the reader's name.
  bool named = false;
  // The bundle lookup uses the identity the first model reports, which is then rebuilt from the
  // amended config.
  auto normal = table_.Find(model->IdentityIn(Mode::Normal).vid, model->IdentityIn(Mode::Normal).pid);
  if (normal && !config.contains("product")) {
    config["product"] = normal->friendlyName;
    named = true;
  }
  auto dfu = table_.Find(model->IdentityIn(Mode::Dfu).vid, model->IdentityIn(Mode::Dfu).pid);
  // A "dfu" entry that is present but not an object is left as it is; a missing one is created
  // holding only the product name.
  if (dfu && (!config.contains("dfu") || (config["dfu"].is_object() && !config["dfu"].contains("product")))) {
    config["dfu"]["product"] = dfu->friendlyName;
    named = true;
  }
  if (named) {
    model = SimReader::FromJson(config, &modelError);
    if (!model) {
      *error = modelError;
      return false;
    }
  }
  Mode boot = model->BootMode();
  UsbIdentity face = model->IdentityIn(boot);
  // Only the boot-mode interface must be listed; another mode without a bundle entry is caught
  // later, through an empty stem.
  if (!table_.Find(face.vid, face.pid)) {
    *error = "pcscd would not serve " + Hex4Upper(face.vid) + ":" + Hex4Upper(face.pid) +
             ": the rig's driver bundle does not list it (tests/rig/ifd/Info.plist)";
    return false;
  }
  auto d = std::make_shared<BusDevice>();
  d->id = config["id"].get<std::string>();
  d->config = config;
  d->model = std::move(model);
  d->plugged = Clock::now();
  devices_[d->id] = d;
  Note(*d, "plug");
  // Called under `mu_` after the device is in `devices_`, so the first session name "r1.1" can be
  // attached as soon as the add line is read.
  Arrive(*d, boot);
  *id = d->id;
  lock.unlock();
  Save(*d);
  return true;
}

// Waits on `changed_` until the device is present, attached and in the asked mode. The device is
// looked up again on every pass because Unplug may erase it during the wait. `Mode::Gone` accepts
// any mode.
bool Bus::WaitAttached(const std::string& id, Mode mode, int timeoutMs, std::string* reader,
                       std::string* error) {
  std::unique_lock<std::mutex> lock(mu_);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto it = devices_.find(id);
    if (it == devices_.end()) {
      *error = "no device " + id;
      return false;
    }
    BusDevice& d = *it->second;
    if (d.present && d.stem.empty()) {
      *error = "pcscd does not serve the device's current interface (not in the driver bundle)";
      return false;
    }
    bool inMode = mode == Mode::Gone || d.model->CurrentMode() == mode;
    if (d.present && d.attached && inMode) {
      *reader = d.reader;
      return true;
    }
    // After a time-out or shutdown, the error names the first unmet condition: off the bus, wrong
    // mode, or no channel yet.
    if (shutdown_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (!d.present)
        *error = "the device is not on the bus";
      else if (!inMode)
        *error = std::string("the device did not come up in ") + ModeName(mode) + " mode in time";
      else
        *error = "pcscd did not pick the device up in time (is pcscd running?)";
      return false;
    }
  }
}

bool Bus::Unplug(const std::string& id, std::string* error) {
  std::shared_ptr<BusDevice> d;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = devices_.find(id);
    if (it == devices_.end()) {
      *error = "no device " + id;
      return false;
    }
    d = it->second;
    // Erasing first makes Find fail for new commands. Bumping `arrivalToken` cancels any scheduled
    // arrival, and `unplugged` makes every session of the device fail Valid.
    devices_.erase(it);
    d->unplugged = true;
    ++d->arrivalToken;
    Leave(*d);
    Note(*d, "unplug");
  }
  // Outside `mu_`: ends commands stalled in the model without blocking the bus.
  d->model->Unplugged();
  unlink((layout_.devicesDir + "/" + id + ".json").c_str());
  return true;
}

bool Bus::Replug(const std::string& id, int delayMs, std::string* error) {
  auto d = Find(id);
  if (!d) {
    *error = "no device " + id;
    return false;
  }
  uint64_t token;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The new token cancels arrivals scheduled earlier, such as one queued by AfterCommand, and
    // any later replug or unplug cancels this one.
    token = ++d->arrivalToken;
    Leave(*d);
    Note(*d, "replug", {{"delayMs", delayMs}});
  }
  d->model->Unplugged();
  std::weak_ptr<BusDevice> weak = d;
  // The task holds a weak reference, so a device that is unplugged and released is not kept alive;
  // a negative delay is treated as 0.
  Schedule(Clock::now() + std::chrono::milliseconds(std::max(0, delayMs)), [this, weak, token] {
    auto dev = weak.lock();
    if (!dev) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A device already present, for example brought back by another path, does not arrive twice.
      if (shutdown_ || dev->unplugged || dev->arrivalToken != token || dev->present) return;
      Arrive(*dev, dev->model->BootMode());
    }
    Save(*dev);
  });
  return true;
}

bool Bus::State(const std::string& id, nlohmann::json* state, std::string* error) {
  auto d = Find(id);
  if (!d) {
    *error = "no device " + id;
    return false;
  }
  // The model's state is read before taking `mu_`, keeping the model call out of the bus lock.
  nlohmann::json s = d->model->State();
  std::lock_guard<std::mutex> lock(mu_);
  nlohmann::json bus = {
      {"present", d->present},
      {"session", d->present ? d->id + "." + std::to_string(d->generation) : ""},
      {"arrivals", d->generation},
      {"usb", Hex4Upper(d->identity.vid) + ":" + Hex4Upper(d->identity.pid)},
      {"served", !d->stem.empty()},
      {"attached", d->attached},
      {"reader", d->reader},
      {"readerStem", d->stem},
      {"unavailable", d->refusing},
      {"connectAttempts", d->connectAttempts},
      {"connectsRefused", d->connectsRefused},
      {"timeline", d->timeline},
  };
  s["bus"] = bus;
  *state = s;
  return true;
}

// `devices_` is a std::map, so the list is ordered by id as strings: "r10" comes before "r2".
nlohmann::json Bus::List() {
  std::lock_guard<std::mutex> lock(mu_);
  nlohmann::json out = nlohmann::json::array();
  for (auto& [id, d] : devices_)
    out.push_back({{"id", id}, {"present", d->present}, {"attached", d->attached}, {"reader", d->reader}});
  return out;
}

bool Bus::SetFaults(const std::string& id, const nlohmann::json& faults, std::string* error) {
  auto d = Find(id);
  if (!d) {
    *error = "no device " + id;
    return false;
  }
  // The model fills `error` on rejection; nothing is noted or saved then.
  if (!d->model->SetFaults(faults, error)) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Note(*d, "faults");
  }
  Save(*d);
  return true;
}

bool Bus::SetCard(const std::string& id, bool present, std::string* error) {
  auto d = Find(id);
  if (!d) {
    *error = "no device " + id;
    return false;
  }
  // Not saved to the device file, unlike faults.
  d->model->SetCardPresent(present);
  std::lock_guard<std::mutex> lock(mu_);
  Note(*d, present ? "card in" : "card out");
  Wake(*d);  // pcscd polls the card presence at once
  return true;
}

bool Bus::SetEscape(const std::string& id, bool enabled, std::string* error) {
  auto d = Find(id);
  if (!d) {
    *error = "no device " + id;
    return false;
  }
  d->model->SetEscapeEnabled(enabled);
  std::lock_guard<std::mutex> lock(mu_);
  Note(*d, enabled ? "escape enabled" : "escape disabled");
  return true;
}

// ---------------------------------------------------------------------------
// The IFD handler's side.

bool Bus::AttachSession(const std::string& session, bool command, uint32_t lun, Session* out) {
  // The split is at the last '.': "r1.2" gives id "r1" and generation 2. std::stoi accepts a
  // leading number such as "2x" and throws on none or on overflow.
  size_t dot = session.rfind('.');
  if (dot == std::string::npos) return false;
  std::string id = session.substr(0, dot);
  int generation = 0;
  try {
    generation = std::stoi(session.substr(dot + 1));
  } catch (...) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(id);
  if (it == devices_.end() || !Valid(*it->second, generation)) return false;
  BusDevice& d = *it->second;
  out->device = it->second;
  out->generation = generation;
  // Only the command channel gives the reader its name and marks it attached; an event channel
  // just binds to the session.
  if (command) {
    // pcscd numbers the readers of one driver in the name's "NN" and passes
    // the same number as the top half of the Lun.
    char tail[16];
    // Example: Lun 0x00010000 gives " 01 00", so the reader becomes the stem followed by " 01 00".
    std::snprintf(tail, sizeof tail, " %02X 00", (lun >> 16) & 0xFF);
    d.reader = d.stem + tail;
    d.attached = true;
    Note(d, "attach", {{"reader", d.reader}});
    changed_.notify_all();
  }
  return true;
}

// Observers carry no device. A closed channel of an older session leaves a newer session's
// attachment alone.
void Bus::SessionClosed(const Session& s, bool command) {
  if (!s.device || !command) return;
  std::lock_guard<std::mutex> lock(mu_);
  BusDevice& d = *s.device;
  if (d.generation == s.generation && d.attached) {
    d.attached = false;
    Note(d, "channel closed");
    changed_.notify_all();
  }
}

long Bus::Power(const Session& s, uint32_t action, Bytes* atr) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Validity is checked under `mu_`, but the model runs with the lock released, so a stalled
    // command does not block the bus.
    if (!Valid(*s.device, s.generation)) return IFD_NO_SUCH_DEVICE;
  }
  switch (action) {
    case IFD_POWER_UP:
    case IFD_RESET: return s.device->model->PowerUp(atr);
    case IFD_POWER_DOWN: return s.device->model->PowerDown();
    default: return IFD_COMMUNICATION_ERROR;
  }
}

long Bus::Transmit(const Session& s, const Bytes& apdu, size_t capacity, Bytes* reply) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!Valid(*s.device, s.generation)) return IFD_NO_SUCH_DEVICE;
  }
  long rc = s.device->model->Transmit(apdu, reply);
  (void)capacity;  // the handler checks the reply against pcscd's buffer
  return rc;
}

// No validity check here: the options reach the model even for a session whose device has left.
void Bus::SetDriverOptions(const Session& s, uint32_t options) { s.device->model->SetDriverOptions(options); }

long Bus::Control(const Session& s, uint32_t code, const Bytes& in, size_t capacity, Bytes* out) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!Valid(*s.device, s.generation)) return IFD_NO_SUCH_DEVICE;
  }
  return s.device->model->Control(code, in, capacity, out);
}

long Bus::GetCapability(const Session& s, uint32_t tag, Bytes* value) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!Valid(*s.device, s.generation)) return IFD_NO_SUCH_DEVICE;
  }
  return s.device->model->GetCapability(tag, value);
}

// Only a poll from pcscd's polling thread records what was reported and which events it has
// consumed; other presence queries change nothing.
long Bus::Presence(const Session& s, bool fromPoller) {
  std::lock_guard<std::mutex> lock(mu_);
  BusDevice& d = *s.device;
  if (!Valid(d, s.generation)) return IFD_NO_SUCH_DEVICE;
  if (fromPoller) {
    d.reported = d.availability;
    d.eventsAtPresence = d.events;
  }
  if (Tracing())
    std::fprintf(stderr, "trace presence refusing=%d availability=%llu\n", d.refusing,
                 static_cast<unsigned long long>(d.availability));
  // Failing the presence query is how a refusing device shows pcscd an unavailable reader,
  // whatever the card state is.
  if (d.refusing) return IFD_COMMUNICATION_ERROR;
  return d.model->IconPresent() ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}

// Holds `mu_` except while waiting on `changed_`.
void Bus::WaitEvent(const Session& s, int timeoutMs, int fd) {
  std::unique_lock<std::mutex> lock(mu_);
  BusDevice& d = *s.device;
  // pcscd's polling thread comes here after it has acted on the presence it
  // just read: what was reported is now pcscd's view. A request left over
  // on a connection the handler has already closed (an interrupted wait)
  // proves nothing.
  pollfd alive{fd, POLLRDHUP, 0};
  bool closed = poll(&alive, 1, 0) > 0 && (alive.revents & (POLLRDHUP | POLLHUP | POLLERR));
  if (closed) return;
  // Promoting `reported` to `seen` here, and waking AwaitPcscdView, is what lets ConnectAttempt
  // return.
  if (d.generation == s.generation && d.seen != d.reported) {
    d.seen = d.reported;
    changed_.notify_all();
  }
  if (Tracing())
    std::fprintf(stderr, "trace wait-enter seen=%llu\n", static_cast<unsigned long long>(d.seen));
  // A `timeoutMs` of 0 or less means no limit.
  auto deadline = timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point::max();
  // A device that left the bus has nothing more to report here: pcscd learns
  // of the departure from udev and then stops this thread. (Waking it would
  // only make pcscd poll a vanished device, which costs its thread a second:
  // pcscd sleeps after every IFD_NO_SUCH_DEVICE.)
  auto pending = [&] { return Valid(d, s.generation) && d.events != d.eventsAtPresence; };
  while (!shutdown_ && !pending() && Clock::now() < deadline) {
    // The wait is cut into 200 ms slices so the hang-up check below runs even if nothing notifies.
    changed_.wait_for(lock, std::chrono::milliseconds(200));
    // The handler shuts its connection down when pcscd stops the polling
    // thread; notice that without waiting for the time-out.
    pollfd p{fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
  }
}

// Runs without `mu_` once a command's reply is out. It consumes the model's pending transition and
// schedules a leave, and an arrival unless the next mode is Gone. Both tasks share one token, so a
// replug or unplug in between cancels them.
void Bus::AfterCommand(const Session& s) {
  BusDevice& d = *s.device;
  Transition t = d.model->TakeTransition();
  if (!t.pending) return;
  std::weak_ptr<BusDevice> weak = s.device;
  int generation = s.generation;
  uint64_t token;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A transition asked for by a session that is already stale is dropped.
    if (d.unplugged || d.generation != generation) return;
    token = ++d.arrivalToken;
    Note(d, "transition", {{"next", ModeName(t.next)}, {"delayMs", t.delayMs}});
  }
  // A reader resets a moment after its answer has gone out; the client that
  // asked usually closes its connection first.
  auto now = Clock::now();
  Schedule(now + std::chrono::milliseconds(kLeaveAfterReplyMs), [this, weak, generation, token] {
    auto dev = weak.lock();
    if (!dev) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The generation check keeps this task from pulling a device that has already come back
      // under a newer session.
      if (shutdown_ || dev->unplugged || dev->generation != generation || dev->arrivalToken != token) return;
      Leave(*dev);
    }
    Save(*dev);
  });
  if (t.next == Mode::Gone) return;
  Mode next = t.next;
  // The delay runs from leaving the bus to coming back.
  int delay = kLeaveAfterReplyMs + std::max(1, t.delayMs);
  Schedule(now + std::chrono::milliseconds(delay), [this, weak, token, next] {
    auto dev = weak.lock();
    if (!dev) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (shutdown_ || dev->unplugged || dev->arrivalToken != token || dev->present) return;
      Arrive(*dev, next);
    }
    Save(*dev);
  });
}

// Does nothing when the state is unchanged, so `availability` counts only real changes and
// AwaitPcscdView waits only when there is something to see.
void Bus::SetRefusing(BusDevice& d, bool refusing) {
  if (d.refusing == refusing) return;
  d.refusing = refusing;
  ++d.availability;
  Note(d, refusing ? "unavailable" : "available");
  Wake(d);
}

// Blocks, with `lock` held except while waiting, until pcscd has acted on the latest availability
// (`seen` equals `availability`). It also stops when the device leaves, detaches or arrives again,
// at shutdown, or silently after 3 s.
void Bus::AwaitPcscdView(std::unique_lock<std::mutex>& lock, BusDevice& d) {
  int generation = d.generation;
  auto deadline = Clock::now() + std::chrono::milliseconds(kPcscdViewTimeoutMs);
  while (!shutdown_ && d.present && d.attached && d.generation == generation && d.seen != d.availability) {
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
}

// Blocks the caller until pcscd has acted on the refusal or acceptance, so the client's connect
// meets the reader in the matching state.
void Bus::ConnectAttempt(const std::string& reader) {
  std::shared_ptr<BusDevice> dev;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Matches by full reader name among attached devices; if several match, the last in id order
    // wins.
    for (auto& [id, d] : devices_)
      if (d->present && d->attached && d->reader == reader) dev = d;
  }
  if (!dev) return;
  // Asked outside `mu_`; the device is checked again after relocking, since it may have left
  // meanwhile.
  bool refuse = dev->model->ConsumeConnectRefusal();
  std::unique_lock<std::mutex> lock(mu_);
  BusDevice& d = *dev;
  if (!d.present || !d.attached) return;
  ++d.connectAttempts;
  if (refuse) {
    ++d.connectsRefused;
    SetRefusing(d, true);
    // Without a further attempt the device answers again after a moment.
    uint64_t token = ++d.refusalToken;
    int generation = d.generation;
    std::weak_ptr<BusDevice> weak = dev;
    Schedule(Clock::now() + std::chrono::milliseconds(kRefusalHoldMs), [this, weak, token, generation] {
      auto later = weak.lock();
      if (!later) return;
      std::lock_guard<std::mutex> inner(mu_);
      // A refusal end that comes due after a new arrival is ignored; Arrive has already cleared
      // `refusing`.
      if (later->refusalToken == token && later->generation == generation) SetRefusing(*later, false);
    });
  } else {
    ++d.refusalToken;
    SetRefusing(d, false);
  }
  AwaitPcscdView(lock, d);
  if (Tracing())
    std::fprintf(stderr, "trace connect %s refuse=%d availability=%llu seen=%llu reported=%llu\n", reader.c_str(),
                 refuse, static_cast<unsigned long long>(d.availability), static_cast<unsigned long long>(d.seen),
                 static_cast<unsigned long long>(d.reported));
}

}  // namespace rig
