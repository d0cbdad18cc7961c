// The firmware container in memory: loading a container file, deciding its
// kind and validity, and the fields the rest of the program asks about
// (version, vendor and product ids, flash image, authentication blocks and
// EEPROM block). Also the product-name table, the version order and the walk
// over the EEPROM records that the EEPROM write reuses.
//
// The program only reads containers. No read goes outside the container: a
// container whose trailer, product-id list, checksum ranges or string
// descriptors would reach past its last byte is not valid (status 3).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pcsc/FW_SimplePCSCRaw.h"

namespace rf {

// Kind of the container held by a TFirmware.
constexpr int32_t kFwKindNone = 0;    // no valid container
constexpr int32_t kFwKindDfu = 1;     // DFU image: recognised, never downloaded
constexpr int32_t kFwKindUpdate = 2;  // update container: the only kind downloaded

// Status of the last load and parse.
constexpr int32_t kFwStatusOk = 0;
constexpr int32_t kFwStatusMissing = 1;   // file missing
constexpr int32_t kFwStatusIo = 2;        // opening or reading the file failed
constexpr int32_t kFwStatusLayout = 3;    // size or layout wrong
constexpr int32_t kFwStatusChecksum = 4;  // DFU image checksum wrong

// Sizes and positions of the container format.
constexpr size_t kDfuImageSize = 61440;           // 0xF000: exactly this size is a DFU image
constexpr size_t kMinContainerSize = 61440;
constexpr size_t kMaxContainerSize = 61568;       // 0xF080
constexpr size_t kFlashPageSize = 128;
constexpr size_t kFlashPageCount = 448;
constexpr size_t kFlashShortPageCount = 224;      // what boot loaders 1.0 to 1.2 receive
constexpr size_t kFlashImageSize = kFlashPageSize * kFlashPageCount;  // 57,344
constexpr size_t kEepromBlockOffset = 57424;      // 0xE050
constexpr size_t kAuthBlockSize = 16;
constexpr size_t kEepromRecordHeaderSize = 11;

// Trailer of an update container, relative to E (the last "EPROMVALID").
constexpr size_t kTrailerCmac1 = 10;
constexpr size_t kTrailerCmac2 = 26;
constexpr size_t kTrailerVersionMinor = 42;
constexpr size_t kTrailerVersionMajor = 43;
constexpr size_t kTrailerVendorId = 58;
constexpr size_t kTrailerProductIds = 74;

// Identity block of a DFU image, relative to C (the first "CSED").
constexpr size_t kCsedVendorId = 13;
constexpr size_t kCsedProductIds = 15;
constexpr size_t kCsedVersionMinor = 17;
constexpr size_t kCsedVersionMajor = 18;
// String table of a DFU image, relative to S (the first "DESC").
constexpr size_t kDescVendorString = 7;
constexpr size_t kDescProductString = 9;

class TFirmware {
public:
  TFirmware() = default;
  virtual ~TFirmware() = default;
  TFirmware(const TFirmware&) = delete;
  TFirmware& operator=(const TFirmware&) = delete;

  TBytes Data;                       // the whole container as loaded
  int32_t Kind = kFwKindNone;
  TBytes EepromBlock;                // update container: byte 57,424 to the end
  int32_t Status = kFwStatusOk;
  uint8_t VersionMajor = 0;
  uint8_t VersionMinor = 0;
  std::u16string VendorText;         // DFU image only
  std::u16string ProductText;        // DFU image only
  std::vector<uint16_t> ProductIds;  // order of first appearance, no duplicates
  uint16_t VendorId = 0;
  TBytes Cmac1;                      // update container only
  TBytes Cmac2;                      // update container only

  // Reads the file (UTF-8 name) into Data. Missing: Status 1; cannot open or
  // read: Status 2, Data emptied; size outside 61,440..61,568: Status 3, Data
  // unchanged. Kind is 0 afterwards in every case.
  bool LoadFromFile(const std::string& fileName);
  // The same for a container already in memory: size outside 61,440..61,568:
  // Status 3, Data unchanged; else Data := bytes, Status 0.
  bool LoadFromBytes(TBytes bytes);
  // Validates Data and fills the other fields. True when Kind is 1 or 2.
  // Does nothing (false, Status unchanged) after a failed load.
  bool Parse();
  int Size() const { return static_cast<int>(Data.size()); }
  // The product text of a DFU image, else the name of the first product id,
  // else "Vantor".
  std::string GetProductName() const;
  bool HasProductId(uint16_t productId) const;
};

// Loads and parses the file; true only for a valid update container (kind 2).
bool IsValidFirmwareFile(const std::string& fileName);

// The product-name table: "Vantor" unless a row matches both ids.
std::string ProductNameFor(uint16_t vendorId, uint16_t productId);

// CRC-16/KERMIT over data[first..last] (both included); 0 when last < first
// or when the range does not lie inside data.
uint16_t ContainerCrc(const TBytes& data, int first, int last);

// Smallest / largest position at which magic occurs in data; -1 when it does
// not occur or is empty.
int FindFirstMagic(const TBytes& data, std::string_view magic);
int FindLastMagic(const TBytes& data, std::string_view magic);

// Version order: true when the reader's version is below the firmware's
// (major first, then minor, both unsigned). Not applied to a reader in DFU
// mode, whose version is its boot loader's.
bool IsOlder(uint32_t readerMajor, uint32_t readerMinor, uint32_t fwMajor, uint32_t fwMinor);

// One EEPROM record inside an EEPROM block: the whole record, 11-byte header
// included.
struct TEepromRecord {
  size_t Offset = 0;
  size_t Length = 0;
};

// Walks the records of an EEPROM block from its first byte. The walk ends at a
// length of 0x0000 or 0xFFFF, at a record that would end beyond the block, or
// when fewer than 11 bytes remain.
std::vector<TEepromRecord> EepromRecords(const TBytes& block);

}  // namespace rf
