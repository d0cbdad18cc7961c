// The firmware object: loading, validation and extraction of update
// containers and DFU images, the checksum, the magic search, the EEPROM
// record walk, product names and the version order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "ContainerBuilders.h"
#include "firmware/FW_Firmware.h"

namespace {

using fwtest::PutLe16;
using fwtest::PutText;
using rf::TBytes;
using rf::TFirmware;

// Turns text into the byte vector the firmware functions take.
TBytes Ascii(const std::string& text) { return TBytes(text.begin(), text.end()); }

// --- checksum and magic search ---------------------------------------------------

TEST(ContainerCrc, CheckValueAndRanges) {
  const TBytes check = Ascii("123456789");
  // The range is inclusive at both ends: 0 to 8 covers all nine characters.
  EXPECT_EQ(rf::ContainerCrc(check, 0, 8), 0x2189);
  // The same nine characters at indices 1 to 9 of a longer buffer give the same value, so only
  // bytes in the range count.
  EXPECT_EQ(rf::ContainerCrc(Ascii("x123456789y"), 1, 9), 0x2189);
  EXPECT_EQ(rf::ContainerCrc(check, 5, 4), 0x0000);  // last before first
  EXPECT_EQ(rf::ContainerCrc(check, 0, 9), 0x0000);  // range leaves the data
  EXPECT_EQ(rf::ContainerCrc(check, -1, 3), 0x0000);
  // Last = -1 also gives 0; a DFU image with DFUVALID at offset 2 checksums the range 0 to -1.
  EXPECT_EQ(rf::ContainerCrc(TBytes{}, 0, -1), 0x0000);
}

TEST(FirmwareMagicSearch, FirstAndLast) {
  struct Case {
    std::string data;
    std::string magic;
    int first;
    int last;
  };
  // Each function returns an offset or -1. "AAAA" with "AA" gives last 2, so matches are tried at
  // every byte rather than after the previous match.
  const Case cases[] = {
      {"EPROMVALID", "EPROMVALID", 0, 0},
      {"xxEPROMVALIDyyEPROMVALID", "EPROMVALID", 2, 14},
      {"CSEDCSED", "CSED", 0, 4},
      {"AAAA", "AA", 0, 2},           // overlapping occurrences
      {"abc", "abcd", -1, -1},        // magic longer than the data
      {"abc", "", -1, -1},            // empty magic
      {"", "A", -1, -1},
      {"secvalid", "SECVALID", -1, -1},  // case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + " / " + c.magic);
    EXPECT_EQ(rf::FindFirstMagic(Ascii(c.data), c.magic), c.first);
    EXPECT_EQ(rf::FindLastMagic(Ascii(c.data), c.magic), c.last);
  }
}

// --- EEPROM record walk ------------------------------------------------------------

TEST(EepromRecordWalk, Walk) {
  // A record of at least 11 bytes, the least the walk takes a record from, filled with spaces and
  // carrying its length as a little-endian word at offset 8.
  auto record = [](uint16_t length) {
    TBytes r(length >= 11 ? length : 11, 0x20);
    PutLe16(r, 8, length);
    return r;
  };
  auto join = [](std::initializer_list<TBytes> parts) {
    TBytes all;
    for (const TBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  using Records = std::vector<std::pair<size_t, size_t>>;
  struct Case {
    const char* name;
    TBytes block;
    Records expected;
  };
  // The walk yields offset and length pairs and stops at a zero length, at FF filler, at a record
  // that would pass the block end, or when fewer than 11 bytes remain; records before the stop are
  // kept.
  const Case cases[] = {
      {"empty block", {}, {}},
      {"FF filler only", TBytes(64, 0xFF), {}},
      {"zero length ends", join({record(20), TBytes(16, 0x00)}), {{0, 20}}},
      {"two records then FF", join({record(20), record(31), TBytes(40, 0xFF)}), {{0, 20}, {20, 31}}},
      {"record filling the block exactly", record(40), {{0, 40}}},
      {"first record longer than the block", join({record(20)}), {{0, 20}}},
      {"second record reaches past the end", join({record(12), [] { TBytes r(11, 0); r[8] = 50; return r; }()}),
       {{0, 12}}},
      {"fewer than 11 bytes remain", join({record(20), TBytes(10, 0x05)}), {{0, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records got;
    for (const rf::TEepromRecord& r : rf::EepromRecords(c.block)) got.emplace_back(r.Offset, r.Length);
    EXPECT_EQ(got, c.expected);
  }
  // A first record of 30 bytes in a 29-byte block reaches past the end, so nothing is returned.
  TBytes tooLong = record(30);
  tooLong.resize(29);
  EXPECT_TRUE(rf::EepromRecords(tooLong).empty());
}

// --- update containers ---------------------------------------------------------------

TEST(UpdateContainer, FieldsOfTheCarriedLayout) {
  // The default layout: 61,568 bytes, EPROMVALID at 61,430, SECVALID in the last 8 bytes.
  const TBytes data = fwtest::UpdateContainer();
  TFirmware fw;
  ASSERT_TRUE(fwtest::ParseBytes(fw, data));
  EXPECT_EQ(fw.Kind, rf::kFwKindUpdate);
  EXPECT_EQ(fw.Status, rf::kFwStatusOk);
  EXPECT_EQ(fw.VersionMajor, 0x01);
  EXPECT_EQ(fw.VersionMinor, 0x21);
  EXPECT_EQ(fw.VendorId, 0xF1A9);
  EXPECT_EQ(fw.ProductIds, std::vector<uint16_t>({0x3A10}));
  // Cmac1 is the 16 bytes after the 10-byte EPROMVALID, 61,430 + 10 = 61,440 = 0xF000, and Cmac2
  // the 16 after those.
  EXPECT_EQ(fw.Cmac1, TBytes(data.begin() + 0xF000, data.begin() + 0xF010));
  EXPECT_EQ(fw.Cmac2, TBytes(data.begin() + 0xF010, data.begin() + 0xF020));
  EXPECT_EQ(fw.Cmac1.front(), 0xC0);
  EXPECT_EQ(fw.Cmac2.front(), 0xD0);
  // The EEPROM block runs from 0xE050 to the end of the data, trailer and SECVALID included.
  EXPECT_EQ(fw.EepromBlock, TBytes(data.begin() + 0xE050, data.end()));
  EXPECT_EQ(rf::EepromRecords(fw.EepromBlock).size(), 2u);
  EXPECT_TRUE(fw.VendorText.empty());
  EXPECT_TRUE(fw.ProductText.empty());
  // With no string descriptors the name comes from the vendor and product id table.
  EXPECT_EQ(fw.GetProductName(), "Vantor 310 F");
}

TEST(UpdateContainer, ProductIdLists) {
  struct Case {
    TBytes bytes;
    std::vector<uint16_t> ids;
  };
  // The ids are little-endian words from E + 74; a 0x0000 or 0xFFFF word ends the list, so one in
  // front gives an empty list, while FF 00 and 00 FF are ids.
  const Case cases[] = {
      {{0x10, 0x3A, 0xFF, 0xFF}, {0x3A10}},
      {{0x10, 0x3A, 0x20, 0x3A, 0x10, 0x3A, 0x00, 0x00}, {0x3A10, 0x3A20}},  // duplicate kept once
      {{0x00, 0x00, 0x10, 0x3A}, {}},
      {{0xFF, 0xFF, 0x10, 0x3A}, {}},
      {{0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00}, {0x00FF, 0xFF00}},  // only whole words end the list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    fwtest::UpdateLayout layout;
    layout.productBytes = c.bytes;
    TFirmware fw;
    ASSERT_TRUE(fwtest::ParseBytes(fw, fwtest::UpdateContainer(layout)));
    EXPECT_EQ(fw.Kind, rf::kFwKindUpdate);
    EXPECT_EQ(fw.ProductIds, c.ids);
  }
}

// The trailer written later at 61,430 overwrites part of the one at 61,400; every field must come
// from this last EPROMVALID.
TEST(UpdateContainer, LaterEpromValidWins) {
  fwtest::UpdateLayout layout;
  layout.e = 61400;
  layout.minor = 0x05;
  TBytes data = fwtest::UpdateContainer(layout);
  // A second, later trailer with other values.
  PutText(data, 61430, "EPROMVALID");
  data[61430 + 42] = 0x21;
  data[61430 + 43] = 0x02;
  PutLe16(data, 61430 + 58, 0x03F0);
  PutLe16(data, 61430 + 74, 0x114A);
  PutLe16(data, 61430 + 76, 0x0000);
  TFirmware fw;
  ASSERT_TRUE(fwtest::ParseBytes(fw, data));
  EXPECT_EQ(fw.VersionMajor, 2);
  EXPECT_EQ(fw.VersionMinor, 0x21);
  EXPECT_EQ(fw.VendorId, 0x03F0);
  EXPECT_EQ(fw.ProductIds, std::vector<uint16_t>({0x114A}));
  EXPECT_EQ(fw.Cmac1, TBytes(data.begin() + 61440, data.begin() + 61456));
}

// Each case changes a valid update container; the parse outcome follows.
TEST(UpdateContainer, Validation) {
  struct Case {
    const char* name;
    std::function<TBytes()> make;
    bool valid;
    int32_t status;
  };
  const size_t L = 61568;
  // Status 3 is what a wrongly sized file gets on load. With E = L - 60 the vendor word ends at
  // the last byte but the list is outside; with E = L - 84 the list word at L - 10 is the last
  // before SECVALID and ends the list. 56 bytes of 0x11 from E + 74 fill everything up to SECVALID
  // with no end word. An EPROMVALID far from the end is still taken.
  const Case cases[] = {
      {"smallest update container", [] { fwtest::UpdateLayout l; l.size = 61441; l.e = 61441 - 138; return fwtest::UpdateContainer(l); }, true, 0},
      {"no EPROMVALID", [] { TBytes d = fwtest::UpdateContainer(); d[61430] = 'e'; return d; }, false, 3},
      {"SECVALID off by one character", [] { TBytes d = fwtest::UpdateContainer(); d[L - 1] = 'd'; return d; }, false, 3},
      {"SECVALID not at the very end", [] { TBytes d = fwtest::UpdateContainer(); PutText(d, L - 9, "SECVALID"); d[L - 1] = 0; return d; }, false, 3},
      {"trailer would run past the end", [] { fwtest::UpdateLayout l; l.e = L - 18; l.productBytes = {}; return fwtest::UpdateContainer(l); }, false, 3},
      {"vendor id just inside, list outside", [] { fwtest::UpdateLayout l; l.e = L - 60; l.productBytes = {}; return fwtest::UpdateContainer(l); }, false, 3},
      {"product list runs into SECVALID", [] { fwtest::UpdateLayout l; l.productBytes = TBytes(56, 0x11); return fwtest::UpdateContainer(l); }, false, 3},
      {"terminator in the last word before SECVALID", [] { fwtest::UpdateLayout l; l.e = L - 84; l.productBytes = {0, 0}; return fwtest::UpdateContainer(l); }, true, 0},
      {"EPROMVALID inside the flash image", [] { fwtest::UpdateLayout l; l.e = 1000; return fwtest::UpdateContainer(l); }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFirmware fw;
    // Parse returns whether the data is valid and sets Kind to none when it is not.
    EXPECT_EQ(fwtest::ParseBytes(fw, c.make()), c.valid);
    EXPECT_EQ(fw.Kind, c.valid ? rf::kFwKindUpdate : rf::kFwKindNone);
    EXPECT_EQ(fw.Status, c.status);
  }
}

// One object parsed three times: each parse must clear what the previous kind set.
TEST(UpdateContainer, ReparseReplacesFields) {
  TFirmware fw;
  ASSERT_TRUE(fwtest::ParseBytes(fw, fwtest::DfuImage()));
  EXPECT_FALSE(fw.ProductText.empty());
  ASSERT_TRUE(fwtest::ParseBytes(fw, fwtest::UpdateContainer()));
  // Update containers leave both texts empty, so the DFU texts must not survive the reparse.
  EXPECT_TRUE(fw.ProductText.empty());
  EXPECT_TRUE(fw.VendorText.empty());
  EXPECT_EQ(fw.ProductIds, std::vector<uint16_t>({0x3A10}));
  ASSERT_TRUE(fwtest::ParseBytes(fw, fwtest::DfuImage()));
  // DFU images carry no EEPROM block or CMACs, so the update container's must go.
  EXPECT_TRUE(fw.EepromBlock.empty());
  EXPECT_TRUE(fw.Cmac1.empty());
  EXPECT_TRUE(fw.Cmac2.empty());
}

// --- DFU images --------------------------------------------------------------------------

TEST(DfuImage, Fields) {
  TFirmware fw;
  ASSERT_TRUE(fwtest::ParseBytes(fw, fwtest::DfuImage()));
  EXPECT_EQ(fw.Kind, rf::kFwKindDfu);
  EXPECT_EQ(fw.Status, rf::kFwStatusOk);
  // The CSED bytes at C + 13 give vendor 0xF1A9, product 0x3A10, minor 0x21 and major 1, then a
  // zero word.
  EXPECT_EQ(fw.VendorId, 0xF1A9);
  EXPECT_EQ(fw.VersionMajor, 1);
  EXPECT_EQ(fw.VersionMinor, 0x21);
  // The scan runs on through the version word.
  EXPECT_EQ(fw.ProductIds, std::vector<uint16_t>({0x3A10, 0x0121}));
  EXPECT_EQ(fw.VendorText, u"Vantor");
  EXPECT_EQ(fw.ProductText, u"Vantor 310 F");
  EXPECT_TRUE(fw.EepromBlock.empty());
  EXPECT_TRUE(fw.Cmac1.empty());
  EXPECT_EQ(fw.GetProductName(), "Vantor 310 F");
}

TEST(DfuImage, Validation) {
  struct Case {
    const char* name;
    std::function<TBytes()> make;
    bool valid;
    int32_t status;
  };
  const fwtest::DfuLayout l;
  // Status 4 marks a checksum mismatch, 3 a missing or misplaced part. Cases that break a magic
  // inside a checksum range reseal, so only the magic is missing; the ranges end at D - 3 and E -
  // 3, so E + 10 lies outside both. DFUVALID at 1 would need its checksum at -1.
  const Case cases[] = {
      {"no DFUVALID", [&] { TBytes d = fwtest::DfuImage(); d[l.d] = 'x'; return d; }, false, 3},
      {"no EPROMVALID", [&] { TBytes d = fwtest::DfuImage(); d[l.e] = 'x'; return d; }, false, 3},
      {"no DFU_0B", [&] { TBytes d = fwtest::DfuImage(); d[l.tag + 5] = 'C'; fwtest::SealDfu(d, l.d, l.e); return d; }, false, 3},
      {"no CSED", [&] { TBytes d = fwtest::DfuImage(); d[l.c] = 'x'; fwtest::SealDfu(d, l.d, l.e); return d; }, false, 3},
      {"no DESC", [&] { TBytes d = fwtest::DfuImage(); d[l.s] = 'x'; fwtest::SealDfu(d, l.d, l.e); return d; }, false, 3},
      {"byte changed in the first range", [&] { TBytes d = fwtest::DfuImage(); d[0x2000] ^= 1; return d; }, false, 4},
      {"first range's own checksum changed", [&] { TBytes d = fwtest::DfuImage(); d[l.d - 2] ^= 1; return d; }, false, 4},
      {"byte changed in the second range", [&] { TBytes d = fwtest::DfuImage(); d[l.d + 8] ^= 1; return d; }, false, 4},
      {"byte changed after E + 9", [&] { TBytes d = fwtest::DfuImage(); d[l.e + 10] ^= 0x40; d[0xEFFF] = 0; return d; }, true, 0},
      {"ends in SECVALID: still a DFU image", [&] { TBytes d = fwtest::DfuImage(); PutText(d, 61432, "SECVALID"); return d; }, true, 0},
      {"only SECVALID and EPROMVALID", [] { TBytes d = fwtest::Filler(61440); PutText(d, 61000, "EPROMVALID"); PutText(d, 61432, "SECVALID"); return d; }, false, 3},
      {"DFUVALID at the very start", [] { fwtest::DfuLayout x; x.tag = 0x100; x.d = 1; TBytes d = fwtest::DfuImage(x); return d; }, false, 3},
      {"DFUVALID at 2: empty first range", [] {
         // The other parts move to 0x100 and up so D = 2 overwrites none of them; SealDfu then
         // writes the checksum of the empty range 0 to -1 at offset 0.
         fwtest::DfuLayout x; x.tag = 0x100; x.d = 2; x.c = 0x110; x.s = 0x130; x.v = 0x140; x.p = 0x180;
         return fwtest::DfuImage(x); }, true, 0},
      {"vendor descriptor offset outside", [&] { TBytes d = fwtest::DfuImage(); PutLe16(d, l.s + 7, 0xF000); fwtest::SealDfu(d, l.d, l.e); return d; }, false, 3},
      {"product descriptor runs past the end", [&] {
         // 0xEFFA plus a 32-byte descriptor ends past 0xEFFF, the last byte.
         TBytes d = fwtest::DfuImage(); PutLe16(d, l.s + 9, 0xEFFA); d[0xEFFA] = 0x20; fwtest::SealDfu(d, l.d, l.e); return d; }, false, 3},
      {"product list without terminator", [] {
         // C at 61,419 puts the CSED bytes at 61,432 to 61,439; the product words 0x3A10, 0x0121
         // and 0x1111 reach the end with no end word.
         fwtest::DfuLayout x; x.c = 61440 - 21; x.csed = {0xA9, 0xF1, 0x10, 0x3A, 0x21, 0x01, 0x11, 0x11};
         return fwtest::DfuImage(x); }, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFirmware fw;
    EXPECT_EQ(fwtest::ParseBytes(fw, c.make()), c.valid);
    EXPECT_EQ(fw.Kind, c.valid ? rf::kFwKindDfu : rf::kFwKindNone);
    EXPECT_EQ(fw.Status, c.status);
  }
}

TEST(DfuImage, ShortStringDescriptorsAreEmpty) {
  // Lengths 0 to 3 leave no room for a character after the 2 header bytes.
  for (uint8_t length : {0, 1, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(length));
    const fwtest::DfuLayout l;
    TBytes d = fwtest::DfuImage();
    d[l.v] = length;
    d[l.p] = length;
    // The descriptors lie inside the first checksum range, so it is recomputed after the change.
    fwtest::SealDfu(d, l.d, l.e);
    TFirmware fw;
    ASSERT_TRUE(fwtest::ParseBytes(fw, d));
    EXPECT_TRUE(fw.VendorText.empty());  // length 3 holds (3 - 2) / 2 = 0 characters
    EXPECT_TRUE(fw.ProductText.empty());
    EXPECT_EQ(fw.GetProductName(), "Vantor 310 F");  // falls back to the product id
  }
}

TEST(DfuImage, ProductTextBecomesUtf8) {
  fwtest::DfuLayout l;
  // The last character lies outside the 16-bit range and is stored as a surrogate pair, which must
  // become a single 4-byte UTF-8 sequence.
  l.productText = u"Leser \u00C4\u20AC \U0001F600";
  TFirmware fw;
  ASSERT_TRUE(fwtest::ParseBytes(fw, fwtest::DfuImage(l)));
  EXPECT_EQ(fw.GetProductName(), "Leser \xC3\x84\xE2\x82\xAC \xF0\x9F\x98\x80");
}

TEST(FirmwareParse, OtherLengthsAndEmptyData) {
  // Lengths outside 61,440 to 61,568 are refused: Kind is reset, but Parse leaves Status at ok,
  // unlike a failed layout check.
  for (size_t size : {size_t{0}, size_t{61439}, size_t{61569}}) {
    SCOPED_TRACE(size);
    TFirmware fw;
    fw.Kind = rf::kFwKindUpdate;
    EXPECT_FALSE(fwtest::ParseBytes(fw, TBytes(size, 0x41)));
    EXPECT_EQ(fw.Kind, rf::kFwKindNone);
    EXPECT_EQ(fw.Status, rf::kFwStatusOk);
  }
}

// --- loading from files -----------------------------------------------------------------

class FirmwareLoadFromFile : public testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep the folders of different runs and tests apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("fw-load-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const TBytes& data) {
    // Going through u8string makes the name count as UTF-8, so the non-ASCII case writes the name
    // it means.
    const std::filesystem::path path = dir_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
    // The temporary stream closes at the end of this statement, before the file is read.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return (dir_ / name).string();
  }

  std::filesystem::path dir_;
};

TEST_F(FirmwareLoadFromFile, SizesAndMissingFiles) {
  struct Case {
    size_t size;
    bool loaded;
    int32_t status;
  };
  // Only 61,440 to 61,568 bytes load; one byte either side and an empty file fail with status 3.
  const Case cases[] = {{61439, false, 3}, {61440, true, 0}, {61568, true, 0}, {61569, false, 3}, {0, false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TFirmware fw;
    fw.Data = {1, 2, 3};
    fw.Kind = rf::kFwKindUpdate;
    // LoadFromFile only reads: Kind is none afterwards even for a good size, until Parse runs.
    EXPECT_EQ(fw.LoadFromFile(Write("f.bin", TBytes(c.size, 0x41))), c.loaded);
    EXPECT_EQ(fw.Status, c.status);
    EXPECT_EQ(fw.Kind, rf::kFwKindNone);
    EXPECT_EQ(fw.Data.size(), c.loaded ? c.size : 3u);  // a wrong size leaves Data as it was
  }
  TFirmware fw;
  // A missing file and an empty path both report kFwStatusMissing.
  EXPECT_FALSE(fw.LoadFromFile((dir_ / "missing.bin").string()));
  EXPECT_EQ(fw.Status, rf::kFwStatusMissing);
  EXPECT_FALSE(fw.LoadFromFile(""));
  EXPECT_EQ(fw.Status, rf::kFwStatusMissing);
}

TEST_F(FirmwareLoadFromFile, UnreadableFiles) {
  TFirmware fw;
  fw.Data = {1, 2, 3};
  EXPECT_FALSE(fw.LoadFromFile(dir_.string()));  // a folder is no file
  EXPECT_EQ(fw.Status, rf::kFwStatusIo);
  // Unlike a wrong size, a read error empties Data.
  EXPECT_TRUE(fw.Data.empty());

  if (::geteuid() != 0) {  // root reads everything
    const std::string path = Write("locked.bin", fwtest::UpdateContainer());
    // With no permissions left, opening fails for an ordinary user.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    EXPECT_FALSE(fw.LoadFromFile(path));
    EXPECT_EQ(fw.Status, rf::kFwStatusIo);
  }
}

// A failed load keeps its status, and Parse then refuses although Data still holds the earlier
// good container.
TEST_F(FirmwareLoadFromFile, FailedLoadStopsParse) {
  TFirmware fw;
  ASSERT_TRUE(fw.LoadFromFile(Write("good.bin", fwtest::UpdateContainer())));
  ASSERT_TRUE(fw.Parse());
  EXPECT_FALSE(fw.LoadFromFile(Write("short.bin", TBytes(100, 0))));
  EXPECT_EQ(fw.Status, rf::kFwStatusLayout);
  EXPECT_EQ(fw.Kind, rf::kFwKindNone);
  EXPECT_FALSE(fw.Parse());  // Data still holds the old container, but the load failed
  EXPECT_EQ(fw.Status, rf::kFwStatusLayout);
  EXPECT_EQ(fw.Kind, rf::kFwKindNone);
}

TEST_F(FirmwareLoadFromFile, NonAsciiFileName) {
  // The name holds a u with umlaut and a euro sign, written as UTF-8.
  const std::string path = Write("F\xC3\xBCrmware \xE2\x82\xAC.bin", fwtest::UpdateContainer());
  EXPECT_TRUE(rf::IsValidFirmwareFile(path));
}

TEST_F(FirmwareLoadFromFile, IsValidFirmwareFile) {
  // Only update containers count: a well-formed DFU image is refused, as is an update container
  // whose last byte breaks SECVALID.
  EXPECT_TRUE(rf::IsValidFirmwareFile(Write("update.bin", fwtest::UpdateContainer())));
  EXPECT_FALSE(rf::IsValidFirmwareFile(Write("dfu.bin", fwtest::DfuImage())));
  TBytes broken = fwtest::UpdateContainer();
  broken.back() = 'x';
  EXPECT_FALSE(rf::IsValidFirmwareFile(Write("broken.bin", broken)));
  EXPECT_FALSE(rf::IsValidFirmwareFile((dir_ / "missing.bin").string()));
}

// --- names, ids and versions -----------------------------------------------------------------

TEST(FirmwareProductNames, Table) {
  struct Case {
    uint16_t vid;
    uint16_t pid;
    const char* name;
  };
  // The name depends on the pair: 0x104A is the HP model under vendor 0x03F0 but only Vantor under
  // 0x17EF, and unknown pairs fall back to Vantor.
  const Case cases[] = {
      {0xF1A9, 0x3A10, "Vantor 310 F"},           {0xF1A9, 0x3A12, "Vantor 310 F"},
      {0x03F0, 0x3A12, "Vantor 310 F"},           {0x17EF, 0x3A11, "Vantor 311 F"},
      {0x04F2, 0x3A20, "Vantor 510 F"},           {0xF1A9, 0x3A21, "Vantor 511 F"},
      {0xF1A9, 0x3A23, "Vantor 500 F"},           {0xF1A9, 0x3A50, "Vantor 290 F"},
      {0x03F0, 0x104A, "Vantor 290 F (HP)"},      {0x03F0, 0x114A, "Vantor 290 F (HP)"},
      {0x03F0, 0x124A, "Vantor 290 F (HP)"},      {0x17EF, 0x6055, "Vantor 290 F (Lenovo)"},
      {0x04F2, 0x0967, "Vantor 290 F (Chicony)"}, {0x17EF, 0x104A, "Vantor"},
      {0xF1A9, 0x0967, "Vantor"},                 {0xF1A9, 0x3A24, "Vantor"},
      {0x1234, 0x3A10, "Vantor"},
  };
  for (const Case& c : cases) EXPECT_EQ(rf::ProductNameFor(c.vid, c.pid), c.name) << std::hex << c.vid << ":" << c.pid;
}

TEST(FirmwareProductNames, GetProductName) {
  TFirmware fw;
  fw.VendorId = 0xF1A9;
  // No ids and no text leave the bare fallback.
  EXPECT_EQ(fw.GetProductName(), "Vantor");
  fw.ProductIds = {0x3A24, 0x3A10};
  EXPECT_EQ(fw.GetProductName(), "Vantor");  // only the first id counts
  fw.ProductIds = {0x3A10};
  EXPECT_EQ(fw.GetProductName(), "Vantor 310 F");
  // Product text from a descriptor comes before the table.
  fw.ProductText = u"DLA7";
  EXPECT_EQ(fw.GetProductName(), "DLA7");
}

TEST(FirmwareProductIds, HasProductId) {
  TFirmware fw;
  // An empty list holds no id, 0 included.
  EXPECT_FALSE(fw.HasProductId(0x3A10));
  EXPECT_FALSE(fw.HasProductId(0x0000));
  fw.ProductIds = {0x3A10, 0x3A20};
  EXPECT_TRUE(fw.HasProductId(0x3A20));
  EXPECT_FALSE(fw.HasProductId(0x3A11));
}

TEST(FirmwareVersionOrder, AgainstFirmware121) {
  struct Case {
    uint32_t major;
    uint32_t minor;
    bool older;
  };
  // The major decides first: 2.00 and 0x101.00 are not older and 0.FF is; only at major 1 does the
  // minor decide, 0x20 older, 0x21 and 0x22 not.
  const Case cases[] = {{1, 0x09, true}, {1, 0x21, false}, {1, 0x22, false}, {2, 0x00, false},
                        {0, 0x00, true}, {0, 0xFF, true},  {1, 0x20, true},  {0x101, 0x00, false}};
  for (const Case& c : cases)
    EXPECT_EQ(rf::IsOlder(c.major, c.minor, 1, 0x21), c.older) << c.major << "." << std::hex << c.minor;
}

}  // namespace
