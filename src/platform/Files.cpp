#include "platform/Files.h"

#include <cstdio>

namespace rf {

std::string TempFileName(unsigned number) {
  char name[16];
  std::snprintf(name, sizeof name, "TMP%05u.tmp", number % 100000u);
  return name;
}

bool TNewFile::Create(const std::string& path) {
  if (IsOpen()) return false;
  return OpenNew(path) == OpenResult::Created;
}

bool TNewFile::CreateTemp(const std::string& folder) {
  if (IsOpen()) return false;
  for (unsigned n = 0; n < 100000u; ++n) {
    switch (OpenNew(folder + TempFileName(n))) {
      case OpenResult::Created: return true;
      case OpenResult::NameTaken: continue;
      case OpenResult::Failed: return false;
    }
  }
  return false;
}

bool TTempCopy::Create(const std::string& folder, const void* data, size_t size) {
  if (Held()) return false;
  for (unsigned n = 0; n < 100000u; ++n) {
    switch (OpenNew(folder + TempFileName(n))) {
      case OpenResult::Created:
        if (WriteContent(data, size)) return true;
        Release();
        return false;
      case OpenResult::NameTaken: continue;
      case OpenResult::Failed: return false;
    }
  }
  return false;
}

std::string CannotBeWritten(const TSysError& reason) {
  return reason.Failed() ? "cannot be written: " + reason.Format() : "cannot be written";
}

const char* PrivateFolderSddl() { return "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"; }

bool CreateTempFile(std::string& path) {
  TNewFile file;
  if (!file.CreateTemp(TempFolder())) return false;
  path = file.Path();
  return file.Close();
}

}  // namespace rf
