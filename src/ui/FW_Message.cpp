#include "ui/FW_Message.h"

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

TMessageLayout MessageDialogLayout(int labelWidth, int labelHeight, int lineHeight) {
  using F = TMessageForm;
  TMessageLayout layout;
  layout.LabelLeft = F::kLabelLeft;
  layout.ClientWidth = F::kLabelLeft + labelWidth + 16;
  if (layout.ClientWidth < F::kMinClientWidth) layout.ClientWidth = F::kMinClientWidth;

  // A single line sits a little lower, level with the icon's middle.
  layout.LabelTop = labelHeight < lineHeight + 2 ? F::kImageTop + 5 : F::kImageTop;

  layout.ClientHeight = F::kButtonBarHeight + layout.LabelTop + labelHeight + 16;
  const int imageFloor = F::kButtonBarHeight + F::kImageTop + F::kImageSize + 8;
  if (layout.ClientHeight < imageFloor) layout.ClientHeight = imageFloor;

  layout.OkLeft = (layout.ClientWidth - F::kOkWidth) / 2;
  layout.OkTop = F::kOkTop;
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
  canvas.UseFont(label.Font());
  return MessageDialogLayout(label.Width(), label.Height(), canvas.MeasureText(" ").Height);
}

}  // namespace rf
