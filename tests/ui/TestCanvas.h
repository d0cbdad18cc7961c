// A canvas with fixed metrics that records what is drawn, and a control host
// around it. Every character is CharWidth pixels wide (BoldExtra more in
// bold); a line is |font height| + 2 pixels high (13 for the usual -11),
// LineExtra more for a taller face. At another scale (SetScale) the font
// height is scaled as fonts are (TScale::FontHeight) and the character
// widths as measures are (TScale::Px).
#pragma once
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/Canvas.h"

namespace rf::test {

struct DrawnText {
  int X;
  int Y;
  std::string Text;
  TFont Font;
};

struct FilledRect {
  TRect Rect;
  TColor Color;
};

struct DrawnLine {
  int X1, Y1, X2, Y2;
  TColor Color;
  int Width;
};

struct StretchedBitmap {
  TBitmapHandle Bitmap;
  TRect Rect;
};

class TestCanvas : public Canvas {
 public:
  int CharWidth = 6;
  int BoldExtra = 1;
  int LineExtra = 0;

  TFont Current;
  std::vector<DrawnText> Texts;
  std::vector<FilledRect> Fills;
  std::vector<DrawnLine> Lines;
  std::vector<StretchedBitmap> Bitmaps;
  std::vector<TRect> FocusRects;
  int Measures = 0;

  static int CountChars(const std::string& text) {
    int n = 0;
    for (char ch : text) {
      if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    }
    return n;
  }

  int LineHeight(const TFont& font) const {
    const int height = Scale().FontHeight(font.Height);
    return (height < 0 ? -height + 2 : height) + LineExtra;
  }

  int WidthOf(const std::string& text, const TFont& font) const {
    return CountChars(text) * Scale().Px(CharWidth + ((font.Style & fsBold) ? BoldExtra : 0));
  }

  void UseFont(const TFont& font) override { Current = font; }
  TTextSize MeasureText(const std::string& text) override {
    ++Measures;
    return {WidthOf(text, Current), LineHeight(Current)};
  }
  void PaintText(int x, int y, const std::string& text) override {
    Texts.push_back({x, y, text, Current});
  }
  void FillRect(const TRect& rect, TColor color) override { Fills.push_back({rect, color}); }
  void DrawLine(int x1, int y1, int x2, int y2, TColor color, int width) override {
    Lines.push_back({x1, y1, x2, y2, color, width});
  }
  void StretchBitmap(TBitmapHandle bitmap, const TRect& rect) override {
    Bitmaps.push_back({bitmap, rect});
  }
  void DrawFocusRect(const TRect& rect) override { FocusRects.push_back(rect); }

  void Clear() {
    Texts.clear();
    Fills.clear();
    Lines.clear();
    Bitmaps.clear();
    FocusRects.clear();
    Measures = 0;
  }

  // The first drawn text equal to text, or nullptr.
  const DrawnText* FindText(const std::string& text) const {
    for (const DrawnText& t : Texts) {
      if (t.Text == text) return &t;
    }
    return nullptr;
  }
};

class TestHost : public ControlHost {
 public:
  TestCanvas Canvas;
  int Invalidates = 0;
  int CanvasUses = 0;
  std::vector<TCursor> Cursors;
  std::vector<std::pair<int, int>> Resizes;
  std::function<void(int, int)> OnResize;

  void Invalidate() override { ++Invalidates; }
  void SetCursor(TCursor cursor) override { Cursors.push_back(cursor); }
  void Resize(int width, int height) override {
    Resizes.emplace_back(width, height);
    if (OnResize) OnResize(width, height);
  }
  void WithCanvas(const std::function<void(rf::Canvas&)>& use) override {
    ++CanvasUses;
    use(Canvas);
  }
};

}  // namespace rf::test
