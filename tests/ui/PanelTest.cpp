// The bordered panel's lines.
#include <gtest/gtest.h>

#include <vector>

#include "TestCanvas.h"
#include "ui/FW_Panel.h"

namespace rf {
namespace {

TEST(PanelBorders, LinesLieInsideThePanel) {
  struct Case {
    int borderWidth;
    TMDPanelBorders borders;
    std::vector<TPanelLine> lines;
  };
  const Case cases[] = {
      // Width 1: rows 0 and H - 1, columns 0 and W - 1.
      {1, kAllPanelBorders, {{0, 0, 200, 0}, {0, 41, 200, 41}, {0, 0, 0, 42}, {199, 0, 199, 42}}},
      // Width 3: centred on row 1 and row H - 2.
      {3, kAllPanelBorders, {{0, 1, 200, 1}, {0, 40, 200, 40}, {1, 0, 1, 42}, {198, 0, 198, 42}}},
      {2, pbTop | pbRight, {{0, 1, 200, 1}, {199, 0, 199, 42}}},
      {1, pbTop, {{0, 0, 200, 0}}},
      {0, kAllPanelBorders, {}},
      {-1, kAllPanelBorders, {}},
      {1, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PanelBorderLines(200, 42, c.borderWidth, c.borders), c.lines)
        << "width " << c.borderWidth << " borders " << int(c.borders);
  }
}

TEST(PanelBorders, PaintUsesColourAndWidth) {
  test::TestCanvas canvas;
  PaintPanelBorders(canvas, 502, 17, TMDPanelStyle{clWhite, clGray, 1, pbTop});
  ASSERT_EQ(canvas.Lines.size(), 1u);
  EXPECT_EQ(canvas.Lines[0].Color, clGray);
  EXPECT_EQ(canvas.Lines[0].Width, 1);
  EXPECT_EQ(canvas.Lines[0].Y1, 0);
  EXPECT_EQ(canvas.Lines[0].X2, 502);

  // At 144 DPI the designed line is 2 pixels wide, still inside the panel.
  canvas.Lines.clear();
  canvas.SetScale(TScale{144});
  PaintPanelBorders(canvas, 753, 26, TMDPanelStyle{clWhite, clGray, 1, pbTop | pbBottom});
  ASSERT_EQ(canvas.Lines.size(), 2u);
  EXPECT_EQ(canvas.Lines[0].Width, 2);
  EXPECT_EQ(canvas.Lines[0].Y1, 1);   // rows 0 and 1
  EXPECT_EQ(canvas.Lines[1].Y1, 25);  // rows 24 and 25
}

}  // namespace
}  // namespace rf
