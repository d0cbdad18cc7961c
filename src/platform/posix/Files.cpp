#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Trace.h"

namespace rf {
namespace {

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

char PathDelimiter() { return '/'; }

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = (dir && *dir) ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

namespace {

std::string& LogFolderOverride() {
  static std::string folder;
  return folder;
}

// Makes the folder and its missing parents (0755, or 0700 for those made
// for a user: the state of one user is nobody else's).
bool MakeFolders(const std::string& folder, mode_t mode, TSysError& reason) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      const TSysError why = LastSysError();
      reason = NoteFailure("make folder " + part, why);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  return true;
}

}  // namespace

void UseLogFolderForTests(const std::string& folder) { LogFolderOverride() = folder; }

bool LogFolder(std::string& folder, TSysError* reason) {
  TSysError ignored;
  TSysError& why = reason ? *reason : ignored;
  why = TSysError();
  const uid_t user = ::geteuid();
  if (!LogFolderOverride().empty()) {
    folder = LogFolderOverride();
  } else if (user == 0) {
    folder = "/var/log/reflasher/";
  } else {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state && *state == '/') {
      folder = std::string(state) + "/reflasher/";
    } else if (home && *home == '/') {
      folder = std::string(home) + "/.local/state/reflasher/";
    } else {
      folder.clear();
      why = TextError("neither XDG_STATE_HOME nor HOME is an absolute path");
      return false;
    }
  }
  while (folder.size() > 1 && folder[folder.size() - 2] == '/') folder.pop_back();
  if (folder.back() != '/') folder += '/';
  const std::string path = folder.substr(0, folder.size() - 1);
  if (!MakeFolders(path, user == 0 ? 0755 : 0700, why)) return false;
  // The fixed name is replaced by rename(): nobody else may write the folder.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    why = LastSysError();
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != user || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = TextError(path + " is not a folder of this user's that nobody else may write");
    return false;
  }
  return true;
}

TNewFile::~TNewFile() { Close(); }

TNewFile::OpenResult TNewFile::OpenNew(const std::string& path) {
  // O_EXCL with O_CREAT already refuses a symbolic link at the name; O_NOFOLLOW
  // says so once more.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return OpenResult::NameTaken;
    const TSysError why = LastSysError();
    NoteFailure("create " + path, why);
    return OpenResult::Failed;
  }
  handle_ = fd;
  path_ = path;
  failed_ = false;
  return OpenResult::Created;
}

bool TNewFile::IsOpen() const { return handle_ >= 0; }

bool TNewFile::Write(const void* data, size_t size) {
  if (!IsOpen() || failed_) return false;
  if (!WriteAll(static_cast<int>(handle_), data, size)) failed_ = true;
  return !failed_;
}

bool TNewFile::Close() {
  if (!IsOpen()) return false;
  const bool closed = ::close(static_cast<int>(handle_)) == 0;
  handle_ = -1;
  return closed && !failed_;
}

bool CreatePrivateFolder(const std::string& parent, std::string& folder) {
  folder.clear();
  std::string path = parent + "rfXXXXXX";
  if (!::mkdtemp(path.data())) {
    const TSysError why = LastSysError();
    NoteFailure("make a private folder in " + parent, why);
    return false;
  }
  folder = path + '/';
  return true;
}

namespace {

// Removes the folder `name` in parentFd with everything in it; links are
// removed, never followed (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW).
bool RemoveTreeAt(int parentFd, const char* name) {
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool removed = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    struct stat st {};
    if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      if (!RemoveTreeAt(fd, child.c_str())) removed = false;
    } else if (::unlinkat(fd, child.c_str(), 0) != 0) {
      removed = false;
    }
  }
  ::closedir(dir);
  return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && removed;
}

}  // namespace

bool RemoveFolderTree(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path == "/") return false;
  return RemoveTreeAt(AT_FDCWD, path.c_str());
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool THeldFile::Open(const std::string& path, const std::vector<uint8_t>& expected) {
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const TSysError why = LastSysError();
    NoteFailure("open " + path, why);
    return false;
  }
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == expected.size();
  std::vector<uint8_t> data(same ? expected.size() : 0);
  size_t done = 0;
  while (same && done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (!same || done != data.size() || data != expected) {
    ::close(fd);
    NoteFailure("hold " + path, TextError("not the file that was written"));
    return false;
  }
  handle_ = fd;
  return true;
}

void THeldFile::Close() {
  if (!IsOpen()) return;
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

TTempCopy::OpenResult TTempCopy::OpenNew(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return OpenResult::NameTaken;
    const TSysError why = LastSysError();
    NoteFailure("create " + path, why);
    return OpenResult::Failed;
  }
  handle_ = fd;
  path_ = path;
  return OpenResult::Created;
}

bool TTempCopy::WriteContent(const void* data, size_t size) { return WriteAll(static_cast<int>(handle_), data, size); }

void TTempCopy::ReleaseName() {
  if (!Held() || path_.empty()) return;
  // Only while the name still is this copy: never another file put there.
  struct stat held {};
  struct stat named {};
  if (::fstat(static_cast<int>(handle_), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    ::unlink(path_.c_str());
  }
}

void TTempCopy::Release() {
  if (!Held()) return;
  ReleaseName();
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

TReadStatus ReadFileBytes(const std::string& path, size_t minSize, size_t maxSize, std::vector<uint8_t>& data) {
  data.clear();
  // O_NONBLOCK: a FIFO at the name fails the regular-file check instead of
  // blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return TReadStatus::Missing;
    const TSysError why = LastSysError();
    NoteFailure("open " + path, why);
    return TReadStatus::Unreadable;
  }
  TReadStatus status = TReadStatus::Unreadable;
  TSysError why = TextError("not a regular file");
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size < minSize || size > maxSize) {
      status = TReadStatus::SizeOutOfRange;
    } else {
      data.resize(static_cast<size_t>(size));
      size_t done = 0;
      while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = LastSysError();
        if (n == 0) why = TextError("shorter than it was a moment before");
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      status = done == data.size() ? TReadStatus::Ok : TReadStatus::Unreadable;
      if (status != TReadStatus::Ok) data.clear();
    }
  }
  ::close(fd);
  if (status == TReadStatus::Unreadable) NoteFailure("read " + path, why);
  return status;
}

bool TAppendFile::Start(const std::string& path, const std::string& data) {
  Close();
  error_ = TSysError();
  // The data goes to a file of its own, created exclusively beside the name,
  // which then takes the name in one step: a process ended at any moment
  // leaves the old content or the new one, never an empty file. rename()
  // replaces the name itself and never follows a link there.
  std::string side = path + ".XXXXXX";
  int fd = ::mkostemp(side.data(), O_CLOEXEC);
  if (fd >= 0) {
    const bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, data.data(), data.size()) &&
                    ::rename(side.c_str(), path.c_str()) == 0;
    if (!ok) {
      ::close(fd);
      ::unlink(side.c_str());
      fd = -1;
    }
  }
  if (fd < 0) {
    // No file beside it, or the name cannot be taken over (a file of another
    // user in a shared folder, a folder): in place, if at all. O_NOFOLLOW: a
    // link planted at the name is not followed; O_NONBLOCK: a FIFO planted
    // there fails at once instead of blocking; only a regular file is written.
    // The file is checked before it is emptied: a regular file with no
    // other name (a hard link would carry the write to another file).
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    TSysError why;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
      why = LastSysError();
    else if (!S_ISREG(st.st_mode))
      why = TextError("not a regular file");
    else if (st.st_nlink != 1)
      why = TextError("a file with more than one name");
    else if (::ftruncate(fd, 0) != 0 || !WriteAll(fd, data.data(), data.size()))
      why = LastSysError();
    if (why.Failed()) {
      if (fd >= 0) ::close(fd);
      error_ = NoteFailure("write " + path, why);
      return false;
    }
  }
  handle_ = fd;
  path_ = path;
  return true;
}

bool TAppendFile::Append(const std::string& data) {
  if (!IsOpen()) return false;
  if (WriteAll(static_cast<int>(handle_), data.data(), data.size())) return true;
  const TSysError why = LastSysError();
  error_ = NoteFailure("append to " + path_, why);
  return false;
}

bool TAppendFile::Named() const {
  if (!IsOpen()) return false;
  struct stat held {};
  struct stat named {};
  return ::fstat(static_cast<int>(handle_), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool TAppendFile::Close() {
  if (!IsOpen()) return false;
  const bool closed = ::close(static_cast<int>(handle_)) == 0;
  handle_ = -1;
  return closed;
}

bool WriteWholeFile(const std::string& path, const std::string& data, TSysError* reason) {
  TAppendFile file;
  if (!file.Start(path, data)) {
    if (reason) *reason = file.Error();
    return false;
  }
  if (file.Close()) return true;
  const TSysError why = LastSysError();
  if (reason) *reason = NoteFailure("close " + path, why);
  return false;
}

namespace {

// What a name the user chose stands for.
enum class TChosen { Replace, InPlace, Refused };

// A regular file or nothing is replaced by a new file (at the link's target
// for a link); a character device or a FIFO (/dev/null, /dev/stdout, a pipe)
// is written in place; anything else is refused. `target` is the name to
// replace or write.
TChosen Classify(const std::string& path, std::string& target, std::string& error) {
  target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return TChosen::Replace;
    error = std::strerror(errno);
    return TChosen::Refused;
  }
  if (S_ISLNK(st.st_mode)) {
    if (::stat(path.c_str(), &st) != 0) {
      error = "a link to nothing";
      return TChosen::Refused;
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return TChosen::InPlace;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real || !S_ISREG(st.st_mode)) {
      std::free(real);
      error = "a link to something else than a file";
      return TChosen::Refused;
    }
    target = real;
    std::free(real);
    return TChosen::Replace;
  }
  if (S_ISREG(st.st_mode)) return TChosen::Replace;
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return TChosen::InPlace;
  error = S_ISDIR(st.st_mode) ? "a folder" : "not a file";
  return TChosen::Refused;
}

}  // namespace

bool WriteChosenFile(const std::string& path, const std::string& data, std::string& error) {
  error.clear();
  std::string target;
  TSysError why;
  switch (Classify(path, target, error)) {
    case TChosen::Refused: NoteFailure("write " + path, TextError(error)); return false;
    case TChosen::Replace:
      if (WriteWholeFile(target, data, &why)) return true;
      error = CannotBeWritten(why);
      return false;
    case TChosen::InPlace: break;
  }
  // The device or the pipe as it is: nothing is created, nothing renamed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0)
    why = LastSysError();
  else if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
    why = TextError("no longer a device or a pipe");
  else if (!WriteAll(fd, data.data(), data.size()))
    why = LastSysError();
  if (fd >= 0) ::close(fd);
  if (!why.Failed()) return true;
  error = CannotBeWritten(NoteFailure("write " + path, why));
  return false;
}

void DiscardChosenFile(const std::string& path) {
  std::string target, error;
  if (Classify(path, target, error) != TChosen::Replace) return;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(target.c_str());
}

bool FolderIsRootOnly(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ReplaceSystemFile(const std::string& path, const std::string& data, std::string& error) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (!FolderIsRootOnly(folder)) {
    error = folder + " is not root's alone (owner or mode)";
    return false;
  }
  struct stat old {};
  if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    error = "not a regular file";
    return false;
  }
  const std::string side = path + ".reflasher-new";
  int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST && ::unlink(side.c_str()) == 0)
    fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + side + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::fchown(fd, old.st_uid, old.st_gid) == 0 && ::fchmod(fd, old.st_mode & 07777) == 0 &&
            WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(side.c_str(), path.c_str()) != 0) {
    error = std::string("cannot write ") + side + ": " + std::strerror(errno);
    ::unlink(side.c_str());
    return false;
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace rf
