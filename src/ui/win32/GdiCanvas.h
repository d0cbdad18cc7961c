// The controls' Canvas on a GDI device context, and the fonts, brushes and
// cursors the Win32 controls share. Program texts are UTF-8; they become
// UTF-16 only here, at the calls into GDI.
#pragma once
#include <windows.h>

#include <string>

#include "ui/Canvas.h"

namespace rf {

// Red in the low byte in both: a TColor is a COLORREF.
inline COLORREF ToColorRef(TColor color) { return static_cast<COLORREF>(color & 0xFFFFFF); }

// The face the controls mean by "default": the system's message font, else
// the face of DEFAULT_GUI_FONT.
const std::wstring& DefaultFaceName();

// A font handle for font at scale (its height scaled by
// TScale::FontHeight), created once and kept for the whole run (the program
// uses a handful of fonts at one or two scales).
HFONT FontHandle(const TFont& font, TScale scale = {});

// A solid brush of color, kept for the whole run.
HBRUSH SolidBrush(TColor color);

HCURSOR CursorHandle(TCursor cursor);

class GdiCanvas : public Canvas {
 public:
  // Fonts are made for scale (the window's DPI).
  explicit GdiCanvas(HDC dc, TScale scale = {});
  ~GdiCanvas() override;
  GdiCanvas(const GdiCanvas&) = delete;
  GdiCanvas& operator=(const GdiCanvas&) = delete;

  void UseFont(const TFont& font) override;
  TTextSize MeasureText(const std::string& text) override;
  void PaintText(int x, int y, const std::string& text) override;
  void FillRect(const TRect& rect, TColor color) override;
  void DrawLine(int x1, int y1, int x2, int y2, TColor color, int width) override;
  void StretchBitmap(TBitmapHandle bitmap, const TRect& rect) override;
  void DrawFocusRect(const TRect& rect) override;

  HDC Dc() const { return dc_; }

 private:
  HDC dc_;
  HGDIOBJ oldFont_;
  int oldBkMode_;
  UINT oldAlign_;
  COLORREF oldTextColor_;
};

// A memory bitmap of a given size to paint into before copying it to the
// screen in one piece.
class BackBuffer {
 public:
  BackBuffer() = default;
  ~BackBuffer();
  BackBuffer(const BackBuffer&) = delete;
  BackBuffer& operator=(const BackBuffer&) = delete;

  // Makes the buffer width x height (at least 1 x 1), compatible with like.
  // Returns true when it had to be made anew (its contents are undefined).
  bool Ensure(HDC like, int width, int height);
  HDC Dc() const { return dc_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void CopyTo(HDC target, const RECT& area) const;

 private:
  void Release();
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace rf
