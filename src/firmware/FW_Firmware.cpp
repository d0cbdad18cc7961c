#include "firmware/FW_Firmware.h"

#include <algorithm>

#include "platform/Files.h"

namespace rf {

namespace {

constexpr std::string_view kSecValid = "SECVALID";
constexpr std::string_view kEpromValid = "EPROMVALID";
constexpr std::string_view kDfuValid = "DFUVALID";
constexpr std::string_view kDfuTag = "DFU_0B";
constexpr std::string_view kCsed = "CSED";
constexpr std::string_view kDesc = "DESC";

uint16_t Le16(const TBytes& data, size_t pos) {
  return static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
}

bool Fits(const TBytes& data, size_t pos, size_t count) {
  return pos <= data.size() && count <= data.size() - pos;
}

// Product ids read word by word from pos until a word 0x0000 or 0xFFFF. False
// when the list has no terminating word inside the container.
bool ReadProductIds(const TBytes& data, size_t pos, std::vector<uint16_t>* ids) {
  ids->clear();
  // One bit per possible id: a list as long as the container holds stays linear.
  std::vector<bool> seen(0x10000, false);
  for (; Fits(data, pos, 2); pos += 2) {
    const uint16_t id = Le16(data, pos);
    if (id == 0x0000 || id == 0xFFFF) return true;
    if (seen[id]) continue;
    seen[id] = true;
    ids->push_back(id);
  }
  return false;
}

// A USB string descriptor at pos: length byte (header included), type byte,
// then (length - 2) / 2 UTF-16LE code units. False when it does not lie
// inside the container.
bool ReadStringDescriptor(const TBytes& data, size_t pos, std::u16string* text) {
  text->clear();
  if (!Fits(data, pos, 1)) return false;
  const size_t length = data[pos];
  if (length <= 2) return true;
  const size_t units = (length - 2) / 2;
  if (!Fits(data, pos + 2, units * 2)) return false;
  for (size_t i = 0; i < units; ++i) text->push_back(static_cast<char16_t>(Le16(data, pos + 2 + i * 2)));
  return true;
}

// UTF-16 to the program's UTF-8 text; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

bool MagicAt(const TBytes& data, size_t pos, std::string_view magic) {
  return std::equal(magic.begin(), magic.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                    [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

}  // namespace

// --- loading ------------------------------------------------------------------

bool TFirmware::LoadFromFile(const std::string& fileName) {
  Kind = kFwKindNone;
  Status = kFwStatusMissing;
  if (fileName.empty()) return false;
  // Nobody may write the file while it is read (a held temporary copy can
  // still be read).
  TBytes bytes;
  switch (ReadFileBytes(fileName, kMinContainerSize, kMaxContainerSize, bytes)) {
    case TReadStatus::Missing:
      return false;
    case TReadStatus::SizeOutOfRange:
      Status = kFwStatusLayout;
      return false;
    case TReadStatus::Unreadable:
      Data.clear();
      Status = kFwStatusIo;
      return false;
    case TReadStatus::Ok:
      break;
  }
  Data = std::move(bytes);
  Status = kFwStatusOk;
  return true;
}

bool TFirmware::LoadFromBytes(TBytes bytes) {
  Kind = kFwKindNone;
  if (bytes.size() < kMinContainerSize || bytes.size() > kMaxContainerSize) {
    Status = kFwStatusLayout;
    return false;
  }
  Data = std::move(bytes);
  Status = kFwStatusOk;
  return true;
}

// --- validation and extraction -------------------------------------------------

bool TFirmware::Parse() {
  Kind = kFwKindNone;
  if (Data.empty() || Status != kFwStatusOk) return false;
  const size_t length = Data.size();

  if (length > kDfuImageSize && length <= kMaxContainerSize) {
    Status = kFwStatusLayout;
    if (!MagicAt(Data, length - kSecValid.size(), kSecValid)) return false;
    const int found = FindLastMagic(Data, kEpromValid);
    if (found < 0) return false;
    const size_t e = static_cast<size_t>(found);
    if (!Fits(Data, e, kTrailerVendorId + 2)) return false;
    std::vector<uint16_t> ids;
    if (!ReadProductIds(Data, e + kTrailerProductIds, &ids)) return false;

    Kind = kFwKindUpdate;
    Status = kFwStatusOk;
    Cmac1.assign(Data.begin() + static_cast<std::ptrdiff_t>(e + kTrailerCmac1),
                 Data.begin() + static_cast<std::ptrdiff_t>(e + kTrailerCmac1 + kAuthBlockSize));
    Cmac2.assign(Data.begin() + static_cast<std::ptrdiff_t>(e + kTrailerCmac2),
                 Data.begin() + static_cast<std::ptrdiff_t>(e + kTrailerCmac2 + kAuthBlockSize));
    VersionMinor = Data[e + kTrailerVersionMinor];
    VersionMajor = Data[e + kTrailerVersionMajor];
    VendorId = Le16(Data, e + kTrailerVendorId);
    ProductIds = std::move(ids);
    EepromBlock.assign(Data.begin() + static_cast<std::ptrdiff_t>(kEepromBlockOffset), Data.end());
    VendorText.clear();
    ProductText.clear();
    return true;
  }

  if (length == kDfuImageSize) {
    Status = kFwStatusLayout;
    const int d = FindFirstMagic(Data, kDfuValid);
    if (d < 0) return false;
    const int e = FindLastMagic(Data, kEpromValid);
    if (e < 0) return false;
    if (FindFirstMagic(Data, kDfuTag) < 0) return false;
    const int c = FindFirstMagic(Data, kCsed);
    if (c < 0) return false;
    const int s = FindFirstMagic(Data, kDesc);
    if (s < 0) return false;

    // Every read below stays inside the image, or the image is not valid.
    if (d < 2 || e < 2) return false;
    const size_t csed = static_cast<size_t>(c);
    const size_t desc = static_cast<size_t>(s);
    if (!Fits(Data, csed + kCsedVendorId, 2) || !Fits(Data, csed + kCsedVersionMajor, 1)) return false;
    std::vector<uint16_t> ids;
    if (!ReadProductIds(Data, csed + kCsedProductIds, &ids)) return false;
    if (!Fits(Data, desc + kDescProductString, 2)) return false;
    std::u16string vendorText;
    std::u16string productText;
    if (!ReadStringDescriptor(Data, Le16(Data, desc + kDescVendorString), &vendorText)) return false;
    if (!ReadStringDescriptor(Data, Le16(Data, desc + kDescProductString), &productText)) return false;

    Status = kFwStatusChecksum;
    if (ContainerCrc(Data, 0, d - 3) != Le16(Data, static_cast<size_t>(d - 2))) return false;
    if (ContainerCrc(Data, d + static_cast<int>(kDfuValid.size()), e - 3) != Le16(Data, static_cast<size_t>(e - 2)))
      return false;

    Kind = kFwKindDfu;
    Status = kFwStatusOk;
    VendorText = std::move(vendorText);
    ProductText = std::move(productText);
    VendorId = Le16(Data, csed + kCsedVendorId);
    ProductIds = std::move(ids);
    VersionMinor = Data[csed + kCsedVersionMinor];
    VersionMajor = Data[csed + kCsedVersionMajor];
    // What only an update container has does not survive from an earlier parse.
    EepromBlock.clear();
    Cmac1.clear();
    Cmac2.clear();
    return true;
  }

  return false;
}

std::string TFirmware::GetProductName() const {
  if (!ProductText.empty()) return Utf16ToUtf8(ProductText);
  if (!ProductIds.empty()) return ProductNameFor(VendorId, ProductIds.front());
  return "Vantor";
}

bool TFirmware::HasProductId(uint16_t productId) const {
  return std::find(ProductIds.begin(), ProductIds.end(), productId) != ProductIds.end();
}

bool IsValidFirmwareFile(const std::string& fileName) {
  TFirmware firmware;
  return firmware.LoadFromFile(fileName) && firmware.Parse() && firmware.Kind == kFwKindUpdate;
}

// --- product names and versions -----------------------------------------------

std::string ProductNameFor(uint16_t vendorId, uint16_t productId) {
  struct Row {
    uint16_t pid;
    const char* name;
  };
  static const Row kFamily[] = {
      {0x3A10, "Vantor 310 F"}, {0x3A12, "Vantor 310 F"}, {0x3A11, "Vantor 311 F"}, {0x3A20, "Vantor 510 F"},
      {0x3A21, "Vantor 511 F"}, {0x3A23, "Vantor 500 F"}, {0x3A50, "Vantor 290 F"},
  };
  const bool familyVendor = vendorId == 0xF1A9 || vendorId == 0x03F0 || vendorId == 0x17EF || vendorId == 0x04F2;
  if (familyVendor) {
    for (const Row& row : kFamily)
      if (row.pid == productId) return row.name;
  }
  if (vendorId == 0x03F0 && (productId == 0x104A || productId == 0x114A || productId == 0x124A))
    return "Vantor 290 F (HP)";
  if (vendorId == 0x17EF && productId == 0x6055) return "Vantor 290 F (Lenovo)";
  if (vendorId == 0x04F2 && productId == 0x0967) return "Vantor 290 F (Chicony)";
  return "Vantor";
}

bool IsOlder(uint32_t readerMajor, uint32_t readerMinor, uint32_t fwMajor, uint32_t fwMinor) {
  return readerMajor < fwMajor || (readerMajor == fwMajor && readerMinor < fwMinor);
}

// --- checksum, magic search, EEPROM records --------------------------------------

uint16_t ContainerCrc(const TBytes& data, int first, int last) {
  if (last < first || first < 0 || static_cast<size_t>(last) >= data.size()) return 0;
  uint16_t crc = 0;
  for (int i = first; i <= last; ++i) {
    uint8_t t = static_cast<uint8_t>(crc ^ data[static_cast<size_t>(i)]);
    t = static_cast<uint8_t>(t ^ (t << 4));
    crc = static_cast<uint16_t>((crc >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4));
  }
  return crc;
}

int FindFirstMagic(const TBytes& data, std::string_view magic) {
  if (magic.empty() || magic.size() > data.size()) return -1;
  for (size_t p = 0; p + magic.size() <= data.size(); ++p)
    if (MagicAt(data, p, magic)) return static_cast<int>(p);
  return -1;
}

int FindLastMagic(const TBytes& data, std::string_view magic) {
  if (magic.empty() || magic.size() > data.size()) return -1;
  for (size_t p = data.size() - magic.size() + 1; p-- > 0;)
    if (MagicAt(data, p, magic)) return static_cast<int>(p);
  return -1;
}

std::vector<TEepromRecord> EepromRecords(const TBytes& block) {
  std::vector<TEepromRecord> records;
  size_t pos = 0;
  while (block.size() - pos >= kEepromRecordHeaderSize) {
    const size_t length = Le16(block, pos + 8);
    if (length == 0x0000 || length == 0xFFFF) break;
    if (length > block.size() - pos) break;
    records.push_back({pos, length});
    pos += length;
  }
  return records;
}

}  // namespace rf
