// The markup tokenizer and the colour values of the markup label.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ui/FW_Label.h"
#include "ui/TextCodec.h"

namespace rf {
namespace {

// Tokens in a compact form: W:text for a word, _ for a blank run, tags by
// their meaning, C:RRGGBB-as-stored for a colour.
std::string Describe(const std::string& caption) {
  std::string out;
  for (const TToken& token : Tokenize(caption)) {
    if (!out.empty()) out += ' ';
    switch (token.Kind) {
      case ttWord: out += "W:" + Utf16ToUtf8(token.Text); break;
      case ttBlank: out += "_"; break;
      case ttBoldOn: out += "B+"; break;
      case ttBoldOff: out += "B-"; break;
      case ttItalicOn: out += "I+"; break;
      case ttItalicOff: out += "I-"; break;
      case ttUnderlineOn: out += "U+"; break;
      case ttUnderlineOff: out += "U-"; break;
      case ttStrikeOutOn: out += "S+"; break;
      case ttStrikeOutOff: out += "S-"; break;
      case ttColor: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "C:%06X", static_cast<unsigned>(token.Color));
        out += buf;
        break;
      }
      case ttColorEnd: out += "C-"; break;
      case ttLinkOn: out += "A+"; break;
      case ttLinkOff: out += "A-"; break;
      case ttLineBreak: out += "BR"; break;
      case ttNone: out += "?"; break;
    }
  }
  return out;
}

struct TokenCase {
  const char* caption;
  const char* tokens;
};

class TokenizerTest : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTest, Tokens) {
  EXPECT_EQ(Describe(GetParam().caption), GetParam().tokens) << "caption: " << GetParam().caption;
}

INSTANTIATE_TEST_SUITE_P(
    Tags, TokenizerTest,
    testing::Values(
        TokenCase{"<b>x</b>", "B+ W:x B-"},
        TokenCase{"<i>x</i><u>y</u><s>z</s>", "I+ W:x I- U+ W:y U- S+ W:z S-"},
        TokenCase{"<B>x</B><I>y</I>", "B+ W:x B- I+ W:y I-"},
        TokenCase{"<a>Deutsch</a>", "A+ W:Deutsch A-"},
        TokenCase{"a<br>b", "W:a BR W:b"},
        TokenCase{"</c>x", "C- W:x"},
        // Blanks and tabs after "<", after "</" and before ">".
        TokenCase{"< B >x", "B+ W:x"},
        TokenCase{"<\tb\t>x", "B+ W:x"},
        TokenCase{"< / b >x", "B- W:x"},
        TokenCase{"<b r>x", "BR W:x"},
        TokenCase{"<B R >x", "BR W:x"},
        // Blank runs, words ending at "<".
        TokenCase{"a \t b", "W:a _ W:b"},
        TokenCase{"  lead", "_ W:lead"},
        TokenCase{"trail\t", "W:trail _"},
        TokenCase{"one<b>two", "W:one B+ W:two"},
        // Text is kept as it is, also characters outside ASCII.
        TokenCase{"Ger\xC3\xA4t", "W:Ger\xC3\xA4t"},
        TokenCase{"a&b", "W:a&b"}));

INSTANTIATE_TEST_SUITE_P(
    BrokenTags, TokenizerTest,
    testing::Values(
        // "<" before a character that starts no tag begins a word, and ends
        // the word before it.
        TokenCase{"a<x b", "W:a W:<x _ W:b"},
        TokenCase{"<x<b>y", "W:<x B+ W:y"},
        TokenCase{"<>x", "W:<>x"},
        TokenCase{"</x> y", "W:</x> _ W:y"},
        TokenCase{"< 1", "W:< 1"},
        // A tag broken after its letter: what follows decides.
        TokenCase{"<bx y", "_ W:y"},
        TokenCase{"<bx\ty", "_ W:y"},
        TokenCase{"<bxy z", "W:<bxy _ W:z"},
        TokenCase{"<bx<i>z", "I+ W:z"},
        TokenCase{"</bx y", "_ W:y"},
        TokenCase{"<c:12x> y", "W:<c:12x> _ W:y"},
        // Unfinished tags at the end produce nothing.
        TokenCase{"x<b", "W:x"},
        TokenCase{"x</", "W:x"},
        TokenCase{"x<c:$ff0000", "W:x"},
        TokenCase{"<", ""},
        TokenCase{"", ""},
        // A character above U+00FF scans as the letter "a".
        TokenCase{"<\xC4\x80>x", "A+ W:x"}));

INSTANTIATE_TEST_SUITE_P(
    Colours, TokenizerTest,
    testing::Values(
        TokenCase{"<c:$ff0000>x", "C:FF0000 W:x"},
        TokenCase{"<c:$0000FF>x", "C:0000FF W:x"},
        TokenCase{"<c:$FF>x", "C:0000FF W:x"},
        TokenCase{"<c:$abc>x", "C:000ABC W:x"},
        TokenCase{"< c : $abc >x", "C:000ABC W:x"},
        TokenCase{"<c:16711680>x", "C:FF0000 W:x"},
        TokenCase{"<c:99999999>x", "C:F5E0FF W:x"},
        TokenCase{"<c:clred>x", "C:0000FF W:x"},
        TokenCase{"<c:ClRed>x", "C:0000FF W:x"},
        TokenCase{"<C:CLBLUE >x", "C:FF0000 W:x"},
        TokenCase{"<c:clMoneyGreen>x", "C:C0DCC0 W:x"},
        TokenCase{"<c:$ff><b>x", "C:0000FF B+ W:x"},
        // Invalid values leave an empty word.
        TokenCase{"<c:$1234567>x", "W: W:x"},
        TokenCase{"<c:123456789>x", "W: W:x"},
        TokenCase{"<c:clnothing>x", "W: W:x"},
        TokenCase{"<c:$>x", "W: W:x"},
        // A colour tag that ends the caption produces nothing.
        TokenCase{"x<c:clred>", "W:x"}));

TEST(ColourValues, ThreeForms) {
  TColor c = 0x123456;
  EXPECT_TRUE(ParseHexColor(u"F", c));
  EXPECT_EQ(c, 0x00000Fu);
  EXPECT_TRUE(ParseHexColor(u"fFfFfF", c));
  EXPECT_EQ(c, 0xFFFFFFu);
  EXPECT_FALSE(ParseHexColor(u"", c));
  EXPECT_FALSE(ParseHexColor(u"1234567", c));
  EXPECT_EQ(c, 0xFFFFFFu) << "an invalid value leaves the colour alone";

  EXPECT_TRUE(ParseDecColor(u"255", c));
  EXPECT_EQ(c, 0x0000FFu);
  EXPECT_TRUE(ParseDecColor(u"16777216", c));
  EXPECT_EQ(c, 0u) << "masked to 24 bits";
  EXPECT_FALSE(ParseDecColor(u"123456789", c));

  for (const char16_t* name : {u"clAqua", u"CLAQUA", u"claqua"}) {
    EXPECT_TRUE(ColorFromName(name, c));
    EXPECT_EQ(c, 0xFFFF00u);
  }
  EXPECT_TRUE(ColorFromName(u"clSkyBlue", c));
  EXPECT_EQ(c, 0xF0CAA6u);
  EXPECT_FALSE(ColorFromName(u"red", c));
  EXPECT_FALSE(ColorFromName(u"clred2", c));
}

TEST(TextCodec, RoundTripAndBadBytes) {
  EXPECT_EQ(Utf8ToUtf16("Ger\xC3\xA4t"), u"Ger\u00E4t");
  EXPECT_EQ(Utf16ToUtf8(u"Ger\u00E4t"), "Ger\xC3\xA4t");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // Cut sequences, overlong forms and stray continuation bytes.
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\x80z"), u"\uFFFDz");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  std::u16string lone = u"x";
  lone.push_back(static_cast<char16_t>(0xD800));
  EXPECT_EQ(Utf16ToUtf8(lone), "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace rf
