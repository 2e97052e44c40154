// The dialogs of the HTTP and stream title logging targets.
#include "gui/config/http_log_dialogs.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "classes/factory.h"
#include "gui/base/linked_controls.h"
#include "gui/base/translated_text.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// A form layout (label, control) inside a group.
QFormLayout* AddForm(QGroupBox* iGroup) {
  // The rows sit on a panel of their own, because the group already has a layout that stacks its
  // children. AddGroup must have given the group that layout, since it is used here without a
  // check. The form comes back empty and the caller adds the rows.
  auto* panel = new QWidget(iGroup);
  auto* form = new QFormLayout(panel);
  form->setContentsMargins(0, 0, 0, 0);
  iGroup->layout()->addWidget(panel);
  return form;
}

// Creates the edit on the form's panel, ties it to the property named by iKey and appends it as
// the last row, so the order of the calls is the order on screen. DoLoad and DoSave below do not
// touch these edits; the key given to LinkTo is their only tie to the object.
QLineEdit* AddFormEdit(QFormLayout* iForm, const char* iLabel, const char* iName, const char* iKey,
                       bool iPassword = false) {
  auto* edit = new QLineEdit(iForm->parentWidget());
  edit->setObjectName(iName);
  LinkTo(edit, iKey);
  // A password is typed, never shown.
  if (iPassword) edit->setEchoMode(QLineEdit::Password);
  iForm->addRow(TrQ(iLabel), edit);
  return edit;
}

// QTableWidget has no item for a cell that was never filled, such as those of a freshly inserted
// row, so a null item reads as empty text.
QString Cell(QTableWidget* iGrid, int iRow, int iColumn) {
  QTableWidgetItem* item = iGrid->item(iRow, iColumn);
  return item ? item->text() : QString();
}

}  // namespace

// ---- THTTPLogInterfaceConfigForm ----------------------------------------------------------------

THTTPLogInterfaceConfigForm::THTTPLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                         const TRef<IInterface>& iObject,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseLogInterfaceConfigForm(iOwner, iData, iObject, iInstance) {
  tsGeneral = AddPage("General", 0);
  pcMain->setCurrentWidget(tsGeneral);

  gbBaseURL = AddGroup(tsGeneral, "Base URL", "gbBaseURL");
  edtBaseURL = AddLinkedEdit(gbBaseURL, "edtBaseURL", "BaseURL");

  gbParameters = AddGroup(tsGeneral, "Parameters", "gbParameters");
  grdParameters = new QTableWidget(0, 2, gbParameters);
  grdParameters->setObjectName("grdParameters");
  grdParameters->setHorizontalHeaderLabels({TrQ("Name"), TrQ("Value")});
  grdParameters->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  grdParameters->verticalHeader()->setVisible(false);
  gbParameters->layout()->addWidget(grdParameters);
  // cellChanged also fires when code fills a cell, not only when the user edits one, which is why
  // DoLoad blocks the grid's signals.
  connect(grdParameters, &QTableWidget::cellChanged, this, [this] { AddEmptyRowWhenLastIsUsed(); });

  gbAuthentication = AddGroup(tsGeneral, "Authentication", "gbAuthentication");
  QFormLayout* credentials = AddForm(gbAuthentication);
  edtUser = AddFormEdit(credentials, "User:", "edtUser", "User");
  edtPassword = AddFormEdit(credentials, "Password:", "edtPassword", "Password", true);

  gbScope = AddGroup(tsGeneral, "Scope", "gbScope");
  clbScope = new QListWidget(gbScope);
  clbScope->setObjectName("clbScope");
  // The order matters: DoLoad and DoSave address these lines by index, 0 for starting and 1 for
  // stopping.
  for (const char* line : {"Execute when starting an item", "Execute when stopping an item"}) {
    auto* item = new QListWidgetItem(TrQ(line), clbScope);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  // Room for exactly two rows, the frame above and below, and 4 pixels to spare: rows of 18 with a
  // frame of 1 give 36 + 2 + 4 = 42. The items must exist by now, because the row height is taken
  // from the first one.
  clbScope->setMaximumHeight(clbScope->sizeHintForRow(0) * 2 + 2 * clbScope->frameWidth() + 4);
  gbScope->layout()->addWidget(clbScope);
}

// Looks at the last row only. Typing into row 2 of three rows inserts row 3, while clearing a cell
// removes no row. The inserted row has no items, so it raises no further cellChanged. The test for
// zero rows comes first because there is no last row to read then.
void THTTPLogInterfaceConfigForm::AddEmptyRowWhenLastIsUsed() {
  const int rows = grdParameters->rowCount();
  if (rows == 0 || !Cell(grdParameters, rows - 1, 0).isEmpty() || !Cell(grdParameters, rows - 1, 1).isEmpty())
    grdParameters->insertRow(rows);
}

void THTTPLogInterfaceConfigForm::DoLoad() {
  TBaseLogInterfaceConfigForm::DoLoad();
  TRef<IBaseHTTPLogInterface> object = Supports<IBaseHTTPLogInterface>(fObject);
  if (!object) return;
  clbScope->item(0)->setCheckState(object->GetOnStart() ? Qt::Checked : Qt::Unchecked);
  clbScope->item(1)->setCheckState(object->GetOnStop() ? Qt::Checked : Qt::Unchecked);
  // Each setItem below would otherwise run AddEmptyRowWhenLastIsUsed. The row count already
  // includes one row more than there are parameters, so nothing has to be added while loading.
  const QSignalBlocker quiet(grdParameters);
  TRef<IStrings> parameters = object->GetParameters();
  const int count = parameters->GetCount();
  grdParameters->setRowCount(count + 1);
  for (int i = 0; i < count; ++i) {
    const std::string line = parameters->GetItem(i);
    // Only the first equals sign separates, so "q=a=b" becomes name "q" and value "a=b". A line
    // without one is all name with an empty value; the npos check is needed because npos + 1 wraps
    // to 0 and would repeat the whole line as the value.
    const size_t equals = line.find('=');
    grdParameters->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(line.substr(0, equals))));
    grdParameters->setItem(
        i, 1, new QTableWidgetItem(QString::fromStdString(equals == std::string::npos ? "" : line.substr(equals + 1))));
  }
}

void THTTPLogInterfaceConfigForm::DoSave() {
  TBaseLogInterfaceConfigForm::DoSave();
  TRef<IBaseHTTPLogInterface> object = Supports<IBaseHTTPLogInterface>(fObject);
  if (!object) return;
  object->SetOnStart(clbScope->item(0)->checkState() == Qt::Checked);
  object->SetOnStop(clbScope->item(1)->checkState() == Qt::Checked);
  TRef<IStrings> lines = NewStrings();
  for (int row = 0; row < grdParameters->rowCount(); ++row) {
    // The name is trimmed but the value keeps its spaces: " id " with " 5" is saved as "id= 5".
    // The spare last row has no name and drops out here.
    const QString name = Cell(grdParameters, row, 0).trimmed();
    if (!name.isEmpty()) lines->Add((name + "=" + Cell(grdParameters, row, 1)).toStdString());
  }
  TRef<IStrings> parameters = object->GetParameters();
  // An unchanged list ends here, so saving without an edit does not announce a change.
  if (parameters->GetText() == lines->GetText()) return;
  parameters->Assign(lines);
  // The list is no field: the object announces the change itself.
  object->Invalidate();
}

// ---- TBaseStreamingLogInterfaceConfigForm -------------------------------------------------------

TBaseStreamingLogInterfaceConfigForm::TBaseStreamingLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                           const TRef<IInterface>& iObject,
                                                                           const TRef<IInstanceData>& iInstance)
    : TBaseLogInterfaceConfigForm(iOwner, iData, iObject, iInstance) {
  tsGeneral = AddPage("General", 0);
  pcMain->setCurrentWidget(tsGeneral);

  gbStreamParameters = AddGroup(tsGeneral, "Stream Parameters", "gbStreamParameters");
  // Kept as a member because the Icecast dialog appends its own rows to the same form.
  lytStreamParameters = AddForm(gbStreamParameters);
  edtURL = AddFormEdit(lytStreamParameters, "Server URL:", "edtURL", "URL");
  lblURLHint = new QLabel(TrQ("e.g. http://192.168.0.10:8000"), gbStreamParameters);
  lblURLHint->setObjectName("lblURLHint");
  // The empty label puts the hint in the control column, right under the URL edit.
  lytStreamParameters->addRow(QString(), lblURLHint);
  edtPassword = AddFormEdit(lytStreamParameters, "Password:", "edtPassword", "Password", true);

  gbLogFormat = AddGroup(tsGeneral, "Log Format", "gbLogFormat");
  edtLogFormat = AddLinkedEdit(gbLogFormat, "edtLogFormat", "LogFormat");

  gbOptions = AddGroup(tsGeneral, "Options", "gbOptions");
  QFormLayout* options = AddForm(gbOptions);
  udDelay = new QSpinBox(options->parentWidget());
  udDelay->setObjectName("udDelay");
  udDelay->setRange(0, 3600);
  udDelay->setValue(0);
  LinkTo(udDelay, "TitleUpdateDelay");
  // The spin box creates and owns this edit; it is only looked up here, so that the text can be
  // reached directly.
  edtDelay = udDelay->findChild<QLineEdit*>();
  options->addRow(TrQ("Delay (seconds):"), udDelay);
  // The cast is unchecked and relies on AddPage giving the page a vertical layout. The stretch
  // takes the spare height, which keeps the groups at the top.
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addStretch(1);
}

// ---- TIcecast2LogInterfaceConfigForm ------------------------------------------------------------

TIcecast2LogInterfaceConfigForm::TIcecast2LogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                 const TRef<IInterface>& iObject,
                                                                 const TRef<IInstanceData>& iInstance)
    : TBaseStreamingLogInterfaceConfigForm(iOwner, iData, iObject, iInstance) {
  // The base constructor has already filled the form, so these rows follow the password.
  edtMount = AddFormEdit(lytStreamParameters, "Mount point:", "edtMount", "Mount");
  edtUser = AddFormEdit(lytStreamParameters, "User name:", "edtUser", "User");
}

void RegisterHTTPLogForms(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TBaseStreamingLogInterfaceConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TIcecast2LogInterfaceConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<THTTPLogInterfaceConfigForm>(), 0);
}

}  // namespace tarvok::gui
