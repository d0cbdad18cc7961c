// A main-window view that records what the logic asks of the window, for the
// tests. A message can be answered by a callback (to click one of its links).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/FW_MainView.h"

namespace rf::test {

// Error is true for ShowError and ShowUnattendedError and false for ShowInformation.
struct TShownMessage {
  bool Error = false;
  std::string Text;
  TMessageLinkHandler OnLink;
  uint32_t CloseAfterMs = 0;  // an unattended message: it closes itself
};

// Records each IMainView call in a public field for tests to assert on. Counters count calls,
// optionals stay empty until the first call, and -1 marks a list target or progress row that was
// never set.
class TRecordingView : public IMainView {
public:
  void ShowError(const std::string& text, const TMessageLinkHandler& onLink) override {
    // Interactive messages keep the link handler so a test can invoke it, and they leave
    // CloseAfterMs at 0.
    Shown({true, text, onLink});
  }
  void ShowInformation(const std::string& text, const TMessageLinkHandler& onLink) override {
    Shown({false, text, onLink});
  }
  void ShowUnattendedError(const std::string& text, uint32_t closeAfterMs) override {
    // An unattended message carries an empty link handler, so there is nothing to click.
    Shown({true, text, TMessageLinkHandler(), closeAfterMs});
  }
  void ApplyTexts(const TMainTexts& texts) override {
    Texts = texts;
    // The counter lets a test tell a single apply from repeated ones, which Texts alone cannot
    // show.
    ++TextsApplied;
  }
  void ShowCompatibleChecked(bool checked) override { CheckBoxShown.push_back(checked); }
  void FocusCompatibleCheckBox() override { ++Focused; }
  void ShowListPage(bool list) override { ListPage = list; }
  void SetListTimer(bool enabled) override { ListTimer = enabled; }
  void SetListItems(const std::vector<std::string>& names) override {
    Items = names;
    ++ItemsSet;
  }
  void SetListTarget(int32_t major, int32_t minor) override {
    TargetMajor = major;
    TargetMinor = minor;
  }
  void StartListProgress(const std::string& text, int32_t row) override {
    ProgressText = text;
    ProgressRow = row;
    ProgressActive = true;
    // Starting progress drops the values of any earlier progress, so Progress only holds values
    // reported since the latest start.
    Progress.clear();
  }
  void SetListProgress(int32_t value) override { Progress.push_back(value); }
  void StopListProgress() override { ProgressActive = false; }
  void SetListEnabled(bool enabled) override {
    ListEnabled = enabled;
    // Only calls that disable the list are counted, so enabling it again leaves the count as it
    // was.
    if (!enabled) ++ListDisabledCount;
  }
  void RepaintList() override { ++ListRepaints; }
  void OpenLink(const std::string& address) override { LinksOpened.push_back(address); }
  void OpenLog() override { ++LogOpened; }
  // Ended stays empty until EndProgram is called, which tells "not ended" apart from an exit code
  // of 0.
  void EndProgram(int exitCode) override { Ended = exitCode; }

  // Called for each message while it is "shown".
  std::function<void(const TShownMessage&)> OnMessage;

  std::vector<TShownMessage> Messages;
  std::optional<TMainTexts> Texts;
  int TextsApplied = 0;
  std::vector<bool> CheckBoxShown;
  int Focused = 0;
  std::optional<bool> ListPage;
  bool ListTimer = false;
  std::vector<std::string> Items;
  int ItemsSet = 0;
  int32_t TargetMajor = -1;
  int32_t TargetMinor = -1;
  std::string ProgressText;
  int32_t ProgressRow = -1;
  bool ProgressActive = false;
  std::vector<int32_t> Progress;
  bool ListEnabled = true;
  int ListDisabledCount = 0;
  int ListRepaints = 0;
  std::vector<std::string> LinksOpened;
  int LogOpened = 0;
  std::optional<int> Ended;

private:
  // The message is stored before the callback runs, so messages the callback causes (for example
  // by following a link) are recorded after it.
  void Shown(const TShownMessage& message) {
    Messages.push_back(message);
    if (OnMessage) OnMessage(message);
  }
};

}  // namespace rf::test
