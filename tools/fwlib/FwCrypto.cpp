/*
 * Wraps OpenSSL for the firmware tools. It covers AES-128-CBC enciphering and deciphering of flash
 * images, AES-CMAC tags over enciphered images, key parsing from text, and the plaintext image
 * header. OpenSSL objects are held in unique_ptr with custom deleters, so every early return frees
 * them.
 */
#include "fwlib/FwCrypto.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace rf::fwtools {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

bool RunCbc(const TFwKey& key, const std::vector<uint8_t>& in, std::vector<uint8_t>* out, bool encipher) {
  // Padding is turned off below, so the input must be whole 16-byte blocks. The IV is fixed.
  if (in.size() % 16 != 0) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  const uint8_t iv[16] = {};
  if (EVP_CipherInit_ex2(ctx.get(), EVP_aes_128_cbc(), key.data(), iv, encipher ? 1 : 0, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return false;
  // The extra 16 bytes leave headroom for what Update and Final may write. The size check then
  // makes sure exactly the input's length came out.
  std::vector<uint8_t> result(in.size() + 16);
  int written = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx.get(), result.data(), &written, in.data(), static_cast<int>(in.size())) != 1) return false;
  if (EVP_CipherFinal_ex(ctx.get(), result.data() + written, &tail) != 1) return false;
  if (static_cast<size_t>(written + tail) != in.size()) return false;
  result.resize(in.size());
  *out = std::move(result);
  return true;
}

}  // namespace

bool ParseKey(const std::string& text, TFwKey* key) {
  std::istringstream lines(text);
  std::string line;
  std::string digits;
  while (std::getline(lines, line)) {
    const size_t first = line.find_first_not_of(" \t\r");
    // Blank lines and lines whose first non-blank is '#' are skipped. Elsewhere blanks are
    // dropped, and any other non-hex character, including a '#' after digits, fails the parse.
    if (first == std::string::npos || line[first] == '#') continue;
    for (char c : line) {
      if (std::isspace(static_cast<unsigned char>(c))) continue;
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      digits += c;
    }
  }
  if (digits.size() != 32) return false;
  // Two digits make each byte, with the first pair going to byte 0. The key is written only after
  // the digit count has passed.
  for (size_t i = 0; i < key->size(); ++i) (*key)[i] = static_cast<uint8_t>(std::stoul(digits.substr(i * 2, 2), nullptr, 16));
  return true;
}

bool ReadKeyFile(const std::string& path, TFwKey* key, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read key file " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (!ParseKey(text.str(), key)) {
    *error = "key file " + path + " does not hold exactly 32 hex digits";
    return false;
  }
  return true;
}

bool EncipherImage(const TFwKey& key, const std::vector<uint8_t>& plain, std::vector<uint8_t>* out) {
  return RunCbc(key, plain, out, true);
}

bool DecipherImage(const TFwKey& key, const std::vector<uint8_t>& enciphered, std::vector<uint8_t>* out) {
  return RunCbc(key, enciphered, out, false);
}

bool AesCmac(const TFwKey& key, const uint8_t* data, size_t count, TFwMac* mac) {
  std::unique_ptr<EVP_MAC, MacFree> algorithm(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_CMAC, nullptr));
  if (!algorithm) return false;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(algorithm.get()));
  if (!ctx) return false;
  // The array is non-const because OSSL_PARAM_construct_utf8_string takes a char*. The name
  // selects the CMAC's block cipher.
  char cipher[] = "AES-128-CBC";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) return false;
  // The update step is skipped for empty data.
  if (count > 0 && EVP_MAC_update(ctx.get(), data, count) != 1) return false;
  size_t written = 0;
  if (EVP_MAC_final(ctx.get(), mac->data(), &written, mac->size()) != 1) return false;
  return written == mac->size();
}

bool ImageMacs(const TFwKey& key, const std::vector<uint8_t>& enciphered, TFwMac* cmac1, TFwMac* cmac2) {
  if (enciphered.size() != kImageSize) return false;
  // cmac1 covers the first kImageHalfSize enciphered bytes and cmac2 the whole image, both under
  // the same key.
  return AesCmac(key, enciphered.data(), kImageHalfSize, cmac1) && AesCmac(key, enciphered.data(), kImageSize, cmac2);
}

void WriteImageHeader(std::vector<uint8_t>* plain, uint8_t major, uint8_t minor) {
  // A short buffer is grown so the header fits, and a longer one keeps everything after the
  // header.
  if (plain->size() < kImageHeaderSize) plain->resize(kImageHeaderSize);
  const uint8_t header[kImageHeaderSize] = {'V', 'T', 'F', 'W', major, minor, 0x00, 0x00};
  std::copy(header, header + kImageHeaderSize, plain->begin());
}

bool ReadImageHeader(const std::vector<uint8_t>& plain, uint8_t* major, uint8_t* minor) {
  if (plain.size() < kImageHeaderSize) return false;
  // Only the exact layout that WriteImageHeader writes is accepted, with both trailing bytes zero.
  if (plain[0] != 'V' || plain[1] != 'T' || plain[2] != 'F' || plain[3] != 'W' || plain[6] != 0 || plain[7] != 0)
    return false;
  *major = plain[4];
  *minor = plain[5];
  return true;
}

}  // namespace rf::fwtools
