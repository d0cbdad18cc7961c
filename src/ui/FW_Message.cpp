/*
 * Sizes the message dialog around its markup label. A measuring host lends a given canvas to a
 * label, which gets the dialog's settings, its caption and a layout in that order. The label's
 * auto size and the font's line height then go to MessageDialogLayout, which places the label and
 * the OK button.
 */
#include "ui/FW_Message.h"

#include <algorithm>

namespace rf {
namespace {

// A host for laying a label out on a given canvas, outside any window.
class MeasuringHost : public ControlHost {
 public:
  explicit MeasuringHost(Canvas& canvas) : canvas_(canvas) {}
  void Invalidate() override {}
  void SetCursor(TCursor) override {}
  void Resize(int, int) override {}
  void WithCanvas(const std::function<void(Canvas&)>& use) override { use(canvas_); }

 private:
  Canvas& canvas_;
};

}  // namespace

TMessageLayout MessageDialogLayout(int labelWidth, int labelHeight, int lineHeight, TScale scale) {
  using F = TMessageForm;
  const auto px = [scale](int designed) { return scale.Px(designed); };
  TMessageLayout layout;
  layout.LabelLeft = px(F::kLabelLeft);
  // A 100-pixel label at scale 1 gives max(64 + 100 + 16, 250) = 250.
  layout.ClientWidth = std::max(layout.LabelLeft + labelWidth + px(16), px(F::kMinClientWidth));

  // A single line sits a little lower, level with the icon's middle.
  layout.LabelTop = labelHeight < lineHeight + px(2) ? px(F::kImageTop) + px(5) : px(F::kImageTop);

  const int buttonBar = px(F::kButtonBarHeight);
  const int imageFloor = buttonBar + px(F::kImageTop) + px(F::kImageSize) + px(8);
  // The dialog is never shorter than the icon plus its margins. A one-line label (13 high, with
  // 13-pixel lines) gets LabelTop 21 and a height of max(42 + 21 + 13 + 16, 98) = 98.
  layout.ClientHeight = std::max(buttonBar + layout.LabelTop + labelHeight + px(16), imageFloor);

  layout.OkLeft = (layout.ClientWidth - px(F::kOkWidth)) / 2;
  layout.OkTop = px(F::kOkTop);
  return layout;
}

void ConfigureMessageLabel(TMDLabelLogic& label) {
  label.SetAutoSizeWidth(true);
  label.SetAutoSizeHeight(true);
  label.SetTextAlignment(taLeftJustify);
  label.SetFont(TMDLabelLogic::fiFont, TFont{kDefaultFace, -11, clBlack, 0});
  label.SetFont(TMDLabelLogic::fiLinkFontNormal, TFont{kDefaultFace, -11, clBlue, 0});
  label.SetFont(TMDLabelLogic::fiLinkFontHover, TFont{kDefaultFace, -11, clBlue, fsUnderline});
}

TMessageLayout MeasureMessageDialog(Canvas& canvas, const std::string& text) {
  MeasuringHost host(canvas);
  TMDLabelLogic label(host);
  ConfigureMessageLabel(label);
  label.SetCaption(text);
  label.BuildLines(canvas);
  // The line height is measured in the ordinary words' font, which is chosen here whatever font
  // the layout left on the canvas.
  canvas.UseFont(label.Font());
  return MessageDialogLayout(label.Width(), label.Height(), canvas.MeasureText(" ").Height, canvas.Scale());
}

}  // namespace rf
