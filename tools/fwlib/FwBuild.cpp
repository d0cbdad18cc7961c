/*
 * Builds the byte layouts of update containers and DFU images, and appends a container to an
 * executable. Both container builders follow one path. They check the product ids, turn the record
 * specs into bytes, encipher the plaintext image and compute its two CMACs, then lay everything
 * into a buffer prefilled with 0xFF. The result is parsed back with TFirmware before it is moved
 * into the caller's output. The three public builders write their output only on success, and on
 * each failure the error string holds the reason.
 */
#include "fwlib/FwBuild.h"

#include <algorithm>

#include "firmware/FW_AttachMarker.h"
#include "firmware/FW_Firmware.h"

namespace rf::fwtools {

namespace {

// Update container: E sits 138 bytes before the end, which leaves 56 bytes
// for the product-id list between E + 74 and "SECVALID".
constexpr size_t kTrailerSpan = 138;
// With the ids starting 74 bytes after E, as noted above, this is (138 - 74 - 8) / 2 - 1 = 27. The
// 56 bytes hold 28 slots and the last one stays free, so the zeroed trailer leaves a 0000 entry
// after a full list.
constexpr size_t kMaxUpdateProducts = (kTrailerSpan - kTrailerProductIds - 8) / 2 - 1;

// DFU image layout (all positions fixed).
constexpr size_t kDfuTagPos = 0x0000;
constexpr size_t kDfuCsedPos = 0x0010;
constexpr size_t kDfuDescPos = 0x0030;
constexpr size_t kDfuVendorStringPos = 0x0040;
constexpr size_t kDfuProductStringPos = 0x0080;
constexpr size_t kDfuStringsEnd = 0x0100;
constexpr size_t kDfuImagePos = 0x0100;
// With kImageSize at 57,344 (0xE000), this is 0x100 + 0xE000 + 2 = 0xE102. The two bytes at 0xE100
// hold the CRC of everything before them.
constexpr size_t kDfuValidPos = kDfuImagePos + kImageSize + 2;  // 0xE102, CRC in front
constexpr size_t kDfuRecordsPos = kDfuValidPos + 8;               // 0xE10A
// Records run from 0xE10A and must end by 0xEFEE, where their CRC sits. That leaves 0xEE4 = 3,812
// bytes for records.
constexpr size_t kDfuEpromValidPos = 0xEFF0;

void Put(Bytes* out, size_t pos, const std::string& text) { std::copy(text.begin(), text.end(), out->begin() + static_cast<std::ptrdiff_t>(pos)); }
void Put(Bytes* out, size_t pos, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), out->begin() + static_cast<std::ptrdiff_t>(pos)); }
void PutLe16(Bytes* out, size_t pos, uint16_t value) {
  (*out)[pos] = static_cast<uint8_t>(value & 0xFF);
  (*out)[pos + 1] = static_cast<uint8_t>(value >> 8);
}

// Decodes UTF-8; false for malformed input.
bool Utf8ToUtf16(const std::string& text, std::u16string* out) {
  // Example: "é" is C3 A9. C3 gives extra 1 and cp 0x03, then A9 adds its low six bits: (0x03 <<
  // 6) | 0x29 = 0xE9.
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    i += extra + 1;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Example: U+1F600 minus 0x10000 is 0xF600, giving the pair 0xD800 + 0x3D = 0xD83D and 0xDC00
    // + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
  }
  return true;
}

// A USB string descriptor (length, type 3, UTF-16LE text) of at most `room` bytes.
bool StringDescriptor(const std::string& text, size_t room, Bytes* out, std::string* error) {
  std::u16string units;
  if (!Utf8ToUtf16(text, &units)) {
    *error = "text is not UTF-8: " + text;
    return false;
  }
  // The length is two header bytes plus two per UTF-16 unit. In a DFU image the 64-byte vendor
  // slot allows 31 units and the 128-byte product slot allows 63.
  const size_t length = 2 + units.size() * 2;
  if (length > room || length > 255) {
    *error = "text too long for its string descriptor: " + text;
    return false;
  }
  out->assign(length, 0);
  (*out)[0] = static_cast<uint8_t>(length);
  (*out)[1] = 0x03;
  for (size_t i = 0; i < units.size(); ++i) PutLe16(out, 2 + i * 2, units[i]);
  return true;
}

bool RecordsBytes(const std::vector<TRecordSpec>& records, Bytes* out, std::string* error) {
  out->clear();
  for (const TRecordSpec& record : records) {
    if (record.Tag.size() > 6) {
      *error = "EEPROM record tag longer than 6 characters: " + record.Tag;
      return false;
    }
    if (kEepromRecordHeaderSize + record.Body.size() >= 0xFFFF) {
      *error = "EEPROM record too long: " + record.Tag;
      return false;
    }
    const Bytes bytes = RecordBytes(record);
    out->insert(out->end(), bytes.begin(), bytes.end());
  }
  return true;
}

bool CheckProductIds(const std::vector<uint16_t>& ids, size_t maxCount, std::string* error) {
  if (ids.empty()) {
    *error = "no product id given";
    return false;
  }
  if (ids.size() > maxCount) {
    *error = "too many product ids (at most " + std::to_string(maxCount) + ")";
    return false;
  }
  for (uint16_t id : ids) {
    // The stored id list ends at 0000 or FFFF, so either value inside it would cut the list short
    // on reading.
    if (id == 0x0000 || id == 0xFFFF) {
      *error = "product ids 0000 and FFFF end the list and cannot be listed";
      return false;
    }
  }
  return true;
}

// The image is enciphered first, and both CMACs are computed over the enciphered bytes.
bool EncipheredImage(const TPackOptions& options, Bytes* enciphered, TFwMac* cmac1, TFwMac* cmac2,
                     std::string* error) {
  Bytes plain;
  if (!PlainImageFor(options, &plain, error)) return false;
  if (!EncipherImage(options.Key, plain, enciphered) || !ImageMacs(options.Key, *enciphered, cmac1, cmac2)) {
    *error = "enciphering the flash image failed";
    return false;
  }
  return true;
}

// Reads the result back with the program's parser and compares what matters.
bool ReadsBack(const Bytes& bytes, int32_t kind, const TPackOptions& options, size_t recordCount, std::string* error) {
  TFirmware firmware;
  firmware.Data = bytes;
  // The expected ids keep the first occurrence of each id in input order, so an id given twice
  // must read back once.
  std::vector<uint16_t> expectedIds;
  for (uint16_t id : options.ProductIds)
    if (std::find(expectedIds.begin(), expectedIds.end(), id) == expectedIds.end()) expectedIds.push_back(id);
  bool ok = firmware.Parse() && firmware.Kind == kind && firmware.VersionMajor == options.VersionMajor &&
            firmware.VersionMinor == options.VersionMinor && firmware.VendorId == options.VendorId;
  // Only update containers are compared on product ids and record count. A DFU image is checked on
  // kind, version and vendor alone.
  if (ok && kind == kFwKindUpdate)
    ok = firmware.ProductIds == expectedIds && EepromRecords(firmware.EepromBlock).size() == recordCount;
  if (!ok) *error = "the built container does not read back as intended";
  return ok;
}

}  // namespace

TRecordSpec FilledRecord(const std::string& tag, uint16_t value, size_t totalLength) {
  TRecordSpec record{tag, value, {}};
  // Example: value 2 and totalLength 14 with an 11-byte header give a 3-byte body of 20 21 22. A
  // totalLength at or below the header size gives an empty body.
  const size_t bodySize = totalLength > kEepromRecordHeaderSize ? totalLength - kEepromRecordHeaderSize : 0;
  record.Body.resize(bodySize);
  for (size_t i = 0; i < bodySize; ++i) record.Body[i] = static_cast<uint8_t>(value * 0x10 + i);
  return record;
}

Bytes RecordBytes(const TRecordSpec& record) {
  Bytes out(kEepromRecordHeaderSize, 0x00);
  // Tags are cut or padded with blanks to exactly six bytes.
  std::string tag = record.Tag.substr(0, 6);
  tag.resize(6, ' ');
  Put(&out, 0, tag);
  out[6] = static_cast<uint8_t>(record.Value >> 8);
  out[7] = static_cast<uint8_t>(record.Value & 0xFF);
  PutLe16(&out, 8, static_cast<uint16_t>(kEepromRecordHeaderSize + record.Body.size()));
  out.insert(out.end(), record.Body.begin(), record.Body.end());
  return out;
}

bool PlainImageFor(const TPackOptions& options, Bytes* plain, std::string* error) {
  if (options.PlainImage.empty()) {
    // A generated image: a xorshift sequence seeded by the version, so two
    // versions never share an image.
    plain->assign(kImageSize, 0);
    // The seed mixes in (major << 8) | minor, so version 1.21 gives 0x0121. Each byte is the low
    // byte of the state after one xorshift step with shifts 13, 17 and 5.
    uint32_t state = 0x9E3779B9u ^ (static_cast<uint32_t>(options.VersionMajor) << 8 | options.VersionMinor);
    for (uint8_t& byte : *plain) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<uint8_t>(state);
    }
  } else if (options.PlainImage.size() == kImageSize) {
    *plain = options.PlainImage;
  } else {
    *error = "the plaintext image must be exactly " + std::to_string(kImageSize) + " bytes";
    return false;
  }
  // The header overwrites the start of both given and generated images, so the image always
  // carries the requested version.
  WriteImageHeader(plain, options.VersionMajor, options.VersionMinor);
  return true;
}

bool BuildUpdateContainer(const TPackOptions& options, Bytes* container, std::string* error) {
  const size_t size = options.ContainerSize;
  if (size <= kDfuImageSize || size > kMaxContainerSize) {
    *error = "an update container has 61441 to 61568 bytes";
    return false;
  }
  if (!CheckProductIds(options.ProductIds, kMaxUpdateProducts, error)) return false;
  Bytes records;
  if (!RecordsBytes(options.Records, &records, error)) return false;
  // E is where "EPROMVALID" starts. For the default 61,568 bytes, E is 61,430 and "SECVALID"
  // starts at 61,560.
  const size_t e = size - kTrailerSpan;
  if (kEepromBlockOffset + records.size() > e - 2) {
    *error = "the EEPROM records need " + std::to_string(records.size()) + " bytes, the container has room for " +
             std::to_string(e - 2 - kEepromBlockOffset);
    return false;
  }
  Bytes enciphered;
  TFwMac cmac1{};
  TFwMac cmac2{};
  if (!EncipheredImage(options, &enciphered, &cmac1, &cmac2, error)) return false;

  // The 0xFF fill stays in the gap between the records and E. The zero fill then clears the
  // trailer after the 10-byte "EPROMVALID", so unused product-id slots read as 0000.
  Bytes out(size, 0xFF);
  Put(&out, 0, enciphered);
  Put(&out, kEepromBlockOffset, records);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(e + 10), out.end(), 0x00);
  Put(&out, e, std::string("EPROMVALID"));
  std::copy(cmac1.begin(), cmac1.end(), out.begin() + static_cast<std::ptrdiff_t>(e + kTrailerCmac1));
  std::copy(cmac2.begin(), cmac2.end(), out.begin() + static_cast<std::ptrdiff_t>(e + kTrailerCmac2));
  out[e + kTrailerVersionMinor] = options.VersionMinor;
  out[e + kTrailerVersionMajor] = options.VersionMajor;
  PutLe16(&out, e + kTrailerVendorId, options.VendorId);
  for (size_t i = 0; i < options.ProductIds.size(); ++i) PutLe16(&out, e + kTrailerProductIds + i * 2, options.ProductIds[i]);
  Put(&out, size - 8, std::string("SECVALID"));

  if (!ReadsBack(out, kFwKindUpdate, options, options.Records.size(), error)) return false;
  *container = std::move(out);
  return true;
}

bool BuildDfuImage(const TPackOptions& options, Bytes* image, std::string* error) {
  if (!CheckProductIds(options.ProductIds, 1, error)) return false;
  Bytes records;
  if (!RecordsBytes(options.Records, &records, error)) return false;
  if (kDfuRecordsPos + records.size() > kDfuEpromValidPos - 2) {
    *error = "the EEPROM records do not fit into a DFU image";
    return false;
  }
  const uint16_t productId = options.ProductIds.front();
  Bytes vendorString;
  Bytes productString;
  const std::string productText =
      options.ProductText.empty() ? ProductNameFor(options.VendorId, productId) : options.ProductText;
  if (!StringDescriptor(options.VendorText, kDfuProductStringPos - kDfuVendorStringPos, &vendorString, error) ||
      !StringDescriptor(productText, kDfuStringsEnd - kDfuProductStringPos, &productString, error))
    return false;
  Bytes enciphered;
  TFwMac cmac1{};
  TFwMac cmac2{};
  if (!EncipheredImage(options, &enciphered, &cmac1, &cmac2, error)) return false;

  Bytes out(kDfuImageSize, 0xFF);
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kDfuImagePos), 0x00);
  Put(&out, kDfuTagPos, std::string("DFU_0B"));
  // "CSED", one spare byte, then the USB device descriptor of the DFU device.
  Put(&out, kDfuCsedPos, std::string("CSED"));
  // This is an 18-byte USB device descriptor with the vendor and product ids little-endian and the
  // version as minor then major. Placed at 0x15, it ends at 0x26, before DESC at 0x30.
  const Bytes device = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40,
                        static_cast<uint8_t>(options.VendorId & 0xFF), static_cast<uint8_t>(options.VendorId >> 8),
                        static_cast<uint8_t>(productId & 0xFF), static_cast<uint8_t>(productId >> 8),
                        options.VersionMinor, options.VersionMajor, 0x00, 0x00, 0x00, 0x01};
  Put(&out, kDfuCsedPos + 5, device);
  Put(&out, kDfuDescPos, std::string("DESC"));
  PutLe16(&out, kDfuDescPos + kDescVendorString, static_cast<uint16_t>(kDfuVendorStringPos));
  PutLe16(&out, kDfuDescPos + kDescProductString, static_cast<uint16_t>(kDfuProductStringPos));
  Put(&out, kDfuVendorStringPos, vendorString);
  Put(&out, kDfuProductStringPos, productString);
  Put(&out, kDfuImagePos, enciphered);
  Put(&out, kDfuValidPos, std::string("DFUVALID"));
  Put(&out, kDfuRecordsPos, records);
  Put(&out, kDfuEpromValidPos, std::string("EPROMVALID"));
  // The CRCs come last because they cover bytes written above. The end arguments 0xE0FF and 0xEFED
  // are the bytes just before each CRC's own two bytes.
  PutLe16(&out, kDfuValidPos - 2, ContainerCrc(out, 0, static_cast<int>(kDfuValidPos) - 3));
  PutLe16(&out, kDfuEpromValidPos - 2,
          ContainerCrc(out, static_cast<int>(kDfuRecordsPos), static_cast<int>(kDfuEpromValidPos) - 3));

  if (!ReadsBack(out, kFwKindDfu, options, options.Records.size(), error)) return false;
  *image = std::move(out);
  return true;
}

bool AttachContainer(const Bytes& executable, const Bytes& container, uint8_t headerKind,
                     const std::string& productName, uint8_t interfaceMode, Bytes* out, std::string* error) {
  if (headerKind != kAttachKindPlain && headerKind != kAttachKindWithInfo) {
    *error = "header kind must be 0 or 1";
    return false;
  }
  if (container.size() < kAttachMinLength || container.size() > 0xFFFFFF) {
    *error = "the container must have at least 61440 bytes";
    return false;
  }
  if (productName.size() > kAttachProductNameMax || productName.find('\0') != std::string::npos) {
    *error = "the product name has at most 47 characters";
    return false;
  }
  Bytes result = executable;
  // Pads with zeros to the next multiple of 16, so 1,000 bytes become 1,008. A size already on a
  // boundary is unchanged.
  result.resize((result.size() + 15) / 16 * 16, 0x00);
  const TAttachMarker marker = BuildAttachMarker();
  result.insert(result.end(), marker.begin(), marker.end());
  // The length is stored big-endian in three bytes, which is why containers above 0xFFFFFF are
  // refused.
  const size_t length = container.size();
  result.push_back(headerKind);
  result.push_back(static_cast<uint8_t>(length >> 16));
  result.push_back(static_cast<uint8_t>(length >> 8));
  result.push_back(static_cast<uint8_t>(length));
  if (headerKind == kAttachKindWithInfo) {
    // The mode goes in byte 0, bytes 1 to 3 stay zero and the name starts at byte 4. The rest of
    // the zero-filled record stays zero after the name.
    Bytes record(kAttachInfoRecordSize, 0x00);
    record[0] = interfaceMode;
    Put(&record, 4, productName);
    result.insert(result.end(), record.begin(), record.end());
  }
  result.insert(result.end(), container.begin(), container.end());
  *out = std::move(result);
  return true;
}

}  // namespace rf::fwtools
