/*
 * Turns measured text sizes into the main window's label positions and formats the vendor and
 * product id lines of its no-device page.
 */
#include "ui/FW_MainLayout.h"

#include "base/FW_Format.h"
#include "ui/FW_About.h"

namespace rf {

TMainWindowLayout MainWindowLayout(int clientWidth, int statusPanelWidth, int versionLabelWidth,
                                   int subTitleWidth, int subTitleHeight, int rightsLabelWidth,
                                   TScale scale) {
  using F = TMainWindowForm;
  TMainWindowLayout layout;
  layout.VersionLabelLeft = statusPanelWidth - scale.Px(2) - versionLabelWidth;
  // At scale 1, with a 502-pixel client and a 320-pixel subtitle, this gives (502 - 50 - 320) / 2
  // - 10 = 56.
  layout.SubTitleLeft = (clientWidth - scale.Px(F::kPictureWidth) - subTitleWidth) / 2 - scale.Px(10);
  layout.RightsLabelLeft = (clientWidth - rightsLabelWidth) / 2;
  layout.SubTitleTop = (scale.Px(F::kCaptionPanelHeight) - subTitleHeight) / 2;
  return layout;
}

std::string NoDeviceVidText(const std::string& vidWord, uint16_t vendorId) {
  return vidWord + ": 0x" + IntToHex(vendorId, 4);
}

std::string NoDevicePidText(const std::string& pidWord, const std::vector<uint16_t>& productIds) {
  return pidWord + ": " + ProductIdListText(productIds);
}

}  // namespace rf
