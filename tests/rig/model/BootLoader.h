// The boot loader of a reader in DFU mode: the flash session behind the APDUs
// E0 F0 (start), E0 F1 (page), E0 FC (authentication blocks) and E0 FF
// (finish). It keeps the enciphered pages as they arrive, checks them with the
// device key and, after a successful finish, names the firmware version that
// the deciphered image carries. Not thread safe: the owning reader locks.
#pragma once
#include <cstdint>
#include <vector>

#include "BootCrypto.h"

namespace rig {

// Status words the boot loader answers.
enum : uint16_t {
  kSwOk = 0x9000,
  kSwWrongLength = 0x6700,
  kSwCmacMismatch = 0x6581,     // authentication blocks do not match the image (or, for 224 pages, block 2 is not zero)
  kSwNotAllowed = 0x6985,       // command out of sequence (no start, pages missing, not authenticated)
  kSwBadImage = 0x6A80,         // authenticated image without a firmware header
  kSwWrongAddress = 0x6A82,     // page out of order or beyond the flash
  kSwWrongP1P2 = 0x6B00,
  kSwInsNotSupported = 0x6D00,
  kSwClaNotSupported = 0x6E00,
};

constexpr int kPageSize = 128;
constexpr int kFullPageCount = 448;   // 57,344 bytes
constexpr int kHalfPageCount = 224;   // boot loaders 1.0 to 1.2: 28,672 bytes

// The number of pages a boot loader of this version takes.
int PageCountFor(uint8_t major, uint8_t minor);

class BootLoader {
public:
  BootLoader(const AesKey& key, int pageCount);

  // The device re-enumerated: the session in RAM is gone, the figures stay
  // for the rig's state until the next start.
  void PowerCycle();

  uint16_t Start();
  uint16_t Page(uint16_t address, const uint8_t* data);  // data: kPageSize bytes
  uint16_t Authenticate(const uint8_t* blocks);          // blocks: 32 bytes
  // On success the firmware version from the deciphered page 0.
  uint16_t Finish(uint8_t* major, uint8_t* minor);

  int PageCount() const { return pageCount_; }
  bool Active() const { return active_; }
  int PagesReceived() const { return pagesReceived_; }
  int AuthBlocksReceived() const { return authBlocksReceived_; }
  bool Authenticated() const { return authenticated_; }
  uint16_t LastAuthStatus() const { return lastAuthStatus_; }
  int Finishes() const { return finishes_; }
  const std::vector<uint8_t>& LastAuthBlocks() const { return lastAuthBlocks_; }

private:
  AesKey key_;
  int pageCount_;
  std::vector<uint8_t> image_;  // enciphered pages in arrival order
  bool active_ = false;         // E0 F0 seen since the last power cycle
  int pagesReceived_ = 0;
  int authBlocksReceived_ = 0;
  bool authenticated_ = false;
  uint16_t lastAuthStatus_ = 0;
  int finishes_ = 0;
  std::vector<uint8_t> lastAuthBlocks_;
};

}  // namespace rig
