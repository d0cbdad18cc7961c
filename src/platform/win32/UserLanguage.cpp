/*
 * Passes the user's default Windows language id to IsGermanLanguageId and returns its answer.
 */
#include "platform/UserLanguage.h"

#include <windows.h>

namespace rf {

bool UserLanguageIsGerman() { return IsGermanLanguageId(GetUserDefaultLangID()); }

}  // namespace rf
