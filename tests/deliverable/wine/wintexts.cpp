// wintexts: prints the texts of a program's window and its child windows, so
// that the Wine tests can read what the window shows.
//
//   wintexts.exe TITLE-PREFIX [SECONDS]
//
// Waits up to SECONDS (default 20) for a visible top-level window whose title
// starts with TITLE-PREFIX, then prints its title and one line per child
// window, "class<TAB>text" (UTF-8). Exit code 0 when found, 1 otherwise.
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wintexts TITLE-PREFIX [SECONDS]\n");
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
