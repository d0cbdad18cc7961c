// A firmware container attached to the end of the program's executable file:
// the marker that announces it and the search that finds it.
//
// Layout, at a position m that is a multiple of 16 and at least 61,440 bytes
// before the end of the file:
//   m       16 bytes  marker
//   m + 16   1 byte   header kind: 0 = container follows, 1 = information record follows
//   m + 17   3 bytes  container length L, most significant byte first
//   m + 20  52 bytes  kind 1 only: interface mode (1), unused (3), product name (48, zero-padded)
//   then     L bytes  the container file, byte for byte
// Whatever follows the container (a signature block, for example) is ignored.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace rf {

constexpr size_t kAttachMarkerSize = 16;
constexpr size_t kAttachHeaderSize = 4;         // kind + 3-byte length
constexpr size_t kAttachInfoRecordSize = 52;
constexpr size_t kAttachProductNameField = 48;
constexpr size_t kAttachProductNameMax = 47;
constexpr uint8_t kAttachKindPlain = 0;
constexpr uint8_t kAttachKindWithInfo = 1;
constexpr uint8_t kAttachNoInterfaceMode = 255;
constexpr size_t kAttachMinLength = 61440;
constexpr size_t kAttachReadChunk = 64 * 1024;

using TAttachMarker = std::array<uint8_t, kAttachMarkerSize>;

// The marker, assembled at run time from its two scrambled halves. The plain
// value is kept nowhere in the program file.
TAttachMarker BuildAttachMarker();

// Looks for an attached container in the stream (the program's own file).
// The file is walked from its start in 16-byte blocks up to the last block
// that starts at least 61,440 bytes before its end; a block equal to the
// marker is followed by the header. Header kind 0 or 1 ends the walk: the
// container counts as found when L >= 61,440 and all L bytes lie in the
// file. Any other header kind is no attached container; the walk goes on in
// 16-byte steps from behind the header (4 bytes past a 16-byte boundary).
//
// On success the stream stands at the container's first byte and the out
// arguments hold its length and, for header kind 1, the product name (up to
// the first zero byte, at most 47 characters) and the interface mode. On
// failure they hold 0, "" and 255. The file is read in chunks of 64 KiB.
bool FindAttachedFirmware(std::istream& stream, uint32_t* length, std::string* productName, uint8_t* interfaceMode);

}  // namespace rf
