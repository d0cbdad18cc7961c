#include <gtest/gtest.h>

#include "BootCrypto.h"
#include "ContainerMaker.h"
#include "ReaderKit.h"

namespace rigtest {
namespace {

struct CmacVector {
  const char* message;
  const char* mac;
};

// RFC 4493, section 4: AES-128 key 2B7E1516..., messages of 0, 16, 40 and 64 bytes.
const CmacVector kRfc4493[] = {
    {"", "BB1D6929E95937287FA37D129B756746"},
    {"6BC1BEE22E409F96E93D7E117393172A", "070A16B46B4D4144F79BDD9DD04A287C"},
    {"6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E5130C81C46A35CE411",
     "DFA66747DE9AE63030CA32611497C827"},
    {"6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E5130C81C46A35CE411"
     "E5FBC1191A0A52EFF69F2445DF4F9B17AD2B417BE66C3710",
     "51F0BEBF7E3B9D92FC49741779363CFE"},
};

TEST(BootCrypto, CmacMatchesRfc4493Vectors) {
  rig::AesKey key{};
  ASSERT_TRUE(rig::ParseAesKey(kTestKeyHex, &key));
  for (const CmacVector& v : kRfc4493) {
    Bytes message = Hex(v.message);
    rig::AesBlock mac{};
    ASSERT_TRUE(rig::AesCmac(key, message.data(), message.size(), &mac)) << v.message;
    EXPECT_EQ(rig::HexText(mac.data(), mac.size()), v.mac) << "message of " << message.size() << " bytes";
  }
}

TEST(BootCrypto, CbcDeciphersWhatTheContainerToolsEncipher) {
  rig::AesKey key{};
  std::copy(kTestKey.begin(), kTestKey.end(), key.begin());
  FlashImage image = MakeFlashImage(kTestKey, 1, 0x21);
  std::vector<uint8_t> plain;
  ASSERT_TRUE(rig::AesCbcDecipher(key, image.enciphered.data(), 128, &plain));
  EXPECT_EQ(rig::HexText(plain.data(), 8), "5654465701210000");  // "VTFW", 1, 0x21, 0, 0

  std::vector<uint8_t> again;
  ASSERT_TRUE(rig::AesCbcEncipher(key, plain.data(), plain.size(), &again));
  EXPECT_TRUE(std::equal(again.begin(), again.end(), image.enciphered.begin()));
}

TEST(BootCrypto, RefusesPartialBlocksAndBadKeys) {
  rig::AesKey key{};
  std::vector<uint8_t> out;
  const uint8_t data[17] = {};
  EXPECT_FALSE(rig::AesCbcDecipher(key, data, 17, &out));
  EXPECT_TRUE(rig::ParseAesKey("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f", &key));
  EXPECT_EQ(rig::AesKeyHex(key), "000102030405060708090A0B0C0D0E0F");
  EXPECT_FALSE(rig::ParseAesKey("000102030405060708090A0B0C0D0E", &key));    // 15 bytes
  EXPECT_FALSE(rig::ParseAesKey("000102030405060708090A0B0C0D0E0F00", &key));  // 17 bytes
  EXPECT_FALSE(rig::ParseAesKey("000102030405060708090A0B0C0D0E0G", &key));
}

}  // namespace
}  // namespace rigtest
