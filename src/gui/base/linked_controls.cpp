// Loading and saving controls bound to stored fields.
#include "gui/base/linked_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <functional>
#include <vector>

#include "classes/serializable.h"
#include "gui/base/color_box.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok::gui {

namespace {

// Binds widgets to object fields through Qt dynamic properties, so the widgets themselves carry
// the field key and no separate table is kept. Loading and saving both walk the widget tree to
// gather the linked controls, then convert one at a time between widget state and a Variant under
// that key. The two conversions branch on widget class and must agree on the value form for each,
// or a saved field would not load back.
constexpr const char* kLinkProperty = "tarvokLinkTo";
constexpr const char* kFormRootProperty = "tarvokFormRoot";

// The linked controls of iForm, not descending into nested forms.
void CollectLinked(QWidget* iParent, std::vector<QWidget*>& oControls) {
  for (QObject* child : iParent->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // Tested on children but not on the starting widget, so a form that is itself marked can still
    // be walked.
    if (widget == nullptr || IsFormRoot(widget)) continue;
    if (widget->property(kLinkProperty).isValid()) oControls.push_back(widget);
    // Linked widgets are descended into as well, so a linked group box may hold further linked
    // controls; the parent comes before its children.
    CollectLinked(widget, oControls);
  }
}

std::vector<QRadioButton*> RadioButtons(QGroupBox* iGroup) {
  // A button's index is its place in the group's child order, so adding one ahead of others shifts
  // the meaning of indexes already stored.
  const QList<QRadioButton*> radios = iGroup->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
  return std::vector<QRadioButton*>(radios.begin(), radios.end());
}

[[noreturn]] void CannotLink(QWidget* iControl) {
  throw EMessage(Format("Cannot use LinkTo with %s", iControl->metaObject()->className()));
}

void LoadControl(QWidget* c, const Variant& v) {
  if (auto* edit = qobject_cast<QLineEdit*>(c)) {
    edit->setText(QString::fromStdString(v.AsString()));
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(c)) {
    memo->setPlainText(QString::fromStdString(v.AsString()));
  } else if (auto* check = qobject_cast<QCheckBox*>(c)) {
    check->setChecked(v.AsBoolean());
  } else if (auto* colors = qobject_cast<TColorBox*>(c)) {
    colors->SetSelectedColor(v.AsInt32());
  } else if (auto* combo = qobject_cast<QComboBox*>(c)) {
    if (combo->isEditable())
      combo->setCurrentText(QString::fromStdString(v.AsString()));
    else
      combo->setCurrentIndex(v.AsInt32());
  } else if (auto* spin = qobject_cast<QSpinBox*>(c)) {
    spin->setValue(v.AsInt32());
  } else if (auto* group = qobject_cast<QGroupBox*>(c)) {
    std::vector<QRadioButton*> radios = RadioButtons(group);
    const int index = v.AsInt32();
    // With three buttons and index 1 the calls are false, true, false.
    for (size_t i = 0; i < radios.size(); ++i) radios[i]->setChecked(static_cast<int>(i) == index);
  } else {
    CannotLink(c);
  }
}

Variant SaveControl(QWidget* c) {
  if (auto* edit = qobject_cast<QLineEdit*>(c)) return Variant(edit->text().toStdString());
  if (auto* memo = qobject_cast<QPlainTextEdit*>(c)) return Variant(memo->toPlainText().toStdString());
  if (auto* check = qobject_cast<QCheckBox*>(c)) return Variant(check->isChecked());
  if (auto* colors = qobject_cast<TColorBox*>(c)) return Variant(static_cast<int32_t>(colors->SelectedColor()));
  if (auto* combo = qobject_cast<QComboBox*>(c)) {
    if (combo->isEditable()) return Variant(combo->currentText().toStdString());
    return Variant(static_cast<int32_t>(combo->currentIndex()));
  }
  if (auto* spin = qobject_cast<QSpinBox*>(c)) return Variant(static_cast<int32_t>(spin->value()));
  if (auto* group = qobject_cast<QGroupBox*>(c)) {
    std::vector<QRadioButton*> radios = RadioButtons(group);
    for (size_t i = 0; i < radios.size(); ++i)
      if (radios[i]->isChecked()) return Variant(static_cast<int32_t>(i));
    // No button is checked; -1 cannot clash with a real index, as those start at 0.
    return Variant(int32_t(-1));
  }
  CannotLink(c);
}

std::string KeyOf(QWidget* iControl) { return iControl->property(kLinkProperty).toString().toStdString(); }

}  // namespace

void LinkTo(QWidget* iControl, const std::string& iFieldKey) {
  iControl->setProperty(kLinkProperty, QString::fromStdString(iFieldKey));
}

void MarkFormRoot(QWidget* iForm) { iForm->setProperty(kFormRootProperty, true); }

// An unmarked widget yields an invalid QVariant, which toBool turns into false.
bool IsFormRoot(const QWidget* iWidget) { return iWidget->property(kFormRootProperty).toBool(); }

void LoadLinkedControls(QWidget* iForm, const TRef<ISerializable>& iObject) {
  std::vector<QWidget*> controls;
  CollectLinked(iForm, controls);
  // Setters can emit change signals while this loop runs; handlers must not delete controls
  // already collected.
  for (QWidget* c : controls) LoadControl(c, iObject->GetField(KeyOf(c)));
}

void SaveLinkedControls(QWidget* iForm, const TRef<ISerializable>& iObject) {
  std::vector<QWidget*> controls;
  CollectLinked(iForm, controls);
  // Fields are written in tree order, so an exception leaves the earlier ones already set.
  for (QWidget* c : controls) iObject->SetField(KeyOf(c), SaveControl(c));
}

}  // namespace tarvok::gui
