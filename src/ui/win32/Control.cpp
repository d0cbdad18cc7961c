/*
 * Gives the program's controls and forms their Win32 windows. Both window classes are registered
 * on first creation and share WindowProc, which binds each window to its TWinControl through
 * GWLP_USERDATA at WM_NCCREATE, unbinds it at WM_NCDESTROY and passes every other message to the
 * virtual HandleMessage. HandleMessage paints through a back buffer and tracks size, cursor,
 * left-button clicks, mouse leave, wheel, DPI changes and child commands. A DPI change reaches a
 * form, which hands it to every descendant of its own classes before laying itself out again.
 * TForm adds a modal loop that disables the thread's other enabled, visible top-level windows
 * until Close, then enables them again.
 */
#include "ui/win32/Control.h"

#include <windowsx.h>

#include <algorithm>
#include <vector>

#include "platform/win32/WinText.h"
#include "ui/win32/Dpi.h"
#include "ui/win32/GdiCanvas.h"
#include "ui/win32/MessageLoop.h"
#include "ui/win32/ResourceIds.h"

namespace rf {
namespace {

// ControlOf compares class names against these two; both fit its 16-character buffer.
constexpr wchar_t kControlClass[] = L"RfControl";
constexpr wchar_t kFormClass[] = L"RfForm";
// Only the property's presence matters; WM_SETCURSOR tests GetPropW for non-null.
constexpr wchar_t kHandCursorProp[] = L"RfHandCursor";

}  // namespace

HINSTANCE ModuleInstance() {
  // Looked up once; a null module name gives the executable's own instance.
  static const HINSTANCE instance = GetModuleHandleW(nullptr);
  return instance;
}

HFONT DefaultFontHandle(TScale scale, int height, TFontStyles style) {
  return FontHandle(TFont{kDefaultFace, height, clBlack, style}, scale);
}

// A null window is ignored; the mark is read by the parent control's WM_SETCURSOR handling.
void SetHandCursor(HWND window, bool hand) {
  if (!window) return;
  if (hand) {
    SetPropW(window, kHandCursorProp, reinterpret_cast<HANDLE>(1));
  } else {
    RemovePropW(window, kHandCursorProp);
  }
}

void SetWindowTextUtf8(HWND window, const std::string& text) {
  if (window) SetWindowTextW(window, Utf8ToWide(text).c_str());
}

// ------------------------------------------------------------ TWinControl

TWinControl::~TWinControl() { DestroyHandle(); }

// User data and hwnd_ are cleared before DestroyWindow, so WM_DESTROY and WM_NCDESTROY find no
// object and go straight to DefWindowProcW.
void TWinControl::DestroyHandle() {
  if (!hwnd_) return;
  HWND window = hwnd_;
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  DestroyWindow(window);
}

namespace {

// The control or form of one of the program's own windows; null for any
// other window.
TWinControl* ControlOf(HWND window) {
  // A null window or a failed lookup counts as a foreign window.
  wchar_t name[16] = {};
  if (!window || !GetClassNameW(window, name, 16)) return nullptr;
  if (lstrcmpW(name, kControlClass) != 0 && lstrcmpW(name, kFormClass) != 0) return nullptr;
  // Null while a window is between DestroyHandle and its end.
  return reinterpret_cast<TWinControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace

TScale ScaleOf(HWND window) {
  // A standard button or any foreign window falls back to the monitor DPI Windows reports.
  if (const TWinControl* control = ControlOf(window)) return control->Scale();
  return TScale{WindowDpi(window)};
}

LRESULT CALLBACK TWinControl::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE carries the this passed to CreateWindowExW, so hwnd_ is set before CreateWindowExW
  // returns; earlier messages find no user data and get default handling.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* control = static_cast<TWinControl*>(create->lpCreateParams);
    control->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
  }
  auto* control = reinterpret_cast<TWinControl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!control) return DefWindowProcW(hwnd, message, wParam, lParam);
  // The last message a window gets: unbinding first keeps later calls away from the object, and
  // Detach stops the destructor from destroying the window twice.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    control->Detach();
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return control->HandleMessage(message, wParam, lParam);
}

void TWinControl::Detach() { hwnd_ = nullptr; }

namespace {

void EnsureClasses(WNDPROC proc) {
  // One flag covers both classes; it is set before registering, so a failed registration is not
  // retried.
  static bool registered = false;
  if (registered) return;
  registered = true;
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof(cls);
  cls.lpfnWndProc = proc;
  cls.hInstance = ModuleInstance();
  cls.hCursor = nullptr;        // every window sets its own (WM_SETCURSOR)
  cls.hbrBackground = nullptr;  // every window paints all of its area
  cls.style = 0;                // no double clicks: two presses are two presses
  cls.lpszClassName = kControlClass;
  RegisterClassExW(&cls);

  // The same structure is reused, so the form class differs only in name and icons.
  cls.lpszClassName = kFormClass;
  cls.hIcon = LoadIconW(ModuleInstance(), MAKEINTRESOURCEW(RF_ICON_PROGRAM));
  // Falls back to the stock icon when the resource is missing.
  if (!cls.hIcon) cls.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  cls.hIconSm = static_cast<HICON>(LoadImageW(ModuleInstance(), MAKEINTRESOURCEW(RF_ICON_PROGRAM),
                                              IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  RegisterClassExW(&cls);
}

// Corrects a top-level window whose client area came out other than asked
// (a frame or caption of other metrics than AdjustWindowRectEx assumed, a
// caption that wrapped): the frame keeps its size, the client gets its own.
void FitClientSize(HWND hwnd, int clientWidth, int clientHeight) {
  // A corrective resize can change the frame again (a caption that rewraps), so a second pass
  // follows; the loop stops after two. Asking for 400x300 and getting 400x280 gives dy = 20, and
  // the window grows by 20.
  for (int attempt = 0; attempt < 2; ++attempt) {
    RECT client;
    RECT window;
    if (!GetClientRect(hwnd, &client) || !GetWindowRect(hwnd, &window)) return;
    const int dx = clientWidth - client.right;
    const int dy = clientHeight - client.bottom;
    if (dx == 0 && dy == 0) return;
    SetWindowPos(hwnd, nullptr, 0, 0, window.right - window.left + dx, window.bottom - window.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

}  // namespace

// The fields and SizeChanged come first, so the control lays itself out before it has a window;
// hwnd_ is set inside CreateWindowExW by WM_NCCREATE.
void TWinControl::CreateChild(HWND parent, int left, int top, int width, int height, bool visible) {
  EnsureClasses(&TWinControl::WindowProc);
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  visible_ = visible;
  SizeChanged();
  // Clipping keeps the control's painting off its children and siblings.
  DWORD style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | extraStyle_;
  if (visible) style |= WS_VISIBLE;
  if (!enabled_) style |= WS_DISABLED;
  CreateWindowExW(controlParent_ ? WS_EX_CONTROLPARENT : 0, kControlClass, L"", style, left, top, width, height,
                  parent, nullptr, ModuleInstance(), this);
  // dpi_ starts at kDesignDpi; DpiChanged runs only when the parent's scale differs.
  SetDpi(ScaleOf(parent).Dpi);
}

void TWinControl::SetDpi(int dpi) {
  // Non-positive values and the current DPI are ignored, so no layout repeats needlessly.
  if (dpi == dpi_ || dpi <= 0) return;
  dpi_ = dpi;
  DpiChanged();
}

BOOL CALLBACK TWinControl::SetChildDpi(HWND child, LPARAM dpi) {
  // EnumChildWindows visits every descendant, not just direct children; foreign windows are
  // skipped and TRUE keeps the walk going.
  if (TWinControl* control = ControlOf(child)) control->SetDpi(static_cast<int>(dpi));
  return TRUE;
}

void TWinControl::ChangeDpi(int dpi, const RECT* suggested) {
  if (!hwnd_ || dpi <= 0) return;
  // Children take the new DPI first, so when the form's DpiChanged lays them out they already
  // measure at it.
  EnumChildWindows(hwnd_, &TWinControl::SetChildDpi, dpi);
  if (suggested) {
    // The WM_SIZE this sends reaches SizeChanged while dpi_ still holds the old value; DpiChanged
    // follows below.
    SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Laid out even at an unchanged DPI: the suggested rectangle has the size
  // Windows expects, the form's own layout decides.
  dpi_ = dpi;
  DpiChanged();
}

void TWinControl::CreateTopLevel(HWND owner, DWORD style, DWORD exStyle, const std::wstring& caption,
                                 int clientWidth, int clientHeight) {
  EnsureClasses(&TWinControl::WindowProc);
  // Set before creation, so WM_SIZE during creation already treats the window as a form.
  topLevel_ = true;
  // Made at the system's DPI first; the window's own may differ (another
  // monitor) and gives the size it keeps.
  dpi_ = SystemDpi();
  width_ = Px(clientWidth);
  height_ = Px(clientHeight);
  RECT rect{0, 0, width_, height_};
  // Grows the rectangle by frame and caption; the outer size goes to CreateWindowExW.
  AdjustWindowRectForDpi(rect, style, exStyle, dpi_);
  visible_ = false;
  CreateWindowExW(exStyle, kFormClass, caption.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                  rect.right - rect.left, rect.bottom - rect.top, owner, nullptr, ModuleInstance(),
                  this);
  // CreateWindowExW may fail and leave hwnd_ null.
  if (hwnd_) {
    dpi_ = WindowDpi(hwnd_);
    // The client is refitted with Px at the window's own DPI, which may differ from the system DPI
    // used above.
    FitClientSize(hwnd_, Px(clientWidth), Px(clientHeight));
  }
  SizeChanged();
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  // Negative sizes are clamped to 0; sized compares against the old values before they are
  // overwritten.
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  const bool sized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // A form's window is not moved here; only its fields change, and forms size themselves through
  // SetClientSize.
  if (hwnd_ && !topLevel_) {
    SetWindowPos(hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (sized) SizeChanged();
}

void TWinControl::SetVisible(bool visible) {
  visible_ = visible;
  // SW_SHOWNA shows without activating; a form only records the flag, since ShowModal shows it.
  if (hwnd_ && !topLevel_) ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE);
}

void TWinControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  EnabledChanged();
}

void TWinControl::Invalidate() {
  // FALSE: no erase is requested, as Paint covers the whole area.
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
}

void TWinControl::Repaint() {
  if (!hwnd_) return;
  InvalidateRect(hwnd_, nullptr, FALSE);
  // UpdateWindow paints now instead of waiting for WM_PAINT to come through the queue.
  UpdateWindow(hwnd_);
}

void TWinControl::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  if (!hwnd_) return;
  POINT point;
  // Applied at once only if the pointer is over this window; otherwise the next WM_SETCURSOR uses
  // cursor_.
  if (GetCursorPos(&point) && WindowFromPoint(point) == hwnd_) ::SetCursor(CursorHandle(cursor));
}

void TWinControl::Resize(int width, int height) { SetBounds(left_, top_, width, height); }

void TWinControl::WithCanvas(const std::function<void(Canvas&)>& use) {
  // Without a window the canvas measures on a screen-compatible context.
  HDC dc = hwnd_ ? GetDC(hwnd_) : CreateCompatibleDC(nullptr);
  if (!dc) return;
  {
    GdiCanvas canvas(dc, Scale());
    use(canvas);
  }
  if (hwnd_) {
    ReleaseDC(hwnd_, dc);
  } else {
    DeleteDC(dc);
  }
}

void TWinControl::Paint(Canvas& canvas) { canvas.FillRect({0, 0, width_, height_}, Color); }

void TWinControl::PaintWindow() {
  PAINTSTRUCT ps;
  // BeginPaint validates the update region; the buffer spans the whole client area, but only
  // rcPaint is copied to the screen.
  HDC dc = BeginPaint(hwnd_, &ps);
  if (!dc) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  BackBuffer buffer;
  buffer.Ensure(dc, client.right, client.bottom);
  if (buffer.Dc()) {
    {
      GdiCanvas canvas(buffer.Dc(), Scale());
      Paint(canvas);
    }
    buffer.CopyTo(dc, ps.rcPaint);
  } else {
    GdiCanvas canvas(dc, Scale());
    Paint(canvas);
  }
  EndPaint(hwnd_, &ps);
}

LRESULT TWinControl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = hwnd_;
  switch (message) {
    case WM_ERASEBKGND:
      // Nonzero tells Windows the background is done; Paint fills it anyway.
      return 1;
    case WM_PAINT:
      PaintWindow();
      return 0;
    case WM_SIZE:
      // A minimised form reports a 0x0 size, which is ignored so its layout is not squeezed to
      // nothing; children take any size.
      if (!topLevel_ || wParam != SIZE_MINIMIZED) {
        const int width = LOWORD(lParam);
        const int height = HIWORD(lParam);
        if (width != width_ || height != height_) {
          width_ = width;
          height_ = height;
          SizeChanged();
        }
      }
      return 0;
    case WM_SETCURSOR:
      // Only the client area is handled; wParam is the window under the pointer, this one or a
      // child.
      if (LOWORD(lParam) == HTCLIENT) {
        HWND target = reinterpret_cast<HWND>(wParam);
        if (target == hwnd) {
          ::SetCursor(CursorHandle(IsWindowEnabled(hwnd) ? cursor_ : TCursor::crArrow));
          return TRUE;
        }
        if (GetPropW(target, kHandCursorProp) && IsWindowEnabled(target)) {
          ::SetCursor(CursorHandle(TCursor::crHandPoint));
          return TRUE;
        }
        // A form sets the arrow for other children too; a child control leaves the message to
        // DefWindowProcW, which asks the parent first.
        if (topLevel_) {
          ::SetCursor(CursorHandle(TCursor::crArrow));
          return TRUE;
        }
      }
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
      const TMouseButton button = message == WM_LBUTTONDOWN   ? TMouseButton::mbLeft
                                  : message == WM_RBUTTONDOWN ? TMouseButton::mbRight
                                                              : TMouseButton::mbMiddle;
      // Only the left button captures, so its release reaches this window even outside it and the
      // click can be judged.
      if (button == TMouseButton::mbLeft) {
        pressed_ = true;
        SetCapture(hwnd);
      }
      MouseDown(button, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      const TMouseButton button = message == WM_LBUTTONUP   ? TMouseButton::mbLeft
                                  : message == WM_RBUTTONUP ? TMouseButton::mbRight
                                                            : TMouseButton::mbMiddle;
      const int x = GET_X_LPARAM(lParam);
      const int y = GET_Y_LPARAM(lParam);
      bool click = false;
      if (button == TMouseButton::mbLeft) {
        // A click needs the press to have started here and the release inside the client area;
        // with width 80, a release at x = 79 clicks, at x = 80 it does not. Captured coordinates
        // can be negative, and GET_X_LPARAM keeps the sign.
        click = pressed_ && x >= 0 && y >= 0 && x < width_ && y < height_;
        pressed_ = false;
        if (GetCapture() == hwnd) ReleaseCapture();
      }
      // MouseUp runs before OnClick.
      MouseUp(button, x, y);
      if (click && OnClick) OnClick();
      return 0;
    }
    case WM_MOUSEMOVE:
      // TME_LEAVE reports only once, so tracking is requested again after each WM_MOUSELEAVE, not
      // on every move.
      if (!tracking_) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd, 0};
        tracking_ = TrackMouseEvent(&track) != FALSE;
      }
      MouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_MOUSELEAVE:
      tracking_ = false;
      MouseLeave();
      return 0;
    case WM_CAPTURECHANGED:
      // Capture taken by another window cancels a pending click.
      if (reinterpret_cast<HWND>(lParam) != hwnd) pressed_ = false;
      return 0;
    case WM_MOUSEWHEEL:
      // An unhandled wheel goes to DefWindowProcW.
      if (MouseWheel(GET_WHEEL_DELTA_WPARAM(wParam))) return 0;
      break;
    case kWmDpiChanged:
      if (topLevel_) {
        // The high word of wParam is the new DPI, lParam the suggested window rectangle; child
        // controls get the DPI through their form.
        ChangeDpi(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
      }
      break;
    case WM_COMMAND:
      // Messages from a control carry its handle in lParam; menu and accelerator commands (lParam
      // 0) get default handling.
      if (lParam != 0) {
        if (Command(reinterpret_cast<HWND>(lParam), LOWORD(wParam), HIWORD(wParam))) return 0;
        if (!topLevel_) {
          // Bubbles up until some Command handles it; a form swallows what nobody handled.
          if (HWND parent = GetParent(hwnd)) return SendMessageW(parent, WM_COMMAND, wParam, lParam);
        }
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      // Standard statics and buttons on this control draw on its Color with black text.
      SetBkColor(dc, ToColorRef(Color));
      SetTextColor(dc, ToColorRef(clBlack));
      return reinterpret_cast<LRESULT>(SolidBrush(Color));
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ------------------------------------------------------------ TForm

void TForm::CreateForm(HWND owner, const std::string& caption, int clientWidth, int clientHeight) {
  // Caption and system menu only: no minimise, maximise or resizable frame; WS_EX_CONTROLPARENT
  // lets Tab reach controls nested inside.
  CreateTopLevel(owner, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                 WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, Utf8ToWide(caption), clientWidth,
                 clientHeight);
}

void TForm::SetCaption(const std::string& caption) { SetWindowTextUtf8(Handle(), caption); }

void TWinControl::SetClientSize(int clientWidth, int clientHeight) {
  HWND hwnd = Handle();
  if (!hwnd) return;
  RECT rect{0, 0, clientWidth, clientHeight};
  // The size is in the window's pixels at dpi_; FitClientSize then corrects any difference in the
  // frame.
  AdjustWindowRectForDpi(rect, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                         static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi_);
  SetWindowPos(hwnd, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  FitClientSize(hwnd, clientWidth, clientHeight);
}

void TForm::SetOwner(HWND owner) {
  if (!Handle()) return;
  // A hidden owner leaves the form unowned; GWLP_HWNDPARENT sets a top-level window's owner.
  if (owner && !IsWindowVisible(owner)) owner = nullptr;
  SetWindowLongPtrW(Handle(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
}

void TForm::CenterOn(HWND owner) {
  Center(owner);
  // Put on another monitor than the one it was made on, the form takes
  // that monitor's DPI (unless Windows reported it already) and is centred
  // again at its new size.
  if (Handle() && WindowDpi(Handle()) != Scale().Dpi) {
    ChangeDpi(WindowDpi(Handle()), nullptr);
    Center(owner);
  }
}

void TForm::Center(HWND owner) {
  HWND hwnd = Handle();
  if (!hwnd) return;
  RECT own;
  GetWindowRect(hwnd, &own);
  RECT area;
  // A hidden or minimised owner gives way to the work area SPI_GETWORKAREA reports.
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  // A 1000-pixel-wide area and a 400-pixel-wide window give left = area.left + 300.
  int left = area.left + ((area.right - area.left) - width) / 2;
  int top = area.top + ((area.bottom - area.top) - height) / 2;
  // A dialog taller or wider than an owner near the screen's edge stays on
  // that screen, its caption first.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (GetMonitorInfoW(MonitorFromRect(&area, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& work = monitor.rcWork;
    // The right edge is clamped first, the left edge last, so a window wider than the work area
    // keeps its left side, caption included, on screen. Work area 0..1920, width 500, left 1600:
    // min(1600, 1420) = 1420.
    left = std::max(std::min(left, static_cast<int>(work.right) - width), static_cast<int>(work.left));
    top = std::max(std::min(top, static_cast<int>(work.bottom) - height), static_cast<int>(work.top));
  }
  SetWindowPos(hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// Visible, enabled top-level windows of the thread only; TRUE continues the enumeration.
BOOL CALLBACK CollectEnabled(HWND window, LPARAM param) {
  auto* windows = reinterpret_cast<std::vector<HWND>*>(param);
  if (IsWindowVisible(window) && IsWindowEnabled(window)) windows->push_back(window);
  return TRUE;
}

}  // namespace

void TForm::ShowModal() {
  HWND hwnd = Handle();
  // A form that is already showing is not shown again.
  if (!hwnd || showing_) return;
  showing_ = true;
  // Cleared so an earlier Close does not end this loop at once.
  closing_ = false;

  // Modal: every other window of the program waits.
  std::vector<HWND> disabled;
  // Only windows enabled now are collected, so anything disabled beforehand stays disabled
  // afterwards.
  EnumThreadWindows(GetCurrentThreadId(), CollectEnabled, reinterpret_cast<LPARAM>(&disabled));
  for (HWND window : disabled) {
    if (window != hwnd) EnableWindow(window, FALSE);
  }

  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd);
  if (FocusControl) SetFocus(FocusControl);
  PushModalForm(this);

  MSG message;
  // The loop also ends when the window is gone (destroyed with its owner).
  while (!closing_ && Handle()) {
    // Zero means WM_QUIT, negative an error; either ends the loop.
    const BOOL result = GetMessageW(&message, nullptr, 0, 0);
    if (result == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));  // for the main loop
      break;
    }
    if (result < 0) break;
    DispatchOne(message);
  }

  PopModalForm(this);
  // Enabled again before hiding, so the activation goes back to them.
  for (HWND window : disabled) {
    // A window may have been destroyed while the form was open.
    if (window != hwnd && IsWindow(window)) EnableWindow(window, TRUE);
  }
  // hwnd may be stale by now, so Handle() is checked first.
  if (Handle()) ShowWindow(hwnd, SW_HIDE);
  showing_ = false;
}

LRESULT TForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // Alt+F4 or the close button only ends the loop; the window is hidden, not destroyed.
      Close();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        // Each activation puts the focus back on FocusControl if it still exists and lacks it.
        if (FocusControl && IsWindow(FocusControl) && GetFocus() != FocusControl) SetFocus(FocusControl);
        Activated();
      }
      return 0;
    default:
      return TWinControl::HandleMessage(message, wParam, lParam);
  }
}

// ------------------------------------------------------------ standard controls

HWND CreatePushButton(HWND parent, int id, const std::string& caption, int left, int top, int width,
                      int height, bool isDefault) {
  // The id travels in the HMENU argument and comes back in WM_COMMAND's low word.
  HWND button = CreateWindowExW(
      0, L"BUTTON", Utf8ToWide(caption).c_str(),
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), left, top,
      width, height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ModuleInstance(),
      nullptr);
  // The font matches the parent's scale; FALSE: no redraw on setting it.
  if (button) SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFontHandle(ScaleOf(parent))), FALSE);
  return button;
}

HWND CreateCheckBox(HWND parent, int id, const std::string& caption, int left, int top, int width,
                    int height) {
  // BS_AUTOCHECKBOX toggles its own check on each click.
  HWND box = CreateWindowExW(0, L"BUTTON", Utf8ToWide(caption).c_str(),
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, left, top, width,
                             height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             ModuleInstance(), nullptr);
  if (box) SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFontHandle(ScaleOf(parent))), FALSE);
  return box;
}

}  // namespace rf
