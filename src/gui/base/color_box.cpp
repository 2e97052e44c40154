// The colour combo box.
#include "gui/base/color_box.h"

#include <QColor>
#include <QPixmap>

#include "gui/base/color_dialog.h"
#include "gui/base/translated_text.h"

namespace tarvok::gui {

namespace {

struct TNamedColor {
  const char* Name;
  TColor Color;
};

// Red is in the lowest byte and blue in the highest, so 0x0000FF is red. The names are translated
// when the box is filled.
constexpr TNamedColor kStandardColors[] = {
    {"Black", 0x000000},   {"Maroon", 0x000080}, {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},    {"Purple", 0x800080}, {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0},  {"Red", 0x0000FF},    {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},    {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00}, {"White", 0xFFFFFF},
};

QIcon Swatch(TColor iColor) {
  QPixmap pixmap(16, 16);
  // Unpacks from the low byte up: 0x800000 gives red 0, green 0, blue 128.
  pixmap.fill(QColor(iColor & 0xFF, (iColor >> 8) & 0xFF, (iColor >> 16) & 0xFF));
  return QIcon(pixmap);
}

}  // namespace

TColorBox::TColorBox(QWidget* iParent) : QComboBox(iParent) {
  // The colour is kept as item data, by which entries are later found and read; the caption is
  // only for display.
  for (const TNamedColor& c : kStandardColors) addItem(Swatch(c.Color), TrQ(c.Name), static_cast<int>(c.Color));
}

TColor TColorBox::SelectedColor() const {
  int index = currentIndex();
  // While the colour dialog runs, the colour is still the one selected before.
  if (index == fCustomEntry) index = fPrevious;
  const QVariant data = index >= 0 ? itemData(index) : QVariant();
  // No selection, or an entry without data such as "Custom...", reads as clNone.
  return data.isValid() ? static_cast<TColor>(data.toInt()) : clNone;
}

void TColorBox::SetSelectedColor(TColor iColor) {
  // A colour added earlier is found here again, so selecting it twice adds no second entry.
  int index = findData(static_cast<int>(iColor));
  if (index < 0 && iColor == clNone) {
    setCurrentIndex(-1);
    return;
  }
  if (index < 0) {
    // Custom colours go before "Custom...".
    index = fCustomEntry >= 0 ? fCustomEntry : count();
    insertItem(index, Swatch(iColor), TrQ("Custom"), static_cast<int>(iColor));
    // The insertion pushes "Custom..." down: after the sixteen standard colours, the new one takes
    // index 16 and "Custom..." moves to 17.
    if (fCustomEntry >= 0) ++fCustomEntry;
    if (fPrevious >= index) ++fPrevious;
  }
  setCurrentIndex(index);
}

void TColorBox::AddNoneEntry() {
  // A second call finds the entry and does nothing.
  if (findData(static_cast<int>(clNone)) >= 0) return;
  insertItem(0, TrQ("None"), static_cast<int>(clNone));
  if (fCustomEntry >= 0) ++fCustomEntry;
  if (fPrevious >= 0) ++fPrevious;
}

void TColorBox::AddCustomEntry() {
  if (fCustomEntry >= 0) return;
  fPrevious = currentIndex();
  // Added without colour data, so findData cannot match it to a colour.
  addItem(TrQ("Custom..."));
  fCustomEntry = count() - 1;
  connect(this, &QComboBox::currentIndexChanged, this, [this](int iIndex) {
    if (iIndex == fCustomEntry && !fChoosing)
      CustomEntrySelected();
    else if (iIndex != fCustomEntry)
      fPrevious = iIndex;
  });
}

void TColorBox::CustomEntrySelected() {
  // Keeps the change handler from opening a second dialog while this one runs.
  fChoosing = true;
  // "Custom..." is current now, so this gives the colour selected before it.
  TColor color = SelectedColor();
  const bool chosen = RunColorDialog(color, this);
  fChoosing = false;
  if (chosen)
    SetSelectedColor(color);
  else
    setCurrentIndex(fPrevious);
}

}  // namespace tarvok::gui
