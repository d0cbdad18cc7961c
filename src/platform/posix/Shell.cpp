#include "platform/Shell.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rf {
namespace {

// The full path of an executable found on $PATH, or empty.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = (path && *path) ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry means the current folder.
    const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::string();
}

// Starts program with one argument, detached: the intermediate child exits at
// once, so the opener runs on as a child of init and nobody has to wait for
// it. The answer tells whether the exec succeeded (a close-on-exec pipe stays
// silent then). Between fork and exec only async-signal-safe calls are made.
bool SpawnDetached(const std::string& program, const std::string& argument) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  long maxFd = ::sysconf(_SC_OPEN_MAX);
  if (maxFd < 0 || maxFd > 65536) maxFd = 65536;

  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::setsid();
    for (int fd = 3; fd < maxFd; ++fd)
      if (fd != report[1]) ::close(fd);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
      ::dup2(devNull, 0);
      if (devNull != 0) ::close(devNull);
    }
    ::execv(argv[0], argv);
    const int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }

  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  bool started = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  int error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n > 0) started = false;
  ::close(report[0]);
  return started;
}

}  // namespace

bool ShellOpen(const std::string& target) {
  if (target.empty() || target[0] == '-') return false;
  const std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) return false;
  return SpawnDetached(opener, target);
}

}  // namespace rf
