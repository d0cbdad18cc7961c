// TMDPanel: a panel window that shows its colour and thin lines along chosen
// edges. It also serves as the plain container panel of the forms (no
// edges), and gives the standard controls on it its colour.
#pragma once
#include "ui/FW_Panel.h"
#include "ui/win32/Control.h"

namespace rf {

class TMDPanel : public TWinControl {
 public:
  TMDPanel();

  // Each setter repaints at once.
  void SetBorderColor(TColor color);
  void SetBorderWidth(int width);
  void SetBorders(TMDPanelBorders borders);
  const TMDPanelStyle& Style() const { return style_; }

 protected:
  void Paint(Canvas& canvas) override;
  void SizeChanged() override { Repaint(); }
  void DpiChanged() override { Repaint(); }  // the lines' scaled width

 private:
  TMDPanelStyle style_;
};

// A plain panel: its colour, no lines.
class TPanel : public TMDPanel {
 public:
  TPanel() { SetBorders(0); }
};

}  // namespace rf
