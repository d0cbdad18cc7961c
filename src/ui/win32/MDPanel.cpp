/*
 * Paints the panel's colour and, while visible, its edge lines from a copy of its style with the
 * current Color. Each setter stores the value and repaints.
 */
#include "ui/win32/MDPanel.h"

namespace rf {

TMDPanel::TMDPanel() { Color = clWhite; }

void TMDPanel::SetBorderColor(TColor color) {
  style_.BorderColor = color;
  Repaint();
}

void TMDPanel::SetBorderWidth(int width) {
  style_.BorderWidth = width;
  Repaint();
}

void TMDPanel::SetBorders(TMDPanelBorders borders) {
  style_.Borders = borders;
  Repaint();
}

void TMDPanel::Paint(Canvas& canvas) {
  canvas.FillRect({0, 0, Width(), Height()}, Color);
  // A hidden panel still fills its background, but draws no lines.
  if (!Visible()) return;
  TMDPanelStyle style = style_;
  style.Color = Color;
  PaintPanelBorders(canvas, Width(), Height(), style);
}

}  // namespace rf
