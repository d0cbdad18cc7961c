// What the driver environment needs from the operating system to run a helper
// tool: the temporary folder, private folders in it, exclusive file creation,
// the program's own resources, child processes, and the Windows version and
// WOW64 state.
// The system host builds on Files.h and OsVersion.h; tests put a fake in its place.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rf {

// A started child process; destroying it closes the handles, it does not stop
// the process.
class IChildProcess {
public:
  virtual ~IChildProcess() = default;

  // Waits up to `ms` milliseconds (0: just looks); true when it has ended.
  virtual bool WaitForExit(uint32_t ms) = 0;

  // The exit code of an ended process; false while it runs or when unreadable.
  virtual bool ExitCode(uint32_t& code) = 0;
};

struct OsVersion {
  unsigned major = 0;
  unsigned minor = 0;
};

class IProcessHost {
public:
  virtual ~IProcessHost() = default;

  // The user's temporary folder, always ending in a path delimiter.
  virtual std::string TempFolder() = 0;

  // A file of that name exists.
  virtual bool Exists(const std::string& path) = 0;

  // Deletes the file (a link itself, never its target).
  virtual bool Remove(const std::string& path) = 0;

  // A new folder in `parent` that only the system and administrators may
  // change, under an unpredictable name (CreatePrivateFolder); its path with
  // a trailing delimiter. False when none could be made.
  virtual bool CreatePrivateFolder(const std::string& parent, std::string& folder) = 0;

  // Removes the folder and everything in it (RemoveFolderTree); true when it
  // is gone.
  virtual bool RemoveFolder(const std::string& folder) = 0;

  // Creates the file only when nothing of that name exists (no existing file
  // or link is ever written through) and writes `data` into it. A file that
  // was created but could not be written completely is removed again. The
  // system host then holds it (THeldFile) until the next Start has created
  // its process or Remove removes it.
  virtual bool CreateNewFile(const std::string& path, const std::vector<uint8_t>& data) = 0;

  // The whole raw-data resource of that name the program carries
  // (ReadProgramResource: built-in bytes, else the executable's RT_RCDATA).
  virtual bool LoadResource(const std::string& name, std::vector<uint8_t>& data) = 0;

  // Starts a process from a complete command line (program path in double
  // quotes, then its arguments) without handle inheritance, in its own process
  // group, hidden unless `visible`; nullptr when it cannot be started.
  virtual std::unique_ptr<IChildProcess> Start(const std::string& commandLine, bool visible) = 0;

  // The Windows version; 0.0 where there is none.
  virtual OsVersion Version() = 0;

  // The program runs as a 32-bit process on 64-bit Windows.
  virtual bool IsWow64() = 0;
};

// The running program's host.
std::unique_ptr<IProcessHost> SystemProcessHost();

// The platform parts of the system host. Windows: CreateProcessW and the
// executable's RT_RCDATA resources. POSIX: neither exists (nullptr / false).
std::unique_ptr<IChildProcess> StartChildProcess(const std::string& commandLine, bool visible);
bool LoadProgramResource(const std::string& name, std::vector<uint8_t>& data);

}  // namespace rf
