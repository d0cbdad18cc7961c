#include "platform/Files.h"

#include <windows.h>

#include <vector>

#include "platform/win32/WinText.h"

namespace rf {
namespace {

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool WriteAll(HANDLE h, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

}  // namespace

char PathDelimiter() { return '\\'; }

std::string TempFolder() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (n == 0 || n >= buffer.size()) return std::string();
  std::string folder = WideToUtf8(buffer.data(), n);
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder;
}

TNewFile::~TNewFile() { Close(); }

TNewFile::OpenResult TNewFile::OpenNew(const std::string& path) {
  // CREATE_NEW fails on any existing entry; FILE_FLAG_OPEN_REPARSE_POINT keeps
  // a (dangling) symbolic link at the name from being followed.
  const HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return OpenResult::NameTaken;
    // A folder or a file about to be deleted at the name answers "access denied".
    if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES)
      return OpenResult::NameTaken;
    return OpenResult::Failed;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  path_ = path;
  failed_ = false;
  return OpenResult::Created;
}

bool TNewFile::IsOpen() const { return AsHandle(handle_) != INVALID_HANDLE_VALUE; }

bool TNewFile::Write(const void* data, size_t size) {
  if (!IsOpen() || failed_) return false;
  if (!WriteAll(AsHandle(handle_), data, size)) failed_ = true;
  return !failed_;
}

bool TNewFile::Close() {
  if (!IsOpen()) return false;
  const bool closed = CloseHandle(AsHandle(handle_)) != 0;
  handle_ = -1;
  return closed && !failed_;
}

namespace {

bool WriteInPlace(const std::wstring& path, const std::string& data) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(h, data.data(), data.size());
  if (!CloseHandle(h)) ok = false;
  return ok;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const std::string& data) {
  // The new content goes to a file beside the target, which then takes the
  // target's place in one step: a process ended at any moment leaves the old
  // content or the new one, never an empty file.
  const std::wstring target = Utf8ToWide(path);
  const std::wstring side = target + L".new";
  if (WriteInPlace(side, data)) {
    if (MoveFileExW(side.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DeleteFileW(side.c_str());
  }
  // The target held open by a program that does not share deletion, or no
  // file can be made beside it: write in place, if at all.
  return WriteInPlace(target, data);
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Utf8ToWide(path).c_str()) != 0; }

}  // namespace rf
