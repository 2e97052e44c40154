// TEditAttributesForm: the modal dialog that edits one set of free attributes (name=value lines).
// The standard attributes of the configuration get one generated control each, in their order;
// every other pair is edited in a name/value grid.
//
//   auto* form = MakeForm<TEditAttributesForm>(owner, instance->GetStandardAttributes(), instance);
//   form->SetValues(item->GetAttributes());
//   if (form->exec() == QDialog::Accepted) item->SetAttributes(form->GetValues());
//
// A stored value a control cannot show (an unreadable date, a check word of another language, a
// list value that is no longer among the choices) is kept: GetValues returns it unchanged until the
// user changes that control.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "classes/attribute_kind.h"
#include "classes/standard_attributes.h"
#include "gui/base/instance_form.h"

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTimeEdit;

namespace tarvok::gui {

// One generated input of a standard attribute.
struct TAttributeInfo {
  std::string Name;
  TAttributeKind Kind = akSingleLine;
  QLabel* NameLabel = nullptr;
  // The control placed at the control column (for the date kinds a box holding the check box and
  // the picker).
  QWidget* EditControl = nullptr;
  // The control keeps its own width.
  bool FixedWidth = false;
  // The time picker beside the date of a date and time; null for the other kinds.
  QWidget* EditControl2 = nullptr;
  int EditControl2Offset = 108;
  // The parts of the date kinds' controls.
  QCheckBox* Check = nullptr;
  QDateEdit* DateEdit = nullptr;
  QTimeEdit* TimeEdit = nullptr;
  // The stored text when the control cannot show it; returned while Touched is false.
  std::string RawValue;
  bool KeepRaw = false;
  bool Touched = false;
};

class TEditAttributesForm : public TBaseInstanceDialog {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TEditAttributesForm, ClassIDAttribute("EditAttributesForm"))

 public:
  // The label column is never wider than this; controls start kLabelGap right of it.
  static constexpr int kMaxLabelWidth = 120;
  static constexpr int kLabelGap = 24;
  static constexpr int kPanelWidth = 370;

  TEditAttributesForm(QWidget* iOwner, const TRef<IStandardAttributeList>& iStandardAttributes,
                      const TRef<IInstanceData>& iInstance);
  ~TEditAttributesForm() override;
  // The create step, then the generated controls.
  void AfterConstruction() override;

  // Clear, then each line to the standard attribute of exactly its name (the first of equal
  // names), or to the grid.
  void SetValues(const TRef<IStrings>& iValues);
  // The standard attributes in their order, then the grid's pairs in grid order; empty values are
  // left out.
  TRef<IStrings> GetValues();
  // Empties the grid and resets every control (lists to their first entry, dates unchecked at today,
  // times unchecked at 00:00:00).
  void Clear();

  const std::vector<TAttributeInfo>& Attributes() const { return fAttributes; }

  QGroupBox* gbStandard;
  QScrollArea* sbStandard;
  QWidget* pnlAttributes;
  QLabel* lblNoAttributes = nullptr;
  QGroupBox* gbOther;
  QTableWidget* sgOther;
  QPushButton* btnAddRow;
  QPushButton* btnDeleteRow;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  void FormCreate();
  // Puts iValue into the control; false when the control cannot show it.
  bool ShowValue(TAttributeInfo& ioInfo, const std::string& iValue);
  // What the control shows, as stored text.
  std::string ShownValue(const TAttributeInfo& iInfo) const;
  void ResetControl(TAttributeInfo& ioInfo);
  // Marks the attribute changed by the user unless the dialog itself is filling the controls.
  void Touch(size_t iIndex);
  void AddGridRow(const QString& iName, const QString& iValue);

  TRef<IStandardAttributeList> fStandardAttributes;
  std::vector<TAttributeInfo> fAttributes;
  bool fFilling = false;
};

// The word a checked check attribute is stored as: "yes" in the user's language.
std::string CheckedAttributeText();
// Whether a stored check value reads as checked: "yes", the translated "yes" or "1".
bool IsCheckedAttributeText(const std::string& iValue);

}  // namespace tarvok::gui
