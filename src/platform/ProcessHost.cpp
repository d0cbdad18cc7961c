#include "platform/ProcessHost.h"

#include "platform/Files.h"
#include "platform/OsVersion.h"
#include "platform/ProgramFiles.h"

namespace rf {
namespace {

class SystemHost : public IProcessHost {
public:
  std::string TempFolder() override { return rf::TempFolder(); }
  bool Exists(const std::string& path) override { return FileExists(path); }
  bool Remove(const std::string& path) override { return RemoveFile(path); }
  bool CreatePrivateFolder(const std::string& parent, std::string& folder) override {
    return rf::CreatePrivateFolder(parent, folder);
  }
  bool RemoveFolder(const std::string& folder) override { return RemoveFolderTree(folder); }

  bool CreateNewFile(const std::string& path, const std::vector<uint8_t>& data) override {
    TNewFile file;
    if (!file.Create(path)) return false;
    const bool written = file.Write(data.data(), data.size());
    if (file.Close() && written) return true;
    RemoveFile(path);
    return false;
  }

  bool LoadResource(const std::string& name, std::vector<uint8_t>& data) override {
    return ReadProgramResource(name, data);
  }

  std::unique_ptr<IChildProcess> Start(const std::string& commandLine, bool visible) override {
    return StartChildProcess(commandLine, visible);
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

  bool read_ = false;
  OsVersion version_;
  bool wow64_ = false;
};

}  // namespace

std::unique_ptr<IProcessHost> SystemProcessHost() { return std::make_unique<SystemHost>(); }

}  // namespace rf
