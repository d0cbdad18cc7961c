/*
 * Looks up four of user32's DPI functions once, on first use, and answers each DPI query with them
 * where present. Where one is missing or returns zero, the query falls back to the device
 * context's LOGPIXELSY or to the system-wide metric and frame calls. LoadSystemIcon keeps
 * comctl32's scale-down loader in a static of its own and reports, through own, whether the caller
 * must destroy the icon.
 */
#include "ui/win32/Dpi.h"

#include "platform/DynLib.h"
#include "ui/Canvas.h"

namespace rf {
namespace {

using GetDpiForSystemFn = UINT(WINAPI*)();
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
using LoadIconWithScaleDownFn = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);

// user32's DPI functions of Windows 10, looked up once; null where missing.
struct TDpiApi {
  GetDpiForSystemFn forSystem = nullptr;
  GetDpiForWindowFn forWindow = nullptr;
  AdjustWindowRectExForDpiFn adjust = nullptr;
  GetSystemMetricsForDpiFn metrics = nullptr;
};

// The lambda runs only on the first call. Function-local static initialisation is thread-safe in
// C++11, so every later call returns the same table.
const TDpiApi& Api() {
  static const TDpiApi api = [] {
    // user32 is loaded already: the program imports it.
    const LibHandle user32 = GetModuleHandleW(L"user32.dll");
    TDpiApi found;
    found.forSystem = reinterpret_cast<GetDpiForSystemFn>(LibSymbol(user32, "GetDpiForSystem"));
    found.forWindow = reinterpret_cast<GetDpiForWindowFn>(LibSymbol(user32, "GetDpiForWindow"));
    found.adjust = reinterpret_cast<AdjustWindowRectExForDpiFn>(LibSymbol(user32, "AdjustWindowRectExForDpi"));
    found.metrics = reinterpret_cast<GetSystemMetricsForDpiFn>(LibSymbol(user32, "GetSystemMetricsForDpi"));
    return found;
  }();
  return api;
}

// LOGPIXELSY of window's device context (the screen's for none); the
// design's 96 when there is no answer.
int DeviceDpi(HWND window) {
  HDC dc = GetDC(window);
  if (!dc) return kDesignDpi;
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(window, dc);
  // A zero or negative LOGPIXELSY counts as no answer, like a missing DC.
  return dpi > 0 ? dpi : kDesignDpi;
}

}  // namespace

int SystemDpi() {
  if (Api().forSystem) {
    const UINT dpi = Api().forSystem();
    // A zero from GetDpiForSystem falls through to the screen's DC (GetDC of null).
    if (dpi > 0) return static_cast<int>(dpi);
  }
  return DeviceDpi(nullptr);
}

int WindowDpi(HWND window) {
  // A null window skips GetDpiForWindow; DeviceDpi then asks the screen's DC.
  if (window && Api().forWindow) {
    const UINT dpi = Api().forWindow(window);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  return DeviceDpi(window);
}

void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi) {
  // AdjustWindowRectEx is used when the ForDpi call is missing or returns FALSE.
  if (Api().adjust && Api().adjust(&rect, style, FALSE, exStyle, static_cast<UINT>(dpi))) return;
  AdjustWindowRectEx(&rect, style, FALSE, exStyle);
}

int SystemMetricForDpi(int index, int dpi) {
  if (Api().metrics) return Api().metrics(index, static_cast<UINT>(dpi));
  // The fallback rounds through MulDiv. For example, a metric of 32 at a system DPI of 96 and dpi
  // 144 gives 32*144/96 = 48.
  return MulDiv(GetSystemMetrics(index), dpi, SystemDpi());
}

HICON LoadSystemIcon(LPCWSTR id, int size, bool& own) {
  own = false;
  // At exactly SM_CXICON the shared icon is used as is, and own stays false.
  if (size != GetSystemMetrics(SM_CXICON)) {
    // comctl32 (version 6, the manifest's) is loaded: the program imports it.
    static const auto scaleDown = reinterpret_cast<LoadIconWithScaleDownFn>(
        LibSymbol(GetModuleHandleW(L"comctl32.dll"), "LoadIconWithScaleDown"));
    HICON icon = nullptr;
    if (scaleDown && SUCCEEDED(scaleDown(nullptr, id, size, size, &icon)) && icon) {
      own = true;
      return icon;
    }
  }
  // A shared icon, never owned: the caller must not destroy it.
  return LoadIconW(nullptr, id);
}

}  // namespace rf
