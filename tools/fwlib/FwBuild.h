// Building firmware containers for the maker's own tools (fwpack, fwattach)
// and the test rig: update containers (kind 2), DFU images (kind 1) and the
// container attached to an executable. The layouts are described in
// tools/README.md; every container built here is read back with the
// program's own parser before it is handed out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fwlib/FwCrypto.h"

namespace rf::fwtools {

using Bytes = std::vector<uint8_t>;

// One EEPROM record: 6-character tag (shorter tags are padded with blanks),
// 16-bit header value (stored high byte first) and body. The stored length is
// 11 + body size.
struct TRecordSpec {
  std::string Tag;
  uint16_t Value = 0;
  Bytes Body;
};

struct TPackOptions {
  TFwKey Key{};
  uint8_t VersionMajor = 0;
  uint8_t VersionMinor = 0;
  uint16_t VendorId = 0;
  std::vector<uint16_t> ProductIds;
  std::vector<TRecordSpec> Records;
  Bytes PlainImage;                 // 57,344 bytes, header overwritten; empty: generated
  size_t ContainerSize = 61568;     // update container only: 61,441..61,568
  std::string VendorText = "Vantor";  // DFU image only (UTF-8)
  std::string ProductText;          // DFU image only (UTF-8); empty: the product name of the id
};

// A record of `totalLength` bytes (header included) whose body is a
// deterministic filler; totalLength 11..65534.
TRecordSpec FilledRecord(const std::string& tag, uint16_t value, size_t totalLength);
// The record as stored in the container.
Bytes RecordBytes(const TRecordSpec& record);

// The plaintext flash image: the given image or a generated one, with the
// image header for the version.
bool PlainImageFor(const TPackOptions& options, Bytes* plain, std::string* error);

bool BuildUpdateContainer(const TPackOptions& options, Bytes* container, std::string* error);
bool BuildDfuImage(const TPackOptions& options, Bytes* image, std::string* error);

// Appends the container to the executable: zero padding to the next 16-byte
// boundary, the marker, the header kind, the 3-byte length and, for kind 1,
// the information record (interface mode, product name of at most 47
// characters).
bool AttachContainer(const Bytes& executable, const Bytes& container, uint8_t headerKind,
                     const std::string& productName, uint8_t interfaceMode, Bytes* out, std::string* error);

}  // namespace rf::fwtools
