// The language of the user's desktop, as far as the program cares: German or not.
#pragma once
#include <string>

namespace rf {

// Windows language id: German when its low byte is 7 (LANG_GERMAN), whatever
// the country.
bool IsGermanLanguageId(unsigned langId);

// POSIX locale name ("de", "de_AT.UTF-8", "de@euro"): German when the language
// part is "de".
bool IsGermanLocaleName(const std::string& locale);

// Windows: GetUserDefaultLangID. POSIX: the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty decides.
bool UserLanguageIsGerman();

}  // namespace rf
