// The reader list control's logic: one row per reader (70 pixels in an
// 8-point face whose lines are 13 pixels high, taller in a taller face and
// at a higher scale) with its
// versions, driver, product id, serial number, "up to date" mark and an
// "Update firmware" button; the progress display of the row being updated;
// the button state machine; drawing of the rows inside the scroll box's view.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/Canvas.h"
#include "ui/FW_Label.h"  // TMouseButton

namespace rf {

// What a row shows of a reader record.
struct TReaderRowView {
  std::string Name;         // PC/SC name
  std::string DisplayName;  // empty: the row shows Name
  uint16_t VendorId = 0;
  uint16_t ProductId = 0;
  std::string SerialNumber;
  uint32_t FirmwareMajor = 0;  // boot loader version in DFU mode
  uint32_t FirmwareMinor = 0;
  uint32_t DriverMajor = 0;
  uint32_t DriverMinor = 0;
  bool IsDfu = false;
  uint8_t DfuState = 0;
  bool UsesMsCcid = false;
  uint8_t UpdateKind = 0;
  // An update of this reader was interrupted: it is never "up to date".
  bool Pending = false;
};

// The texts the list takes from the message table, in the current language.
enum class ReaderListText : uint8_t {
  UpdateButton,     // "Update firmware"
  Updating,         // "The device is being updated."
  DoNotDisconnect,  // "Do not disconnect the device."
  Firmware,         // "Firmware"
  Driver,           // "Driver"
  Serial,           // "Serial"
  BootLoader,       // "Boot loader"
  Unknown,          // "Unknown"
  UpToDate,         // "up to date"
  ListName,         // the list's own name for screen readers: "Devices"
};
using ReaderListTextLookup = std::function<std::string(ReaderListText)>;

// The four detail lines of a row and its mark.
struct TReaderRowTexts {
  std::string Labels[4];  // "Firmware:" or "Boot loader:", "Driver:", "PID:", "Serial:"
  std::string Values[4];
  bool UpToDate = false;
};

// True when the firmware is not older than the target and the reader is not
// in DFU mode nor pending; an unknown version counts as 0.0.
bool IsReaderUpToDate(const TReaderRowView& reader, int32_t targetMajor, int32_t targetMinor);

TReaderRowTexts MakeReaderRowTexts(const TReaderRowView& reader, int32_t targetMajor,
                                   int32_t targetMinor, const ReaderListTextLookup& text);

// The row's bold title: the reader's display name, or its PC/SC name when it
// has none.
std::string ReaderRowTitle(const TReaderRowView& reader);

// Pixel row i of the row background: a grey from white at the top to 240.
uint8_t RowBackgroundShade(int i, int rowHeight);

// Right edge of the progress fill: left + progress x width / 100, rounded to
// the nearest integer with ties to the even value.
int ProgressFillRight(int left, int width, int progress);

// New vertical scroll position for a wheel turn; the scroll bar then keeps it
// within its limits.
int WheelScrollPosition(int delta, int position, int increment, int range);

enum TRowButtonState : uint8_t {
  rbsNormal = 0,
  rbsHot = 1,
  rbsPressed = 2,
  rbsDisabled = 3,
};

// The keys the list acts on when it has the keyboard focus.
enum class TListKey : uint8_t { Up, Down, Home, End, Press };

struct TButtonInfo {
  TRowButtonState State = rbsNormal;
  TRect Rect;  // empty until the row's button is first drawn
};

// The scroll box's view onto the list.
struct TScrollBand {
  int Position = 0;  // vertical scroll position
  int Height = 0;    // the scroll box's height
};

// A row's vertical layout for a text line of lineHeight pixels (at least
// 13 designed pixels): the title, four detail lines, the button beside the
// first of them; while updating, two lines, the progress frame and its fill.
// Offsets from the row's top. Each designed gap is scaled on its own and the
// lines follow one another a pitch apart, so no rounding makes two lines
// overlap. Scale also gives the row's horizontal measures.
struct TReaderRowMetrics {
  int Pitch = 13;        // from one text line to the next
  int RowHeight = 70;    // title, four detail lines and 3 pixels below
  int DetailTop = 15;    // the first detail line
  int ButtonTop = 14;
  int ButtonHeight = 16;
  int UpdatingTop = 18;  // "The device is being updated."
  int FrameTop = 51;     // the progress frame, Pitch + 1 high
  TScale Scale;
};
TReaderRowMetrics ReaderRowMetrics(int lineHeight, TScale scale = {});

class TReaderListBoxLogic {
 public:
  static constexpr int kDesignRowHeight = 70;

  explicit TReaderListBoxLogic(ControlHost& host);
  TReaderListBoxLogic(const TReaderListBoxLogic&) = delete;
  TReaderListBoxLogic& operator=(const TReaderListBoxLogic&) = delete;

  // Wiring by the window.
  std::function<std::optional<TReaderRowView>(const std::string& name)> FindReader;
  ReaderListTextLookup Text;
  std::function<TScrollBand()> ParentScrollBox;  // unassigned: nothing is drawn
  std::function<void(int32_t row)> OnButtonClick;
  // The focused row changed: the window brings it into view.
  std::function<void(int32_t row)> OnFocusRow;
  TBitmapHandle Background = nullptr;  // 1 x RowHeight(), RowBackgroundShade
  TFont Font;                          // the control's font
  bool Visible = true;
  int32_t TargetMajor = 1;
  int32_t TargetMinor = 0;

  // The control's client size and enabled state, as the window has them.
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetSize(int width, int height);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }

  // Rows: one PC/SC reader name each; replaced as a whole.
  void SetItems(const std::vector<std::string>& names);
  const std::vector<std::string>& Items() const { return items_; }
  const std::vector<TButtonInfo>& Buttons() const { return buttons_; }
  // Height of all rows: what the scroll box needs to scroll through.
  int ContentHeight() const { return static_cast<int>(items_.size()) * RowHeight(); }

  // The rows follow the line height of the list's fonts (normal and bold)
  // on canvas, and its scale. Returns true when the row height changed: the
  // window then makes a new background and lays the list out anew.
  bool MeasureRows(Canvas& canvas);
  int RowHeight() const { return metrics_.RowHeight; }
  const TReaderRowMetrics& Metrics() const { return metrics_; }

  // Progress of the row being updated.
  void StartProgress(const std::string& text, int32_t row);
  void SetProgress(int32_t value);
  void StopProgress();
  bool ProgressActive() const { return progressActive_; }
  int32_t ProgressIndex() const { return progressIndex_; }
  int32_t Progress() const { return progress_; }
  const std::string& ProgressText() const { return progressText_; }

  // Drawing: the rows in the scroll box's view, or one row at once.
  void Paint(Canvas& canvas);
  void RepaintRow(Canvas& canvas, int32_t row);
  void PaintRow(Canvas& canvas, int32_t row, const TRect& rect);
  void PaintButton(Canvas& canvas, const TRect& rowRect, int32_t row);
  // Where a row's button is drawn for the row's rectangle (the caption is
  // measured on canvas).
  TRect ButtonRect(Canvas& canvas, const TRect& rowRect) const;

  // The row whose bottom is the first at or below y; -1 below the last row.
  int32_t RowAt(int y) const;

  // Mouse, in control coordinates.
  void MouseDown(TMouseButton button, int x, int y);
  void MouseUp(TMouseButton button, int x, int y);
  void MouseMove(int x, int y);
  // The hover check for a pointer that may not have moved: every hot or
  // pressed button the point is not on returns to normal (the rows may have
  // moved under the pointer); outside the control or below the last row every
  // button does.
  void CheckHover(int x, int y);
  void ResetButtons();

  TCursor Cursor() const { return cursor_; }

  // Keyboard: while the list has the focus, one row's button shows the focus
  // rectangle; Up and Down (and Home, End) move it over the rows that have a
  // button, Press (Enter, Space) presses it by the same rules as a click (a
  // disabled button or list does nothing). Returns whether the key was used.
  void SetFocused(bool focused);
  bool Focused() const { return focused_; }
  int32_t FocusRow() const { return focusRow_; }
  bool KeyDown(TListKey key);

  // Whether the row shows a button now (a reader, not the row being updated).
  bool HasButton(int32_t row) const;
  // Whether a press of the row's button does something now: a button that
  // is not disabled in an enabled list.
  bool ButtonAvailable(int32_t row) const;
  // Presses the row's button as Enter does; false (and nothing happens) when
  // it is not available.
  bool PressButton(int32_t row);

 private:
  std::string LookUp(ReaderListText which) const;
  // Runs PaintRow for the rows in view, or only for onlyRow when >= 0.
  void PaintRows(Canvas& canvas, int32_t onlyRow);
  // The rectangle a mouse handler redraws a row's button with.
  TRect MouseRowRect(int32_t row) const;
  void RedrawButton(int32_t row);
  bool InsideButton(int32_t row, int x, int y) const;
  void ChangeCursor(TCursor cursor);
  // Returns every hot or pressed button but keep's to normal.
  void NormalOtherButtons(int32_t keep);

  ControlHost& host_;
  int width_ = 0;
  int height_ = 0;
  bool enabled_ = true;
  std::vector<std::string> items_;
  std::vector<TButtonInfo> buttons_;
  bool progressActive_ = false;
  int32_t progressIndex_ = -1;
  int32_t progress_ = 0;
  std::string progressText_;
  TCursor cursor_ = TCursor::crArrow;
  bool focused_ = false;
  int32_t focusRow_ = -1;
  void MoveFocus(int32_t row);
  TReaderRowMetrics metrics_;
};

}  // namespace rf
