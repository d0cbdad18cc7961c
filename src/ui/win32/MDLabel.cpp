#include "ui/win32/MDLabel.h"

namespace rf {

TMDLabel::TMDLabel() : logic_(*this) {
  SetBounds(0, 0, 100, 13);
  logic_.Sender = this;
  logic_.OnLinkClicked = [this](void*, int32_t linkIndex, const std::string& linkText) {
    if (OnLinkClicked) OnLinkClicked(*this, linkIndex, linkText);
  };
}

void TMDLabel::SetFonts(const std::string& face, int height, TColor linkColor) {
  logic_.SetFont(TMDLabelLogic::fiFont, TFont{face, height, clBlack, 0});
  logic_.SetFont(TMDLabelLogic::fiLinkFontNormal, TFont{face, height, linkColor, 0});
  logic_.SetFont(TMDLabelLogic::fiLinkFontHover, TFont{face, height, clBlue, fsUnderline});
}

void TMDLabel::Resize(int width, int height) {
  TWinControl::Resize(width, height);
  if (OnAutoSized) OnAutoSized();
}

void TMDLabel::Paint(Canvas& canvas) {
  logic_.Color = Color;
  logic_.Visible = Visible();
  logic_.Paint(canvas);
}

void TMDLabel::SizeChanged() { logic_.SetSize(Width(), Height()); }

void TMDLabel::MouseDown(TMouseButton button, int x, int y) { logic_.MouseDown(button, x, y); }

void TMDLabel::MouseUp(TMouseButton button, int x, int y) { logic_.MouseUp(button, x, y); }

void TMDLabel::MouseMove(int x, int y) { logic_.MouseMove(x, y); }

void TMDLabel::MouseLeave() { logic_.MouseLeave(); }

}  // namespace rf
