#include "base/FW_Language.h"

#include "platform/Shell.h"
#include "platform/UserLanguage.h"

namespace rf {
namespace {

int32_t g_language = kLanguageEnglish;

}  // namespace

int32_t Language() { return g_language; }
void SetLanguage(int32_t language) { g_language = language; }

void InitLanguage() { g_language = UserLanguageIsGerman() ? kLanguageGerman : kLanguageEnglish; }

int LanguageIndex() { return g_language == kLanguageGerman ? 0 : 1; }

const std::string& LangText(const StringArray& message) { return message[static_cast<size_t>(LanguageIndex())]; }

std::string LanguageLinkText() { return g_language == kLanguageGerman ? kLinkToEnglish : kLinkToGerman; }

std::string SwitchLanguage() {
  g_language = g_language == kLanguageGerman ? kLanguageEnglish : kLanguageGerman;
  return LanguageLinkText();
}

bool OpenURL(const std::string& address) {
  if (address.empty()) return false;
  return ShellOpen(address);
}

}  // namespace rf
