// The reader list control: row texts and marks, the rows drawn for the
// scroll box's view, progress, the row buttons, and what screen readers are
// told of them.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestCanvas.h"
#include "ui/Accessible.h"
#include "ui/FW_ReaderListBox.h"

namespace rf {
namespace {

using test::TestHost;

std::string English(ReaderListText which) {
  switch (which) {
    case ReaderListText::UpdateButton: return "Update firmware";
    case ReaderListText::Updating: return "The device is being updated.";
    case ReaderListText::DoNotDisconnect: return "Do not disconnect the device.";
    case ReaderListText::Firmware: return "Firmware";
    case ReaderListText::Driver: return "Driver";
    case ReaderListText::Serial: return "Serial";
    case ReaderListText::BootLoader: return "Boot loader";
    case ReaderListText::Unknown: return "Unknown";
    case ReaderListText::UpToDate: return "up to date";
    case ReaderListText::ListName: return "Devices";
  }
  return {};
}

TReaderRowView Reader(const std::string& name, uint32_t major, uint32_t minor) {
  TReaderRowView r;
  r.Name = name;
  r.DisplayName = name;
  r.VendorId = 0xF1A9;
  r.ProductId = 0x3A10;
  r.SerialNumber = "12345678";
  r.FirmwareMajor = major;
  r.FirmwareMinor = minor;
  r.DriverMajor = 1;
  r.DriverMinor = 7;
  r.UpdateKind = 2;
  return r;
}

// ------------------------------------------------------------ row texts

TEST(ReaderRowTexts, VersionsDriverIdsAndMark) {
  struct Case {
    const char* what;
    TReaderRowView reader;
    int targetMajor, targetMinor;
    std::vector<std::string> labels, values;
    bool upToDate;
  };
  TReaderRowView dfu = Reader("DLA7 DFU 0", 1, 2);
  dfu.IsDfu = true;
  TReaderRowView msCcid = Reader("r", 1, 0x21);
  msCcid.UsesMsCcid = true;
  msCcid.DriverMajor = 3;
  TReaderRowView bare = Reader("r", 0, 0);
  bare.DriverMajor = bare.DriverMinor = 0;
  bare.ProductId = 0;
  bare.SerialNumber.clear();
  TReaderRowView pending = Reader("r", 1, 0x21);
  pending.Pending = true;  // its last update was interrupted
  const std::vector<std::string> normal{"Firmware:", "Driver:", "PID:", "Serial:"};

  const Case cases[] = {
      {"same version", Reader("r", 1, 0x21), 1, 0x21, normal,
       {"V1.21", "V1.7", "3A10", "12345678"}, true},
      {"newer major", Reader("r", 2, 0), 1, 0x21, normal, {"V2.00", "V1.7", "3A10", "12345678"}, true},
      {"older minor", Reader("r", 1, 0x20), 1, 0x21, normal,
       {"V1.20", "V1.7", "3A10", "12345678"}, false},
      {"boot loader", dfu, 0, 0, {"Boot loader:", "Driver:", "PID:", "Serial:"},
       {"V1.02", "V1.7", "3A10", "12345678"}, false},
      {"generic driver", msCcid, 1, 0x21, normal, {"V1.21", "MS CCID", "3A10", "12345678"}, true},
      {"interrupted update", pending, 1, 0x21, normal, {"V1.21", "V1.7", "3A10", "12345678"}, false},
      {"nothing known", bare, 1, 0x21, normal, {"Unknown", "Unknown", "Unknown", "Unknown"}, false},
      {"nothing known, target 0.0", bare, 0, 0, normal,
       {"Unknown", "Unknown", "Unknown", "Unknown"}, true},
  };
  for (const Case& c : cases) {
    const TReaderRowTexts t = MakeReaderRowTexts(c.reader, c.targetMajor, c.targetMinor, English);
    EXPECT_EQ(std::vector<std::string>(t.Labels, t.Labels + 4), c.labels) << c.what;
    EXPECT_EQ(std::vector<std::string>(t.Values, t.Values + 4), c.values) << c.what;
    EXPECT_EQ(t.UpToDate, c.upToDate) << c.what;
  }
}

TEST(ReaderListHelpers, BackgroundFillAndWheel) {
  EXPECT_EQ(RowBackgroundShade(0, 70), 255);
  EXPECT_EQ(RowBackgroundShade(7, 70), 254);   // 253.5: ties go to the even value
  EXPECT_EQ(RowBackgroundShade(21, 70), 250);  // 250.5
  EXPECT_EQ(RowBackgroundShade(69, 70), 240);

  EXPECT_EQ(ProgressFillRight(22, 101, 50), 72);  // 50.5 -> 50
  EXPECT_EQ(ProgressFillRight(22, 103, 50), 74);  // 51.5 -> 52
  EXPECT_EQ(ProgressFillRight(22, 101, 51), 74);  // 51.51 -> 52
  EXPECT_EQ(ProgressFillRight(22, 101, 0), 22);
  EXPECT_EQ(ProgressFillRight(22, 101, 100), 123);

  EXPECT_EQ(WheelScrollPosition(-120, 0, 70, 350), 70);
  EXPECT_EQ(WheelScrollPosition(-120, 350, 70, 350), 350);
  EXPECT_EQ(WheelScrollPosition(120, 140, 70, 350), 70);
  EXPECT_EQ(WheelScrollPosition(120, 70, 70, 350), 0);
  EXPECT_EQ(WheelScrollPosition(0, 30, 70, 350), 0);
}

// ------------------------------------------------------------ the control

class ReaderListTest : public testing::Test {
 protected:
  TestHost host;
  TReaderListBoxLogic list{host};
  std::map<std::string, TReaderRowView> readers;
  TScrollBand band{0, 212};
  std::vector<int32_t> clicks;

  void SetUp() override {
    list.FindReader = [this](const std::string& name) -> std::optional<TReaderRowView> {
      auto it = readers.find(name);
      if (it == readers.end()) return std::nullopt;
      return it->second;
    };
    list.Text = English;
    list.ParentScrollBox = [this] { return band; };
    list.OnButtonClick = [this](int32_t row) { clicks.push_back(row); };
    list.TargetMajor = 1;
    list.TargetMinor = 0x21;
    list.SetSize(470, 350);
  }

  void AddRows(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      const std::string name = "Reader " + std::to_string(i);
      readers[name] = Reader(name, 1, 0x20);
      names.push_back(name);
    }
    list.SetItems(names);
  }

  void Paint() {
    host.Canvas.Clear();
    list.Paint(host.Canvas);
  }

  std::vector<int> PaintedRowTops() const {
    std::vector<int> tops;
    for (const auto& b : host.Canvas.Bitmaps) tops.push_back(b.Rect.Top);
    return tops;
  }

  // A point inside row's button (drawn by the last paint).
  std::pair<int, int> InButton(int row) const {
    const TRect& r = list.Buttons()[row].Rect;
    return {r.Left + 5, r.Top + 5};
  }
  void Click(int x, int y) {
    list.MouseDown(TMouseButton::mbLeft, x, y);
    list.MouseUp(TMouseButton::mbLeft, x, y);
  }
};

TEST_F(ReaderListTest, OnlyRowsInTheBandAreDrawn) {
  AddRows(5);
  Paint();
  EXPECT_EQ(PaintedRowTops(), (std::vector<int>{0, 70, 140, 210}));
  band.Position = 70;
  Paint();
  EXPECT_EQ(PaintedRowTops(), (std::vector<int>{70, 140, 210, 280}));
  list.ParentScrollBox = nullptr;
  Paint();
  EXPECT_TRUE(host.Canvas.Texts.empty());
}

// At 96 DPI the row as designed; at 144 every designed measure 1.5 times as
// large (halves rounded away from zero): the texts' left edges exactly (the
// test face's characters too), the lines' tops as the sums of their scaled
// gaps and line pitches, the button likewise.
TEST_F(ReaderListTest, RowLayout) {
  struct Case {
    int dpi;
    int width;
    int row;  // the row's height
    int titleX, titleY;
    int labelX;
    std::vector<int> labelYs;
    int column;  // the values' left edge
    int markX;
    TRect button;
  };
  const Case cases[] = {
      // Column: "Boot loader:" (12 characters of 6) + 8; the mark after room
      // for "V9.99" and 20; the button the caption (15 characters) and 8 on
      // each side, 20 inside the row's right, a line and 3 high.
      {96, 470, 70, 4, 72, 20, {85, 98, 111, 124}, 20 + 12 * 6 + 8, 20 + 80 + 5 * 6 + 20,
       {470 - 90 - 36, 84, 450, 100}},
      {144, 705, 108, 6, 111, 30, {131, 151, 171, 191}, 30 + 12 * 9 + 12, 30 + 120 + 5 * 9 + 30,
       {705 - 135 - 54, 129, 675, 154}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dpi);
    host.Canvas.SetScale(TScale{k.dpi});
    list.MeasureRows(host.Canvas);
    ASSERT_EQ(list.RowHeight(), k.row);
    list.SetSize(k.width, 350 * k.dpi / 96);
    AddRows(2);
    readers["Reader 1"].FirmwareMinor = 0x21;  // up to date
    readers["Reader 1"].DisplayName.clear();   // the row shows the PC/SC name
    band.Height = 400 * k.dpi / 96;
    Paint();
    const auto& c = host.Canvas;

    const test::DrawnText* title = c.FindText("Reader 1");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->X, k.titleX);
    EXPECT_EQ(title->Y, k.titleY);
    EXPECT_EQ(title->Font.Style, fsBold);

    const char* labels[] = {"Firmware:", "Driver:", "PID:", "Serial:"};
    for (int line = 0; line < 4; ++line) {
      bool found = false;
      for (const auto& t : c.Texts) {
        if (t.Text == labels[line] && t.Y == k.labelYs[line]) {
          found = true;
          EXPECT_EQ(t.X, k.labelX);
          EXPECT_EQ(t.Font.Color, 0x606060u);
        }
      }
      EXPECT_TRUE(found) << labels[line];
    }
    const test::DrawnText* version = nullptr;
    for (const auto& t : c.Texts) {
      if (t.Text == "V1.21") version = &t;
    }
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->X, k.column);
    EXPECT_EQ(version->Font.Color, 0xFF0000u);

    // Only row 1 is up to date.
    int marks = 0;
    for (const auto& t : c.Texts) {
      if (t.Text == "up to date") {
        ++marks;
        EXPECT_EQ(t.X, k.markX);
        EXPECT_EQ(t.Y, k.labelYs[0]);
        EXPECT_EQ(t.Font.Color, 0x008000u);
      }
    }
    EXPECT_EQ(marks, 1);

    EXPECT_EQ(list.Buttons()[1].Rect, k.button);
    // Below the last row the control is white.
    EXPECT_EQ(c.Fills.back().Rect, (TRect{0, 2 * k.row, k.width, 350 * k.dpi / 96}));
    EXPECT_EQ(c.Fills.back().Color, 0xFFFFFFu);
  }
}

TEST_F(ReaderListTest, RowWithoutReaderShowsOnlyItsName) {
  list.SetItems({"Gone reader"});
  Paint();
  ASSERT_EQ(host.Canvas.Texts.size(), 1u);
  EXPECT_EQ(host.Canvas.Texts[0].Text, "Gone reader");
  EXPECT_EQ(list.Buttons()[0].Rect, TRect{});
  Click(400, 20);
  EXPECT_TRUE(clicks.empty());
}

TEST_F(ReaderListTest, ProgressRow) {
  AddRows(2);
  list.SetSize(145, 350);  // an inner bar 101 pixels wide
  list.StartProgress("Reader 0 (PC/SC)", 0);
  EXPECT_EQ(host.CanvasUses, 0) << "starting draws nothing";
  list.SetProgress(50);
  ASSERT_EQ(host.CanvasUses, 1);
  const auto& c = host.Canvas;
  EXPECT_EQ(c.FindText("Reader 0 (PC/SC)")->Font.Style, fsBold);
  EXPECT_EQ(c.FindText("The device is being updated.")->X, 20);
  EXPECT_EQ(c.FindText("The device is being updated.")->Y, 18);
  EXPECT_EQ(c.FindText("Do not disconnect the device.")->Y, 31);
  EXPECT_EQ(c.FindText("Firmware:"), nullptr);
  EXPECT_EQ(c.Lines.size(), 4u);  // the frame
  EXPECT_EQ(c.Lines[0].Color, 0x808080u);
  bool filled = false;
  for (const auto& f : c.Fills) {
    if (f.Color == 0xCDC8C3) {
      filled = true;
      EXPECT_EQ(f.Rect, (TRect{22, 53, 72, 63}));
    }
  }
  EXPECT_TRUE(filled);
  const test::DrawnText* percent = c.FindText("50 %");
  ASSERT_NE(percent, nullptr);
  EXPECT_EQ(percent->X, 22 + (101 - 24) / 2);
  EXPECT_EQ(percent->Y, 51);
  EXPECT_EQ(percent->Font.Color, 0x303030u);
  EXPECT_EQ(c.Bitmaps.size(), 1u) << "only the progress row is drawn";

  // Outside 0..100 and repeats change nothing.
  for (int value : {101, -1, 50}) list.SetProgress(value);
  EXPECT_EQ(host.CanvasUses, 1);
  EXPECT_EQ(list.Progress(), 50);

  list.StopProgress();
  EXPECT_FALSE(list.ProgressActive());
  EXPECT_EQ(list.ProgressIndex(), -1);
  EXPECT_EQ(list.Progress(), 0);
  list.SetProgress(30);  // no row: only stored
  EXPECT_EQ(list.Progress(), 30);
  EXPECT_EQ(host.CanvasUses, 1);
}

TEST_F(ReaderListTest, ClickNeedsPressAndReleaseOnTheButton) {
  AddRows(2);
  Paint();
  const auto [x, y] = InButton(1);

  Click(x, y);
  EXPECT_EQ(clicks, (std::vector<int32_t>{1}));
  EXPECT_EQ(list.Buttons()[1].State, rbsHot);

  clicks.clear();
  list.MouseDown(TMouseButton::mbLeft, x, y);
  EXPECT_EQ(list.Buttons()[1].State, rbsPressed);
  list.MouseMove(x - 60, y);  // off the button: the press is cancelled
  EXPECT_EQ(list.Buttons()[1].State, rbsNormal);
  list.MouseMove(x, y);
  EXPECT_EQ(list.Buttons()[1].State, rbsHot);
  list.MouseUp(TMouseButton::mbLeft, x, y);
  EXPECT_TRUE(clicks.empty());

  list.MouseDown(TMouseButton::mbLeft, x - 60, y);
  list.MouseUp(TMouseButton::mbLeft, x, y);
  list.MouseDown(TMouseButton::mbRight, x, y);
  list.MouseUp(TMouseButton::mbRight, x, y);
  EXPECT_TRUE(clicks.empty());
}

TEST_F(ReaderListTest, HoverAndCursor) {
  AddRows(1);
  Paint();
  const auto [x, y] = InButton(0);
  list.MouseMove(x, y);
  EXPECT_EQ(list.Buttons()[0].State, rbsHot);
  EXPECT_EQ(list.Cursor(), TCursor::crHandPoint);
  list.MouseDown(TMouseButton::mbLeft, x, y);
  list.MouseMove(x + 1, y);  // a pressed button stays pressed on the button
  EXPECT_EQ(list.Buttons()[0].State, rbsPressed);

  // The idle check: outside the control, below the last row, off the button.
  list.CheckHover(x, y);
  EXPECT_EQ(list.Buttons()[0].State, rbsPressed);
  list.CheckHover(x, 100);
  EXPECT_EQ(list.Buttons()[0].State, rbsNormal);
  EXPECT_EQ(list.Cursor(), TCursor::crArrow);
  list.MouseMove(x, y);
  list.CheckHover(x - 60, y);
  EXPECT_EQ(list.Buttons()[0].State, rbsNormal);
  list.MouseMove(x, y);
  const int invalidates = host.Invalidates;
  list.CheckHover(-1, y);
  EXPECT_EQ(list.Buttons()[0].State, rbsNormal);
  EXPECT_EQ(host.Invalidates, invalidates + 1);

  list.MouseMove(x, y);
  list.SetEnabled(false);
  list.MouseMove(x, y);
  EXPECT_EQ(list.Buttons()[0].State, rbsNormal);
}

// The wheel moves the rows under a pointer that stays still: a row's step
// puts the next row's button where the hot one was. What the pointer is on
// now decides, whichever row was hot before.
TEST_F(ReaderListTest, RowsMovingUnderAStillPointerEndTheirHover) {
  AddRows(4);
  band.Height = 280;
  Paint();
  const auto [x, y] = InButton(0);
  const int step = list.RowHeight();
  struct Case {
    const char* what;
    int scrolledBy;  // rows moved up under the pointer
    bool check;      // the hover check (else a move to the same place)
    TRowButtonState row0, row1;
    TCursor cursor;
  };
  const Case cases[] = {
      {"check: now on the next row's button", 1, true, rbsNormal, rbsNormal, TCursor::crArrow},
      {"move: now on the next row's button", 1, false, rbsNormal, rbsHot, TCursor::crHandPoint},
  };
  for (const Case& c : cases) {
    list.MouseMove(x, y);
    ASSERT_EQ(list.Buttons()[0].State, rbsHot) << c.what;
    const int over = y + c.scrolledBy * step;
    if (c.check) {
      list.CheckHover(x, over);
    } else {
      list.MouseMove(x, over);
    }
    EXPECT_EQ(list.Buttons()[0].State, c.row0) << c.what;
    EXPECT_EQ(list.Buttons()[1].State, c.row1) << c.what;
    EXPECT_EQ(list.Cursor(), c.cursor) << c.what;
    list.CheckHover(-1, -1);
  }

  // A quick move straight from one row's button to another's.
  list.MouseMove(x, y);
  list.MouseMove(x, y + 2 * step);
  EXPECT_EQ(list.Buttons()[0].State, rbsNormal);
  EXPECT_EQ(list.Buttons()[2].State, rbsHot);

  // New rows: no button is hot, so neither is the hand.
  list.SetItems({"A", "B"});
  EXPECT_EQ(list.Cursor(), TCursor::crArrow);
}

// The keyboard path: the focus goes over the rows that have a button, the
// focused one shows the focus rectangle inside its face, and pressing it
// follows the rules of a click.
TEST_F(ReaderListTest, KeyboardMovesTheFocusAndPressesTheFocusedButton) {
  AddRows(4);
  readers.erase("Reader 1");  // a row without a reader has no button
  band.Height = 280;
  std::vector<int32_t> focusRows;
  list.OnFocusRow = [&](int32_t row) { focusRows.push_back(row); };
  Paint();
  EXPECT_FALSE(list.KeyDown(TListKey::Down)) << "without the focus no key is taken";
  EXPECT_TRUE(host.Canvas.FocusRects.empty());

  list.SetFocused(true);
  EXPECT_EQ(list.FocusRow(), 0);
  Paint();
  ASSERT_EQ(host.Canvas.FocusRects.size(), 1u);
  const TRect& button = list.Buttons()[0].Rect;
  EXPECT_EQ(host.Canvas.FocusRects[0], (TRect{button.Left + 3, button.Top + 2, button.Right - 3, button.Bottom - 2}));

  const std::pair<TListKey, int32_t> moves[] = {
      {TListKey::Down, 2}, {TListKey::Down, 3}, {TListKey::Down, 3},  // the last row stays
      {TListKey::Up, 2},   {TListKey::Up, 0},   {TListKey::Up, 0},    // row 1 has no button
      {TListKey::End, 3},  {TListKey::Home, 0}, {TListKey::Down, 2},
  };
  for (const auto& [key, row] : moves) {
    EXPECT_TRUE(list.KeyDown(key));
    EXPECT_EQ(list.FocusRow(), row);
  }
  EXPECT_EQ(focusRows, (std::vector<int32_t>{0, 2, 3, 2, 0, 3, 0, 2}));

  EXPECT_TRUE(list.KeyDown(TListKey::Press));
  EXPECT_EQ(clicks, (std::vector<int32_t>{2}));

  // Another row being updated: this button is disabled, and stays so.
  list.StartProgress("Reader 0", 0);
  Paint();
  list.KeyDown(TListKey::Press);
  EXPECT_EQ(clicks.size(), 1u);
  list.StopProgress();
  Paint();
  list.SetEnabled(false);
  list.KeyDown(TListKey::Press);
  EXPECT_EQ(clicks.size(), 1u);
  list.SetEnabled(true);
  list.KeyDown(TListKey::Press);
  EXPECT_EQ(clicks, (std::vector<int32_t>{2, 2}));

  list.SetFocused(false);
  Paint();
  EXPECT_TRUE(host.Canvas.FocusRects.empty());
}

TEST_F(ReaderListTest, OtherButtonsAreDisabledDuringAnUpdate) {
  AddRows(3);
  Paint();
  const auto [x, y] = InButton(2);
  list.StartProgress("Reader 0", 0);
  Paint();
  EXPECT_EQ(list.Buttons()[1].State, rbsDisabled);
  EXPECT_EQ(list.Buttons()[2].State, rbsDisabled);
  const test::DrawnText* grey = nullptr;
  for (const auto& t : host.Canvas.Texts) {
    if (t.Text == "Update firmware" && t.Font.Color == 0x808080) grey = &t;
  }
  ASSERT_NE(grey, nullptr);
  Click(x, y);
  list.MouseMove(x, y);
  EXPECT_TRUE(clicks.empty());
  EXPECT_EQ(list.Buttons()[2].State, rbsDisabled);

  list.StopProgress();
  Paint();
  EXPECT_EQ(list.Buttons()[1].State, rbsNormal);
  EXPECT_EQ(list.Buttons()[2].State, rbsNormal);
  Click(x, y);
  EXPECT_EQ(clicks, (std::vector<int32_t>{2}));
}

TEST_F(ReaderListTest, RowAt) {
  AddRows(3);
  const std::pair<int, int32_t> cases[] = {{-5, 0}, {0, 0},   {70, 0},   {71, 1},
                                           {140, 1}, {141, 2}, {210, 2}, {211, -1}};
  for (const auto& [y, row] : cases) EXPECT_EQ(list.RowAt(y), row) << y;
  list.SetItems({});
  EXPECT_EQ(list.RowAt(0), -1);
}

TEST(ReaderRowMetrics, DesignedForThirteenPixelLinesAndGrowingWithTallerOnes) {
  struct Case {
    int line;
    int dpi;
    TReaderRowMetrics want;  // pitch, row, detail, button top and height, updating, frame
  };
  const Case cases[] = {
      {13, 96, {13, 70, 15, 14, 16, 18, 51}},
      {11, 96, {13, 70, 15, 14, 16, 18, 51}},  // a smaller face keeps the design
      {15, 96, {15, 80, 17, 16, 18, 20, 57}},
      // Each designed gap and the line pitch 1.5 times (2 -> 3, 3 -> 5,
      // 1 -> 2, 5 -> 8, 7 -> 11, 13 -> 20), the offsets their sums.
      {19, 144, {20, 108, 23, 21, 25, 28, 79}},
      {16, 120, {16, 87, 19, 18, 20, 22, 63}},
      // Twice as large, with lines of a face taller than 26.
      {26, 192, {26, 140, 30, 28, 32, 36, 102}},
      {27, 192, {27, 145, 31, 29, 33, 37, 105}},
  };
  for (const Case& c : cases) {
    const TReaderRowMetrics m = ReaderRowMetrics(c.line, TScale{c.dpi});
    EXPECT_EQ((std::vector<int>{m.Pitch, m.RowHeight, m.DetailTop, m.ButtonTop, m.ButtonHeight, m.UpdatingTop,
                                m.FrameTop}),
              (std::vector<int>{c.want.Pitch, c.want.RowHeight, c.want.DetailTop, c.want.ButtonTop,
                                c.want.ButtonHeight, c.want.UpdatingTop, c.want.FrameTop}))
        << c.line << " at " << c.dpi;
    EXPECT_EQ(m.Scale, TScale{c.dpi});
  }
  // Whatever the line height and the scale: no two text lines overlap, the
  // button holds its caption (1 pixel above, 2 below for the pressed look),
  // and every line, the progress frame and the percent inside it stay in
  // the row.
  for (const int dpi : {96, 120, 144, 168, 192, 240}) {
    const TScale s{dpi};
    for (int line = s.Px(13) - 3; line <= s.Px(13) + 17; ++line) {
      const TReaderRowMetrics m = ReaderRowMetrics(line, s);
      SCOPED_TRACE(testing::Message() << line << " at " << dpi);
      EXPECT_GE(m.DetailTop, s.Px(2) + line);  // below the title
      EXPECT_GE(m.Pitch, line);
      EXPECT_GE(m.Pitch, s.Px(13));
      EXPECT_LE(m.DetailTop + 3 * m.Pitch + line, m.RowHeight);
      EXPECT_GE(m.ButtonHeight, line + s.Px(2));
      EXPECT_GE(m.UpdatingTop, s.Px(2) + line);
      EXPECT_LE(m.UpdatingTop + m.Pitch + line, m.FrameTop);
      EXPECT_LE(m.FrameTop + m.Pitch + s.Px(1), m.RowHeight);
    }
  }
}

// The progress display at 144 DPI: its lines a scaled pitch apart, the
// frame of 2-pixel lines (1 designed) inside its place, the fill 3 inside it.
TEST_F(ReaderListTest, ProgressRowAt144Dpi) {
  host.Canvas.SetScale(TScale{144});
  list.MeasureRows(host.Canvas);
  list.SetSize(705, 525);
  AddRows(2);
  list.StartProgress("Reader 0", 0);
  list.SetProgress(50);
  const auto& c = host.Canvas;
  EXPECT_EQ(c.FindText("The device is being updated.")->Y, 28);
  EXPECT_EQ(c.FindText("Do not disconnect the device.")->Y, 48);
  // The frame around 30 .. 675 x 79 .. 101, the fill half the inner width.
  EXPECT_TRUE(c.Lines.empty());
  bool filled = false;
  int strips = 0;
  for (const auto& f : c.Fills) {
    if (f.Color == 0x808080) {
      ++strips;
      EXPECT_GE(f.Rect.Left, 30);
      EXPECT_LE(f.Rect.Right, 675);
      EXPECT_GE(f.Rect.Top, 79);
      EXPECT_LE(f.Rect.Bottom, 101);
      EXPECT_TRUE(f.Rect.Width() == 2 || f.Rect.Height() == 2);
    }
    if (f.Color == 0xCDC8C3) {
      filled = true;
      EXPECT_EQ(f.Rect, (TRect{33, 82, 33 + (639 + 1) / 2, 98}));
    }
  }
  EXPECT_EQ(strips, 4);
  EXPECT_TRUE(filled);
}

TEST_F(ReaderListTest, RowsFollowATallerFace) {
  host.Canvas.LineExtra = 2;  // 15-pixel lines
  EXPECT_TRUE(list.MeasureRows(host.Canvas));
  EXPECT_FALSE(list.MeasureRows(host.Canvas)) << "measuring again changes nothing";
  EXPECT_EQ(list.RowHeight(), 80);
  AddRows(3);
  EXPECT_EQ(list.ContentHeight(), 240);
  band.Height = 400;
  Paint();
  EXPECT_EQ(PaintedRowTops(), (std::vector<int>{0, 80, 160}));
  for (const auto& [text, y] : std::vector<std::pair<std::string, int>>{
           {"Firmware:", 97}, {"Driver:", 112}, {"PID:", 127}, {"Serial:", 142}}) {
    bool found = false;
    for (const auto& t : host.Canvas.Texts) found = found || (t.Text == text && t.Y == y);
    EXPECT_TRUE(found) << text;
  }
  EXPECT_EQ(list.Buttons()[1].Rect.Top, 96);
  EXPECT_EQ(list.Buttons()[1].Rect.Height(), 18);
  const std::pair<int, int32_t> rows[] = {{80, 0}, {81, 1}, {240, 2}, {241, -1}};
  for (const auto& [y, row] : rows) EXPECT_EQ(list.RowAt(y), row) << y;

  list.StartProgress("Reader 1", 1);
  list.SetProgress(40);
  EXPECT_EQ(host.Canvas.FindText("The device is being updated.")->Y, 80 + 20);
  EXPECT_EQ(host.Canvas.FindText("Do not disconnect the device.")->Y, 80 + 35);
  EXPECT_EQ(host.Canvas.FindText("40 %")->Y, 80 + 57);

  host.Canvas.LineExtra = 0;  // back to the designed face
  EXPECT_TRUE(list.MeasureRows(host.Canvas));
  EXPECT_EQ(list.RowHeight(), 70);
}

TEST_F(ReaderListTest, NewItemsStartWithNormalButtons) {
  AddRows(2);
  Paint();
  const auto [x, y] = InButton(0);
  list.MouseMove(x, y);
  const int invalidates = host.Invalidates;
  list.SetItems({"A", "B", "C"});
  EXPECT_EQ(host.Invalidates, invalidates + 1);
  ASSERT_EQ(list.Buttons().size(), 3u);
  for (const TButtonInfo& b : list.Buttons()) {
    EXPECT_EQ(b.State, rbsNormal);
    EXPECT_EQ(b.Rect, TRect{});
  }
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"A", "B", "C"}));
}

// What a screen reader is told: one push button per row that shows one,
// named as the row reads, where it is drawn in the view; rows without a
// reader are left out.
TEST_F(ReaderListTest, AccessibleButtonsAreNamedAndPlacedAsTheRowsShowThem) {
  AddRows(4);
  readers["Reader 0"].DisplayName = "VELDA 310 F";
  readers["Reader 0"].SerialNumber = "RF0001";
  readers.erase("Reader 1");
  readers["Reader 2"].DisplayName.clear();  // the row shows the PC/SC name
  readers["Reader 3"].SerialNumber.clear();
  readers["Reader 4"] = Reader("Reader 4 (12345678) 00 00", 1, 0);  // a title with the serial number
  list.SetItems({"Reader 0", "Reader 1", "Reader 2", "Reader 3", "Reader 4"});
  band.Height = 140;
  Paint();

  TAccessibleTree tree = ReaderListAccessibleTree(list, host.Canvas);
  EXPECT_EQ(tree.Self.Role, TAccessibleRole::List);
  EXPECT_EQ(tree.Self.Name, "Devices");
  EXPECT_EQ(tree.Self.States, uint32_t{asFocusable});
  ASSERT_EQ(tree.Children.size(), 4u);
  const std::string names[] = {"Update firmware, VELDA 310 F (RF0001)", "Update firmware, Reader 2 (12345678)",
                               "Update firmware, Reader 3 (Unknown)", "Update firmware, Reader 4 (12345678) 00 00"};
  const int32_t rows[] = {0, 2, 3, 4};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tree.Children[i].Role, TAccessibleRole::PushButton);
    EXPECT_EQ(tree.Children[i].Name, names[i]);
    EXPECT_EQ(tree.Children[i].Key, rows[i]);
    // Rows 2 to 4 lie below the view of two rows.
    EXPECT_EQ(tree.Children[i].States, asFocusable | (i == 0 ? 0u : asOffscreen)) << i;
  }
  EXPECT_EQ(tree.Children[0].Rect, list.Buttons()[0].Rect);

  // Scrolled by two rows: the places are the view's.
  band.Position = 140;
  Paint();
  tree = ReaderListAccessibleTree(list, host.Canvas);
  const TRect drawn = list.Buttons()[2].Rect;
  EXPECT_EQ(tree.Children[1].Rect, (TRect{drawn.Left, drawn.Top - 140, drawn.Right, drawn.Bottom - 140}));
  EXPECT_EQ(tree.Children[0].States, asFocusable | asOffscreen);
  EXPECT_EQ(tree.Children[1].States, uint32_t{asFocusable});

  // The caption is the message text in the language of the moment.
  list.Text = [](ReaderListText which) {
    return which == ReaderListText::UpdateButton ? std::string("Firmware aktualisieren") : English(which);
  };
  EXPECT_EQ(ReaderListAccessibleTree(list, host.Canvas).Children[0].Name,
            "Firmware aktualisieren, VELDA 310 F (RF0001)");
}

// The states follow the keyboard focus, the hover and an update; the
// default action presses by the rules of Enter.
TEST_F(ReaderListTest, AccessibleStatesFollowFocusHoverAndUpdate) {
  AddRows(3);
  Paint();
  const auto states = [this] {
    std::vector<uint32_t> out;
    for (const TAccessibleItem& item : ReaderListAccessibleTree(list, host.Canvas).Children) out.push_back(item.States);
    return out;
  };
  const uint32_t f = asFocusable;
  list.SetFocused(true);
  EXPECT_EQ(states(), (std::vector<uint32_t>{f | asFocused, f, f}));
  EXPECT_EQ(ReaderListAccessibleTree(list, host.Canvas).Self.States, f | asFocused);
  list.KeyDown(TListKey::Down);
  EXPECT_EQ(states(), (std::vector<uint32_t>{f, f | asFocused, f}));
  const auto [x, y] = InButton(2);
  list.MouseMove(x, y);
  list.MouseDown(TMouseButton::mbLeft, x, y);
  EXPECT_EQ(states(), (std::vector<uint32_t>{f, f | asFocused, f | asPressed}));
  list.MouseUp(TMouseButton::mbLeft, x, y);
  EXPECT_EQ(states(), (std::vector<uint32_t>{f, f | asFocused, f | asHotTracked}));
  clicks.clear();

  // Row 0 updated: a progress bar; the other buttons unavailable, and a
  // press of them does nothing.
  list.SetEnabled(false);
  list.StartProgress("Reader 0 (PC/SC)", 0);
  list.SetProgress(42);
  list.CheckHover(-1, -1);
  Paint();
  const TAccessibleTree tree = ReaderListAccessibleTree(list, host.Canvas);
  ASSERT_EQ(tree.Children.size(), 3u);
  EXPECT_EQ(tree.Self.States, f | asFocused | asUnavailable);
  EXPECT_EQ(tree.Children[0].Role, TAccessibleRole::ProgressBar);
  EXPECT_EQ(tree.Children[0].Name, "Reader 0 (PC/SC)");
  EXPECT_EQ(tree.Children[0].Value, "42 %");
  EXPECT_EQ(tree.Children[0].Description, "The device is being updated. Do not disconnect the device.");
  EXPECT_EQ(tree.Children[0].Rect, (TRect{0, 0, 470, 70}));
  EXPECT_EQ(states(), (std::vector<uint32_t>{0, f | asFocused | asUnavailable, f | asUnavailable}));
  EXPECT_FALSE(list.PressButton(1));
  list.SetEnabled(true);  // drawn disabled still: the update is shown
  EXPECT_FALSE(list.PressButton(1));
  EXPECT_TRUE(clicks.empty());

  list.StopProgress();
  Paint();
  EXPECT_EQ(states(), (std::vector<uint32_t>{f, f | asFocused, f}));
  EXPECT_TRUE(list.PressButton(2));
  EXPECT_FALSE(list.PressButton(5));
  EXPECT_EQ(clicks, (std::vector<int32_t>{2}));
}

}  // namespace
}  // namespace rf
