// The container attached to the executable: the marker and the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "firmware/FW_AttachMarker.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The smallest length the search accepts: the cases refuse 61,439 and accept 61,440, and
// NaiveSearch refuses any length below it.
constexpr size_t kMin = rf::kAttachMinLength;

// Appends marker + kind + 3-byte length (+ record) at `at`, growing the file.
void PlaceHeader(Bytes& file, size_t at, uint8_t kind, uint32_t length, const std::string& name = "",
                 uint8_t mode = 0) {
  // Bytes 0 to 15 take the marker, 16 the kind and 17 to 19 the length, most significant byte
  // first.
  Bytes header(rf::kAttachMarkerSize + rf::kAttachHeaderSize);
  const rf::TAttachMarker marker = rf::BuildAttachMarker();
  std::copy(marker.begin(), marker.end(), header.begin());
  header[16] = kind;
  // Only the low 24 bits are kept: 61,440 is stored as 00 F0 00, so 0xFFFFFF is the largest length
  // a header can carry.
  header[17] = static_cast<uint8_t>(length >> 16);
  header[18] = static_cast<uint8_t>(length >> 8);
  header[19] = static_cast<uint8_t>(length);
  // Only this kind gets the 52-byte record after the header, with the mode at byte 0 and the name
  // from byte 4.
  if (kind == rf::kAttachKindWithInfo) {
    Bytes record(rf::kAttachInfoRecordSize, 0);
    record[0] = mode;
    // A name of 48 characters fills all 48 bytes with no zero after it; NaiveSearch stops after
    // 47, hence the case expecting 47.
    std::copy_n(name.begin(), std::min(name.size(), size_t{48}), record.begin() + 4);
    header.insert(header.end(), record.begin(), record.end());
  }
  // The file only grows; bytes already there are overwritten, so a test can replace an earlier
  // header at the same offset.
  if (file.size() < at + header.size()) file.resize(at + header.size());
  std::copy(header.begin(), header.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

// An "executable" of exeSize pattern bytes, the attachment at the next
// 16-byte boundary, a container of containerSize bytes and `tail` more bytes.
struct Attached {
  Bytes file;
  // Offset of the first container byte, right after the header and any record; a successful search
  // must leave the stream here.
  size_t containerAt = 0;
};

Attached MakeAttached(size_t exeSize, uint8_t kind, uint32_t length, size_t containerSize, size_t tail = 0,
                      const std::string& name = "", uint8_t mode = 0) {
  Attached a;
  a.file.resize(exeSize);
  for (size_t i = 0; i < exeSize; ++i) a.file[i] = static_cast<uint8_t>(i * 13 + 1);
  // Round up to the next 16-byte boundary: 4,099 becomes 4,112, while 0 and 100,000 are already
  // aligned and stay.
  const size_t m = (exeSize + 15) / 16 * 16;
  a.file.resize(m, 0);
  PlaceHeader(a.file, m, kind, length, name, mode);
  a.containerAt = a.file.size();
  for (size_t i = 0; i < containerSize; ++i) a.file.push_back(static_cast<uint8_t>(0xA0 ^ i));
  a.file.resize(a.file.size() + tail, 0x5A);
  return a;
}

struct Result {
  bool found = false;
  uint32_t length = 0;
  std::string name;
  uint8_t mode = 0;
  int64_t position = -1;  // stream position on success

  bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "{found=" << r.found << " length=" << r.length << " name='" << r.name << "' mode=" << int(r.mode)
            << " pos=" << r.position << "}";
}

Result Search(const Bytes& file) {
  std::istringstream stream(std::string(file.begin(), file.end()));
  Result r;
  r.found = rf::FindAttachedFirmware(stream, &r.length, &r.name, &r.mode);
  if (r.found) r.position = stream.tellg();
  return r;
}

// The plain walk, one 16-byte read after the other: what the chunked search
// must reproduce.
Result NaiveSearch(const Bytes& file) {
  std::istringstream stream(std::string(file.begin(), file.end()));
  Result r;
  // A failed search is expected to report this mode, 255 in the cases, so the plain walk starts
  // from it.
  r.mode = rf::kAttachNoInterfaceMode;
  const int64_t size = static_cast<int64_t>(file.size());
  // Last block index that could start a marker with kMin bytes behind it, 8,660 for 200,000 bytes;
  // division truncates toward zero, so a file 8 bytes under kMin still has block 0 read.
  const int64_t last = (size - static_cast<int64_t>(kMin)) / 16;
  const rf::TAttachMarker marker = rf::BuildAttachMarker();
  char block[16];
  // Each pass reads on from where the last read ended, so b only counts reads; every unknown kind
  // moves all later reads 4 bytes further off the grid.
  for (int64_t b = 0; b <= last; ++b) {
    if (!stream.read(block, 16)) return r;
    if (!std::equal(marker.begin(), marker.end(), reinterpret_cast<uint8_t*>(block))) continue;
    uint8_t header[4];
    if (!stream.read(reinterpret_cast<char*>(header), 4)) return r;
    const uint32_t length = uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
    // Kinds above 1 are no container; the walk goes on right behind the 4 header bytes, not at the
    // next boundary.
    if (header[0] > 1) continue;
    std::string name;
    uint8_t mode = rf::kAttachNoInterfaceMode;
    if (header[0] == 1) {
      uint8_t record[52];
      if (!stream.read(reinterpret_cast<char*>(record), 52)) return r;
      mode = record[0];
      // The name runs from record byte 4 to the first zero, at most 47 bytes.
      for (size_t i = 4; i < 4 + 47 && record[i] != 0; ++i) name += static_cast<char>(record[i]);
    }
    const int64_t rest = size - static_cast<int64_t>(stream.tellg());
    // The first marker of a known kind settles the search: a length that does not fit ends it
    // unfound rather than moving on to a later marker, and its name and mode are not reported.
    if (length < kMin || length > rest) return r;
    r = {true, length, name, mode, stream.tellg()};
    return r;
  }
  return r;
}

// Reads this test program's own binary and checks that the marker's 16 bytes occur nowhere in it.
TEST(AttachMarker, NotStoredPlainInThisProgram) {
  const rf::TAttachMarker marker = rf::BuildAttachMarker();
  EXPECT_NE(std::count(marker.begin(), marker.end(), marker[0]), 16);  // not a run of one value
  std::ifstream self("/proc/self/exe", std::ios::binary);
  ASSERT_TRUE(self.is_open());
  const Bytes program((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  ASSERT_GT(program.size(), 100000u);
  EXPECT_EQ(std::search(program.begin(), program.end(), marker.begin(), marker.end()), program.end());
}

TEST(FindAttachedFirmware, Cases) {
  struct Case {
    const char* name;
    Attached file;
    bool found;
    uint32_t length;
    std::string product;
    uint8_t mode;
  };
  const std::string name48(48, 'N');
  // Lengths are measured against what follows the header: 61,441 against 61,440 container bytes is
  // one too many, and a kind-1 container of 61,439 bytes is one short of its 61,440.
  const Case cases[] = {
      {"kind 0", MakeAttached(100000, 0, 61440, 61440), true, 61440, "", 255},
      {"kind 0 right at the start of the file", MakeAttached(0, 0, 61568, 61568), true, 61568, "", 255},
      {"kind 1 with information record", MakeAttached(4099, 1, 61568, 61568, 0, "Vantor 310 F Kiosk", 3), true, 61568,
       "Vantor 310 F Kiosk", 3},
      {"kind 1, name of 48 characters is cut to 47", MakeAttached(4096, 1, 61440, 61440, 0, name48, 0), true, 61440,
       name48.substr(0, 47), 0},
      {"kind 1, empty name", MakeAttached(4096, 1, 61440, 61440, 0, "", 7), true, 61440, "", 7},
      {"signature block after the container", MakeAttached(5000, 0, 61440, 61440, 9000), true, 61440, "", 255},
      {"length 61,439", MakeAttached(5000, 0, 61439, 61439, 500), false, 0, "", 255},
      {"length one beyond the rest", MakeAttached(5000, 0, 61441, 61440), false, 0, "", 255},
      {"kind 1, container cut short by the record", MakeAttached(5000, 1, 61440, 61440 - 1), false, 0, "", 255},
      {"length larger than the whole file", MakeAttached(5000, 0, 0xFFFFFF, 61440), false, 0, "", 255},
      {"header kind 2", MakeAttached(5000, 2, 61440, 61440), false, 0, "", 255},
      {"header kind 255", MakeAttached(5000, 255, 61440, 61440), false, 0, "", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Search(c.file.file);
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.name, c.product);
    EXPECT_EQ(r.mode, c.mode);
    if (c.found) {
      EXPECT_EQ(r.position, static_cast<int64_t>(c.file.containerAt));
    }
    EXPECT_EQ(r, NaiveSearch(c.file.file));
  }
}

TEST(FindAttachedFirmware, MarkerPlacement) {
  struct Case {
    const char* name;
    size_t fileSize;
    size_t markerAt;
    bool found;
  };
  // The latest marker position whose container still fits into a file of 200,000 bytes.
  const size_t latest = (200000 - 20 - kMin) / 16 * 16;
  // For 200,000 bytes latest is (200,000 - 20 - 61,440) / 16 * 16 = 138,528, leaving 61,452 bytes
  // after the header; one block later 61,436 remain, under 61,440. Offsets 4,100 and 4,104 lie off
  // the walk's grid.
  const Case cases[] = {
      {"on a boundary", 200000, 4096, true},
      {"8 bytes past a boundary", 200000, 4104, false},
      {"4 bytes past a boundary", 200000, 4100, false},
      {"latest position that fits", 200000, latest, true},
      {"one block later", 200000, latest + 16, false},
      {"less than 61,440 bytes before the end", 200000, 200000 - kMin + 16, false},
      {"file shorter than a container", kMin - 8, 0, false},
      {"file just long enough", kMin + 16 + 4, 0, true},
      {"marker ends at a 64 KiB chunk boundary", 300000, 65536 - 16, true},
      {"marker starts a 64 KiB chunk", 300000, 65536, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file(c.fileSize, 0x11);
    // Bytes after the header, or 0 when the header would reach past the end, so the size_t
    // subtraction cannot wrap.
    const size_t rest = c.fileSize > c.markerAt + 20 ? c.fileSize - c.markerAt - 20 : 0;
    // The length is the whole rest but never below kMin, so a marker without room gets a length
    // that cannot fit.
    PlaceHeader(file, c.markerAt, 0, static_cast<uint32_t>(std::max<size_t>(rest, kMin)));
    file.resize(std::max(file.size(), c.fileSize));
    const Result r = Search(file);
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r, NaiveSearch(file));
  }
}

TEST(FindAttachedFirmware, FirstMarkerWins) {
  Bytes file(300000, 0);
  PlaceHeader(file, 1024, 1, 70000, "first", 1);
  PlaceHeader(file, 2048, 1, 70000, "second", 2);
  const Result r = Search(file);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.name, "first");
  // A first marker whose length does not fit ends the search all the same.
  PlaceHeader(file, 1024, 0, 61439);
  // This overwrites the first header with kind 0 and length 61,439; the second marker would still
  // fit but is never reached.
  EXPECT_FALSE(Search(file).found);
}

TEST(FindAttachedFirmware, UnknownKindShiftsTheWalkByFourBytes) {
  // After an unknown header kind the walk reads on from behind the header,
  // 4 bytes past a boundary: a later marker on a boundary is missed, one
  // 4 bytes past a boundary is seen.
  Bytes onBoundary(300000, 0x22);
  // After this kind-7 header the walk reads on at 1,044, 1,060 and so on, 4 past each boundary, so
  // the marker at 2,048 is never read whole.
  PlaceHeader(onBoundary, 1024, 7, 70000);
  PlaceHeader(onBoundary, 2048, 0, 70000);
  EXPECT_FALSE(Search(onBoundary).found);
  EXPECT_EQ(Search(onBoundary), NaiveSearch(onBoundary));

  Bytes shifted(300000, 0x22);
  PlaceHeader(shifted, 1024, 7, 70000);
  // 2,052 is 1,044 plus 63 blocks of 16, so the shifted walk meets it exactly.
  PlaceHeader(shifted, 2048 + 4, 1, 70000, "shifted", 9);
  const Result r = Search(shifted);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.name, "shifted");
  EXPECT_EQ(r.position, 2048 + 4 + 72);
  EXPECT_EQ(r, NaiveSearch(shifted));

  // The shifted walk reads a marker that straddles a 64 KiB chunk boundary.
  Bytes straddling(300000, 0x22);
  // The walk resumes at 36; 65,524 lies on that shifted grid, and a marker there runs over the
  // 65,536 boundary.
  PlaceHeader(straddling, 16, 0xFF, 70000);
  PlaceHeader(straddling, 65536 - 12, 0, 70000);
  const Result s = Search(straddling);
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.position, 65536 - 12 + 20);
  EXPECT_EQ(s, NaiveSearch(straddling));

  // An unknown kind with a length that would fit is still no container.
  Bytes unknownOnly(300000, 0x22);
  PlaceHeader(unknownOnly, 1024, 2, 70000);
  EXPECT_FALSE(Search(unknownOnly).found);
}

TEST(FindAttachedFirmware, StreamStandsAtTheContainer) {
  const Attached a = MakeAttached(70001, 1, 61500, 61500, 3000, "name", 4);
  std::istringstream stream(std::string(a.file.begin(), a.file.end()));
  uint32_t length = 0;
  std::string name;
  uint8_t mode = 0;
  ASSERT_TRUE(rf::FindAttachedFirmware(stream, &length, &name, &mode));
  std::string container(length, '\0');
  ASSERT_TRUE(stream.read(container.data(), length));
  EXPECT_TRUE(std::equal(container.begin(), container.end(), a.file.begin() + static_cast<std::ptrdiff_t>(a.containerAt),
                         [](char x, uint8_t y) { return static_cast<uint8_t>(x) == y; }));
}

TEST(FindAttachedFirmware, FailureResetsTheOutArguments) {
  std::istringstream empty;
  uint32_t length = 5;
  std::string name = "old";
  uint8_t mode = 1;
  EXPECT_FALSE(rf::FindAttachedFirmware(empty, &length, &name, &mode));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(name, "");
  EXPECT_EQ(mode, 255);
  // A kind-1 record whose length does not fit: its name is not handed out.
  const Attached a = MakeAttached(1000, 1, 61439, 61439, 100, "ignored", 2);
  std::istringstream stream(std::string(a.file.begin(), a.file.end()));
  EXPECT_FALSE(rf::FindAttachedFirmware(stream, &length, &name, &mode));
  EXPECT_EQ(name, "");
  EXPECT_EQ(mode, 255);
}

// Random files with markers planted where the walk and the 64 KiB chunks
// meet: the chunked search must agree with the plain walk every time.
TEST(FindAttachedFirmware, ChunkedSearchEqualsPlainWalk) {
  // A fixed seed makes each round the same on every run, so a failing round can be found again by
  // its number.
  std::mt19937 random(20240611);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  int foundCount = 0;
  for (int round = 0; round < 300; ++round) {
    const size_t size = kMin - 40 + pick(220000);
    Bytes file(size);
    for (uint8_t& byte : file) byte = static_cast<uint8_t>(random());
    const int markers = 1 + static_cast<int>(pick(3));
    for (int k = 0; k < markers; ++k) {
      size_t at = 0;
      switch (pick(4)) {
        case 0: at = pick(size) / 16 * 16; break;
        case 1: at = pick(size) / 16 * 16 + 4 * (1 + pick(3)); break;
        // Within 24 bytes of the first, second or third 64 KiB boundary; pick(48) - 24 wraps as
        // size_t below 24 and the sum wraps back, so 10 gives 65,536 - 14 = 65,522.
        case 2: at = (1 + pick(3)) * 65536 + (pick(48) - 24); break;
        default: at = pick(size) / 16 * 16 + 4; break;
      }
      // Leaves room for header and record, and drops offsets near a 64 KiB boundary that a short
      // file does not reach.
      if (at + 80 > size) continue;
      const uint8_t kinds[] = {0, 1, 1, 2, 9, 0xFF};
      const uint8_t kind = kinds[pick(6)];
      // Bytes after the header and any record; at + 80 <= size keeps this from wrapping.
      const size_t rest = size - at - 20 - (kind == 1 ? 52 : 0);
      // Just under and at kMin, exactly the rest, one too many, the rest plus 52, or a random
      // length from kMin up.
      const uint32_t lengths[] = {61439, 61440, static_cast<uint32_t>(rest), static_cast<uint32_t>(rest + 1),
                                  static_cast<uint32_t>(rest + 52), static_cast<uint32_t>(kMin + pick(100000))};
      PlaceHeader(file, at, kind, lengths[pick(6)], "name" + std::to_string(round), static_cast<uint8_t>(round));
      file.resize(size);
    }
    const Result chunked = Search(file);
    ASSERT_EQ(chunked, NaiveSearch(file)) << "round " << round << " size " << size;
    foundCount += chunked.found;
  }
  EXPECT_GT(foundCount, 10);  // the rounds did reach the found path
}

}  // namespace
