#include "app/console/ConsoleView.h"

#include "app/FW_Report.h"

#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "base/FW_Messages.h"

namespace rf {
namespace {

const StringArray msgPhaseSwitch = {"Wechsel in den DFU-Modus", "Switching to DFU mode", ""};
const StringArray msgPhaseWaitDfu = {"Warten auf das Gerät im DFU-Modus", "Waiting for the device in DFU mode", ""};
const StringArray msgPhaseFlash = {"Schreiben der Firmware", "Writing firmware", ""};
const StringArray msgPhaseWaitReader = {"Warten auf das Lesegerät", "Waiting for the reader", ""};
const StringArray msgPhaseRecords = {"Schreiben der Konfiguration", "Writing configuration", ""};
const StringArray msgPhaseDone = {"Fertig", "Done", ""};
const StringArray msgSummaryUpdated = {"von %s auf %s aktualisiert", "updated from %s to %s", ""};
const StringArray msgSummaryDfuUpdated = {"aus dem DFU-Modus auf %s aktualisiert", "updated from DFU mode to %s", ""};
const StringArray msgSummaryFailed = {"Aktualisierung fehlgeschlagen (siehe %s)", "update failed (see %s)", ""};

// Characters on the screen: UTF-8 continuation bytes take no column.
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  return columns;
}

std::string Percent(int32_t percent) {
  std::string text = std::to_string(percent) + "%";
  return std::string(text.size() < 4 ? 4 - text.size() : 0, ' ') + text;
}

}  // namespace

std::string MarkupToPlainText(const std::string& text) {
  std::string plain;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      const size_t end = text.find('>', i);
      if (end != std::string::npos) {
        if (text.compare(i, end - i + 1, "<br>") == 0) plain += '\n';
        i = end + 1;
        continue;
      }
    }
    plain += text[i++];
  }
  return plain;
}

std::string UpdatePhaseText(int32_t percent) {
  if (percent < 5) return LangText(msgPhaseSwitch);
  if (percent < 15) return LangText(msgPhaseWaitDfu);
  if (percent < 80) return LangText(msgPhaseFlash);
  if (percent < 90) return LangText(msgPhaseWaitReader);
  if (percent < 100) return LangText(msgPhaseRecords);
  return LangText(msgPhaseDone);
}

std::string TerminalText(const std::string& text, bool keepLineBreaks) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    const auto b = static_cast<unsigned char>(text[i]);
    const bool control = length == 0 || (length == 1 && (b < 0x20 || b == 0x7F) && !(keepLineBreaks && b == '\n')) ||
                         (length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F);
    if (control)
      out += '?';
    else
      out.append(text, i, length);
    i += length == 0 ? 1 : length;
  }
  return out;
}

void TConsoleView::ShowError(const std::string& text, const TMessageLinkHandler&) {
  err_ << TerminalText(MarkupToPlainText(text), true) << '\n';
  err_.flush();
}

void TConsoleView::ShowInformation(const std::string& text, const TMessageLinkHandler&) {
  out_ << TerminalText(MarkupToPlainText(text), true) << '\n';
  out_.flush();
}

void TConsoleView::BatchUpdateStarted(const std::string& reader, bool dfu, const std::string& fromVersion,
                                      const std::string& toVersion) {
  runs_.push_back({TerminalText(reader), dfu, fromVersion, toVersion, false, false});
  lastPhase_.clear();
  lastPercent_ = -1;
  drawnWidth_ = 0;
  DrawProgress(0);
}

void TConsoleView::BatchUpdateProgress(int32_t percent) {
  if (runs_.empty() || runs_.back().Done) return;
  DrawProgress(percent);
}

void TConsoleView::DrawProgress(int32_t percent) {
  const std::string phase = UpdatePhaseText(percent);
  if (phase == lastPhase_ && percent == lastPercent_) return;
  const std::string line = runs_.back().Reader + ": " + phase + " " + Percent(percent);
  if (terminal_) {
    // Redrawn in place; blanks wipe what a longer earlier text left.
    const size_t width = Columns(line);
    out_ << '\r' << line << std::string(drawnWidth_ > width ? drawnWidth_ - width : 0, ' ');
    drawnWidth_ = width;
    out_.flush();
  } else if (phase != lastPhase_) {
    out_ << line << '\n';
    out_.flush();
  }
  lastPhase_ = phase;
  lastPercent_ = percent;
}

void TConsoleView::BatchUpdateEnded(bool succeeded) {
  if (runs_.empty() || runs_.back().Done) return;
  if (succeeded) DrawProgress(100);
  if (terminal_) out_ << '\n';
  out_.flush();
  runs_.back().Done = true;
  runs_.back().Succeeded = succeeded;
}

std::vector<std::string> TConsoleView::SummaryLines() const {
  std::vector<std::string> lines;
  for (const TRun& run : runs_) {
    std::string outcome;
    if (!run.Succeeded)
      outcome = FormatText(LangText(msgSummaryFailed), {LogFileName()});
    else if (run.Dfu)
      outcome = FormatText(LangText(msgSummaryDfuUpdated), {run.To});
    else
      outcome = FormatText(LangText(msgSummaryUpdated), {run.From, run.To});
    lines.push_back(run.Reader + ": " + outcome);
  }
  return lines;
}

}  // namespace rf
