// The colour dialog's custom colours in the configuration.
#include "gui/custom_colors.h"

#include <QColorDialog>

#include <cctype>
#include <cstdlib>
#include <string>

#include "classes/configuration.h"
#include "classes/strings.h"
#include "platform/strformat.h"

namespace tarvok::gui {

namespace {

// Carries the colour dialog's custom colours between Qt's process-wide slots and a configuration
// section. Loading parses each line by itself and skips bad ones; saving writes a line for each
// slot, so both must agree on slot letters and byte order.
constexpr const char* kCustomColorsSection = "CustomColors";

// The slot of a line's name ("ColorA" is 0), -1 for other names.
int CustomColorSlot(const std::string& iName) {
  if (iName.size() != 6 || iName.compare(0, 5, "Color") != 0) return -1;
  // The letter may be in either case, the "Color" before it may not: "Colorb" is slot 1.
  const int slot = std::toupper(static_cast<unsigned char>(iName[5])) - 'A';
  return slot >= 0 && slot < QColorDialog::customCount() ? slot : -1;
}

}  // namespace

void LoadCustomColors(IConfiguration& iConfig) {
  TRef<IStrings> lines = iConfig.ReadSectionItems(ccPreferences, kCustomColorsSection);
  for (int i = 0; lines && i < lines->GetCount(); ++i) {
    const int slot = CustomColorSlot(lines->GetName(i));
    const std::string text = lines->GetValueFromIndex(i);
    if (slot < 0 || text.empty() || text.size() > 8) continue;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    // This also skips the unused mark: "FFFFFFFF" has the allowed eight digits but exceeds
    // 0xFFFFFF.
    if (end == nullptr || *end != '\0' || value > 0xFFFFFF) continue;
    // Red is the lowest byte: "0000FF" gives red 255, green 0 and blue 0, which SaveCustomColors
    // writes as "0000FF" again.
    QColorDialog::setCustomColor(slot, QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                                              static_cast<int>((value >> 16) & 0xFF)));
  }
}

void SaveCustomColors(IConfiguration& iConfig) {
  TRef<IStrings> lines = NewStrings();
  for (int slot = 0; slot < QColorDialog::customCount(); ++slot) {
    const QColor color = QColorDialog::customColor(slot);
    const std::string name = Format("Color%c", static_cast<char>('A' + slot));
    // Qt marks unused slots white.
    if (!color.isValid() || color == QColor(Qt::white))
      lines->Add(name + "=FFFFFFFF");
    else
      lines->Add(name + Format("=%02X%02X%02X", color.blue(), color.green(), color.red()));
  }
  iConfig.WriteSectionItems(ccPreferences, kCustomColorsSection, lines);
}

}  // namespace tarvok::gui
