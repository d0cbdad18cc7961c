// The accessible object of a self-drawn control: the platform's
// accessibility interface (IAccessible) over what the control's
// TAccessibleTree says, handed to screen readers through WM_GETOBJECT. The
// control's parts are simple elements named by child ids (1 = its first
// part); what the control does not describe itself (its parent, its own
// place, keyboard shortcut) comes from the system's standard object for the
// window. oleacc.dll and the COM functions are loaded when the first request
// comes, never imported: the program starts without them.
#pragma once
#include <windows.h>

#include <cstdint>

#include "ui/Accessible.h"

namespace rf {

// What a control tells its accessible object. Everything runs on the
// window's thread.
class TAccessibleSource {
 public:
  // The control and its parts now, rectangles in its client area.
  virtual TAccessibleTree AccessibleTree() = 0;
  // The default action of the part with that key (a button's press, a
  // link's click), by the same rules as the user's own; it runs after the
  // caller's request has returned. False when the part does nothing now.
  virtual bool AccessibleAction(int32_t key) = 0;

 protected:
  ~TAccessibleSource() = default;
};

class TAccessibleObject;

// One control's accessible object, made at the first request. A client may
// hold the object after the window is gone: from Disconnect on, its every
// call answers that the object is no longer connected.
class TAccessibleHost {
 public:
  explicit TAccessibleHost(TAccessibleSource& source) : source_(source) {}
  ~TAccessibleHost() { Disconnect(); }
  TAccessibleHost(const TAccessibleHost&) = delete;
  TAccessibleHost& operator=(const TAccessibleHost&) = delete;

  // The control's messages pass here first. WM_GETOBJECT: true with the
  // answer in result when the request is for the client area (OBJID_CLIENT)
  // and the object could be handed out; otherwise the message goes on to
  // DefWindowProc. WM_DESTROY disconnects the object (and goes on).
  bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // The keyboard focus moved inside window (which has it): the focused part,
  // or the control itself when none is, is announced.
  void FocusMoved(HWND window);

  // The window is being destroyed.
  void Disconnect();

 private:
  TAccessibleSource& source_;
  TAccessibleObject* object_ = nullptr;
};

// The part the default action of a control was asked for runs here: a
// control posts this message to itself and acts when it arrives, so that the
// caller (a screen reader in another process) does not wait for a whole
// update. wParam and lParam are the control's own.
UINT AccessibleActionMessage();

}  // namespace rf
