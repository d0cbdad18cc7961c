#include "platform/UserLanguage.h"

#include <cstdlib>

namespace rf {

bool UserLanguageIsGerman() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return IsGermanLocaleName(value);
  }
  return false;
}

}  // namespace rf
