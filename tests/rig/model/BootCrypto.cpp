#include "BootCrypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace rig {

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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AesCbc(bool encipher, const AesKey& key, const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  out->clear();
  if (size % 16 != 0 || size > static_cast<size_t>(INT32_MAX)) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  const unsigned char iv[16] = {};
  if (EVP_CipherInit_ex2(ctx.get(), EVP_aes_128_cbc(), key.data(), iv, encipher ? 1 : 0, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return false;
  std::vector<uint8_t> result(size + 16);
  int produced = 0;
  if (size > 0 && EVP_CipherUpdate(ctx.get(), result.data(), &produced, data, static_cast<int>(size)) != 1) return false;
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), result.data() + produced, &tail) != 1) return false;
  result.resize(static_cast<size_t>(produced + tail));
  if (result.size() != size) return false;
  *out = std::move(result);
  return true;
}

}  // namespace

bool ParseAesKey(const std::string& hex, AesKey* key) {
  AesKey parsed{};
  size_t digits = 0;
  for (char c : hex) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int v = HexValue(c);
    if (v < 0 || digits >= 32) return false;
    parsed[digits / 2] = static_cast<uint8_t>(parsed[digits / 2] << 4 | v);
    ++digits;
  }
  if (digits != 32) return false;
  *key = parsed;
  return true;
}

std::string AesKeyHex(const AesKey& key) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : key) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

bool AesCbcEncipher(const AesKey& key, const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  return AesCbc(true, key, data, size, out);
}

bool AesCbcDecipher(const AesKey& key, const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  return AesCbc(false, key, data, size, out);
}

bool AesCmac(const AesKey& key, const uint8_t* data, size_t size, AesBlock* mac) {
  std::unique_ptr<EVP_MAC, MacFree> cmac(EVP_MAC_fetch(nullptr, "CMAC", nullptr));
  if (!cmac) return false;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(cmac.get()));
  if (!ctx) return false;
  char cipherName[] = "AES-128-CBC";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipherName, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) return false;
  if (size > 0 && EVP_MAC_update(ctx.get(), data, size) != 1) return false;
  size_t produced = 0;
  AesBlock result{};
  if (EVP_MAC_final(ctx.get(), result.data(), &produced, result.size()) != 1 || produced != result.size()) return false;
  *mac = result;
  return true;
}

}  // namespace rig
