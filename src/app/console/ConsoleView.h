// The main window's view for a console: messages go to the console as plain
// text (errors to standard error), and the widgets are kept as state only so
// the console program can list what the window would show.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "app/FW_MainView.h"

namespace rf {

// text without its markup: "<br>" becomes a line break, other tags go.
std::string MarkupToPlainText(const std::string& text);

class TConsoleView : public IMainView {
public:
  TConsoleView(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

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

  bool ListTimer() const { return listTimer_; }
  int32_t TargetMajor() const { return targetMajor_; }
  int32_t TargetMinor() const { return targetMinor_; }
  bool Ended() const { return ended_; }
  int ExitCode() const { return exitCode_; }

private:
  std::ostream& out_;
  std::ostream& err_;
  bool listTimer_ = false;
  int32_t targetMajor_ = 1;
  int32_t targetMinor_ = 0;
  bool ended_ = false;
  int exitCode_ = 0;
};

}  // namespace rf
