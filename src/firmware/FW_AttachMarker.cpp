#include "firmware/FW_AttachMarker.h"

#include <algorithm>
#include <vector>

namespace rf {

namespace {

// The marker is kAttachMaskA XOR kAttachMaskB, byte by byte. Both tables are
// read through volatile pointers so the compiler cannot fold them into the
// plain value at build time.
const uint8_t kAttachMaskA[kAttachMarkerSize] = {
    0x11, 0xCC, 0x9A, 0x36, 0x59, 0xFC, 0x65, 0xD2, 0xA1, 0x8B, 0xFC, 0xCA, 0xEE, 0xA4, 0x38, 0x3E,
};
const uint8_t kAttachMaskB[kAttachMarkerSize] = {
    0x06, 0x8F, 0xF7, 0x80, 0x7A, 0xE7, 0xDA, 0x14, 0xA8, 0xCB, 0xDE, 0x1A, 0x68, 0xFB, 0xBD, 0x30,
};

// Random access to the stream through one 64 KiB window; the walk moves
// forward, so each part of the file is read once.
class TChunkReader {
public:
  TChunkReader(std::istream& stream, uint64_t size) : Stream(stream), StreamSize(size), Window(kAttachReadChunk) {}

  // Copies count bytes at pos; false when they do not all exist.
  bool Read(uint64_t pos, uint8_t* out, size_t count) {
    if (pos > StreamSize || count > StreamSize - pos) return false;
    if (pos < WindowStart || pos + count > WindowStart + WindowLength) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(Window.size(), StreamSize - pos));
      Stream.clear();
      Stream.seekg(static_cast<std::streamoff>(pos));
      Stream.read(reinterpret_cast<char*>(Window.data()), static_cast<std::streamsize>(want));
      WindowStart = pos;
      WindowLength = Stream.gcount() > 0 ? static_cast<size_t>(Stream.gcount()) : 0;
      if (count > WindowLength) return false;
    }
    std::copy_n(Window.begin() + static_cast<std::ptrdiff_t>(pos - WindowStart), count, out);
    return true;
  }

private:
  std::istream& Stream;
  uint64_t StreamSize;
  std::vector<uint8_t> Window;
  uint64_t WindowStart = 0;
  size_t WindowLength = 0;
};

}  // namespace

TAttachMarker BuildAttachMarker() {
  const volatile uint8_t* a = kAttachMaskA;
  const volatile uint8_t* b = kAttachMaskB;
  TAttachMarker marker{};
  for (size_t i = 0; i < kAttachMarkerSize; ++i) marker[i] = static_cast<uint8_t>(a[i] ^ b[i]);
  return marker;
}

bool FindAttachedFirmware(std::istream& stream, uint32_t* length, std::string* productName, uint8_t* interfaceMode) {
  *length = 0;
  productName->clear();
  *interfaceMode = kAttachNoInterfaceMode;

  stream.clear();
  stream.seekg(0, std::ios::end);
  const std::streamoff end = stream.tellg();
  if (!stream || end < 0) return false;
  const int64_t size = end;

  const TAttachMarker marker = BuildAttachMarker();
  // Last block index; the division rounds toward zero, also for small files.
  const int64_t last = (size - static_cast<int64_t>(kAttachMinLength)) / 16;
  TChunkReader reader(stream, static_cast<uint64_t>(size));
  uint64_t pos = 0;
  uint8_t block[kAttachMarkerSize];
  for (int64_t b = 0; b <= last; ++b) {
    if (!reader.Read(pos, block, sizeof block)) return false;
    pos += sizeof block;
    if (!std::equal(marker.begin(), marker.end(), block)) continue;

    uint8_t header[kAttachHeaderSize];
    if (!reader.Read(pos, header, sizeof header)) return false;
    pos += sizeof header;
    const uint8_t kind = header[0];
    const uint32_t containerLength = static_cast<uint32_t>(header[1]) << 16 | static_cast<uint32_t>(header[2]) << 8 | header[3];
    if (kind != kAttachKindPlain && kind != kAttachKindWithInfo) continue;  // not an attached container

    std::string name;
    uint8_t mode = kAttachNoInterfaceMode;
    if (kind == kAttachKindWithInfo) {
      uint8_t record[kAttachInfoRecordSize];
      if (!reader.Read(pos, record, sizeof record)) return false;
      pos += sizeof record;
      mode = record[0];
      const uint8_t* text = record + 4;
      const size_t n = static_cast<size_t>(std::find(text, text + kAttachProductNameMax, 0) - text);
      name.assign(reinterpret_cast<const char*>(text), n);
    }
    // The whole container must be in the file.
    if (containerLength < kAttachMinLength || containerLength > static_cast<uint64_t>(size) - pos) return false;

    stream.clear();
    stream.seekg(static_cast<std::streamoff>(pos));
    if (!stream) return false;
    *length = containerLength;
    *productName = std::move(name);
    *interfaceMode = mode;
    return true;
  }
  return false;
}

}  // namespace rf
