// What the main window's logic (TFWTestForm) asks of the window: its message
// dialogs, the check box, the notebook, the reader list control, focus, texts,
// the list timer and ending the program. The Win32 window implements it; the
// console program and the tests have their own. The logic never learns whether
// a window exists.
//
// Every operation except the two messages has a default that does nothing, so
// a view without widgets (silent mode, the console) implements only the
// message part.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rf {

// A click on a link of a shown message: the link's number (1 for the first
// "<a>" of the text) and its text.
using TMessageLinkHandler = std::function<void(int32_t linkIndex, const std::string& linkText)>;

// Every text of the main window, in the current language (ApplyLanguage).
struct TMainTexts {
  std::string Caption;             // window caption and application title
  std::string SubTitle;            // markup, one link: the about dialog
  std::string Version;             // ProgramVersion
  std::string NoDevice;            // no-device page, first line
  std::string VidLine;             // "VID: 0xF1A9"
  std::string PidLine;             // "PID: 0x3A10, 0x3A20"
  std::string LoadFirmwareLink;    // markup, one link: the "Load firmware file" dialog
  std::string CompatibleCheckBox;  // "Show ... devices only"
  std::string CheckBoxLabel;       // the hidden label's caption (empty)
  std::string Warning;             // the red caution line
  std::string Rights;              // markup, one link: the home page
  std::string LanguageLink;        // markup: the language not in use
};

class IMainView {
public:
  virtual ~IMainView() = default;

  // --- messages (the message object, titled "Vantor Firmware Update Tool") ---
  // Modal: they return when the user has closed the message. Link clicks in
  // it go to onLink when it is set.
  virtual void ShowError(const std::string& text, const TMessageLinkHandler& onLink) = 0;
  virtual void ShowInformation(const std::string& text, const TMessageLinkHandler& onLink) = 0;
  // An error message of an unattended run (silent mode), which must never
  // wait for a person for good: where nobody can see it, it is not shown at
  // all; elsewhere it closes itself after closeAfterMs. By default it is an
  // ordinary error message.
  virtual void ShowUnattendedError(const std::string& text, uint32_t /*closeAfterMs*/) {
    ShowError(text, TMessageLinkHandler());
  }

  // --- the window ----------------------------------------------------------------
  // Font and position fix-ups of the controls (start-up step 5).
  virtual void ApplyStartupFixups() {}
  // Sets every text of the window, re-lays the status bar and the subtitle
  // and repaints the reader list control.
  virtual void ApplyTexts(const TMainTexts&) {}
  // Invalidates and repaints the whole window.
  virtual void RepaintWindow() {}
  // The state of CompatibleCheckBox as the logic holds it. Showing it raises
  // no change event: the logic runs its own change handler.
  virtual void ShowCompatibleChecked(bool) {}
  virtual void FocusCompatibleCheckBox() {}
  // ReaderNotebook: ListboxPage (true) or NoDataPage (false).
  virtual void ShowListPage(bool) {}
  // ReaderListTimer (500 ms): while enabled the window calls ReaderListTimerTimer.
  virtual void SetListTimer(bool) {}

  // --- the reader list control (DeviceList) ---------------------------------------
  // Replaces the rows with these PC/SC reader names and repaints.
  virtual void SetListItems(const std::vector<std::string>&) {}
  virtual void SetListTarget(int32_t /*major*/, int32_t /*minor*/) {}
  virtual void StartListProgress(const std::string& /*text*/, int32_t /*row*/) {}
  virtual void SetListProgress(int32_t) {}
  virtual void StopListProgress() {}
  virtual void SetListEnabled(bool) {}
  virtual void RepaintList() {}

  // --- the silent batch ------------------------------------------------------------
  // Silent mode only (no window exists then): each update of the batch, its
  // progress (0 to 100, TDownload's) and its outcome. A console shows them;
  // by default nothing. fromVersion is the firmware the reader reports
  // ("1.00"; the boot loader's for a device in DFU mode), toVersion the one
  // it gets.
  virtual void BatchUpdateStarted(const std::string& /*reader*/, bool /*dfu*/, const std::string& /*fromVersion*/,
                                  const std::string& /*toVersion*/) {}
  virtual void BatchUpdateProgress(int32_t /*percent*/) {}
  virtual void BatchUpdateEnded(bool /*succeeded*/) {}

  // --- the desktop -----------------------------------------------------------------
  // Opens a web address with the wait cursor shown.
  virtual void OpenLink(const std::string& address);
  // Opens the log file with the default program for text files.
  virtual void OpenLog();

  // --- the program -----------------------------------------------------------------
  // Ends the message loop; the entry point then frees the window (which
  // deletes the temporary firmware copy) and ends the process with exitCode.
  virtual void EndProgram(int /*exitCode*/) {}
};

}  // namespace rf
