// What the program's self-drawn controls tell screen readers: the control
// itself and the parts inside it that a user acts on (the reader list's
// buttons, a markup label's links), each with a role, a name, states and a
// rectangle. The Win32 side hands these out through the platform's
// accessibility interface; the lists are made here, from the controls'
// logic, so they are checked like the drawing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/Canvas.h"

namespace rf {

class TReaderListBoxLogic;
class TMDLabelLogic;

enum class TAccessibleRole : uint8_t {
  List,
  StaticText,
  PushButton,
  Link,
  ProgressBar,
};

// State bits of a TAccessibleItem.
enum TAccessibleState : uint32_t {
  asUnavailable = 1u << 0,  // shown disabled: pressing it does nothing
  asFocusable = 1u << 1,
  asFocused = 1u << 2,
  asOffscreen = 1u << 3,  // scrolled out of view, or not laid out
  asHotTracked = 1u << 4,  // under the mouse pointer
  asPressed = 1u << 5,
};

struct TAccessibleItem {
  TAccessibleRole Role = TAccessibleRole::StaticText;
  std::string Name;
  std::string Value;        // a progress bar's "42 %"
  std::string Description;
  uint32_t States = 0;
  TRect Rect;               // in the control's client area
  // The control's own number for the part: the reader list's row, the
  // label's link number.
  int32_t Key = -1;
};

struct TAccessibleTree {
  TAccessibleItem Self;  // the control itself; its Rect is the window's
  std::vector<TAccessibleItem> Children;
};

// The reader list: one push button per row that shows one, named by its
// caption, the reader's title and serial number as the row shows them
// ("Update firmware, VELDA 310 F (RF0001)"; the serial number is left out
// when the title shows it already); the row being updated as a
// progress bar. Rectangles are in the view of the list's scroll box (its
// position subtracted); the buttons' captions are measured on canvas.
TAccessibleTree ReaderListAccessibleTree(const TReaderListBoxLogic& list, Canvas& canvas);

// A markup label: static text named by its caption's words (without the
// markup), one link per link of the caption, named by the link's words.
TAccessibleTree LabelAccessibleTree(const TMDLabelLogic& label);

// The words of a markup caption as plain text: tags left out, line breaks
// and blank runs as one space each, no space at either end.
std::string PlainCaptionText(const TMDLabelLogic& label);

}  // namespace rf
