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
// killed releases them with its process. POSIX: an exclusive flock() on
// "reflasher.lock" in $RUNTIME_DIRECTORY when set, else in /run/lock (the
// system's lock folder), else in the temporary folder; the file is opened
// without following a link, and the lock goes with the process.
#pragma once
#include <cstdint>

namespace rf {

class TRunLock {
public:
  enum class TResult {
    Acquired,  // this process holds the lock until Release or its end
    Taken,     // another run holds it
    Failed,    // the lock could not be set up: nothing is known
  };

  TRunLock() = default;
  ~TRunLock() { Release(); }
  TRunLock(const TRunLock&) = delete;
  TRunLock& operator=(const TRunLock&) = delete;

  TResult Acquire();
  void Release();
  bool Held() const { return handle_ != kNone; }

private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;  // mutex HANDLE or file descriptor
};

}  // namespace rf
