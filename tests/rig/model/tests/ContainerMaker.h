// Test helper: builds a flash image the way the container tools do: a
// plaintext image of 448 pages whose page 0 starts "VTFW", major, minor, 0, 0,
// enciphered with AES-128-CBC (zero IV, no padding), and the two
// authentication blocks: AES-CMAC over the first 28,672 enciphered bytes and
// over all 57,344. It uses OpenSSL's EVP interfaces directly, not the model's
// wrappers, so a fault in those cannot hide in a matching fault here.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rigtest {

using Key = std::array<uint8_t, 16>;

struct FlashImage {
  std::vector<uint8_t> enciphered;  // 57,344 bytes
  std::array<uint8_t, 16> cmac1{};
  std::array<uint8_t, 16> cmac2{};
};

FlashImage MakeFlashImage(const Key& key, uint8_t major, uint8_t minor);

// The same steps for an image with a wrong header (no "VTFW").
FlashImage MakeHeaderlessImage(const Key& key);

// One-shot AES-CMAC through EVP_MAC.
std::array<uint8_t, 16> Cmac(const Key& key, const uint8_t* data, size_t size);

}  // namespace rigtest
