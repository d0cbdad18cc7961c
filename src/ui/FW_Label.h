// The markup label's logic: the caption's small markup ("<b>", "<i>", "<u>",
// "<s>", "<c:colour>", "<a>", "<br>" and their end tags), the word list, the
// line layout with wrapping and auto size, the link areas, hover and press.
// The window class routes its messages here and paints through a Canvas.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Canvas.h"

namespace rf {

// ---------------------------------------------------------------- tokenizer

enum TTokenKind : uint8_t {
  ttNone = 0,
  ttWord = 1,
  ttBoldOn = 2,
  ttBoldOff = 3,
  ttItalicOn = 4,
  ttItalicOff = 5,
  ttUnderlineOn = 6,
  ttUnderlineOff = 7,
  ttStrikeOutOn = 8,
  ttStrikeOutOff = 9,
  ttColor = 10,
  ttColorEnd = 11,
  ttLinkOn = 12,
  ttLinkOff = 13,
  ttBlank = 14,
  ttLineBreak = 15,
};

struct TToken {
  TTokenKind Kind = ttNone;
  std::u16string Text;  // a word's or a blank run's characters; empty for tags
  TColor Color = 0;     // the value of a ttColor
};

// Scans one token of text from position (0-based) on and advances position
// past what it consumed. Returns false at the end of the text, also when the
// text ends inside an unfinished tag.
bool NextToken(std::u16string_view text, size_t& position, TToken& token);

// Every token of a UTF-8 caption, in order.
std::vector<TToken> Tokenize(const std::string& caption);

// The three forms of a colour tag's value; each returns false for an invalid
// value and leaves color alone then.
bool ParseHexColor(std::u16string_view digits, TColor& color);  // 1..6 hex digits
bool ParseDecColor(std::u16string_view digits, TColor& color);  // 1..8 decimal digits
bool ColorFromName(std::u16string_view name, TColor& color);    // "clRed", any case

// ---------------------------------------------------------------- word list

struct TWordInfo {
  TFontStyles Style = 0;  // style of an ordinary word
  int32_t LinkIndex = 0;  // 0: no link; n >= 1: part of the n-th link
  TColor Color = 0;       // colour of an ordinary word
  bool LineBreak = false;
};

struct TWord {
  std::string Text;  // UTF-8; " " for every blank run, "<br>" for a line break
  TWordInfo Info;
};

// A word is blank when nothing is left after trimming characters 0..32 from
// both ends; an empty word is blank, "<br>" is not.
bool IsBlankWord(std::string_view text);

// The word list of a caption: styles, colours and link numbers as the tags
// set them, one " " entry per blank run. font gives the starting style and
// colour.
std::vector<TWord> ParseText(std::u16string_view text, const TFont& font);

// ---------------------------------------------------------------- layout

struct TLineInfo {
  std::vector<size_t> Words;  // indices into the label's word list
  int32_t Width = 0;
};

struct TLinkRect {
  TRect Rect;
  bool Hovered = false;
  int32_t LinkIndex = 0;
  bool Placed = false;  // the last paint gave this area a rectangle
};

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

enum class TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

// The keys a label with links acts on while it has the keyboard focus.
enum class TLinkKey : uint8_t { Previous, Next, Press };

// A click on a link: the label (its Sender), the link's number counted from 1
// and the link's text.
using TOnLinkClicked =
    std::function<void(void* sender, int32_t linkIndex, const std::string& linkText)>;

class TMDLabelLogic {
 public:
  enum FontIndex { fiFont = 0, fiLinkFontNormal = 1, fiLinkFontHover = 2 };

  explicit TMDLabelLogic(ControlHost& host);
  TMDLabelLogic(const TMDLabelLogic&) = delete;
  TMDLabelLogic& operator=(const TMDLabelLogic&) = delete;

  // The caption (UTF-8, with markup). Setting a different text re-reads the
  // words and invalidates; the same text changes nothing.
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

  // Font of ordinary words, of links, of hovered links. Setting one copies
  // its attributes, re-reads the words and invalidates.
  const TFont& Font() const { return fonts_[fiFont]; }
  const TFont& LinkFontNormal() const { return fonts_[fiLinkFontNormal]; }
  const TFont& LinkFontHover() const { return fonts_[fiLinkFontHover]; }
  void SetFont(FontIndex index, const TFont& font);

  // Take effect at the next paint; a change invalidates.
  bool AutoSizeWidth() const { return autoSizeWidth_; }
  bool AutoSizeHeight() const { return autoSizeHeight_; }
  TAlignment TextAlignment() const { return alignment_; }
  void SetAutoSizeWidth(bool value);
  void SetAutoSizeHeight(bool value);
  void SetTextAlignment(TAlignment value);

  // The control's client size. The window reports its size with SetSize; the
  // label's auto size changes it through ControlHost::Resize.
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetSize(int width, int height);

  TColor Color = clWhite;  // background
  bool Visible = true;
  TOnLinkClicked OnLinkClicked;
  void* Sender = this;  // what OnLinkClicked reports as its sender

  // Lays the words out into lines for the current width and fonts; sizes the
  // label when an auto-size flag is set.
  void BuildLines(Canvas& canvas);

  // Background, layout, words, and the link areas of this layout.
  void Paint(Canvas& canvas);

  // Mouse, in control coordinates.
  void MouseMove(int x, int y);
  void MouseLeave();
  void CheckMouseOutside(int x, int y);
  void MouseDown(TMouseButton button, int x, int y);
  void MouseUp(TMouseButton button, int x, int y);

  // Keyboard: while the label has the focus, one of its links shows the
  // focus rectangle around its words; Previous and Next move it, Press clicks
  // it. Returns whether the key was used.
  int32_t LinkCount() const;
  void SetFocused(bool focused);
  int32_t FocusedLink() const { return focused_ ? focusLink_ : 0; }
  bool KeyDown(TLinkKey key);
  // Clicks link number link (from 1) as Enter on it does; false for a
  // number the caption has no link of.
  bool ClickLink(int32_t link);

  TCursor Cursor() const { return cursor_; }
  bool IsLinkHovered(int32_t linkIndex) const;
  std::string GetLinkText(int32_t linkIndex) const;

  const std::vector<TWord>& Words() const { return words_; }
  const std::vector<TLineInfo>& Lines() const { return lines_; }
  const std::vector<TLinkRect>& LinkRects() const { return linkRects_; }
  int32_t PressedLink() const { return pressedLink_; }

 private:
  void UpdateWords();
  TFont WordFont(const TWord& word) const;
  void Select(Canvas& canvas, const TFont& font);
  void Resize(int width, int height);
  void ChangeCursor(TCursor cursor);
  // Index of the first (or last) placed link area that holds the point,
  // edges included; -1 for none.
  bool focused_ = false;
  int32_t focusLink_ = 1;  // link number, from 1
  int32_t LinkAreaAt(int x, int y, bool last) const;

  ControlHost& host_;
  std::string caption_;
  TFont fonts_[3];
  TFont canvasFont_;  // the font the label last chose for its canvas
  TAlignment alignment_ = taLeftJustify;
  bool autoSizeWidth_ = false;
  bool autoSizeHeight_ = true;
  int width_ = 100;
  int height_ = 13;
  std::vector<TWord> words_;
  std::vector<TLineInfo> lines_;
  std::vector<TLinkRect> linkRects_;
  bool updating_ = false;
  int32_t pressedLink_ = -1;
  TCursor cursor_ = TCursor::crArrow;
};

}  // namespace rf
