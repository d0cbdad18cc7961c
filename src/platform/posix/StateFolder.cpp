#include "platform/posix/StateFolder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Trace.h"

namespace rf {

std::string StateFolder() {
  const char* state = std::getenv("STATE_DIRECTORY");
  if (state && *state) {
    std::string folder = state;
    return folder.substr(0, folder.find(':'));
  }
  if (::geteuid() == 0) return "/var/lib/reflasher";
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/reflasher";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.local/state/reflasher";
  return std::string();
}

bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      const TSysError why = LastSysError();
      NoteFailure("make folder " + part, why);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    const TSysError why = LastSysError();
    NoteFailure("make folder " + folder, why);
    return false;
  }
  if (S_ISDIR(st.st_mode)) return true;
  NoteFailure("make folder " + folder, TextError("something else than a folder is at the name"));
  return false;
}

}  // namespace rf
