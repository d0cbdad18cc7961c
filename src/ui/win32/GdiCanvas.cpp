/*
 * Draws the controls' Canvas with GDI and keeps the fonts and brushes in static maps for the whole
 * run; none of them is ever deleted. GdiCanvas selects the default font, a transparent background
 * and top-left alignment when constructed, and restores the DC's previous ones when destroyed. Its
 * lifetime must therefore lie within the DC's. BackBuffer owns a memory DC and bitmap that Ensure
 * makes anew only when the size changes. CopyTo blits a region back to the same coordinates.
 */
#include "ui/win32/GdiCanvas.h"

#include <climits>
#include <map>
#include <tuple>
#include <vector>

#include "platform/win32/WinText.h"

namespace rf {
namespace {

using FontKey = std::tuple<std::string, int, TFontStyles>;

// An empty face and kDefaultFace both mean the system's default face.
std::wstring FaceFor(const std::string& face) {
  if (face.empty() || face == kDefaultFace) return DefaultFaceName();
  return Utf8ToWide(face);
}

}  // namespace

const std::wstring& DefaultFaceName() {
  static const std::wstring face = [] {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    // SystemParametersInfoW needs cbSize set to the structure's size, or the call fails.
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) &&
        metrics.lfMessageFont.lfFaceName[0] != L'\0') {
      return std::wstring(metrics.lfMessageFont.lfFaceName);
    }
    LOGFONTW logFont{};
    // GetObjectW returns the bytes it wrote, so anything short of a full LOGFONTW counts as
    // failure.
    if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(logFont), &logFont) == sizeof(logFont) &&
        logFont.lfFaceName[0] != L'\0') {
      return std::wstring(logFont.lfFaceName);
    }
    // This literal is the last fallback when neither system query gives a face name.
    return std::wstring(L"Tahoma");
  }();
  return face;
}

HFONT FontHandle(const TFont& font, TScale scale) {
  // The key holds the scaled height, so one TFont used at two scales gets two handles.
  static std::map<FontKey, HFONT> fonts;
  const int height = scale.FontHeight(font.Height);
  const FontKey key{font.Face, height, font.Style};
  const auto found = fonts.find(key);
  if (found != fonts.end()) return found->second;

  LOGFONTW logFont{};
  logFont.lfHeight = height;
  logFont.lfWeight = (font.Style & fsBold) ? FW_BOLD : FW_NORMAL;
  logFont.lfItalic = (font.Style & fsItalic) ? TRUE : FALSE;
  logFont.lfUnderline = (font.Style & fsUnderline) ? TRUE : FALSE;
  logFont.lfStrikeOut = (font.Style & fsStrikeOut) ? TRUE : FALSE;
  logFont.lfCharSet = DEFAULT_CHARSET;
  logFont.lfOutPrecision = OUT_DEFAULT_PRECIS;
  logFont.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  logFont.lfQuality = DEFAULT_QUALITY;
  logFont.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  const std::wstring face = FaceFor(font.Face);
  // lstrcpynW truncates longer names to LF_FACESIZE - 1 characters and always terminates them.
  lstrcpynW(logFont.lfFaceName, face.c_str(), LF_FACESIZE);

  HFONT handle = CreateFontIndirectW(&logFont);
  // On failure the stock font is cached under this key, so creation is not retried; a stock object
  // needs no DeleteObject.
  if (!handle) handle = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  fonts.emplace(key, handle);
  return handle;
}

HBRUSH SolidBrush(TColor color) {
  // The key is the whole TColor, while ToColorRef keeps only the low 24 bits. Values that differ
  // only in the high byte therefore get separate brushes of the same colour.
  static std::map<TColor, HBRUSH> brushes;
  const auto found = brushes.find(color);
  if (found != brushes.end()) return found->second;
  HBRUSH brush = CreateSolidBrush(ToColorRef(color));
  brushes.emplace(color, brush);
  return brush;
}

HCURSOR CursorHandle(TCursor cursor) {
  // crArrow and any value not listed fall through to the arrow. Shared cursors from LoadCursorW
  // are never destroyed.
  switch (cursor) {
    case TCursor::crHandPoint:
      return LoadCursorW(nullptr, IDC_HAND);
    case TCursor::crHourGlass:
      return LoadCursorW(nullptr, IDC_WAIT);
    case TCursor::crArrow:
      break;
  }
  return LoadCursorW(nullptr, IDC_ARROW);
}

// ------------------------------------------------------------ GdiCanvas

GdiCanvas::GdiCanvas(HDC dc, TScale scale)
    : dc_(dc),
      oldFont_(SelectObject(dc, FontHandle(TFont{}, scale))),
      oldBkMode_(SetBkMode(dc, TRANSPARENT)),
      oldAlign_(SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP)),
      oldTextColor_(GetTextColor(dc)) {
  // Scale() is not set yet while the members are initialised, so the initial font is made from the
  // scale parameter directly.
  SetScale(scale);
}

GdiCanvas::~GdiCanvas() {
  // Restores the DC's state in the reverse order of the constructor.
  SetTextColor(dc_, oldTextColor_);
  SetTextAlign(dc_, oldAlign_);
  SetBkMode(dc_, oldBkMode_);
  SelectObject(dc_, oldFont_);
}

void GdiCanvas::UseFont(const TFont& font) {
  // The font is made at the canvas's current scale, and the text colour is taken from the font.
  SelectObject(dc_, FontHandle(font, Scale()));
  SetTextColor(dc_, ToColorRef(font.Color));
}

TTextSize GdiCanvas::MeasureText(const std::string& text) {
  const std::wstring wide = Utf8ToWide(text);
  RECT rect{0, 0, 0, 0};
  // DT_CALCRECT only measures and does not draw. With the rect starting at 0,0, its right and
  // bottom become the width and height.
  DrawTextW(dc_, wide.c_str(), static_cast<int>(wide.size()), &rect,
            DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP | DT_LEFT | DT_TOP);
  return TTextSize{rect.right - rect.left, rect.bottom - rect.top};
}

void GdiCanvas::PaintText(int x, int y, const std::string& text) {
  const std::wstring wide = Utf8ToWide(text);
  // Empty text (or a UTF-8 string that converts to nothing) draws nothing.
  if (wide.empty()) return;
  // Each character goes where the measurement put it, so text never reaches
  // past the width it was measured with (Wine places glyphs differently from
  // its own extents otherwise).
  const int length = static_cast<int>(wide.size());
  std::vector<int> ends(wide.size());
  std::vector<int> advances(wide.size());
  int fit = 0;
  SIZE size{};
  // INT_MAX as the limit lets every character fit, and ends receives each character's cumulative
  // extent. If fewer than all fit or the call fails, plain TextOutW draws instead.
  if (GetTextExtentExPointW(dc_, wide.c_str(), length, INT_MAX, &fit, ends.data(), &size) &&
      fit == length) {
    // Turns cumulative ends into per-character advances. For example, ends 7, 13, 20 give advances
    // 7, 6, 7.
    for (int i = 0; i < length; ++i) advances[i] = ends[i] - (i > 0 ? ends[i - 1] : 0);
    ExtTextOutW(dc_, x, y, 0, nullptr, wide.c_str(), static_cast<UINT>(length), advances.data());
  } else {
    TextOutW(dc_, x, y, wide.c_str(), length);
  }
}

void GdiCanvas::DrawFocusRect(const TRect& rect) {
  // An empty or inverted rectangle draws nothing.
  if (rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
  const RECT r{rect.Left, rect.Top, rect.Right, rect.Bottom};
  // DrawFocusRect draws with the text colour over the background colour.
  const COLORREF text = SetTextColor(dc_, RGB(0, 0, 0));
  const COLORREF back = SetBkColor(dc_, RGB(255, 255, 255));
  ::DrawFocusRect(dc_, &r);
  SetTextColor(dc_, text);
  SetBkColor(dc_, back);
}

void GdiCanvas::FillRect(const TRect& rect, TColor color) {
  // An empty or inverted rectangle is not filled. The brush comes from the shared cache and is not
  // deleted here.
  if (rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
  const RECT r{rect.Left, rect.Top, rect.Right, rect.Bottom};
  ::FillRect(dc_, &r, SolidBrush(color));
}

void GdiCanvas::DrawLine(int x1, int y1, int x2, int y2, TColor color, int width) {
  // A zero or negative width draws nothing.
  if (width <= 0) return;
  LOGBRUSH brush{BS_SOLID, ToColorRef(color), 0};
  // Flat ends: a wide line ends where a one-pixel line would.
  HPEN pen = width == 1 ? CreatePen(PS_SOLID, 1, ToColorRef(color))
                        : ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_MITER,
                                       static_cast<DWORD>(width), &brush, 0, nullptr);
  // If the pen cannot be made, the line is skipped.
  if (!pen) return;
  HGDIOBJ old = SelectObject(dc_, pen);
  MoveToEx(dc_, x1, y1, nullptr);
  LineTo(dc_, x2, y2);
  SelectObject(dc_, old);
  // The pen is made for each call. It is deselected before DeleteObject, because a pen still
  // selected into a DC is not freed.
  DeleteObject(pen);
}

void GdiCanvas::StretchBitmap(TBitmapHandle bitmap, const TRect& rect) {
  if (!bitmap) return;
  // TBitmapHandle carries an HBITMAP as a const pointer; const is dropped only for the GDI calls.
  HBITMAP handle = static_cast<HBITMAP>(const_cast<void*>(bitmap));
  BITMAP info{};
  // GetObjectW gives the bitmap's own size for the source rectangle and fails for a handle that is
  // not a bitmap.
  if (GetObjectW(handle, sizeof(info), &info) != sizeof(info)) return;
  HDC source = CreateCompatibleDC(dc_);
  if (!source) return;
  HGDIOBJ old = SelectObject(source, handle);
  // COLORONCOLOR drops rows and columns when shrinking instead of blending them; the DC's previous
  // mode is put back afterwards.
  const int oldMode = SetStretchBltMode(dc_, COLORONCOLOR);
  // The whole bitmap is scaled into rect, whatever the aspect ratio.
  StretchBlt(dc_, rect.Left, rect.Top, rect.Width(), rect.Height(), source, 0, 0, info.bmWidth,
             info.bmHeight, SRCCOPY);
  SetStretchBltMode(dc_, oldMode);
  SelectObject(source, old);
  DeleteDC(source);
}

// ------------------------------------------------------------ BackBuffer

BackBuffer::~BackBuffer() { Release(); }

// The memory DC's original bitmap goes back in before the DC is deleted, and only then is the
// buffer's bitmap freed. All fields are reset, so Release can run again.
void BackBuffer::Release() {
  if (dc_) {
    SelectObject(dc_, oldBitmap_);
    DeleteDC(dc_);
  }
  if (bitmap_) DeleteObject(bitmap_);
  dc_ = nullptr;
  bitmap_ = nullptr;
  oldBitmap_ = nullptr;
  width_ = height_ = 0;
}

bool BackBuffer::Ensure(HDC like, int width, int height) {
  // Zero or negative sizes are clamped. For example, Ensure(dc, 0, 50) makes a 1 x 50 buffer.
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  // The same size with a live DC returns false, and the painted contents are kept.
  if (dc_ && width == width_ && height == height_) return false;
  Release();
  dc_ = CreateCompatibleDC(like);
  bitmap_ = CreateCompatibleBitmap(like, width, height);
  // If either object fails, both are released. Ensure still returns true, but Dc() is null and
  // CopyTo does nothing.
  if (!dc_ || !bitmap_) {
    Release();
    return true;
  }
  oldBitmap_ = SelectObject(dc_, bitmap_);
  width_ = width;
  height_ = height;
  return true;
}

void BackBuffer::CopyTo(HDC target, const RECT& area) const {
  if (!dc_) return;
  // The source and target origins are the same, so area is in window coordinates on both sides.
  BitBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, dc_, area.left,
         area.top, SRCCOPY);
}

}  // namespace rf
