// The colour combo box.
#include "gui/base/color_box.h"

#include <QColor>
#include <QPixmap>

#include "gui/base/translated_text.h"

namespace tarvok::gui {

namespace {

struct TNamedColor {
  const char* Name;
  TColor Color;
};

constexpr TNamedColor kStandardColors[] = {
    {"Black", 0x000000},   {"Maroon", 0x000080}, {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},    {"Purple", 0x800080}, {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0},  {"Red", 0x0000FF},    {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},    {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00}, {"White", 0xFFFFFF},
};

QIcon Swatch(TColor iColor) {
  QPixmap pixmap(16, 16);
  pixmap.fill(QColor(iColor & 0xFF, (iColor >> 8) & 0xFF, (iColor >> 16) & 0xFF));
  return QIcon(pixmap);
}

}  // namespace

TColorBox::TColorBox(QWidget* iParent) : QComboBox(iParent) {
  for (const TNamedColor& c : kStandardColors) addItem(Swatch(c.Color), TrQ(c.Name), static_cast<int>(c.Color));
}

TColor TColorBox::SelectedColor() const {
  return currentIndex() >= 0 ? static_cast<TColor>(currentData().toInt()) : clNone;
}

void TColorBox::SetSelectedColor(TColor iColor) {
  int index = findData(static_cast<int>(iColor));
  if (index < 0) {
    addItem(Swatch(iColor), TrQ("Custom"), static_cast<int>(iColor));
    index = count() - 1;
  }
  setCurrentIndex(index);
}

}  // namespace tarvok::gui
