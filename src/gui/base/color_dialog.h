// The colour dialog of the item editors: QColorDialog with the user's custom colours kept in
// "preferences"/"CustomColors" ("ColorA" to "ColorP", the colour as six hexadecimal digits of
// 0x00BBGGRR), behind a provider that tests and headless runs replace.
//
//   LoadCustomColors(instance->GetConfig());                 // when the form is made
//   TColor color = current;
//   if (RunColorDialog(color, this)) panel->SetColor(color);
//   SaveCustomColors(instance->GetConfig());                 // when the form goes
#pragma once

#include <functional>
#include <optional>

#include "classes/class_attributes.h"
#include "classes/interfaces.h"

class QWidget;

namespace tarvok {
class IConfiguration;
}

namespace tarvok::gui {

// Answers a colour request: the colour chosen, or nothing for Cancel. The start colour is clNone
// when there is none.
using TColorDialogProvider = std::function<std::optional<TColor>(TColor iStart)>;
// While set, every colour dialog goes to the provider; null restores QColorDialog.
void SetColorDialogProvider(TColorDialogProvider iProvider);

// Shows the dialog at ioColor (white for clNone); true and the colour chosen on OK.
bool RunColorDialog(TColor& ioColor, QWidget* iParent = nullptr);

// The dialog's sixteen custom colours from and to the configuration; lines that do not hold a
// colour are skipped, and unused (white) slots are written as "FFFFFFFF".
void LoadCustomColors(const TRef<IConfiguration>& iConfig);
void SaveCustomColors(const TRef<IConfiguration>& iConfig);

}  // namespace tarvok::gui
