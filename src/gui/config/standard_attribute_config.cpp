// The dialog of one standard attribute.
#include "gui/config/standard_attribute_config.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "classes/attribute_kind.h"
#include "classes/enums.h"
#include "classes/factory.h"
#include "gui/base/translated_text.h"

namespace tarvok::gui {

// Builds a two-part form and moves one attribute's data between its widgets and the object held in
// fObject. The constructor creates the widgets only; DoLoad fills them from the attribute and
// DoSave writes them back, both after the base class has done its part. The kind travels as an
// ordinal that doubles as the combo box index. The values travel as one text, joined with line
// breaks on loading and split by MemoLinesToValues on saving.
TStandardAttributeConfigForm::TStandardAttributeConfigForm(QWidget* iOwner, void* iData,
                                                           const TRef<IInterface>& iObject,
                                                           const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
  setWindowTitle(TrQ("Edit Standard Attribute"));

  gbGeneral = new QGroupBox(TrQ("General"), pnlMain);
  gbGeneral->setObjectName(QStringLiteral("gbGeneral"));
  auto* general = new QFormLayout(gbGeneral);
  edName = new QLineEdit(gbGeneral);
  edName->setObjectName(QStringLiteral("edName"));
  general->addRow(TrQ("Name:"), edName);
  cbKind = new QComboBox(gbGeneral);
  cbKind->setObjectName(QStringLiteral("cbKind"));
  // Captions go in by ascending ordinal, so index and ordinal match. DoLoad and DoSave depend on
  // this; sorting or skipping entries here would select and store the wrong kind.
  for (int kind = 0; kind < TEnum<TAttributeKind>::kCount; ++kind)
    cbKind->addItem(QString::fromStdString(TEnum<TAttributeKind>::ToCaption(TAttributeKind(kind))));
  general->addRow(TrQ("Kind:"), cbKind);
  lytMain->addWidget(gbGeneral);

  gbValues = new QGroupBox(TrQ("Values (one per line)"), pnlMain);
  gbValues->setObjectName(QStringLiteral("gbValues"));
  auto* values = new QVBoxLayout(gbValues);
  memValues = new QPlainTextEdit(gbValues);
  memValues->setObjectName(QStringLiteral("memValues"));
  memValues->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Without wrapping, a long value stays on one screen line, so what looks like a line is one
  // value.
  memValues->setLineWrapMode(QPlainTextEdit::NoWrap);
  values->addWidget(memValues);
  lytMain->addWidget(gbValues, 1);
}

TRef<IStrings> MemoLinesToValues(const QString& iText) {
  TRef<IStrings> result = NewStrings();
  if (iText.isEmpty()) return result;
  QStringList lines = iText.split('\n');
  // Splitting keeps empty parts, so the list has at least one element and last() is valid.
  // "a\n\nb\n" splits into "a", "", "b", "" and yields the three values "a", "" and "b".
  if (lines.last().isEmpty()) lines.removeLast();
  for (const QString& line : lines) result->Add(line.toStdString());
  return result;
}

void TStandardAttributeConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IStandardAttribute> attribute = Supports<IStandardAttribute>(fObject);
  if (!attribute) return;
  edName->setText(QString::fromStdString(attribute->GetName()));
  cbKind->setCurrentIndex(TEnum<TAttributeKind>::ToOrd(attribute->GetKind()));
  TRef<IStrings> values = attribute->GetValues();
  QStringList lines;
  for (int i = 0; i < values->GetCount(); ++i) lines << QString::fromStdString(values->GetItem(i));
  memValues->setPlainText(lines.join('\n'));
}

void TStandardAttributeConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IStandardAttribute> attribute = Supports<IStandardAttribute>(fObject);
  if (!attribute) return;
  attribute->SetName(edName->text().toStdString());
  // The index is -1 when no entry is selected; the attribute then keeps its kind.
  if (cbKind->currentIndex() >= 0) attribute->SetKind(TEnum<TAttributeKind>::FromOrd(cbKind->currentIndex()));
  // No setter follows, so this relies on GetValues handing out the attribute's own list.
  attribute->GetValues()->Assign(MemoLinesToValues(memValues->toPlainText()));
}

}  // namespace tarvok::gui
