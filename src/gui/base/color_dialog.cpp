// The colour dialog with the custom colours of the configuration.
#include "gui/base/color_dialog.h"

#include <QColorDialog>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "classes/config_values.h"
#include "classes/configuration.h"
#include "gui/base/skinned_button.h"

namespace tarvok::gui {

namespace {

// Lets the user pick a colour through a replaceable provider or, when none is set, through
// QColorDialog, and carries the dialog's custom colour slots to and from the configuration. Those
// slots are static data of QColorDialog, shared by the whole application, so they are loaded
// before a dialog is shown and saved after the last one. Slots and configuration meet in the key
// names and in the conversion between QColor and TColor, which both directions share.
constexpr const char* kCustomColorsCategory = "preferences";
constexpr const char* kCustomColorsSection = "CustomColors";

TColorDialogProvider& ColorDialogProvider() {
  static TColorDialogProvider provider;
  return provider;
}

// Red goes into the low byte: red 0x12, green 0x34 and blue 0x56 give 0x563412.
TColor TColorOfQColor(const QColor& iColor) {
  return static_cast<TColor>(iColor.red() | (iColor.green() << 8) | (iColor.blue() << 16));
}

// Index 0 gives "ColorA" and 15 gives "ColorP"; both callers stop below 16.
std::string CustomColorKey(int iIndex) { return std::string("Color") + static_cast<char>('A' + iIndex); }

}  // namespace

void SetColorDialogProvider(TColorDialogProvider iProvider) { ColorDialogProvider() = std::move(iProvider); }

bool RunColorDialog(TColor& ioColor, QWidget* iParent) {
  if (ColorDialogProvider()) {
    std::optional<TColor> answer = ColorDialogProvider()(ioColor);
    // Cancel leaves ioColor as the caller passed it, here and in the QColorDialog branch.
    if (!answer) return false;
    ioColor = *answer;
    return true;
  }
  const QColor start = ioColor == clNone ? QColor(Qt::white) : SkinColor(ioColor);
  const QColor chosen = QColorDialog::getColor(start, iParent);
  if (!chosen.isValid()) return false;
  ioColor = TColorOfQColor(chosen);
  return true;
}

void LoadCustomColors(const TRef<IConfiguration>& iConfig) {
  if (!iConfig) return;
  TRef<IConfigValues> values = iConfig->ReadSectionValues(kCustomColorsCategory, kCustomColorsSection);
  if (!values) return;
  for (int i = 0; i < QColorDialog::customCount() && i < 16; ++i) {
    const std::string text = values->ReadString(CustomColorKey(i), "");
    if (text.empty() || text.size() > 8) continue;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    // The whole text must be hexadecimal and fit in 24 bits. The "FFFFFFFF" of an unused slot
    // passes the length test but exceeds 0xFFFFFF, so the slot keeps the colour it has.
    if (end == nullptr || *end != '\0' || value > 0xFFFFFF) continue;
    QColorDialog::setCustomColor(i, SkinColor(static_cast<TColor>(value)));
  }
}

void SaveCustomColors(const TRef<IConfiguration>& iConfig) {
  if (!iConfig) return;
  TRef<IConfigValues> lines = NewConfigValues();
  for (int i = 0; i < QColorDialog::customCount() && i < 16; ++i) {
    // Qt marks unused slots white; they are written as "FFFFFFFF", as the earlier versions did.
    const QColor color = QColorDialog::customColor(i);
    char text[16];
    if (!color.isValid() || color == QColor(Qt::white))
      std::snprintf(text, sizeof text, "FFFFFFFF");
    else
      std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(TColorOfQColor(color)));
    lines->AddValue(CustomColorKey(i), text);
  }
  iConfig->WriteSectionValues(kCustomColorsCategory, kCustomColorsSection, TRef<IStrings>(lines.Get()));
}

}  // namespace tarvok::gui
