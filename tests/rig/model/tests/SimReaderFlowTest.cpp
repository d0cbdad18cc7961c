// A whole update at the model level: identification, detach, DFU mode, flash,
// finish, return in normal mode, EEPROM records; and what the boot loader
// refuses on the way.
#include <gtest/gtest.h>

#include "ReaderKit.h"

namespace rigtest {
namespace {

using rig::Mode;

// Boot loader version text, read by position: characters 0 and 2 must be single digits. pages is
// how many pages that loader takes, 224 or 448.
struct LoaderCase {
  const char* bootloader;
  int pages;
};

class FullUpdate : public ::testing::TestWithParam<LoaderCase> {};

// Walks one reader through the whole update. Each step depends on the mode the previous one left,
// so the steps cannot be reordered.
TEST_P(FullUpdate, NormalDetachFlashFinishNormalEeprom) {
  const LoaderCase lc = GetParam();
  auto r = MakeReader({{"bootloader", lc.bootloader}});
  ASSERT_TRUE(r);

  // Identification in normal mode.
  EXPECT_EQ(Escape(*r, Hex("12 01")).data, Hex("10 3B A9 F1 00 01"));
  EXPECT_EQ(Escape(*r, Hex("FF 70 F1 A9 01 03")).data, Hex("07 00"));
  Reply version = Escape(*r, Hex("1E"));
  ASSERT_EQ(version.rv, IFD_SUCCESS);
  // 22 bytes: a 10-byte head whose last byte, 12, gives the length of the 12 trailing bytes
  // checked below.
  ASSERT_EQ(version.data.size(), 10u + 12u);
  // Bytes 0 and 1 hold the firmware version, 1 and 0 before the update. After the flash, byte 1
  // becomes the image's 0x21.
  EXPECT_EQ(version.data[0], 1);
  EXPECT_EQ(version.data[1], 0);
  EXPECT_EQ(version.data[9], 12);
  EXPECT_EQ(Bytes(version.data.begin() + 10, version.data.end()), Hex("52 00 46 00 30 00 30 00 34 00 32 00"));

  // Detach: the reply first, then the device leaves and asks to come back as its DFU interface.
  Reply detach = Escape(*r, Bytes{0x09, 'K', 'M', 'X', '9', '_', 'L', 'D', 'R', '_', 'E', 'N', 'G', 'A', 'G', 'E'});
  // Detach answers success, although the device is already Gone when the call returns.
  EXPECT_EQ(detach.rv, IFD_SUCCESS);
  EXPECT_EQ(r->CurrentMode(), Mode::Gone);
  rig::Transition t = r->TakeTransition();
  EXPECT_TRUE(t.pending);
  EXPECT_EQ(t.delayMs, 300);
  EXPECT_EQ(t.next, Mode::Dfu);
  // TakeTransition hands out the pending transition once; a second call finds none.
  EXPECT_FALSE(r->TakeTransition().pending);
  // The reader answers as absent until the test re-enters DFU.
  EXPECT_EQ(Escape(*r, Hex("12 01")).rv, IFD_NO_SUCH_DEVICE);

  // The model reports transitions but does not carry them out; the test performs the reconnect
  // itself.
  EnterDfu(*r);
  const rig::UsbIdentity dfu = r->Identity();
  EXPECT_EQ(dfu.vid, 0xF1A9);
  EXPECT_EQ(dfu.pid, 0x3AD7);
  EXPECT_NE(dfu.product.find("DLA7 "), std::string::npos);
  EXPECT_NE(dfu.product.find("DFU "), std::string::npos);
  EXPECT_TRUE(r->IconPresent());

  Reply bl = Apdu(*r, Hex("E0 FE 00 00 00"));
  ASSERT_EQ(bl.data.size(), 19u);
  EXPECT_EQ(bl.Sw(), 0x9000);
  // For "1.3" the expected head is 01 01 03 00: the two digits of the version text become the
  // second and third bytes.
  EXPECT_EQ(Bytes(bl.data.begin(), bl.data.begin() + 4),
            (Bytes{0x01, static_cast<uint8_t>(lc.bootloader[0] - '0'), static_cast<uint8_t>(lc.bootloader[2] - '0'), 0x00}));

  // Major 1 and minor 0x21 in the image become firmware 1.21, bcdDevice 0x0121 and the ifd version
  // checked below.
  const FlashImage image = MakeFlashImage(kTestKey, 1, 0x21);
  EXPECT_EQ(SendPages(*r, image, lc.pages), 0x9000);
  EXPECT_EQ(Apdu(*r, AuthApdu(image, lc.pages)).Sw(), 0x9000);
  // Accepted pages and blocks alone do not make the flash bootable.
  EXPECT_EQ(r->State()["bootMode"], "dfu") << "the flash holds no complete firmware before the finish";
  Reply finish = Apdu(*r, Hex("E0 FF 00 00 00"));
  EXPECT_EQ(finish.Sw(), 0x9000);
  t = r->TakeTransition();
  EXPECT_TRUE(t.pending);
  EXPECT_EQ(t.delayMs, 300);
  EXPECT_EQ(t.next, Mode::Normal);

  // Back in normal mode with the version the image carried.
  r->Arrived(Mode::Normal);
  EXPECT_EQ(r->Identity().pid, 0x3B10);
  EXPECT_EQ(r->Identity().bcdDevice, 0x0121);
  version = Escape(*r, Hex("1E"));
  EXPECT_EQ(version.data[0], 1);
  EXPECT_EQ(version.data[1], 0x21);
  Bytes ifdVersion;
  ASSERT_EQ(r->GetCapability(rig::kAttrVendorIfdVersion, &ifdVersion), IFD_SUCCESS);
  // The same version bytes, in the order 00 00 21 01.
  EXPECT_EQ(ifdVersion, Hex("00 00 21 01"));

  // EEPROM records, each sent whole behind A2.
  const Bytes sernum = Hex("53 45 52 4E 55 4D 00 00 10 00 01 41 42 43 44 45");  // 16 bytes
  // Same layout as EepromCommand in SimReaderFaultTest: six tag bytes, two value bytes, a
  // little-endian length (0x10 for sernum, 0x0C here), then the rest. The state reports value 1
  // from this record's bytes 6–7.
  const Bytes inscnt = Hex("49 4E 53 43 4E 54 00 01 0C 00 00 07");              // 12 bytes
  for (const Bytes& record : {sernum, inscnt}) {
    // Each record goes whole behind A2, so the command is one byte longer than the record: 13
    // bytes for inscnt.
    Bytes command = {0xA2};
    command.insert(command.end(), record.begin(), record.end());
    Reply written = Escape(*r, command);
    EXPECT_EQ(written.rv, IFD_SUCCESS);
    EXPECT_EQ(written.data, Hex("90 00"));
  }

  // A single State() snapshot checks the counters of the whole run.
  const json state = r->State();
  EXPECT_EQ(state["mode"], "normal");
  EXPECT_EQ(state["firmware"]["text"], "1.21");
  EXPECT_EQ(state["identity"]["pid"], "3B10");
  EXPECT_EQ(state["flash"]["pageCount"], lc.pages);
  EXPECT_EQ(state["flash"]["pagesReceived"], lc.pages);
  // One authentication and one finish for the whole run.
  EXPECT_EQ(state["flash"]["authBlocksReceived"], 1);
  EXPECT_EQ(state["flash"]["finishes"], 1);
  ASSERT_EQ(state["eepromWrites"].size(), 2u);
  EXPECT_EQ(state["eepromWrites"][0]["tag"], "SERNUM");
  EXPECT_EQ(state["eepromWrites"][0]["length"], 16);
  EXPECT_EQ(state["eepromWrites"][1]["tag"], "INSCNT");
  EXPECT_EQ(state["eepromWrites"][1]["value"], 1);
  EXPECT_EQ(state["eepromWrites"][1]["index"], 1);
  ASSERT_EQ(state["eeprom"].size(), 2u);
  EXPECT_EQ(state["eeprom"][0]["hex"], rig::HexText(sernum));
  EXPECT_EQ(state["arrivals"], 2);
  // The command log holds the whole run in order.
  const json& commands = state["commands"];
  // The first logged command is the first identification escape. The last is the inscnt write, 1 +
  // 12 = 13 bytes in.
  EXPECT_EQ(commands.front()["type"], "escape");
  EXPECT_EQ(commands.front()["in"], "1201");
  EXPECT_EQ(commands.back()["in"], "A2494E53434E5400010C000007");
  EXPECT_EQ(commands.back()["inLen"], 13);
}

// Names join the page count and the two digits; for example, LoaderCase{"1.3", 448} gives V448_13.
INSTANTIATE_TEST_SUITE_P(BootLoaders, FullUpdate,
                         ::testing::Values(LoaderCase{"1.0", 224}, LoaderCase{"1.2", 224}, LoaderCase{"1.3", 448},
                                           LoaderCase{"2.0", 448}),
                         [](const auto& p) { return "V" + std::to_string(p.param.pages) + "_" +
                                                       std::string(1, p.param.bootloader[0]) +
                                                       std::string(1, p.param.bootloader[2]); });

// Authentication blocks that do not match the pages give 65 81, and the
// device stays in DFU mode until a complete new flash from E0 F0.
struct CmacCase {
  const char* name;
  const char* bootloader;
  // Flips one bit of byte 17 of that 128-byte page in the enciphered image, at offset page*128+17.
  int corruptPage;  // -1: none
  int corruptBlock; // 0 none, 1 Cmac1, 2 Cmac2
  // Flips the low bit of the key's first byte, so the image and its MACs are made under another
  // key.
  bool otherKey;
  uint16_t expected;
};

class Authentication : public ::testing::TestWithParam<CmacCase> {};

TEST_P(Authentication, ChecksTheBlocksTheBootLoaderKnows) {
  const CmacCase c = GetParam();
  auto r = MakeReader({{"bootloader", c.bootloader}});
  EnterDfu(*r);
  // The page count comes from the model, so the same case works for 224- and 448-page loaders.
  const int pages = r->State()["flash"]["pageCount"];
  Key key = kTestKey;
  if (c.otherKey) key[0] ^= 1;
  FlashImage image = MakeFlashImage(key, 1, 0x30);
  // Page 5 gives offset 5*128+17 = 657; page 300 lies in the second half of a 448-page image.
  if (c.corruptPage >= 0) image.enciphered[c.corruptPage * 128 + 17] ^= 0x40;
  Bytes auth = AuthApdu(image, pages);
  // Index 5 is where the data starts after the five-byte APDU head. Index 8 is byte 3 of the first
  // block, and index 36 is the last byte of the second block.
  if (c.corruptBlock == 1) auth[5 + 3] ^= 0x01;
  if (c.corruptBlock == 2) auth[5 + 16 + 15] ^= 0x80;

  ASSERT_EQ(SendPages(*r, image, pages), 0x9000);
  EXPECT_EQ(Apdu(*r, auth).Sw(), c.expected);
  // The rest checks recovery after a refusal.
  if (c.expected == 0x9000) return;

  // A refused authentication makes the finish answer 6985 and keeps both the current and the boot
  // mode in DFU.
  EXPECT_EQ(Apdu(*r, Hex("E0 FF 00 00 00")).Sw(), 0x6985);
  EXPECT_FALSE(r->TakeTransition().pending);
  EXPECT_EQ(r->CurrentMode(), Mode::Dfu);
  EXPECT_EQ(r->BootMode(), Mode::Dfu);

  // A new full flash with the right key then succeeds without reconnecting. Firmware 1.30 comes
  // from the image's 0x30.
  const FlashImage good = MakeFlashImage(kTestKey, 1, 0x30);
  ASSERT_EQ(SendPages(*r, good, pages), 0x9000);
  EXPECT_EQ(Apdu(*r, AuthApdu(good, pages)).Sw(), 0x9000);
  EXPECT_EQ(Apdu(*r, Hex("E0 FF 00 00 00")).Sw(), 0x9000);
  EXPECT_EQ(r->TakeTransition().next, Mode::Normal);
  EXPECT_EQ(r->State()["firmware"]["text"], "1.30");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Authentication,
    ::testing::Values(CmacCase{"CorruptFirstHalfPage", "1.3", 5, 0, false, 0x6581},
                      CmacCase{"CorruptSecondHalfPage", "1.3", 300, 0, false, 0x6581},
                      CmacCase{"CorruptPageOldLoader", "1.2", 100, 0, false, 0x6581},
                      CmacCase{"WrongCmac1", "1.3", -1, 1, false, 0x6581},
                      CmacCase{"WrongCmac2", "1.3", -1, 2, false, 0x6581},
                      CmacCase{"OtherKey", "1.3", -1, 0, true, 0x6581}),
    [](const auto& p) { return std::string(p.param.name); });

// The second authentication block: the second MAC for a 448-page boot loader,
// 16 zero bytes for a 224-page one; anything else is refused like a wrong MAC
// and leaves the session unauthenticated.
enum class Second { Zeros, Cmac2, Cmac2BitFlipped, LastByteOne, FirstByteOne, AllFF };

struct SecondBlockCase {
  const char* name;
  const char* bootloader;
  Second second;
  uint16_t expected;
};

class SecondBlock : public ::testing::TestWithParam<SecondBlockCase> {};

TEST_P(SecondBlock, AnswerFollowsTheGeneration) {
  const SecondBlockCase c = GetParam();
  auto r = MakeReader({{"bootloader", c.bootloader}});
  EnterDfu(*r);
  const int pages = r->State()["flash"]["pageCount"];
  const FlashImage image = MakeFlashImage(kTestKey, 1, 0x40);
  // The second 16-byte block, zero unless the case changes it.
  Bytes block(16, 0x00);
  switch (c.second) {
    case Second::Zeros: break;
    case Second::Cmac2: block.assign(image.cmac2.begin(), image.cmac2.end()); break;
    case Second::Cmac2BitFlipped:
      block.assign(image.cmac2.begin(), image.cmac2.end());
      block[7] ^= 0x10;
      break;
    case Second::LastByteOne: block[15] = 0x01; break;
    case Second::FirstByteOne: block[0] = 0x01; break;
    case Second::AllFF: block.assign(16, 0xFF); break;
  }
  // Lc 0x20 = 32 bytes: the first MAC followed by the block under test.
  Bytes auth = Hex("E0 FC 00 00 20");
  auth.insert(auth.end(), image.cmac1.begin(), image.cmac1.end());
  auth.insert(auth.end(), block.begin(), block.end());

  ASSERT_EQ(SendPages(*r, image, pages), 0x9000);
  const Reply reply = Apdu(*r, auth);
  ASSERT_EQ(reply.rv, IFD_SUCCESS);
  EXPECT_EQ(reply.data, (Bytes{static_cast<uint8_t>(c.expected >> 8), static_cast<uint8_t>(c.expected)}));
  const json flash = r->State()["flash"];
  // authenticated is true only for 9000. lastAuthBlocks holds the 32 data bytes from index 5
  // whether or not they were accepted.
  EXPECT_EQ(flash["authenticated"], c.expected == 0x9000);
  EXPECT_EQ(flash["lastAuthStatus"], c.expected == 0x9000 ? "9000" : "6581");
  EXPECT_EQ(flash["lastAuthBlocks"], rig::HexText(Bytes(auth.begin() + 5, auth.end())));
  // Only an accepted pair lets the finish start the firmware.
  const Reply finish = Apdu(*r, Hex("E0 FF 00 00 00"));
  // Only an accepted pair lets the finish answer 9000 and schedule a transition; otherwise it
  // answers 6985.
  EXPECT_EQ(finish.Sw(), c.expected == 0x9000 ? 0x9000 : 0x6985);
  EXPECT_EQ(r->TakeTransition().pending, c.expected == 0x9000);
}

// Loaders 1.0 to 1.2 accept only zeros, and 1.3 and 2.0 accept only the real second MAC; each
// other block gives 6581.
INSTANTIATE_TEST_SUITE_P(
    Generations, SecondBlock,
    ::testing::Values(SecondBlockCase{"V10_Zeros", "1.0", Second::Zeros, 0x9000},
                      SecondBlockCase{"V10_Cmac2", "1.0", Second::Cmac2, 0x6581},
                      SecondBlockCase{"V11_LastByteOne", "1.1", Second::LastByteOne, 0x6581},
                      SecondBlockCase{"V12_Zeros", "1.2", Second::Zeros, 0x9000},
                      SecondBlockCase{"V12_FirstByteOne", "1.2", Second::FirstByteOne, 0x6581},
                      SecondBlockCase{"V12_AllFF", "1.2", Second::AllFF, 0x6581},
                      SecondBlockCase{"V13_Cmac2", "1.3", Second::Cmac2, 0x9000},
                      SecondBlockCase{"V13_Zeros", "1.3", Second::Zeros, 0x6581},
                      SecondBlockCase{"V13_Cmac2BitFlipped", "1.3", Second::Cmac2BitFlipped, 0x6581},
                      SecondBlockCase{"V20_Cmac2", "2.0", Second::Cmac2, 0x9000},
                      SecondBlockCase{"V20_Zeros", "2.0", Second::Zeros, 0x6581}),
    [](const auto& p) { return std::string(p.param.name); });

// The boot loader's order: start, pages 0.. in ascending order, blocks, finish.
TEST(BootLoaderSequence, RefusesCommandsOutOfOrder) {
  // A 224-page loader, so page 224 is out of range.
  auto r = MakeReader({{"bootloader", "1.2"}});
  EnterDfu(*r);
  const FlashImage image = MakeFlashImage(kTestKey, 2, 0);

  EXPECT_EQ(Apdu(*r, PageApdu(image, 0)).Sw(), 0x6985) << "page before start";
  EXPECT_EQ(Apdu(*r, Hex("E0 F0 00 00 00")).Sw(), 0x9000);
  EXPECT_EQ(Apdu(*r, PageApdu(image, 1)).Sw(), 0x6A82) << "page 1 before page 0";
  EXPECT_EQ(Apdu(*r, PageApdu(image, 0)).Sw(), 0x9000);
  EXPECT_EQ(Apdu(*r, PageApdu(image, 0)).Sw(), 0x6A82) << "page 0 twice";
  EXPECT_EQ(Apdu(*r, AuthApdu(image, 224)).Sw(), 0x6985) << "blocks before the last page";
  // Neither the misaligned nor the truncated copy of page 1 advances the session, so page 1 is
  // still the one expected by the loop.
  Bytes odd = PageApdu(image, 1);
  odd[3] = 0x81;  // not on a page boundary
  EXPECT_EQ(Apdu(*r, odd).Sw(), 0x6A82);
  Bytes truncated = PageApdu(image, 1);
  truncated.pop_back();
  EXPECT_EQ(Apdu(*r, truncated).Sw(), 0x6700);
  // None of the refusals above changed the session, so pages 1 to 223 complete it.
  for (int page = 1; page < 224; ++page) ASSERT_EQ(Apdu(*r, PageApdu(image, page)).Sw(), 0x9000) << page;
  EXPECT_EQ(Apdu(*r, PageApdu(image, 224)).Sw(), 0x6A82) << "a 224-page loader has no page 224";
  EXPECT_EQ(Apdu(*r, Hex("E0 FF 00 00 00")).Sw(), 0x6985) << "finish before the blocks";
  // An unknown instruction under E0 gives 6D00; another class gives 6E00.
  EXPECT_EQ(Apdu(*r, Hex("E0 AA 00 00 00")).Sw(), 0x6D00);
  EXPECT_EQ(Apdu(*r, Hex("00 A4 04 00 00")).Sw(), 0x6E00);
  // After all those refusals, authentication and finish still succeed.
  EXPECT_EQ(Apdu(*r, AuthApdu(image, 224)).Sw(), 0x9000);
  EXPECT_EQ(Apdu(*r, Hex("E0 FF 00 00 00")).Sw(), 0x9000);
}

TEST(BootLoaderSequence, AuthenticImageWithoutHeaderIsNotStarted) {
  auto r = MakeReader();
  EnterDfu(*r);
  // Valid MACs but no header: authentication passes, the finish refuses with 6A80, and the
  // firmware text keeps its starting 1.00.
  const FlashImage image = MakeHeaderlessImage(kTestKey);
  ASSERT_EQ(SendPages(*r, image, 448), 0x9000);
  EXPECT_EQ(Apdu(*r, AuthApdu(image, 448)).Sw(), 0x9000);
  EXPECT_EQ(Apdu(*r, Hex("E0 FF 00 00 00")).Sw(), 0x6A80);
  EXPECT_FALSE(r->TakeTransition().pending);
  EXPECT_EQ(r->State()["firmware"]["text"], "1.00");
}

TEST(BootLoaderSequence, ReEnumerationEndsTheSession) {
  auto r = MakeReader();
  EnterDfu(*r);
  const FlashImage image = MakeFlashImage(kTestKey, 1, 1);
  // Ten pages, then an unplug interrupts the session.
  ASSERT_EQ(SendPages(*r, image, 10), 0x9000);
  r->Unplugged();
  EXPECT_EQ(r->BootMode(), Mode::Dfu) << "an erased flash boots the boot loader";
  EnterDfu(*r);
  // After re-entering DFU the session is gone: page 10 needs a new start and gets 6985, while
  // pagesReceived still shows the 10 sent before the unplug.
  EXPECT_EQ(Apdu(*r, PageApdu(image, 10)).Sw(), 0x6985);
  EXPECT_EQ(r->State()["flash"]["pagesReceived"], 10);
}

}  // namespace
}  // namespace rigtest
