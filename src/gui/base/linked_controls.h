// Controls bound to the stored fields of an edited object by field key: a dialog fills them from
// the object and writes them back without code per control.
//
//   auto* port = new QLineEdit(pnlMain);
//   LinkTo(port, "Port");                       // the key of a stored field (serializable.h)
//   LoadLinkedControls(this, object);           // what TBaseConfigForm::DoLoad does
//   SaveLinkedControls(this, object);           // what TBaseConfigForm::DoSave does
//
// Bindable: QLineEdit and QPlainTextEdit (text), QCheckBox (state), QComboBox (index, or text when
// editable), QSpinBox (value), TColorBox (the selected colour as an integer) and a QGroupBox of
// QRadioButtons (index of the checked one). Any
// other control raises "Cannot use LinkTo with %s". The walk stops at nested forms (widgets marked
// with MarkFormRoot): their controls belong to their own object.
#pragma once

#include <string>

#include "classes/interfaces.h"

class QWidget;

namespace tarvok {
class ISerializable;
}

namespace tarvok::gui {

void LinkTo(QWidget* iControl, const std::string& iFieldKey);
// Marks a widget as the root of a form of its own; IsFormRoot tells.
void MarkFormRoot(QWidget* iForm);
bool IsFormRoot(const QWidget* iWidget);

void LoadLinkedControls(QWidget* iForm, const TRef<ISerializable>& iObject);
void SaveLinkedControls(QWidget* iForm, const TRef<ISerializable>& iObject);

}  // namespace tarvok::gui
