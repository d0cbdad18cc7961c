// Enciphering of the reader's flash image and its two authentication blocks,
// shared by the container tools and the reader rig's boot loader.
//
//   plaintext image  57,344 bytes (448 pages of 128); bytes 0..7 are the image
//                    header "VTFW", major, minor, 0x00, 0x00
//   enciphered image AES-128-CBC under the firmware key, IV = 16 zero bytes,
//                    no padding
//   Cmac1            AES-CMAC (RFC 4493) over the first 28,672 enciphered bytes
//                    (224 pages)
//   Cmac2            AES-CMAC over all 57,344 enciphered bytes
//
// Uses OpenSSL's libcrypto (EVP interfaces). Failures are values.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rf::fwtools {

using TFwKey = std::array<uint8_t, 16>;
using TFwMac = std::array<uint8_t, 16>;

constexpr size_t kImageSize = 57344;
constexpr size_t kImageHalfSize = 28672;
constexpr size_t kImageHeaderSize = 8;

// 32 hex digits; whitespace is ignored, as are lines whose first non-blank
// character is '#'. False for anything else.
bool ParseKey(const std::string& text, TFwKey* key);
// Reads a key file in the form ParseKey accepts.
bool ReadKeyFile(const std::string& path, TFwKey* key, std::string* error);

// AES-128-CBC with a zero IV and no padding; the length must be a multiple of 16.
bool EncipherImage(const TFwKey& key, const std::vector<uint8_t>& plain, std::vector<uint8_t>* out);
bool DecipherImage(const TFwKey& key, const std::vector<uint8_t>& enciphered, std::vector<uint8_t>* out);

// AES-CMAC (RFC 4493) over count bytes.
bool AesCmac(const TFwKey& key, const uint8_t* data, size_t count, TFwMac* mac);

// The two authentication blocks of an enciphered image of kImageSize bytes.
bool ImageMacs(const TFwKey& key, const std::vector<uint8_t>& enciphered, TFwMac* cmac1, TFwMac* cmac2);

// Writes / reads the image header of a plaintext image.
void WriteImageHeader(std::vector<uint8_t>* plain, uint8_t major, uint8_t minor);
bool ReadImageHeader(const std::vector<uint8_t>& plain, uint8_t* major, uint8_t* minor);

}  // namespace rf::fwtools
