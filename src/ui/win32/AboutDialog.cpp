#include "ui/win32/AboutDialog.h"

#include <algorithm>

#include "app/FW_Language.h"
#include "app/FW_Messages.h"
#include "app/FW_Params.h"
#include "ui/win32/GdiCanvas.h"
#include "ui/win32/ResourceIds.h"

namespace rf {
namespace {

using F = TAboutForm;

constexpr int kCloseButtonId = IDCANCEL;
constexpr int kButtonBarHeight = 42;
constexpr int kLeftMargin = 16;
constexpr int kRightColumn = 100;
constexpr int kCloseButtonLeft = 210;
constexpr TColor kHeaderColor = clWhite;

// The usage block's fixed texts (left column) and their rows.
constexpr const char* kUsageLine =
    "Reflasher  [binary-file]  [/silent  [/ignoreversion]  [/ignoredfu]  [/ignoreccid] [/warnccid]]";
constexpr const char* kOptionNames[] = {"binary-file", "/silent",     "/ignoreversion",
                                        "/ignoredfu",  "/ignoreccid", "/warnccid"};
constexpr int kLeftColumnTops[] = {269, 288, 327, 353, 366, 379, 392};
// The explanations (right column) from top to bottom.
constexpr int kRightColumnTops[] = {288, 301, 314, 327, 340, 353, 366, 379, 392};

// The maker's web address as the dialog shows it: the home page without its
// scheme and final slash.
std::string MakerAddressText() {
  std::string address = kHomePage;
  const size_t scheme = address.find("://");
  if (scheme != std::string::npos) address.erase(0, scheme + 3);
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

std::string ProgramVersionNumbers() {
  return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
         std::to_string(kVersionBuild);
}

}  // namespace

void OpenLinkWithWaitCursor(const std::string& address) {
  HCURSOR previous = ::SetCursor(CursorHandle(TCursor::crHourGlass));
  OpenURL(address);
  ::SetCursor(previous);
}

TPlainLabel& TAboutDialog::AddLabel(HWND parent, int left, int top, bool bold, int height,
                                    const std::string& face) {
  plainLabels_.push_back(std::make_unique<TPlainLabel>());
  TPlainLabel& label = *plainLabels_.back();
  label.Color = parent == Handle() ? F::kColor : kHeaderColor;
  label.SetFont(TFont{face, height, clBlack, static_cast<TFontStyles>(bold ? fsBold : 0)});
  label.SetPosition(left, top);
  label.CreateChild(parent, left, top, label.Width(), label.Height());
  return label;
}

TMDLabel& TAboutDialog::AddMarkupLabel(int left, int top, int width, bool autoSizeWidth) {
  markupLabels_.push_back(std::make_unique<TMDLabel>());
  TMDLabel& label = *markupLabels_.back();
  label.Color = F::kColor;
  ConfigureAboutLabel(label.Logic());
  label.Logic().SetAutoSizeWidth(autoSizeWidth);
  label.CreateChild(Handle(), left, top, width, 13);
  return label;
}

TAboutDialog::TAboutDialog() {
  // FormCreate: the controls as designed, every font in the default face.
  Color = F::kColor;
  CreateForm(nullptr, kProgramTitle, F::kClientWidth, F::kClientHeight);

  headerPanel_.Color = kHeaderColor;
  headerPanel_.SetBorderWidth(1);
  headerPanel_.SetBorderColor(clGray);
  headerPanel_.SetBorders(kAllPanelBorders);
  headerPanel_.CreateChild(Handle(), 16, 16, 488, 72);
  programImage_.Color = kHeaderColor;
  programImage_.SetBitmap(LoadPicture(RF_PICTURE_ABOUT_PROGRAM));
  programImage_.CreateChild(headerPanel_.Handle(), 6, 6, 60, 60);
  logoImage_.Color = kHeaderColor;
  logoImage_.SetBitmap(LoadPicture(RF_PICTURE_ABOUT_LOGO));
  logoImage_.CreateChild(headerPanel_.Handle(), F::kLogoLeft, 12, 83, 48);
  nameLabel_ = &AddLabel(headerPanel_.Handle(), 104, 20, true, F::kNameFontHeight);
  versionLabel_ = &AddLabel(headerPanel_.Handle(), 192, 43, false, F::kVersionFontHeight);

  aboutCaptionLabel_ = &AddLabel(Handle(), 16, 100, true);
  aboutLabel_ = &AddMarkupLabel(16, 113, 488, false);
  firmwareCaptionLabel_ = &AddLabel(Handle(), 16, 152, true);
  vidCaptionLabel_ = &AddLabel(Handle(), 16, 165);
  vidLabel_ = &AddLabel(Handle(), 44, 165);
  pidCaptionLabel_ = &AddLabel(Handle(), 16, 178);
  pidLabel_ = &AddLabel(Handle(), 44, 178);
  rightsCaptionLabel_ = &AddLabel(Handle(), 16, 204, true);
  rightsLabel_ = &AddLabel(Handle(), 16, 217);
  makerLabel_ = &AddMarkupLabel(16, 230, 100, true);
  makerLabel_->OnLinkClicked = [](TMDLabel&, int32_t, const std::string&) {
    OpenLinkWithWaitCursor(LangText(msgHomeUrl));
  };
  usageCaptionLabel_ = &AddLabel(Handle(), 16, 256, true);
  for (int i = 0; i < 7; ++i) {
    // The last option name keeps its own face and its designed left of 17.
    const bool own = i == 6;
    usageLeft_[i] = &AddLabel(Handle(), own ? 17 : 16, kLeftColumnTops[i], false, -11,
                              own ? "Tahoma" : kDefaultFace);
  }
  for (int i = 0; i < 9; ++i) {
    const bool own = i == 8;
    usageRight_[i] = &AddLabel(Handle(), kRightColumn, kRightColumnTops[i], false, -11,
                               own ? "Tahoma" : kDefaultFace);
  }
  updateCaptionLabel_ = &AddLabel(Handle(), 14, 416, true);
  updateLabel_ = &AddMarkupLabel(14, 429, 490, false);
  updateLabel_->OnLinkClicked = [](TMDLabel&, int32_t, const std::string&) {
    OpenLinkWithWaitCursor(LangText(msgFirmwareUrl));
  };
  supportLabel_ = &AddMarkupLabel(14, F::kSupportLabelTop, 484, false);
  supportLabel_->OnLinkClicked = [](TMDLabel&, int32_t, const std::string&) {
    OpenLinkWithWaitCursor(LangText(msgSupportUrl));
  };

  buttonPanel_.Color = clWhite;
  buttonPanel_.SetBorderWidth(1);
  buttonPanel_.SetBorderColor(clGray);
  buttonPanel_.SetBorders(pbTop);
  buttonPanel_.CreateChild(Handle(), 0, F::kClientHeight - kButtonBarHeight, F::kClientWidth,
                           kButtonBarHeight);
  closeButton_ =
      CreatePushButton(buttonPanel_.Handle(), kCloseButtonId, "Close", kCloseButtonLeft, 9, 100, 25, true);
  SetHandCursor(closeButton_);
  FocusControl = closeButton_;

  FillTexts();
}

void TAboutDialog::FillTexts() {
  SetCaption(kProgramTitle);
  nameLabel_->SetCaption(kProgramTitle);
  versionLabel_->SetCaption(LangText(msgVersion) + " " + ProgramVersionNumbers());

  aboutCaptionLabel_->SetCaption(LangText(msgAbout));
  aboutCaptionLabel_->SetPosition(kLeftMargin, aboutCaptionLabel_->Top());
  aboutLabel_->SetCaption(FormatText(LangText(msgAboutText), {kProgramTitle}));
  aboutLabel_->SetPosition(kLeftMargin, aboutLabel_->Top());

  rightsCaptionLabel_->SetCaption(LangText(msgRightsHeading));
  rightsCaptionLabel_->SetPosition(kLeftMargin, rightsCaptionLabel_->Top());
  rightsLabel_->SetCaption(LangText(msgRightsNotice));
  rightsLabel_->SetPosition(kLeftMargin, rightsLabel_->Top());
  makerLabel_->SetCaption("<a>" + MakerAddressText() + "</a>");

  usageCaptionLabel_->SetCaption(LangText(msgUsage));
  usageCaptionLabel_->SetPosition(kLeftMargin, usageCaptionLabel_->Top());
  usageLeft_[0]->SetCaption(kUsageLine);
  for (int i = 0; i < 6; ++i) usageLeft_[i + 1]->SetCaption(kOptionNames[i]);
  for (int i = 0; i < 6; ++i) usageLeft_[i]->SetPosition(kLeftMargin, usageLeft_[i]->Top());

  const StringArray* explanations[] = {&msgUsageFile,        &msgUsageDefaultFile, &msgUsageInternal,
                                       &msgUsageSilent,      &msgUsageSilentOnly,  &msgUsageIgnoreVersion,
                                       &msgUsageIgnoreDfu,   &msgUsageIgnoreCcid,  &msgUsageWarnCcid};
  for (int i = 0; i < 9; ++i) {
    usageRight_[i]->SetCaption(LangText(*explanations[i]));
    usageRight_[i]->SetPosition(kRightColumn, usageRight_[i]->Top());
  }

  firmwareCaptionLabel_->SetCaption(LangText(msgFirmware));
  vidCaptionLabel_->SetCaption(LangText(msgVid) + ":");
  pidCaptionLabel_->SetCaption(LangText(msgPid) + ":");

  updateCaptionLabel_->SetCaption(LangText(msgSupportTitle));
  updateCaptionLabel_->SetPosition(kLeftMargin, updateCaptionLabel_->Top());
  updateLabel_->SetCaption(LangText(msgWebsite));
  updateLabel_->SetPosition(kLeftMargin, updateLabel_->Top());
  supportLabel_->SetCaption(LangText(msgSupportContact));
  // A website line that wraps pushes the support line down instead of
  // covering it.
  supportLabel_->SetPosition(kLeftMargin,
                             std::max(F::kSupportLabelTop, updateLabel_->Top() + updateLabel_->Height()));

  // As designed the dialog is 524 wide; a text that would run past its
  // right margin (a long translation) widens it, header and button bar
  // included, so nothing is cut off.
  int width = F::kClientWidth;
  for (const auto& label : plainLabels_) {
    if (GetParent(label->Handle()) != Handle()) continue;  // the header's own labels
    width = std::max(width, label->Left() + label->Width() + kLeftMargin);
  }
  const int widened = width - F::kClientWidth;
  headerPanel_.SetBounds(16, 16, 488 + widened, 72);
  logoImage_.SetPosition(F::kLogoLeft + widened, logoImage_.Top());

  layout_ = AboutDialogLayout(nameLabel_->Width(), versionLabel_->Width(), supportLabel_->Top());
  nameLabel_->SetPosition(layout_.NameLeft + widened / 2, nameLabel_->Top());
  versionLabel_->SetPosition(layout_.VersionLeft + widened / 2, versionLabel_->Top());

  SetClientSize(width, layout_.ClientHeight);
  buttonPanel_.SetBounds(0, layout_.ClientHeight - kButtonBarHeight, width, kButtonBarHeight);
  SetWindowPos(closeButton_, nullptr, kCloseButtonLeft + widened / 2, 9, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TAboutDialog::ShowAbout(HWND owner, const TAboutFirmware& firmware) {
  vidLabel_->SetCaption(AboutVidText(firmware.VendorId, firmware.VendorText));
  pidLabel_->SetCaption(ProductIdListText(firmware.ProductIds));
  FillTexts();
  SetOwner(owner);
  CenterOn(owner);
  ShowModal();
}

bool TAboutDialog::ShortCut(WPARAM key) {
  if (key == VK_RETURN || key == VK_ESCAPE || key == VK_SPACE) {
    Close();
    return true;
  }
  return false;
}

void TAboutDialog::Activated() {
  if (Handle()) RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

bool TAboutDialog::Command(HWND child, WORD id, WORD code) {
  if (child == closeButton_ && id == kCloseButtonId && code == BN_CLICKED) {
    Close();
    return true;
  }
  return false;
}

}  // namespace rf
