// The boot loader's cryptography: AES-128-CBC with a zero IV and no padding
// for the flash image, and AES-CMAC (RFC 4493) for the authentication blocks.
// Thin wrappers over OpenSSL's EVP interfaces; every failure is a false result.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rig {

using AesKey = std::array<uint8_t, 16>;
using AesBlock = std::array<uint8_t, 16>;

// Parses 32 hex digits (blanks allowed between them) into a key.
bool ParseAesKey(const std::string& hex, AesKey* key);
std::string AesKeyHex(const AesKey& key);

// AES-128-CBC, IV = 16 zero bytes, no padding: `size` must be a multiple of 16.
bool AesCbcEncipher(const AesKey& key, const uint8_t* data, size_t size, std::vector<uint8_t>* out);
bool AesCbcDecipher(const AesKey& key, const uint8_t* data, size_t size, std::vector<uint8_t>* out);

// AES-CMAC over any number of bytes (0 included).
bool AesCmac(const AesKey& key, const uint8_t* data, size_t size, AesBlock* mac);

}  // namespace rig
