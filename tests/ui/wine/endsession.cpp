// endsession: what Windows does to a program at shut-down and log-off, for
// the window tests under Wine:
//
//   endsession.exe query TITLE   sends WM_QUERYENDSESSION to every top-level
//                                window (visible or hidden) of the process
//                                that owns a window titled TITLE; prints one
//                                line per window and then
//                                "answer=1|0|none ms=N reason=TEXT|-|unavailable"
//   endsession.exe force TITLE   the same, then WM_ENDSESSION (TRUE,
//                                ENDSESSION_CRITICAL) to each window and the
//                                end of the process (TerminateProcess), as a
//                                forced shut-down does
//
// answer=0 when a window refused, none when one did not answer within 5 s;
// ms is the longest answer's time. The reason is ShutdownBlockReasonQuery's
// (Wine does not implement it and ends a program that calls it: there it is
// "unavailable"). Exit code 0 when the program's windows were found.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring Title;
DWORD ProcessId = 0;
std::vector<HWND> Windows;

std::string Utf8(const std::wstring& text) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return buffer;
}

BOOL CALLBACK FindOwner(HWND window, LPARAM) {
  if (TextOf(window) == Title) {
    GetWindowThreadProcessId(window, &ProcessId);
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectWindows(HWND window, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == ProcessId) Windows.push_back(window);
  return TRUE;
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string Reason(HWND window) {
  if (UnderWine()) return "unavailable";
  using Query = BOOL(WINAPI*)(HWND, LPWSTR, DWORD*);
  const auto query = reinterpret_cast<Query>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ShutdownBlockReasonQuery"));
  if (!query) return "unavailable";
  wchar_t buffer[512] = {};
  DWORD size = 512;
  if (!query(window, buffer, &size)) return "-";
  return Utf8(buffer);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: endsession.exe query|force TITLE\n");
    return 2;
  }
  const bool force = std::wcscmp(argv[1], L"force") == 0;
  Title = argv[2];
  EnumWindows(FindOwner, 0);
  if (!ProcessId) {
    std::printf("no window titled so\n");
    return 1;
  }
  EnumWindows(CollectWindows, 0);
  int answer = 1;
  DWORD longest = 0;
  std::string reason = "-";
  for (HWND window : Windows) {
    DWORD_PTR result = 0;
    const DWORD start = GetTickCount();
    const LRESULT sent =
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 5000, &result);
    const DWORD ms = GetTickCount() - start;
    if (ms > longest) longest = ms;
    const std::string text = Reason(window);
    std::printf("window %p '%s' %s: %s in %lu ms, reason %s\n", static_cast<void*>(window), Utf8(TextOf(window)).c_str(),
                IsWindowVisible(window) ? "visible" : "hidden", sent ? (result ? "TRUE" : "FALSE") : "no answer",
                static_cast<unsigned long>(ms), text.c_str());
    if (!sent) {
      answer = -1;
    } else if (!result && answer == 1) {
      answer = 0;
    }
    if (text != "-") reason = text;
  }
  std::printf("answer=%s ms=%lu reason=%s\n", answer == 1 ? "1" : answer == 0 ? "0" : "none",
              static_cast<unsigned long>(longest), reason.c_str());
  std::fflush(stdout);
  if (force) {
    for (HWND window : Windows) {
      DWORD_PTR result = 0;
      SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CRITICAL, SMTO_ABORTIFHUNG | SMTO_BLOCK, 5000, &result);
    }
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, ProcessId);
    const bool ended = process && TerminateProcess(process, 1);
    if (process) CloseHandle(process);
    std::printf("ended=%d\n", ended ? 1 : 0);
  }
  return 0;
}
