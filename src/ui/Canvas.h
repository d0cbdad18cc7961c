// The drawing surface the program's own controls paint on, and the few
// services a control asks of the window that holds it. The controls' logic
// (layout, hit tests, state machines) is written against these interfaces
// only, so it runs the same on a GDI device context and on the fixed-metrics
// canvas of the tests.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace rf {

// A colour: 24 bits, red in the low byte, green in the middle, blue in the
// high byte ($0000FF is red, $FF0000 is blue).
using TColor = uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clGray = 0x808080;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;

// Font style bits; a set of them is a TFontStyles.
enum TFontStyle : uint8_t {
  fsBold = 1,
  fsItalic = 2,
  fsUnderline = 4,
  fsStrikeOut = 8,
};
using TFontStyles = uint8_t;

// The dots per inch the forms and controls are designed for: every pixel
// measure in their code is one of these pixels.
inline constexpr int kDesignDpi = 96;

// How a surface shows the design: Dpi dots per inch. Px scales a designed
// measure to the nearest pixel, halves away from zero (as Windows' MulDiv
// rounds), so that at 96 every measure stays what it is. A font height is
// scaled toward zero instead: a text never grows more than the measures
// around it, and its lines stay within the scaled line pitch.
struct TScale {
  int Dpi = kDesignDpi;

  int Px(int designed) const {
    const long long n = static_cast<long long>(designed) * Dpi;
    return static_cast<int>(n >= 0 ? (n + kDesignDpi / 2) / kDesignDpi : -((-n + kDesignDpi / 2) / kDesignDpi));
  }
  int FontHeight(int designed) const {
    return static_cast<int>(static_cast<long long>(designed) * Dpi / kDesignDpi);
  }
  bool operator==(const TScale&) const = default;
};

// The face name that stands for the platform's default interface face.
inline constexpr const char* kDefaultFace = "default";

// A font as the controls describe it. Height follows the platform's rule:
// negative values are the character height in pixels (-11 is 8 points at
// 96 dots per inch); these are designed pixels, which the canvas scales to
// its own (TScale::FontHeight).
struct TFont {
  std::string Face = kDefaultFace;
  int Height = -11;
  TColor Color = clBlack;
  TFontStyles Style = 0;

  bool operator==(const TFont&) const = default;
};

// Left, top, right, bottom; right and bottom are the first pixel outside.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;

  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

struct TTextSize {
  int Width = 0;
  int Height = 0;
  bool operator==(const TTextSize&) const = default;
};

// A bitmap that the window side created; the logic only passes it back to
// the canvas for drawing.
using TBitmapHandle = const void*;

enum class TCursor : uint8_t {
  crArrow,
  crHandPoint,
  crHourGlass,
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  // The surface's scale: fonts are made for it, and the controls' logic
  // scales its designed measures by it.
  TScale Scale() const { return scale_; }
  void SetScale(TScale scale) { scale_ = scale; }

  // Makes font the one used by MeasureText and PaintText.
  virtual void UseFont(const TFont& font) = 0;

  // Size of text (UTF-8) in the current font as one line: no prefix
  // character processing ("&" is an ordinary character), no clipping.
  virtual TTextSize MeasureText(const std::string& text) = 0;

  // Draws text (UTF-8) as one line with its top-left corner at (x, y), in the
  // current font and its colour, without prefix processing and with a
  // transparent background.
  virtual void PaintText(int x, int y, const std::string& text) = 0;

  // Fills rect (right and bottom excluded) with color.
  virtual void FillRect(const TRect& rect, TColor color) = 0;

  // A line of width pixels from (x1, y1) towards (x2, y2); the end point
  // itself is not drawn.
  virtual void DrawLine(int x1, int y1, int x2, int y2, TColor color, int width) = 0;

  // Draws bitmap stretched over rect.
  virtual void StretchBitmap(TBitmapHandle bitmap, const TRect& rect) = 0;

  // The keyboard focus's dotted outline of rect, as the platform draws it
  // (drawn twice, it is gone again).
  virtual void DrawFocusRect(const TRect& rect) = 0;

 private:
  TScale scale_;
};

// The outline of rect (right and bottom excluded), width pixels wide inside
// it: one-pixel lines as the platform draws them, a wider frame as four
// filled strips.
inline void FrameRect(Canvas& canvas, const TRect& rect, TColor color, int width = 1) {
  if (width > 1) {
    canvas.FillRect({rect.Left, rect.Top, rect.Right, rect.Top + width}, color);
    canvas.FillRect({rect.Left, rect.Bottom - width, rect.Right, rect.Bottom}, color);
    canvas.FillRect({rect.Left, rect.Top + width, rect.Left + width, rect.Bottom - width}, color);
    canvas.FillRect({rect.Right - width, rect.Top + width, rect.Right, rect.Bottom - width}, color);
    return;
  }
  const int r = rect.Right - 1;
  const int b = rect.Bottom - 1;
  canvas.DrawLine(rect.Left, rect.Top, r, rect.Top, color, 1);
  canvas.DrawLine(r, rect.Top, r, b, color, 1);
  canvas.DrawLine(r, b, rect.Left, b, color, 1);
  canvas.DrawLine(rect.Left, b, rect.Left, rect.Top, color, 1);
}

// The height of a line of text in font on canvas (font becomes the current
// one): what a control one line high needs so that no accent nor descender
// is cut off.
inline int LineHeight(Canvas& canvas, const TFont& font) {
  canvas.UseFont(font);
  return canvas.MeasureText(" ").Height;
}

// What a control's logic asks of the window that shows it.
class ControlHost {
 public:
  virtual ~ControlHost() = default;

  // The whole control needs painting.
  virtual void Invalidate() = 0;

  // The control's mouse cursor changes.
  virtual void SetCursor(TCursor cursor) = 0;

  // The control sized itself (a label's auto size); the window follows.
  virtual void Resize(int width, int height) = 0;

  // Runs use with a canvas on the control, for measuring outside a paint or
  // for drawing at once.
  virtual void WithCanvas(const std::function<void(Canvas&)>& use) = 0;
};

}  // namespace rf
