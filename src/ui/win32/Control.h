// The Win32 side of the program's controls and forms: one window class for
// child controls and one for top-level forms, each window routed to its C++
// object. A control paints through a GdiCanvas (double-buffered), keeps its
// own cursor, captures the mouse while a button is down, and reports the
// mouse leaving it. It is also the ControlHost of the portable logic it
// wraps.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "ui/Canvas.h"
#include "ui/FW_Label.h"  // TMouseButton

namespace rf {

HINSTANCE ModuleInstance();

// The default-face font of the given (designed) height and style at scale,
// as a handle for standard controls (WM_SETFONT).
HFONT DefaultFontHandle(TScale scale, int height = -11, TFontStyles style = 0);

// The scale of a window: a control's or form's own (TWinControl::Scale),
// else the window's DPI.
TScale ScaleOf(HWND window);

// Marks a window (a standard button, a picture) as showing the hand cursor.
void SetHandCursor(HWND window, bool hand = true);

class TWinControl : public ControlHost {
 public:
  TWinControl() = default;
  ~TWinControl() override;
  TWinControl(const TWinControl&) = delete;
  TWinControl& operator=(const TWinControl&) = delete;

  // Creates the window as a child of parent (a control of this kind or any
  // other window), at the place given in parent's pixels; the control takes
  // parent's scale (SetDpi).
  void CreateChild(HWND parent, int left, int top, int width, int height, bool visible = true);

  // The scale the control measures and draws at: its form's DPI, from its
  // creation on and anew whenever Windows reports another one.
  TScale Scale() const { return TScale{dpi_}; }
  int Px(int designed) const { return Scale().Px(designed); }
  // A new DPI lets the control measure itself anew (DpiChanged).
  void SetDpi(int dpi);

  HWND Handle() const { return hwnd_; }
  // Destroys the window (and so its children) now; forms call it first
  // thing in their destructors, while their members still exist.
  void DestroyHandle();
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);
  void SetPosition(int left, int top) { SetBounds(left, top, width_, height_); }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  // The background; standard controls placed on this one take it too.
  TColor Color = clWhite;
  // A left-button press and release on the control.
  std::function<void()> OnClick;

  // Paints the whole control at once.
  void Repaint();

  // ControlHost
  void Invalidate() override;
  void SetCursor(TCursor cursor) override;
  void Resize(int width, int height) override;
  void WithCanvas(const std::function<void(Canvas&)>& use) override;

 protected:
  // The window's own drawing, into a back buffer; the default fills Color.
  virtual void Paint(Canvas& canvas);
  virtual void SizeChanged() {}
  // The control's DPI changed: a control measures itself anew, a form lays
  // its controls out anew (they have their new DPI by then).
  virtual void DpiChanged() {}
  virtual void EnabledChanged() {}
  virtual void MouseDown(TMouseButton, int /*x*/, int /*y*/) {}
  virtual void MouseUp(TMouseButton, int /*x*/, int /*y*/) {}
  virtual void MouseMove(int /*x*/, int /*y*/) {}
  virtual void MouseLeave() {}
  // delta as WM_MOUSEWHEEL gives it; true when handled.
  virtual bool MouseWheel(int /*delta*/) { return false; }
  // WM_COMMAND from a child window; the default passes it to the parent.
  virtual bool Command(HWND /*child*/, WORD /*id*/, WORD /*code*/) { return false; }
  // Everything else; the default is the routing described above.
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // For forms: creates a top-level window of the form class, hidden, with a
  // client area of the designed size at the DPI the window gets (which
  // becomes the form's).
  void CreateTopLevel(HWND owner, DWORD style, DWORD exStyle, const std::wstring& caption,
                      int clientWidth, int clientHeight);
  // For forms: the client area's size, in the form's pixels.
  void SetClientSize(int clientWidth, int clientHeight);
  // For forms: a new DPI. The controls take it, the window takes the
  // suggested rectangle (when there is one), and the form lays itself out
  // anew (DpiChanged).
  void ChangeDpi(int dpi, const RECT* suggested);
  void Detach();  // the window is being destroyed

  TCursor cursor_ = TCursor::crArrow;
  bool topLevel_ = false;
  DWORD extraStyle_ = 0;  // added to a child window's style (WS_VSCROLL)
  // A child holds controls the dialog keys (Tab) reach inside it; a control
  // that takes the focus itself is none.
  bool controlParent_ = true;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static BOOL CALLBACK SetChildDpi(HWND child, LPARAM dpi);
  void PaintWindow();


  HWND hwnd_ = nullptr;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  bool tracking_ = false;
  bool pressed_ = false;
  bool inSetBounds_ = false;
  int dpi_ = kDesignDpi;
};

// A modal form: a top-level dialog window with a client area of fixed size,
// shown with ShowModal and closed with Close. Key presses inside it reach
// ShortCut first.
class TForm : public TWinControl {
 public:
  // Creates the window, hidden: dialog border, system menu only.
  void CreateForm(HWND owner, const std::string& caption, int clientWidth, int clientHeight);
  void SetCaption(const std::string& caption);
  using TWinControl::SetClientSize;
  // The window the form stays above (and whose taskbar button it shares);
  // a hidden owner (silent mode) is none.
  void SetOwner(HWND owner);
  // Centred on the owner's window when there is one, else on the screen; at
  // the DPI of the monitor that puts it on.
  void CenterOn(HWND owner);

  // Shows the form and runs the message loop until Close; every other window
  // of the program is disabled meanwhile.
  void ShowModal();
  void Close() { closing_ = true; }
  bool Showing() const { return showing_; }

  // A key pressed inside the form; true when handled.
  virtual bool ShortCut(WPARAM /*key*/) { return false; }
  // The control that gets the focus when the form opens.
  HWND FocusControl = nullptr;

 protected:
  // The form became the active window.
  virtual void Activated() {}
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Center(HWND owner);
  bool closing_ = false;
  bool showing_ = false;
};

// Standard controls.
HWND CreatePushButton(HWND parent, int id, const std::string& caption, int left, int top, int width,
                      int height, bool isDefault);
HWND CreateCheckBox(HWND parent, int id, const std::string& caption, int left, int top, int width,
                    int height);
void SetWindowTextUtf8(HWND window, const std::string& text);

}  // namespace rf
