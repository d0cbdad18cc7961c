// Fuzz target for the markup label: the tokenizer, the word list, the line
// layout in its modes, painting, hover and clicks. The first input byte picks
// the label's width and flags; the rest is the caption.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "TestCanvas.h"
#include "ui/FW_Label.h"
#include "ui/FW_Message.h"
#include "ui/TextCodec.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string caption(reinterpret_cast<const char*>(data + 1), size - 1);

  // The tokenizer alone: it always moves on and stays inside the text.
  const std::u16string text = rf::Utf8ToUtf16(caption);
  size_t position = 0;
  rf::TToken token;
  while (position < text.size()) {
    const size_t before = position;
    if (!rf::NextToken(text, position, token)) break;
    Check(position > before && position <= text.size());
  }

  rf::test::TestHost host;
  rf::TMDLabelLogic label(host);
  label.SetSize(1 + (mode & 0x1F) * 8, 13);
  label.SetAutoSizeWidth(mode & 0x20);
  label.SetTextAlignment(static_cast<rf::TAlignment>((mode >> 6) % 3));
  int clicks = 0;
  label.OnLinkClicked = [&](void*, int32_t link, const std::string&) {
    Check(link >= 1);
    ++clicks;
  };
  label.SetCaption(caption);
  label.Paint(host.Canvas);

  // Layout invariants: no line starts with a blank; a line is as wide as its
  // words; without auto width only a lone word may overflow.
  for (const rf::TLineInfo& line : label.Lines()) {
    int width = 0;
    for (size_t i = 0; i < line.Words.size(); ++i) {
      Check(line.Words[i] < label.Words().size());
      const rf::TWord& word = label.Words()[line.Words[i]];
      Check(!word.Info.LineBreak);
      if (i == 0) Check(!rf::IsBlankWord(word.Text));
      rf::TFont font = label.Font();
      font.Style = word.Info.LinkIndex > 0 ? label.LinkFontNormal().Style : word.Info.Style;
      width += host.Canvas.WidthOf(word.Text, font);
    }
    Check(width == line.Width);
    if (!label.AutoSizeWidth() && line.Words.size() > 1) Check(line.Width <= label.Width());
  }

  // Hover and press over every link area, then outside.
  for (const rf::TLinkRect& area : label.LinkRects()) {
    if (!area.Placed) continue;
    const int x = (area.Rect.Left + area.Rect.Right) / 2;
    const int y = (area.Rect.Top + area.Rect.Bottom) / 2;
    label.MouseMove(x, y);
    label.MouseDown(rf::TMouseButton::mbLeft, x, y);
    label.MouseUp(rf::TMouseButton::mbLeft, x, y);
  }
  label.CheckMouseOutside(-1, -1);
  for (const rf::TLinkRect& area : label.LinkRects()) Check(!area.Hovered);
  label.Paint(host.Canvas);

  // The message dialog lays the same text out without wrapping.
  const rf::TMessageLayout layout = rf::MeasureMessageDialog(host.Canvas, caption);
  Check(layout.ClientWidth >= 250 && layout.ClientHeight >= 98);
  return 0;
}
