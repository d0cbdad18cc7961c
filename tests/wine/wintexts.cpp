// wintexts: what Win32 itself knows about a program's windows, for the Wine
// tests (which otherwise see only what X shows).
//
//   wintexts.exe TITLE-PREFIX [SECONDS]
//     Waits up to SECONDS (default 20) for a visible top-level window whose
//     title starts with TITLE-PREFIX, then prints its title and one line per
//     child window, "class<TAB>text" (UTF-8). Exit code 0 when found, 1
//     otherwise.
//   wintexts.exe --list
//     One line per top-level window with a title: "visible<TAB>title" or
//     "hidden<TAB>title" (IsWindowVisible). Exit code 0.
//   wintexts.exe --warm DONE-FILE [SECONDS]
//     Shows a small window titled "rf warm-up" in the screen's top left
//     corner and keeps it until DONE-FILE exists or SECONDS (default 60)
//     have passed; exit code 0 when DONE-FILE came, 1 otherwise. The tests
//     start it before the program under test, so that the prefix's first
//     program and its first window are this one.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring Prefix;
HWND Found = nullptr;

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(window, buffer, 1024);
  return buffer;
}

BOOL CALLBACK FindTopLevel(HWND window, LPARAM) {
  if (IsWindowVisible(window) && TextOf(window).rfind(Prefix, 0) == 0) {
    Found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK PrintChild(HWND window, LPARAM) {
  wchar_t className[256] = {};
  GetClassNameW(window, className, 256);
  std::printf("%s\t%s\n", Utf8(className).c_str(), Utf8(TextOf(window)).c_str());
  return TRUE;
}

BOOL CALLBACK PrintTopLevel(HWND window, LPARAM) {
  const std::wstring title = TextOf(window);
  if (!title.empty()) std::printf("%s\t%s\n", IsWindowVisible(window) ? "visible" : "hidden", Utf8(title).c_str());
  return TRUE;
}

int Warm(const wchar_t* doneFile, int seconds) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = L"RfWarmUp";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"RfWarmUp", L"rf warm-up", WS_OVERLAPPED | WS_CAPTION, 0, 0, 160, 60, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
  if (!window) return 2;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  int result = 1;
  for (int i = 0; i < seconds * 20; ++i) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (GetFileAttributesW(doneFile) != INVALID_FILE_ATTRIBUTES) {
      result = 0;
      break;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  DestroyWindow(window);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wcscmp(argv[1], L"--list") == 0) {
    EnumWindows(PrintTopLevel, 0);
    return 0;
  }
  if (argc >= 3 && std::wcscmp(argv[1], L"--warm") == 0) return Warm(argv[2], argc > 3 ? _wtoi(argv[3]) : 60);
  if (argc < 2) {
    std::fprintf(stderr, "usage: wintexts TITLE-PREFIX [SECONDS] | --list | --warm DONE-FILE [SECONDS]\n");
    return 2;
  }
  Prefix = argv[1];
  const int seconds = argc > 2 ? _wtoi(argv[2]) : 20;
  for (int i = 0; i < seconds * 10 && !Found; ++i) {
    EnumWindows(FindTopLevel, 0);
    if (!Found) Sleep(100);
  }
  if (!Found) return 1;
  Sleep(500);  // let the window finish filling its controls
  std::printf("title\t%s\n", Utf8(TextOf(Found)).c_str());
  EnumChildWindows(Found, PrintChild, 0);
  return 0;
}
