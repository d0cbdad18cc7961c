// fleettool: what the Wine tests of the fleet pieces ask Windows.
//
//   fleettool.exe messages EXE ID...   renders each message ID (hex, with its
//                                      severity bits) of EXE's message table
//                                      with FormatMessageW, the inserts %1..%9
//                                      filled with "<1>".."<9>": "ID<TAB>text"
//   fleettool.exe close TITLE-PREFIX [SECONDS]
//                                      asks the visible top-level window whose
//                                      title starts with TITLE-PREFIX to close
//                                      (WM_CLOSE), waiting up to SECONDS for it
//   fleettool.exe hold FILE STOP [SECONDS]
//                                      holds FILE (made when missing) open sharing
//                                      nothing, prints "held", and lets it go once
//                                      the file STOP exists (after SECONDS at most)
//
// UTF-8 on standard output; exit code 0 when every message rendered (the
// window was found), 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

int Messages(int argc, wchar_t** argv) {
  const HMODULE module = LoadLibraryExW(argv[2], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    std::printf("cannot load the program: %lu\n", GetLastError());
    return 1;
  }
  const wchar_t* inserts[9] = {L"<1>", L"<2>", L"<3>", L"<4>", L"<5>", L"<6>", L"<7>", L"<8>", L"<9>"};
  int failed = 0;
  for (int i = 3; i < argc; ++i) {
    const DWORD id = static_cast<DWORD>(std::wcstoul(argv[i], nullptr, 16));
    wchar_t text[1024] = {};
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 1024,
                       reinterpret_cast<va_list*>(const_cast<wchar_t**>(inserts)));
    std::wstring line(text, length);
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
    if (length == 0) {
      ++failed;
      std::printf("%08lX\t(none: %lu)\n", id, GetLastError());
    } else {
      std::printf("%08lX\t%s\n", id, Utf8(line).c_str());
    }
  }
  FreeLibrary(module);
  return failed ? 1 : 0;
}

std::wstring Prefix;
HWND Found = nullptr;

BOOL CALLBACK Visit(HWND window, LPARAM) {
  wchar_t title[512] = {};
  GetWindowTextW(window, title, 512);
  if (IsWindowVisible(window) && std::wcsncmp(title, Prefix.c_str(), Prefix.size()) == 0) {
    Found = window;
    return FALSE;
  }
  return TRUE;
}

int Close(int argc, wchar_t** argv) {
  Prefix = argv[2];
  const int seconds = argc > 3 ? _wtoi(argv[3]) : 20;
  for (int i = 0; i < seconds * 10 && !Found; ++i) {
    EnumWindows(Visit, 0);
    if (!Found) Sleep(100);
  }
  if (!Found) return 1;
  PostMessageW(Found, WM_CLOSE, 0, 0);
  return 0;
}

int Hold(int argc, wchar_t** argv) {
  const HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("cannot hold the file: %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  const int seconds = argc > 4 ? _wtoi(argv[4]) : 60;
  for (int i = 0; i < seconds * 10 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  CloseHandle(file);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 4 && std::wcscmp(argv[1], L"messages") == 0) return Messages(argc, argv);
  if (argc >= 3 && std::wcscmp(argv[1], L"close") == 0) return Close(argc, argv);
  if (argc >= 4 && std::wcscmp(argv[1], L"hold") == 0) return Hold(argc, argv);
  std::printf("usage: fleettool.exe messages EXE ID... | close TITLE-PREFIX [SECONDS] | hold FILE STOP [SECONDS]\n");
  return 2;
}
