// TReaderListBox: the reader list control together with the scroll box that
// holds it. The window shows a band of the rows (the scroll position and its
// client height); its logic (TReaderListBoxLogic) works in row coordinates,
// so this class adds the scroll position to every mouse point and moves the
// drawing up by it. The vertical scroll bar steps one row (70 pixels as
// designed), tracks
// the thumb and follows the mouse wheel. Painting goes through a back buffer
// that always holds the last picture, so a row or a button redrawn at once
// (progress, hover) reaches the screen without flicker. Screen readers see
// the rows' buttons through the list's accessible object.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "ui/FW_ReaderListBox.h"
#include "ui/win32/AccessibleObject.h"
#include "ui/win32/Control.h"
#include "ui/win32/GdiCanvas.h"

namespace rf {

class TReaderListBox : public TWinControl, private TAccessibleSource {
 public:
  TReaderListBox();
  ~TReaderListBox() override;

  void Create(HWND parent, int left, int top, int width, int height);

  TReaderListBoxLogic& Logic() { return logic_; }

  void SetItems(const std::vector<std::string>& names);
  void StartProgress(const std::string& text, int32_t row) { logic_.StartProgress(text, row); }
  void SetProgress(int32_t value) { logic_.SetProgress(value); }
  void StopProgress() { logic_.StopProgress(); }
  // Disabled: presses are ignored and hovering ends; the scroll bar stays.
  void SetListEnabled(bool enabled);

  int ScrollPosition() const { return position_; }
  void SetScrollPosition(int position);

  // ControlHost: draws into the back buffer and shows the result at once.
  void WithCanvas(const std::function<void(Canvas&)>& use) override;
  void Invalidate() override;

 protected:
  void SizeChanged() override;
  void DpiChanged() override;
  void MouseDown(TMouseButton button, int x, int y) override;
  void MouseUp(TMouseButton button, int x, int y) override;
  void MouseMove(int x, int y) override;
  void MouseLeave() override;
  bool MouseWheel(int delta) override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  int ClientHeight() const;
  // A line of the scroll bar: one row.
  int ScrollIncrement() const { return logic_.RowHeight(); }
  int MaxPosition() const;
  void UpdateScrollBar();
  void Scroll(WORD request);
  // The rows moved under the pointer (scrolled, or replaced) while it may
  // have stayed still: the hover follows what is under it now.
  void RecheckPointer();
  // Scrolls as little as needed to show the whole row.
  void ShowRow(int32_t row);
  // Paints everything into the back buffer (made first when needed).
  void PaintBuffer(HDC like);
  // The rows' metrics for the list's font and scale, and a row background
  // of their height.
  void MeasureRows();

  // TAccessibleSource: the rows' buttons; a button's default action presses
  // it once the request has returned (AccessibleActionMessage).
  TAccessibleTree AccessibleTree() override;
  bool AccessibleAction(int32_t row) override;
  void PressRequestedButton();

  TReaderListBoxLogic logic_;
  HBITMAP background_ = nullptr;
  BackBuffer buffer_;
  int position_ = 0;
  bool listEnabled_ = true;
  bool dirty_ = true;           // the back buffer misses a full paint
  bool updatingScroll_ = false;  // SetScrollInfo may resize the client area
  TAccessibleHost access_{*this};
  // The reader whose button a screen reader pressed; the rows may be listed
  // anew before the request is served.
  std::string requestedPress_;
};

}  // namespace rf
