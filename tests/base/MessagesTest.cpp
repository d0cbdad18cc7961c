#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/FW_Language.h"
#include "base/FW_Messages.h"
#include "platform/UserLanguage.h"

namespace rf {
namespace {

// Restores the language a test started with.
class LanguageTest : public ::testing::Test {
protected:
  void TearDown() override { SetLanguage(saved_); }

private:
  int32_t saved_ = Language();
};

const StringArray* const kAllMessages[] = {
    &msgOK, &msgSubtitle, &msgNoDevice, &msgShowOnly, &msgVersion, &msgUpdateButton, &msgUpdating,
    &msgDoNotDisconnect, &msgFirmware, &msgDriver, &msgSerial, &msgBootLoader, &msgUnknown, &msgUpToDate,
    &msgUpdateSucceeded, &msgUpdateFailed, &msgAbout, &msgAboutText, &msgRightsHeading, &msgRightsNotice, &msgUsage,
    &msgUsageFile, &msgUsageSilent, &msgUsageIgnoreVersion, &msgUsageIgnoreDfu, &msgUsageIgnoreCcid,
    &msgUsageDefaultFile, &msgUsageInternal, &msgUsageSilentOnly, &msgUsageWarnCcid, &msgSupportTitle, &msgWebsite,
    &msgSupportContact, &msgSupportUrl, &msgFirmwareUrl, &msgHomeUrl, &msgViewLog, &msgBadBootloader,
    &msgCannotSwitchBack, &msgReplacement, &msgCaution, &msgReaderLost, &msgMsCcidMayFail, &msgUseMakerDriver,
    &msgMsCcidMayFailHp, &msgUseHpDriver, &msgVid, &msgPid, &msgCardPresent, &msgRemoveCard, &msgOtherFirmware,
    &msgDevices, &msgPressAction, &msgJumpAction,
};

TEST(MessageTable, EveryMessageHasBothTextsAndAnEmptyThirdSlot) {
  for (const StringArray* message : kAllMessages) {
    EXPECT_FALSE((*message)[0].empty()) << (*message)[1];
    EXPECT_FALSE((*message)[1].empty()) << (*message)[0];
    EXPECT_TRUE((*message)[2].empty()) << (*message)[1];
  }
}

TEST(MessageTable, SpotChecksInBothLanguages) {
  EXPECT_EQ(msgAbout[0], "\xC3\x9C" "ber");  // U+00DC as two UTF-8 bytes
  EXPECT_EQ(msgRemoveCard[0], "Bitte entfernen Sie die Chipkarte und <br>versuchen Sie es anschlie\xC3\x9F" "end erneut.");
  EXPECT_EQ(msgRemoveCard[1], "Please remove the card and try again.");
  EXPECT_EQ(msgUsageDefaultFile[0],
            "Falls nicht angegegen wird die erste .bin-Datei im Arbeitsordner verwendet.");  // as the maker wrote it
  EXPECT_EQ(msgUpdateFailed[1],
            "<b>Firmware update failed.</b><br><br>The device is now listed as DAL7 Adapter in the device list.<br>"
            "Select this device and repeat the firmware update.");
  EXPECT_EQ(msgSubtitle[1],
            "This program updates the firmware of <b>%s</b> devices to version <b>%s</b> "
            "<a>(more information...)</a>");
  EXPECT_EQ(msgOK[0], "&OK");
  EXPECT_EQ(msgRightsHeading[0], msgRightsHeading[1]);
}

TEST(MessageTable, WebAddressesAreEncryptedLinksToTheMakersHosts) {
  EXPECT_EQ(msgSupportUrl[0], std::string(kSupportSite) + "/?lang=de");
  EXPECT_EQ(msgSupportUrl[1], std::string(kSupportSite) + "/?lang=en");
  EXPECT_EQ(msgFirmwareUrl[0], std::string(kSupportSite) + "/firmware?lang=de");
  EXPECT_EQ(msgFirmwareUrl[1], std::string(kSupportSite) + "/firmware?lang=en");
  EXPECT_EQ(msgHomeUrl[0], kHomePage);
  EXPECT_EQ(msgHomeUrl[1], kHomePage);
  for (const StringArray* url : {&msgSupportUrl, &msgFirmwareUrl, &msgHomeUrl})
    for (int i = 0; i < 2; ++i) EXPECT_EQ((*url)[i].rfind("https://", 0), 0u) << (*url)[i];
}

TEST_F(LanguageTest, TheDriverWarningIsTheSameForBothVendorsInBothLanguages) {
  for (int32_t language : {kLanguageGerman, kLanguageEnglish}) {
    SetLanguage(language);
    EXPECT_EQ(LangText(msgMsCcidMayFail), LangText(msgMsCcidMayFailHp));
  }
}

TEST_F(LanguageTest, EveryLanguageValueButZeroIsEnglish) {
  const std::pair<int32_t, int> cases[] = {{0, 0}, {1, 1}, {2, 1}, {-1, 1}, {0x7FFFFFFF, 1}};
  for (const auto& [language, index] : cases) {
    SetLanguage(language);
    EXPECT_EQ(LanguageIndex(), index) << language;
    EXPECT_EQ(LangText(msgDriver), index == 0 ? "Treiber" : "Driver") << language;
  }
}

TEST_F(LanguageTest, TwoSwitchesReturnToTheStartingLanguageAndLink) {
  for (int32_t start : {kLanguageGerman, kLanguageEnglish}) {
    SetLanguage(start);
    const std::string startLink = LanguageLinkText();
    const std::string startText = LangText(msgSerial);
    EXPECT_EQ(startLink, start == kLanguageGerman ? "<a>English</a>" : "<a>Deutsch</a>");

    const std::string link = SwitchLanguage();
    EXPECT_NE(Language(), start);
    EXPECT_EQ(link, start == kLanguageGerman ? "<a>Deutsch</a>" : "<a>English</a>");
    EXPECT_NE(LangText(msgSerial), startText);

    EXPECT_EQ(SwitchLanguage(), startLink);
    EXPECT_EQ(Language(), start);
    EXPECT_EQ(LangText(msgSerial), startText);
  }
}

TEST(UserLanguage, GermanLanguageIdsWhateverTheCountry) {
  const std::pair<unsigned, bool> cases[] = {
      {0x0407, true},  {0x0C07, true},  {0x0807, true},  {0x1007, true}, {0x0007, true},
      {0x0409, false}, {0x0809, false}, {0x0410, false}, {0x0000, false}, {0x0417, false},
  };
  for (const auto& [id, german] : cases) EXPECT_EQ(IsGermanLanguageId(id), german) << std::hex << id;
}

TEST(UserLanguage, GermanLocaleNames) {
  const std::pair<const char*, bool> cases[] = {
      {"de", true},     {"de_DE.UTF-8", true}, {"de_AT", true}, {"de_CH.utf8", true}, {"de.UTF-8", true},
      {"de@euro", true}, {"den", false},       {"en_US.UTF-8", false}, {"C", false},  {"", false},
      {"nl_DE", false}, {"DE_de", false},
  };
  for (const auto& [name, german] : cases) EXPECT_EQ(IsGermanLocaleName(name), german) << name;
}

TEST_F(LanguageTest, TheFirstSetLocaleVariableDecides) {
  struct Env {
    std::optional<std::string> lcAll, lcMessages, lang;
    int32_t language;
  };
  const Env cases[] = {
      {"C", std::nullopt, "de_DE.UTF-8", kLanguageEnglish},
      {"", "de_AT.UTF-8", "en_GB.UTF-8", kLanguageGerman},
      {std::nullopt, std::nullopt, "de_CH", kLanguageGerman},
      {std::nullopt, "en_US", "de_DE", kLanguageEnglish},
      {std::nullopt, std::nullopt, std::nullopt, kLanguageEnglish},
  };
  for (const Env& env : cases) {
    test::EnvVar a("LC_ALL", env.lcAll), m("LC_MESSAGES", env.lcMessages), l("LANG", env.lang);
    InitLanguage();
    EXPECT_EQ(Language(), env.language) << env.lcAll.value_or("-") << " " << env.lcMessages.value_or("-") << " "
                                        << env.lang.value_or("-");
  }
}

TEST(FormatText, FillsEachPlaceInOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
    const char* result;
  };
  const Case cases[] = {
      {"Show %s devices only", {"Vantor"}, "Show Vantor devices only"},
      {"<b>%s</b> to <b>%s</b>", {"Vantor", "V1.01"}, "<b>Vantor</b> to <b>V1.01</b>"},
      {"%s%s", {"a", "b"}, "ab"},
      {"no places", {"x"}, "no places"},
      {"%s and %s", {"one"}, "one and %s"},
      {"%s-%s", {"%s", "x"}, "%s-x"},  // an argument is not filled again
      {"", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatText(c.text, c.args), c.result) << c.text;
}

TEST(OpenURL, AnEmptyAddressOpensNothing) { EXPECT_FALSE(OpenURL("")); }

}  // namespace
}  // namespace rf
