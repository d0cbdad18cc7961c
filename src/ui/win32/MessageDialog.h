// The message dialog: TFWMessageForm shows one text with an icon and an OK
// button, sized to the text; TFWMessage is the program's one message object,
// which shows one message at a time and drops a request that comes while a
// message is open.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ui/FW_Message.h"
#include "ui/win32/Control.h"
#include "ui/win32/MDLabel.h"
#include "ui/win32/MDPanel.h"

namespace rf {

// A link click in a shown message: the link's number and text.
using TMessageLinkClicked = std::function<void(int32_t linkIndex, const std::string& linkText)>;

// One of the system's icons (information, error, warning), loaded at the
// control's size (32 x 32 as designed).
class TIconImage : public TWinControl {
 public:
  ~TIconImage() override;
  // id: IDI_INFORMATION, IDI_ERROR or IDI_WARNING.
  void SetIcon(LPCWSTR id);

 protected:
  void Paint(Canvas& canvas) override;
  void SizeChanged() override;

 private:
  void ReleaseIcon();
  LPCWSTR id_ = nullptr;
  HICON icon_ = nullptr;  // for the control's size, loaded when first drawn
  bool ownIcon_ = false;  // loaded for this control (else the system's shared one)
};

class TFWMessageForm : public TForm {
 public:
  TFWMessageForm();
  ~TFWMessageForm() override { DestroyHandle(); }

  // Shows text (markup) modally with the picture of kind (TMessageKind) and
  // returns when the dialog closes.
  void Execute(const std::string& title, const std::string& text, HWND owner, int kind);

  // Link clicks of the text; the dialog stays open.
  TMessageLinkClicked OnLinkClicked;
  // When not 0, the dialog closes itself this many milliseconds after it
  // opened, as if OK had been pressed.
  uint32_t CloseAfterMs = 0;

  bool ShortCut(WPARAM key) override;

  // The laid-out dialog, for checks.
  const TMessageLayout& Layout() const { return layout_; }

 protected:
  bool Command(HWND child, WORD id, WORD code) override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void DpiChanged() override { Layout(); }

 private:
  // Sizes the dialog to its text and places its controls, at its scale.
  void Layout();
  TIconImage informationImage_;
  TIconImage errorImage_;
  TIconImage warningImage_;
  TMDLabel messageLabel_;
  TMDPanel buttonPanel_;
  HWND okButton_ = nullptr;
  TMessageLayout layout_;
};

class TFWMessage {
 public:
  // Window caption of every message.
  std::string Title;
  // Receives link clicks from any shown message.
  TMessageLinkClicked OnLinkClicked;

  // Show text and wait until the dialog closes; centred on owner (or on the
  // screen without one). While a message is shown, both return at once and
  // show nothing.
  void ShowInformation(const std::string& text, HWND owner) { Show(text, owner, mkInformation); }
  // closeAfterMs (when not 0): the message closes itself after that time.
  void ShowError(const std::string& text, HWND owner, uint32_t closeAfterMs = 0) {
    Show(text, owner, mkError, closeAfterMs);
  }
  void ShowWarning(const std::string& text, HWND owner) { Show(text, owner, mkWarning); }

  bool Showing() const { return form_ != nullptr; }
  TFWMessageForm* Form() const { return form_; }

 private:
  void Show(const std::string& text, HWND owner, int kind, uint32_t closeAfterMs = 0);

  TFWMessageForm* form_ = nullptr;
};

// The program's message object.
TFWMessage& FWMessage();

}  // namespace rf
