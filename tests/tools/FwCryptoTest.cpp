// Flash image enciphering and CMAC of the container tools.
#include <gtest/gtest.h>

#include "fwlib/FwCrypto.h"

namespace {

using namespace rf::fwtools;
using Bytes = std::vector<uint8_t>;

// Reads pairs of hex digits; an odd trailing digit is dropped, and std::stoul throws on a pair
// that is not hex.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

// A key text that fails to parse fails the calling test and leaves the returned key all zero.
TFwKey KeyOf(const std::string& hex) {
  TFwKey key{};
  EXPECT_TRUE(ParseKey(hex, &key));
  return key;
}

// The AES-128 key and 64-byte message used by the RFC 4493 CMAC examples.
const char kRfcKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kRfcMessage[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17"
    "ad2b417be66c3710";

TEST(AesCmac, Rfc4493Examples) {
  struct Case {
    size_t length;
    const char* mac;
  };
  // The lengths cover an empty message, one full block, a partial last block and four full blocks.
  const Case cases[] = {
      {0, "bb1d6929e95937287fa37d129b756746"},
      {16, "070a16b46b4d4144f79bdd9dd04a287c"},
      {40, "dfa66747de9ae63030ca32611497c827"},
      {64, "51f0bebf7e3b9d92fc49741779363cfe"},
  };
  const TFwKey key = KeyOf(kRfcKey);
  const Bytes message = Hex(kRfcMessage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TFwMac mac{};
    ASSERT_TRUE(AesCmac(key, message.data(), c.length, &mac));
    EXPECT_EQ(Bytes(mac.begin(), mac.end()), Hex(c.mac));
  }
}

TEST(ImageCipher, CbcWithZeroIvAndNoPadding) {
  // With a zero IV the first block is plain AES (FIPS-197 / SP 800-38A ECB vector),
  // the second is chained to the first.
  const TFwKey key = KeyOf(kRfcKey);
  // The first 64 hex digits are 32 bytes, two AES blocks, so the result has no padding block.
  const Bytes plain = Hex(std::string(kRfcMessage).substr(0, 64));
  Bytes enciphered;
  ASSERT_TRUE(EncipherImage(key, plain, &enciphered));
  ASSERT_EQ(enciphered.size(), 32u);  // no padding block
  EXPECT_EQ(Bytes(enciphered.begin(), enciphered.begin() + 16), Hex("3ad77bb40d7a3660a89ecaf32466ef97"));
  // Enciphering P2 XOR C1 alone, again from a zero IV, must give C2, which is exactly what CBC
  // chaining produces.
  Bytes second(plain.begin() + 16, plain.end());
  for (size_t i = 0; i < 16; ++i) second[i] ^= enciphered[i];
  Bytes chained;
  ASSERT_TRUE(EncipherImage(key, second, &chained));
  EXPECT_EQ(Bytes(enciphered.begin() + 16, enciphered.end()), chained);

  Bytes back;
  ASSERT_TRUE(DecipherImage(key, enciphered, &back));
  EXPECT_EQ(back, plain);
  EXPECT_FALSE(EncipherImage(key, Bytes(17, 0), &back));  // not a whole number of blocks
}

TEST(ImageCipher, MacsCoverHalfAndWholeImage) {
  const TFwKey key = KeyOf(kRfcKey);
  Bytes plain(kImageSize, 0x5A);
  WriteImageHeader(&plain, 1, 0x21);
  Bytes enciphered;
  ASSERT_TRUE(EncipherImage(key, plain, &enciphered));
  TFwMac cmac1{}, cmac2{}, half{}, whole{};
  // CMAC 1 covers the first 28672 enciphered bytes, half of the 57344-byte image, and CMAC 2
  // covers the whole; an image 16 bytes short is refused.
  ASSERT_TRUE(ImageMacs(key, enciphered, &cmac1, &cmac2));
  ASSERT_TRUE(AesCmac(key, enciphered.data(), 28672, &half));
  ASSERT_TRUE(AesCmac(key, enciphered.data(), 57344, &whole));
  EXPECT_EQ(cmac1, half);
  EXPECT_EQ(cmac2, whole);
  EXPECT_NE(cmac1, cmac2);
  EXPECT_FALSE(ImageMacs(key, Bytes(kImageSize - 16), &cmac1, &cmac2));
}

TEST(ImageHeader, WriteAndRead) {
  Bytes plain(64, 0xEE);
  // The header is "VTFW", major, minor and two zero bytes. Reading it fails once the magic is
  // altered or when fewer than 8 bytes are given.
  WriteImageHeader(&plain, 1, 0x21);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 8), Bytes({'V', 'T', 'F', 'W', 0x01, 0x21, 0x00, 0x00}));
  uint8_t major = 0, minor = 0;
  ASSERT_TRUE(ReadImageHeader(plain, &major, &minor));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0x21);
  plain[2] = 'X';
  EXPECT_FALSE(ReadImageHeader(plain, &major, &minor));
  EXPECT_FALSE(ReadImageHeader(Bytes(7, 0), &major, &minor));
}

TEST(FwKeyText, Forms) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Key text is 32 hex digits in either case. Spaces and line breaks are ignored and lines
  // starting with # after indentation are skipped, but a 0x prefix is refused.
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", true},
      {"2B7E1516 28AED2A6\nABF71588 09CF4F3C\n", true},
      {"# test key\n  # indented comment\n2b7e151628aed2a6abf7158809cf4f3c\n", true},
      {"2b7e151628aed2a6abf7158809cf4f3", false},     // 31 digits
      {"2b7e151628aed2a6abf7158809cf4f3c00", false},  // 34 digits
      {"2b7e151628aed2a6abf7158809cf4f3g", false},
      {"0x2b7e151628aed2a6abf7158809cf4f3c", false},
      {"", false},
  };
  for (const Case& c : cases) {
    TFwKey key{};
    EXPECT_EQ(ParseKey(c.text, &key), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(Bytes(key.begin(), key.end()), Hex(kRfcKey));
    }
  }
}

}  // namespace
