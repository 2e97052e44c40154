// The attribute editor: generated controls for the standard attributes and a grid for the rest.
#include "gui/items/edit_attributes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "gui/base/translated_text.h"
#include "platform/datetime.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Turns name=value lines into editable controls and back again. FormCreate builds a control per
// standard attribute once the dialog is constructed, SetValues clears the dialog and spreads the
// lines over those controls and the grid, and GetValues collects them. Between the two, a
// TAttributeInfo holds text its control could not show in RawValue, which is given back until
// Touched reports a change by the user. fFilling is raised while the code itself writes to
// controls, so that their change signals do not count as edits. SetValues has to follow
// AfterConstruction, because before it fAttributes is empty and standard attributes would land in
// the grid.
const QString kAttrDateFormat = QStringLiteral("yyyy-MM-dd");
// Both formats serve the pickers' display and the stored text alike, so changing one makes values
// stored earlier unreadable to ShowValue, which then keeps them as raw text.
const QString kAttrTimeFormat = QStringLiteral("HH:mm:ss");

// The instance's corrected clock as a Qt date and time; the system clock without an instance.
QDateTime AttributeClockNow(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (!instance) return QDateTime::currentDateTime();
  // The milliseconds are decoded because the call returns them, but they are dropped: the result
  // from an instance falls on a whole second.
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(instance->FakeNow(), year, month, day, hour, minute, second, msec);
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Wraps a picker and a check box in one widget, so the form can place and size them as a unit. The
// unchecked box stands for "no value", which a date or time picker cannot show by itself. The box
// becomes the parent of both parts and thereby their owner.
QWidget* NewCheckedPicker(QWidget* iParent, QCheckBox*& oCheck, QWidget* iPicker) {
  auto* box = new QWidget(iParent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  oCheck = new QCheckBox(box);
  iPicker->setParent(box);
  layout->addWidget(oCheck);
  layout->addWidget(iPicker, 1);
  QObject::connect(oCheck, &QCheckBox::toggled, iPicker, &QWidget::setEnabled);
  // The toggled signal reports changes, not the initial state, so the picker has to be disabled by
  // hand to match the unchecked box.
  iPicker->setEnabled(false);
  return box;
}

}  // namespace

std::string CheckedAttributeText() { return Tr("yes"); }

// The comparison is case-sensitive. The literal "yes" and "1" are accepted whatever the
// translation is, so values stored under another language's setting still read as checked if they
// use one of these.
bool IsCheckedAttributeText(const std::string& iValue) {
  return iValue == "yes" || iValue == "1" || iValue == CheckedAttributeText();
}

TEditAttributesForm::TEditAttributesForm(QWidget* iOwner, const TRef<IStandardAttributeList>& iStandardAttributes,
                                         const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance), fStandardAttributes(iStandardAttributes) {
  // The constructor builds the fixed frame and its buttons. The generated controls follow in
  // FormCreate, which AfterConstruction calls.
  setObjectName("EditAttributesForm");
  setWindowTitle("Edit Attributes");
  setFixedSize(718, 453);

  auto* main = new QVBoxLayout(this);
  auto* boxes = new QHBoxLayout();
  main->addLayout(boxes, 1);

  gbStandard = new QGroupBox("Standard Attributes", this);
  gbStandard->setObjectName("gbStandard");
  gbStandard->setFixedWidth(400);
  auto* standardLayout = new QVBoxLayout(gbStandard);
  sbStandard = new QScrollArea(gbStandard);
  sbStandard->setObjectName("sbStandard");
  sbStandard->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sbStandard->setFrameShape(QFrame::NoFrame);
  standardLayout->addWidget(sbStandard);
  // Made without a parent. FormCreate hands it to the scroll area with setWidget, which takes
  // ownership.
  pnlAttributes = new QWidget();
  pnlAttributes->setObjectName("pnlAttributes");
  pnlAttributes->setFixedWidth(kPanelWidth);
  boxes->addWidget(gbStandard);

  gbOther = new QGroupBox("Other Attributes", this);
  gbOther->setObjectName("gbOther");
  auto* otherLayout = new QVBoxLayout(gbOther);
  sgOther = new QTableWidget(0, 2, gbOther);
  sgOther->setObjectName("sgOther");
  sgOther->setHorizontalHeaderLabels({"Name", "Value"});
  sgOther->setColumnWidth(0, 150);
  sgOther->setColumnWidth(1, 140);
  sgOther->verticalHeader()->setVisible(false);
  sgOther->setSelectionBehavior(QAbstractItemView::SelectRows);
  otherLayout->addWidget(sgOther);
  auto* rowButtons = new QHBoxLayout();
  btnAddRow = new QPushButton("Add", gbOther);
  btnAddRow->setObjectName("btnAddRow");
  btnDeleteRow = new QPushButton("Delete", gbOther);
  btnDeleteRow->setObjectName("btnDeleteRow");
  rowButtons->addWidget(btnAddRow);
  rowButtons->addWidget(btnDeleteRow);
  rowButtons->addStretch(1);
  otherLayout->addLayout(rowButtons);
  boxes->addWidget(gbOther, 1);
  // The new row is the last one, so rowCount() - 1 addresses it; its name cell opens for typing at
  // once.
  connect(btnAddRow, &QPushButton::clicked, this, [this] {
    AddGridRow({}, {});
    sgOther->setCurrentCell(sgOther->rowCount() - 1, 0);
    sgOther->editItem(sgOther->item(sgOther->rowCount() - 1, 0));
  });
  connect(btnDeleteRow, &QPushButton::clicked, this, [this] {
    std::vector<int> rows;
    for (const QModelIndex& index : sgOther->selectionModel()->selectedRows()) rows.push_back(index.row());
    // With no whole row selected, the row of the current cell is deleted. currentRow() is -1 when
    // there is no current cell, and then nothing happens.
    if (rows.empty() && sgOther->currentRow() >= 0) rows.push_back(sgOther->currentRow());
    // Rows are removed from the bottom up, because each removal shifts the rows below it. With
    // rows 1 and 3 selected, removing 1 first would turn the old row 3 into row 2, and the second
    // removal would hit the old row 4.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) sgOther->removeRow(row);
  });

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  main->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TEditAttributesForm::~TEditAttributesForm() = default;

// MakeForm runs this step and deletes the form if it throws. The base step comes first, then the
// generated controls.
void TEditAttributesForm::AfterConstruction() {
  TBaseInstanceDialog::AfterConstruction();
  FormCreate();
}

// Works in two passes: the first creates the controls at x = 0 and measures the labels, the second
// moves the controls to one common column, whose place is known only after the widest label has
// been seen.
void TEditAttributesForm::FormCreate() {
  // A null list is treated like an empty one.
  const int count = fStandardAttributes ? fStandardAttributes->GetCount() : 0;
  if (count == 0) {
    // The explanation fills the box; the grid is the only editor.
    auto* layout = new QVBoxLayout(pnlAttributes);
    lblNoAttributes = new QLabel(TrQ("No standard attributes have been defined in the configuration."), pnlAttributes);
    lblNoAttributes->setObjectName("lblNoAttributes");
    lblNoAttributes->setWordWrap(true);
    lblNoAttributes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(lblNoAttributes);
    sbStandard->setWidget(pnlAttributes);
    sbStandard->setWidgetResizable(true);
    return;
  }

  // Stays raised until the resets at the end are done. ResetControl clears Touched before it
  // changes the control, so the signals already connected would otherwise mark attributes as
  // edited from the start.
  fFilling = true;
  int y = 8;
  int labelWidth = 0;
  fAttributes.reserve(count);
  for (int i = 0; i < count; ++i) {
    TRef<IStandardAttribute> attribute = fStandardAttributes->GetItem(i);
    TAttributeInfo info;
    info.Name = attribute->GetName();
    info.Kind = attribute->GetKind();
    // The handlers keep the index the entry is about to get, not its address, because info is a
    // local that is moved into the vector at the end of the loop body.
    const size_t index = fAttributes.size();
    auto touch = [this, index] { Touch(index); };

    info.NameLabel = new QLabel(QString::fromStdString(info.Name) + ":", pnlAttributes);
    info.NameLabel->adjustSize();
    info.NameLabel->move(8, y + 3);
    labelWidth = std::max(labelWidth, info.NameLabel->width());

    TRef<IStrings> values = attribute->GetValues();
    QStringList entries;
    // A null value list simply gives no choices.
    for (int v = 0; values && v < values->GetCount(); ++v) entries << QString::fromStdString(values->GetItem(v));
    int controlTop = y;
    int height = 21;
    switch (info.Kind) {
      case akSingleLine: {
        auto* edit = new QLineEdit(pnlAttributes);
        connect(edit, &QLineEdit::textChanged, this, touch);
        info.EditControl = edit;
        break;
      }
      case akDropDown:
      case akDropDownList: {
        auto* combo = new QComboBox(pnlAttributes);
        // The two drop-down kinds differ here: one accepts typed text, the other is limited to its
        // entries. That is why ShowValue can fail for the second but not for the first.
        combo->setEditable(info.Kind == akDropDown);
        combo->addItems(entries);
        connect(combo, &QComboBox::currentTextChanged, this, touch);
        // The index signal also catches a choice that leaves the text as it was, such as picking a
        // blank entry while a stored value outside the list shows as blank. Without it the raw
        // value would be returned in spite of that choice.
        connect(combo, &QComboBox::currentIndexChanged, this, touch);
        info.EditControl = combo;
        break;
      }
      case akMultiLine: {
        auto* memo = new QPlainTextEdit(pnlAttributes);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setFixedHeight(100);
        connect(memo, &QPlainTextEdit::textChanged, this, touch);
        info.EditControl = memo;
        height = 100;
        break;
      }
      case akCheck: {
        auto* check = new QCheckBox(TrQ("yes"), pnlAttributes);
        connect(check, &QCheckBox::toggled, this, touch);
        info.EditControl = check;
        info.Check = check;
        controlTop = y + 2;
        break;
      }
      case akDate:
      case akDateTime: {
        // No parent is given, since NewCheckedPicker puts the picker into its box.
        info.DateEdit = new QDateEdit();
        info.DateEdit->setDisplayFormat(kAttrDateFormat);
        // The whole date in the 100 pixels the check box shares: edited by keys and wheel.
        info.DateEdit->setButtonSymbols(QAbstractSpinBox::NoButtons);
        info.EditControl = NewCheckedPicker(pnlAttributes, info.Check, info.DateEdit);
        info.EditControl->setFixedWidth(100);
        info.FixedWidth = true;
        connect(info.Check, &QCheckBox::toggled, this, touch);
        connect(info.DateEdit, &QDateEdit::dateChanged, this, touch);
        if (info.Kind == akDateTime) {
          info.TimeEdit = new QTimeEdit(pnlAttributes);
          info.TimeEdit->setDisplayFormat(kAttrTimeFormat);
          info.TimeEdit->setFixedWidth(80);
          info.TimeEdit->setEnabled(false);
          // NewCheckedPicker ties the check box to the date picker alone, so the separate time
          // picker needs its own connection and its own disabled start.
          connect(info.Check, &QCheckBox::toggled, info.TimeEdit, &QWidget::setEnabled);
          connect(info.TimeEdit, &QTimeEdit::timeChanged, this, touch);
          info.EditControl2 = info.TimeEdit;
        }
        break;
      }
      case akTime: {
        info.TimeEdit = new QTimeEdit();
        info.TimeEdit->setDisplayFormat(kAttrTimeFormat);
        info.EditControl = NewCheckedPicker(pnlAttributes, info.Check, info.TimeEdit);
        info.EditControl->setFixedWidth(100);
        info.FixedWidth = true;
        connect(info.Check, &QCheckBox::toggled, this, touch);
        connect(info.TimeEdit, &QTimeEdit::timeChanged, this, touch);
        break;
      }
    }
    info.EditControl->setObjectName(QString("edAttribute%1").arg(i));
    // A height of 100 marks the multi-line memo. Other controls take the height they ask for, and
    // the date and time boxes, which have FixedWidth set, are left to their layout.
    if (!info.FixedWidth) info.EditControl->setFixedHeight(height == 100 ? 100 : info.EditControl->sizeHint().height());
    info.EditControl->move(0, controlTop);
    // A row advances by its nominal height plus 8: the first control sits at 8, the next at 37
    // after a normal row or at 116 after a memo.
    y += height + 8;
    fAttributes.push_back(std::move(info));
  }
  pnlAttributes->setFixedHeight(y);

  // The column follows the widest label up to the cap. A widest label of 90 puts the controls at
  // 114 with a width of 370 - 114 - 8 = 248; one of 200 is capped at 120, which gives 144 and 218.
  labelWidth = std::min(labelWidth, kMaxLabelWidth);
  const int left = labelWidth + kLabelGap;
  for (TAttributeInfo& info : fAttributes) {
    if (info.NameLabel->width() > kMaxLabelWidth) info.NameLabel->setFixedWidth(kMaxLabelWidth);
    info.EditControl->move(left, info.EditControl->y());
    if (!info.FixedWidth) info.EditControl->setFixedWidth(kPanelWidth - left - 8);
    // The time picker starts 108 right of the date box: the box's 100 pixels and a gap of 8.
    if (info.EditControl2) info.EditControl2->move(left + info.EditControl2Offset, info.EditControl->y());
  }
  sbStandard->setWidget(pnlAttributes);
  for (TAttributeInfo& info : fAttributes) ResetControl(info);
  fFilling = false;
}

void TEditAttributesForm::Touch(size_t iIndex) {
  // The range check covers signals that arrive while FormCreate has not yet added the entry.
  if (!fFilling && iIndex < fAttributes.size()) fAttributes[iIndex].Touched = true;
}

// Fills both cells with items, because the Add button opens the name item for editing right
// afterwards. The table owns the items.
void TEditAttributesForm::AddGridRow(const QString& iName, const QString& iValue) {
  const int row = sgOther->rowCount();
  sgOther->insertRow(row);
  sgOther->setItem(row, 0, new QTableWidgetItem(iName));
  sgOther->setItem(row, 1, new QTableWidgetItem(iValue));
}

// Both callers raise fFilling first. The flags are cleared before the control changes, so a signal
// let through here would set Touched again.
void TEditAttributesForm::ResetControl(TAttributeInfo& ioInfo) {
  ioInfo.RawValue.clear();
  ioInfo.KeepRaw = false;
  ioInfo.Touched = false;
  const QDate today = AttributeClockNow(fInstance).date();
  switch (ioInfo.Kind) {
    case akSingleLine:
      static_cast<QLineEdit*>(ioInfo.EditControl)->clear();
      break;
    case akDropDown: {
      auto* combo = static_cast<QComboBox*>(ioInfo.EditControl);
      // An editable list is left with no entry and no text, unlike the fixed list below, which
      // falls back to its first entry.
      combo->setCurrentIndex(-1);
      combo->setEditText({});
      break;
    }
    case akDropDownList:
      // An attribute that gets no line in SetValues therefore yields its first choice from
      // GetValues, unless that choice is blank. With no choices at all the index stays at -1.
      static_cast<QComboBox*>(ioInfo.EditControl)->setCurrentIndex(0);
      break;
    case akMultiLine:
      static_cast<QPlainTextEdit*>(ioInfo.EditControl)->clear();
      break;
    case akCheck:
      ioInfo.Check->setChecked(false);
      break;
    case akDate:
    case akDateTime:
      // Unchecking also disables the pickers through the toggled connections. The date and time
      // set next are just the starting point for when the user checks the box.
      ioInfo.Check->setChecked(false);
      ioInfo.DateEdit->setDate(today);
      if (ioInfo.TimeEdit) ioInfo.TimeEdit->setTime(QTime(0, 0));
      break;
    case akTime:
      ioInfo.Check->setChecked(false);
      ioInfo.TimeEdit->setTime(QTime(0, 0));
      break;
  }
}

// The result becomes the reverse of KeepRaw in SetValues. An empty date or time returns without
// touching the control and relies on the reset done by Clear, which leaves the box unchecked.
bool TEditAttributesForm::ShowValue(TAttributeInfo& ioInfo, const std::string& iValue) {
  const QString text = QString::fromStdString(iValue);
  switch (ioInfo.Kind) {
    case akSingleLine:
      static_cast<QLineEdit*>(ioInfo.EditControl)->setText(text);
      return true;
    case akDropDown:
      static_cast<QComboBox*>(ioInfo.EditControl)->setEditText(text);
      return true;
    case akDropDownList: {
      auto* combo = static_cast<QComboBox*>(ioInfo.EditControl);
      const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
      // An unknown entry gives -1, which shows a blank control. Returning false then keeps the
      // stored text, while an empty value counts as shown because there is nothing to lose.
      combo->setCurrentIndex(index);
      return index >= 0 || iValue.empty();
    }
    case akMultiLine:
      static_cast<QPlainTextEdit*>(ioInfo.EditControl)->setPlainText(text);
      return true;
    case akCheck: {
      const bool checked = IsCheckedAttributeText(iValue);
      ioInfo.Check->setChecked(checked);
      // Any other word shows as unchecked, but returning false keeps it. A stored "ja" under
      // another language thus survives until the user toggles the box.
      return checked || iValue.empty();
    }
    case akDate: {
      if (iValue.empty()) return true;
      ioInfo.Check->setChecked(true);
      const QDate date = QDate::fromString(text, kAttrDateFormat);
      // An unreadable value still checks the box, to show that a value exists, and offers the
      // current date. Text like "soon" is returned unchanged until the check box or the date is
      // touched.
      ioInfo.DateEdit->setDate(date.isValid() ? date : AttributeClockNow(fInstance).date());
      return date.isValid();
    }
    case akTime: {
      if (iValue.empty()) return true;
      ioInfo.Check->setChecked(true);
      const QTime time = QTime::fromString(text, kAttrTimeFormat);
      ioInfo.TimeEdit->setTime(time.isValid() ? time : AttributeClockNow(fInstance).time());
      return time.isValid();
    }
    case akDateTime: {
      if (iValue.empty()) return true;
      ioInfo.Check->setChecked(true);
      // Date and time apart: a local time that a clock change skips is still a valid value here.
      const qsizetype t = text.indexOf('T');
      // yyyy-MM-dd has ten characters, so the T must stand at index 10. A T elsewhere, or none
      // (-1), makes both parts invalid.
      const QDate date = t == 10 ? QDate::fromString(text.left(t), kAttrDateFormat) : QDate();
      const QTime time = t == 10 ? QTime::fromString(text.mid(t + 1), kAttrTimeFormat) : QTime();
      // One bad part rejects both, so a valid date is not shown beside a time taken from the
      // clock.
      const bool valid = date.isValid() && time.isValid();
      const QDateTime now = AttributeClockNow(fInstance);
      ioInfo.DateEdit->setDate(valid ? date : now.date());
      ioInfo.TimeEdit->setTime(valid ? time : now.time());
      return valid;
    }
  }
  return false;
}

// The reverse of ShowValue. An unchecked box gives an empty string, which GetValues leaves out of
// the result.
std::string TEditAttributesForm::ShownValue(const TAttributeInfo& iInfo) const {
  switch (iInfo.Kind) {
    case akSingleLine:
      return static_cast<QLineEdit*>(iInfo.EditControl)->text().toStdString();
    case akDropDown:
    case akDropDownList:
      return static_cast<QComboBox*>(iInfo.EditControl)->currentText().toStdString();
    case akMultiLine:
      return static_cast<QPlainTextEdit*>(iInfo.EditControl)->toPlainText().toStdString();
    case akCheck:
      return iInfo.Check->isChecked() ? CheckedAttributeText() : std::string();
    case akDate:
      return iInfo.Check->isChecked() ? iInfo.DateEdit->date().toString(kAttrDateFormat).toStdString() : std::string();
    case akTime:
      return iInfo.Check->isChecked() ? iInfo.TimeEdit->time().toString(kAttrTimeFormat).toStdString() : std::string();
    case akDateTime:
      return iInfo.Check->isChecked() ? (iInfo.DateEdit->date().toString(kAttrDateFormat) + "T" +
                                         iInfo.TimeEdit->time().toString(kAttrTimeFormat))
                                            .toStdString()
                                      : std::string();
  }
  return {};
}

void TEditAttributesForm::Clear() {
  // The old flag is saved and put back rather than set to false, so a caller that is already
  // filling stays protected after the call.
  const bool filling = std::exchange(fFilling, true);
  sgOther->setRowCount(0);
  for (TAttributeInfo& info : fAttributes) ResetControl(info);
  fFilling = filling;
}

// A null list just clears the dialog. Names are compared exactly, so one that differs in case goes
// to the grid.
void TEditAttributesForm::SetValues(const TRef<IStrings>& iValues) {
  Clear();
  if (!iValues) return;
  const bool filling = std::exchange(fFilling, true);
  for (int i = 0; i < iValues->GetCount(); ++i) {
    const std::string name = iValues->GetName(i);
    const std::string value = iValues->GetValueFromIndex(i);
    auto found = std::find_if(fAttributes.begin(), fAttributes.end(),
                              [&](const TAttributeInfo& info) { return info.Name == name; });
    if (found == fAttributes.end()) {
      AddGridRow(QString::fromStdString(name), QString::fromStdString(value));
      continue;
    }
    // RawValue is set along with KeepRaw, so a value the control does show leaves no old raw text
    // behind.
    found->KeepRaw = !ShowValue(*found, value);
    found->RawValue = found->KeepRaw ? value : std::string();
  }
  fFilling = filling;
}

TRef<IStrings> TEditAttributesForm::GetValues() {
  TRef<IStrings> result = NewStrings();
  for (const TAttributeInfo& info : fAttributes) {
    // Of equal names only the first holds the value (SetValues gives it to that one).
    if (&info != &*std::find_if(fAttributes.begin(), fAttributes.end(),
                                [&](const TAttributeInfo& other) { return other.Name == info.Name; }))
      continue;
    // Raw text is used as long as the user has left the control alone; one edit makes the shown
    // value count.
    const std::string value = info.KeepRaw && !info.Touched ? info.RawValue : ShownValue(info);
    if (!value.empty()) result->Add(info.Name + "=" + value);
  }
  for (int row = 0; row < sgOther->rowCount(); ++row) {
    const QTableWidgetItem* name = sgOther->item(row, 0);
    const QTableWidgetItem* value = sgOther->item(row, 1);
    const std::string n = name ? name->text().toStdString() : std::string();
    const std::string v = value ? value->text().toStdString() : std::string();
    // A row needs both a name and a value. One that was added and left blank disappears here.
    if (!n.empty() && !v.empty()) result->Add(n + "=" + v);
  }
  return result;
}

}  // namespace tarvok::gui
