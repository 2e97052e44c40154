// The dialogs of one cue-data entry.
#include "gui/cueing/cue_data_dialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>

#include "gui/base/translated_text.h"
#include "platform/strformat.h"

namespace tarvok::gui {

// ---- TMillisecondsSpinBox ----------------------------------------------------------------------------

TMillisecondsSpinBox::TMillisecondsSpinBox(QWidget* iParent) : QSpinBox(iParent) { setRange(0, 999); }

QString TMillisecondsSpinBox::textFromValue(int iValue) const {
  // Padding to three digits makes the number read as a decimal fraction after the "." label: 7
  // shows as "007", so 5 seconds and 7 milliseconds read 5.007 and not 5.7.
  return QString::fromStdString(Format("%.3d", iValue));
}

// ---- TBaseCueDataItemConfigForm ----------------------------------------------------------------------

TBaseCueDataItemConfigForm::TBaseCueDataItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                       const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
  setWindowTitle(TrQ("Edit Cue Data"));
  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain);
  tsGeneral = new QWidget(pcMain);
  tsGeneral->setObjectName("tsGeneral");
  auto* form = new QFormLayout(tsGeneral);
  pcMain->addTab(tsGeneral, TrQ("General"));

  // A plain container holds the boxes and separators, so the form layout can treat them as one
  // field beside "Time:".
  dtpPosition = new QWidget(tsGeneral);
  dtpPosition->setObjectName("dtpPosition");
  auto* row = new QHBoxLayout(dtpPosition);
  row->setContentsMargins(0, 0, 0, 0);
  // Each call appends its box to the row at once, so the order of the calls and separator labels
  // below is the order on screen.
  auto box = [&](const char* iName, int iMaximum) {
    auto* spin = new QSpinBox(dtpPosition);
    spin->setObjectName(iName);
    spin->setRange(0, iMaximum);
    row->addWidget(spin);
    return spin;
  };
  edHours = box("edHours", 999999);
  row->addWidget(new QLabel(":", dtpPosition));
  edMinutes = box("edMinutes", 59);
  // Stepping up from 59 goes to 0. Nothing is carried into the hours, as the boxes are
  // independent.
  edMinutes->setWrapping(true);
  row->addWidget(new QLabel(":", dtpPosition));
  edSeconds = box("edSeconds", 59);
  edSeconds->setWrapping(true);
  row->addWidget(new QLabel(".", dtpPosition));
  edMilliseconds = new TMillisecondsSpinBox(dtpPosition);
  edMilliseconds->setObjectName("edMilliseconds");
  row->addWidget(edMilliseconds);
  form->addRow(TrQ("Time:"), dtpPosition);
}

QLineEdit* TBaseCueDataItemConfigForm::AddEdit(const char* iLabel, const char* iName) {
  auto* edit = new QLineEdit(tsGeneral);
  edit->setObjectName(iName);
  // The cast holds because the constructor gave tsGeneral a QFormLayout; replacing that layout
  // means changing this line. Rows are appended, so fields added by a derived constructor come
  // below the time.
  static_cast<QFormLayout*>(tsGeneral->layout())->addRow(TrQ(iLabel), edit);
  return edit;
}

double TBaseCueDataItemConfigForm::EnteredPosition() const {
  // Gives seconds: 1, 2, 5 and 500 in the boxes make 3600 + 120 + 5 + 0.5 = 3725.5.
  return edHours->value() * 3600.0 + edMinutes->value() * 60.0 + edSeconds->value() + edMilliseconds->value() / 1000.0;
}

void TBaseCueDataItemConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<ICueDataItem> item = Supports<ICueDataItem>(fObject);
  if (!item) return;
  fLoadedPosition = item->GetPosition();
  // Rounding once, before splitting, lets the carry reach the larger units: 59.9996 becomes 60000
  // ms and shows as 1 minute 0 seconds, where rounding the milliseconds alone would give 1000. A
  // negative position shows as zero.
  const long long total = std::llround(std::max(0.0, fLoadedPosition) * 1000.0);
  // Capped to the box's maximum so that the remembered part equals what the box will show.
  // Otherwise DoSave would take an unedited time for a changed one.
  fLoadedParts[0] = static_cast<int>(std::min<long long>(total / 3600000, edHours->maximum()));
  // For 3725500 ms, 62 whole minutes leave 2 after the modulo; likewise 3725 seconds leave 5, and
  // 500 ms remain.
  fLoadedParts[1] = static_cast<int>(total / 60000 % 60);
  fLoadedParts[2] = static_cast<int>(total / 1000 % 60);
  fLoadedParts[3] = static_cast<int>(total % 1000);
  edHours->setValue(fLoadedParts[0]);
  edMinutes->setValue(fLoadedParts[1]);
  edSeconds->setValue(fLoadedParts[2]);
  edMilliseconds->setValue(fLoadedParts[3]);
}

void TBaseCueDataItemConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<ICueDataItem> item = Supports<ICueDataItem>(fObject);
  if (!item) return;
  // Compared with the parts DoLoad remembered, not with the position itself: 12.3456 shows as
  // 12.346, and comparing those would always find a difference.
  const int parts[4] = {edHours->value(), edMinutes->value(), edSeconds->value(), edMilliseconds->value()};
  // An untouched time keeps the exact position, beyond the millisecond the boxes show.
  if (std::equal(std::begin(parts), std::end(parts), std::begin(fLoadedParts))) return;
  // One changed box rebuilds the whole position from the boxes, so the finer digits go: 12.3456
  // with the minutes set to 1 is stored as 72.346.
  item->SetPosition(EnteredPosition());
}

// ---- TTrackCueDataItemConfigForm ---------------------------------------------------------------------

TTrackCueDataItemConfigForm::TTrackCueDataItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseCueDataItemConfigForm(iOwner, iData, iObject, iInstance) {
  edTitle = AddEdit("Title:", "edTitle");
  edArtist = AddEdit("Artist:", "edArtist");
  edFilename = AddEdit("Filename:", "edFilename");
  edDatabaseID = AddEdit("ID:", "edDatabaseID");
}

void TTrackCueDataItemConfigForm::DoLoad() {
  TBaseCueDataItemConfigForm::DoLoad();
  TRef<ITrackCueDataItem> item = Supports<ITrackCueDataItem>(fObject);
  // An object that is a cue-data item but not a track still gets its time loaded by the base
  // class; the text fields stay empty.
  if (!item) return;
  edTitle->setText(QString::fromStdString(item->GetTitle()));
  edArtist->setText(QString::fromStdString(item->GetArtist()));
  edFilename->setText(QString::fromStdString(item->GetFilename()));
  edDatabaseID->setText(QString::fromStdString(item->GetDatabaseID()));
}

void TTrackCueDataItemConfigForm::DoSave() {
  TBaseCueDataItemConfigForm::DoSave();
  TRef<ITrackCueDataItem> item = Supports<ITrackCueDataItem>(fObject);
  if (!item) return;
  // Unlike the time, the texts are written back without checking for changes, and an emptied field
  // stores an empty string.
  item->SetTitle(edTitle->text().toStdString());
  item->SetArtist(edArtist->text().toStdString());
  item->SetFilename(edFilename->text().toStdString());
  item->SetDatabaseID(edDatabaseID->text().toStdString());
}

}  // namespace tarvok::gui
