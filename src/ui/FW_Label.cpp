/*
 * Turns a markup caption into painted, clickable words. NextToken scans UTF-16 text one token at a
 * time with a state machine (words, blank runs, style, colour, link and break tags). ParseText
 * folds those tokens into words that carry a style, a colour and a link number. TMDLabelLogic
 * collapses blanks, wraps the words into lines, paints them and keeps one area per link word for
 * hover, focus and clicks. UpdateWords creates the areas, but only Paint gives them rectangles, so
 * hit tests and the accessible tree see what the last paint laid out.
 */
#include "ui/FW_Label.h"

#include <algorithm>

#include "ui/TextCodec.h"

namespace rf {
namespace {

// ------------------------------------------------------------ tokenizer

enum class Scan : uint8_t {
  // Between tokens, or inside a word.
  Start,
  Open,    // after "<"
  B,       // after "<b"
  BR,      // after "<br"
  I,
  U,
  S,
  A,
  C,       // after "<c"
  Value,   // after "<c:"
  Hex,     // after "<c:$"
  Digits,  // decimal value
  Name,    // colour name
  After,   // blanks after a value
  Done,    // after the colour tag's ">"
  Close,   // after "</"
  // After "</b"; CI, CU, CS, CC and CA likewise for the other tag letters.
  CB,
  CI,
  CU,
  CS,
  CC,
  CA,
  // Inside a run of blanks.
  Blanks,
};

// How a colour value's kept characters are read; NextToken starts in Hex.
enum class ColorMode : uint8_t { Hex, Decimal, Name };

bool IsBlankChar(char16_t ch) { return ch == u' ' || ch == u'\t'; }
bool IsDigit(char16_t ch) { return ch >= u'0' && ch <= u'9'; }
bool IsLetter(char16_t ch) { return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z'); }
bool IsHexDigit(char16_t ch) {
  return IsDigit(ch) || (ch >= u'A' && ch <= u'F') || (ch >= u'a' && ch <= u'f');
}
// Lowers ASCII letters only; every other character stays as it is.
char16_t Lower(char16_t ch) { return (ch >= u'A' && ch <= u'Z') ? static_cast<char16_t>(ch + 32) : ch; }

// Tag letters are ASCII; every character above U+00FF scans as the letter "a".
char16_t Classify(char16_t ch) { return ch > 0xFF ? u'a' : ch; }

// Hands the kept characters to the parser chosen by the value's first character.
bool ConvertColor(ColorMode mode, std::u16string_view kept, TColor& color) {
  switch (mode) {
    case ColorMode::Hex:
      return ParseHexColor(kept, color);
    case ColorMode::Decimal:
      return ParseDecColor(kept, color);
    case ColorMode::Name:
      return ColorFromName(kept, color);
  }
  return false;
}

// The state a tag letter after "<" or "</" leads to.
bool TagLetterState(char16_t lower, bool closing, Scan& next) {
  // Only b, i, u, s, c and a start a tag; "<br" is reached later, from B.
  switch (lower) {
    case u'b': next = closing ? Scan::CB : Scan::B; return true;
    case u'i': next = closing ? Scan::CI : Scan::I; return true;
    case u'u': next = closing ? Scan::CU : Scan::U; return true;
    case u's': next = closing ? Scan::CS : Scan::S; return true;
    case u'c': next = closing ? Scan::CC : Scan::C; return true;
    case u'a': next = closing ? Scan::CA : Scan::A; return true;
    default: return false;
  }
}

// Maps each of the twelve tag-letter states, ended by ">", to its token; NextToken calls it from
// those states only.
TTokenKind TagKind(Scan state) {
  switch (state) {
    case Scan::B: return ttBoldOn;
    case Scan::BR: return ttLineBreak;
    case Scan::I: return ttItalicOn;
    case Scan::U: return ttUnderlineOn;
    case Scan::S: return ttStrikeOutOn;
    case Scan::A: return ttLinkOn;
    case Scan::CB: return ttBoldOff;
    case Scan::CI: return ttItalicOff;
    case Scan::CU: return ttUnderlineOff;
    case Scan::CS: return ttStrikeOutOff;
    case Scan::CC: return ttColorEnd;
    case Scan::CA: return ttLinkOff;
    default: return ttNone;
  }
}

// An entry of the colour-name table: a lower-case name and its value in TColor's byte order.
struct NamedColor {
  const char16_t* Name;
  TColor Value;
};

// Looked up by exact lower-cased name; several names may share a value.
constexpr NamedColor kColorNames[] = {
    {u"clblack", 0x000000},   {u"clmaroon", 0x000080},  {u"clgreen", 0x008000},
    {u"clolive", 0x008080},   {u"clnavy", 0x800000},    {u"clpurple", 0x800080},
    {u"clteal", 0x808000},    {u"clgray", 0x808080},    {u"clsilver", 0xC0C0C0},
    {u"clred", 0x0000FF},     {u"cllime", 0x00FF00},    {u"clyellow", 0x00FFFF},
    {u"clblue", 0xFF0000},    {u"clfuchsia", 0xFF00FF}, {u"clmagenta", 0xFF00FF},
    {u"claqua", 0xFFFF00},    {u"clltgray", 0xC0C0C0},  {u"cldkgray", 0x808080},
    {u"clwhite", 0xFFFFFF},   {u"clmoneygreen", 0xC0DCC0}, {u"clskyblue", 0xF0CAA6},
    {u"clcream", 0xF0FBFF},   {u"clmedgray", 0xA4A0A0},
};

}  // namespace

// Reads one token starting at position and moves position past it; returns false when nothing more
// is left. A word runs up to a "<" or a blank, and a tag token ends after its ">". A colour tag
// returns on the character after its ">" without consuming it. A "<" followed by a character that
// starts no tag begins a word, so "<x" is text.
bool NextToken(std::u16string_view text, size_t& position, TToken& token) {
  // Reset first, so nothing from the previous token carries over.
  token = TToken{};
  const size_t start = position;
  Scan state = Scan::Start;
  ColorMode mode = ColorMode::Hex;
  // A hex value is kept without its "$"; a decimal value or a name keeps its first character.
  std::u16string kept;  // the characters of a colour value
  size_t p = position;

  // Ends a word or blank run at end. Its text is taken from where this call started, so it
  // includes any "<" that fell back into text.
  const auto word = [&](size_t end) {
    token.Text.assign(text.substr(start, end - start));
    position = end;
    return true;
  };
  // Ends a tag token and consumes its ">" at p.
  const auto tag = [&](TTokenKind kind) {
    token.Kind = kind;
    position = p + 1;
    return true;
  };

  for (; p < text.size(); ++p) {
    // Classify comes before every test, so a character above U+00FF can never be "<", a blank or a
    // digit.
    const char16_t ch = Classify(text[p]);
    const char16_t lower = Lower(ch);
    switch (state) {
      case Scan::Start:
        if (ch == u'<') {
          // A "<" after word characters ends the word here; the next call reads the "<" again.
          if (token.Kind == ttWord) return word(p);
          state = Scan::Open;
        } else if (IsBlankChar(ch)) {
          // Likewise a blank after word characters ends the word and starts the next call.
          if (token.Kind == ttWord) return word(p);
          token.Kind = ttBlank;
          state = Scan::Blanks;
        } else {
          token.Kind = ttWord;
        }
        break;

      case Scan::Open:
        // Blanks between "<" and the tag letter are skipped, so "< b>" is still a bold tag.
        if (IsBlankChar(ch)) break;
        if (ch == u'/') {
          state = Scan::Close;
        } else if (!TagLetterState(lower, false, state)) {
          token.Kind = ttWord;  // "<" and this character begin a word
          state = Scan::Start;
        }
        break;

      case Scan::Close:
        if (IsBlankChar(ch)) break;
        if (!TagLetterState(lower, true, state)) {
          token.Kind = ttWord;
          state = Scan::Start;
        }
        break;

      case Scan::B:
      case Scan::BR:
      case Scan::I:
      case Scan::U:
      case Scan::S:
      case Scan::A:
      case Scan::CB:
      case Scan::CI:
      case Scan::CU:
      case Scan::CS:
      case Scan::CC:
      case Scan::CA:
        // Blanks before ">" are allowed, as in "<b >".
        if (ch == u'>') return tag(TagKind(state));
        // Only B has a longer tag; an "r" after any other tag letter abandons the tag.
        if (state == Scan::B && lower == u'r') {
          state = Scan::BR;
        } else if (!IsBlankChar(ch)) {
          state = Scan::Start;  // a broken tag; what follows decides
        }
        break;

      case Scan::C:
        // A colour tag needs ":" next, blanks aside; any other character abandons it, so "<c>" is
        // not a tag.
        if (ch == u':') {
          state = Scan::Value;
        } else if (!IsBlankChar(ch)) {
          state = Scan::Start;
        }
        break;

      case Scan::Value:
        // The value's first character picks how it is read: "$" for hex, a digit for decimal, a
        // "c" for a colour name.
        if (ch == u'$') {
          mode = ColorMode::Hex;
          state = Scan::Hex;
        } else if (IsDigit(ch)) {
          mode = ColorMode::Decimal;
          kept.push_back(ch);
          state = Scan::Digits;
        } else if (lower == u'c') {
          mode = ColorMode::Name;
          kept.push_back(ch);
          state = Scan::Name;
        } else if (!IsBlankChar(ch)) {
          state = Scan::Start;
        }
        break;

      case Scan::Hex:
      case Scan::Digits:
      case Scan::Name: {
        // Each mode keeps only its own characters. A blank ends the value, and after it only
        // blanks and ">" may follow.
        const bool keeps = state == Scan::Hex      ? IsHexDigit(ch)
                           : state == Scan::Digits ? IsDigit(ch)
                                                   : IsLetter(ch);
        if (keeps) {
          kept.push_back(ch);
        } else if (IsBlankChar(ch)) {
          state = Scan::After;
        } else if (ch == u'>') {
          state = Scan::Done;
        } else {
          state = Scan::Start;
        }
        break;
      }

      case Scan::After:
        if (ch == u'>') {
          state = Scan::Done;
        } else if (!IsBlankChar(ch)) {
          state = Scan::Start;
        }
        break;

      // Reached on the character after ">"; position stays on it, so the next call reads it again.
      case Scan::Done: {
        // An invalid value gives an empty word; this character stays.
        token.Kind = ttWord;
        token.Text.clear();
        TColor color = 0;
        if (ConvertColor(mode, kept, color)) {
          token.Kind = ttColor;
          token.Color = color;
        }
        position = p;
        return true;
      }

      case Scan::Blanks:
        // A blank run ends at the first other character, and its text keeps every blank.
        if (!IsBlankChar(ch)) return word(p);
        break;
    }
  }

  position = p;
  if (token.Kind == ttNone) return false;  // nothing, or an unfinished tag
  // A word still open at the end of text, including one that began with a "<", runs to the end.
  return word(p);
}

// Calls NextToken on the whole caption, converted to UTF-16, until it reports nothing left.
std::vector<TToken> Tokenize(const std::string& caption) {
  const std::u16string text = Utf8ToUtf16(caption);
  std::vector<TToken> tokens;
  size_t position = 0;
  TToken token;
  while (NextToken(text, position, token)) tokens.push_back(token);
  return tokens;
}

bool ParseHexColor(std::u16string_view digits, TColor& color) {
  // One to six digits, so the value fits 24 bits; "$" with no digits fails.
  if (digits.empty() || digits.size() > 6) return false;
  TColor value = 0;
  for (char16_t ch : digits) {
    if (!IsHexDigit(ch)) return false;
    const char16_t lower = Lower(ch);
    // "FF" gives 15 * 16 + 15 = 255, which is red in TColor's byte order.
    value = value * 16 + (IsDigit(lower) ? lower - u'0' : lower - u'a' + 10);
  }
  // An odd count reads as if padded with a "0" in front: the same number.
  color = value;
  return true;
}

bool ParseDecColor(std::u16string_view digits, TColor& color) {
  // Eight digits fit in 32 bits (99999999 < 2^32); the value is then cut to its low 24 bits, so
  // 16777217 gives 1.
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t value = 0;
  for (char16_t ch : digits) {
    if (!IsDigit(ch)) return false;
    value = value * 10 + (ch - u'0');
  }
  color = value & 0xFFFFFF;
  return true;
}

bool ColorFromName(std::u16string_view name, TColor& color) {
  // Names match case-insensitively: "CLRED" and "clRed" both find "clred".
  std::u16string lower(name);
  for (char16_t& ch : lower) ch = Lower(ch);
  for (const NamedColor& entry : kColorNames) {
    if (lower == entry.Name) {
      color = entry.Value;
      return true;
    }
  }
  return false;
}

// ------------------------------------------------------------ word list

bool IsBlankWord(std::string_view text) {
  // Every byte up to 32 counts as blank, so an empty word is blank too. UTF-8 bytes of non-ASCII
  // characters are all above 127 and never count as blank.
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) > 32) return false;
  }
  return true;
}

// Folds tokens into words. Each word and blank run carries the style, colour and link number in
// force, and tags only change that state. Colours nest as a stack whose bottom, the font's colour,
// is never popped, so a surplus "</c>" is ignored. Links are numbered 1, 2, ... in the order of
// their opening tags, and text outside a link gets 0. A blank run becomes a single " " whatever
// its length.
std::vector<TWord> ParseText(std::u16string_view text, const TFont& font) {
  std::vector<TWord> words;
  TFontStyles style = font.Style;
  std::vector<TColor> colors{font.Color};
  int32_t linkCounter = 0;
  bool inLink = false;

  size_t position = 0;
  TToken token;
  while (NextToken(text, position, token)) {
    const int32_t link = inLink ? linkCounter : 0;
    switch (token.Kind) {
      case ttWord:
        words.push_back({Utf16ToUtf8(token.Text), {style, link, colors.back(), false}});
        break;
      case ttBlank:
        words.push_back({" ", {style, link, colors.back(), false}});
        break;
      case ttLineBreak:
        // A break carries no style, link or colour; its text "<br>" does not count as a blank
        // word.
        words.push_back({"<br>", {0, 0, 0, true}});
        break;
      case ttBoldOn: style |= fsBold; break;
      case ttBoldOff: style &= static_cast<TFontStyles>(~fsBold); break;
      case ttItalicOn: style |= fsItalic; break;
      case ttItalicOff: style &= static_cast<TFontStyles>(~fsItalic); break;
      case ttUnderlineOn: style |= fsUnderline; break;
      case ttUnderlineOff: style &= static_cast<TFontStyles>(~fsUnderline); break;
      case ttStrikeOutOn: style |= fsStrikeOut; break;
      case ttStrikeOutOff: style &= static_cast<TFontStyles>(~fsStrikeOut); break;
      case ttColor: colors.push_back(token.Color); break;
      case ttColorEnd:
        if (colors.size() > 1) colors.pop_back();
        break;
      // An "<a>" while a link is open starts the next number; a "</a>" with no link open changes
      // nothing.
      case ttLinkOn:
        ++linkCounter;
        inLink = true;
        break;
      case ttLinkOff: inLink = false; break;
      case ttNone: break;
    }
  }
  return words;
}

// ------------------------------------------------------------ the label

TMDLabelLogic::TMDLabelLogic(ControlHost& host) : host_(host) {
  fonts_[fiFont] = TFont{kDefaultFace, -11, 0x000000, 0};
  fonts_[fiLinkFontNormal] = TFont{kDefaultFace, -11, 0x800000, 0};
  fonts_[fiLinkFontHover] = TFont{kDefaultFace, -11, 0xFF0000, fsUnderline};
  // The canvas font starts as the label's font; Select replaces it as words are measured and
  // painted.
  canvasFont_ = fonts_[fiFont];
}

void TMDLabelLogic::SetCaption(const std::string& caption) {
  // An unchanged caption does nothing: no reparse, no layout, no repaint.
  if (caption == caption_) return;
  caption_ = caption;
  UpdateWords();
  host_.Invalidate();
}

void TMDLabelLogic::SetFont(FontIndex index, const TFont& font) {
  // Always reparses, because ParseText bakes the base font's colour and style into every word.
  fonts_[index] = font;
  if (index == fiFont) canvasFont_ = font;
  UpdateWords();
  host_.Invalidate();
}

void TMDLabelLogic::SetAutoSizeWidth(bool value) {
  if (value == autoSizeWidth_) return;
  // Only repaints; the next Paint rebuilds the lines under the new setting.
  autoSizeWidth_ = value;
  host_.Invalidate();
}

void TMDLabelLogic::SetAutoSizeHeight(bool value) {
  if (value == autoSizeHeight_) return;
  autoSizeHeight_ = value;
  host_.Invalidate();
}

void TMDLabelLogic::SetTextAlignment(TAlignment value) {
  if (value == alignment_) return;
  alignment_ = value;
  host_.Invalidate();
}

// Records the size without telling the host, unlike Resize.
void TMDLabelLogic::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
}

void TMDLabelLogic::Resize(int width, int height) {
  // Only a changed size is passed on to the host.
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  host_.Resize(width, height);
}

void TMDLabelLogic::UpdateWords() {
  // The window's answer to an auto size may come back here; one run at a time.
  if (updating_) return;
  updating_ = true;
  // Clears updating_ on every exit, including the early return for empty text.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{updating_};

  // words_ is rebuilt from scratch, and linkRects_ below to match it.
  words_ = ParseText(Utf8ToUtf16(caption_), fonts_[fiFont]);
  if (words_.empty()) {
    linkRects_.clear();
    lines_.clear();  // the next paint lays out the empty text
    return;
  }

  // Adjacent blanks collapse into the first of them, across tags too.
  std::vector<bool> blank(words_.size());
  // Blank flags are taken before the words are moved, because moved-from texts no longer answer
  // IsBlankWord.
  for (size_t i = 0; i < words_.size(); ++i) blank[i] = IsBlankWord(words_[i].Text);
  std::vector<TWord> collapsed;
  collapsed.reserve(words_.size());
  for (size_t i = 0; i < words_.size(); ++i) {
    // Blanks on both sides of a "<br>" both survive, because the break word between them is not
    // blank.
    if (i > 0 && blank[i] && blank[i - 1]) continue;
    collapsed.push_back(std::move(words_[i]));
  }
  words_ = std::move(collapsed);

  linkRects_.clear();
  // One unplaced area per link word, in word order; Paint fills them in the same order, which is
  // what ties an area to its word.
  for (const TWord& word : words_) {
    if (word.Info.LinkIndex > 0) linkRects_.push_back({TRect{}, false, word.Info.LinkIndex, false});
  }

  // Layout runs at once on a canvas from the host, so an auto size reaches the host before any
  // paint.
  host_.WithCanvas([this](Canvas& canvas) { BuildLines(canvas); });
}

// Link words ignore their own style and colour and take the normal or hover link font whole. Hover
// is shared by every word of the link.
TFont TMDLabelLogic::WordFont(const TWord& word) const {
  if (word.Info.LinkIndex > 0) {
    return IsLinkHovered(word.Info.LinkIndex) ? fonts_[fiLinkFontHover] : fonts_[fiLinkFontNormal];
  }
  TFont font = fonts_[fiFont];
  font.Color = word.Info.Color;
  font.Style = word.Info.Style;
  return font;
}

// Remembers the font in canvasFont_, which the next BuildLines starts from.
void TMDLabelLogic::Select(Canvas& canvas, const TFont& font) {
  canvasFont_ = font;
  canvas.UseFont(font);
}

// Fills lines greedily. Each word joins the current line while its width fits width_ (always, with
// auto width), and a break word starts a new line. Blanks never start a line and are dropped at a
// wrap. The auto sizes then go through Resize: width as the widest line, height as the line count
// times the height of a blank in the font selected last.
void TMDLabelLogic::BuildLines(Canvas& canvas) {
  canvas.UseFont(canvasFont_);
  lines_.clear();
  lines_.emplace_back();
  int x = 0;
  // last holds the width of the word just measured and prev that of the one before, so a trailing
  // blank can be taken back at a wrap.
  int last = 0;

  for (size_t i = 0; i < words_.size(); ++i) {
    const TWord& word = words_[i];
    if (word.Info.LineBreak) {
      lines_.back().Width = x;
      lines_.emplace_back();
      x = 0;
      continue;
    }
    Select(canvas, WordFont(word));
    const bool blank = IsBlankWord(word.Text);
    // x is 0 at the start of a line, so a blank there, such as one after a break, is skipped
    // without being measured.
    if (x == 0 && blank) continue;  // no line starts with a blank

    const int prev = last;
    last = canvas.MeasureText(word.Text).Width;
    // With width_ 100 and x 90, a word 15 wide gives 105 > 100 and wraps; a word that fills the
    // line exactly (x + last == 100) stays.
    if (x + last <= width_ || autoSizeWidth_) {
      lines_.back().Words.push_back(i);
      x += last;
      continue;
    }

    // Wrap; a line does not end with a blank, and a blank is not carried over.
    TLineInfo& line = lines_.back();
    // The line's last word is always the word measured just before this one, so prev is its width.
    if (!line.Words.empty() && IsBlankWord(words_[line.Words.back()].Text)) {
      line.Words.pop_back();
      x -= prev;
    }
    line.Width = x;
    lines_.emplace_back();
    // A blank that would wrap is dropped, and the new line starts empty.
    if (!blank) {
      lines_.back().Words.push_back(i);
      x = last;
    } else {
      x = 0;
    }
  }
  lines_.back().Width = x;

  int width = width_;
  int height = height_;
  if (autoSizeWidth_) {
    width = 0;
    for (const TLineInfo& line : lines_) width = std::max(width, static_cast<int>(line.Width));
  }
  if (autoSizeHeight_) {
    // Line height is a blank's height in the font selected last; lines_ always holds at least one
    // line, so only a zero-height font gives 0, which is raised to 1.
    height = static_cast<int>(lines_.size()) * canvas.MeasureText(" ").Height;
    if (height <= 0) height = 1;
  }
  // Resize passes the size to the host only if it changed.
  Resize(width, height);
}

// Lays out again on the paint canvas, then paints line by line with each line aligned by its
// width. Each link word painted takes the next link area, in order, and the areas left over are
// marked unplaced. The focus rectangle is drawn around every placed area of the focused link.
void TMDLabelLogic::Paint(Canvas& canvas) {
  if (!Visible) return;
  canvas.FillRect({0, 0, width_, height_}, Color);
  BuildLines(canvas);

  int y = 0;
  size_t k = 0;
  for (const TLineInfo& line : lines_) {
    int x = 0;
    if (alignment_ == taRightJustify) {
      x = width_ - line.Width;
    } else if (alignment_ == taCenter) {
      x = (width_ - line.Width) / 2;
    }
    for (size_t index : line.Words) {
      const TWord& word = words_[index];
      Select(canvas, WordFont(word));
      const TTextSize size = canvas.MeasureText(word.Text);
      const TRect rect{x, y, x + size.Width, y + size.Height};
      // When layout drops a link word, the following areas shift to later words; each takes the
      // link number of its own word, so the numbers stay right.
      if (word.Info.LinkIndex > 0 && k < linkRects_.size()) {
        TLinkRect& area = linkRects_[k++];
        area.Rect = rect;
        area.LinkIndex = word.Info.LinkIndex;
        area.Placed = true;
      }
      canvas.PaintText(rect.Left, rect.Top, word.Text);
      x += size.Width;
    }
    // The line pitch is a blank's height in the font of the line's last word, or in the font
    // carried over for an empty line.
    y += canvas.MeasureText(" ").Height;
  }
  // Areas of link words this layout dropped wait for a later paint.
  for (; k < linkRects_.size(); ++k) linkRects_[k].Placed = false;
  // The focused link: the focus rectangle around each of its words.
  if (focused_) {
    for (const TLinkRect& area : linkRects_) {
      if (area.Placed && area.LinkIndex == focusLink_) canvas.DrawFocusRect(area.Rect);
    }
  }
}

// Returns the highest link number among the areas rather than the number of areas, since each word
// of a link has its own area.
int32_t TMDLabelLogic::LinkCount() const {
  int32_t count = 0;
  for (const TLinkRect& area : linkRects_) count = std::max(count, area.LinkIndex);
  return count;
}

void TMDLabelLogic::SetFocused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  // Gaining or losing focus puts an out-of-range focus link back to 1, even when there are no
  // links.
  if (focusLink_ < 1 || focusLink_ > LinkCount()) focusLink_ = 1;
  host_.Invalidate();
}

bool TMDLabelLogic::KeyDown(TLinkKey key) {
  const int32_t count = LinkCount();
  if (!focused_ || count == 0) return false;
  // LinkCount can shrink under a new caption, so the focus link is clamped before use.
  focusLink_ = std::clamp(focusLink_, 1, count);
  switch (key) {
    case TLinkKey::Previous:
    case TLinkKey::Next: {
      // Movement stops at the ends: Next on the last link and Previous on the first still return
      // true but change nothing.
      const int32_t link = std::clamp(focusLink_ + (key == TLinkKey::Next ? 1 : -1), 1, count);
      if (link != focusLink_) {
        focusLink_ = link;
        host_.Invalidate();
      }
      return true;
    }
    case TLinkKey::Press:
      ClickLink(focusLink_);
      return true;
  }
  return false;
}

bool TMDLabelLogic::ClickLink(int32_t link) {
  // Numbers outside 1 to LinkCount are refused, and so is every number while the label has no link
  // areas.
  if (link < 1 || link > LinkCount()) return false;
  // The handler may set a new caption, which replaces the link areas.
  if (OnLinkClicked) OnLinkClicked(Sender, link, GetLinkText(link));
  return true;
}

void TMDLabelLogic::ChangeCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  cursor_ = cursor;
  host_.SetCursor(cursor);
}

void TMDLabelLogic::MouseMove(int x, int y) {
  // The bounds are inclusive, so x == width_ still counts as inside.
  if (x < 0 || x > width_ || y < 0 || y > height_) {
    MouseLeave();
    return;
  }
  bool anyInside = false;
  for (TLinkRect& area : linkRects_) {
    // Left and right edges count, top and bottom do not.
    const bool inside = area.Placed && area.Rect.Left <= x && x <= area.Rect.Right &&
                        area.Rect.Top < y && y < area.Rect.Bottom;
    // Each area whose hover state changes asks for a repaint, so several areas of one link may
    // each ask.
    if (inside != area.Hovered) {
      area.Hovered = inside;
      host_.Invalidate();
    }
    anyInside = anyInside || inside;
  }
  // ChangeCursor tells the host only when the cursor actually changes.
  ChangeCursor(anyInside ? TCursor::crHandPoint : TCursor::crArrow);
}

void TMDLabelLogic::MouseLeave() {
  // Repainted only when a link loses its hover: the pointer leaves the label
  // far more often than it leaves a link.
  bool changed = false;
  for (TLinkRect& area : linkRects_) {
    changed = changed || area.Hovered;
    area.Hovered = false;
  }
  ChangeCursor(TCursor::crArrow);
  if (changed) host_.Invalidate();
}

void TMDLabelLogic::CheckMouseOutside(int x, int y) {
  // Uses the same inclusive bounds as MouseMove and acts only outside them.
  if (x < 0 || x > width_ || y < 0 || y > height_) MouseLeave();
}

// Returns the index of the area containing (x, y), with all four edges included, or -1 for none.
// Words side by side share an edge column; there, last picks the later area and otherwise the
// first.
int32_t TMDLabelLogic::LinkAreaAt(int x, int y, bool last) const {
  int32_t found = -1;
  for (size_t i = 0; i < linkRects_.size(); ++i) {
    const TLinkRect& area = linkRects_[i];
    if (area.Placed && area.Rect.Left <= x && x <= area.Rect.Right && area.Rect.Top <= y &&
        y <= area.Rect.Bottom) {
      found = static_cast<int32_t>(i);
      if (!last) break;
    }
  }
  return found;
}

void TMDLabelLogic::MouseDown(TMouseButton button, int x, int y) {
  pressedLink_ = -1;
  // Only y is checked against the label here; the area test decides x. A press on no area leaves
  // pressedLink_ at -1.
  if (button == TMouseButton::mbLeft && 0 <= y && y <= height_) {
    pressedLink_ = LinkAreaAt(x, y, true);
  }
}

void TMDLabelLogic::MouseUp(TMouseButton button, int x, int y) {
  // The press is used up whatever happens, so a release elsewhere cancels it.
  const int32_t pressed = pressedLink_;
  pressedLink_ = -1;
  if (button != TMouseButton::mbLeft || y < 0 || y > height_ || pressed < 0) return;

  // The release must hit the same area as the press.
  for (size_t i = 0; i < linkRects_.size(); ++i) {
    const TLinkRect& area = linkRects_[i];
    // Only the pressed area itself counts: dragging onto another word of the same link and
    // releasing there does not click.
    if (static_cast<int32_t>(i) == pressed && area.Placed && area.Rect.Left <= x &&
        x <= area.Rect.Right && area.Rect.Top <= y && y <= area.Rect.Bottom) {
      const int32_t link = area.LinkIndex;
      // The handler may set a new caption, which replaces the link areas.
      if (OnLinkClicked) OnLinkClicked(Sender, link, GetLinkText(link));
      // Returns at once, without touching linkRects_ again after the handler ran.
      return;
    }
  }
}

// A link counts as hovered when any of its areas is, so all its words switch font together.
bool TMDLabelLogic::IsLinkHovered(int32_t linkIndex) const {
  return std::any_of(linkRects_.begin(), linkRects_.end(), [linkIndex](const TLinkRect& area) {
    return area.LinkIndex == linkIndex && area.Hovered;
  });
}

// Joins the link's words in order, blanks included as single spaces; a number that no word carries
// gives an empty text.
std::string TMDLabelLogic::GetLinkText(int32_t linkIndex) const {
  std::string text;
  for (const TWord& word : words_) {
    if (word.Info.LinkIndex == linkIndex) text += word.Text;
  }
  return text;
}

}  // namespace rf
