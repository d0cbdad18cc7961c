#include "app/console/ConsoleView.h"

namespace rf {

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

void TConsoleView::ShowError(const std::string& text, const TMessageLinkHandler&) {
  err_ << MarkupToPlainText(text) << '\n';
  err_.flush();
}

void TConsoleView::ShowInformation(const std::string& text, const TMessageLinkHandler&) {
  out_ << MarkupToPlainText(text) << '\n';
  out_.flush();
}

}  // namespace rf
