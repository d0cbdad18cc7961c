#include "ui/win32/MessageLoop.h"

#include <algorithm>
#include <vector>

#include "ui/win32/Control.h"

namespace rf {
namespace {

std::vector<TForm*>& ModalForms() {
  static std::vector<TForm*> forms;
  return forms;
}

bool OwnedByThisThread(HWND window) {
  return window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

}  // namespace

void PushModalForm(TForm* form) { ModalForms().push_back(form); }

void PopModalForm(TForm* form) {
  auto& forms = ModalForms();
  forms.erase(std::remove(forms.begin(), forms.end(), form), forms.end());
}

TForm* TopModalForm() {
  auto& forms = ModalForms();
  return forms.empty() ? nullptr : forms.back();
}

void DispatchOne(MSG& message) {
  if (message.message == WM_MOUSEWHEEL) {
    // The wheel scrolls what is under the mouse, unless a modal form has
    // disabled that window.
    HWND under = WindowFromPoint(message.pt);
    if (OwnedByThisThread(under) && IsWindowEnabled(GetAncestor(under, GA_ROOT))) {
      message.hwnd = under;
    }
  }
  if (TForm* form = TopModalForm()) {
    HWND window = form->Handle();
    if (window && (message.hwnd == window || IsChild(window, message.hwnd))) {
      if (message.message == WM_KEYDOWN && form->ShortCut(message.wParam)) return;
      if (IsDialogMessageW(window, &message)) return;
    }
  } else if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) {
    // The main window's keys as in a dialog: Tab and Shift+Tab go from
    // control to control, the focused control gets the rest.
    HWND root = GetAncestor(message.hwnd, GA_ROOT);
    if (root && OwnedByThisThread(root) && (GetWindowLongPtrW(root, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) &&
        IsDialogMessageW(root, &message)) {
      return;
    }
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

void ProcessPendingMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    DispatchOne(message);
  }
}

int RunMessageLoop() {
  MSG message;
  for (;;) {
    const BOOL result = GetMessageW(&message, nullptr, 0, 0);
    if (result == 0) return static_cast<int>(message.wParam);
    if (result < 0) return 1;
    DispatchOne(message);
  }
}

}  // namespace rf
