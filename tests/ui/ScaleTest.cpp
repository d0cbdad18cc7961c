// The scale of the designed measures and fonts at other DPI settings.
#include <gtest/gtest.h>

#include "ui/Canvas.h"

namespace rf {
namespace {

TEST(Scale, DesignedPixelsStayAt96) {
  const TScale scale;
  for (int n = -600; n <= 600; ++n) {
    ASSERT_EQ(scale.Px(n), n);
    ASSERT_EQ(scale.FontHeight(n), n);
  }
}

// Measures round to the nearest pixel with halves away from zero (as
// Windows' MulDiv), font heights toward zero: a text never grows more than
// the measures around it.
TEST(Scale, MeasuresRoundToNearestAndFontsTowardZero) {
  struct Case {
    int dpi;
    int designed;
    int px;
    int font;
  };
  const Case cases[] = {
      {120, 2, 3, 2},       {120, 13, 16, 16},     {120, 70, 88, 87},     {120, -11, -14, -13},
      {144, 1, 2, 1},       {144, 3, 5, 4},        {144, 13, 20, 19},     {144, 341, 512, 511},
      {144, -11, -17, -16}, {144, -16, -24, -24},  {192, 13, 26, 26},     {192, -11, -22, -22},
      {72, 2, 2, 1},        {72, 13, 10, 9},       {72, -11, -8, -8},     {144, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const TScale scale{c.dpi};
    EXPECT_EQ(scale.Px(c.designed), c.px) << c.dpi << " dpi, " << c.designed;
    EXPECT_EQ(scale.FontHeight(c.designed), c.font) << c.dpi << " dpi, " << c.designed;
  }
}

TEST(Scale, FrameOfWideLinesLiesInsideItsRectangle) {
  struct Recorder : Canvas {
    std::vector<std::pair<TRect, TColor>> Fills;
    int Lines = 0;
    void UseFont(const TFont&) override {}
    TTextSize MeasureText(const std::string&) override { return {}; }
    void PaintText(int, int, const std::string&) override {}
    void FillRect(const TRect& rect, TColor color) override { Fills.push_back({rect, color}); }
    void DrawLine(int, int, int, int, TColor, int) override { ++Lines; }
    void StretchBitmap(TBitmapHandle, const TRect&) override {}
    void DrawFocusRect(const TRect&) override {}
  } canvas;
  FrameRect(canvas, {10, 20, 40, 35}, clGray);
  EXPECT_EQ(canvas.Lines, 4) << "one-pixel lines as the platform draws them";
  EXPECT_TRUE(canvas.Fills.empty());

  canvas.Lines = 0;
  FrameRect(canvas, {10, 20, 40, 35}, clGray, 2);
  EXPECT_EQ(canvas.Lines, 0);
  const std::vector<std::pair<TRect, TColor>> strips = {
      {{10, 20, 40, 22}, clGray}, {{10, 33, 40, 35}, clGray}, {{10, 22, 12, 33}, clGray}, {{38, 22, 40, 33}, clGray}};
  EXPECT_EQ(canvas.Fills, strips);
}

}  // namespace
}  // namespace rf
