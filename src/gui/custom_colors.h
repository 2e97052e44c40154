// The colour dialog's custom colours, kept in "preferences", section "CustomColors", one line per
// colour as the earlier versions wrote them: "ColorA=FFFFFF" to "ColorP=…", the hexadecimal digits
// of the colour as blue, green, red; "FFFFFFFF" marks an unused slot. Editors that offer the colour
// dialog load them when they are made and save them when they go.
#pragma once

namespace tarvok {
class IConfiguration;
}  // namespace tarvok

namespace tarvok::gui {

// Sets the dialog's custom colours from the section; lines that name no slot or hold no colour are
// skipped, and slots without a line keep their colour.
void LoadCustomColors(IConfiguration& iConfig);
// Writes all slots back, unused ones as "FFFFFFFF".
void SaveCustomColors(IConfiguration& iConfig);

}  // namespace tarvok::gui
