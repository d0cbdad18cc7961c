/*
 * Wraps TMDLabelLogic in a window: mouse, focus, size and key events go to the logic, which lays
 * out, tracks hover and press, and draws. The window keeps its WS_TABSTOP style in step with
 * whether the caption has links. Link clicks come back from the logic with the label as sender. A
 * screen reader's link action is not run inside the accessibility call: it is stored and posted to
 * the window, and runs when the message arrives.
 */
#include "ui/win32/MDLabel.h"

namespace rf {

// The logic gets the label as its host.
TMDLabel::TMDLabel() : logic_(*this) {
  controlParent_ = false;
  // The default bounds are 100 x 13, until the logic's auto size or a layout changes them.
  SetBounds(0, 0, 100, 13);
  logic_.Sender = this;
  // Forwards the logic's clicks, ignoring its own sender pointer, so handlers receive the label
  // itself.
  logic_.OnLinkClicked = [this](void*, int32_t linkIndex, const std::string& linkText) {
    if (OnLinkClicked) OnLinkClicked(*this, linkIndex, linkText);
  };
}

void TMDLabel::SetFonts(const std::string& face, int height, TColor linkColor) {
  // The 0 is an empty style set; only the hover font is underlined.
  logic_.SetFont(TMDLabelLogic::fiFont, TFont{face, height, clBlack, 0});
  logic_.SetFont(TMDLabelLogic::fiLinkFontNormal, TFont{face, height, linkColor, 0});
  logic_.SetFont(TMDLabelLogic::fiLinkFontHover, TFont{face, height, clBlue, fsUnderline});
}

void TMDLabel::SetCaption(const std::string& caption) {
  logic_.SetCaption(caption);
  const bool stop = logic_.LinkCount() > 0;
  // extraStyle_ covers a window made later; an existing window has its live style changed below as
  // well.
  extraStyle_ = stop ? (extraStyle_ | WS_TABSTOP) : (extraStyle_ & ~static_cast<DWORD>(WS_TABSTOP));
  if (Handle()) {
    const LONG_PTR style = GetWindowLongPtrW(Handle(), GWL_STYLE);
    SetWindowLongPtrW(Handle(), GWL_STYLE, stop ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP)));
  }
}

TAccessibleTree TMDLabel::AccessibleTree() { return LabelAccessibleTree(logic_); }

bool TMDLabel::AccessibleAction(int32_t link) {
  // Links are numbered from 1 to LinkCount(); 0 or a number out of range is refused, as is a
  // request with no window.
  if (!Handle() || link < 1 || link > logic_.LinkCount()) return false;
  // Only the latest request is kept: a second one before the message arrives replaces the first.
  requestedLink_ = link;
  return PostMessageW(Handle(), AccessibleActionMessage(), 0, 0) != FALSE;
}

LRESULT TMDLabel::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answer = 0;
  // The accessibility host sees each message first and may answer it alone.
  if (access_.HandleMessage(Handle(), message, wParam, lParam, answer)) return answer;
  if (message == AccessibleActionMessage()) {
    const int32_t link = requestedLink_;
    // Cleared before the click, so a handler that asks for another action is not lost.
    requestedLink_ = 0;
    logic_.ClickLink(link);  // a caption without that link any more: nothing
    return 0;
  }
  switch (message) {
    case WM_GETDLGCODE: {
      // Arrows are always wanted, so dialog navigation does not take them. All messages are wanted
      // only when the query is about Enter, so the dialog's default button still gets other keys.
      // lParam may be null.
      LRESULT code = DLGC_WANTARROWS;
      const MSG* key = reinterpret_cast<const MSG*>(lParam);
      if (key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN) code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_KEYDOWN:
      switch (wParam) {
        case VK_LEFT:
        case VK_UP:
          // After the logic moves among the links, the accessibility host is told where the focus
          // went.
          logic_.KeyDown(TLinkKey::Previous);
          access_.FocusMoved(Handle());
          return 0;
        case VK_RIGHT:
        case VK_DOWN:
          logic_.KeyDown(TLinkKey::Next);
          access_.FocusMoved(Handle());
          return 0;
        case VK_RETURN:
        // Enter and Space click the current link; the focus does not move.
        case VK_SPACE: logic_.KeyDown(TLinkKey::Press); return 0;
        default: break;
      }
      // Other keys go to TWinControl's handling.
      break;
    case WM_SETFOCUS:
      logic_.SetFocused(true);
      access_.FocusMoved(Handle());
      return 0;
    case WM_KILLFOCUS:
      logic_.SetFocused(false);
      return 0;
    default: break;
  }
  return TWinControl::HandleMessage(message, wParam, lParam);
}

void TMDLabel::Resize(int width, int height) {
  TWinControl::Resize(width, height);
  // The logic calls Resize when it sizes the label to its text; owners learn of it through
  // OnAutoSized.
  if (OnAutoSized) OnAutoSized();
}

void TMDLabel::Relayout() {
  // BuildLines needs a canvas to measure the text; the repaint then shows the new lines.
  WithCanvas([this](Canvas& canvas) { logic_.BuildLines(canvas); });
  Invalidate();
}

void TMDLabel::Paint(Canvas& canvas) {
  // The colour and visibility are copied at each paint, so changes to them show at the next paint.
  logic_.Color = Color;
  logic_.Visible = Visible();
  logic_.Paint(canvas);
}

void TMDLabel::SizeChanged() { logic_.SetSize(Width(), Height()); }

void TMDLabel::MouseDown(TMouseButton button, int x, int y) { logic_.MouseDown(button, x, y); }

void TMDLabel::MouseUp(TMouseButton button, int x, int y) { logic_.MouseUp(button, x, y); }

void TMDLabel::MouseMove(int x, int y) { logic_.MouseMove(x, y); }

void TMDLabel::MouseLeave() { logic_.MouseLeave(); }

}  // namespace rf
