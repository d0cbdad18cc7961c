/*
 * Computes the about dialog's layout and formats its id texts. MeasureAboutDialog measures the
 * name and version in the dialog's fonts and hands the widths to AboutDialogLayout, which does the
 * arithmetic without a canvas. AboutRowTop spaces the text rows, and ConfigureAboutLabel sets a
 * label's fonts and sizing.
 */
#include "ui/FW_About.h"

#include <algorithm>

#include "base/FW_Format.h"

namespace rf {

TAboutLayout AboutDialogLayout(int nameWidth, int versionWidth, int supportLabelTop, TScale scale) {
  using F = TAboutForm;
  const int iconAreaRight = scale.Px(F::kIconAreaRight);
  TAboutLayout layout;
  // The name is centred between the picture area's right edge and the logo: at 96 dpi a name 100
  // pixels wide gives (392 - 100 - 66) / 2 + 66 = 179.
  layout.NameLeft = (scale.Px(F::kLogoLeft) - nameWidth - iconAreaRight) / 2 + iconAreaRight;
  // A version wider than the name gets a left edge before the name's.
  layout.VersionLeft = (nameWidth - versionWidth) / 2 + layout.NameLeft;
  layout.ClientHeight = supportLabelTop + scale.Px(71);
  return layout;
}

TAboutLayout MeasureAboutDialog(Canvas& canvas, const std::string& name, const std::string& version,
                                int supportLabelTop) {
  canvas.UseFont(TFont{kDefaultFace, TAboutForm::kNameFontHeight, clBlack, fsBold});
  const int nameWidth = canvas.MeasureText(name).Width;
  canvas.UseFont(TFont{kDefaultFace, TAboutForm::kVersionFontHeight, clBlack, 0});
  const int versionWidth = canvas.MeasureText(version).Width;
  return AboutDialogLayout(nameWidth, versionWidth, supportLabelTop, canvas.Scale());
}

int AboutRowTop(int row, int pitch, TScale scale) {
  // A pitch below 13 scaled pixels is raised to it, so short lines keep the designed spacing.
  pitch = std::max(pitch, scale.Px(13));
  // At 96 dpi and pitch 13, row 15 gets 100 + 195 + 6 = 301.
  int top = scale.Px(100) + row * pitch;
  if (row >= 24) {
    top += scale.Px(4);
  } else if (row >= 14) {
    top += scale.Px(6);
  }
  return top;
}

std::string AboutVidText(uint16_t vendorId, const std::string& vendorText) {
  std::string text = "0x" + IntToHex(vendorId, 4);
  if (!vendorText.empty()) text += " (" + vendorText + ")";
  return text;
}

std::string ProductIdListText(const std::vector<uint16_t>& productIds) {
  std::string text;
  for (size_t i = 0; i < productIds.size(); ++i) {
    if (i > 0) text += ", ";
    text += "0x" + IntToHex(productIds[i], 4);
  }
  return text;
}

void ConfigureAboutLabel(TMDLabelLogic& label) {
  label.SetFont(TMDLabelLogic::fiFont, TFont{kDefaultFace, -11, clBlack, 0});
  label.SetFont(TMDLabelLogic::fiLinkFontNormal, TFont{kDefaultFace, -11, clBlue, 0});
  label.SetFont(TMDLabelLogic::fiLinkFontHover, TFont{kDefaultFace, -11, clBlue, fsUnderline});
  label.SetAutoSizeHeight(true);
  label.SetTextAlignment(taLeftJustify);
}

}  // namespace rf
