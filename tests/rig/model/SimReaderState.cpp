// The reader's command log and its state as the rig shows it (key names in
// README.md).
#include <ifdhandler.h>

#include <algorithm>
#include <cstring>

#include "SimReader.h"
#include "SimReaderDetail.h"

namespace rig {

using nlohmann::json;

namespace {

constexpr size_t kCommandLogLimit = 4096;
constexpr size_t kLoggedBytes = 16;

std::string Hex8(uint32_t value) { return Hex4(static_cast<uint16_t>(value >> 16)) + Hex4(static_cast<uint16_t>(value)); }

std::string LoggedHex(const Bytes& bytes) { return HexText(bytes.data(), std::min(bytes.size(), kLoggedBytes)); }

json VersionJson(uint8_t major, uint8_t minor, const std::string& text) {
  return {{"major", major}, {"minor", minor}, {"text", text}};
}

json IdentityJson(const UsbIdentity& id) {
  return {
      {"vid", Hex4(id.vid)},
      {"pid", Hex4(id.pid)},
      {"bcdDevice", Hex4(id.bcdDevice)},
      {"serial", id.serial},
      {"product", id.product},
      {"interfaceName", id.interfaceName},
  };
}

}  // namespace

void SimReader::Log(const char* type, uint32_t code, const Bytes& in, const Answer& answer, bool apdu,
                    const std::string& fault) {
  json entry = {{"seq", ++commandSeq_}, {"type", type}, {"rv", answer.rv}};
  if (std::strcmp(type, "attribute") == 0) entry["tag"] = Hex8(code);
  else if (code != 0) entry["code"] = Hex8(code);
  if (!in.empty()) {
    entry["in"] = LoggedHex(in);
    entry["inLen"] = in.size();
  }
  if (answer.rv == IFD_SUCCESS && !answer.data.empty()) {
    entry["out"] = LoggedHex(answer.data);
    entry["outLen"] = answer.data.size();
    if (apdu && answer.data.size() >= 2)
      entry["sw"] = Hex4(static_cast<uint16_t>(answer.data[answer.data.size() - 2] << 8 | answer.data.back()));
  }
  if (!fault.empty()) entry["fault"] = fault;
  entry["mode"] = ModeName(mode_);
  if (commands_.size() >= kCommandLogLimit) {
    commands_.pop_front();
    ++commandsDropped_;
  }
  commands_.push_back(std::move(entry));
}

json SimReader::FlashState() const {
  return {
      {"pageCount", boot_.PageCount()},
      {"active", boot_.Active()},
      {"pagesReceived", boot_.PagesReceived()},
      {"authBlocksReceived", boot_.AuthBlocksReceived()},
      {"lastAuthBlocks", HexText(boot_.LastAuthBlocks())},
      {"lastAuthStatus", boot_.LastAuthStatus() ? Hex4(boot_.LastAuthStatus()) : ""},
      {"authenticated", boot_.Authenticated()},
      {"finishes", boot_.Finishes()},
  };
}

json SimReader::State() const {
  std::lock_guard<std::mutex> lock(mu_);
  json faults = json::array();
  for (const Fault& f : faults_) {
    json entry = f.source;
    entry["fired"] = f.fired;
    entry["spent"] = f.Spent();
    faults.push_back(std::move(entry));
  }
  json eeprom = json::array();
  for (const Bytes& record : eeprom_) eeprom.push_back(detail::RecordJson(record));
  json commands = json::array();
  for (const json& c : commands_) commands.push_back(c);
  return {
      {"id", cfg_.id},
      {"mode", ModeName(mode_)},
      {"bootMode", ModeName(firmwareValid_ ? Mode::Normal : Mode::Dfu)},
      {"identity", IdentityJson(IdentityLocked(mode_ == Mode::Gone ? lastPresent_ : mode_))},
      {"identities", {{"normal", IdentityJson(IdentityLocked(Mode::Normal))},
                      {"dfu", IdentityJson(IdentityLocked(Mode::Dfu))}}},
      {"vendorName", cfg_.vendorName},
      {"driver", DriverName(cfg_.driver)},
      {"escapeEnabled", escapeEnabled_},
      {"driverOptions", driverOptions_},
      {"cardPresent", cardPresent_},
      {"powered", powered_},
      {"firmware", VersionJson(firmwareMajor_, firmwareMinor_, FirmwareVersionText(firmwareMajor_, firmwareMinor_))},
      {"bootloader", VersionJson(cfg_.bootMajor, cfg_.bootMinor, BootVersionText(cfg_.bootMajor, cfg_.bootMinor))},
      {"firmwareValid", firmwareValid_},
      {"flash", FlashState()},
      {"eeprom", std::move(eeprom)},
      {"eepromWrites", eepromWrites_},
      {"transition", {{"pending", transition_.pending}, {"delayMs", transition_.delayMs},
                      {"next", ModeName(transition_.next)}}},
      {"arrivals", arrivals_},
      {"connectRefusals", connectRefusals_},
      {"faults", std::move(faults)},
      {"commands", std::move(commands)},
      {"commandsDropped", commandsDropped_},
  };
}

}  // namespace rig
