// In-memory stand-ins for the device tree, the device registry and the process
// host, with a hand-driven clock, so the driver environment's decisions can be
// checked without Windows.
#pragma once
#include <algorithm>
#include <iterator>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DeviceRegistry.h"
#include "platform/DeviceTree.h"
#include "platform/ProcessHost.h"

namespace rf::test {

// ---- device tree ----------------------------------------------------------

struct FakeDevice {
  std::string instanceId;
  std::optional<std::string> service;     // nullopt: unreadable
  std::optional<std::string> hardwareId;  // first hardware id; nullopt: unreadable
  // When false, only InstanceId fails; the service, hardware id and flags can still be read.
  bool idReadable = true;
  // When false, RequestPropertyChange still records the instance id but returns false.
  bool propertyChangeWorks = true;
  // Defaults to readable with the value 0; nullopt makes InstallFlags fail.
  std::optional<uint32_t> installFlags = 0u;  // nullopt: unreadable
};

// Shared by the tree and every set it opens, so tests can read the counters and records
// afterwards.
struct FakeTreeState {
  bool available = true;
  bool listReadable = true;
  std::vector<FakeDevice> devices;
  // Counts every OpenPresent call, including those that return null because listReadable is false.
  int setsOpened = 0;
  // Goes up in the FakeDeviceSet constructor and down in its destructor; zero after a test means
  // every set opened was destroyed.
  int setsAlive = 0;
  std::vector<std::string> propertyChanges;  // instance ids, in order
};

class FakeDeviceSet : public IDeviceSet {
public:
  // Holds a plain reference, so the state has to outlive every set made from it.
  explicit FakeDeviceSet(FakeTreeState& state) : state_(state) { ++state_.setsAlive; }
  ~FakeDeviceSet() override { --state_.setsAlive; }

  bool Select(uint32_t index) override {
    // An index past the end clears the selection, so later reads fail until a valid Select.
    device_ = index < state_.devices.size() ? &state_.devices[index] : nullptr;
    return device_ != nullptr;
  }
  bool InstanceId(std::string& id) override {
    if (!device_ || !device_->idReadable) return false;
    id = device_->instanceId;
    return true;
  }
  // With no device selected, nullopt reaches Read, which returns false and leaves the output
  // unchanged.
  bool ServiceName(std::string& name) override { return Read(device_ ? device_->service : std::nullopt, name); }
  bool FirstHardwareId(std::string& id) override { return Read(device_ ? device_->hardwareId : std::nullopt, id); }
  bool RequestPropertyChange() override {
    if (!device_) return false;
    // Records the attempt before reporting the outcome, so failed requests show up in
    // propertyChanges too.
    state_.propertyChanges.push_back(device_->instanceId);
    return device_->propertyChangeWorks;
  }
  bool InstallFlags(uint32_t& flags) override {
    if (!device_ || !device_->installFlags) return false;
    flags = *device_->installFlags;
    return true;
  }

private:
  static bool Read(const std::optional<std::string>& value, std::string& out) {
    if (!value) return false;
    out = *value;
    return true;
  }
  FakeTreeState& state_;
  const FakeDevice* device_ = nullptr;
};

class FakeDeviceTree : public IDeviceTree {
public:
  explicit FakeDeviceTree(std::shared_ptr<FakeTreeState> state) : state_(std::move(state)) {}
  bool Available() const override { return state_->available; }
  std::unique_ptr<IDeviceSet> OpenPresent() override {
    // Counts the attempt before the listReadable check.
    ++state_->setsOpened;
    if (!state_->listReadable) return nullptr;
    return std::make_unique<FakeDeviceSet>(*state_);
  }

private:
  std::shared_ptr<FakeTreeState> state_;
};

// ---- registry -------------------------------------------------------------

struct FakeRegistryState {
  // Existing keys in creation order (full paths, compared case-insensitively).
  std::vector<std::string> keys;
  // Looked up with Lower(path), so entries must be in lower case. Only SubKeyNames honours it;
  // KeyExists still reports such keys.
  std::set<std::string> unreadable;  // keys (lower case) that cannot be opened read-only
  // Makes WriteDword fail without adding any key or recording a write.
  bool writesFail = false;           // no administrator rights
  // Values written: "path|name" (path as given) -> data.
  std::vector<std::pair<std::string, uint32_t>> writes;
  // Each KeyExists, SubKeyNames and WriteDword call adds one.
  int calls = 0;

  static std::string Lower(std::string s) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  bool Has(const std::string& path) const {
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return Lower(k) == Lower(path); });
  }
  // Adds the key and its missing parents.
  void Add(const std::string& path) {
    // Walks each backslash so that parents are added before the key. For "A\\B\\C" it adds "A",
    // then "A\\B", then "A\\B\\C", each in the case given and only if it is missing.
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
      if (!Has(path.substr(0, at))) keys.push_back(path.substr(0, at));
    if (!Has(path)) keys.push_back(path);
  }
};

class FakeDeviceRegistry : public IDeviceRegistry {
public:
  explicit FakeDeviceRegistry(std::shared_ptr<FakeRegistryState> state) : state_(std::move(state)) {}

  bool KeyExists(const std::string& path) override {
    ++state_->calls;
    return state_->Has(path);
  }
  bool SubKeyNames(const std::string& path, std::vector<std::string>& names) override {
    ++state_->calls;
    names.clear();
    // names is cleared first, so callers see an empty list on failure as well.
    if (!state_->Has(path) || state_->unreadable.count(FakeRegistryState::Lower(path))) return false;
    const std::string prefix = FakeRegistryState::Lower(path) + "\\";
    for (const std::string& key : state_->keys) {
      const std::string lower = FakeRegistryState::Lower(key);
      // Lists direct children only. The prefix is compared case-insensitively, and names keep
      // their stored case and creation order. For "Enum\\USB", "Enum\\USB\\VID_X" gives "VID_X",
      // but "Enum\\USB\\VID_X\\1" is skipped.
      if (lower.compare(0, prefix.size(), prefix) == 0 && key.find('\\', prefix.size()) == std::string::npos)
        names.push_back(key.substr(prefix.size()));
    }
    return true;
  }
  bool WriteDword(const std::string& path, const std::string& valueName, uint32_t data) override {
    ++state_->calls;
    if (state_->writesFail) return false;
    // Creates the key and any missing parents, as a real create-then-set would. The write is
    // recorded under the path exactly as given.
    state_->Add(path);
    state_->writes.emplace_back(path + "|" + valueName, data);
    return true;
  }

private:
  std::shared_ptr<FakeRegistryState> state_;
};

// ---- clock and process host -----------------------------------------------

class ManualClock : public IClock {
public:
  // TickMs and SleepMs share now, so a sleep only moves the clock forward and returns at once. Now
  // returns a default LocalTime.
  uint32_t TickMs() override { return now; }
  void SleepMs(uint32_t ms) override { now += ms; }
  LocalTime Now() override { return LocalTime(); }
  // 0xFFFFF000 is 4096 ms before the 32-bit wrap, so code that measures intervals has to subtract
  // as unsigned values.
  uint32_t now = 0xFFFFF000;  // a few seconds before the tick count wraps
};

struct FakeHostState {
  // Ends with the delimiter; CreateNewFile compares a file's folder, delimiter included, with this
  // string exactly.
  std::string tempFolder = "C:\\Users\\op\\AppData\\Local\\Temp\\";
  OsVersion version{6, 1};
  bool wow64 = false;
  std::map<std::string, std::vector<uint8_t>> resources;
  // The entire file system: keys are exact, case-sensitive paths.
  std::map<std::string, std::vector<uint8_t>> files;
  std::set<std::string> undeletable;
  std::set<std::string> refuseCreate;  // names taken by something Exists does not see
  std::vector<std::string> created;
  std::vector<std::string> removed;
  // Private folders: those made, in order, and those that exist now. Files
  // can be created in the temporary folder and in existing private folders.
  bool folderFails = false;
  std::vector<std::string> foldersMade;
  std::set<std::string> folders;
  int existsCalls = 0;

  // The child process.
  bool startFails = false;
  // Measured on the clock from Start; 0 means the child has already ended on the first check.
  uint32_t runsForMs = 0;  // then ends; UINT32_MAX: never ends
  uint32_t exitCode = 0;
  std::vector<std::string> commandLines;
  std::vector<bool> visible;
  std::vector<bool> fileThereAtStart;  // the program file existed when started
  // Has to be set before Start or any wait, since both dereference it.
  ManualClock* clock = nullptr;
};

class FakeChildProcess : public IChildProcess {
public:
  FakeChildProcess(FakeHostState& state, uint32_t startedAt) : state_(state), startedAt_(startedAt) {}
  bool WaitForExit(uint32_t ms) override {
    if (Ended()) return true;
    // Advances the full ms even if the child would end sooner. With runsForMs 5000, five waits of
    // 1000 are needed, and the fifth returns true.
    state_.clock->now += ms;  // the wait itself takes time
    return Ended();
  }
  bool ExitCode(uint32_t& code) override {
    // Fails while the child runs. The code comes from the shared state, so every child reports the
    // same exitCode.
    if (!Ended()) return false;
    code = state_.exitCode;
    return true;
  }

private:
  bool Ended() const {
    // Unsigned subtraction keeps the elapsed time right across the wrap: a start at 0xFFFFF000 and
    // now at 0x800 give 0x1800, which is 6144 ms.
    return state_.runsForMs != UINT32_MAX && static_cast<uint32_t>(state_.clock->now - startedAt_) >= state_.runsForMs;
  }
  FakeHostState& state_;
  uint32_t startedAt_;
};

class FakeProcessHost : public IProcessHost {
public:
  explicit FakeProcessHost(std::shared_ptr<FakeHostState> state) : state_(std::move(state)) {}

  std::string TempFolder() override { return state_->tempFolder; }
  bool Exists(const std::string& path) override {
    ++state_->existsCalls;
    // Sees files only, never folders.
    return state_->files.count(path) != 0;
  }
  bool Remove(const std::string& path) override {
    // Records every attempt, including those that fail for undeletable or missing paths.
    state_->removed.push_back(path);
    if (state_->undeletable.count(path) || !state_->files.count(path)) return false;
    state_->files.erase(path);
    return true;
  }
  bool CreatePrivateFolder(const std::string& parent, std::string& folder) override {
    if (state_->folderFails) return false;
    // Numbered by how many folders were ever made, removed ones included, so a name never repeats:
    // "rf1\\", then "rf2\\". The parent is expected to end with the delimiter.
    folder = parent + "rf" + std::to_string(state_->foldersMade.size() + 1) + "\\";
    state_->foldersMade.push_back(folder);
    state_->folders.insert(folder);
    return true;
  }
  bool RemoveFolder(const std::string& folder) override {
    // Fails for a folder not in folders. It then drops every file whose path starts with the
    // folder's name, without recording anything in removed.
    if (!state_->folders.erase(folder)) return false;
    for (auto file = state_->files.begin(); file != state_->files.end();)
      file = file->first.compare(0, folder.size(), folder) == 0 ? state_->files.erase(file) : std::next(file);
    return true;
  }
  bool CreateNewFile(const std::string& path, const std::vector<uint8_t>& data) override {
    // The folder is everything up to and including the last backslash; a path with no backslash
    // gives "".
    const std::string folder = path.substr(0, path.rfind('\\') + 1);
    if (folder != state_->tempFolder && !state_->folders.count(folder)) return false;
    // Never overwrites, and names in refuseCreate fail even though Exists reports them absent. A
    // refused file is not added to created.
    if (state_->files.count(path) || state_->refuseCreate.count(path)) return false;
    state_->files[path] = data;
    state_->created.push_back(path);
    return true;
  }
  bool LoadResource(const std::string& name, std::vector<uint8_t>& data) override {
    const auto found = state_->resources.find(name);
    if (found == state_->resources.end()) return false;
    data = found->second;
    return true;
  }
  std::unique_ptr<IChildProcess> Start(const std::string& commandLine, bool visible) override {
    // Command line and visibility are recorded even when startFails makes Start return null.
    state_->commandLines.push_back(commandLine);
    state_->visible.push_back(visible);
    // The program is the quoted path at the start of the command line.
    const size_t close = commandLine.find('"', 1);
    state_->fileThereAtStart.push_back(close != std::string::npos &&
                                       state_->files.count(commandLine.substr(1, close - 1)) != 0);
    if (state_->startFails) return nullptr;
    // The child takes the current tick as its start time.
    return std::make_unique<FakeChildProcess>(*state_, state_->clock->now);
  }
  OsVersion Version() override { return state_->version; }
  bool IsWow64() override { return state_->wow64; }

private:
  std::shared_ptr<FakeHostState> state_;
};

}  // namespace rf::test
