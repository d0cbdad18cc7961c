// Fuzz target for the search of a container attached to the program's file:
// the marker is put into the input on a 16-byte boundary the first two bytes
// choose, and a container's worth of zero bytes follows the input, so the
// header, its kinds, the length and the information record are what the
// fuzzer works on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "firmware/FW_AttachMarker.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string file(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t at = std::min<size_t>((static_cast<size_t>(data[0]) << 8 | data[1]) * 16, file.size() / 16 * 16);
  const rf::TAttachMarker marker = rf::BuildAttachMarker();
  file.insert(at, reinterpret_cast<const char*>(marker.data()), marker.size());
  file.append(61440 + 256, '\0');

  std::istringstream stream(file);
  uint32_t length = 0;
  std::string productName;
  uint8_t interfaceMode = 0;
  if (rf::FindAttachedFirmware(stream, &length, &productName, &interfaceMode)) {
    Check(productName.size() <= 48);
    // The stream stands at the container: its length lies inside the file.
    const std::streamoff position = stream.tellg();
    Check(position >= 0 && static_cast<uint64_t>(position) + length <= file.size());
  }
  return 0;
}
