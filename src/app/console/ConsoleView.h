// The main window's view for a console: messages go to the console as plain
// text (errors to standard error), and the widgets are kept as state only so
// the console program can list what the window would show. The silent
// batch's updates show as one progress line per reader (redrawn in place on
// a terminal, a plain line per phase otherwise) and a summary at the end.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "app/FW_MainView.h"

namespace rf {

// text without its markup: "<br>" becomes a line break, other tags go.
std::string MarkupToPlainText(const std::string& text);

// Text from outside (a reader's name, a serial number) made safe for a
// terminal: C0 controls, DEL, C1 controls and bytes that are no UTF-8 become
// '?', so no escape sequence reaches the terminal. Line breaks stay when
// keepLineBreaks is set.
std::string TerminalText(const std::string& text, bool keepLineBreaks = false);

// The step of an update at this percentage of TDownload's progress (switch
// 0-5, waiting for the DFU device 5-15, flash 15-80, waiting for the reader
// 80-90, configuration records 90-100), in the current language.
std::string UpdatePhaseText(int32_t percent);

class TConsoleView : public IMainView {
public:
  // terminal: out is a terminal, progress lines are redrawn in place.
  TConsoleView(std::ostream& out, std::ostream& err, bool terminal = false)
      : out_(out), err_(err), terminal_(terminal) {}

  void ShowError(const std::string& text, const TMessageLinkHandler& onLink) override;
  void ShowInformation(const std::string& text, const TMessageLinkHandler& onLink) override;

  void SetListTimer(bool enabled) override { listTimer_ = enabled; }
  void SetListTarget(int32_t major, int32_t minor) override {
    targetMajor_ = major;
    targetMinor_ = minor;
  }
  void EndProgram(int exitCode) override {
    ended_ = true;
    exitCode_ = exitCode;
  }
  // No desktop to open anything on.
  void OpenLink(const std::string&) override {}
  void OpenLog() override {}

  void BatchUpdateStarted(const std::string& reader, bool dfu, const std::string& fromVersion,
                          const std::string& toVersion) override;
  void BatchUpdateProgress(int32_t percent) override;
  void BatchUpdateEnded(bool succeeded) override;

  bool ListTimer() const { return listTimer_; }
  int32_t TargetMajor() const { return targetMajor_; }
  int32_t TargetMinor() const { return targetMinor_; }
  bool Ended() const { return ended_; }
  int ExitCode() const { return exitCode_; }

  // One line per update of the batch: the reader and its outcome.
  std::vector<std::string> SummaryLines() const;
  size_t UpdatesTried() const { return runs_.size(); }

private:
  struct TRun {
    std::string Reader;
    bool Dfu = false;
    std::string From;
    std::string To;
    bool Done = false;
    bool Succeeded = false;
  };
  void DrawProgress(int32_t percent);

  std::ostream& out_;
  std::ostream& err_;
  bool terminal_ = false;
  bool listTimer_ = false;
  int32_t targetMajor_ = 1;
  int32_t targetMinor_ = 0;
  bool ended_ = false;
  int exitCode_ = 0;
  std::vector<TRun> runs_;
  std::string lastPhase_;
  int32_t lastPercent_ = -1;
  size_t drawnWidth_ = 0;  // the progress line on the terminal, in characters
};

}  // namespace rf
