// The about dialog's computed layout and id texts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/Canvas.h"
#include "ui/FW_Label.h"

namespace rf {

// The form as designed (client coordinates, designed pixels).
struct TAboutForm {
  static constexpr int kClientWidth = 524;
  static constexpr int kClientHeight = 525;
  static constexpr TColor kColor = 0xDDD8D3;
  static constexpr int kIconAreaRight = 66;  // right edge of the picture area in the header
  static constexpr int kLogoLeft = 392;      // Image2 in the header box
  static constexpr int kSupportLabelTop = 442;
  static constexpr int kNameFontHeight = -16;
  static constexpr int kVersionFontHeight = -11;
};

struct TAboutLayout {
  int NameLeft = 0;
  int VersionLeft = 0;
  int ClientHeight = 0;
  bool operator==(const TAboutLayout&) const = default;
};

// The name centred between the picture area and the logo, the version
// centred under the name, the height following the support line. Widths and
// the support line's top in the dialog's pixels; scale gives the designed
// measures in them.
TAboutLayout AboutDialogLayout(int nameWidth, int versionWidth,
                               int supportLabelTop = TAboutForm::kSupportLabelTop, TScale scale = {});

// The same with the two widths measured on canvas in the dialog's fonts, at
// the canvas's scale.
TAboutLayout MeasureAboutDialog(Canvas& canvas, const std::string& name, const std::string& version,
                                int supportLabelTop = TAboutForm::kSupportLabelTop);

// The top of text row (0 is the "About" caption) for lines pitch pixels
// apart: as designed, 13 apart from 100 on, with 6 more above the option
// list (rows 14 to 22) and 4 more above the updates block (rows 24 on), each
// designed measure scaled. Lines taller than 13 (scaled) pixels spread the
// rows; shorter ones keep the design.
int AboutRowTop(int row, int pitch, TScale scale = {});

// "0xF1A9", followed by " (" vendor text ")" when there is one.
std::string AboutVidText(uint16_t vendorId, const std::string& vendorText);

// "0x3A10, 0x3A11"; empty for no ids.
std::string ProductIdListText(const std::vector<uint16_t>& productIds);

// Gives a label the about dialog's settings: height -11, blue links
// (underlined while hovered), auto height, left aligned.
void ConfigureAboutLabel(TMDLabelLogic& label);

}  // namespace rf
