#include "base/FW_Messages.h"

namespace rf {

const StringArray msgOK = {
    "&OK",
    "&OK",
    ""};
const StringArray msgSubtitle = {
    "Dieses Programm aktualisiert die Firmware von <b>%s</b> Geräten auf Version <b>%s</b> <a>(mehr Informationen...)</a>",
    "This program updates the firmware of <b>%s</b> devices to version <b>%s</b> <a>(more information...)</a>",
    ""};
const StringArray msgNoDevice = {
    "Kein zu dieser Firmware passendes Gerät gefunden.",
    "No device found that matches this firmware.",
    ""};
const StringArray msgShowOnly = {
    "Nur %s Geräte anzeigen",
    "Show %s devices only",
    ""};
const StringArray msgVersion = {
    "Version",
    "Version",
    ""};
const StringArray msgUpdateButton = {
    "Firmware aktualisieren",
    "Update firmware",
    ""};
const StringArray msgUpdating = {
    "Das Gerät wird aktualisiert.",
    "The device is being updated.",
    ""};
const StringArray msgDoNotDisconnect = {
    "Entfernen Sie das Gerät nicht.",
    "Do not disconnect the device.",
    ""};
const StringArray msgFirmware = {
    "Firmware",
    "Firmware",
    ""};
const StringArray msgDriver = {
    "Treiber",
    "Driver",
    ""};
const StringArray msgSerial = {
    "Seriennummer",
    "Serial",
    ""};
const StringArray msgBootLoader = {
    "Bootloader",
    "Boot loader",
    ""};
const StringArray msgUnknown = {
    "Unbekannt",
    "Unknown",
    ""};
const StringArray msgUpToDate = {
    "aktuell",
    "up to date",
    ""};
const StringArray msgUpdateSucceeded = {
    "<b>Firmware erfolgreich aktualisiert.</b>",
    "<b>Firmware successfully updated.</b>",
    ""};
const StringArray msgUpdateFailed = {
    "<b>Firmware-Update fehlgeschlagen.</b><br><br>Das Gerät taucht jetzt als DAL7 Adapter in der Liste auf.<br>Wählen Sie dieses Gerät aus und wiederholen Sie das Firmware-Update.",
    "<b>Firmware update failed.</b><br><br>The device is now listed as DAL7 Adapter in the device list.<br>Select this device and repeat the firmware update.",
    ""};
const StringArray msgAbout = {
    "Über",
    "About",
    ""};
const StringArray msgAboutText = {
    "Das %s erlaubt die sichere Firmware-Aktualisierung von Corvanex Vantor Chipkartenlesern und DLA7 DFU Adaptern.",
    "The %s helps you performing a secure update of the firmware of Corvanex Vantor smart card readers and DLA7 DFU adapters.",
    ""};
const StringArray msgRightsHeading = {"Copyright", "Copyright", ""};
const StringArray msgRightsNotice = {kRightsNotice, kRightsNotice, ""};
const StringArray msgUsage = {
    "Benutzung",
    "Usage",
    ""};
const StringArray msgUsageFile = {
    "Der vollständige Pfad zur .bin-Datei, die die Firmware enthält",
    "The full path to the .bin file containing the firmware",
    ""};
const StringArray msgUsageSilent = {
    "Das Programm wird ohne Benutzerinteraktion ausgeführt.",
    "The tool is executed without user interaction.",
    ""};
const StringArray msgUsageIgnoreVersion = {
    "Geräte mit höherer Firmware-Version werden ebenfalls aktualisiert.",
    "Devices with a higher firmware version will also be updated.",
    ""};
const StringArray msgUsageIgnoreDfu = {
    "Geräte im DFU-Modus werden nicht aktualisiert.",
    "Devices in DFU mode will not be updated.",
    ""};
const StringArray msgUsageIgnoreCcid = {
    "Geräte, die den CCID-Treiber verwenden, werden nicht aktualisiert.",
    "Devices using the CCID driver will not be updated.",
    ""};
const StringArray msgUsageDefaultFile = {
    "Falls nicht angegegen wird die erste .bin-Datei im Arbeitsordner verwendet.",
    "If omitted, the first .bin file in the working folder is used.",
    ""};
const StringArray msgUsageInternal = {
    "Wird keine gültige Firmware-Datei gefunden, wird die interne Firmware verwendet.",
    "If no valid firmware file is found, the internal firmware is used.",
    ""};
const StringArray msgUsageSilentOnly = {
    "Die nachfolgenden Parameter gelten nur, wenn /silent angegeben wurde.",
    "The following parameters are only valid, if /silent is specified.",
    ""};
const StringArray msgUsageWarnCcid = {
    "Warnung angezeigt, wenn das Gerät verwendet die CCID-Treiber.",
    "Warning displayed if device uses the CCID driver.",
    ""};
const StringArray msgSupportTitle = {
    "Aktualisierungen und Unterstützung",
    "Updates and support",
    ""};
const StringArray msgWebsite = {
    "Die aktuellsten Versionen der Firmware und dieses Programms finden Sie auf unserer <a>Website</a>.",
    "The latest firmware binaries as well as the latest version of this tool can be found on our <a>website</a>.",
    ""};
const StringArray msgSupportContact = {
    "Bei Problemen wenden Sie sich bitte an unseren <a>technischen Support</a>.",
    "In case of technical problems, please contact our <a>support team</a>.",
    ""};
const StringArray msgSupportUrl = {std::string(kSupportSite) + "/?lang=de",
                                  std::string(kSupportSite) + "/?lang=en", ""};
const StringArray msgFirmwareUrl = {std::string(kSupportSite) + "/firmware?lang=de",
                                  std::string(kSupportSite) + "/firmware?lang=en", ""};
const StringArray msgHomeUrl = {std::string(kHomePage),
                                  std::string(kHomePage), ""};
const StringArray msgViewLog = {
    "<a>Klicken Sie hier, um die Log-Datei zu öffnen.</a>",
    "<a>Click here to view the log file.</a>",
    ""};
const StringArray msgBadBootloader = {
    "Dieses Gerät hat einen inkompatiblen Bootloader.",
    "This device has an incompatible bootloader.",
    ""};
const StringArray msgCannotSwitchBack = {
    "Dieses Gerät kann nicht mehr in den Arbeitsmodus zurückgeschaltet werden.",
    "This device cannot be switched back to normal operating mode.",
    ""};
const StringArray msgReplacement = {
    "Bitte wenden Sie sich an unseren <a>technischen Support</a>, um ein Ersatzgerät zu erhalten.",
    "Please contact our <a>technical support</a> to get a replacement unit.",
    ""};
const StringArray msgCaution = {
    "Vorsicht: Aktualisieren Sie keine Geräte, solange Sie damit keine Probleme haben!",
    "Caution: Don't update the firmware of any device unless you are having issues!",
    ""};
const StringArray msgReaderLost = {
    "Auf den Kartenleser kann nicht mehr zugegriffen werden.",
    "The card reader cannot be accessed anymore.",
    ""};
const StringArray msgMsCcidMayFail = {
    "Firmware-Update kann mit generischem MS CCID-Treiber fehlschlagen.",
    "Firmware update may fail with Generic MS CCID driver.",
    ""};
const StringArray msgUseMakerDriver = {
    "Bitte verwenden Sie für den Upgrade den Treiber des Herstellers",
    "Kindly upgrade to manufacturer driver.",
    ""};
const StringArray msgMsCcidMayFailHp = {
    "Firmware-Update kann mit generischem MS CCID-Treiber fehlschlagen.",
    "Firmware update may fail with Generic MS CCID driver.",
    ""};
const StringArray msgUseHpDriver = {
    "Bitte verwenden Sie für den Upgrade den HP Smartcard CCID Keyboard driver",
    "Kindly upgrade the smartcard reader to the HP Smartcard CCID Keyboard driver.",
    ""};
const StringArray msgVid = {
    "VID",
    "VID",
    ""};
const StringArray msgPid = {
    "PID",
    "PID",
    ""};
const StringArray msgCardPresent = {
    "Im Kartenleser befindet sich eine Chipkarte.",
    "A smart card is present in the card reader.",
    ""};
const StringArray msgRemoveCard = {
    "Bitte entfernen Sie die Chipkarte und <br>versuchen Sie es anschließend erneut.",
    "Please remove the card and try again.",
    ""};
const StringArray msgOtherFirmware = {
    "Andere Firmware verwenden.",
    "Use a different firmware.",
    ""};
const StringArray msgReportNeedsFile = {
    "Die Befehlszeile ist fehlerhaft: /report braucht einen Dateinamen.",
    "The command line is wrong: /report needs a file name.",
    ""};
const StringArray msgAnotherRun = {
    "Das Programm wird bereits ausgeführt. Es aktualisiert nur ein Lauf zur selben Zeit.",
    "Another run of the program is under way. Only one run at a time updates readers.",
    ""};
// The reason the session's end shows while a reader is flashed.
const StringArray msgFlashInProgress = {
    "Firmware-Aktualisierung läuft – Computer nicht ausschalten",
    "Firmware update in progress – do not switch off the computer",
    ""};
const StringArray msgBatteryLow = {
    "Der Akku ist nur noch zu %s geladen und wird nicht geladen. Schließen Sie das Netzteil an: Eine Aktualisierung, die der leere Akku unterbricht, lässt das Gerät ohne Firmware zurück.",
    "The battery is down to %s and not charging. Connect the power supply: an update that the empty battery interrupts leaves the device without its firmware.",
    ""};
const StringArray msgReaderUnchanged = {
    "Das Gerät wurde nicht verändert.",
    "The device has not been changed.",
    ""};
const StringArray msgDevices = {
    "Geräte",
    "Devices",
    ""};
const StringArray msgPressAction = {
    "Drücken",
    "Press",
    ""};
const StringArray msgJumpAction = {
    "Springen",
    "Jump",
    ""};


std::string FormatText(const std::string& text, const std::vector<std::string>& args) {
  std::string result;
  size_t next = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t place = text.find("%s", pos);
    if (place == std::string::npos || next >= args.size()) {
      result.append(text, pos, std::string::npos);
      break;
    }
    result.append(text, pos, place - pos);
    result += args[next++];
    pos = place + 2;
  }
  return result;
}

}  // namespace rf
