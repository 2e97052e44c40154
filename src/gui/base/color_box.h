// TColorBox: a combo box of colours, each entry a swatch with the colour's name and the colour (a
// TColor, 0x00BBGGRR) as its data. A colour not in the list is shown as a "Custom" entry.
#pragma once

#include <QComboBox>

#include "classes/class_attributes.h"

namespace tarvok::gui {

class TColorBox : public QComboBox {
  Q_OBJECT
 public:
  // The sixteen standard colours.
  explicit TColorBox(QWidget* iParent = nullptr);

  TColor SelectedColor() const;
  void SetSelectedColor(TColor iColor);
};

}  // namespace tarvok::gui
