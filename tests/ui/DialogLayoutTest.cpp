// Sizes and positions of the message dialog, the about dialog and the main
// window's language-dependent layout.
#include <gtest/gtest.h>

#include <string>

#include "TestCanvas.h"
#include "ui/FW_About.h"
#include "ui/FW_MainLayout.h"
#include "ui/FW_Message.h"

namespace rf {
namespace {

TEST(MessageDialog, OneWordKeepsTheMinimumWidth) {
  test::TestCanvas canvas;
  const TMessageLayout layout = MeasureMessageDialog(canvas, "<b>Done.</b>");
  EXPECT_EQ(layout.ClientWidth, 250);
  EXPECT_EQ(layout.OkLeft, 75);
  EXPECT_EQ(layout.LabelTop, 21);  // one line: 5 below the icon's top
  EXPECT_EQ(layout.ClientHeight, 42 + 16 + 32 + 8);
}

TEST(MessageDialog, LongestLineSetsTheWidth) {
  test::TestCanvas canvas;
  canvas.CharWidth = 8;
  const std::string line400(50, 'x');  // 400 pixels
  const TMessageLayout layout = MeasureMessageDialog(canvas, "short<br>" + line400 + "<br>end");
  EXPECT_EQ(layout.ClientWidth, 64 + 400 + 16);
  EXPECT_EQ(layout.OkLeft, (480 - 100) / 2);
  EXPECT_EQ(MessageDialogLayout(400, 13).ClientWidth, 480);
  EXPECT_EQ(MessageDialogLayout(401, 13).OkLeft, 190);  // 381 / 2, truncated
}

TEST(MessageDialog, SeveralLinesStartLevelWithTheIcon) {
  test::TestCanvas canvas;
  const TMessageLayout one = MeasureMessageDialog(canvas, "<b>Firmware update failed.</b>");
  const TMessageLayout three = MeasureMessageDialog(
      canvas,
      "<b>Firmware update failed.</b><br>The device is now listed as DAL7 Adapter in the "
      "device list.<br>Select this device and repeat the firmware update.");
  EXPECT_EQ(three.LabelTop, 16);
  EXPECT_EQ(three.ClientHeight, 42 + 16 + 3 * 13 + 16);
  EXPECT_GT(three.ClientHeight, one.ClientHeight);
  // The label never wraps: its widest line decides.
  EXPECT_EQ(three.ClientWidth, 64 + 60 * 6 + 16);
}

TEST(MessageDialog, ShortTallLabelKeepsRoomForTheIcon) {
  EXPECT_EQ(MessageDialogLayout(10, 14).ClientHeight, 98);
  EXPECT_EQ(MessageDialogLayout(10, 15).LabelTop, 16);
  EXPECT_EQ(MessageDialogLayout(10, 30).ClientHeight, 42 + 16 + 30 + 16);
}

TEST(MessageDialog, OneLineOfATallerFaceStillSitsLevelWithTheIcon) {
  test::TestCanvas canvas;
  canvas.LineExtra = 2;  // 15-pixel lines
  const TMessageLayout one = MeasureMessageDialog(canvas, "<b>Done.</b>");
  EXPECT_EQ(one.LabelTop, 21);
  EXPECT_EQ(one.ClientHeight, 98);
  const TMessageLayout two = MeasureMessageDialog(canvas, "Done.<br>Really.");
  EXPECT_EQ(two.LabelTop, 16);
  EXPECT_EQ(two.ClientHeight, 42 + 16 + 2 * 15 + 16);
}

// At 144 DPI the dialogs' designed measures are 1.5 times as large (halves
// rounded away from zero); what follows the texts follows them as measured.
TEST(DialogLayoutAt144Dpi, DesignedMeasuresOneAndAHalfTimes) {
  test::TestCanvas canvas;
  canvas.SetScale(TScale{144});
  // One bold word: the minimum width 250, the button 100 wide and centred,
  // the text level with the icon (16 + 5), the icon's floor 42 + 16 + 32 + 8.
  const TMessageLayout done = MeasureMessageDialog(canvas, "<b>Done.</b>");
  EXPECT_EQ(done, (TMessageLayout{375, 147, 96, 32, (375 - 150) / 2, 14}));
  // The widest line decides: 64 + text + 16.
  const TMessageLayout wide = MeasureMessageDialog(canvas, "short<br>" + std::string(50, 'x') + "<br>end");
  EXPECT_EQ(wide.ClientWidth, 96 + 50 * 9 + 24);
  EXPECT_EQ(wide.LabelTop, 24);

  // The about dialog's rows: from 150 on, 20 apart (13 scaled, more than the
  // face's 18), 9 more above the options and 6 more above the updates.
  const std::pair<int, int> rows[] = {{0, 150}, {1, 170}, {13, 410}, {14, 439}, {24, 636}, {26, 676}};
  for (const auto& [row, top] : rows) EXPECT_EQ(AboutRowTop(row, 18, TScale{144}), top) << row;
  // Name and version centred between the picture area (99) and the logo
  // (588); the height 71 below the support line.
  EXPECT_EQ(AboutDialogLayout(285, 90, 663, TScale{144}), (TAboutLayout{201, 298, 770}));

  // The main window: the version 3 pixels from the status bar's end, the
  // subtitle beside the 75-pixel picture and 15 to the left of the middle.
  EXPECT_EQ(MainWindowLayout(753, 753, 45, 480, 39, 300, TScale{144}), (TMainWindowLayout{705, 84, 25, 226}));
}

TEST(AboutDialog, TextRows) {
  // 13-pixel lines: the rows as designed.
  const std::pair<int, int> designed[] = {{0, 100},  {1, 113},  {4, 152},  {5, 165},  {6, 178},
                                          {8, 204},  {9, 217},  {10, 230}, {12, 256}, {13, 269},
                                          {14, 288}, {15, 301}, {17, 327}, {22, 392}, {24, 416},
                                          {25, 429}, {26, 442}};
  for (const auto& [row, top] : designed) {
    EXPECT_EQ(AboutRowTop(row, 13), top) << row;
    EXPECT_EQ(AboutRowTop(row, 11), top) << row;  // a smaller face keeps them
  }
  // Taller lines: every row the dialog uses (all but 23) at least a line
  // below the one above it.
  for (int pitch : {14, 15, 18}) {
    int above = 0;
    for (int row = 1; row <= 26; ++row) {
      if (row == 23) continue;
      EXPECT_GE(AboutRowTop(row, pitch) - AboutRowTop(above, pitch), pitch) << pitch << " " << row;
      above = row;
    }
  }
  EXPECT_EQ(AboutRowTop(26, 15), 100 + 26 * 15 + 4);
}

TEST(AboutDialog, NameAndVersionAreCentred) {
  // Name centred between the icon area (66) and the logo (392), the version
  // centred under the name; divisions truncate toward zero.
  EXPECT_EQ(AboutDialogLayout(189, 60), (TAboutLayout{134, 198, 513}));
  EXPECT_EQ(AboutDialogLayout(190, 61), (TAboutLayout{134, 198, 513}));
  EXPECT_EQ(AboutDialogLayout(401, 60).NameLeft, 29);  // -75 / 2 is -37
  EXPECT_EQ(AboutDialogLayout(60, 61).VersionLeft, 199);  // -1 / 2 is 0
  EXPECT_EQ(AboutDialogLayout(100, 50, 450).ClientHeight, 521);

  test::TestCanvas canvas;
  const TAboutLayout measured = MeasureAboutDialog(canvas, "Vantor Firmware Update Tool", "Version 1.0.8");
  EXPECT_EQ(measured, AboutDialogLayout(27 * 7, 13 * 6));
}

TEST(AboutDialog, IdTexts) {
  EXPECT_EQ(AboutVidText(0xF1A9, ""), "0xF1A9");
  EXPECT_EQ(AboutVidText(0x0B81, "Corvane"), "0x0B81 (Corvane)");
  EXPECT_EQ(ProductIdListText({0x3A10, 0x3A11}), "0x3A10, 0x3A11");
  EXPECT_EQ(ProductIdListText({0x3A10}), "0x3A10");
  EXPECT_EQ(ProductIdListText({}), "");
}

TEST(MainWindow, ApplyLanguagePositions) {
  for (int versionWidth : {30, 31, 120}) {
    const TMainWindowLayout layout = MainWindowLayout(502, 502, versionWidth, 320, 26, 200);
    EXPECT_EQ(layout.VersionLabelLeft + versionWidth, 500) << "2 pixels from the right edge";
  }
  const TMainWindowLayout layout = MainWindowLayout(502, 502, 30, 320, 26, 201);
  EXPECT_EQ(layout.SubTitleLeft, 56);
  EXPECT_EQ(layout.SubTitleTop, 17);
  EXPECT_EQ(layout.RightsLabelLeft, 150);  // 301 / 2
  EXPECT_EQ(MainWindowLayout(502, 502, 30, 320, 39, 200).SubTitleTop, 10);

  EXPECT_EQ(NoDeviceVidText("VID", 0xF1A9), "VID: 0xF1A9");
  EXPECT_EQ(NoDevicePidText("PID", {0x3A10}), "PID: 0x3A10");
  EXPECT_EQ(NoDevicePidText("PID", {0x3A10, 0x3A11}), "PID: 0x3A10, 0x3A11");
  EXPECT_EQ(NoDevicePidText("PID", {}), "PID: ");
}

}  // namespace
}  // namespace rf
