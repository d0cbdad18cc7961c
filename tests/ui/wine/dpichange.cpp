// dpichange: what Windows sends a per-monitor aware program whose window
// moves to a monitor of another DPI, for the window tests under Wine (whose
// monitors all have the one DPI of the prefix's LogPixels):
//
//   dpichange.exe TITLE FROM TO   sends WM_DPICHANGED (TO, TO) to the
//                                 top-level window titled TITLE, with the
//                                 window's rectangle scaled from FROM to TO
//                                 dots per inch as the suggested one (left
//                                 and top kept), placed in the program's
//                                 memory as Windows places it; prints
//                                 "window=W x H" of the window afterwards
//
// Exit code 0 when the window was found and answered within 10 s.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dpichange TITLE FROM TO\n");
    return 2;
  }
  const int from = _wtoi(argv[2]);
  const int to = _wtoi(argv[3]);
  HWND window = FindWindowW(nullptr, argv[1]);
  if (!window || from <= 0 || to <= 0) {
    std::fprintf(stderr, "no window of that title\n");
    return 1;
  }
  RECT rect;
  GetWindowRect(window, &rect);
  RECT suggested{rect.left, rect.top, rect.left + MulDiv(rect.right - rect.left, to, from),
                 rect.top + MulDiv(rect.bottom - rect.top, to, from)};

  // lParam points into the receiver's memory, as Windows' own message does.
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
  void* remote = process ? VirtualAllocEx(process, nullptr, sizeof(suggested), MEM_COMMIT, PAGE_READWRITE) : nullptr;
  if (!remote || !WriteProcessMemory(process, remote, &suggested, sizeof(suggested), nullptr)) {
    std::fprintf(stderr, "cannot place the rectangle in the program (error %lu)\n", GetLastError());
    return 1;
  }
  DWORD_PTR answer = 0;
  const bool answered = SendMessageTimeoutW(window, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(to, to),
                                            reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, 10000,
                                            &answer) != 0;
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  GetWindowRect(window, &rect);
  std::printf("window=%ld x %ld\n", rect.right - rect.left, rect.bottom - rect.top);
  return answered ? 0 : 1;
}
