// The markup label: word list, blanks, wrapping, auto size, link areas,
// hover and press, and what screen readers are told of it. Characters are 6 pixels wide (7 in bold), lines 13 high.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "TestCanvas.h"
#include "ui/Accessible.h"
#include "ui/FW_Label.h"

namespace rf {
namespace {

using test::TestHost;

// Words as "text" with "*" after bold ones, "@n" after words of link n.
std::vector<std::string> WordList(const TMDLabelLogic& label) {
  std::vector<std::string> out;
  for (const TWord& word : label.Words()) {
    std::string s = word.Text;
    // Links are numbered from 1, so a LinkIndex of 0 means the word is outside any link and gets
    // no mark.
    if (word.Info.Style & fsBold) s += "*";
    if (word.Info.LinkIndex > 0) s += "@" + std::to_string(word.Info.LinkIndex);
    out.push_back(s);
  }
  return out;
}

// Lines as their word texts joined with "|", then "=" and the width.
std::vector<std::string> LineList(const TMDLabelLogic& label) {
  std::vector<std::string> out;
  for (const TLineInfo& line : label.Lines()) {
    std::string s;
    for (size_t i = 0; i < line.Words.size(); ++i) {
      if (i > 0) s += "|";
      // line.Words holds indexes into label.Words(), not copies, so each word's text is looked up
      // through the label.
      s += label.Words()[line.Words[i]].Text;
    }
    // A line with no words still appears, as "=0", which is how empty lines and breaks show up in
    // the expectations.
    out.push_back(s + "=" + std::to_string(line.Width));
  }
  return out;
}

class LabelTest : public testing::Test {
 protected:
  TestHost host;
  // host is declared before label, so it is constructed first and already exists when the label is
  // given it.
  TMDLabelLogic label{host};

  void Paint() {
    // Clearing first means the canvas lists (texts, fills, focus rectangles) hold only what this
    // paint drew.
    host.Canvas.Clear();
    label.Paint(host.Canvas);
  }
  // Centre of the link area of the index-th word drawn with text.
  std::pair<int, int> CentreOf(const std::string& text) {
    const test::DrawnText* t = host.Canvas.FindText(text);
    EXPECT_NE(t, nullptr) << text;
    // After a failed lookup the point lies far off the label, so the mouse calls that follow hit
    // nothing instead of crashing.
    if (t == nullptr) return {-100, -100};
    // 3 is half of a 6-pixel character and 6 is about half of a 13-pixel line, so the point falls
    // inside the word's first character.
    return {t->X + 3, t->Y + 6};
  }
};

TEST_F(LabelTest, StartsAsCreated) {
  // The default size is 100 by 13, with width fixed and height following the lines.
  EXPECT_EQ(label.Width(), 100);
  EXPECT_EQ(label.Height(), 13);
  EXPECT_EQ(label.TextAlignment(), taLeftJustify);
  EXPECT_FALSE(label.AutoSizeWidth());
  EXPECT_TRUE(label.AutoSizeHeight());
  EXPECT_EQ(label.PressedLink(), -1);
  EXPECT_EQ(label.Font().Color, 0x000000u);
  EXPECT_EQ(label.LinkFontNormal().Color, 0x800000u);
  EXPECT_EQ(label.LinkFontHover().Color, 0xFF0000u);
  EXPECT_EQ(label.LinkFontHover().Style, fsUnderline);
}

TEST_F(LabelTest, SubtitleWords) {
  label.SetCaption(
      "This program updates the firmware of <b>Vantor 310</b> devices to version <b>1.21</b> "
      "<a>(more information...)</a>");
  // Each blank becomes a word of its own and takes the style in force where it stands. The blank
  // inside "<b>Vantor 310</b>" is bold (" *"), while the one after "</b>" is not.
  EXPECT_EQ(WordList(label),
            (std::vector<std::string>{"This", " ", "program", " ", "updates", " ", "the", " ",
                                      "firmware", " ", "of", " ", "Vantor*", " *", "310*", " ",
                                      "devices", " ", "to", " ", "version", " ", "1.21*", " ",
                                      "(more@1", " @1", "information...)@1"}));
  EXPECT_EQ(label.GetLinkText(1), "(more information...)");
  // The link has three words, "(more", the blank and "information...)", and each of them gets its
  // own link area.
  EXPECT_EQ(label.LinkRects().size(), 3u);
}

TEST_F(LabelTest, BlanksCollapseAcrossTags) {
  const std::tuple<const char*, std::vector<std::string>> cases[] = {
      {"a \t  b", {"a", " ", "b"}},
      {"a <b> b", {"a", " ", "b*"}},  // the first blank stays, not bold
      {"a <c:clnothing> b", {"a", " ", "b"}},
      {"a<c:clnothing>b", {"a", "", "b"}},
      {"a <br> b", {"a", " ", "<br>", " ", "b"}},
      {" <a> x </a> ", {" ", "x@1", " @1"}},
  };
  // Every case uses a fresh host and label, so no caption, size or hover carries over from an
  // earlier case.
  for (const auto& [caption, words] : cases) {
    TestHost h;
    TMDLabelLogic l(h);
    // A run of blanks split only by tags collapses to one blank. In the last case the blanks on
    // both sides of "<a>" give one plain blank, and those on both sides of "</a>" give one link
    // blank.
    l.SetCaption(caption);
    EXPECT_EQ(WordList(l), words) << caption;
  }
}

TEST_F(LabelTest, StylesColoursAndLinksFollowTheTags) {
  label.SetCaption("<b><b>x</b>y <c:$ff0000>r<c:clRed>g</c>h</c></c>k <a>l</s> m");
  const auto& w = label.Words();
  // The 11 words are x, y, blank, r, g, h, k, blank, l, blank and m, so w[7] is the blank before
  // "<a>".
  ASSERT_EQ(w.size(), 11u);
  EXPECT_EQ(w[0].Info.Style, fsBold);   // x
  EXPECT_EQ(w[1].Info.Style, 0);        // y: one end tag ends every "<b>"
  EXPECT_EQ(w[3].Info.Color, 0xFF0000u);  // r
  EXPECT_EQ(w[4].Info.Color, 0x0000FFu);  // g
  // Colours nest: "</c>" after g returns to the $ff0000 of r, and the next "</c>" returns to the
  // font's black.
  EXPECT_EQ(w[5].Info.Color, 0xFF0000u);  // h
  EXPECT_EQ(w[6].Info.Color, 0x000000u);  // k: the extra "</c>" keeps the first colour
  // "</s>" does not end the link: everything after "<a>" belongs to it.
  EXPECT_EQ(w[7].Info.LinkIndex, 0);
  EXPECT_EQ(w[8].Info.LinkIndex, 1);
  EXPECT_EQ(w[10].Info.LinkIndex, 1);
  EXPECT_EQ(label.GetLinkText(1), "l m");
}

TEST_F(LabelTest, LineBreaksAndAutoHeight) {
  label.SetCaption("one<br><br>two");
  // The two breaks leave an empty middle line, so there are three lines: 3 × 13 = 39 high. The
  // width stays 100 because only the height is sized automatically.
  EXPECT_EQ(LineList(label), (std::vector<std::string>{"one=18", "=0", "two=18"}));
  EXPECT_EQ(label.Height(), 39);
  EXPECT_EQ(host.Resizes.back(), std::make_pair(100, 39));
}

TEST_F(LabelTest, WrapsAtTheWidthAndDropsBlanks) {
  // Words of 18 pixels, blanks of 6.
  const std::tuple<int, std::vector<std::string>> cases[] = {
      {100, {"aaa| |bbb| |ccc=66"}},
      {66, {"aaa| |bbb| |ccc=66"}},
      {50, {"aaa| |bbb=42", "ccc=18"}},   // the blank before the wrap goes
      {48, {"aaa| |bbb=42", "ccc=18"}},
      {24, {"aaa=18", "bbb=18", "ccc=18"}},
      {18, {"aaa=18", "bbb=18", "ccc=18"}},  // a blank that does not fit is dropped
      // Too wide: never split, and each word wraps onto a line of its own.
      {10, {"=0", "aaa=18", "=0", "bbb=18", "=0", "ccc=18"}},
  };
  for (const auto& [width, lines] : cases) {
    TestHost h;
    TMDLabelLogic l(h);
    l.SetSize(width, 13);
    l.SetCaption("aaa bbb ccc");
    // At width 50, "aaa bbb" takes 18 + 6 + 18 = 42. The next blank would reach 48, but "ccc"
    // would end at 66, so the line ends and that blank is dropped.
    EXPECT_EQ(LineList(l), lines) << "width " << width;
    // At width 10 there are six lines, an empty one before each word, so the height is 6 × 13 =
    // 78.
    EXPECT_EQ(l.Height(), 13 * static_cast<int>(lines.size()));
  }
}

TEST_F(LabelTest, NoLineStartsWithABlank) {
  label.SetSize(18, 13);
  // The blank after "<br>" would begin the second line, so it is dropped and the line holds only
  // "bbb".
  label.SetCaption("aaa<br> bbb");
  EXPECT_EQ(LineList(label), (std::vector<std::string>{"aaa=18", "bbb=18"}));
}

TEST_F(LabelTest, AlignedLinesEndOnTheirLastVisibleWord) {
  label.SetSize(50, 13);
  label.SetCaption("aaa bbb ccc");
  label.SetTextAlignment(taRightJustify);
  Paint();
  // The first line is 42 wide, so right alignment starts it at 50 − 42 = 8 and "bbb" at 8 + 24 =
  // 32, ending on the edge. "ccc" alone starts at 50 − 18 = 32.
  EXPECT_EQ(host.Canvas.FindText("bbb")->X + 18, 50);
  EXPECT_EQ(host.Canvas.FindText("ccc")->X, 32);
  label.SetTextAlignment(taCenter);
  Paint();
  EXPECT_EQ(host.Canvas.FindText("aaa")->X, 4);   // (50 - 42) / 2
  EXPECT_EQ(host.Canvas.FindText("ccc")->X, 16);  // (50 - 18) / 2
  EXPECT_EQ(host.Canvas.FindText("ccc")->Y, 13);
}

TEST_F(LabelTest, AutoWidthNeverWraps) {
  label.SetSize(10, 13);
  label.SetAutoSizeWidth(true);
  // The caption sets the width to 3 × 18 + 2 × 6 = 66 whatever width was set before, and the break
  // still makes a second line, giving a height of 26.
  label.SetCaption("aaa bbb ccc<br>dd");
  EXPECT_EQ(LineList(label), (std::vector<std::string>{"aaa| |bbb| |ccc=66", "dd=12"}));
  EXPECT_EQ(label.Width(), 66);
  EXPECT_EQ(label.Height(), 26);
}

TEST_F(LabelTest, EmptyCaptionGivesOneEmptyLine) {
  label.SetAutoSizeWidth(true);
  label.SetCaption("x");
  // Going from "x" to an empty caption shrinks the automatic width to 0, but the height stays one
  // line of 13.
  label.SetCaption("");
  EXPECT_TRUE(label.Words().empty());
  EXPECT_TRUE(label.LinkRects().empty());
  Paint();
  EXPECT_EQ(LineList(label), (std::vector<std::string>{"=0"}));
  EXPECT_EQ(label.Width(), 0);
  EXPECT_EQ(label.Height(), 13);
  EXPECT_TRUE(host.Canvas.Texts.empty());
}

TEST_F(LabelTest, PaintDrawsWordsInTheirFonts) {
  label.SetAutoSizeWidth(true);
  // Color is the background; the first fill of a paint is the whole label in it.
  label.Color = 0xDDD8D3;
  label.SetCaption("<c:clred>red</c> <b>bold</b> <a>link</a>");
  Paint();
  ASSERT_FALSE(host.Canvas.Fills.empty());
  EXPECT_EQ(host.Canvas.Fills[0].Color, 0xDDD8D3u);
  const test::DrawnText* red = host.Canvas.FindText("red");
  const test::DrawnText* bold = host.Canvas.FindText("bold");
  const test::DrawnText* link = host.Canvas.FindText("link");
  ASSERT_TRUE(red && bold && link);
  EXPECT_EQ(red->Font.Color, 0x0000FFu);
  EXPECT_EQ(bold->Font.Style, fsBold);
  // "red" is 18 wide and the blank 6, so "bold" starts at 24. Its four bold characters take 4 × 7
  // = 28, so "link" starts at 24 + 28 + 6 = 58.
  EXPECT_EQ(bold->X, 24);
  EXPECT_EQ(link->Font, label.LinkFontNormal());
  EXPECT_EQ(link->X, 24 + 28 + 6);
}

TEST_F(LabelTest, Utf8CaptionIsMeasuredByCharacter) {
  label.SetAutoSizeWidth(true);
  label.SetCaption("Ger\xC3\xA4t");
  EXPECT_EQ(label.Words()[0].Text, "Ger\xC3\xA4t");
  // "Gerät" is six bytes but five characters, so its width is 5 × 6 = 30.
  EXPECT_EQ(label.Width(), 30);
}

TEST_F(LabelTest, LinkNumbersAndTexts) {
  label.SetAutoSizeWidth(true);
  std::vector<std::tuple<int, std::string>> clicks;
  label.OnLinkClicked = [&](void* sender, int32_t link, const std::string& text) {
    EXPECT_EQ(sender, &label);
    clicks.emplace_back(link, text);
  };
  label.SetCaption("<a>one</a> and <a>two words</a>");
  Paint();
  // "words" is the second word of link 2, and the click still reports the whole link text "two
  // words".
  auto [x, y] = CentreOf("words");
  label.MouseDown(TMouseButton::mbLeft, x, y);
  label.MouseUp(TMouseButton::mbLeft, x, y);
  std::tie(x, y) = CentreOf("one");
  label.MouseDown(TMouseButton::mbLeft, x, y);
  label.MouseUp(TMouseButton::mbLeft, x, y);
  EXPECT_EQ(clicks, (std::vector<std::tuple<int, std::string>>{{2, "two words"}, {1, "one"}}));
  // A completed release leaves no pressed link behind.
  EXPECT_EQ(label.PressedLink(), -1);
}

// The keyboard reaches the links: the focused one shows the focus rectangle
// around each of its words, the arrows choose, Press clicks it.
TEST_F(LabelTest, KeyboardFocusesAndClicksLinks) {
  label.SetAutoSizeWidth(true);
  std::vector<int32_t> clicks;
  label.OnLinkClicked = [&](void*, int32_t link, const std::string&) { clicks.push_back(link); };
  label.SetCaption("<a>one</a> and <a>two words</a>");
  Paint();
  EXPECT_EQ(label.LinkCount(), 2);
  // KeyDown returns whether the key was taken; without the focus nothing is, and nothing is drawn
  // as focused.
  EXPECT_FALSE(label.KeyDown(TLinkKey::Press)) << "without the focus no key is taken";
  EXPECT_TRUE(host.Canvas.FocusRects.empty());

  label.SetFocused(true);
  Paint();
  // Gaining the focus selects link 1, and its single word gets one rectangle starting where "one"
  // is drawn.
  ASSERT_EQ(host.Canvas.FocusRects.size(), 1u);
  EXPECT_EQ(host.Canvas.FocusRects[0].Left, host.Canvas.FindText("one")->X);
  const std::pair<TLinkKey, int32_t> moves[] = {
      {TLinkKey::Previous, 1}, {TLinkKey::Next, 2}, {TLinkKey::Next, 2}, {TLinkKey::Previous, 1}, {TLinkKey::Next, 2}};
  for (const auto& [key, link] : moves) {
    EXPECT_TRUE(label.KeyDown(key));
    EXPECT_EQ(label.FocusedLink(), link);
  }
  Paint();
  EXPECT_EQ(host.Canvas.FocusRects.size(), 3u);  // "two", " ", "words"
  EXPECT_TRUE(label.KeyDown(TLinkKey::Press));
  EXPECT_EQ(clicks, (std::vector<int32_t>{2}));

  label.SetFocused(false);
  Paint();
  EXPECT_TRUE(host.Canvas.FocusRects.empty());
  label.SetCaption("no links");
  label.SetFocused(true);
  // With no link to act on, Press is refused even while focused.
  EXPECT_FALSE(label.KeyDown(TLinkKey::Press));
}

TEST_F(LabelTest, HoverChangesTheWholeLinkAndTheCursor) {
  label.SetAutoSizeWidth(true);
  label.SetCaption("see <a>(more information...)</a>");
  Paint();
  const auto [x, y] = CentreOf("information...)");
  const int before = host.Invalidates;
  label.MouseMove(x, y);
  EXPECT_GT(host.Invalidates, before);
  EXPECT_EQ(label.Cursor(), TCursor::crHandPoint);
  // The pointer is over "information...)" only, yet all of link 1 counts as hovered.
  EXPECT_TRUE(label.IsLinkHovered(1));
  Paint();
  // Every word of the hovered link, not only the one under the pointer, is drawn in the hover
  // font.
  EXPECT_EQ(host.Canvas.FindText("(more")->Font, label.LinkFontHover());
  EXPECT_EQ(host.Canvas.FindText("information...)")->Font, label.LinkFontHover());
  EXPECT_EQ(host.Canvas.FindText("see")->Font.Color, 0x000000u);

  // Off the words, still on the label.
  label.MouseMove(CentreOf("see").first, y);
  EXPECT_EQ(label.Cursor(), TCursor::crArrow);
  Paint();
  EXPECT_EQ(host.Canvas.FindText("(more")->Font, label.LinkFontNormal());
  // Exactly two cursor changes reach the host: the hand on entering the link and the arrow on
  // leaving it.
  EXPECT_EQ(host.Cursors, (std::vector<TCursor>{TCursor::crHandPoint, TCursor::crArrow}));
}

TEST_F(LabelTest, LeavingEndsTheHover) {
  label.SetAutoSizeWidth(true);
  label.SetCaption("<a>link</a>");
  Paint();
  const auto [x, y] = CentreOf("link");
  label.MouseMove(x, y);
  // A point inside the label leaves the hover as it is.
  label.CheckMouseOutside(x, y);
  EXPECT_TRUE(label.IsLinkHovered(1)) << "inside: nothing changes";
  // Width() + 1 lies just past the right edge, so the label treats the pointer as gone.
  label.CheckMouseOutside(label.Width() + 1, y);
  EXPECT_FALSE(label.IsLinkHovered(1));
  EXPECT_EQ(label.Cursor(), TCursor::crArrow);
  label.MouseMove(x, y);
  label.MouseMove(x, -1);  // outside: as leaving
  EXPECT_FALSE(label.IsLinkHovered(1));
}

// The window checks every 50 ms whether the pointer left a label: with nothing
// hovered that check repaints nothing, so an idle window does no work.
TEST_F(LabelTest, LeavingRepaintsOnlyWhenAHoverEnds) {
  label.SetAutoSizeWidth(true);
  label.SetCaption("<a>link</a>");
  Paint();
  const auto [x, y] = CentreOf("link");
  const int before = host.Invalidates;
  // With nothing hovered, twenty outside checks request no repaint at all.
  for (int tick = 0; tick < 20; ++tick) label.CheckMouseOutside(label.Width() + 1, y);
  EXPECT_EQ(host.Invalidates, before);
  label.MouseMove(x, y);
  const int hovered = host.Invalidates;
  label.CheckMouseOutside(label.Width() + 1, y);
  label.CheckMouseOutside(label.Width() + 1, y);
  // Only the first outside check ends the hover and repaints; the second finds nothing hovered.
  EXPECT_EQ(host.Invalidates, hovered + 1);
}

TEST_F(LabelTest, PressAndReleaseMustHitTheSameWord) {
  label.SetAutoSizeWidth(true);
  int clicks = 0;
  label.OnLinkClicked = [&](void*, int32_t, const std::string&) { ++clicks; };
  label.SetCaption("out <a>left right</a>");
  Paint();
  const auto left = CentreOf("left");
  const auto right = CentreOf("right");
  const auto out = CentreOf("out");

  label.MouseDown(TMouseButton::mbLeft, left.first, left.second);
  // Press and release on different words of the same link still do not click.
  label.MouseUp(TMouseButton::mbLeft, right.first, right.second);
  label.MouseDown(TMouseButton::mbLeft, out.first, out.second);
  label.MouseUp(TMouseButton::mbLeft, left.first, left.second);
  label.MouseDown(TMouseButton::mbRight, left.first, left.second);
  label.MouseUp(TMouseButton::mbRight, left.first, left.second);
  label.MouseDown(TMouseButton::mbLeft, left.first, left.second);
  // Releasing another button also ends the left press, so the left release that follows finds no
  // press to complete.
  label.MouseUp(TMouseButton::mbRight, left.first, left.second);
  label.MouseUp(TMouseButton::mbLeft, left.first, left.second);
  EXPECT_EQ(clicks, 0) << "every release forgets the press";

  label.MouseDown(TMouseButton::mbLeft, left.first, left.second);
  label.MouseUp(TMouseButton::mbLeft, left.first, left.second);
  EXPECT_EQ(clicks, 1);
}

// Two link areas that touch share an edge: a press there belongs to the last
// area that holds the point, and a release there completes it.
TEST_F(LabelTest, PressOnASharedEdgeTakesTheLastArea) {
  label.SetAutoSizeWidth(true);
  std::vector<int32_t> clicked;
  label.OnLinkClicked = [&](void*, int32_t link, const std::string&) { clicked.push_back(link); };
  label.SetCaption("<a>one</a><a>two</a>");
  Paint();
  ASSERT_EQ(label.LinkRects().size(), 2u);
  // "one" is 18 wide, so the first area's right edge and the second's left edge are the same x.
  const int edge = label.LinkRects()[0].Rect.Right;
  ASSERT_EQ(edge, label.LinkRects()[1].Rect.Left);
  label.MouseDown(TMouseButton::mbLeft, edge, 6);
  label.MouseUp(TMouseButton::mbLeft, edge, 6);
  // The shared edge belongs to both areas; the later one, link 2, takes the press and the release.
  EXPECT_EQ(clicked, std::vector<int32_t>{2});
}

TEST_F(LabelTest, TopEdgeCountsForPressNotForHover) {
  label.SetAutoSizeWidth(true);
  label.SetAutoSizeHeight(false);
  label.SetSize(100, 30);
  int clicks = 0;
  label.OnLinkClicked = [&](void*, int32_t, const std::string&) { ++clicks; };
  label.SetCaption("<br><a>link</a>");
  Paint();
  const TLinkRect& area = label.LinkRects()[0];
  // "link" is 4 × 6 = 24 wide and sits on the second line, from y 13 to 26.
  ASSERT_EQ(area.Rect, (TRect{0, 13, 24, 26}));
  label.MouseMove(0, 13);
  // For hover the top edge y = 13 and the bottom edge y = 26 are outside, while the right edge x =
  // 24 is inside.
  EXPECT_FALSE(label.IsLinkHovered(1));
  label.MouseMove(24, 14);  // the right edge counts
  EXPECT_TRUE(label.IsLinkHovered(1));
  label.MouseMove(5, 26);
  EXPECT_FALSE(label.IsLinkHovered(1));
  label.MouseDown(TMouseButton::mbLeft, 0, 13);
  // A press on the top-left corner and a release on the bottom-right corner still make a click.
  label.MouseUp(TMouseButton::mbLeft, 24, 26);
  EXPECT_EQ(clicks, 1);
}

TEST_F(LabelTest, SameCaptionIsNotReadAgain) {
  label.SetAutoSizeWidth(true);
  label.SetCaption("<a>Deutsch</a>");
  Paint();
  const auto [x, y] = CentreOf("Deutsch");
  label.MouseMove(x, y);
  const int invalidates = host.Invalidates;
  const int measures = host.Canvas.Measures;
  label.SetCaption("<a>Deutsch</a>");
  EXPECT_TRUE(label.IsLinkHovered(1));
  EXPECT_EQ(host.Invalidates, invalidates);
  // Setting the caption it already has measures nothing and repaints nothing, so the hover
  // survives.
  EXPECT_EQ(host.Canvas.Measures, measures);

  label.SetCaption("<a>English</a>");
  EXPECT_FALSE(label.IsLinkHovered(1)) << "new areas start without hover";
  EXPECT_GT(host.Invalidates, invalidates);
}

TEST_F(LabelTest, DroppedLinkBlankTakesNoPartInHitTests) {
  // The link's blank falls on the wrap and is dropped: two of the three link
  // areas get a rectangle, the third waits for a later paint.
  label.SetSize(30, 13);
  label.SetCaption("<a>aaa bbb</a>");
  // At width 30, "aaa" fills the first line, the blank does not fit after it, and "bbb" starts the
  // second line.
  Paint();
  ASSERT_EQ(label.LinkRects().size(), 3u);
  EXPECT_TRUE(label.LinkRects()[0].Placed);
  EXPECT_TRUE(label.LinkRects()[1].Placed);
  EXPECT_FALSE(label.LinkRects()[2].Placed);
  // Area 1 is "bbb" at the start of the second line; area 2, the dropped blank, is not placed.
  EXPECT_EQ(label.LinkRects()[1].Rect, (TRect{0, 13, 18, 26}));
  label.SetSize(100, 26);
  Paint();
  // At 100 wide all three words share one line, so the blank is drawn and its area placed.
  EXPECT_TRUE(label.LinkRects()[2].Placed);
}

TEST_F(LabelTest, LinkHandlerMaySetANewCaption) {
  label.SetAutoSizeWidth(true);
  label.SetCaption("<a>English</a>");
  label.OnLinkClicked = [&](void*, int32_t, const std::string& text) {
    // The handler replaces the caption while the label is still handling the release.
    label.SetCaption(text == "English" ? "<a>Deutsch</a>" : "<a>English</a>");
  };
  Paint();
  const auto [x, y] = CentreOf("English");
  label.MouseDown(TMouseButton::mbLeft, x, y);
  label.MouseUp(TMouseButton::mbLeft, x, y);
  EXPECT_EQ(label.Caption(), "<a>Deutsch</a>");
  EXPECT_EQ(label.GetLinkText(1), "Deutsch");
}

TEST_F(LabelTest, ResizeAnswerDoesNotReenter) {
  // A window that answers the auto size by setting the caption again.
  host.OnResize = [&](int, int) { label.SetCaption("changed<br>again"); };
  label.SetCaption("first<br>line");
  EXPECT_EQ(label.Caption(), "changed<br>again");
  EXPECT_EQ(host.Resizes.size(), 1u);
}

TEST_F(LabelTest, FontChangeRereadsTheWords) {
  label.SetAutoSizeWidth(true);
  label.SetCaption("abc");
  EXPECT_EQ(label.Width(), 18);
  TFont bold = label.Font();
  bold.Style = fsBold;
  bold.Color = 0x0000FF;
  // Changing the base font rereads the words: "abc" in bold is 3 × 7 = 21 wide.
  label.SetFont(TMDLabelLogic::fiFont, bold);
  EXPECT_EQ(label.Words()[0].Info.Style, fsBold);
  EXPECT_EQ(label.Words()[0].Info.Color, 0x0000FFu);
  EXPECT_EQ(label.Width(), 21);
}

// A screen reader reads the label's words without the markup and reaches
// each link: named by its words, placed around all of them, focused as the
// keyboard focuses it, clicked by its default action.
TEST_F(LabelTest, AccessibleTextAndLinks) {
  std::vector<std::tuple<int, std::string>> clicks;
  label.OnLinkClicked = [&](void*, int32_t link, const std::string& text) { clicks.emplace_back(link, text); };
  label.SetSize(60, 13);
  label.SetCaption("Read  the <b>log</b><br>or <a>open it</a>, <a>two words</a>");
  TAccessibleTree tree = LabelAccessibleTree(label);
  EXPECT_EQ(tree.Self.Role, TAccessibleRole::StaticText);
  // The name drops the markup, turns the break into a blank and collapses the double blank.
  EXPECT_EQ(tree.Self.Name, "Read the log or open it, two words");
  EXPECT_EQ(tree.Self.States, uint32_t{asFocusable});
  ASSERT_EQ(tree.Children.size(), 2u);
  EXPECT_EQ(tree.Children[0].Role, TAccessibleRole::Link);
  EXPECT_EQ(tree.Children[0].Name, "open it");
  EXPECT_EQ(tree.Children[1].Name, "two words");
  EXPECT_EQ(tree.Children[1].Key, 2);
  // Before any paint no link area is placed, so the link has no place and is offscreen.
  EXPECT_EQ(tree.Children[1].States, asFocusable | asOffscreen) << "not laid out before the first paint";

  Paint();  // 60 pixels: "two" ends the second line, "words" is the third
  tree = LabelAccessibleTree(label);
  const test::DrawnText* two = host.Canvas.FindText("two");
  const test::DrawnText* words = host.Canvas.FindText("words");
  ASSERT_TRUE(two && words);
  ASSERT_GT(words->Y, two->Y);
  // The link's place encloses both its lines: from "words" at the left and the top of "two", to
  // the end of "two" (18 wide) and the bottom of the line with "words".
  EXPECT_EQ(tree.Children[1].Rect, (TRect{words->X, two->Y, two->X + 18, words->Y + 13}));
  EXPECT_EQ(tree.Children[1].States, uint32_t{asFocusable});

  label.SetFocused(true);
  // Gaining the focus selects link 1, and Next moves it to link 2.
  label.KeyDown(TLinkKey::Next);
  tree = LabelAccessibleTree(label);
  EXPECT_EQ(tree.Children[0].States, uint32_t{asFocusable});
  EXPECT_EQ(tree.Children[1].States, asFocusable | asFocused);

  EXPECT_TRUE(label.ClickLink(1));
  // There is no link 3, so ClickLink refuses it and calls no handler.
  EXPECT_FALSE(label.ClickLink(3));
  EXPECT_EQ(clicks, (std::vector<std::tuple<int, std::string>>{{1, "open it"}}));

  label.SetCaption("plain <i>text</i>");
  tree = LabelAccessibleTree(label);
  EXPECT_EQ(tree.Self.Name, "plain text");
  // Without links the label is not focusable, so it has no state at all.
  EXPECT_EQ(tree.Self.States, 0u);
  EXPECT_TRUE(tree.Children.empty());
}

}  // namespace
}  // namespace rf
