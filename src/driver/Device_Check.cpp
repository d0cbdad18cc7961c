#include "driver/Device_Check.h"

#include <cctype>

#include "base/FW_Format.h"

namespace rf {
namespace {

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A non-empty run of decimal digits; anything else (signs, blanks, hex) fails.
bool DecimalValue(const std::string& text, int32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  int32_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  value = result;
  return true;
}

// The four characters after "&Rev_" (case-sensitive) in a hardware id, or
// fewer when the id ends sooner; empty when there is no marker.
std::string RevisionText(const std::string& hardwareId) {
  static const std::string kMarker = "&Rev_";
  const size_t at = hardwareId.find(kMarker);
  if (at == std::string::npos) return std::string();
  return hardwareId.substr(at + kMarker.size(), 4);
}

// Major from the first two characters, minor from the last two of a
// four-character revision text.
bool SplitRevision(const std::string& text, int32_t& major, int32_t& minor) {
  int32_t high = 0, low = 0;
  if (!DecimalValue(text.substr(0, 2), high) || !DecimalValue(text.size() > 2 ? text.substr(2, 2) : "", low))
    return false;
  major = high;
  minor = low;
  return true;
}

}  // namespace

std::string DeviceIdPrefix(uint16_t vendorId, uint16_t productId) {
  return "USB\\VID_" + IntToHex(vendorId, 4) + "&PID_" + IntToHex(productId, 4);
}

bool ForEachMatchingDevice(IDeviceTree& tree, const std::string& prefix, const MatchingDeviceVisitor& visit) {
  if (!tree.Available()) return false;
  const std::unique_ptr<IDeviceSet> set = tree.OpenPresent();
  if (!set) return false;
  const std::string wanted = UpperCase(prefix);
  for (uint32_t index = 0; set->Select(index); ++index) {
    std::string id;
    if (!set->InstanceId(id)) continue;
    if (UpperCase(id).find(wanted) == std::string::npos) continue;
    if (!visit(*set, id)) break;
  }
  return true;
}

TDeviceChecker::TDeviceChecker() : TDeviceChecker(SystemDeviceTree()) {}

TDeviceChecker::TDeviceChecker(std::unique_ptr<IDeviceTree> tree) : tree_(std::move(tree)) {
  available_ = tree_ && tree_->Available();
}

TDeviceChecker::~TDeviceChecker() {
  available_ = false;
  tree_.reset();
}

bool TDeviceChecker::UsesClassDriver(uint16_t productId) {
  if (!available_) return false;
  bool classDriver = false;
  ForEachMatchingDevice(*tree_, DeviceIdPrefix(kMakerVendorId, productId), [&](IDeviceSet& set, const std::string&) {
    std::string service;
    if (!set.ServiceName(service)) return true;  // unreadable: ask the next device
    classDriver = service.find("USBCCID") != std::string::npos;
    return false;  // the first readable service name decides
  });
  return classDriver;
}

bool TDeviceChecker::ReadRevision(uint16_t productId, const std::string& serialNumber, int32_t& major,
                                  int32_t& minor) {
  if (!available_) return false;
  bool decided = false;  // the search stopped with an answer
  bool answer = false;
  bool haveCommon = false;
  int32_t common = 0;  // the revision all other devices so far agree on

  ForEachMatchingDevice(*tree_, DeviceIdPrefix(kMakerVendorId, productId), [&](IDeviceSet& set,
                                                                               const std::string& id) {
    // The serial number ends the instance id; the id is compared upper-cased.
    const std::string upper = UpperCase(id);
    const std::string tail =
        serialNumber.size() <= upper.size() ? upper.substr(upper.size() - serialNumber.size()) : upper;
    std::string hardwareId;
    if (!set.FirstHardwareId(hardwareId)) return true;
    const std::string revision = RevisionText(hardwareId);

    if (tail == serialNumber) {
      // The device itself: its revision alone decides.
      decided = true;
      answer = SplitRevision(revision, major, minor);
      if (!answer) major = minor = 0;
      return false;
    }

    // Another device of the same model: usable only while all agree.
    int32_t value = 0;
    if (!DecimalValue(revision, value) || value == 0 || (haveCommon && value != common)) {
      decided = true;
      answer = false;
      return false;
    }
    haveCommon = true;
    common = value;
    return true;
  });

  if (decided) return answer;
  if (!haveCommon) return false;
  std::string digits = std::to_string(common);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return SplitRevision(digits, major, minor);
}

}  // namespace rf
