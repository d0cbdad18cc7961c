#include "platform/UserLanguage.h"

namespace rf {

bool IsGermanLanguageId(unsigned langId) { return (langId & 0xFFu) == 0x07u; }

bool IsGermanLocaleName(const std::string& locale) {
  if (locale.size() < 2 || locale[0] != 'd' || locale[1] != 'e') return false;
  if (locale.size() == 2) return true;
  const char next = locale[2];
  return next == '_' || next == '.' || next == '@';
}

}  // namespace rf
