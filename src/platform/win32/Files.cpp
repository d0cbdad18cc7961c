#include "platform/Files.h"

#include <windows.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Trace.h"
#include "platform/win32/WinText.h"

namespace rf {
namespace {

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// False with GetLastError() set when the data could not be written.
bool WriteAll(HANDLE h, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    p += written;
    size -= written;
  }
  return true;
}

// The private folders this process made and holds, by path without the
// trailing delimiter: the handle, and the files this process made in them.
struct THeldFolder {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::vector<std::wstring> files;
};
std::mutex g_heldFoldersLock;
std::map<std::wstring, THeldFolder>& HeldFolders() {
  static std::map<std::wstring, THeldFolder> folders;
  return folders;
}

// A file made in a held folder is one of the folder's known files.
void NoteNewFile(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  const size_t slash = wide.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return;
  const std::lock_guard<std::mutex> guard(g_heldFoldersLock);
  const auto held = HeldFolders().find(wide.substr(0, slash));
  if (held != HeldFolders().end()) held->second.files.push_back(wide);
}

}  // namespace

char PathDelimiter() { return '\\'; }

bool LogFolder(std::string& folder, TSysError* reason) {
  folder = TempFolder();
  if (reason) *reason = TSysError();
  return true;
}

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
    NoteFailure("create " + path, Win32Error(error));
    return OpenResult::Failed;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  path_ = path;
  failed_ = false;
  NoteNewFile(path);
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

// "rf" and 16 hexadecimal digits from the system's random source.
bool RandomFolderName(std::wstring& name) {
  unsigned char bytes[8];
  if (!RtlGenRandom(bytes, sizeof bytes)) return false;
  wchar_t text[2 + 2 * sizeof bytes + 1];
  std::swprintf(text, sizeof text / sizeof text[0], L"rf%02x%02x%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
  name = text;
  return true;
}

bool Gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// What cannot be removed now goes at the next restart; false either way.
bool LeaveForRestart(const std::wstring& path) {
  if (!Gone(GetLastError())) MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return false;
}

bool RemoveTree(const std::wstring& folder) {
  bool removed = true;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const DWORD attributes = found.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!DeleteFileW(path.c_str())) removed = LeaveForRestart(path);
      } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A junction or a folder link: the link goes, its target stays.
        if (!RemoveDirectoryW(path.c_str())) removed = LeaveForRestart(path);
      } else if (!RemoveTree(path)) {
        removed = false;
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (!RemoveDirectoryW(folder.c_str())) return LeaveForRestart(folder);
  return removed;
}

}  // namespace

namespace {

using NtCreateFileFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);
using DosPathToNtPathFn = BOOLEAN(NTAPI*)(PCWSTR, PUNICODE_STRING, PCWSTR*, PVOID);
using RtlFreeUnicodeStringFn = VOID(NTAPI*)(PUNICODE_STRING);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);

constexpr LONG kStatusObjectNameCollision = static_cast<LONG>(0xC0000035);
constexpr ULONG kFileCreate = 2;                       // FILE_CREATE
constexpr ULONG kFileDirectoryFile = 0x00000001;       // FILE_DIRECTORY_FILE
constexpr ULONG kFileSynchronousIo = 0x00000020;       // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kFileOpenReparsePoint = 0x00200000;    // FILE_OPEN_REPARSE_POINT

enum class TMade { Made, NameTaken, Failed };

// Creates the folder and opens it in one step (no moment in which another
// process could put something else at the name), with the descriptor, for
// deletion and listing, sharing reading and writing but no deletion. `why`:
// the reason of a failure, as the Win32 error of the system's status.
TMade CreateAndOpenFolder(const std::wstring& path, PSECURITY_DESCRIPTOR descriptor, HANDLE& handle, TSysError& why) {
  handle = INVALID_HANDLE_VALUE;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) {
    why = LastSysError();
    return TMade::Failed;
  }
  const auto create = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
  const auto toNt = reinterpret_cast<DosPathToNtPathFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDosPathNameToNtPathName_U")));
  const auto freeText =
      reinterpret_cast<RtlFreeUnicodeStringFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlFreeUnicodeString")));
  const auto toWin32 = reinterpret_cast<RtlNtStatusToDosErrorFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (!create || !toNt || !freeText) {
    why = TextError("ntdll.dll lacks NtCreateFile");
    return TMade::Failed;
  }
  UNICODE_STRING ntPath{};
  if (!toNt(path.c_str(), &ntPath, nullptr, nullptr)) {
    why = Win32Error(ERROR_BAD_PATHNAME);
    return TMade::Failed;
  }
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.ObjectName = &ntPath;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  attributes.SecurityDescriptor = descriptor;
  IO_STATUS_BLOCK status{};
  HANDLE h = nullptr;
  const LONG result = create(&h, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes,
                             &status, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, kFileCreate,
                             kFileDirectoryFile | kFileSynchronousIo | kFileOpenReparsePoint, nullptr, 0);
  freeText(&ntPath);
  if (result == kStatusObjectNameCollision) return TMade::NameTaken;
  if (result < 0) {
    why = toWin32 ? Win32Error(toWin32(result)) : TextError("NTSTATUS " + std::to_string(static_cast<uint32_t>(result)));
    return TMade::Failed;
  }
  handle = h;
  return TMade::Made;
}

}  // namespace

bool CreatePrivateFolder(const std::string& parent, std::string& folder) {
  folder.clear();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Utf8ToWide(PrivateFolderSddl()).c_str(),
                                                            SDDL_REVISION_1, &descriptor, nullptr)) {
    const TSysError why = LastSysError();
    NoteFailure("make a private folder in " + parent, why);
    return false;
  }
  const std::wstring base = Utf8ToWide(parent);
  TSysError why = TextError("no free name");
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::wstring name;
    if (!RandomFolderName(name)) {
      why = TextError("no random name");
      break;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    const TMade made = CreateAndOpenFolder(base + name, descriptor, handle, why);
    if (made == TMade::Made) {
      folder = parent + WideToUtf8(name.data(), name.size()) + '\\';
      const std::lock_guard<std::mutex> guard(g_heldFoldersLock);
      HeldFolders()[base + name].handle = handle;
      break;
    }
    if (made != TMade::NameTaken) break;
  }
  LocalFree(descriptor);
  if (folder.empty()) NoteFailure("make a private folder in " + parent, why);
  return !folder.empty();
}

bool RemoveFolderTree(const std::string& folder) {
  std::wstring path = Utf8ToWide(folder);
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  if (path.empty()) return false;
  {
    // A folder of ours is not walked: the files this process made in it go
    // (a program still running from there at the next restart), then the
    // folder through its handle, whatever is at its name by now. Anything
    // else in it keeps it.
    const std::lock_guard<std::mutex> guard(g_heldFoldersLock);
    const auto held = HeldFolders().find(path);
    if (held != HeldFolders().end()) {
      bool filesGone = true;
      for (const std::wstring& file : held->second.files) {
        if (DeleteFileW(file.c_str()) || Gone(GetLastError())) continue;
        MoveFileExW(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        filesGone = false;
      }
      FILE_DISPOSITION_INFO disposition{TRUE};
      const bool removed = SetFileInformationByHandle(held->second.handle, FileDispositionInfo, &disposition,
                                                      sizeof disposition) != 0;
      CloseHandle(held->second.handle);
      HeldFolders().erase(held);
      // A folder whose files wait for the restart goes with them.
      if (!removed && !filesGone) MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      return removed;
    }
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // A link in the folder's place is removed, not followed.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveDirectoryW(path.c_str()) != 0;
  return RemoveTree(path);
}

bool THeldFile::Open(const std::string& path, const std::vector<uint8_t>& expected) {
  Close();
  const HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const TSysError why = LastSysError();
    NoteFailure("open " + path, why);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  bool same = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
              !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
              info.nFileSizeHigh == 0 && info.nFileSizeLow == expected.size();
  std::vector<uint8_t> data(same ? expected.size() : 0);
  size_t done = 0;
  while (same && done < data.size()) {
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
    if (!ReadFile(h, data.data() + done, chunk, &read, nullptr) || read == 0) break;
    done += read;
  }
  if (!same || done != data.size() || data != expected) {
    CloseHandle(h);
    NoteFailure("hold " + path, TextError("not the file that was written"));
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

void THeldFile::Close() {
  if (!IsOpen()) return;
  CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Utf8ToWide(path).c_str()) != 0; }

// The copy: handle B (reading and deletion, delete-on-close) is created first
// and held; the content goes through a second handle on the same file object
// (ReOpenFile, no second look-up of the name) that is closed at once, so that
// from its first moment the file exists only while B is open.
TTempCopy::OpenResult TTempCopy::OpenNew(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return OpenResult::NameTaken;
    if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
      return OpenResult::NameTaken;
    NoteFailure("create " + path, Win32Error(error));
    return OpenResult::Failed;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  path_ = path;
  return OpenResult::Created;
}

bool TTempCopy::WriteContent(const void* data, size_t size) {
  const HANDLE writer = ReOpenFile(AsHandle(handle_), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
  if (writer == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(writer, data, size);
  if (!CloseHandle(writer)) ok = false;
  return ok;
}

void TTempCopy::ReleaseName() {}

void TTempCopy::Release() {
  if (!Held()) return;
  CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

TReadStatus ReadFileBytes(const std::string& path, size_t minSize, size_t maxSize, std::vector<uint8_t>& data) {
  data.clear();
  const HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return TReadStatus::Missing;
    NoteFailure("open " + path, Win32Error(error));
    return TReadStatus::Unreadable;
  }
  TReadStatus status = TReadStatus::Unreadable;
  TSysError why = TextError("not a file on a disk");
  LARGE_INTEGER size{};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size)) {
    if (size.QuadPart < static_cast<LONGLONG>(minSize) || size.QuadPart > static_cast<LONGLONG>(maxSize)) {
      status = TReadStatus::SizeOutOfRange;
    } else {
      data.resize(static_cast<size_t>(size.QuadPart));
      size_t done = 0;
      while (done < data.size()) {
        DWORD read = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
        if (!ReadFile(h, data.data() + done, chunk, &read, nullptr)) {
          why = LastSysError();
          break;
        }
        if (read == 0) {
          why = TextError("shorter than it was a moment before");
          break;
        }
        done += read;
      }
      status = done == data.size() ? TReadStatus::Ok : TReadStatus::Unreadable;
      if (status != TReadStatus::Ok) data.clear();
    }
  }
  CloseHandle(h);
  if (status == TReadStatus::Unreadable) NoteFailure("read " + path, why);
  return status;
}

namespace {

// The file's identity: its volume and its number on the volume.
bool FileIdentity(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) { return GetFileInformationByHandle(h, &info) != 0; }

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The whole data as a new file at the name: it goes to a file beside the
// target, which then takes the target's place in one step, so that a process
// ended at any moment leaves the old content or the new one, never an empty
// file. The side file is made anew: whatever is at its name (a file left by a
// run that was ended, a link or hard link planted in a shared temporary
// folder) is removed first, never opened, and the file is created
// exclusively without following a reparse point. It is kept open asking for
// nothing but writing, so a viewer such as Notepad, which opens a file
// sharing reading and writing, can open it meanwhile; others may read it,
// and its name may move while it is open. Reading its attributes tells
// whether the name still names it (TAppendFile::Named). `why`: the reason of
// a failure.
HANDLE ReplaceWithNewFile(const std::wstring& target, const std::string& data, BY_HANDLE_FILE_INFORMATION& identity,
                          TSysError& why) {
  const std::wstring side = target + L".new";
  DeleteFileW(side.c_str());
  HANDLE h = CreateFileW(side.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = LastSysError();
    return h;
  }
  // Taken while the file has the name it was made with (some systems cannot
  // name an open file's volume once it was renamed).
  if (!FileIdentity(h, identity) || !WriteAll(h, data.data(), data.size()) ||
      !MoveFileExW(side.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    why = LastSysError();
    CloseHandle(h);
    DeleteFileW(side.c_str());
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// The data written over the file at the name, when no new file can take its
// place (the target held open by a program that does not share deletion, or
// nothing can be made beside it). The name is opened without following a
// reparse point and checked before anything is cut: a reparse point (a link
// or junction planted in a shared folder), a file with more than one name (a
// hard link to a file elsewhere) or a folder is refused. A device such as
// NUL is written as it is. `why`: the reason of a failure.
HANDLE OverwriteInPlace(const std::wstring& target, const std::string& data, TSysError& why) {
  why = TSysError();
  const HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = LastSysError();
    return h;
  }
  if (GetFileType(h) == FILE_TYPE_DISK) {
    // Checked before anything is cut.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!FileIdentity(h, info))
      why = LastSysError();
    else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
      why = TextError("a link or a folder");
    else if (info.nNumberOfLinks > 1)
      why = TextError("a file with more than one name");
    else if (!SetEndOfFile(h))
      why = LastSysError();
  }
  if (!why.Failed() && !WriteAll(h, data.data(), data.size())) why = LastSysError();
  if (why.Failed()) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

// The log: a new file at the name, or none. It is never written over in
// place: in a shared temporary folder the name may have been prepared by
// somebody else.
bool TAppendFile::Start(const std::string& path, const std::string& data) {
  Close();
  error_ = TSysError();
  BY_HANDLE_FILE_INFORMATION identity{};
  TSysError why;
  const HANDLE h = ReplaceWithNewFile(Utf8ToWide(path), data, identity, why);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = NoteFailure("write " + path, why);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  path_ = path;
  volume_ = identity.dwVolumeSerialNumber;
  index_ = (static_cast<uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
  return true;
}

bool TAppendFile::Append(const std::string& data) {
  if (!IsOpen()) return false;
  if (WriteAll(AsHandle(handle_), data.data(), data.size())) return true;
  const TSysError why = LastSysError();
  error_ = NoteFailure("append to " + path_, why);
  return false;
}

// The name still names the open file: the file was not removed, renamed or
// replaced since (compared by volume and file number, as a name may be
// reused).
bool TAppendFile::Named() const {
  if (!IsOpen()) return false;
  BY_HANDLE_FILE_INFORMATION held{};
  held.dwVolumeSerialNumber = volume_;
  held.nFileIndexHigh = static_cast<DWORD>(index_ >> 32);
  held.nFileIndexLow = static_cast<DWORD>(index_);
  const HANDLE named = CreateFileW(Utf8ToWide(path_).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool same = FileIdentity(named, info) && SameFile(held, info);
  CloseHandle(named);
  return same;
}

bool TAppendFile::Close() {
  if (!IsOpen()) return false;
  const bool closed = CloseHandle(AsHandle(handle_)) != 0;
  handle_ = -1;
  return closed;
}

// The report (or any whole file): a new file at the name where possible,
// else written over in place as far as that is safe.
bool WriteWholeFile(const std::string& path, const std::string& data, TSysError* reason) {
  const std::wstring target = Utf8ToWide(path);
  BY_HANDLE_FILE_INFORMATION identity{};
  TSysError why;
  HANDLE h = ReplaceWithNewFile(target, data, identity, why);
  // What the write in place meets is the reason: the last thing tried.
  if (h == INVALID_HANDLE_VALUE) h = OverwriteInPlace(target, data, why);
  if (h != INVALID_HANDLE_VALUE && CloseHandle(h)) return true;
  if (h != INVALID_HANDLE_VALUE) why = LastSysError();
  NoteFailure("write " + path, why);
  if (reason) *reason = why;
  return false;
}

bool WriteChosenFile(const std::string& path, const std::string& data, std::string& error) {
  error.clear();
  TSysError why;
  if (WriteWholeFile(path, data, &why)) return true;
  error = CannotBeWritten(why);
  return false;
}

void DiscardChosenFile(const std::string& path) {
  if (FileExists(path)) RemoveFile(path);
}

bool FolderIsRootOnly(const std::string&) { return false; }

bool ReplaceSystemFile(const std::string&, const std::string&, std::string& error) {
  error = "not on Windows";
  return false;
}

}  // namespace rf
