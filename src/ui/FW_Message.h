// The message dialog's sizing: an icon at the left, the markup text laid out
// without wrapping, and a white button bar with the OK button.
#pragma once
#include <string>

#include "ui/Canvas.h"
#include "ui/FW_Label.h"

namespace rf {

enum TMessageKind : int {
  mkWarning = 0,
  mkInformation = 1,
  mkError = 2,
};

// The form as designed (designed pixels).
struct TMessageForm {
  static constexpr int kImageLeft = 16;
  static constexpr int kImageTop = 16;
  static constexpr int kImageSize = 32;
  static constexpr int kLabelLeft = 64;
  static constexpr int kButtonBarHeight = 42;
  static constexpr int kOkWidth = 100;
  static constexpr int kOkHeight = 25;
  static constexpr int kOkTop = 9;  // in the button bar
  static constexpr int kMinClientWidth = 250;
  static constexpr TColor kColor = 0xDDD8D3;
};

struct TMessageLayout {
  int ClientWidth = 0;
  int ClientHeight = 0;
  int LabelLeft = 0;
  int LabelTop = 0;
  int OkLeft = 0;  // in the button bar
  int OkTop = 0;
  bool operator==(const TMessageLayout&) const = default;
};

// The dialog's size and positions for a label of the given (auto) size
// whose font's lines are lineHeight pixels high, in the dialog's pixels;
// scale gives the designed measures in them.
TMessageLayout MessageDialogLayout(int labelWidth, int labelHeight, int lineHeight = 13, TScale scale = {});

// Gives a label the message dialog's settings: both auto-size flags, left
// aligned, black text and blue links of height -11 in the default face.
void ConfigureMessageLabel(TMDLabelLogic& label);

// Lays text out as the dialog's label does on canvas and sizes the dialog
// at the canvas's scale.
TMessageLayout MeasureMessageDialog(Canvas& canvas, const std::string& text);

}  // namespace rf
