// Child processes and the program's raw-data resources on Windows.
#include "platform/ProcessHost.h"

#include <windows.h>

#include "platform/Trace.h"
#include "platform/win32/WinText.h"

namespace rf {
namespace {

class Win32ChildProcess : public IChildProcess {
public:
  explicit Win32ChildProcess(const PROCESS_INFORMATION& info) : info_(info) {}
  ~Win32ChildProcess() override {
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
  }
  Win32ChildProcess(const Win32ChildProcess&) = delete;
  Win32ChildProcess& operator=(const Win32ChildProcess&) = delete;

  bool WaitForExit(uint32_t ms) override { return WaitForSingleObject(info_.hProcess, ms) == WAIT_OBJECT_0; }

  bool ExitCode(uint32_t& code) override {
    DWORD value = 0;
    if (!GetExitCodeProcess(info_.hProcess, &value) || value == STILL_ACTIVE) return false;
    code = value;
    return true;
  }

private:
  PROCESS_INFORMATION info_;
};

}  // namespace

std::unique_ptr<IChildProcess> StartChildProcess(const std::string& commandLine, bool visible) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!visible) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  // CreateProcessW may write into the command line, so it gets its own copy.
  std::wstring line = Utf8ToWide(commandLine);
  line.push_back(L'\0');
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &startup, &info)) {
    const TSysError why = LastSysError();
    NoteFailure("start " + commandLine, why);
    return nullptr;
  }
  return std::make_unique<Win32ChildProcess>(info);
}

bool LoadProgramResource(const std::string& name, std::vector<uint8_t>& data) {
  data.clear();
  const HRSRC found = FindResourceW(nullptr, Utf8ToWide(name).c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return false;
  const DWORD size = SizeofResource(nullptr, found);
  const HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes || size == 0) return false;
  const auto* first = static_cast<const uint8_t*>(bytes);
  data.assign(first, first + size);
  return true;
}

}  // namespace rf
