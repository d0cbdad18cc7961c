/*
 * TIconImage loads its system icon when first painted, at its current width, and drops it when
 * resized. TFWMessageForm creates its children once in the constructor. Execute sets the caption
 * first, then lets Layout size the dialog from the label's auto size, and runs the modal loop.
 * TFWMessage makes a fresh form on the stack for each Show and refuses to show another while form_
 * points at one.
 */
#include "ui/win32/MessageDialog.h"

#include "base/FW_Language.h"
#include "ui/win32/Dpi.h"
#include "ui/win32/GdiCanvas.h"

namespace rf {
namespace {

constexpr int kOkButtonId = IDOK;
constexpr int kDesignedClientWidth = 440;
constexpr int kDesignedClientHeight = 310;
constexpr UINT_PTR kCloseTimerId = 1;

}  // namespace

// ------------------------------------------------------------ TIconImage

TIconImage::~TIconImage() { ReleaseIcon(); }

void TIconImage::ReleaseIcon() {
  // Only an icon loaded for this control is destroyed; a shared one is just dropped.
  if (icon_ && ownIcon_) DestroyIcon(icon_);
  icon_ = nullptr;
  ownIcon_ = false;
}

void TIconImage::SetIcon(LPCWSTR id) {
  ReleaseIcon();
  id_ = id;
  Invalidate();
}

void TIconImage::SizeChanged() {
  // Dropping the icon makes the next paint load one at the new size.
  ReleaseIcon();
  Invalidate();
}

void TIconImage::Paint(Canvas& canvas) {
  canvas.FillRect({0, 0, Width(), Height()}, Color);
  // Drawing an icon needs a GDI DC, so any other canvas gets only the fill.
  auto* gdi = dynamic_cast<GdiCanvas*>(&canvas);
  if (!gdi || !id_ || Width() <= 0) return;
  // The icon is loaded at the width and drawn at width x height, so a non-square control stretches
  // it.
  if (!icon_) icon_ = LoadSystemIcon(id_, Width(), ownIcon_);
  if (icon_) DrawIconEx(gdi->Dc(), 0, 0, icon_, Width(), Height(), 0, nullptr, DI_NORMAL);
}

// ------------------------------------------------------------ TFWMessageForm

TFWMessageForm::TFWMessageForm() {
  using F = TMessageForm;
  Color = F::kColor;
  CreateForm(nullptr, "", kDesignedClientWidth, kDesignedClientHeight);

  struct Picture {
    TIconImage& image;
    LPCWSTR icon;
  };
  // Every control is placed by Layout, once the text is known.
  for (const Picture& picture : {Picture{informationImage_, IDI_INFORMATION},
                                 Picture{errorImage_, IDI_ERROR}, Picture{warningImage_, IDI_WARNING}}) {
    picture.image.Color = F::kColor;
    picture.image.SetIcon(picture.icon);
    // Created with zero bounds; Layout places all three, and Execute shows only the one for the
    // kind.
    picture.image.CreateChild(Handle(), 0, 0, 0, 0, false);
  }

  messageLabel_.Color = F::kColor;
  ConfigureMessageLabel(messageLabel_.Logic());
  // Provisional bounds until Layout runs.
  messageLabel_.CreateChild(Handle(), Px(F::kLabelLeft), Px(F::kImageTop), Px(100), Px(13));
  messageLabel_.OnLinkClicked = [this](TMDLabel&, int32_t linkIndex, const std::string& linkText) {
    if (OnLinkClicked) OnLinkClicked(linkIndex, linkText);
  };

  buttonPanel_.Color = clWhite;
  buttonPanel_.SetBorderWidth(1);
  buttonPanel_.SetBorderColor(clGray);
  buttonPanel_.SetBorders(pbTop);
  buttonPanel_.CreateChild(Handle(), 0, 0, 0, 0);
  // The button is a child of the panel, so Layout's OkLeft and OkTop are in the panel's client
  // coordinates.
  okButton_ = CreatePushButton(buttonPanel_.Handle(), kOkButtonId, LangText(msgOK), 0, 0, 0, 0, true);
  SetHandCursor(okButton_);
  FocusControl = okButton_;
}

void TFWMessageForm::Execute(const std::string& title, const std::string& text, HWND owner, int kind) {
  // A second Execute while the dialog is shown returns at once.
  if (Showing()) return;

  informationImage_.SetVisible(kind == mkInformation);
  errorImage_.SetVisible(kind == mkError);
  warningImage_.SetVisible(kind == mkWarning);
  SetCaption(title);

  // The label lays the text out at once and takes its size.
  messageLabel_.SetCaption(text);
  Layout();
  // The OK caption is set again from LangText on every show.
  SetWindowTextUtf8(okButton_, LangText(msgOK));

  SetOwner(owner);
  CenterOn(owner);
  // The timer must start before ShowModal so it fires inside the modal loop. It is killed
  // afterwards, in case the dialog was closed another way.
  if (CloseAfterMs != 0) SetTimer(Handle(), kCloseTimerId, CloseAfterMs, nullptr);
  ShowModal();
  KillTimer(Handle(), kCloseTimerId);
}

void TFWMessageForm::Layout() {
  using F = TMessageForm;
  for (TIconImage* image : {&informationImage_, &errorImage_, &warningImage_}) {
    image->SetBounds(Px(F::kImageLeft), Px(F::kImageTop), Px(F::kImageSize), Px(F::kImageSize));
  }
  // Px(13) stays the line height if WithCanvas gives no canvas.
  int lineHeight = Px(13);
  messageLabel_.WithCanvas(
      [this, &lineHeight](Canvas& canvas) { lineHeight = LineHeight(canvas, messageLabel_.Logic().Font()); });
  // The label's own size, taken when SetCaption laid it out, decides the whole dialog's size.
  layout_ = MessageDialogLayout(messageLabel_.Width(), messageLabel_.Height(), lineHeight, Scale());
  messageLabel_.SetPosition(layout_.LabelLeft, layout_.LabelTop);

  SetClientSize(layout_.ClientWidth, layout_.ClientHeight);
  const int buttonBar = Px(F::kButtonBarHeight);
  // The button bar spans the full width along the bottom of the client area.
  buttonPanel_.SetBounds(0, layout_.ClientHeight - buttonBar, layout_.ClientWidth, buttonBar);
  SetWindowPos(okButton_, nullptr, layout_.OkLeft, layout_.OkTop, Px(F::kOkWidth), Px(F::kOkHeight),
               SWP_NOZORDER | SWP_NOACTIVATE);
  // The font is sent again at each layout, so a DPI change gives the button a font at the new
  // scale.
  SendMessageW(okButton_, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFontHandle(Scale())), TRUE);
}

LRESULT TFWMessageForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // The timer is killed on its first tick, so it closes the dialog once.
  if (message == WM_TIMER && wParam == kCloseTimerId) {
    KillTimer(Handle(), kCloseTimerId);
    Close();
    return 0;
  }
  return TForm::HandleMessage(message, wParam, lParam);
}

bool TFWMessageForm::ShortCut(WPARAM key) {
  // Enter and Escape both close the dialog, like OK.
  if (key == VK_RETURN || key == VK_ESCAPE) {
    Close();
    return true;
  }
  return false;
}

bool TFWMessageForm::Command(HWND child, WORD id, WORD code) {
  // Only a click of this dialog's own OK button closes it; other commands return false.
  if (child == okButton_ && id == kOkButtonId && code == BN_CLICKED) {
    Close();
    return true;
  }
  return false;
}

// ------------------------------------------------------------ TFWMessage

void TFWMessage::Show(const std::string& text, HWND owner, int kind, uint32_t closeAfterMs) {
  // A message that arrives while another is open is dropped, not queued.
  if (form_) return;  // one message at a time: this one is dropped
  TFWMessageForm form;
  form_ = &form;
  // The guard clears form_ however Show leaves, so form_ never points at the destroyed stack form.
  struct Reset {
    TFWMessageForm*& form;
    ~Reset() { form = nullptr; }
  } reset{form_};
  form.OnLinkClicked = [this](int32_t linkIndex, const std::string& linkText) {
    if (OnLinkClicked) OnLinkClicked(linkIndex, linkText);
  };
  form.CloseAfterMs = closeAfterMs;
  // Execute blocks until the dialog closes; the form is destroyed when Show returns.
  form.Execute(Title, text, owner, kind);
}

TFWMessage& FWMessage() {
  // The program's one instance, made on first use.
  static TFWMessage message;
  return message;
}

}  // namespace rf
