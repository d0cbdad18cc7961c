/*
 * Builds the accessibility trees of the reader list and the markup label from their logic objects
 * alone. The list becomes a List with a child for the row being updated and for each button row
 * whose reader is still found. The label becomes StaticText with one Link child per link number.
 * Rectangles and states are worked out as the controls draw them, and parts out of view are marked
 * offscreen rather than dropped.
 */
#include "ui/Accessible.h"

#include <algorithm>
#include <optional>

#include "ui/FW_Label.h"
#include "ui/FW_ReaderListBox.h"

namespace rf {
namespace {

// Outside the band from 0 to height: scrolled away.
bool OutsideView(const TRect& rect, int height) { return rect.Bottom <= 0 || rect.Top >= height; }

}  // namespace

TAccessibleTree ReaderListAccessibleTree(const TReaderListBoxLogic& list, Canvas& canvas) {
  // A list without a Text callback gets empty names and descriptions.
  const auto text = [&list](ReaderListText which) { return list.Text ? list.Text(which) : std::string(); };
  TAccessibleTree tree;
  tree.Self.Role = TAccessibleRole::List;
  tree.Self.Name = text(ReaderListText::ListName);
  tree.Self.States = asFocusable | (list.Focused() ? asFocused : 0u) | (list.Enabled() ? 0u : asUnavailable);

  // Without a parent scroll box the band is the whole list at position 0, so no row counts as
  // scrolled away.
  const TScrollBand band = list.ParentScrollBox ? list.ParentScrollBox() : TScrollBand{0, list.Height()};
  tree.Self.Rect = {0, 0, list.Width(), band.Height};
  const std::string caption = text(ReaderListText::UpdateButton);
  const int32_t rows = static_cast<int32_t>(list.Items().size());
  for (int32_t row = 0; row < rows; ++row) {
    // Row 3 at row height 20 with the scroll box at 50 gets top 10; rows above the view get
    // negative tops.
    const int top = row * list.RowHeight() - band.Position;
    const TRect rowRect{0, top, list.Width(), top + list.RowHeight()};
    TAccessibleItem item;
    item.Key = row;
    // The progress bar takes the place of the button the same row would otherwise show.
    if (list.ProgressActive() && list.ProgressIndex() == row) {
      item.Role = TAccessibleRole::ProgressBar;
      item.Name = list.ProgressText();
      item.Value = std::to_string(list.Progress()) + " %";
      item.Description = text(ReaderListText::Updating) + " " + text(ReaderListText::DoNotDisconnect);
      item.Rect = rowRect;
    } else if (list.HasButton(row)) {
      const std::optional<TReaderRowView> reader = list.FindReader(list.Items()[row]);
      // A button row whose reader can no longer be found is left out of the tree.
      if (!reader) continue;
      const TReaderRowTexts texts = MakeReaderRowTexts(*reader, list.TargetMajor, list.TargetMinor, list.Text);
      item.Role = TAccessibleRole::PushButton;
      // The serial number once: a title that shows it already (a PC/SC
      // name "VELDA 310 F (RF0001) 00 00") is not followed by it again.
      const std::string title = ReaderRowTitle(*reader);
      // An empty serial number never counts as shown, so the name then ends with Values[3] in
      // brackets.
      const bool titleHasSerial =
          !reader->SerialNumber.empty() && title.find(reader->SerialNumber) != std::string::npos;
      item.Name = caption + ", " + title + (titleHasSerial ? "" : " (" + texts.Values[3] + ")");
      item.Rect = list.ButtonRect(canvas, rowRect);
      const TRowButtonState state = list.Buttons()[row].State;
      // Disabled while another row is updated, as drawn; the press follows
      // the same rule (ButtonAvailable).
      const bool disabled = !list.ButtonAvailable(row) || list.ProgressActive();
      item.States = asFocusable | (disabled ? asUnavailable : 0u) |
                    (list.Focused() && list.FocusRow() == row ? asFocused : 0u) |
                    (state == rbsHot ? asHotTracked : 0u) | (state == rbsPressed ? asPressed : 0u);
    } else {
      continue;  // no reader behind the row: nothing to act on
    }
    // Only the vertical band is tested: a row even partly in view keeps its place without
    // asOffscreen.
    if (OutsideView(item.Rect, band.Height)) item.States |= asOffscreen;
    tree.Children.push_back(std::move(item));
  }
  return tree;
}

std::string PlainCaptionText(const TMDLabelLogic& label) {
  std::string text;
  bool space = false;
  for (const TWord& word : label.Words()) {
    // A break or a blank only marks that a space is owed; the space is written just before the
    // next word. So "Hello", " ", "<br>", "world" give "Hello world", and no space lands at either
    // end.
    if (word.Info.LineBreak || IsBlankWord(word.Text)) {
      // Before the first word nothing is owed, which keeps leading blanks out.
      space = !text.empty();
      continue;
    }
    if (space) text += ' ';
    space = false;
    text += word.Text;
  }
  return text;
}

TAccessibleTree LabelAccessibleTree(const TMDLabelLogic& label) {
  TAccessibleTree tree;
  tree.Self.Role = TAccessibleRole::StaticText;
  tree.Self.Name = PlainCaptionText(label);
  tree.Self.Rect = {0, 0, label.Width(), label.Height()};
  const int32_t links = label.LinkCount();
  // The label is focusable only when it has at least one link.
  if (links > 0) tree.Self.States = asFocusable;
  // Link numbers run from 1 to LinkCount, the highest number among the link areas.
  for (int32_t link = 1; link <= links; ++link) {
    TAccessibleItem item;
    item.Role = TAccessibleRole::Link;
    item.Key = link;
    item.Name = label.GetLinkText(link);
    // The link's place: every area its words were painted in.
    bool placed = false;
    for (const TLinkRect& area : label.LinkRects()) {
      if (area.LinkIndex != link || !area.Placed) continue;
      // The first placed area starts the rectangle and each later one widens it to the union, so a
      // link broken over two lines covers both lines' span.
      if (!placed) {
        item.Rect = area.Rect;
      } else {
        item.Rect = {std::min(item.Rect.Left, area.Rect.Left), std::min(item.Rect.Top, area.Rect.Top),
                     std::max(item.Rect.Right, area.Rect.Right), std::max(item.Rect.Bottom, area.Rect.Bottom)};
      }
      placed = true;
    }
    // A link none of whose areas the last paint placed keeps an empty rectangle and is marked
    // offscreen.
    item.States = asFocusable | (label.FocusedLink() == link ? asFocused : 0u) |
                  (label.IsLinkHovered(link) ? asHotTracked : 0u) | (placed ? 0u : asOffscreen);
    tree.Children.push_back(std::move(item));
  }
  return tree;
}

}  // namespace rf
