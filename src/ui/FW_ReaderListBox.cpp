/*
 * Paints and drives a list of reader rows. Each row shows either a bold title with firmware,
 * driver, PID and serial lines and an update button, or, for the row under update, a progress
 * text, two notices and a percentage bar. Texts, shades, fill widths and row metrics come from the
 * free functions at the top, and MeasureRows stores the metrics that painting and hit tests use.
 * Per-row button states are changed by the mouse, keyboard and progress calls; single buttons or
 * rows are repainted through the host's canvas, while wider changes invalidate.
 */
#include "ui/FW_ReaderListBox.h"

#include <algorithm>

#include "base/FW_Format.h"

namespace rf {
namespace {

constexpr TColor kLabelColor = 0x606060;
constexpr TColor kValueColor = 0xFF0000;
constexpr TColor kMarkColor = 0x008000;
constexpr TColor kFrameColor = 0x808080;
constexpr TColor kFillColor = 0xCDC8C3;
constexpr TColor kPercentColor = 0x303030;

// num / den rounded to the nearest integer, ties to the even value.
int64_t RoundHalfEven(int64_t num, int64_t den) {
  // A negative denominator is moved into the numerator, so the floor step below only has to handle
  // den > 0.
  if (den < 0) num = -num, den = -den;
  int64_t q = num / den;
  int64_t r = num % den;
  if (r < 0) r += den, q -= 1;  // floor division, 0 <= r < den
  // Rounds up past the half, and on an exact half only from an odd quotient: 7/2 gives 4, 5/2
  // gives 2, and -5/2 (q -3, r 1) gives -2.
  if (2 * r > den || (2 * r == den && (q & 1) != 0)) ++q;
  return q;
}

}  // namespace

// ------------------------------------------------------------ row texts

bool IsReaderUpToDate(const TReaderRowView& reader, int32_t targetMajor, int32_t targetMinor) {
  // A reader in DFU mode or marked Pending never counts as current, whatever its version.
  if (reader.IsDfu || reader.Pending) return false;
  const int64_t major = reader.FirmwareMajor;
  const int64_t minor = reader.FirmwareMinor;
  // The major number decides first: 2.5 against a target of 2.3 is current, while 1.9 against 2.0
  // is not.
  return major > targetMajor || (major == targetMajor && minor >= targetMinor);
}

TReaderRowTexts MakeReaderRowTexts(const TReaderRowView& reader, int32_t targetMajor,
                                   int32_t targetMinor, const ReaderListTextLookup& text) {
  const auto look = [&text](ReaderListText which) { return text ? text(which) : std::string(); };
  const std::string unknown = look(ReaderListText::Unknown);

  TReaderRowTexts row;
  // For a reader in DFU mode, the first line names the boot loader instead of the firmware.
  row.Labels[0] = look(reader.IsDfu ? ReaderListText::BootLoader : ReaderListText::Firmware) + ":";
  row.Labels[1] = look(ReaderListText::Driver) + ":";
  row.Labels[2] = "PID:";
  row.Labels[3] = look(ReaderListText::Serial) + ":";

  // A 0.0 version is taken as not known; any other version is shown with a leading V.
  row.Values[0] = (reader.FirmwareMajor == 0 && reader.FirmwareMinor == 0)
                      ? unknown
                      : "V" + FirmwareVersionText(reader.FirmwareMajor, reader.FirmwareMinor);
  // A reader on the MS CCID driver shows that name in place of any driver version.
  if (reader.UsesMsCcid) {
    row.Values[1] = "MS CCID";
  } else if (reader.DriverMajor == 0 && reader.DriverMinor == 0) {
    row.Values[1] = unknown;
  } else {
    row.Values[1] = "V" + DecimalVersionText(reader.DriverMajor, reader.DriverMinor);
  }
  row.Values[2] = reader.ProductId == 0 ? unknown : IntToHex(reader.ProductId, 4);
  row.Values[3] = reader.SerialNumber.empty() ? unknown : reader.SerialNumber;
  row.UpToDate = IsReaderUpToDate(reader, targetMajor, targetMinor);
  return row;
}

std::string ReaderRowTitle(const TReaderRowView& reader) {
  return reader.DisplayName.empty() ? reader.Name : reader.DisplayName;
}

uint8_t RowBackgroundShade(int i, int rowHeight) {
  if (rowHeight <= 0) return 255;
  // 255 - i * 15 / rowHeight, rounded: (255 * h - 15 * i) / h.
  const int64_t shade = RoundHalfEven(255LL * rowHeight - 15LL * i, rowHeight);
  return static_cast<uint8_t>(std::clamp<int64_t>(shade, 0, 255));
}

int ProgressFillRight(int left, int width, int progress) {
  // Example: left 10, width 201 and progress 50 give 10 + round(100.5) = 110.
  return left + static_cast<int>(RoundHalfEven(static_cast<int64_t>(progress) * width, 100));
}

int WheelScrollPosition(int delta, int position, int increment, int range) {
  // A negative delta moves down by one increment while the position is below range, and otherwise
  // returns range. Any other delta moves up, or to 0 once the position is at most one increment
  // (position 8 with increment 10 gives 0).
  if (delta < 0) return position < range ? position + increment : range;
  return position > increment ? position - increment : 0;
}

TReaderRowMetrics ReaderRowMetrics(int lineHeight, TScale scale) {
  // As designed for 13-pixel lines; a taller line moves every line down by
  // its extra height and grows the row by five times that.
  const auto px = [scale](int designed) { return scale.Px(designed); };
  const int pitch = std::max(lineHeight, px(13));
  TReaderRowMetrics m;
  m.Scale = scale;
  m.Pitch = pitch;
  m.DetailTop = px(2) + pitch;
  // At scale 1, 13-pixel lines give 15 + 52 + 3 = 70, and 16-pixel lines give 18 + 64 + 3 = 85.
  m.RowHeight = m.DetailTop + 4 * pitch + px(3);
  m.ButtonTop = m.DetailTop - px(1);
  m.ButtonHeight = pitch + px(3);
  m.UpdatingTop = px(5) + pitch;
  m.FrameTop = m.UpdatingTop + 2 * pitch + px(7);
  return m;
}

// ------------------------------------------------------------ the control

TReaderListBoxLogic::TReaderListBoxLogic(ControlHost& host) : host_(host) {}

bool TReaderListBoxLogic::MeasureRows(Canvas& canvas) {
  int lineHeight = 0;
  // The title is bold and the details are plain, so the taller of the two measured heights sets
  // the pitch.
  for (const TFontStyles style : {TFontStyles{0}, TFontStyles{fsBold}}) {
    TFont font = Font;
    font.Style = style;
    canvas.UseFont(font);
    lineHeight = std::max(lineHeight, canvas.MeasureText(" ").Height);
  }
  const TReaderRowMetrics metrics = ReaderRowMetrics(lineHeight, canvas.Scale());
  // True only when the row height differs from the stored metrics; the other offsets are replaced
  // either way.
  const bool changed = metrics.RowHeight != metrics_.RowHeight;
  metrics_ = metrics;
  return changed;
}

void TReaderListBoxLogic::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
}

std::string TReaderListBoxLogic::LookUp(ReaderListText which) const {
  return Text ? Text(which) : std::string();
}

void TReaderListBoxLogic::SetItems(const std::vector<std::string>& names) {
  items_ = names;
  // Each item gets one default button state, so earlier hot, pressed or disabled states and
  // rectangles are dropped.
  buttons_.assign(names.size(), TButtonInfo{});
  // A focus row past the new end moves to row 0, or to -1 for an empty list; row 0 need not have a
  // button.
  if (focusRow_ >= static_cast<int32_t>(items_.size())) focusRow_ = items_.empty() ? -1 : 0;
  ChangeCursor(TCursor::crArrow);  // no button is hot any more
  host_.Invalidate();
}

void TReaderListBoxLogic::StartProgress(const std::string& text, int32_t row) {
  // Starting neither invalidates nor repaints, and a following SetProgress(0) is ignored as
  // unchanged.
  progress_ = 0;
  progressIndex_ = row;
  progressActive_ = true;
  progressText_ = text;
}

void TReaderListBoxLogic::SetProgress(int32_t value) {
  // Values outside 0..100 and repeats are ignored; a change repaints only the progress row.
  if (value == progress_ || value < 0 || value > 100) return;
  progress_ = value;
  if (progressIndex_ >= 0 && progressIndex_ < static_cast<int32_t>(items_.size())) {
    const int32_t row = progressIndex_;
    host_.WithCanvas([this, row](Canvas& canvas) { RepaintRow(canvas, row); });
  }
}

void TReaderListBoxLogic::StopProgress() {
  progress_ = 0;
  progressIndex_ = -1;
  progressActive_ = false;
  progressText_.clear();
  // The full invalidate lets the next paint return the buttons that were disabled during the
  // update to normal.
  host_.Invalidate();
}

// ------------------------------------------------------------ drawing

void TReaderListBoxLogic::Paint(Canvas& canvas) { PaintRows(canvas, -1); }

void TReaderListBoxLogic::RepaintRow(Canvas& canvas, int32_t row) {
  // PaintRows takes a negative row to mean every row, so a negative row is ignored here.
  if (row >= 0) PaintRows(canvas, row);
}

void TReaderListBoxLogic::PaintRows(Canvas& canvas, int32_t onlyRow) {
  if (!Visible) return;
  // This font is selected even when there is no scroll band and nothing else gets drawn.
  TFont font;  // the platform's default face, 8 points, no style
  canvas.UseFont(font);
  if (!ParentScrollBox) return;

  // Rows stack from y 0 and are compared with the band in the same coordinates. With rows 70 high
  // and a band at 100 of height 150, rows 1 to 3 are drawn.
  const TScrollBand band = ParentScrollBox();
  int y = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(items_.size()); ++i) {
    const TRect rect{0, y, width_, y + RowHeight()};
    y += RowHeight();
    // Only rows that meet the band from the scroll position down are drawn.
    if (band.Position < rect.Bottom && band.Position + band.Height > rect.Top &&
        (onlyRow < 0 || onlyRow == i)) {
      PaintRow(canvas, i, rect);
    }
    // In that example the loop stops at row 4, whose top of 280 lies below the band's bottom of
    // 250.
    if (band.Position + band.Height < rect.Top) break;
  }
}

void TReaderListBoxLogic::PaintRow(Canvas& canvas, int32_t row, const TRect& rect) {
  // Skips rows that lie wholly above 0 or below the control's height, and skips empty lists.
  if (rect.Bottom < 0 || rect.Top > height_ || items_.empty()) return;
  if (row < 0 || row >= static_cast<int32_t>(items_.size())) return;

  const TReaderRowMetrics& m = metrics_;
  const auto px = [&m](int designed) { return m.Scale.Px(designed); };
  const int x0 = rect.Left + px(20);
  const int top = rect.Top;
  TFont font = Font;
  canvas.UseFont(font);

  std::optional<TReaderRowView> reader;
  // Without FindReader, or when it finds nothing, the row shows only its item name and no button.
  if (FindReader) reader = FindReader(items_[row]);
  std::string title = items_[row];
  if (reader) title = ReaderRowTitle(*reader);

  canvas.StretchBitmap(Background, rect);
  font.Color = clBlack;
  font.Style = fsBold;
  canvas.UseFont(font);

  if (progressActive_ && progressIndex_ == row) {
    canvas.PaintText(rect.Left + px(4), top + px(2), progressText_);
    font.Color = kLabelColor;
    font.Style = 0;
    canvas.UseFont(font);
    canvas.PaintText(x0, top + m.UpdatingTop, LookUp(ReaderListText::Updating));
    canvas.PaintText(x0, top + m.UpdatingTop + m.Pitch, LookUp(ReaderListText::DoNotDisconnect));

    const int frameTop = top + m.FrameTop;
    // The frame is one pitch plus one pixel high and runs from 20 pixels in to 20 pixels short of
    // the row's right edge.
    const TRect frame{x0, frameTop, rect.Right - px(20), frameTop + m.Pitch + px(1)};
    FrameRect(canvas, frame, kFrameColor, px(1));
    // The fill leaves a gap of one (designed) pixel inside the frame's line.
    const int inset = px(2);
    TRect inner{frame.Left + inset, frame.Top + inset, frame.Right - inset, frame.Bottom - inset};
    const int innerWidth = inner.Width();
    // An inner width of 200 at 37 percent fills 74 pixels, and 0 percent fills an empty rectangle.
    inner.Right = ProgressFillRight(inner.Left, innerWidth, progress_);
    canvas.FillRect(inner, kFillColor);

    const std::string percent = std::to_string(progress_) + " %";
    font.Color = kPercentColor;
    canvas.UseFont(font);
    const int textWidth = canvas.MeasureText(percent).Width;
    // The percentage is centred on the whole inner width, not on the filled part.
    canvas.PaintText(inner.Left + (innerWidth - textWidth) / 2, frameTop, percent);
  } else {
    canvas.PaintText(rect.Left + px(4), top + px(2), title);
    font.Style = 0;
    canvas.UseFont(font);
    if (reader) {
      const TReaderRowTexts texts = MakeReaderRowTexts(*reader, TargetMajor, TargetMinor, Text);

      // Labels: the column is as wide as the widest label text, plus 8.
      font.Color = kLabelColor;
      canvas.UseFont(font);
      int column = 0;
      // All five possible labels are measured, including the boot loader's, so the value column
      // starts at the same x in every row whatever each reader's mode.
      for (const std::string& label :
           {LookUp(ReaderListText::Firmware) + ":", LookUp(ReaderListText::Driver) + ":",
            std::string("PID:"), LookUp(ReaderListText::Serial) + ":",
            LookUp(ReaderListText::BootLoader) + ":"}) {
        column = std::max(column, canvas.MeasureText(label).Width);
      }
      column += px(8);
      for (int line = 0; line < 4; ++line) {
        canvas.PaintText(x0, top + m.DetailTop + m.Pitch * line, texts.Labels[line]);
      }

      font.Color = kValueColor;
      canvas.UseFont(font);
      canvas.PaintText(x0 + column, top + m.DetailTop, texts.Values[0]);

      if (texts.UpToDate) {
        // The mark's place comes from the sample V9.99 rather than from the shown version, so
        // marks line up across rows.
        const int markLeft = x0 + column + canvas.MeasureText("V9.99").Width + px(20);
        font.Color = kMarkColor;
        canvas.UseFont(font);
        canvas.PaintText(markLeft, top + m.DetailTop, LookUp(ReaderListText::UpToDate));
      }

      TButtonInfo& button = buttons_[row];
      // While any row is under update every shown button is disabled. Once the update ends, a
      // disabled button returns to normal at its row's next paint, and hot or pressed states are
      // kept.
      if (!progressActive_) {
        if (button.State == rbsDisabled) button.State = rbsNormal;
      } else {
        button.State = rbsDisabled;  // another row is being updated
      }
      PaintButton(canvas, rect, row);

      // PaintButton leaves the button's font selected, so the value font is chosen again before
      // the last three values.
      font.Color = kValueColor;
      font.Style = 0;
      canvas.UseFont(font);
      for (int line = 1; line < 4; ++line) {
        canvas.PaintText(x0 + column, top + m.DetailTop + m.Pitch * line, texts.Values[line]);
      }
    } else {
      // No reader, no button: forget where an earlier one was drawn.
      buttons_[row].Rect = TRect{};
    }
  }

  // Only the last row paints the area below the list, down to the control's height.
  if (row == static_cast<int32_t>(items_.size()) - 1) {
    canvas.FillRect({rect.Left, rect.Bottom, rect.Right, height_}, clWhite);
  }
}

void TReaderListBoxLogic::PaintButton(Canvas& canvas, const TRect& rowRect, int32_t row) {
  // Rows without a state entry, and the row under update, get no button.
  if (row < 0 || row >= static_cast<int32_t>(buttons_.size())) return;
  if (progressActive_ && progressIndex_ == row) return;

  TFont font = Font;
  font.Face = kDefaultFace;
  font.Style = 0;
  font.Color = clBlack;
  const std::string caption = LookUp(ReaderListText::UpdateButton);

  TButtonInfo& button = buttons_[row];
  const auto px = [this](int designed) { return metrics_.Scale.Px(designed); };
  // The rectangle is stored for the mouse hit tests and is measured again on every paint.
  button.Rect = ButtonRect(canvas, rowRect);  // leaves the canvas in font
  const TRect& r = button.Rect;
  // The caption's place, and the place of the pressed (or embossed) one.
  const int upLeft = r.Left + px(8), upTop = r.Top + px(1);
  const int downLeft = r.Left + px(9), downTop = r.Top + px(2);

  // Normal and hot differ only in shade. Pressed and disabled move the caption one pixel right and
  // down; disabled draws it white there and grey at the raised spot.
  switch (button.State) {
    case rbsNormal:
    case rbsHot:
      canvas.FillRect(r, button.State == rbsNormal ? 0xC0C0C0 : 0xD8D8D8);
      canvas.PaintText(upLeft, upTop, caption);
      break;
    case rbsPressed:
      canvas.FillRect(r, 0xD0D0D0);
      canvas.PaintText(downLeft, downTop, caption);
      break;
    case rbsDisabled:
      canvas.FillRect(r, 0xD0D0D0);
      font.Color = clWhite;
      canvas.UseFont(font);
      canvas.PaintText(downLeft, downTop, caption);
      font.Color = clGray;
      canvas.UseFont(font);
      canvas.PaintText(upLeft, upTop, caption);
      break;
  }
  // The focus rectangle inside the face, as on a push button.
  if (focused_ && row == focusRow_) {
    canvas.DrawFocusRect({r.Left + px(3), r.Top + px(2), r.Right - px(3), r.Bottom - px(2)});
  }
}

TRect TReaderListBoxLogic::ButtonRect(Canvas& canvas, const TRect& rowRect) const {
  TFont font = Font;
  font.Face = kDefaultFace;
  font.Style = 0;
  font.Color = clBlack;
  canvas.UseFont(font);
  // The button is the caption's width plus 16 designed pixels wide and ends 20 pixels before the
  // row's right edge, so a 50-pixel caption at scale 1 spans Right - 86 to Right - 20.
  const int w = canvas.MeasureText(LookUp(ReaderListText::UpdateButton)).Width;
  const int buttonTop = rowRect.Top + metrics_.ButtonTop;
  return {rowRect.Right - w - metrics_.Scale.Px(36), buttonTop, rowRect.Right - metrics_.Scale.Px(20),
          buttonTop + metrics_.ButtonHeight};
}

// ------------------------------------------------------------ keyboard

bool TReaderListBoxLogic::HasButton(int32_t row) const {
  if (row < 0 || row >= static_cast<int32_t>(items_.size())) return false;
  if (progressActive_ && progressIndex_ == row) return false;
  // FindReader is asked again on every call, so a reader it no longer finds has no button for
  // keyboard use.
  return FindReader && FindReader(items_[row]).has_value();
}

bool TReaderListBoxLogic::ButtonAvailable(int32_t row) const {
  return enabled_ && HasButton(row) && buttons_[row].State != rbsDisabled;
}

bool TReaderListBoxLogic::PressButton(int32_t row) {
  if (!ButtonAvailable(row)) return false;
  if (OnButtonClick) OnButtonClick(row);
  return true;
}

void TReaderListBoxLogic::SetFocused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  // On gaining focus without a focus row that has a button, the first row with a button takes the
  // focus, or -1 when no row has one.
  if (focused && !HasButton(focusRow_)) {
    focusRow_ = -1;
    for (int32_t row = 0; row < static_cast<int32_t>(items_.size()); ++row) {
      if (HasButton(row)) {
        focusRow_ = row;
        break;
      }
    }
  }
  // The focus row's button is redrawn on both gaining and losing focus, but OnFocusRow hears only
  // of gaining.
  if (focusRow_ >= 0) {
    RedrawButton(focusRow_);
    if (focused && OnFocusRow) OnFocusRow(focusRow_);
  }
}

void TReaderListBoxLogic::MoveFocus(int32_t row) {
  // A negative row, which means no button lies in the chosen direction, leaves the focus where it
  // is.
  if (row < 0 || row == focusRow_) return;
  const int32_t old = focusRow_;
  focusRow_ = row;
  if (old >= 0 && old < static_cast<int32_t>(buttons_.size())) RedrawButton(old);
  if (OnFocusRow) OnFocusRow(row);  // may scroll: the rows are drawn anew
  RedrawButton(row);
}

bool TReaderListBoxLogic::KeyDown(TListKey key) {
  if (!focused_) return false;
  const int32_t count = static_cast<int32_t>(items_.size());
  // Walks from the start row by step until a row with a button turns up, and returns -1 past the
  // list's edge. From focus -1, Down starts at row 0 while Up finds nothing.
  auto nextWithButton = [this, count](int32_t from, int32_t step) {
    for (int32_t row = from; row >= 0 && row < count; row += step) {
      if (HasButton(row)) return row;
    }
    return int32_t{-1};
  };
  switch (key) {
    case TListKey::Up: MoveFocus(nextWithButton(focusRow_ - 1, -1)); return true;
    case TListKey::Down: MoveFocus(nextWithButton(focusRow_ + 1, 1)); return true;
    case TListKey::Home: MoveFocus(nextWithButton(0, 1)); return true;
    case TListKey::End: MoveFocus(nextWithButton(count - 1, -1)); return true;
    case TListKey::Press:
      // Press counts as used even when nothing is clicked.
      PressButton(focusRow_);  // a disabled button or list does nothing
      return true;
  }
  return false;
}

// ------------------------------------------------------------ mouse

int32_t TReaderListBoxLogic::RowAt(int y) const {
  const int rowHeight = RowHeight();
  int32_t row = 0;
  // With rows 70 high, any y up to 70 (negative too) is row 0, 71..140 is row 1, and 141..210 is
  // row 2; a row past the items gives -1.
  if (y > rowHeight) row = (y - 1) / rowHeight;  // smallest row with (row + 1) * height >= y
  return row < static_cast<int32_t>(items_.size()) ? row : -1;
}

TRect TReaderListBoxLogic::MouseRowRect(int32_t row) const {
  // The bottom stops a pixel short of the next row; RedrawButton needs only Top and Right, which
  // ButtonRect reads.
  return {0, row * RowHeight(), width_, (row + 1) * RowHeight() - 1};
}

void TReaderListBoxLogic::RedrawButton(int32_t row) {
  const TRect rect = MouseRowRect(row);
  host_.WithCanvas([this, rect, row](Canvas& canvas) { PaintButton(canvas, rect, row); });
}

bool TReaderListBoxLogic::InsideButton(int32_t row, int x, int y) const {
  const TRect& r = buttons_[row].Rect;
  return r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom;
}

void TReaderListBoxLogic::ChangeCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  cursor_ = cursor;
  host_.SetCursor(cursor);
}

// Normal and disabled buttons are left alone. The control is invalidated only when some button
// changed, while the cursor returns to the arrow either way.
void TReaderListBoxLogic::ResetButtons() {
  bool changed = false;
  for (TButtonInfo& button : buttons_) {
    if (button.State == rbsHot || button.State == rbsPressed) {
      button.State = rbsNormal;
      changed = true;
    }
  }
  ChangeCursor(TCursor::crArrow);
  if (changed) host_.Invalidate();
}

void TReaderListBoxLogic::MouseDown(TMouseButton button, int x, int y) {
  if (button != TMouseButton::mbLeft) return;
  const int32_t row = RowAt(y);
  if (row >= 0) {
    // A press on a disabled row does nothing, not even resetting other buttons.
    if (buttons_[row].State == rbsDisabled) return;
    if (InsideButton(row, x, y)) {
      buttons_[row].State = rbsPressed;
      RedrawButton(row);
      return;
    }
  }
  // A press off every button, or below the rows, clears every hot or pressed state.
  ResetButtons();
}

void TReaderListBoxLogic::MouseUp(TMouseButton button, int x, int y) {
  if (button != TMouseButton::mbLeft) return;
  const int32_t row = RowAt(y);
  if (row >= 0) {
    if (buttons_[row].State == rbsDisabled) return;
    if (InsideButton(row, x, y)) {
      const TRowButtonState old = buttons_[row].State;
      buttons_[row].State = rbsHot;
      RedrawButton(row);
      // A click needs the press and the release on the same button.
      if (old == rbsPressed && OnButtonClick) OnButtonClick(row);
      return;
    }
  }
  ResetButtons();
}

void TReaderListBoxLogic::MouseMove(int x, int y) {
  if (!enabled_) {
    ResetButtons();
    return;
  }
  const int32_t row = RowAt(y);
  if (row < 0) {
    ResetButtons();
    return;
  }
  // A quick move (or the rows scrolling under the pointer) can go from one
  // row's button to another's without a move in between.
  NormalOtherButtons(row);
  TButtonInfo& info = buttons_[row];
  if (info.State == rbsDisabled) return;
  const bool inside = InsideButton(row, x, y);
  if (!inside && (info.State == rbsHot || info.State == rbsPressed)) {
    info.State = rbsNormal;  // leaving a pressed button cancels the press
    ChangeCursor(TCursor::crArrow);
    RedrawButton(row);
  } else if (inside && info.State == rbsNormal) {
    info.State = rbsHot;
    ChangeCursor(TCursor::crHandPoint);
    RedrawButton(row);
  }
}

void TReaderListBoxLogic::CheckHover(int x, int y) {
  // An x equal to the width, or a y equal to the height, still counts as inside.
  const bool outside = x < 0 || x > width_ || y < 0 || y > height_;
  const int32_t row = outside ? -1 : RowAt(y);
  // A hot or pressed button stays so only while the point is on it; the
  // rows may have moved under a still pointer (scrolling, new rows), so every
  // row is looked at, not only the one under the point.
  for (int32_t i = 0; i < static_cast<int32_t>(buttons_.size()); ++i) {
    const TRowButtonState state = buttons_[i].State;
    if ((state == rbsHot || state == rbsPressed) && !(i == row && InsideButton(i, x, y))) {
      ResetButtons();
      return;
    }
  }
  // With nothing left to reset, a point outside or below the rows still returns the cursor to the
  // arrow.
  if (outside || row < 0) ResetButtons();
}

// Unlike ResetButtons, this redraws each changed button on its own and leaves the cursor as it is.
void TReaderListBoxLogic::NormalOtherButtons(int32_t keep) {
  for (int32_t i = 0; i < static_cast<int32_t>(buttons_.size()); ++i) {
    TButtonInfo& info = buttons_[i];
    if (i != keep && (info.State == rbsHot || info.State == rbsPressed)) {
      info.State = rbsNormal;
      RedrawButton(i);
    }
  }
}

}  // namespace rf
