#include "ui/win32/AboutDialog.h"

#include <algorithm>

#include "base/FW_Language.h"
#include "base/FW_Messages.h"
#include "base/FW_Version.h"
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
constexpr int kCloseButtonTop = 9;
constexpr int kCloseButtonWidth = 100;
constexpr int kCloseButtonHeight = 25;
// The header box and what it holds.
constexpr int kHeaderLeft = 16;
constexpr int kHeaderTop = 16;
constexpr int kHeaderWidth = 488;
constexpr int kHeaderHeight = 72;
constexpr int kProgramImageLeft = 6;
constexpr int kProgramImageSize = 60;
constexpr int kLogoTop = 12;
constexpr int kLogoWidth = 83;
constexpr int kLogoHeight = 48;
constexpr int kNameTop = 20;
constexpr int kVersionTop = 43;
constexpr TColor kHeaderColor = clWhite;

// The usage block's fixed texts (left column) and their rows.
constexpr const char* kUsageLine =
    "Reflasher  [binary-file]  [/silent  [/ignoreversion]  [/ignoredfu]  [/ignoreccid] [/warnccid]]";
constexpr const char* kOptionNames[] = {"binary-file", "/silent",     "/ignoreversion",
                                        "/ignoredfu",  "/ignoreccid", "/warnccid"};
// Text rows (AboutRowTop) of the usage line and the option names, and of the
// explanations (right column) from top to bottom.
constexpr int kLeftColumnRows[] = {13, 14, 17, 19, 20, 21, 22};
constexpr int kRightColumnRows[] = {14, 15, 16, 17, 18, 19, 20, 21, 22};
// The rows of the other texts.
constexpr int kAboutCaptionRow = 0;
constexpr int kAboutTextRow = 1;
constexpr int kFirmwareCaptionRow = 4;  // the first row below the purpose text
constexpr int kVidRow = 5;
constexpr int kPidRow = 6;
constexpr int kRightsCaptionRow = 8;
constexpr int kRightsRow = 9;
constexpr int kMakerRow = 10;
constexpr int kUsageCaptionRow = 12;
constexpr int kUpdateCaptionRow = 24;
constexpr int kUpdateRow = 25;
constexpr int kSupportRow = 26;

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
                                    const std::string& face, int row) {
  top = row >= 0 ? AboutRowTop(row, pitch_, Scale()) : Px(top);
  plainLabels_.push_back(std::make_unique<TPlainLabel>());
  TPlainLabel& label = *plainLabels_.back();
  label.Color = parent == Handle() ? F::kColor : kHeaderColor;
  label.SetDpi(Scale().Dpi);
  label.SetFont(TFont{face, height, clBlack, static_cast<TFontStyles>(bold ? fsBold : 0)});
  label.SetPosition(Px(left), top);
  label.CreateChild(parent, Px(left), top, label.Width(), label.Height());
  if (row >= 0) rows_.push_back({&label, row, left, 0});
  return label;
}

TMDLabel& TAboutDialog::AddMarkupLabel(int left, int row, int width, bool autoSizeWidth) {
  const int top = AboutRowTop(row, pitch_, Scale());
  markupLabels_.push_back(std::make_unique<TMDLabel>());
  TMDLabel& label = *markupLabels_.back();
  label.Color = F::kColor;
  label.SetDpi(Scale().Dpi);
  ConfigureAboutLabel(label.Logic());
  label.Logic().SetAutoSizeWidth(autoSizeWidth);
  label.CreateChild(Handle(), Px(left), top, Px(width), pitch_);
  rows_.push_back({&label, row, left, autoSizeWidth ? 0 : width});
  return label;
}

void TAboutDialog::MeasurePitch() {
  // The text rows are as far apart as the face's lines are high (13 pixels
  // in the designed face, more in a taller one).
  pitch_ = Px(13);
  WithCanvas([this](Canvas& canvas) {
    for (const TFontStyles style : {TFontStyles{0}, TFontStyles{fsBold}}) {
      pitch_ = std::max(pitch_, LineHeight(canvas, TFont{kDefaultFace, -11, clBlack, style}));
    }
  });
}

TAboutDialog::TAboutDialog() {
  // FormCreate: the controls as designed, every font in the default face.
  // FillTexts places them.
  Color = F::kColor;
  CreateForm(nullptr, kProgramTitle, F::kClientWidth, F::kClientHeight);
  MeasurePitch();

  headerPanel_.Color = kHeaderColor;
  headerPanel_.SetBorderWidth(1);
  headerPanel_.SetBorderColor(clGray);
  headerPanel_.SetBorders(kAllPanelBorders);
  headerPanel_.CreateChild(Handle(), 0, 0, 0, 0);
  programImage_.Color = kHeaderColor;
  programImage_.SetPicture(RF_PICTURE_ABOUT_PROGRAM, RF_PICTURE_ABOUT_PROGRAM_DOUBLE);
  programImage_.CreateChild(headerPanel_.Handle(), 0, 0, 0, 0);
  logoImage_.Color = kHeaderColor;
  logoImage_.SetPicture(RF_PICTURE_ABOUT_LOGO, RF_PICTURE_ABOUT_LOGO_DOUBLE);
  logoImage_.CreateChild(headerPanel_.Handle(), 0, 0, 0, 0);
  nameLabel_ = &AddLabel(headerPanel_.Handle(), 104, kNameTop, true, F::kNameFontHeight);
  versionLabel_ = &AddLabel(headerPanel_.Handle(), 192, kVersionTop, false, F::kVersionFontHeight);

  const HWND form = Handle();
  aboutCaptionLabel_ = &AddLabel(form, 16, 0, true, -11, kDefaultFace, kAboutCaptionRow);
  aboutLabel_ = &AddMarkupLabel(16, kAboutTextRow, 488, false);
  firmwareCaptionLabel_ = &AddLabel(form, 16, 0, true, -11, kDefaultFace, kFirmwareCaptionRow);
  vidCaptionLabel_ = &AddLabel(form, 16, 0, false, -11, kDefaultFace, kVidRow);
  vidLabel_ = &AddLabel(form, 44, 0, false, -11, kDefaultFace, kVidRow);
  pidCaptionLabel_ = &AddLabel(form, 16, 0, false, -11, kDefaultFace, kPidRow);
  pidLabel_ = &AddLabel(form, 44, 0, false, -11, kDefaultFace, kPidRow);
  rightsCaptionLabel_ = &AddLabel(form, 16, 0, true, -11, kDefaultFace, kRightsCaptionRow);
  rightsLabel_ = &AddLabel(form, 16, 0, false, -11, kDefaultFace, kRightsRow);
  makerLabel_ = &AddMarkupLabel(16, kMakerRow, 100, true);
  makerLabel_->OnLinkClicked = [](TMDLabel&, int32_t, const std::string&) {
    OpenLinkWithWaitCursor(LangText(msgHomeUrl));
  };
  usageCaptionLabel_ = &AddLabel(form, 16, 0, true, -11, kDefaultFace, kUsageCaptionRow);
  for (int i = 0; i < 7; ++i) {
    // The last option name keeps its own face and its designed left of 17.
    const bool own = i == 6;
    usageLeft_[i] = &AddLabel(form, own ? 17 : 16, 0, false, -11, own ? "Tahoma" : kDefaultFace,
                              kLeftColumnRows[i]);
  }
  for (int i = 0; i < 9; ++i) {
    const bool own = i == 8;
    usageRight_[i] = &AddLabel(form, kRightColumn, 0, false, -11, own ? "Tahoma" : kDefaultFace,
                               kRightColumnRows[i]);
  }
  updateCaptionLabel_ = &AddLabel(form, kLeftMargin, 0, true, -11, kDefaultFace, kUpdateCaptionRow);
  updateLabel_ = &AddMarkupLabel(kLeftMargin, kUpdateRow, 490, false);
  updateLabel_->OnLinkClicked = [](TMDLabel&, int32_t, const std::string&) {
    OpenLinkWithWaitCursor(LangText(msgFirmwareUrl));
  };
  supportLabel_ = &AddMarkupLabel(kLeftMargin, kSupportRow, 484, false);
  supportLabel_->OnLinkClicked = [](TMDLabel&, int32_t, const std::string&) {
    OpenLinkWithWaitCursor(LangText(msgSupportUrl));
  };

  buttonPanel_.Color = clWhite;
  buttonPanel_.SetBorderWidth(1);
  buttonPanel_.SetBorderColor(clGray);
  buttonPanel_.SetBorders(pbTop);
  buttonPanel_.CreateChild(Handle(), 0, 0, 0, 0);
  closeButton_ = CreatePushButton(buttonPanel_.Handle(), kCloseButtonId, "Close", 0, 0, 0, 0, true);
  SetHandCursor(closeButton_);
  FocusControl = closeButton_;

  FillTexts();
}

void TAboutDialog::FillTexts() {
  SetCaption(kProgramTitle);
  nameLabel_->SetCaption(kProgramTitle);
  versionLabel_->SetCaption(LangText(msgVersion) + " " + ProgramVersionNumbers());

  aboutCaptionLabel_->SetCaption(LangText(msgAbout));
  aboutLabel_->SetCaption(FormatText(LangText(msgAboutText), {kProgramTitle}));

  rightsCaptionLabel_->SetCaption(LangText(msgRightsHeading));
  rightsLabel_->SetCaption(LangText(msgRightsNotice));
  makerLabel_->SetCaption("<a>" + MakerAddressText() + "</a>");

  usageCaptionLabel_->SetCaption(LangText(msgUsage));
  usageLeft_[0]->SetCaption(kUsageLine);
  for (int i = 0; i < 6; ++i) usageLeft_[i + 1]->SetCaption(kOptionNames[i]);

  const StringArray* explanations[] = {&msgUsageFile,        &msgUsageDefaultFile, &msgUsageInternal,
                                       &msgUsageSilent,      &msgUsageSilentOnly,  &msgUsageIgnoreVersion,
                                       &msgUsageIgnoreDfu,   &msgUsageIgnoreCcid,  &msgUsageWarnCcid};
  for (int i = 0; i < 9; ++i) {
    // cppcheck-suppress containerOutOfBounds ; explanations holds nine pointers; cppcheck takes the size of the StringArray (three texts) they point to
    usageRight_[i]->SetCaption(LangText(*explanations[i]));
  }

  firmwareCaptionLabel_->SetCaption(LangText(msgFirmware));
  vidCaptionLabel_->SetCaption(LangText(msgVid) + ":");
  pidCaptionLabel_->SetCaption(LangText(msgPid) + ":");

  updateCaptionLabel_->SetCaption(LangText(msgSupportTitle));
  updateLabel_->SetCaption(LangText(msgWebsite));
  supportLabel_->SetCaption(LangText(msgSupportContact));

  // Every text on its row; a purpose text that wraps onto more lines than
  // its three rows moves everything below it down, and a website line that
  // wraps pushes the support line down instead of covering it.
  const int shift = std::max(
      0, aboutLabel_->Top() + aboutLabel_->Height() - AboutRowTop(kFirmwareCaptionRow, pitch_, Scale()));
  for (const TRowLabel& placed : rows_) {
    const int top = AboutRowTop(placed.Row, pitch_, Scale()) + (placed.Row >= kFirmwareCaptionRow ? shift : 0);
    placed.Label->SetPosition(Px(placed.Left), top);
  }
  supportLabel_->SetPosition(Px(kLeftMargin),
                             std::max(supportLabel_->Top(), updateLabel_->Top() + updateLabel_->Height()));

  // As designed the dialog is 524 wide; a text that would run past its
  // right margin (a long translation) widens it, header and button bar
  // included, so nothing is cut off.
  int width = Px(F::kClientWidth);
  for (const auto& label : plainLabels_) {
    if (GetParent(label->Handle()) != Handle()) continue;  // the header's own labels
    width = std::max(width, label->Left() + label->Width() + Px(kLeftMargin));
  }
  const int widened = width - Px(F::kClientWidth);
  headerPanel_.SetBounds(Px(kHeaderLeft), Px(kHeaderTop), Px(kHeaderWidth) + widened, Px(kHeaderHeight));
  programImage_.SetBounds(Px(kProgramImageLeft), Px(kProgramImageLeft), Px(kProgramImageSize),
                          Px(kProgramImageSize));
  logoImage_.SetBounds(Px(F::kLogoLeft) + widened, Px(kLogoTop), Px(kLogoWidth), Px(kLogoHeight));

  layout_ = AboutDialogLayout(nameLabel_->Width(), versionLabel_->Width(), supportLabel_->Top(), Scale());
  nameLabel_->SetPosition(layout_.NameLeft + widened / 2, Px(kNameTop));
  versionLabel_->SetPosition(layout_.VersionLeft + widened / 2, Px(kVersionTop));

  SetClientSize(width, layout_.ClientHeight);
  const int buttonBar = Px(kButtonBarHeight);
  buttonPanel_.SetBounds(0, layout_.ClientHeight - buttonBar, width, buttonBar);
  SetWindowPos(closeButton_, nullptr, Px(kCloseButtonLeft) + widened / 2, Px(kCloseButtonTop),
               Px(kCloseButtonWidth), Px(kCloseButtonHeight), SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageW(closeButton_, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFontHandle(Scale())), TRUE);
}

void TAboutDialog::DpiChanged() {
  // The labels measured themselves at the new scale; the markup labels that
  // do not size their width get theirs and lay their lines out for it.
  MeasurePitch();
  for (const TRowLabel& placed : rows_) {
    if (placed.Width > 0) placed.Label->SetBounds(Px(placed.Left), placed.Label->Top(), Px(placed.Width), pitch_);
  }
  for (const auto& label : markupLabels_) label->Relayout();
  FillTexts();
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
