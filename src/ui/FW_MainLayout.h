// The main window's positions that follow measured texts (set anew with
// every language switch and every change of scale), and the id lines of its
// no-device page.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/Canvas.h"

namespace rf {

struct TMainWindowForm {
  static constexpr int kClientWidth = 502;
  static constexpr int kClientHeight = 341;
  static constexpr int kCaptionPanelHeight = 60;
  static constexpr int kPictureWidth = 50;
  static constexpr int kStatusPanelHeight = 17;
  static constexpr int kSubTitleWidth = 320;
};

struct TMainWindowLayout {
  int VersionLabelLeft = 0;  // 2 pixels from the status bar's right edge
  int SubTitleLeft = 0;
  int SubTitleTop = 0;       // centred in the caption panel
  int RightsLabelLeft = 0;   // centred in the window
  bool operator==(const TMainWindowLayout&) const = default;
};

// Widths and heights in the window's pixels; scale gives the designed
// measures (TMainWindowForm) in them.
TMainWindowLayout MainWindowLayout(int clientWidth, int statusPanelWidth, int versionLabelWidth,
                                   int subTitleWidth, int subTitleHeight, int rightsLabelWidth,
                                   TScale scale = {});

// vidWord + ": 0x" + four hex digits ("VID: 0xF1A9").
std::string NoDeviceVidText(const std::string& vidWord, uint16_t vendorId);

// pidWord + ": " + the ids ("PID: 0x3A10, 0x3A11"; "PID: " for none).
std::string NoDevicePidText(const std::string& pidWord, const std::vector<uint16_t>& productIds);

}  // namespace rf
