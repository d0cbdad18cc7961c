#include "ui/win32/Widgets.h"

#include <cstring>

#include "ui/FW_ReaderListBox.h"  // RowBackgroundShade
#include "ui/win32/BmpDecode.h"
#include "ui/win32/GdiCanvas.h"

namespace rf {

// ------------------------------------------------------------ TPlainLabel

TPlainLabel::TPlainLabel() { Color = clWhite; }

void TPlainLabel::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  AdjustSize();
  Invalidate();
}

void TPlainLabel::SetFont(const TFont& font) {
  font_ = font;
  AdjustSize();
  Invalidate();
}

void TPlainLabel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  Invalidate();
}

void TPlainLabel::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  AdjustSize();
}

void TPlainLabel::AdjustSize() {
  if (!autoSize_) return;
  TTextSize size;
  WithCanvas([this, &size](Canvas& canvas) {
    canvas.UseFont(font_);
    size = canvas.MeasureText(caption_.empty() ? std::string(" ") : caption_);
    if (caption_.empty()) size.Width = 0;
  });
  SetBounds(Left(), Top(), size.Width, size.Height);
}

void TPlainLabel::DpiChanged() {
  AdjustSize();
  Invalidate();
}

void TPlainLabel::Paint(Canvas& canvas) {
  canvas.FillRect({0, 0, Width(), Height()}, Color);
  canvas.UseFont(font_);
  const int textWidth = canvas.MeasureText(caption_).Width;
  int x = 0;
  if (alignment_ == taRightJustify) x = Width() - textWidth;
  if (alignment_ == taCenter) x = (Width() - textWidth) / 2;
  canvas.PaintText(x, 0, caption_);
}

LRESULT TPlainLabel::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answer = 0;
  if (access_.HandleMessage(Handle(), message, wParam, lParam, answer)) return answer;
  return TWinControl::HandleMessage(message, wParam, lParam);
}

TAccessibleTree TPlainLabel::AccessibleTree() {
  TAccessibleTree tree;
  tree.Self.Role = TAccessibleRole::StaticText;
  tree.Self.Name = caption_;
  return tree;
}

// ------------------------------------------------------------ TPicture

namespace {

HBITMAP MakeDib(int width, int height, int bits, void** pixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bits);
  info.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, pixels, nullptr, 0);
}

// A top-down 32-bit bitmap of picture (premultiplied alpha); null for an
// empty picture or when none can be made.
HBITMAP MakePictureBitmap(const TDecodedPicture& picture) {
  if (picture.Width <= 0 || picture.Height <= 0) return nullptr;
  void* bits = nullptr;
  HBITMAP bitmap = MakeDib(picture.Width, picture.Height, 32, &bits);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    return nullptr;
  }
  std::memcpy(bits, picture.Pixels.data(), picture.Pixels.size());
  return bitmap;
}

}  // namespace

TPicture::~TPicture() { ReleaseBitmap(); }

void TPicture::ReleaseBitmap() {
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = nullptr;
}

void TPicture::SetPicture(int resourceId, int doubleResourceId) {
  normal_ = TDecodedPicture{};
  double_ = TDecodedPicture{};
  LoadPicture(resourceId, normal_);
  if (doubleResourceId != 0) LoadPicture(doubleResourceId, double_);
  ReleaseBitmap();
  Invalidate();
}

void TPicture::SizeChanged() {
  ReleaseBitmap();
  Invalidate();
}

void TPicture::Paint(Canvas& canvas) {
  canvas.FillRect({0, 0, Width(), Height()}, Color);
  auto* gdi = dynamic_cast<GdiCanvas*>(&canvas);
  if (!gdi) return;
  if (!bitmap_) bitmap_ = MakePictureBitmap(PictureForSize(normal_, double_, Width(), Height()));
  if (!bitmap_) return;
  BITMAP info{};
  if (GetObjectW(bitmap_, sizeof(info), &info) != sizeof(info)) return;
  HDC source = CreateCompatibleDC(gdi->Dc());
  if (!source) return;
  HGDIOBJ old = SelectObject(source, bitmap_);
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // gdi32's own entry (msimg32's AlphaBlend only passes on to it): msimg32 is
  // not one of the system's known DLLs, so importing it would let a copy
  // beside the program be loaded in its place.
  GdiAlphaBlend(gdi->Dc(), 0, 0, info.bmWidth, info.bmHeight, source, 0, 0, info.bmWidth, info.bmHeight, blend);
  SelectObject(source, old);
  DeleteDC(source);
}

// ------------------------------------------------------------ bitmaps

bool LoadPicture(int resourceId, TDecodedPicture& picture) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const auto* data = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  return data && DecodeBmp(data, size, picture);
}

HBITMAP MakeRowBackground(int height) {
  void* bits = nullptr;
  HBITMAP bitmap = MakeDib(1, height, 24, &bits);
  if (!bitmap || !bits) return bitmap;
  auto* rows = static_cast<uint8_t*>(bits);
  for (int i = 0; i < height; ++i) {
    uint8_t* pixel = rows + static_cast<size_t>(i) * 4;  // 3 bytes padded to 4 per row
    const uint8_t shade = RowBackgroundShade(i, height);
    pixel[0] = pixel[1] = pixel[2] = shade;
  }
  return bitmap;
}

}  // namespace rf
