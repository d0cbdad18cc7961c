#include "BootLoader.h"

#include <algorithm>
#include <cstring>

namespace rig {

namespace {

// The first authentication block covers the first half of the flash image,
// the second one (448 pages only) all of it.
constexpr size_t kHalfImageSize = static_cast<size_t>(kHalfPageCount) * kPageSize;
constexpr size_t kFullImageSize = static_cast<size_t>(kFullPageCount) * kPageSize;

bool MacMatches(const AesKey& key, const std::vector<uint8_t>& image, size_t size, const uint8_t* expected) {
  AesBlock mac{};
  if (!AesCmac(key, image.data(), size, &mac)) return false;
  // Constant time is not a concern for a simulated device; equality is.
  return std::memcmp(mac.data(), expected, mac.size()) == 0;
}

}  // namespace

int PageCountFor(uint8_t major, uint8_t minor) {
  return (major == 1 && minor <= 2) ? kHalfPageCount : kFullPageCount;
}

BootLoader::BootLoader(const AesKey& key, int pageCount) : key_(key), pageCount_(pageCount) {}

void BootLoader::PowerCycle() {
  active_ = false;
  authenticated_ = false;
}

uint16_t BootLoader::Start() {
  // Erasing starts here: whatever the flash held is gone.
  active_ = true;
  image_.clear();
  image_.reserve(static_cast<size_t>(pageCount_) * kPageSize);
  pagesReceived_ = 0;
  authBlocksReceived_ = 0;
  authenticated_ = false;
  lastAuthStatus_ = 0;
  lastAuthBlocks_.clear();
  return kSwOk;
}

uint16_t BootLoader::Page(uint16_t address, const uint8_t* data) {
  if (!active_) return kSwNotAllowed;
  if (address != pagesReceived_ * kPageSize || pagesReceived_ >= pageCount_) return kSwWrongAddress;
  image_.insert(image_.end(), data, data + kPageSize);
  ++pagesReceived_;
  authenticated_ = false;
  return kSwOk;
}

uint16_t BootLoader::Authenticate(const uint8_t* blocks) {
  if (!active_ || pagesReceived_ != pageCount_) return kSwNotAllowed;
  ++authBlocksReceived_;
  lastAuthBlocks_.assign(blocks, blocks + 32);
  bool ok = MacMatches(key_, image_, kHalfImageSize, blocks);
  if (pageCount_ == kFullPageCount) {
    ok = ok && MacMatches(key_, image_, kFullImageSize, blocks + 16);
  } else {
    // A 224-page boot loader has no second MAC: the second block must be
    // 16 zero bytes, and anything else is refused like a wrong MAC.
    ok = ok && std::all_of(blocks + 16, blocks + 32, [](uint8_t b) { return b == 0; });
  }
  authenticated_ = ok;
  lastAuthStatus_ = ok ? kSwOk : kSwCmacMismatch;
  return lastAuthStatus_;
}

uint16_t BootLoader::Finish(uint8_t* major, uint8_t* minor) {
  if (!active_ || !authenticated_) return kSwNotAllowed;
  std::vector<uint8_t> page0;
  if (!AesCbcDecipher(key_, image_.data(), kPageSize, &page0)) return kSwBadImage;
  if (std::memcmp(page0.data(), "VTFW", 4) != 0) return kSwBadImage;
  *major = page0[4];
  *minor = page0[5];
  active_ = false;
  ++finishes_;
  return kSwOk;
}

}  // namespace rig
