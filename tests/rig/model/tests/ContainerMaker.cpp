#include "ContainerMaker.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace rigtest {

namespace {

constexpr size_t kImageSize = 57344;
constexpr size_t kHalfImageSize = 28672;

std::vector<uint8_t> Encipher(const Key& key, const std::vector<uint8_t>& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const unsigned char iv[16] = {};
  std::vector<uint8_t> out(plain.size() + 16);
  int n = 0, tail = 0;
  bool ok = ctx && EVP_EncryptInit_ex2(ctx, EVP_aes_128_cbc(), key.data(), iv, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("encipher failed");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

FlashImage Seal(const Key& key, const std::vector<uint8_t>& plain) {
  FlashImage image;
  image.enciphered = Encipher(key, plain);
  image.cmac1 = Cmac(key, image.enciphered.data(), kHalfImageSize);
  image.cmac2 = Cmac(key, image.enciphered.data(), kImageSize);
  return image;
}

std::vector<uint8_t> PlainImage() {
  std::vector<uint8_t> plain(kImageSize);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return plain;
}

}  // namespace

std::array<uint8_t, 16> Cmac(const Key& key, const uint8_t* data, size_t size) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  char cipher[] = "AES-128-CBC";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                         OSSL_PARAM_construct_end()};
  std::array<uint8_t, 16> out{};
  size_t n = 0;
  bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
            EVP_MAC_update(ctx, data, size) == 1 && EVP_MAC_final(ctx, out.data(), &n, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (!ok || n != 16) throw std::runtime_error("cmac failed");
  return out;
}

FlashImage MakeFlashImage(const Key& key, uint8_t major, uint8_t minor) {
  std::vector<uint8_t> plain = PlainImage();
  const uint8_t header[8] = {'V', 'T', 'F', 'W', major, minor, 0, 0};
  std::copy(header, header + 8, plain.begin());
  return Seal(key, plain);
}

FlashImage MakeHeaderlessImage(const Key& key) {
  std::vector<uint8_t> plain = PlainImage();
  const uint8_t header[8] = {'X', 'T', 'F', 'W', 9, 9, 0, 0};
  std::copy(header, header + 8, plain.begin());
  return Seal(key, plain);
}

}  // namespace rigtest
