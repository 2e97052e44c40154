// The dialog of one standard attribute: its name, its kind and, for the list kinds, its values,
// one per line. The attribute editor builds its input fields from what is set here, so the dialog
// stores the name and the values as they are typed (an empty name or empty lines included).
//
//   // the "CoreGUI" module registers the dialog (core_gui_registrations.h)
//   FindConfigFormAdapter(factory, attribute)->ConfigureObject(instance, attribute, nullptr);
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "classes/standard_attributes.h"
#include "gui/base/config_dialog.h"

namespace tarvok::gui {

class TStandardAttributeConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TStandardAttributeConfigForm, ClassIDAttribute("StandardAttributeConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, IStandardAttribute)

 public:
  TStandardAttributeConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                               const TRef<IInstanceData>& iInstance);

  QGroupBox* gbGeneral;
  QLineEdit* edName;
  QComboBox* cbKind;
  QGroupBox* gbValues;
  QPlainTextEdit* memValues;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// The memo's text as values: one per line, empty lines kept; a line break at the very end starts
// no further value.
TRef<IStrings> MemoLinesToValues(const QString& iText);

}  // namespace tarvok::gui
