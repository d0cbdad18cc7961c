// The bordered panel's painting: thin coloured lines along chosen edges,
// placed so that a line of any width lies inside the panel.
#pragma once
#include <cstdint>
#include <vector>

#include "ui/Canvas.h"

namespace rf {

enum TMDPanelBorder : uint8_t {
  pbLeft = 1,
  pbTop = 2,
  pbBottom = 4,
  pbRight = 8,
};
using TMDPanelBorders = uint8_t;
constexpr TMDPanelBorders kAllPanelBorders = pbLeft | pbTop | pbBottom | pbRight;

struct TPanelLine {
  int X1 = 0;
  int Y1 = 0;
  int X2 = 0;
  int Y2 = 0;
  bool operator==(const TPanelLine&) const = default;
};

struct TMDPanelStyle {
  TColor Color = clWhite;        // the panel's area
  TColor BorderColor = clBlue;   // the lines
  int BorderWidth = 1;            // designed pixels
  TMDPanelBorders Borders = kAllPanelBorders;
};

// The lines to draw on a width x height panel, in drawing order (top,
// bottom, left, right), each from its first point towards its second; none
// when borderWidth <= 0 or no edge is chosen.
std::vector<TPanelLine> PanelBorderLines(int width, int height, int borderWidth,
                                         TMDPanelBorders borders);

// Draws the border lines of a visible panel, style's BorderWidth scaled to
// the canvas; the area itself shows the panel's colour, which the window
// paints as its background.
void PaintPanelBorders(Canvas& canvas, int width, int height, const TMDPanelStyle& style);

}  // namespace rf
