// The message table: every text the window and its dialogs show, in German
// and English. Texts are UTF-8 and may hold the markup of the markup label
// ("<b>", "<br>", "<a>") and "%s" places that FormatText fills.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace rf {

// One message: [0] German, [1] English, [2] always empty and never shown.
using StringArray = std::array<std::string, 3>;

// The maker's web hosts, in one place.
inline constexpr char kSupportSite[] = "https://support.corvanex.example";
inline constexpr char kHomePage[] = "https://www.corvanex.example/";

// Texts that are the same in every language.
inline constexpr char kProgramTitle[] = "Vantor Firmware Update Tool";
inline constexpr char kLoadFirmwareTitle[] = "Load firmware file";
inline constexpr char kInvalidFirmwareFile[] = "The seleted file doesn't contain a valid firmware.";
// The rights notice: plain in the about dialog; in the main window's status
// bar the maker's name is the link to the home page.
inline constexpr char kRightsNotice[] = "© 2026 Corvanex. All rights reserved.";
inline constexpr char kRightsNoticeLink[] = "© 2026 <a>Corvanex</a>. All rights reserved.";

// The messages are objects with run-time construction: read them from code
// that runs after start-up, not from other static initialisers.
extern const StringArray msgOK;
extern const StringArray msgSubtitle;
extern const StringArray msgNoDevice;
extern const StringArray msgShowOnly;
extern const StringArray msgVersion;
extern const StringArray msgUpdateButton;
extern const StringArray msgUpdating;
extern const StringArray msgDoNotDisconnect;
extern const StringArray msgFirmware;
extern const StringArray msgDriver;
extern const StringArray msgSerial;
extern const StringArray msgBootLoader;
extern const StringArray msgUnknown;
extern const StringArray msgUpToDate;
extern const StringArray msgUpdateSucceeded;
extern const StringArray msgUpdateFailed;
extern const StringArray msgAbout;
extern const StringArray msgAboutText;
extern const StringArray msgRightsHeading;
// The rights notice as a message (the same text in both languages): kRightsNotice.
extern const StringArray msgRightsNotice;
extern const StringArray msgUsage;
extern const StringArray msgUsageFile;
extern const StringArray msgUsageSilent;
extern const StringArray msgUsageIgnoreVersion;
extern const StringArray msgUsageIgnoreDfu;
extern const StringArray msgUsageIgnoreCcid;
extern const StringArray msgUsageDefaultFile;
extern const StringArray msgUsageInternal;
extern const StringArray msgUsageSilentOnly;
extern const StringArray msgUsageWarnCcid;
extern const StringArray msgSupportTitle;
extern const StringArray msgWebsite;
extern const StringArray msgSupportContact;
extern const StringArray msgSupportUrl;
extern const StringArray msgFirmwareUrl;
extern const StringArray msgHomeUrl;
extern const StringArray msgViewLog;
extern const StringArray msgBadBootloader;
extern const StringArray msgCannotSwitchBack;
extern const StringArray msgReplacement;
extern const StringArray msgCaution;
extern const StringArray msgReaderLost;
extern const StringArray msgMsCcidMayFail;
extern const StringArray msgUseMakerDriver;
extern const StringArray msgMsCcidMayFailHp;
extern const StringArray msgUseHpDriver;
extern const StringArray msgVid;
extern const StringArray msgPid;
extern const StringArray msgCardPresent;
extern const StringArray msgRemoveCard;
extern const StringArray msgOtherFirmware;
extern const StringArray msgAnotherRun;
extern const StringArray msgReportNeedsFile;
extern const StringArray msgFlashInProgress;
extern const StringArray msgBatteryLow;
extern const StringArray msgReaderUnchanged;
// What screen readers are told of the window's self-drawn controls: the
// reader list's name, the names of a button's and a link's default action.
extern const StringArray msgDevices;
extern const StringArray msgPressAction;
extern const StringArray msgJumpAction;

// text with each "%s" replaced by the next argument, in order. A "%s" without
// an argument left stays as it is; arguments beyond the last "%s" are dropped.
std::string FormatText(const std::string& text, const std::vector<std::string>& args);

}  // namespace rf
