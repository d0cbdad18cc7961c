#include "ui/win32/ReaderListBox.h"

#include <algorithm>

#include "ui/win32/Widgets.h"

namespace rf {

TReaderListBox::TReaderListBox() : logic_(*this) {
  // A tab stop of its own: the keyboard reaches the rows' buttons.
  extraStyle_ = WS_VSCROLL | WS_TABSTOP;
  controlParent_ = false;
  Color = clWhite;
  background_ = MakeRowBackground(logic_.RowHeight());
  logic_.Background = background_;
  logic_.Font = TFont{};  // the window's font: default face, 8 points
  logic_.ParentScrollBox = [this] { return TScrollBand{position_, ClientHeight()}; };
  logic_.OnFocusRow = [this](int32_t row) {
    ShowRow(row);
    access_.FocusMoved(Handle());
  };
}

TReaderListBox::~TReaderListBox() {
  if (background_) DeleteObject(background_);
}

void TReaderListBox::Create(HWND parent, int left, int top, int width, int height) {
  MeasureRows();
  CreateChild(parent, left, top, width, height);
  SizeChanged();
}

void TReaderListBox::MeasureRows() {
  // The rows take the height the font's lines need; the background follows.
  bool remake = false;
  TWinControl::WithCanvas([this, &remake](Canvas& canvas) { remake = logic_.MeasureRows(canvas); });
  if (remake) {
    if (background_) DeleteObject(background_);
    background_ = MakeRowBackground(logic_.RowHeight());
    logic_.Background = background_;
  }
}

void TReaderListBox::DpiChanged() {
  // The same row stays at the top of the view.
  const int oldRowHeight = logic_.RowHeight();
  MeasureRows();
  position_ = MulDiv(position_, logic_.RowHeight(), oldRowHeight);
  SizeChanged();
}

int TReaderListBox::ClientHeight() const {
  if (!Handle()) return Height();
  RECT client;
  GetClientRect(Handle(), &client);
  return client.bottom;
}

int TReaderListBox::MaxPosition() const {
  return std::max(0, logic_.ContentHeight() - ClientHeight());
}

void TReaderListBox::SizeChanged() {
  int width = Width();
  if (Handle()) {
    RECT client;
    GetClientRect(Handle(), &client);
    width = client.right;
  }
  // The rows are laid out in a control as tall as all rows, at least as tall
  // as the view.
  logic_.SetSize(width, std::max(logic_.ContentHeight(), ClientHeight()));
  UpdateScrollBar();
  Invalidate();
}

void TReaderListBox::UpdateScrollBar() {
  if (!Handle() || updatingScroll_) return;
  updatingScroll_ = true;
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  info.nMax = std::max(0, logic_.ContentHeight() - 1);
  info.nPage = static_cast<UINT>(std::max(0, ClientHeight()));
  position_ = std::clamp(position_, 0, MaxPosition());
  info.nPos = position_;
  SetScrollInfo(Handle(), SB_VERT, &info, TRUE);
  updatingScroll_ = false;
  // Showing or hiding the bar changes the client size: lay out once more.
  RECT client;
  GetClientRect(Handle(), &client);
  if (client.right != logic_.Width()) {
    logic_.SetSize(client.right, std::max(logic_.ContentHeight(), ClientHeight()));
    Invalidate();
  }
}

void TReaderListBox::SetItems(const std::vector<std::string>& names) {
  logic_.SetItems(names);
  SizeChanged();
  RecheckPointer();
}

void TReaderListBox::SetListEnabled(bool enabled) {
  listEnabled_ = enabled;
  logic_.SetEnabled(enabled);
}

void TReaderListBox::SetScrollPosition(int position) {
  position = std::clamp(position, 0, MaxPosition());
  if (position == position_) return;
  position_ = position;
  if (Handle()) {
    SetScrollPos(Handle(), SB_VERT, position_, TRUE);
    Repaint();
    RecheckPointer();
  }
}

void TReaderListBox::ShowRow(int32_t row) {
  const int top = row * logic_.RowHeight();
  const int bottom = top + logic_.RowHeight();
  if (top < position_) {
    SetScrollPosition(top);
  } else if (bottom > position_ + ClientHeight()) {
    SetScrollPosition(bottom - ClientHeight());
  }
}

void TReaderListBox::RecheckPointer() {
  if (!Handle()) return;
  POINT point;
  if (!GetCursorPos(&point)) return;
  // Only a pointer over this control (not over a window in front of it)
  // counts as inside.
  const bool over = WindowFromPoint(point) == Handle();
  ScreenToClient(Handle(), &point);
  RECT client;
  GetClientRect(Handle(), &client);
  if (over && listEnabled_ && PtInRect(&client, point)) {
    logic_.MouseMove(point.x, point.y + position_);
  } else {
    logic_.CheckHover(-1, -1);
  }
}

void TReaderListBox::Scroll(WORD request) {
  const int page = ClientHeight();
  switch (request) {
    case SB_LINEUP: SetScrollPosition(position_ - ScrollIncrement()); break;
    case SB_LINEDOWN: SetScrollPosition(position_ + ScrollIncrement()); break;
    case SB_PAGEUP: SetScrollPosition(position_ - page); break;
    case SB_PAGEDOWN: SetScrollPosition(position_ + page); break;
    case SB_TOP: SetScrollPosition(0); break;
    case SB_BOTTOM: SetScrollPosition(MaxPosition()); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      SCROLLINFO info{};
      info.cbSize = sizeof(info);
      info.fMask = SIF_TRACKPOS;
      if (GetScrollInfo(Handle(), SB_VERT, &info)) SetScrollPosition(info.nTrackPos);
      break;
    }
    default: break;
  }
}

void TReaderListBox::Invalidate() {
  dirty_ = true;
  TWinControl::Invalidate();
}

void TReaderListBox::PaintBuffer(HDC like) {
  RECT client;
  GetClientRect(Handle(), &client);
  buffer_.Ensure(like, client.right, client.bottom);
  if (!buffer_.Dc()) return;
  {
    GdiCanvas canvas(buffer_.Dc(), Scale());
    SetViewportOrgEx(buffer_.Dc(), 0, -position_, nullptr);
    canvas.FillRect({0, position_, client.right, position_ + client.bottom}, Color);
    logic_.Visible = Visible();
    logic_.Paint(canvas);
    SetViewportOrgEx(buffer_.Dc(), 0, 0, nullptr);
  }
  dirty_ = false;
}

void TReaderListBox::WithCanvas(const std::function<void(Canvas&)>& use) {
  if (!Handle()) {
    TWinControl::WithCanvas(use);
    return;
  }
  HDC dc = GetDC(Handle());
  if (!dc) return;
  RECT client;
  GetClientRect(Handle(), &client);
  if (buffer_.Ensure(dc, client.right, client.bottom) || dirty_) PaintBuffer(dc);
  if (buffer_.Dc()) {
    {
      GdiCanvas canvas(buffer_.Dc(), Scale());
      SetViewportOrgEx(buffer_.Dc(), 0, -position_, nullptr);
      use(canvas);
      SetViewportOrgEx(buffer_.Dc(), 0, 0, nullptr);
    }
    buffer_.CopyTo(dc, client);
  }
  ReleaseDC(Handle(), dc);
}

void TReaderListBox::MouseDown(TMouseButton button, int x, int y) {
  if (listEnabled_) logic_.MouseDown(button, x, y + position_);
}

void TReaderListBox::MouseUp(TMouseButton button, int x, int y) {
  if (listEnabled_) logic_.MouseUp(button, x, y + position_);
}

void TReaderListBox::MouseMove(int x, int y) { logic_.MouseMove(x, y + position_); }

void TReaderListBox::MouseLeave() { logic_.CheckHover(-1, -1); }

bool TReaderListBox::MouseWheel(int delta) {
  SetScrollPosition(WheelScrollPosition(delta, position_, ScrollIncrement(), MaxPosition()));
  return true;
}

TAccessibleTree TReaderListBox::AccessibleTree() {
  TAccessibleTree tree;
  // A canvas that measures only: the list's own draws into its back buffer.
  TWinControl::WithCanvas([this, &tree](Canvas& canvas) { tree = ReaderListAccessibleTree(logic_, canvas); });
  return tree;
}

bool TReaderListBox::AccessibleAction(int32_t row) {
  if (!Handle() || !listEnabled_ || !logic_.ButtonAvailable(row)) return false;
  requestedPress_ = logic_.Items()[static_cast<size_t>(row)];
  return PostMessageW(Handle(), AccessibleActionMessage(), 0, 0) != FALSE;
}

void TReaderListBox::PressRequestedButton() {
  const std::string name = std::move(requestedPress_);
  requestedPress_.clear();
  const std::vector<std::string>& items = logic_.Items();
  for (size_t row = 0; row < items.size(); ++row) {
    // As a click: a list or button disabled meanwhile ignores it.
    if (items[row] == name) {
      if (listEnabled_) logic_.PressButton(static_cast<int32_t>(row));
      return;
    }
  }
}

LRESULT TReaderListBox::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answer = 0;
  if (access_.HandleMessage(Handle(), message, wParam, lParam, answer)) return answer;
  if (message == AccessibleActionMessage()) {
    PressRequestedButton();
    return 0;
  }
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Handle(), &ps);
      if (dc) {
        PaintBuffer(dc);
        buffer_.CopyTo(dc, ps.rcPaint);
        EndPaint(Handle(), &ps);
      }
      return 0;
    }
    case WM_VSCROLL:
      Scroll(LOWORD(wParam));
      return 0;
    case WM_GETDLGCODE: {
      // The arrows move the focus between the rows; Enter presses the
      // focused button instead of reaching the window's default.
      LRESULT code = DLGC_WANTARROWS;
      const MSG* key = reinterpret_cast<const MSG*>(lParam);
      if (key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN) code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_KEYDOWN: {
      TListKey key;
      switch (wParam) {
        case VK_UP:
        case VK_LEFT: key = TListKey::Up; break;
        case VK_DOWN:
        case VK_RIGHT: key = TListKey::Down; break;
        case VK_HOME: key = TListKey::Home; break;
        case VK_END: key = TListKey::End; break;
        case VK_RETURN:
        case VK_SPACE: key = TListKey::Press; break;  // a disabled list ignores it
        default: return TWinControl::HandleMessage(message, wParam, lParam);
      }
      logic_.KeyDown(key);
      return 0;
    }
    case WM_SETFOCUS:
      logic_.SetFocused(true);
      return 0;
    case WM_KILLFOCUS:
      logic_.SetFocused(false);
      return 0;
    default:
      return TWinControl::HandleMessage(message, wParam, lParam);
  }
}

}  // namespace rf
