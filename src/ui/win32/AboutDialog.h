// The about dialog: the tool's purpose, version, rights notice, usage, the
// firmware's ids and the links to the maker's pages, in the current
// language.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/FW_About.h"
#include "ui/win32/Control.h"
#include "ui/win32/MDLabel.h"
#include "ui/win32/MDPanel.h"
#include "ui/win32/Widgets.h"

namespace rf {

// What the dialog shows of the firmware in use.
struct TAboutFirmware {
  uint16_t VendorId = 0;
  std::string VendorText;  // UTF-8; empty for an update container
  std::vector<uint16_t> ProductIds;
};

// Opens address with the wait cursor shown meanwhile.
void OpenLinkWithWaitCursor(const std::string& address);

class TAboutDialog : public TForm {
 public:
  TAboutDialog();
  ~TAboutDialog() override { DestroyHandle(); }

  // Fills the texts for firmware, centres the dialog on owner and shows it
  // modally; returns when it closes.
  void ShowAbout(HWND owner, const TAboutFirmware& firmware);

  bool ShortCut(WPARAM key) override;

  // The computed layout of the last FillTexts, for checks.
  const TAboutLayout& Layout() const { return layout_; }

 protected:
  // FormActivate: the whole form is painted anew.
  void Activated() override;
  bool Command(HWND child, WORD id, WORD code) override;
  void DpiChanged() override;

 private:
  // A label at left, top; or, with row >= 0, on that text row (AboutRowTop).
  // Designed pixels.
  TPlainLabel& AddLabel(HWND parent, int left, int top, bool bold = false, int height = -11,
                        const std::string& face = kDefaultFace, int row = -1);
  TMDLabel& AddMarkupLabel(int left, int row, int width, bool autoSizeWidth);
  // The text rows' pitch: the line height of the dialog's faces, at least
  // 13 designed pixels.
  void MeasurePitch();
  // The texts in the current language, and every control's place for them
  // at the dialog's scale.
  void FillTexts();

  TMDPanel headerPanel_;
  TPicture programImage_;
  TPicture logoImage_;
  TMDPanel buttonPanel_;
  HWND closeButton_ = nullptr;
  std::vector<std::unique_ptr<TPlainLabel>> plainLabels_;
  std::vector<std::unique_ptr<TMDLabel>> markupLabels_;

  TPlainLabel* nameLabel_ = nullptr;
  TPlainLabel* versionLabel_ = nullptr;
  TPlainLabel* aboutCaptionLabel_ = nullptr;
  TMDLabel* aboutLabel_ = nullptr;
  TPlainLabel* firmwareCaptionLabel_ = nullptr;
  TPlainLabel* vidCaptionLabel_ = nullptr;
  TPlainLabel* vidLabel_ = nullptr;
  TPlainLabel* pidCaptionLabel_ = nullptr;
  TPlainLabel* pidLabel_ = nullptr;
  TPlainLabel* rightsCaptionLabel_ = nullptr;
  TPlainLabel* rightsLabel_ = nullptr;
  TMDLabel* makerLabel_ = nullptr;
  TPlainLabel* usageCaptionLabel_ = nullptr;
  TPlainLabel* usageLeft_[7] = {};   // the usage line and the option names
  TPlainLabel* usageRight_[9] = {};  // the explanations
  TPlainLabel* updateCaptionLabel_ = nullptr;
  TMDLabel* updateLabel_ = nullptr;
  TMDLabel* supportLabel_ = nullptr;
  TAboutLayout layout_;

  // The labels placed on text rows, with their designed left and (for a
  // markup label that does not size its width) width, and the rows' pitch.
  struct TRowLabel {
    TWinControl* Label;
    int Row;
    int Left;
    int Width;  // 0: the label's own
  };
  std::vector<TRowLabel> rows_;
  int pitch_ = 13;
};

}  // namespace rf
