#include "app/win32/MainWindow.h"

#include <commdlg.h>

#include <algorithm>
#include <optional>

#include "base/FW_Language.h"
#include "app/FW_Main.h"
#include "base/FW_Messages.h"
#include "platform/Desktop.h"
#include "platform/win32/WinText.h"
#include "ui/FW_MainLayout.h"
#include "ui/TextCodec.h"
#include "ui/win32/AboutDialog.h"
#include "ui/win32/Dpi.h"
#include "ui/win32/GdiCanvas.h"
#include "ui/win32/MessageDialog.h"
#include "ui/win32/ResourceIds.h"

namespace rf {
namespace {

using D = TMainWindowDesign;

constexpr int kCheckBoxId = 1001;
constexpr UINT_PTR kReaderListTimerId = 1;
constexpr UINT kReaderListInterval = 500;
constexpr int kCheckBoxDesignHeight = 17;

const TFont kLabelFont{kDefaultFace, -11, clBlack, 0};
const TFont kBoldFont{kDefaultFace, -11, clBlack, fsBold};

TReaderRowView RowView(const TPCSCReader& reader) {
  TReaderRowView row;
  row.Name = reader.Name;
  row.DisplayName = reader.DisplayName;
  row.VendorId = reader.VendorId;
  row.ProductId = reader.ProductId;
  row.SerialNumber = reader.SerialNumber;
  row.FirmwareMajor = reader.FirmwareMajor;
  row.FirmwareMinor = reader.FirmwareMinor;
  row.DriverMajor = reader.DriverMajor;
  row.DriverMinor = reader.DriverMinor;
  row.IsDfu = reader.IsDfu;
  row.DfuState = reader.DfuState;
  row.UsesMsCcid = reader.UsesMsCcid;
  row.UpdateKind = reader.UpdateKind;
  return row;
}

std::string ListText(ReaderListText which) {
  switch (which) {
    case ReaderListText::UpdateButton: return LangText(msgUpdateButton);
    case ReaderListText::Updating: return LangText(msgUpdating);
    case ReaderListText::DoNotDisconnect: return LangText(msgDoNotDisconnect);
    case ReaderListText::Firmware: return LangText(msgFirmware);
    case ReaderListText::Driver: return LangText(msgDriver);
    case ReaderListText::Serial: return LangText(msgSerial);
    case ReaderListText::BootLoader: return LangText(msgBootLoader);
    case ReaderListText::Unknown: return LangText(msgUnknown);
    case ReaderListText::UpToDate: return LangText(msgUpToDate);
    case ReaderListText::ListName: return LangText(msgDevices);
  }
  return std::string();
}

}  // namespace

TFWMainWindow::TFWMainWindow() {
  Color = D::kPanelColor;
  FWMessage().Title = kProgramTitle;
  CreateTopLevel(nullptr, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                 WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, Utf8ToWide(kProgramTitle),
                 D::kClientWidth, D::kClientHeight);
  MeasureLines();
  // Hover needs no timer: each control follows the pointer with its own
  // WM_MOUSEMOVE and ends its hover on WM_MOUSELEAVE (TrackMouseEvent), so a
  // pointer at rest costs nothing, over the window or away from it.
  CreateControls();
}

TFWMainWindow::~TFWMainWindow() {
  if (Handle()) KillTimer(Handle(), kReaderListTimerId);
  DestroyHandle();
}

void TFWMainWindow::MeasureLines() {
  // The one-line controls are as tall as the faces' lines need: as designed
  // for 13-pixel lines, taller for a taller system face.
  lineHeight_ = Px(13);
  WithCanvas([this](Canvas& canvas) {
    for (const char* face : {kDefaultFace, "Tahoma"}) {
      for (const TFontStyles style : {TFontStyles{0}, TFontStyles{fsBold}}) {
        lineHeight_ = std::max(lineHeight_, LineHeight(canvas, TFont{face, -11, clBlack, style}));
      }
    }
  });
  statusHeight_ = std::max(Px(D::kStatusHeight), lineHeight_ + Px(2));
  clientHeight_ = Px(D::kClientHeight) + statusHeight_ - Px(D::kStatusHeight);
  noDeviceRow_ = std::max(Px(D::kNoDeviceRow), lineHeight_);
  checkBoxHeight_ = std::max(Px(kCheckBoxDesignHeight), lineHeight_ + Px(2));
}

void TFWMainWindow::CreateControls() {
  // Made in place by LayoutControls at the end.
  mainPanel_.Color = D::kPanelColor;
  mainPanel_.CreateChild(Handle(), 0, 0, 0, 0);

  // The caption area: picture, subtitle, logo.
  captionPanel_.Color = D::kPanelColor;
  captionPanel_.CreateChild(mainPanel_.Handle(), 0, 0, 0, 0);
  image1_.Color = D::kPanelColor;
  image1_.SetPicture(RF_PICTURE_PROGRAM, RF_PICTURE_PROGRAM_DOUBLE);
  image1_.CreateChild(captionPanel_.Handle(), 0, 0, 0, 0);
  subTitleLabel_.Color = D::kPanelColor;
  subTitleLabel_.SetFonts("Tahoma", -11, clBlue);
  subTitleLabel_.Logic().SetTextAlignment(taCenter);
  subTitleLabel_.CreateChild(captionPanel_.Handle(), 0, 0, 0, 0);
  subTitleLabel_.OnLinkClicked = [this](TMDLabel&, int32_t, const std::string&) { OpenAboutDialog(); };
  logoImage_.Color = D::kPanelColor;
  logoImage_.SetPicture(RF_PICTURE_LOGO, RF_PICTURE_LOGO_DOUBLE);
  logoImage_.SetCursor(TCursor::crHandPoint);
  logoImage_.CreateChild(captionPanel_.Handle(), 0, 0, 0, 0);
  logoImage_.OnClick = [this] {
    if (form_) form_->QMLogoImageClick();
  };

  // The frame with the notebook's two pages.
  panel2_.Color = clWhite;
  panel2_.SetBorderColor(clGray);
  panel2_.SetBorderWidth(1);
  panel2_.SetBorders(kAllPanelBorders);
  panel2_.CreateChild(mainPanel_.Handle(), 0, 0, 0, 0);

  noDataPage_.Color = clWhite;
  noDataPage_.CreateChild(panel2_.Handle(), 0, 0, 0, 0);
  noDevicePanel_.Color = clWhite;
  noDevicePanel_.CreateChild(noDataPage_.Handle(), 0, 0, 0, 0);
  for (TPlainLabel* label : {&noDeviceCapLabel_, &vidLabel_, &pidLabel_}) {
    label->Color = clWhite;
    label->SetAutoSize(false);
    label->SetFont(TFont{"Tahoma", -11, clBlack, fsBold});  // the panel's bold font
    label->SetAlignment(taCenter);
    label->CreateChild(noDevicePanel_.Handle(), 0, 0, 0, 0);
  }
  loadFirmwareLabel_.Color = clWhite;
  loadFirmwareLabel_.SetFonts("Tahoma", -11, clBlue);
  loadFirmwareLabel_.Logic().SetTextAlignment(taCenter);
  loadFirmwareLabel_.CreateChild(noDevicePanel_.Handle(), 0, 0, 0, 0);
  loadFirmwareLabel_.OnLinkClicked = [this](TMDLabel&, int32_t, const std::string&) {
    LoadFirmwareLabelLinkClicked();
  };

  listboxPage_.Color = clWhite;
  listboxPage_.CreateChild(panel2_.Handle(), 0, 0, 0, 0, false);
  deviceList_.Create(listboxPage_.Handle(), 0, 0, 0, 0);
  TReaderListBoxLogic& list = deviceList_.Logic();
  list.Text = ListText;
  list.FindReader = [this](const std::string& name) -> std::optional<TReaderRowView> {
    if (!form_ || !form_->PCSC) return std::nullopt;
    const TPCSCReader* reader = form_->PCSC->FindReader(name);
    if (!reader) return std::nullopt;
    TReaderRowView row = RowView(*reader);
    row.Pending = form_->IsPending(*reader);
    return row;
  };
  list.OnButtonClick = [this](int32_t row) {
    // A press that reaches the list while an update or a refresh processes
    // pending messages starts nothing: one operation at a time.
    if (form_ && !Working()) form_->UpdateEntry(row);
  };

  // Below the frame: the check box, its (hidden) label and the caution line.
  compatibleCheckBox_ = CreateCheckBox(mainPanel_.Handle(), kCheckBoxId, "", 0, 0, Px(200), checkBoxHeight_);
  SendMessageW(compatibleCheckBox_, BM_SETCHECK, BST_CHECKED, 0);
  checkBoxLabel_.Color = D::kPanelColor;
  checkBoxLabel_.SetFont(kLabelFont);
  checkBoxLabel_.CreateChild(mainPanel_.Handle(), 0, 0, 0, lineHeight_);
  checkBoxLabel_.OnClick = [this] {
    if (form_) form_->CheckBoxLabelClick();
  };
  warningLabel_.Color = D::kPanelColor;
  warningLabel_.SetFont(TFont{kDefaultFace, -11, clRed, fsBold});
  warningLabel_.CreateChild(mainPanel_.Handle(), 0, 0, Px(D::kWarningWidth), lineHeight_);  // until its text

  // The status bar.
  statusPanel_.Color = clWhite;
  statusPanel_.SetBorderColor(clGray);
  statusPanel_.SetBorderWidth(1);
  statusPanel_.SetBorders(pbTop);
  statusPanel_.CreateChild(Handle(), 0, 0, 0, 0);
  TMDLabel* statusLabels[] = {&languageLabel_, &rightsLabel_, &versionLabel_};
  for (TMDLabel* label : statusLabels) {
    label->Color = clWhite;
    label->SetFonts("Tahoma", -11, clBlack);
    label->Logic().SetAutoSizeWidth(true);
    label->CreateChild(statusPanel_.Handle(), 0, 0, 0, 0);
  }
  languageLabel_.OnLinkClicked = [this](TMDLabel&, int32_t, const std::string&) {
    if (form_) form_->LanguageLabelLinkClicked();
  };
  const auto rightsLink = [this](TMDLabel&, int32_t, const std::string&) {
    if (form_) form_->RightsLabelLinkClicked();
  };
  rightsLabel_.OnLinkClicked = rightsLink;
  versionLabel_.OnLinkClicked = rightsLink;

  // A label that sizes itself anew (a longer subtitle, another version
  // text) is placed anew.
  for (TMDLabel* label : {&subTitleLabel_, &rightsLabel_, &versionLabel_}) {
    label->OnAutoSized = [this] { PlaceStatusAndSubtitle(); };
  }
  LayoutControls();
}

void TFWMainWindow::LayoutControls() {
  const int clientWidth = Px(D::kClientWidth);
  const int mainHeight = clientHeight_ - statusHeight_;
  SetClientSize(clientWidth, clientHeight_);
  mainPanel_.SetBounds(0, 0, clientWidth, mainHeight);

  // The caption area; the subtitle's place follows its text and its height
  // its lines (PlaceStatusAndSubtitle, after the label's layout).
  const int margin = Px(D::kMargin);
  const int captionWidth = clientWidth - 2 * margin;
  captionPanel_.SetBounds(margin, 0, captionWidth, Px(D::kCaptionHeight));
  image1_.SetBounds(0, Px(D::kPictureTop), Px(D::kPictureSize), Px(D::kPictureSize));
  subTitleLabel_.SetBounds(Px(D::kSubTitleLeft), 0, Px(D::kSubTitleWidth), lineHeight_);
  logoImage_.SetBounds(Px(D::kLogoLeft), Px(D::kLogoTop), Px(D::kLogoWidth), Px(D::kLogoHeight));

  // The frame and its pages, inside its line.
  const int frameTop = Px(D::kCaptionHeight);
  const int frameHeight = mainHeight - frameTop - Px(D::kFrameBottomMargin);
  panel2_.SetBounds(margin, frameTop, captionWidth, frameHeight);
  const int line = Px(1);
  const int pageWidth = captionWidth - 2 * line;
  const int pageHeight = frameHeight - 2 * line;
  noDataPage_.SetBounds(line, line, pageWidth, pageHeight);
  listboxPage_.SetBounds(line, line, pageWidth, pageHeight);
  deviceList_.SetBounds(0, 0, pageWidth, pageHeight);
  const int noDeviceWidth = Px(D::kNoDeviceWidth);
  noDevicePanel_.SetBounds(Px(D::kNoDeviceLeft), Px(D::kNoDeviceTop), noDeviceWidth,
                           std::max(Px(D::kNoDeviceHeight), 4 * noDeviceRow_));
  TPlainLabel* rows[] = {&noDeviceCapLabel_, &vidLabel_, &pidLabel_};
  for (int i = 0; i < 3; ++i) rows[i]->SetBounds(0, i * noDeviceRow_, noDeviceWidth, noDeviceRow_);
  loadFirmwareLabel_.SetBounds(0, 3 * noDeviceRow_, noDeviceWidth, noDeviceRow_);

  // Below the frame; the check box's and the labels' sizes follow their texts.
  SetWindowPos(compatibleCheckBox_, nullptr, Px(D::kCheckBoxLeft),
               Px(fixedUp_ ? D::kCheckBoxTop : D::kCheckBoxDesignTop), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageW(compatibleCheckBox_, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFontHandle(Scale())), TRUE);
  checkBoxLabel_.SetPosition(Px(D::kCheckBoxLabelLeft), Px(D::kCheckBoxLabelTop));
  warningLabel_.SetPosition(Px(D::kMargin), Px(D::kWarningTop));

  // The status bar; the labels' widths and the rights notice's and the
  // version's lefts follow their texts.
  statusPanel_.SetBounds(0, mainHeight, clientWidth, statusHeight_);
  for (TMDLabel* label : {&languageLabel_, &rightsLabel_, &versionLabel_}) {
    label->SetBounds(Px(D::kStatusLabelLeft), Px(D::kStatusLabelTop), Px(100), lineHeight_);
  }
}

void TFWMainWindow::DpiChanged() {
  MeasureLines();
  LayoutControls();
  for (TMDLabel* label : {&subTitleLabel_, &loadFirmwareLabel_, &languageLabel_, &rightsLabel_, &versionLabel_}) {
    label->Relayout();
  }
  SizeCheckBox();
  PlaceStatusAndSubtitle();
  RepaintWindow();
}

void TFWMainWindow::Show() {
  HWND hwnd = Handle();
  RECT own;
  GetWindowRect(hwnd, &own);
  RECT area;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const int left = area.left + ((area.right - area.left) - (own.right - own.left)) / 2;
  const int top = area.top + ((area.bottom - area.top) - (own.bottom - own.top)) / 2;
  SetWindowPos(hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);
  SetFocus(compatibleCheckBox_);
}

// ------------------------------------------------------------ messages

void TFWMainWindow::ShowMessage(const std::string& text, const TMessageLinkHandler& onLink, bool error) {
  TFWMessage& message = FWMessage();
  // A message while another one is open is dropped, its link handler too.
  if (message.Showing()) return;
  message.OnLinkClicked = onLink;
  if (error) {
    message.ShowError(text, Handle());
  } else {
    message.ShowInformation(text, Handle());
  }
}

void TFWMainWindow::ShowError(const std::string& text, const TMessageLinkHandler& onLink) {
  ShowMessage(text, onLink, true);
}

void TFWMainWindow::ShowInformation(const std::string& text, const TMessageLinkHandler& onLink) {
  ShowMessage(text, onLink, false);
}

void TFWMainWindow::ShowUnattendedError(const std::string& text, uint32_t closeAfterMs) {
  // Session 0 or an invisible window station: nobody could ever close it.
  if (!HasInteractiveDesktop()) return;
  TFWMessage& message = FWMessage();
  if (message.Showing()) return;
  message.OnLinkClicked = nullptr;
  message.ShowError(text, Handle(), closeAfterMs);
}

// ------------------------------------------------------------ the window's texts

void TFWMainWindow::ApplyStartupFixups() {
  // Fonts in the platform's default face.
  subTitleLabel_.SetFonts(kDefaultFace, -11, clBlue);
  loadFirmwareLabel_.SetFonts(kDefaultFace, -11, clBlue);
  languageLabel_.SetFonts(kDefaultFace, -11, clBlack);
  rightsLabel_.SetFonts(kDefaultFace, -11, clBlack);
  versionLabel_.Logic().SetFont(TMDLabelLogic::fiFont, kLabelFont);
  for (TPlainLabel* label : {&noDeviceCapLabel_, &vidLabel_, &pidLabel_}) label->SetFont(kBoldFont);
  checkBoxLabel_.SetFont(kLabelFont);
  SendMessageW(compatibleCheckBox_, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFontHandle(Scale())), TRUE);
  // The check box shows its own caption from now on, a little lower.
  fixedUp_ = true;
  SetWindowPos(compatibleCheckBox_, nullptr, Px(D::kCheckBoxLeft), Px(D::kCheckBoxTop), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  checkBoxLabel_.SetVisible(false);
}

void TFWMainWindow::SizeCheckBox() {
  // The box takes the width of its caption: the check mark, a gap, the text.
  const int length = GetWindowTextLengthW(compatibleCheckBox_);
  std::wstring caption(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(compatibleCheckBox_, caption.data(), length + 1);
  caption.resize(static_cast<size_t>(length));
  int textWidth = 0;
  WithCanvas([&](Canvas& canvas) {
    canvas.UseFont(kLabelFont);
    textWidth = canvas.MeasureText(WideToUtf8(caption)).Width;
  });
  const int width = SystemMetricForDpi(SM_CXMENUCHECK, Scale().Dpi) + Px(6) + textWidth + Px(4);
  SetWindowPos(compatibleCheckBox_, nullptr, 0, 0, width, checkBoxHeight_,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TFWMainWindow::PlaceStatusAndSubtitle() {
  const TMainWindowLayout layout =
      MainWindowLayout(Px(D::kClientWidth), statusPanel_.Width(), versionLabel_.Width(), subTitleLabel_.Width(),
                       subTitleLabel_.Height(), rightsLabel_.Width(), Scale());
  versionLabel_.SetPosition(layout.VersionLabelLeft, versionLabel_.Top());
  subTitleLabel_.SetPosition(layout.SubTitleLeft, layout.SubTitleTop);
  rightsLabel_.SetPosition(layout.RightsLabelLeft, rightsLabel_.Top());
}

void TFWMainWindow::ApplyTexts(const TMainTexts& texts) {
  SetWindowTextUtf8(Handle(), texts.Caption);
  subTitleLabel_.SetCaption(texts.SubTitle);
  versionLabel_.SetCaption(texts.Version);
  noDeviceCapLabel_.SetCaption(texts.NoDevice);
  SetWindowTextUtf8(compatibleCheckBox_, texts.CompatibleCheckBox);
  SizeCheckBox();
  checkBoxLabel_.SetCaption(texts.CheckBoxLabel);
  warningLabel_.SetCaption(texts.Warning);
  rightsLabel_.SetCaption(texts.Rights);
  languageLabel_.SetCaption(texts.LanguageLink);
  loadFirmwareLabel_.SetCaption(texts.LoadFirmwareLink);
  vidLabel_.SetCaption(texts.VidLine);
  pidLabel_.SetCaption(texts.PidLine);
  deviceList_.Invalidate();
  PlaceStatusAndSubtitle();
}

void TFWMainWindow::RepaintWindow() {
  if (Handle()) RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void TFWMainWindow::ShowCompatibleChecked(bool checked) {
  SendMessageW(compatibleCheckBox_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TFWMainWindow::FocusCompatibleCheckBox() {
  if (IsWindowVisible(compatibleCheckBox_)) SetFocus(compatibleCheckBox_);
}

void TFWMainWindow::ShowListPage(bool list) {
  if (list == listboxPage_.Visible() && list != noDataPage_.Visible()) return;
  listboxPage_.SetVisible(list);
  noDataPage_.SetVisible(!list);
}

void TFWMainWindow::SetListTimer(bool enabled) {
  listTimer_ = enabled;
  if (!Handle()) return;
  if (enabled) {
    SetTimer(Handle(), kReaderListTimerId, kReaderListInterval, nullptr);
  } else {
    KillTimer(Handle(), kReaderListTimerId);
  }
}

// ------------------------------------------------------------ the reader list

void TFWMainWindow::SetListItems(const std::vector<std::string>& names) { deviceList_.SetItems(names); }

void TFWMainWindow::SetListTarget(int32_t major, int32_t minor) {
  deviceList_.Logic().TargetMajor = major;
  deviceList_.Logic().TargetMinor = minor;
}

void TFWMainWindow::StartListProgress(const std::string& text, int32_t row) {
  deviceList_.StartProgress(text, row);
}

void TFWMainWindow::SetListProgress(int32_t value) { deviceList_.SetProgress(value); }

void TFWMainWindow::StopListProgress() { deviceList_.StopProgress(); }

void TFWMainWindow::SetListEnabled(bool enabled) { deviceList_.SetListEnabled(enabled); }

void TFWMainWindow::RepaintList() { deviceList_.Repaint(); }

// ------------------------------------------------------------ desktop and program

void TFWMainWindow::OpenLink(const std::string& address) { OpenLinkWithWaitCursor(address); }

void TFWMainWindow::EndProgram(int exitCode) {
  SetListTimer(false);
  PostQuitMessage(exitCode);
}

// ------------------------------------------------------------ handlers

bool TFWMainWindow::Working() const { return form_ && (form_->Busy || form_->Refreshing); }

void TFWMainWindow::OpenAboutDialog() {
  if (aboutOpen_) return;  // one about dialog at a time
  // A modal dialog opened while an update runs would hold the update's
  // waits inside its message loop until it closes: the waits for the device
  // to come back would run out and a sound update end as failed.
  if (Working()) return;
  aboutOpen_ = true;
  try {
    TAboutFirmware firmware;
    if (form_ && form_->Firmware) {
      firmware.VendorId = form_->Firmware->VendorId;
      firmware.VendorText = Utf16ToUtf8(form_->Firmware->VendorText);
      firmware.ProductIds = form_->Firmware->ProductIds;
    }
    TAboutDialog about;
    about.ShowAbout(Handle(), firmware);
  } catch (...) {
    // An about dialog that fails does not disturb the main window.
  }
  aboutOpen_ = false;
}

void TFWMainWindow::LoadFirmwareLabelLinkClicked() {
  if (!form_ || (form_->Params && form_->Params->Silent)) return;
  // Never while an update or a refresh runs: both work with the firmware
  // object, and a file dialog would hold their waits.
  if (Working()) return;
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring folder = Utf8ToWide(form_->ProgramFolder());
  static const wchar_t kFilter[] = L"Firmware files (.bin)\0*.bin\0";
  const std::wstring title = Utf8ToWide(kLoadFirmwareTitle);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = Handle();
  dialog.lpstrFilter = kFilter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = title.c_str();
  dialog.lpstrDefExt = L"bin";
  // No hook: a hook would turn the system's current file dialog into the old
  // one, and the current one keeps the view the user chose.
  // The program's working folder stays where it was.
  dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_ENABLESIZING | OFN_HIDEREADONLY |
                 OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&dialog)) return;  // cancelled
  form_->LoadFirmwareFile(WideToUtf8(file.data(), wcslen(file.data())));
}

bool TFWMainWindow::Command(HWND child, WORD id, WORD code) {
  if (child == compatibleCheckBox_ && id == kCheckBoxId && code == BN_CLICKED) {
    const bool checked = SendMessageW(compatibleCheckBox_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (form_) form_->SetCompatibleCheckBox(checked);
    return true;
  }
  return false;
}

LRESULT TFWMainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kReaderListTimerId && listTimer_ && form_) form_->ReaderListTimerTimer();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        // The control that had the focus gets it back on return.
        HWND focus = GetFocus();
        if (focus && IsChild(Handle(), focus)) focusedControl_ = focus;
        return 0;
      }
      if (!HIWORD(wParam)) {
        HWND focus = focusedControl_ && IsWindow(focusedControl_) ? focusedControl_ : compatibleCheckBox_;
        if (IsWindowVisible(focus)) SetFocus(focus);
      }
      if (form_ && IsWindowVisible(Handle())) form_->FormActivate();
      return 0;
    case WM_QUERYENDSESSION:
      // The session does not end while a reader is between its switch to DFU
      // mode and its last record; before and after that it may.
      if (form_ && form_->Power().RefuseSessionEnd()) return FALSE;
      break;
    case WM_ENDSESSION:
      // The process ends after this answer: the log's line is written now.
      if (wParam && form_) form_->Power().SessionEnds((lParam & ENDSESSION_CRITICAL) != 0);
      return 0;
    case WM_CLOSE:
      // Closing while an update runs would pull the reader from under it.
      if (form_ && form_->Busy) return 0;
      SetListTimer(false);
      ShowWindow(Handle(), SW_HIDE);
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return TWinControl::HandleMessage(message, wParam, lParam);
}

}  // namespace rf
