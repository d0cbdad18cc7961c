// Container building: the layouts fwpack and fwattach write, read back with
// the program's parser and checked against the enciphering contract.
#include <gtest/gtest.h>

#include <sstream>

#include "firmware/FW_AttachMarker.h"
#include "firmware/FW_Firmware.h"
#include "fwlib/FwBuild.h"
#include "fwlib/FwCli.h"

namespace {

using namespace rf::fwtools;

// Options shared by the build tests: key bytes 00 to 0F, version 1.21, one vendor, two product ids
// and three records of 41, 256 and 14 bytes. That makes 311 record bytes in all, the figure the
// room checks below subtract from 4004.
TPackOptions CarriedOptions() {
  TPackOptions o;
  // EXPECT_TRUE here records a failure in whichever test calls this helper, since the helper
  // cannot stop that test itself.
  EXPECT_TRUE(ParseKey("000102030405060708090a0b0c0d0e0f", &o.Key));
  o.VersionMajor = 1;
  // The minor is kept as the hex byte 0x21, so its text form is the two digits "21", as
  // ParseVersionText reads "1.21".
  o.VersionMinor = 0x21;
  o.VendorId = 0xF1A9;
  o.ProductIds = {0x3A10, 0x3A11};
  // FilledRecord's third argument is the record's whole length, header included; the brace record
  // carries its data literally, giving 11 header bytes plus 3.
  o.Records = {FilledRecord("SERNUM", 0, 41), FilledRecord("CLCFG", 6, 256), {"USRDAT", 0x0107, {1, 2, 3}}};
  return o;
}

// Status is cleared before each parse because the DFU test parses twice into one TFirmware.
bool Parse(const Bytes& data, rf::TFirmware& fw) {
  fw.Data = data;
  fw.Status = 0;
  return fw.Parse();
}

TEST(FwRecordBytes, Header) {
  // A record begins with the tag padded with spaces to six bytes, then the value high byte first,
  // then three bytes holding the total length. Here that length is 13, written 13, 0, 0: 11 header
  // bytes plus two data bytes.
  const Bytes record = RecordBytes({"CLCFG", 0x0106, {0xAA, 0xBB}});
  EXPECT_EQ(record, Bytes({'C', 'L', 'C', 'F', 'G', ' ', 0x01, 0x06, 13, 0, 0, 0xAA, 0xBB}));
  const TRecordSpec filled = FilledRecord("SERNUM", 0, 41);
  EXPECT_EQ(RecordBytes(filled).size(), 41u);
}

TEST(BuildUpdateContainer, LayoutAndEnciphering) {
  const TPackOptions o = CarriedOptions();
  Bytes c;
  std::string error;
  ASSERT_TRUE(BuildUpdateContainer(o, &c, &error)) << error;
  ASSERT_EQ(c.size(), 61568u);

  rf::TFirmware fw;
  ASSERT_TRUE(Parse(c, fw));
  EXPECT_EQ(fw.Kind, rf::kFwKindUpdate);
  // The validity marker's last occurrence sits at 61430 in a default 61568-byte container.
  EXPECT_EQ(rf::FindLastMagic(c, "EPROMVALID"), 61430);
  EXPECT_EQ(fw.VersionMajor, 1);
  EXPECT_EQ(fw.VersionMinor, 0x21);
  EXPECT_EQ(fw.VendorId, 0xF1A9);
  EXPECT_EQ(fw.ProductIds, std::vector<uint16_t>({0x3A10, 0x3A11}));
  // The ids are stored low byte first from 0xF040, with a zero word after the last one.
  EXPECT_EQ(Bytes(c.begin() + 0xF040, c.begin() + 0xF046), Bytes({0x10, 0x3A, 0x11, 0x3A, 0x00, 0x00}));

  // 80 unread bytes, the records from 0xE050, FF filler up to E.
  EXPECT_EQ(Bytes(c.begin() + 57344, c.begin() + 57424), Bytes(80, 0xFF));
  // The expected record area is each record's bytes in option order, which the builder writes
  // contiguously from 0xE050, that is 57344 + 80.
  Bytes records;
  for (const TRecordSpec& r : o.Records) {
    const Bytes b = RecordBytes(r);
    records.insert(records.end(), b.begin(), b.end());
  }
  EXPECT_TRUE(std::equal(records.begin(), records.end(), c.begin() + 0xE050));
  // The FF run is 61430 - 57424 - 311 = 3695 bytes long.
  EXPECT_EQ(Bytes(c.begin() + 0xE050 + static_cast<long>(records.size()), c.begin() + 61430),
            Bytes(61430 - 0xE050 - records.size(), 0xFF));
  // Walking the parsed block finds the three records; the last is 14 bytes, 11 of header and 3 of
  // data.
  const auto walked = rf::EepromRecords(fw.EepromBlock);
  ASSERT_EQ(walked.size(), 3u);
  EXPECT_EQ(walked[2].Length, 14u);

  // The boot loader's view: CMACs over the enciphered pages as sent, and the
  // deciphered image starting with its header.
  const Bytes image(c.begin(), c.begin() + 57344);
  // The CMACs are taken over the enciphered image as stored, not over the plain one. They must
  // equal the two the parser read from the container.
  TFwMac cmac1{}, cmac2{};
  ASSERT_TRUE(ImageMacs(o.Key, image, &cmac1, &cmac2));
  EXPECT_EQ(fw.Cmac1, Bytes(cmac1.begin(), cmac1.end()));
  EXPECT_EQ(fw.Cmac2, Bytes(cmac2.begin(), cmac2.end()));
  Bytes plain;
  // Deciphering with the same key must yield a plain image whose header names the requested
  // version.
  ASSERT_TRUE(DecipherImage(o.Key, image, &plain));
  uint8_t major = 0, minor = 0;
  ASSERT_TRUE(ReadImageHeader(plain, &major, &minor));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0x21);
}

TEST(BuildUpdateContainer, GivenImageKeepsItsBodyAndGetsTheHeader) {
  TPackOptions o = CarriedOptions();
  // A supplied image keeps every byte after the 8-byte header; the builder overwrites only the
  // header.
  o.PlainImage.assign(kImageSize, 0x77);
  Bytes c;
  std::string error;
  ASSERT_TRUE(BuildUpdateContainer(o, &c, &error)) << error;
  Bytes plain;
  ASSERT_TRUE(DecipherImage(o.Key, Bytes(c.begin(), c.begin() + 57344), &plain));
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 8), Bytes({'V', 'T', 'F', 'W', 1, 0x21, 0, 0}));
  EXPECT_EQ(Bytes(plain.begin() + 8, plain.end()), Bytes(kImageSize - 8, 0x77));

  // Generated images differ between versions.
  TPackOptions a = CarriedOptions(), b = CarriedOptions();
  // Without a supplied image PlainImageFor generates one, and a minor of 0x22 instead of 0x21 must
  // change the body after the header, not just the header.
  b.VersionMinor = 0x22;
  Bytes pa, pb;
  ASSERT_TRUE(PlainImageFor(a, &pa, &error));
  ASSERT_TRUE(PlainImageFor(b, &pb, &error));
  EXPECT_NE(Bytes(pa.begin() + 8, pa.end()), Bytes(pb.begin() + 8, pb.end()));
}

// 61441 is the smallest size accepted; the refusals below show that 61440 and 61569 fail, so the
// accepted range is 61441 to 61568.
TEST(BuildUpdateContainer, SmallestSize) {
  TPackOptions o = CarriedOptions();
  o.ContainerSize = 61441;
  Bytes c;
  std::string error;
  ASSERT_TRUE(BuildUpdateContainer(o, &c, &error)) << error;
  rf::TFirmware fw;
  EXPECT_TRUE(Parse(c, fw));
  EXPECT_EQ(c.size(), 61441u);
}

// Each case changes one field of fresh default options; the build must then fail, give an error
// text and leave the output empty.
TEST(BuildUpdateContainer, Refusals) {
  struct Case {
    const char* name;
    void (*change)(TPackOptions&);
  };
  // These cases and the accepted ones below set the limits. Product ids must number 1 to 27 and be
  // neither 0000 nor FFFF. Tags may have at most six characters. Records may fill 4004 bytes; here
  // 311 + 3694 is one byte too many.
  const Case cases[] = {
      {"no product id", [](TPackOptions& o) { o.ProductIds.clear(); }},
      {"product id FFFF", [](TPackOptions& o) { o.ProductIds.push_back(0xFFFF); }},
      {"product id 0000", [](TPackOptions& o) { o.ProductIds = {0x0000}; }},
      {"28 product ids", [](TPackOptions& o) { o.ProductIds.assign(28, 0x3A10); }},
      {"size 61440", [](TPackOptions& o) { o.ContainerSize = 61440; }},
      {"size 61569", [](TPackOptions& o) { o.ContainerSize = 61569; }},
      {"tag of 7 characters", [](TPackOptions& o) { o.Records.push_back(FilledRecord("SERNUMX", 0, 20)); }},
      {"records beyond the room", [](TPackOptions& o) { o.Records.push_back(FilledRecord("BIG", 0, 4004 - 311 + 1)); }},
      {"image of the wrong size", [](TPackOptions& o) { o.PlainImage.assign(kImageSize - 1, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPackOptions o = CarriedOptions();
    c.change(o);
    Bytes out;
    std::string error;
    EXPECT_FALSE(BuildUpdateContainer(o, &out, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(out.empty());
  }
  // 27 ids and records filling the room exactly are accepted.
  TPackOptions o = CarriedOptions();
  o.ProductIds.assign(27, 0x3A10);
  o.Records.push_back(FilledRecord("BIG", 0, 4004 - 311));
  Bytes out;
  std::string error;
  EXPECT_TRUE(BuildUpdateContainer(o, &out, &error)) << error;
}

// A DFU image takes exactly one product id and comes out 61440 bytes long, 128 less than the
// default container.
TEST(BuildDfuImage, LayoutAndFields) {
  TPackOptions o = CarriedOptions();
  o.ProductIds = {0x3A10};
  // The product text is UTF-8 with a three-byte euro sign; the parser returns it as UTF-16.
  o.ProductText = "Vantor 310 F DFU \xE2\x82\xAC";
  Bytes image;
  std::string error;
  ASSERT_TRUE(BuildDfuImage(o, &image, &error)) << error;
  ASSERT_EQ(image.size(), 61440u);
  rf::TFirmware fw;
  ASSERT_TRUE(Parse(image, fw));
  EXPECT_EQ(fw.Kind, rf::kFwKindDfu);
  EXPECT_EQ(fw.VendorId, 0xF1A9);
  EXPECT_EQ(fw.VersionMajor, 1);
  EXPECT_EQ(fw.VersionMinor, 0x21);
  EXPECT_EQ(fw.ProductIds, std::vector<uint16_t>({0x3A10, 0x0121}));  // the version word is read as an id
  // No vendor text was set in the options, yet the parser reads "Vantor" from the image.
  EXPECT_EQ(fw.VendorText, u"Vantor");
  EXPECT_EQ(fw.ProductText, u"Vantor 310 F DFU \u20AC");
  // Records follow the DFU marker: 0xE102 plus the marker's 8 bytes is 0xE10A, where the first
  // record's 41 bytes are compared.
  EXPECT_EQ(rf::FindFirstMagic(image, "DFUVALID"), 0xE102);
  EXPECT_EQ(rf::FindLastMagic(image, "EPROMVALID"), 0xEFF0);
  EXPECT_EQ(RecordBytes(o.Records.front()), Bytes(image.begin() + 0xE10A, image.begin() + 0xE10A + 41));

  // With the product text cleared, GetProductName still yields "Vantor 310 F".
  o.ProductText.clear();
  ASSERT_TRUE(BuildDfuImage(o, &image, &error)) << error;
  ASSERT_TRUE(Parse(image, fw));
  EXPECT_EQ(fw.GetProductName(), "Vantor 310 F");
}

TEST(BuildDfuImage, Refusals) {
  struct Case {
    const char* name;
    void (*change)(TPackOptions&);
  };
  // DFU limits: one product id, vendor text under 32 characters, product text under 64, and valid
  // UTF-8 (a lone 0xC3 lead byte is not). Records of 3813 bytes, replacing the defaults, are too
  // many.
  const Case cases[] = {
      {"two product ids", [](TPackOptions& o) { o.ProductIds = {0x3A10, 0x3A11}; }},
      {"vendor text of 32 characters", [](TPackOptions& o) { o.VendorText = std::string(32, 'v'); }},
      {"product text of 64 characters", [](TPackOptions& o) { o.ProductText = std::string(64, 'p'); }},
      {"product text not UTF-8", [](TPackOptions& o) { o.ProductText = "\xC3"; }},
      {"records beyond the room", [](TPackOptions& o) { o.Records = {FilledRecord("BIG", 0, 3813)}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPackOptions o = CarriedOptions();
    // The single id is set first, so only each case's own change can cause the refusal; this loop
    // does not check that the output stays empty.
    o.ProductIds = {0x3A10};
    c.change(o);
    Bytes out;
    std::string error;
    EXPECT_FALSE(BuildDfuImage(o, &out, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(AttachContainer, LayoutFoundByTheProgram) {
  struct Case {
    size_t exeSize;
    uint8_t kind;
    std::string name;
    uint8_t mode;
  };
  // Kind 0 drops name and mode, while kind 1 keeps both. 70000 and 65536 are already multiples of
  // 16, and 70001 is padded to 70016. A 47-character name is the longest accepted.
  const Case cases[] = {{70000, 0, "", 255}, {70001, 1, "Vantor 310 F Kiosk", 2}, {65536, 1, std::string(47, 'x'), 0}};
  const Bytes container(61568, 0x42);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exeSize);
    const Bytes exe(c.exeSize, 0x90);
    Bytes out;
    std::string error;
    ASSERT_TRUE(AttachContainer(exe, container, c.kind, c.name, c.mode, &out, &error)) << error;
    // The executable is padded with zeros up to the next multiple of 16 before the marker.
    const size_t m = (c.exeSize + 15) / 16 * 16;
    EXPECT_TRUE(std::equal(exe.begin(), exe.end(), out.begin()));
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(c.exeSize), out.begin() + static_cast<long>(m)), Bytes(m - c.exeSize, 0));
    const rf::TAttachMarker marker = rf::BuildAttachMarker();
    EXPECT_TRUE(std::equal(marker.begin(), marker.end(), out.begin() + static_cast<long>(m)));
    // After the 16-byte marker come the kind and the container length in three bytes, high byte
    // first: 00 F0 80 is 61568.
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(m) + 16, out.begin() + static_cast<long>(m) + 20),
              Bytes({c.kind, 0x00, 0xF0, 0x80}));
    // Kind 1 adds a 52-byte block between these 20 bytes and the container.
    EXPECT_EQ(out.size(), m + 20 + (c.kind == 1 ? 52 : 0) + container.size());

    std::istringstream stream(std::string(out.begin(), out.end()));
    uint32_t length = 0;
    std::string name;
    uint8_t mode = 0;
    ASSERT_TRUE(rf::FindAttachedFirmware(stream, &length, &name, &mode));
    EXPECT_EQ(length, 61568u);
    EXPECT_EQ(name, c.name);
    // For kind 0 the mode reads back as 255, whatever was passed.
    EXPECT_EQ(mode, c.kind == 1 ? c.mode : 255);
    // FindAttachedFirmware leaves the stream at the first container byte.
    EXPECT_EQ(static_cast<size_t>(stream.tellg()), out.size() - container.size());
  }
}

TEST(AttachContainer, Refusals) {
  Bytes out;
  std::string error;
  // Refused: a container of 61439 bytes, kind 2, a 48-character name, and a name with an embedded
  // NUL.
  EXPECT_FALSE(AttachContainer(Bytes(10), Bytes(61439), 0, "", 255, &out, &error));
  EXPECT_FALSE(AttachContainer(Bytes(10), Bytes(61440), 2, "", 255, &out, &error));
  EXPECT_FALSE(AttachContainer(Bytes(10), Bytes(61440), 1, std::string(48, 'x'), 255, &out, &error));
  EXPECT_FALSE(AttachContainer(Bytes(10), Bytes(61440), 1, std::string("a\0b", 3), 255, &out, &error));
}

TEST(FwCommandLineTexts, VersionsIdsAndRecords) {
  struct VersionCase {
    const char* text;
    bool ok;
    uint8_t major;
    uint8_t minor;
  };
  // The major is decimal up to 255 and the minor exactly two hex digits in either case. So "1.1",
  // "1.123", "256.00", signs, prefixes and non-hex digits fail.
  const VersionCase versions[] = {{"1.21", true, 1, 0x21}, {"1.01", true, 1, 0x01}, {"255.FF", true, 255, 0xFF},
                                  {"0.0a", true, 0, 0x0A}, {"1.1", false, 0, 0},    {"1.123", false, 0, 0},
                                  {"256.00", false, 0, 0}, {"1", false, 0, 0},      {".21", false, 0, 0},
                                  {"-1.21", false, 0, 0},  {"0x1.21", false, 0, 0}, {"1.2g", false, 0, 0}};
  for (const VersionCase& c : versions) {
    uint8_t major = 0, minor = 0;
    EXPECT_EQ(ParseVersionText(c.text, &major, &minor), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(major * 256 + minor, c.major * 256 + c.minor) << c.text;
    }
  }

  uint16_t id = 0;
  // Ids are one to four hex digits, with an optional 0x prefix and lower-case letters allowed.
  EXPECT_TRUE(ParseHexId("F1A9", &id));
  EXPECT_EQ(id, 0xF1A9);
  EXPECT_TRUE(ParseHexId("0x3a10", &id));
  EXPECT_EQ(id, 0x3A10);
  EXPECT_FALSE(ParseHexId("12345", &id));
  EXPECT_FALSE(ParseHexId("", &id));
  EXPECT_FALSE(ParseHexId("3A1G", &id));

  TRecordSpec record;
  std::string error;
  // Record text is TAG:VALUE:LENGTH or TAG:VALUE:=HEXDATA. Short tags are padded with spaces, so
  // "CLCFG " keeps its space, and the value may be decimal or 0x hex.
  ASSERT_TRUE(ParseRecordText("CLCFG :6:256", &record, &error)) << error;
  EXPECT_EQ(record.Tag, "CLCFG ");
  EXPECT_EQ(record.Value, 6);
  EXPECT_EQ(RecordBytes(record).size(), 256u);
  ASSERT_TRUE(ParseRecordText("USR:0x0107:=A1B2", &record, &error)) << error;
  EXPECT_EQ(RecordBytes(record), Bytes({'U', 'S', 'R', ' ', ' ', ' ', 0x01, 0x07, 13, 0, 0, 0xA1, 0xB2}));
  // An empty data list gives a record of the 11 header bytes alone.
  ASSERT_TRUE(ParseRecordText("EMPTY:1:=", &record, &error)) << error;
  EXPECT_EQ(RecordBytes(record).size(), 11u);
  // Refused: a missing field, a length below the 11-byte header, a length of 65535, a
  // seven-character or empty tag, a value past 16 bits, an odd number of hex digits and non-hex
  // data.
  for (const char* bad : {"SERNUM:0", "SERNUM:0:10", "SERNUM:0:65535", "SERNUMX:0:20", ":0:20", "SERNUM:65536:20",
                          "SERNUM:x:20", "SERNUM:0:=ABC", "SERNUM:0:=XY"})
    EXPECT_FALSE(ParseRecordText(bad, &record, &error)) << bad;
}

}  // namespace
