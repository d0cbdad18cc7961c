// The Windows platform pieces against the real system (Windows or Wine): the
// journal's registry store, the run lock, whole-file writes and the log's
// file, the restart tool's private folder, and the reasons of failures in
// the system's words and the trace. Meant for a throw-away prefix:
// it clears HKLM\SOFTWARE\Corvanex\Reflasher\Pending.
//
//   platform_wine_check.exe           runs the checks
//   platform_wine_check.exe --exit N  ends at once with code N (the program
//                                     the private-folder check starts)
//
// Prints one line per check ("info" lines say what the system could not
// show); exit code 0 when all passed.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/FW_Log.h"
#include "platform/DynLib.h"
#include "platform/Files.h"
#include "platform/PendingStore.h"
#include "platform/ProcessHost.h"
#include "platform/RunLock.h"
#include "platform/SysError.h"
#include "platform/Trace.h"
#include "platform/win32/WinText.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, int line) {
  if (!ok) ++g_failures;
  std::printf("%s  line %d: %s\n", ok ? "ok  " : "FAIL", line, what);
  std::fflush(stdout);
}
#define CHECK(cond) Check((cond), #cond, __LINE__)

void Info(const std::string& text) {
  std::printf("info  %s\n", text.c_str());
  std::fflush(stdout);
}

std::wstring W(const std::string& text) { return rf::Utf8ToWide(text); }

std::string ReadAll(const std::string& path) {
  std::string data;
  const HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  CloseHandle(h);
  return data;
}

bool WriteAll(const std::string& path, const std::string& data) {
  const HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size();
  CloseHandle(h);
  return ok;
}

// ---- the journal's store -------------------------------------------------------------------

constexpr wchar_t kPendingKey[] = L"SOFTWARE\\Corvanex\\Reflasher\\Pending";

HKEY OpenPending() {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPendingKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                  nullptr);
  return key;
}

void ClearPending() {
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPendingKey, KEY_WOW64_64KEY, 0);
}

std::set<std::string> StoredKeys(rf::IPendingStore& store) {
  rf::TStoredEntries entries;
  std::set<std::string> keys;
  if (!store.Read(entries)) return {"<unreadable>"};
  for (const auto& entry : entries) keys.insert(entry.first);
  return keys;
}

void CheckPendingStore() {
  ClearPending();
  std::unique_ptr<rf::IPendingStore> store = rf::SystemPendingStore();
  // Serial numbers are the device's bytes: each must come back as it went in.
  const std::vector<std::string> serials = {
      "SN0001",
      std::string("AB\0CD", 5),  // a NUL inside
      "\xFF\xFE\x01",           // not UTF-8, a control byte
      "50%",
      "%41",                    // looks escaped already
      "caf\xC3\xA9",            // UTF-8 text stays readable
      "\xED\xA0\x80",           // an encoded surrogate
      "\xC0\xAF",               // an overlong form
      "\xF0\x9F\x98\x80",       // outside the BMP
      "tab\there",
  };
  for (const std::string& serial : serials) CHECK(store->Write(serial, "3A10 1.05"));
  rf::TStoredEntries entries;
  CHECK(store->Read(entries));
  CHECK(entries.size() == serials.size());
  for (const std::string& serial : serials) {
    const bool found = std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
      return e.first == serial && e.second == "3A10 1.05";
    });
    if (!found) Info("serial not read back: " + std::to_string(&serial - serials.data()));
    CHECK(found);
  }
  // Plain text is stored as it is; the NUL and the bytes that are not UTF-8
  // as %XX.
  HKEY key = OpenPending();
  wchar_t data[64];
  DWORD size = sizeof data;
  CHECK(RegQueryValueExW(key, L"SN0001", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS);
  size = sizeof data;
  CHECK(RegQueryValueExW(key, L"AB%00CD", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS);
  size = sizeof data;
  CHECK(RegQueryValueExW(key, L"caf\u00e9", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS);
  for (const std::string& serial : serials) CHECK(store->Remove(serial));
  CHECK(StoredKeys(*store).empty());

  // Entries written before names were escaped: read and removed by the
  // name they have.
  const std::wstring value = L"3A10 1.05";
  for (const wchar_t* name : {L"OLD%1", L"OLD-2", L"X%41", L"100%"}) {
    CHECK(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS);
  }
  CHECK((StoredKeys(*store) == std::set<std::string>{"OLD%1", "OLD-2", "X%41", "100%"}));
  for (const char* serial : {"OLD%1", "OLD-2", "X%41", "100%"}) CHECK(store->Remove(serial));
  CHECK(StoredKeys(*store).empty());
  RegCloseKey(key);
  ClearPending();
}

// ---- the run lock --------------------------------------------------------------------------

bool PrivateNamespacesWork() {
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
  HANDLE boundary = CreateBoundaryDescriptorW(L"PlatformWineCheck", 0);
  if (!boundary) {
    Info("private namespaces are not available here (no boundary descriptor, error " +
         std::to_string(GetLastError()) + ")");
    return false;
  }
  HANDLE space = nullptr;
  if (AddSIDToBoundaryDescriptor(&boundary, admins)) space = CreatePrivateNamespaceW(nullptr, boundary, L"PWCheck");
  const DWORD error = GetLastError();
  DeleteBoundaryDescriptor(boundary);
  if (!space) {
    Info("private namespaces are not available here (error " + std::to_string(error) + ")");
    return false;
  }
  ClosePrivateNamespace(space, PRIVATE_NAMESPACE_FLAG_DESTROY);
  return true;
}

// A mutex at the machine-wide name made by someone else, with this owner
// and DACL; nullptr when the system does not let this process make it.
HANDLE Squat(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const HANDLE mutex = CreateMutexW(&attributes, FALSE, L"Global\\Corvanex.Reflasher.Run");
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (mutex && error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return nullptr;
  }
  return mutex;
}

void CheckRunLock() {
  const bool namespaces = PrivateNamespacesWork();
  {
    rf::TRunLock first;
    rf::TRunLock second;
    CHECK(first.Acquire() == rf::TRunLock::TResult::Acquired);
    if (const HANDLE global = OpenMutexW(READ_CONTROL, FALSE, L"Global\\Corvanex.Reflasher.Run")) {
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      PSID owner = nullptr;
      wchar_t* text = nullptr;
      const DWORD got = GetSecurityInfo(global, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, nullptr, nullptr, &descriptor);
      if (got == ERROR_SUCCESS &&
          ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                               &text, nullptr)) {
        Info("the machine-wide mutex of a run: " + rf::WideToUtf8(text, std::wcslen(text)));
        LocalFree(text);
      } else {
        Info("the machine-wide mutex's security cannot be read: " + std::to_string(got));
      }
      LocalFree(descriptor);
      CloseHandle(global);
    }
    CHECK(second.Acquire() == rf::TRunLock::TResult::Taken);
    first.Release();
    CHECK(second.Acquire() == rf::TRunLock::TResult::Acquired);
  }
  // An earlier version's run (or a service) holds the machine-wide mutex:
  // made by Administrators.
  if (const HANDLE run = Squat(L"O:BAD:(A;;GA;;;SY)(A;;GA;;;BA)")) {
    rf::TRunLock lock;
    CHECK(lock.Acquire() == rf::TRunLock::TResult::Taken);
    CloseHandle(run);
  } else {
    Info("a mutex owned by Administrators could not be made: not shown");
  }
  // Another account made the machine-wide mutex first. With the private
  // namespace it does not count; without it the lock cannot be had (never
  // "another run", which would end every run for good).
  if (const HANDLE squatter = Squat(L"O:S-1-5-21-1111-2222-3333-1001D:(A;;GA;;;WD)")) {
    rf::TRunLock lock;
    const rf::TRunLock::TResult result = lock.Acquire();
    CHECK(result == (namespaces ? rf::TRunLock::TResult::Acquired : rf::TRunLock::TResult::Failed));
    CloseHandle(squatter);
  } else {
    Info("a mutex owned by another account could not be made (error " + std::to_string(GetLastError()) +
         "): not shown");
  }
  // Made so that nobody else may open it.
  if (const HANDLE squatter = Squat(L"D:P")) {
    rf::TRunLock lock;
    const rf::TRunLock::TResult result = lock.Acquire();
    if (namespaces) {
      CHECK(result == rf::TRunLock::TResult::Acquired);
    } else {
      Info("without private namespaces a mutex nobody may open reads as another run's: " +
           std::string(result == rf::TRunLock::TResult::Taken ? "taken" : "not taken"));
    }
    CloseHandle(squatter);
  }
}

// ---- whole files, the log's file -----------------------------------------------------------

void CheckInPlaceFallback(const std::string& dir) {
  // A folder planted at the side file's name: nothing can be made beside the
  // target, so the report is written over the file in place, the log not.
  const std::string report = dir + "report.json";
  CHECK(WriteAll(report, "old report"));
  CHECK(CreateDirectoryW(W(report + ".new").c_str(), nullptr));
  CHECK(rf::WriteWholeFile(report, "{}"));
  CHECK(ReadAll(report) == "{}");

  const std::string log = dir + "log.txt";
  CHECK(WriteAll(log, "old log"));
  CHECK(CreateDirectoryW(W(log + ".new").c_str(), nullptr));
  {
    rf::TAppendFile file;
    CHECK(!file.Start(log, "new log"));
  }
  CHECK(ReadAll(log) == "old log");

  // A device is written as it is (nothing can be made beside it).
  CHECK(rf::WriteWholeFile("NUL", "{}"));

  // A hard link at the report's name to a file elsewhere is never written.
  const std::string victim = dir + "victim.txt";
  const std::string linked = dir + "linked.json";
  CHECK(WriteAll(victim, "victim"));
  CHECK(CreateDirectoryW(W(linked + ".new").c_str(), nullptr));
  if (CreateHardLinkW(W(linked).c_str(), W(victim).c_str(), nullptr)) {
    CHECK(!rf::WriteWholeFile(linked, "{}"));
    CHECK(ReadAll(victim) == "victim");
  } else {
    Info("hard links cannot be made here: not shown");
  }

  // A symbolic link at the report's name is refused, not followed.
  const std::string symlink = dir + "symlink.json";
  CHECK(CreateDirectoryW(W(symlink + ".new").c_str(), nullptr));
  if (CreateSymbolicLinkW(W(symlink).c_str(), W(victim).c_str(), 0)) {
    const DWORD attributes = GetFileAttributesW(W(symlink).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      CHECK(!rf::WriteWholeFile(symlink, "{}"));
      CHECK(ReadAll(victim) == "victim");
    } else {
      Info("a symbolic link here is no reparse point to the program: not shown");
    }
  } else {
    Info("symbolic links cannot be made here (error " + std::to_string(GetLastError()) + "): not shown");
  }
}

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

void CheckLogIdentity(const std::string& dir) {
  const std::string path = dir + "named.txt";
  rf::TAppendFile file;
  CHECK(file.Start(path, "one\r\n"));
  CHECK(file.Named());
  CHECK(file.Append("more\r\n"));
  CHECK(file.Named());
  // Renamed: the name no longer names the open file.
  CHECK(MoveFileW(W(path).c_str(), W(dir + "renamed.txt").c_str()));
  CHECK(!file.Named());
  // Replaced: renamed, and another file put at the name.
  CHECK(file.Start(path, "two\r\n"));
  CHECK(file.Named());
  CHECK(MoveFileW(W(path).c_str(), W(dir + "renamed2.txt").c_str()));
  CHECK(WriteAll(path, "someone else's"));
  CHECK(!file.Named());
  // Removed. Windows removes the name at once (or refuses to open a file
  // whose removal waits for its last handle); Wine keeps the name openable
  // until the file is closed.
  CHECK(file.Start(path, "three\r\n"));
  CHECK(DeleteFileW(W(path).c_str()));
  if (UnderWine()) {
    Info("a removed file that is still open keeps its name here: removal not shown");
  } else {
    CHECK(!file.Named());
  }
  file.Close();

  // The log itself: a file renamed during the run is written anew, whole,
  // with the next line and at the end.
  const std::string log = dir + "QMRFWULG.txt";
  rf::InitLog(log);
  rf::Log("first");
  CHECK(MoveFileW(W(log).c_str(), W(dir + "QMRFWULG.old").c_str()));
  rf::Log("second");
  std::string content = ReadAll(log);
  CHECK(content.find("first") != std::string::npos && content.find("second") != std::string::npos);
  CHECK(MoveFileW(W(log).c_str(), W(dir + "QMRFWULG.old2").c_str()));
  rf::FinishLog();
  content = ReadAll(log);
  CHECK(content.find("first") != std::string::npos && content.find("second") != std::string::npos);
  rf::InitLog("");
}

// ---- the restart tool's private folder -----------------------------------------------------

bool Renames(const std::string& from, const std::string& to) {
  if (!MoveFileW(W(from).c_str(), W(to).c_str())) return false;
  MoveFileW(W(to).c_str(), W(from).c_str());
  return true;
}

bool OpensForWriting(const std::string& path) {
  const HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool FolderThere(const std::string& folder) {
  const DWORD attributes = GetFileAttributesW(W(folder).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void CheckPrivateFolder(const std::string& dir, const std::string& self) {
  std::unique_ptr<rf::IProcessHost> host = rf::SystemProcessHost();
  std::string folder;
  CHECK(host->CreatePrivateFolder(dir, folder));
  const std::string bare = folder.substr(0, folder.size() - 1);
  // Held from its creation: it can be neither renamed nor removed.
  CHECK(!Renames(bare, dir + "moved"));
  CHECK(!RemoveDirectoryW(W(bare).c_str()));

  std::vector<uint8_t> image;
  {
    const std::string bytes = ReadAll(self);
    image.assign(bytes.begin(), bytes.end());
  }
  const std::string program = folder + "replug64.exe";
  CHECK(host->CreateNewFile(program, image));
  // Held until the program has been started: no writing, renaming, removing.
  CHECK(!OpensForWriting(program));
  CHECK(!Renames(program, folder + "other.exe"));
  CHECK(!DeleteFileW(W(program).c_str()));
  std::unique_ptr<rf::IChildProcess> child = host->Start("\"" + program + "\" --exit 7", false);
  CHECK(child != nullptr);
  uint32_t code = 0;
  CHECK(child && child->WaitForExit(30000) && child->ExitCode(code) && code == 7);
  child.reset();
  // Let go once started; the folder stays held.
  CHECK(host->Remove(program));
  CHECK(!Renames(bare, dir + "moved"));
  CHECK(host->RemoveFolder(folder));
  CHECK(!FolderThere(bare));

  // A known file left in the folder goes with it.
  CHECK(host->CreatePrivateFolder(dir, folder));
  CHECK(host->CreateNewFile(folder + "left.exe", image));
  child = host->Start("\"" + folder + "left.exe\" --exit 0", false);
  CHECK(child && child->WaitForExit(30000));
  child.reset();
  CHECK(host->RemoveFolder(folder));
  CHECK(!FolderThere(folder.substr(0, folder.size() - 1)));

  // What is in the folder besides the known files is never walked through:
  // the folder then stays.
  CHECK(host->CreatePrivateFolder(dir, folder));
  const std::string planted = folder + "planted.txt";
  if (WriteAll(planted, "x")) {
    CHECK(!host->RemoveFolder(folder));
    CHECK(ReadAll(planted) == "x");
  } else {
    Info("nothing can be put into the private folder here: the walk is not shown");
    CHECK(host->RemoveFolder(folder));
  }
}

std::string ScratchFolder() {
  std::string folder = rf::TempFolder() + "rf-platform-check\\";
  const std::wstring wide = W(folder);
  // What an earlier run left.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((wide + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        const std::wstring sub = wide + name + L"\\";
        WIN32_FIND_DATAW inner;
        const HANDLE innerSearch = FindFirstFileW((sub + L"*").c_str(), &inner);
        if (innerSearch != INVALID_HANDLE_VALUE) {
          do DeleteFileW((sub + inner.cFileName).c_str());
          while (FindNextFileW(innerSearch, &inner));
          FindClose(innerSearch);
        }
        RemoveDirectoryW((wide + name).c_str());
      } else {
        DeleteFileW((wide + name).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  CreateDirectoryW(wide.c_str(), nullptr);
  return folder;
}

}  // namespace

// ---- the reasons of failures ----------------------------------------------------------------

void CheckFailureReasons(const std::string& dir) {
  // The system's own text (FormatMessageW), in UTF-8, without its line end.
  const rf::TSysError sharing = rf::Win32Error(ERROR_SHARING_VIOLATION);
  const std::string text = sharing.Text();
  CHECK(sharing.Name() == "ERROR_SHARING_VIOLATION");
  CHECK(!text.empty() && text.back() != '\n' && text.back() != '\r' && text.back() != ' ');
  CHECK(sharing.Format() == "ERROR_SHARING_VIOLATION (32): " + text);
  Info("ERROR_SHARING_VIOLATION: " + sharing.Format());
  CHECK(rf::HResultError(static_cast<uint32_t>(E_ACCESSDENIED)).Format().rfind("E_ACCESSDENIED (0x80070005): ", 0) == 0);
  const std::string service = rf::ScardError(static_cast<uint32_t>(SCARD_E_NO_SERVICE)).Format();
  CHECK(service.rfind("SCARD_E_NO_SERVICE (0x8010001D)", 0) == 0);
  Info("SCARD_E_NO_SERVICE: " + service);

  // A file another program holds sharing nothing: the write fails with the
  // system's reason, which the report's log line carries.
  const std::string held = dir + "held.json";
  CHECK(WriteAll(held, "old"));
  const HANDLE holder = CreateFileW(W(held).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  CHECK(holder != INVALID_HANDLE_VALUE);
  rf::TSysError reason;
  CHECK(!rf::WriteWholeFile(held, "{}", &reason));
  CHECK(reason.Name() == "ERROR_SHARING_VIOLATION");
  std::string error;
  CHECK(!rf::WriteChosenFile(held, "{}", error));
  CHECK(error == "cannot be written: " + sharing.Format());
  CloseHandle(holder);
  CHECK(ReadAll(held) == "old");

  // A library that is not there.
  rf::TSysError missing;
  CHECK(rf::LoadSystemLibrary("rf-no-such-library.dll", &missing) == nullptr);
  CHECK(missing.Name() == "ERROR_MOD_NOT_FOUND");

  // The trace's file: made as the log's, lines in CR LF, a failure with its reason.
  const std::string trace = dir + "trace.txt";
  rf::EnableTrace();
  CHECK(rf::StartTraceFile(trace));
  rf::NoteFailure("write " + held, reason);
  rf::FinishTrace();
  const std::string written = ReadAll(trace);
  CHECK(written.find("  write " + held + " failed: " + sharing.Format() + "\r\n") != std::string::npos);
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"--exit") == 0) return std::wcstol(argv[2], nullptr, 10);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::string dir = ScratchFolder();

  CheckPendingStore();
  CheckRunLock();
  CheckInPlaceFallback(dir);
  CheckLogIdentity(dir);
  CheckPrivateFolder(dir, rf::WideToUtf8(self, std::wcslen(self)));
  CheckFailureReasons(dir);

  std::printf("%d failure(s)\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
