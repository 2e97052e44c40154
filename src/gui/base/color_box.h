// TColorBox: a combo box of colours, each entry a swatch with the colour's name and the colour (a
// TColor, 0x00BBGGRR) as its data. A colour not in the list is shown as a "Custom" entry. A box may
// also offer "None" (no colour, clNone) and "Custom...", which asks the colour dialog for any colour.
#pragma once

#include <QComboBox>

#include "classes/class_attributes.h"

namespace tarvok::gui {

class TColorBox : public QComboBox {
  Q_OBJECT
 public:
  // The sixteen standard colours.
  explicit TColorBox(QWidget* iParent = nullptr);

  // clNone when nothing (or "None") is selected.
  TColor SelectedColor() const;
  void SetSelectedColor(TColor iColor);

  // A first entry "None" for a colour that may be unset.
  void AddNoneEntry();
  // A last entry "Custom..." that runs the colour dialog (RunColorDialog): the colour chosen is
  // selected, Cancel goes back to the entry selected before.
  void AddCustomEntry();

 private:
  void CustomEntrySelected();
  int fCustomEntry = -1;
  int fPrevious = -1;
  bool fChoosing = false;
};

}  // namespace tarvok::gui
