// The byte-string helpers every command is built with.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "pcsc/FW_SimplePCSCRaw.h"

namespace rf {
namespace {

TEST(HexToBytes, ParsesCommandTexts) {
  struct Case {
    std::string text;
    TBytes bytes;
  };
  const Case cases[] = {
      {"E0 FE 00 00 00", {0xE0, 0xFE, 0x00, 0x00, 0x00}},
      {"12 01", {0x12, 0x01}},
      {"e0fe", {0xE0, 0xFE}},
      {"G1", {0x01}},            // G is dropped, the odd digit padded
      {"ABC", {0x0A, 0xBC}},     // padding goes in front
      {"", {}},
      {"  \t", {}},
      {"FF 70 F1A9 01 03", {0xFF, 0x70, 0xF1, 0xA9, 0x01, 0x03}},
      {"0x1E", {0x00, 0x1E}},    // the x is dropped: 0 1 E, padded to 00 1E
      {"a-b:c", {0x0A, 0xBC}},
      {"zz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexToBytes(c.text), c.bytes);
  }
}

TEST(HexDigitValue, MapsDigitsAndRejectsTheRest) {
  const std::string digits = "0123456789ABCDEF";
  for (size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(HexDigitValue(digits[i]), i);
    EXPECT_EQ(HexDigitValue(static_cast<char>(std::tolower(digits[i]))), i);
  }
  for (char c : std::string("GgZz -x:\x7F\0", 11)) EXPECT_EQ(HexDigitValue(c), 255) << int(c);
  EXPECT_EQ(HexDigitValue(static_cast<char>(0xC1)), 255);
}

TEST(MultiStringToStrings, SplitsReaderLists) {
  struct Case {
    const char* name;
    std::string buffer;
    bool ok;
    std::vector<std::string> list;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"two names", "A\0\0B\0\0"s, true, {"A", "B"}},
      {"ordinary list", "Reader 1\0Reader 2\0\0"s, true, {"Reader 1", "Reader 2"}},
      {"single zero byte", "\0"s, true, {}},
      {"single non-zero byte", "A"s, false, {}},
      {"empty list", "\0\0"s, true, {}},
      {"last byte not zero", "A\0B"s, false, {}},
      {"second-last byte not zero", "A\0B\0"s, false, {}},
      {"leading zeros skipped", "\0\0A\0\0"s, true, {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> list = {"stale"};
    EXPECT_EQ(MultiStringToStrings(c.buffer.data(), c.buffer.size(), &list), c.ok);
    EXPECT_EQ(list, c.list);
  }
}

TEST(MultiStringToStrings, NullBufferOrLengthGivesEmptyList) {
  std::vector<std::string> list = {"stale"};
  EXPECT_TRUE(MultiStringToStrings(nullptr, 10, &list));
  EXPECT_TRUE(list.empty());
  list = {"stale"};
  EXPECT_TRUE(MultiStringToStrings("A\0\0", 0, &list));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(MultiStringToStrings("A\0\0", 3, nullptr));
}

TEST(CopyBytes, CutsPiecesWithinBounds) {
  struct Case {
    int start, count;
    TBytes result;
  };
  const TBytes source = {1, 2, 3, 4};
  const Case cases[] = {
      {-5, 3, {1, 2, 3}}, {2, 10, {3, 4}}, {4, 1, {}},     {0, 4, {1, 2, 3, 4}}, {1, 2, {2, 3}},
      {0, 0, {}},         {0, -1, {}},     {100, 1, {}},   {3, 1, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
    EXPECT_EQ(CopyBytes(c.start, c.count, source), c.result);
  }
  EXPECT_TRUE(CopyBytes(0, 1, {}).empty());
}

TEST(ConcatFilledAndString, BuildByteStrings) {
  EXPECT_EQ(ConcatBytes({1}, {}), (TBytes{1}));
  EXPECT_EQ(ConcatBytes({}, {2, 3}), (TBytes{2, 3}));
  EXPECT_EQ(ConcatBytes({1, 2}, {3}), (TBytes{1, 2, 3}));
  EXPECT_TRUE(ConcatBytes({}, {}).empty());

  EXPECT_TRUE(FilledBytes(-1, 0xFF).empty());
  EXPECT_TRUE(FilledBytes(0, 0xFF).empty());
  EXPECT_EQ(FilledBytes(3, 0xAB), (TBytes{0xAB, 0xAB, 0xAB}));

  const std::string s = BytesToString({'A', 0, 0xFF, 'B'});
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[1], '\0');
  EXPECT_EQ(static_cast<uint8_t>(s[2]), 0xFF);
  EXPECT_EQ(s.back(), 'B');
  EXPECT_TRUE(BytesToString({}).empty());
}

}  // namespace
}  // namespace rf
