// The dots per inch of the program's windows. The manifest declares the
// program aware of each monitor's DPI (per-monitor v2, else per-monitor,
// else system-wide on older Windows): Windows then leaves the drawing to it
// instead of stretching the window's picture, and the forms scale their
// designed measures (TScale). The functions that know a window's or a given
// DPI came with Windows 10 (1607); they are looked up at run time, and the
// older systems' answers stand in for them.
#pragma once
#include <windows.h>

namespace rf {

// Sent to a top-level window of a per-monitor aware program when its DPI
// changes (another monitor, another setting): wParam's high word is the new
// DPI, lParam the window rectangle Windows suggests for it. Windows 8.1 and
// later; the program's headers target Vista.
constexpr UINT kWmDpiChanged = 0x02E0;

// The DPI of the system's fonts and metrics: GetDpiForSystem, else the
// screen's LOGPIXELSY.
int SystemDpi();

// The window's DPI: GetDpiForWindow, else LOGPIXELSY of the window's device
// context (the system's DPI there).
int WindowDpi(HWND window);

// AdjustWindowRectEx for a window at dpi: AdjustWindowRectExForDpi, else the
// system's frame metrics.
void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi);

// GetSystemMetrics at dpi: GetSystemMetricsForDpi, else the system's value
// scaled from the system's DPI to dpi.
int SystemMetricForDpi(int index, int dpi);

// The system's icon id (IDI_ERROR ...) size x size pixels: the shared one
// where that is its size (the system's DPI), else one made for the size
// from its largest image (comctl32's LoadIconWithScaleDown, looked up at
// run time; own is then true: DestroyIcon frees it), else the shared one to
// be stretched.
HICON LoadSystemIcon(LPCWSTR id, int size, bool& own);

}  // namespace rf
