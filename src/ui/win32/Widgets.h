// The plain controls of the forms: a one-line text label and a picture, and
// the bitmaps they show.
#pragma once
#include <windows.h>

#include <string>

#include "ui/FW_Label.h"  // TAlignment
#include "ui/win32/AccessibleObject.h"
#include "ui/win32/BmpDecode.h"
#include "ui/win32/Control.h"

namespace rf {

// A one-line label: its text in one font and colour on the parent's colour,
// aligned in its width; with AutoSize it takes the size of its text. Screen
// readers read it as static text.
class TPlainLabel : public TWinControl, private TAccessibleSource {
 public:
  TPlainLabel();

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  void SetAlignment(TAlignment alignment);
  void SetAutoSize(bool autoSize);

 protected:
  void Paint(Canvas& canvas) override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void DpiChanged() override;

 private:
  void AdjustSize();
  TAccessibleTree AccessibleTree() override;
  bool AccessibleAction(int32_t) override { return false; }

  std::string caption_;
  TFont font_;
  TAlignment alignment_ = taLeftJustify;
  bool autoSize_ = true;
  TAccessibleHost access_{*this};
};

// A picture of the program's resources, blended over Color at the
// control's size: the picture made for the designed size where that is the
// size (96 DPI), else the one made twice as large, scaled smoothly
// (PictureForSize).
class TPicture : public TWinControl {
 public:
  ~TPicture() override;
  // The resource ids (ResourceIds.h) of the picture at its designed size and
  // at twice that size (0: none).
  void SetPicture(int resourceId, int doubleResourceId);

 protected:
  void Paint(Canvas& canvas) override;
  void SizeChanged() override;

 private:
  void ReleaseBitmap();
  TDecodedPicture normal_;
  TDecodedPicture double_;
  HBITMAP bitmap_ = nullptr;  // for the control's size, made when first drawn
};

// A picture of the program's resources (ResourceIds.h), decoded; false when
// the resource is missing or unreadable.
bool LoadPicture(int resourceId, TDecodedPicture& picture);

// The reader list's row background: 1 pixel wide, height pixels high, 24
// bits, from white at the top to grey 240 at the bottom.
HBITMAP MakeRowBackground(int height);

}  // namespace rf
