// One run of the program at a time on this machine. Two runs would both reach
// for the same reader (the second one finds it in DFU mode and starts a flash
// session of its own) and would replace each other's log.
//
// Windows: the named mutex "Global\Corvanex.Reflasher.Run", visible to every
// session; it exists as long as a run holds its handle, so a run that is
// killed releases it with its process. POSIX: an exclusive flock() on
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
