// The plain controls of the forms: a one-line text label and a picture, and
// the bitmaps they show.
#pragma once
#include <windows.h>

#include <string>

#include "ui/FW_Label.h"  // TAlignment
#include "ui/win32/AccessibleObject.h"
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

// A picture: a 32-bit bitmap with premultiplied alpha, blended over Color.
class TPicture : public TWinControl {
 public:
  ~TPicture() override;
  // Takes ownership of bitmap (from LoadPicture).
  void SetBitmap(HBITMAP bitmap);

 protected:
  void Paint(Canvas& canvas) override;

 private:
  HBITMAP bitmap_ = nullptr;
};

// A picture of the program's resources (ResourceIds.h) as a top-down 32-bit
// bitmap with premultiplied alpha; null when the resource is missing or
// unreadable.
HBITMAP LoadPicture(int resourceId);

// The reader list's row background: 1 pixel wide, height pixels high, 24
// bits, from white at the top to grey 240 at the bottom.
HBITMAP MakeRowBackground(int height);

}  // namespace rf
