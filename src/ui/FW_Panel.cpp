/*
 * Turns a panel's chosen edges into line segments pulled inward by half the pen width, then draws
 * them with the width scaled to the canvas.
 */
#include "ui/FW_Panel.h"

namespace rf {

std::vector<TPanelLine> PanelBorderLines(int width, int height, int borderWidth,
                                         TMDPanelBorders borders) {
  std::vector<TPanelLine> lines;
  if (borderWidth <= 0 || borders == 0) return lines;
  // Line centres: a wide pen reaches half its width to either side.
  const int a = borderWidth / 2;
  // Width 3 gives a = 1 and b = 2: the top line at y 1 covers rows 0..2 and the bottom one at
  // height - 2 covers the last three rows; width 1 puts them at 0 and height - 1.
  const int b = (borderWidth + 1) / 2;
  if (borders & pbTop) lines.push_back({0, a, width, a});
  if (borders & pbBottom) lines.push_back({0, height - b, width, height - b});
  if (borders & pbLeft) lines.push_back({a, 0, a, height});
  if (borders & pbRight) lines.push_back({width - b, 0, width - b, height});
  return lines;
}

void PaintPanelBorders(Canvas& canvas, int width, int height, const TMDPanelStyle& style) {
  const int borderWidth = canvas.Scale().Px(style.BorderWidth);
  for (const TPanelLine& line : PanelBorderLines(width, height, borderWidth, style.Borders)) {
    canvas.DrawLine(line.X1, line.Y1, line.X2, line.Y2, style.BorderColor, borderWidth);
  }
}

}  // namespace rf
