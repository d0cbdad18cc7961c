#include "platform/RunLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SysError.h"
#include "platform/Trace.h"

namespace rf {
namespace {

// "what: the system's reason" for the call that just failed.
std::string Because(const std::string& what, const TSysError& why) { return what + ": " + why.Format(); }

constexpr char kLockName[] = "reflasher.lock";
// The machine's lock folder: made by root, written by root only.
constexpr char kRootFolder[] = "/run/reflasher";

std::string& FolderOverride() {
  static std::string folder;
  return folder;
}

std::string RootFolder() { return FolderOverride().empty() ? kRootFolder : FolderOverride(); }

// The root folder, made when missing (0755, whatever the umask), and checked:
// a folder (not a link), root's, and writable by nobody else. Anyone who could
// write there could hold or replace the lock.
bool PrepareRootFolder(const std::string& folder, std::string& error) {
  if (::mkdir(folder.c_str(), 0755) == 0) {
    if (::chmod(folder.c_str(), 0755) != 0) {
      const TSysError why = LastSysError();
      error = Because("cannot set the mode of " + folder, why);
      return false;
    }
  } else if (errno != EEXIST) {
    const TSysError why = LastSysError();
    error = Because("cannot create " + folder, why);
    return false;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    const TSysError why = LastSysError();
    error = Because("cannot look at " + folder, why);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = folder + " is not a folder";
    return false;
  }
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = folder + " is not root's alone (owner or mode)";
    return false;
  }
  return true;
}

// The user's own runtime folder: $XDG_RUNTIME_DIR when it is an absolute
// path naming a folder of this user that nobody else can write.
bool UserFolder(std::string& folder, std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') {
    error = "XDG_RUNTIME_DIR is not set";
    return false;
  }
  folder = runtime;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = folder + " is not a private folder of this user";
    return false;
  }
  return true;
}

// Opens the lock file read-only, creating it (0644, whatever the umask) when
// it is missing. Anything but a regular file of the folder's owner at the
// name (a link, a FIFO, a folder) fails: the run is never left without a lock
// through it.
int OpenLockFile(const std::string& path, uid_t owner, std::string& error) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) continue;  // made by another run meanwhile
      if (fd >= 0 && ::fchmod(fd, 0644) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd < 0) {
      const TSysError why = LastSysError();
      error = Because("cannot open " + path, why);
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner) {
      ::close(fd);
      error = path + " is not a regular file of its folder's owner";
      return -1;
    }
    return fd;
  }
  error = "cannot create " + path;
  return -1;
}

// A run without root rights cannot hold the machine's lock, but it can see
// whether a root run holds it: a shared lock that is refused means yes.
bool RootRunUnderWay() {
  const std::string path = RootFolder() + "/" + kLockName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool taken = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0)
    taken = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also lets a granted shared lock go at once
  return taken;
}

}  // namespace

void TRunLock::UseFolderForTests(const std::string& folder) { FolderOverride() = folder; }

std::string TRunLock::RootLockPath() { return RootFolder() + "/" + kLockName; }

TRunLock::TResult TRunLock::Acquire() {
  if (Held()) return TResult::Acquired;
  error_.clear();
  const bool root = ::geteuid() == 0;
  std::string folder;
  if (root) {
    folder = RootFolder();
    if (!PrepareRootFolder(folder, error_)) return Failed();
  } else {
    if (RootRunUnderWay()) return TResult::Taken;
    if (!UserFolder(folder, error_)) return Failed();
  }
  const int fd = OpenLockFile(folder + "/" + kLockName, ::geteuid(), error_);
  if (fd < 0) return Failed();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const TSysError why = LastSysError();
    const bool taken = why.Code == static_cast<uint32_t>(EWOULDBLOCK);
    ::close(fd);
    if (taken) return TResult::Taken;
    error_ = Because("cannot lock " + folder + "/" + kLockName, why);
    return Failed();
  }
  handle_ = fd;
  return TResult::Acquired;
}

TRunLock::TResult TRunLock::Failed() {
  if (Tracing()) Trace("run lock could not be set up: " + error_);
  return TResult::Failed;
}

void TRunLock::Release() {
  if (!Held()) return;
  ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

}  // namespace rf
