#include "platform/OsVersion.h"

#include <fstream>

namespace rf {

bool ReadWindowsVersion(WindowsVersionInfo& info) {
  info = WindowsVersionInfo();
  return false;
}

std::string ReadOsRelease() {
  // The file is a few hundred bytes; anything much longer is not it.
  std::ifstream in("/etc/os-release", std::ios::binary);
  if (!in) return std::string();
  std::string text;
  char buffer[4096];
  while (in && text.size() < 65536) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  return text;
}

}  // namespace rf
