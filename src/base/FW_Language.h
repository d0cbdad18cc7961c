// The language in use and the lookup of message texts; opening web addresses.
#pragma once
#include <cstdint>
#include <string>

#include "base/FW_Messages.h"

namespace rf {

constexpr int32_t kLanguageGerman = 0;
constexpr int32_t kLanguageEnglish = 1;

// The language link's captions: each names the language not in use.
inline constexpr char kLinkToEnglish[] = "<a>English</a>";  // shown while German is in use
inline constexpr char kLinkToGerman[] = "<a>Deutsch</a>";   // shown while English is in use

// The current language: 0 German, 1 English (English until InitLanguage).
int32_t Language();
void SetLanguage(int32_t language);

// Chooses the language from the user's desktop language (German or English).
void InitLanguage();

// 0 when Language is 0, else 1.
int LanguageIndex();

// The message's text in the current language.
const std::string& LangText(const StringArray& message);

// The language link's caption for the current language.
std::string LanguageLinkText();

// Switches to the other language and returns the link's new caption.
std::string SwitchLanguage();

// Asks the desktop to open address; false for an empty address or when the
// request could not be handed over.
bool OpenURL(const std::string& address);

}  // namespace rf
