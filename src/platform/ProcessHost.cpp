#include "platform/ProcessHost.h"

#include <map>

#include "platform/Files.h"
#include "platform/OsVersion.h"
#include "platform/ProgramFiles.h"

namespace rf {
namespace {

class SystemHost : public IProcessHost {
public:
  std::string TempFolder() override { return rf::TempFolder(); }
  bool Exists(const std::string& path) override { return FileExists(path); }
  bool Remove(const std::string& path) override {
    held_.erase(path);
    return RemoveFile(path);
  }
  bool CreatePrivateFolder(const std::string& parent, std::string& folder) override {
    return rf::CreatePrivateFolder(parent, folder);
  }
  bool RemoveFolder(const std::string& folder) override { return RemoveFolderTree(folder); }

  bool CreateNewFile(const std::string& path, const std::vector<uint8_t>& data) override {
    TNewFile file;
    if (!file.Create(path)) return false;
    const bool written = file.Write(data.data(), data.size());
    // From here until the program started from it has been created, nobody
    // changes it: what runs is what was written.
    auto held = std::make_unique<THeldFile>();
    if (file.Close() && written && held->Open(path, data)) {
      held_[path] = std::move(held);
      return true;
    }
    RemoveFile(path);
    return false;
  }

  bool LoadResource(const std::string& name, std::vector<uint8_t>& data) override {
    return ReadProgramResource(name, data);
  }

  std::unique_ptr<IChildProcess> Start(const std::string& commandLine, bool visible) override {
    std::unique_ptr<IChildProcess> process = StartChildProcess(commandLine, visible);
    held_.clear();
    return process;
  }

  OsVersion Version() override {
    ReadOnce();
    return version_;
  }

  bool IsWow64() override {
    ReadOnce();
    return wow64_;
  }

private:
  void ReadOnce() {
    if (read_) return;
    read_ = true;
    WindowsVersionInfo info;
    if (ReadWindowsVersion(info)) {
      version_.major = info.major;
      version_.minor = info.minor;
    }
    wow64_ = info.isWow64;
  }

  // The files made by CreateNewFile, until a program has been started.
  std::map<std::string, std::unique_ptr<THeldFile>> held_;
  bool read_ = false;
  OsVersion version_;
  bool wow64_ = false;
};

}  // namespace

std::unique_ptr<IProcessHost> SystemProcessHost() { return std::make_unique<SystemHost>(); }

}  // namespace rf
