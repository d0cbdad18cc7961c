// TMDLabel: the markup label as a window. Its logic (TMDLabelLogic) lays the
// caption out and keeps hover and press; this class paints it and feeds it
// the mouse. Screen readers see its text and links through its accessible
// object.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "ui/FW_Label.h"
#include "ui/win32/AccessibleObject.h"
#include "ui/win32/Control.h"

namespace rf {

class TMDLabel : public TWinControl, private TAccessibleSource {
 public:
  TMDLabel();

  TMDLabelLogic& Logic() { return logic_; }
  const std::string& Caption() const { return logic_.Caption(); }
  // A caption with links makes the label a tab stop: the keyboard reaches
  // its links (arrows choose one, Enter or Space clicks it).
  void SetCaption(const std::string& caption);

  // Sets all three fonts to face and height: black text, links in
  // linkColor, hovered links in blue and underlined.
  void SetFonts(const std::string& face, int height, TColor linkColor);

  // A click on a link: the link's number and text. The label is the sender.
  std::function<void(TMDLabel& sender, int32_t linkIndex, const std::string& linkText)> OnLinkClicked;
  // The label sized itself to its text.
  std::function<void()> OnAutoSized;

  // ControlHost: the logic's auto size.
  void Resize(int width, int height) override;

  // Lays the caption out anew for the label's width and scale (its auto
  // size follows).
  void Relayout();

 protected:
  void Paint(Canvas& canvas) override;
  void SizeChanged() override;
  void DpiChanged() override { Relayout(); }
  void MouseDown(TMouseButton button, int x, int y) override;
  void MouseUp(TMouseButton button, int x, int y) override;
  void MouseMove(int x, int y) override;
  void MouseLeave() override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // TAccessibleSource: the text and its links; a link's default action
  // clicks it once the request has returned (AccessibleActionMessage).
  TAccessibleTree AccessibleTree() override;
  bool AccessibleAction(int32_t link) override;

  TMDLabelLogic logic_;
  TAccessibleHost access_{*this};
  int32_t requestedLink_ = 0;
};

}  // namespace rf
