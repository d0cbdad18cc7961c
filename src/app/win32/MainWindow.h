// The main window on Win32: the controls of TFWTestForm's window, laid out
// as designed, and the view the window's logic (TFWTestForm) works through.
// The window routes its clicks, links and timers to the logic; the logic
// sets texts, pages, the list and the timers through IMainView.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/FW_MainView.h"
#include "ui/win32/Control.h"
#include "ui/win32/MDLabel.h"
#include "ui/win32/MDPanel.h"
#include "ui/win32/ReaderListBox.h"
#include "ui/win32/Widgets.h"

namespace rf {

class TFWTestForm;

// The window as designed: client size, colours and the places of the
// controls (left, top, width, height in their parent's client area), in
// designed pixels (the window scales them to its DPI).
struct TMainWindowDesign {
  static constexpr int kClientWidth = 502;
  static constexpr int kClientHeight = 341;
  static constexpr TColor kPanelColor = 14538963;  // red 211, green 216, blue 221
  static constexpr int kStatusHeight = 17;
  static constexpr int kMargin = 16;
  static constexpr int kCaptionHeight = 60;
  static constexpr int kFrameBottomMargin = 50;
  static constexpr int kSubTitleWidth = 320;
  static constexpr int kSubTitleLeft = 56;
  static constexpr int kPictureTop = 6;
  static constexpr int kPictureSize = 50;
  static constexpr int kLogoLeft = 392;
  static constexpr int kLogoTop = 16;
  static constexpr int kLogoWidth = 83;
  static constexpr int kLogoHeight = 16;
  static constexpr int kNoDeviceLeft = 77;
  static constexpr int kNoDeviceTop = 76;
  static constexpr int kNoDeviceWidth = 313;
  static constexpr int kNoDeviceHeight = 60;
  static constexpr int kNoDeviceRow = 13;
  static constexpr int kCheckBoxLeft = 16;
  static constexpr int kCheckBoxDesignTop = 274;
  static constexpr int kCheckBoxTop = 280;  // after the start-up fix-ups
  static constexpr int kCheckBoxLabelLeft = 36;
  static constexpr int kCheckBoxLabelTop = 281;
  static constexpr int kWarningTop = 300;
  static constexpr int kWarningWidth = 411;  // as designed; the label takes its text's width
  static constexpr int kStatusLabelLeft = 2;
  static constexpr int kStatusLabelTop = 2;
};

class TFWMainWindow : public TWinControl, public IMainView {
 public:
  TFWMainWindow();
  ~TFWMainWindow() override;

  // The logic the window reports to; set before FormCreate.
  void Attach(TFWTestForm* form) { form_ = form; }
  // Centres the window on the screen and shows it.
  void Show();

  // IMainView
  void ShowError(const std::string& text, const TMessageLinkHandler& onLink) override;
  void ShowInformation(const std::string& text, const TMessageLinkHandler& onLink) override;
  void ShowUnattendedError(const std::string& text, uint32_t closeAfterMs) override;
  void ApplyStartupFixups() override;
  void ApplyTexts(const TMainTexts& texts) override;
  void RepaintWindow() override;
  void ShowCompatibleChecked(bool checked) override;
  void FocusCompatibleCheckBox() override;
  void ShowListPage(bool list) override;
  void SetListTimer(bool enabled) override;
  void SetListItems(const std::vector<std::string>& names) override;
  void SetListTarget(int32_t major, int32_t minor) override;
  void StartListProgress(const std::string& text, int32_t row) override;
  void SetListProgress(int32_t value) override;
  void StopListProgress() override;
  void SetListEnabled(bool enabled) override;
  void RepaintList() override;
  void OpenLink(const std::string& address) override;
  void EndProgram(int exitCode) override;

  // The reader list control (DeviceList).
  TReaderListBox& DeviceList() { return deviceList_; }

 protected:
  bool Command(HWND child, WORD id, WORD code) override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Another monitor or setting: the faces' lines measured anew, every
  // control placed anew, the texts' places after them.
  void DpiChanged() override;

 private:
  // The sizes that follow the faces' line height, at the window's scale.
  void MeasureLines();
  void CreateControls();
  // Every control's place (and the client size) at the window's scale; the
  // texts' own places follow in PlaceStatusAndSubtitle and SizeCheckBox.
  void LayoutControls();
  void ShowMessage(const std::string& text, const TMessageLinkHandler& onLink, bool error);
  void SizeCheckBox();
  void PlaceStatusAndSubtitle();
  // An update or a reader list refresh runs further down the stack (this
  // handler was reached from the messages they process).
  bool Working() const;
  void OpenAboutDialog();
  void LoadFirmwareLabelLinkClicked();

  TFWTestForm* form_ = nullptr;

  TPanel mainPanel_;
  TPanel captionPanel_;
  TPicture image1_;
  TMDLabel subTitleLabel_;
  TPicture logoImage_;
  TMDPanel panel2_;
  TPanel noDataPage_;
  TPanel noDevicePanel_;
  TPlainLabel noDeviceCapLabel_;
  TPlainLabel vidLabel_;
  TPlainLabel pidLabel_;
  TMDLabel loadFirmwareLabel_;
  TPanel listboxPage_;
  TReaderListBox deviceList_;
  HWND compatibleCheckBox_ = nullptr;
  TPlainLabel checkBoxLabel_;
  TPlainLabel warningLabel_;
  TMDPanel statusPanel_;
  TMDLabel languageLabel_;
  TMDLabel rightsLabel_;
  TMDLabel versionLabel_;

  // Sizes that follow the faces' line height (as designed for 13 pixels),
  // in the window's pixels.
  int lineHeight_ = 13;
  int statusHeight_ = TMainWindowDesign::kStatusHeight;
  int clientHeight_ = TMainWindowDesign::kClientHeight;
  int noDeviceRow_ = TMainWindowDesign::kNoDeviceRow;
  int checkBoxHeight_ = 17;
  bool fixedUp_ = false;  // ApplyStartupFixups ran

  bool listTimer_ = false;
  bool aboutOpen_ = false;
  HWND focusedControl_ = nullptr;
};

}  // namespace rf
