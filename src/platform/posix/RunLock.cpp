#include "platform/RunLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"

namespace rf {
namespace {

constexpr char kLockName[] = "reflasher.lock";

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LockFolder() {
  const char* runtime = std::getenv("RUNTIME_DIRECTORY");
  if (runtime && *runtime) {
    std::string folder = runtime;
    // systemd may list several folders separated by ':'; the first one counts.
    if (const auto colon = folder.find(':'); colon != std::string::npos) folder.resize(colon);
    if (!folder.empty()) {
      if (folder.back() != '/') folder += '/';
      return folder;
    }
  }
  if (IsFolder("/run/lock")) return "/run/lock/";
  return TempFolder();
}

// Opens the lock file read-only, creating it when it is missing. An existing
// file is opened without O_CREAT: in a sticky shared folder the kernel may
// refuse O_CREAT on a file another user made (protected_regular).
int OpenLockFile(const std::string& path) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) continue;  // made by another run meanwhile
    }
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  return -1;
}

}  // namespace

TRunLock::TResult TRunLock::Acquire() {
  if (Held()) return TResult::Acquired;
  const int fd = OpenLockFile(LockFolder() + kLockName);
  if (fd < 0) return TResult::Failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    ::close(fd);
    return taken ? TResult::Taken : TResult::Failed;
  }
  handle_ = fd;
  return TResult::Acquired;
}

void TRunLock::Release() {
  if (!Held()) return;
  ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

}  // namespace rf
