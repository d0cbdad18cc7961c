// The readers the rig's IFD-handler bundle serves, read from its Info.plist:
// the vendor and product ids pcscd matches a hot-plugged USB device against,
// and the friendly name it builds the reader name from.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rig {

struct ReaderEntry {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string friendlyName;
};

class ReaderTable {
public:
  static bool Load(const std::string& plistPath, ReaderTable* out, std::string* error);

  std::optional<ReaderEntry> Find(uint16_t vid, uint16_t pid) const;
  const std::vector<ReaderEntry>& Entries() const { return entries_; }

  // The reader name pcscd gives a device without its " NN 00" tail:
  // "FRIENDLYNAME [interface] (serial)", each part only when present.
  static std::string NameStem(const std::string& friendlyName, const std::string& interfaceName,
                              const std::string& serial);

private:
  std::vector<ReaderEntry> entries_;
};

}  // namespace rig
