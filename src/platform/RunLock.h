// One run of the program at a time on this machine. Two runs would both reach
// for the same reader (the second one finds it in DFU mode and starts a flash
// session of its own) and would replace each other's log.
//
// Windows: a run holding the Administrators group (SYSTEM, an elevated
// administrator) locks the mutex "Run" in the private namespace
// "Corvanex.Reflasher" whose boundary holds the Administrators SID, which no
// other account can create or enter; it also holds the machine-wide mutex
// "Global\Corvanex.Reflasher.Run" (SYSTEM and Administrators only), which
// runs without the group and earlier versions see, and takes one that SYSTEM
// or Administrators made for another run's. A run without the group (or a
// system without private namespaces) has only the machine-wide mutex: one
// made by any account but SYSTEM, Administrators or this user fails the lock.
// The mutexes exist as long as a run holds their handles, so a run that is
// killed releases them with its process.
//
// POSIX: an exclusive flock() on one
// fixed file. A root run (every run that can update a reader for the whole
// machine) locks "/run/reflasher/reflasher.lock": the folder is made 0755 and
// must be root's and writable by nobody else, the file is made 0644 whatever
// the umask, and anything but a regular file of root's at the name (a link,
// a FIFO, a folder) fails the lock rather than leaving the run unguarded.
// No environment variable moves it. A run without root rights cannot take
// that lock (it could then hold it against root's runs): it finds the lock
// taken while a root run holds it, and otherwise locks "reflasher.lock" in
// its own $XDG_RUNTIME_DIR, which guards it against its own other runs only;
// a root run started after it does not see it. The lock goes with the process.
#pragma once
#include <cstdint>
#include <string>

namespace rf {

class TRunLock {
public:
  enum class TResult {
    Acquired,  // this process holds the lock until Release or its end
    Taken,     // another run holds it
    Failed,    // the lock could not be set up: nothing is known (Error says why)
  };

  // Tests only: the folder that stands for /run/reflasher (empty: the real
  // one). The checks on it are the same. POSIX only.
  static void UseFolderForTests(const std::string& folder);
  // The root run's lock file. POSIX only.
  static std::string RootLockPath();

  TRunLock() = default;
  ~TRunLock() { Release(); }
  TRunLock(const TRunLock&) = delete;
  TRunLock& operator=(const TRunLock&) = delete;

  TResult Acquire();
  void Release();
  bool Held() const { return handle_ != kNone; }
  // Why the last Acquire failed, with the system's reason where a call
  // failed ("cannot open /run/reflasher/reflasher.lock: EROFS (30): Read-only
  // file system"); empty when it did not or nothing is known.
  const std::string& Error() const { return error_; }

private:
  // Failed, with Error() in the trace.
  TResult Failed();

  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;  // mutex HANDLE or file descriptor
  std::string error_;
};

}  // namespace rf
