// The configuration dialogs of the action kinds.
#include "gui/events/action_config_dialogs.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

#include "classes/factory.h"
#include "classes/text_functions.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/events/action_list_editor.h"
#include "gui/events/database_action_config.h"
#include "platform/translate.h"
#include "services/serial_ports.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// A line edit with a "..." button after it, in one row widget.
QWidget* NewActionBrowseRow(QWidget* iParent, QLineEdit*& oEdit, QPushButton*& oButton) {
  // Both children get the row as their parent, so they live and die with it; the caller keeps
  // plain pointers through oEdit and oButton, which are set only once this call has run.
  auto* row = new QWidget(iParent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  oEdit = new QLineEdit(row);
  oButton = new QPushButton("...", row);
  oButton->setFixedWidth(32);
  // The stretch of 1 gives the edit all spare width, while the button keeps its fixed 32 pixels.
  layout->addWidget(oEdit, 1);
  layout->addWidget(oButton);
  return row;
}

// The folder and name a file dialog opens at for the file named in a box.
void StartFileDialogAt(TFileDialogRequest& ioRequest, const QString& iFile) {
  // An empty box leaves the request untouched, so the dialog opens wherever it would without a
  // hint.
  if (iFile.isEmpty()) return;
  // A relative name is resolved against the current directory of the process: with /home/x
  // current, "clips/a.wav" gives the directory /home/x/clips and the name a.wav. The file need not
  // exist for this.
  const QFileInfo info(iFile);
  ioRequest.Directory = info.absolutePath().toStdString();
  ioRequest.Filename = info.fileName().toStdString();
}

// Both helpers convert through UTF-8, so text outside ASCII survives the way from an action into a
// box and back.
std::string ActionEditText(const QLineEdit* iEdit) { return iEdit->text().toStdString(); }
QString ActionQText(const std::string& iText) { return QString::fromStdString(iText); }

}  // namespace

// ---- TActionListActionConfigForm ------------------------------------------------------------------------

TActionListActionConfigForm::TActionListActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseActionConfigForm(iOwner, iData, iObject, iInstance) {
  // Index 0 puts the page before "Options", which the base constructor has already added. A tab
  // widget keeps its current page when another is inserted before it, so the new page has to be
  // made current explicitly.
  tsActionList = AddPage("Action List", 0);
  tsActionList->setObjectName("tsActionList");
  pcMain->setCurrentWidget(tsActionList);
  fForm = MakeForm<TEditActionListForm>(tsActionList, iInstance);
  tsActionList->layout()->addWidget(fForm);
  // The working copy: the action's list changes only on OK.
  fForm->SetActionList(CreateActionList(iInstance));
}

// Fills the list that the constructor gave to the form instead of handing over the action's own
// list object; the form stays bound to one list for its whole life.
void TActionListActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  if (TRef<IActionListAction> action = Supports<IActionListAction>(fObject))
    fForm->ActionList()->Copy(TRef<IPersistentList>(action->GetActionList().Get()));
}

// The way back also copies contents into the list the action already has, so references held
// elsewhere to that list object stay valid.
void TActionListActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  if (TRef<IActionListAction> action = Supports<IActionListAction>(fObject))
    action->GetActionList()->Copy(TRef<IPersistentList>(fForm->ActionList().Get()));
}

// ---- TBaseStringActionConfigForm ------------------------------------------------------------------------

TBaseStringActionConfigForm::TBaseStringActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseActionConfigForm(iOwner, iData, iObject, iInstance) {
  tsAction = AddPage("Action", 0);
  tsAction->setObjectName("tsAction");
  pcMain->setCurrentWidget(tsAction);
  lblDataCaption = new QLabel(tsAction);
  lblDataCaption->setObjectName("lblDataCaption");
  // The edit sits in a row widget of its own so that a derived dialog can append a control beside
  // it without touching the page layout.
  pnlData = new QWidget(tsAction);
  auto* row = new QHBoxLayout(pnlData);
  row->setContentsMargins(0, 0, 0, 0);
  edData = new QLineEdit(pnlData);
  edData->setObjectName("edData");
  row->addWidget(edData, 1);
  // AddPage gives the page a vertical layout, which the cast relies on; the plain QLayout that
  // layout() returns has neither stretches nor insertion by index.
  auto* layout = static_cast<QVBoxLayout*>(tsAction->layout());
  layout->addWidget(lblDataCaption);
  layout->addWidget(pnlData);
  // The stretch takes the spare height and keeps the fields at the top. Items are now caption 0,
  // row 1, stretch 2; a dialog that adds to this page must insert before the stretch to stay next
  // to them.
  layout->addStretch(1);
}

// The caption comes from the action, so this one dialog can label different kinds of string
// action: a data caption "Text" is shown as "Text:". An object without the interface leaves both
// label and box empty.
void TBaseStringActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  TRef<IBaseStringAction> action = Supports<IBaseStringAction>(fObject);
  if (!action) return;
  lblDataCaption->setText(ActionQText(action->GetDataCaption() + ":"));
  edData->setText(ActionQText(action->GetData()));
}

// The text is written exactly as it stands in the box, an empty one included.
void TBaseStringActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  if (TRef<IBaseStringAction> action = Supports<IBaseStringAction>(fObject)) action->SetData(ActionEditText(edData));
}

// ---- TBaseFileActionConfigForm ----------------------------------------------------------------------------

TBaseFileActionConfigForm::TBaseFileActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseStringActionConfigForm(iOwner, iData, iObject, iInstance) {
  // The base constructor has finished by now, so pnlData and its layout exist; appending puts the
  // button to the right of edData, whose stretch makes room for it.
  btnBrowse = new QPushButton("...", pnlData);
  btnBrowse->setObjectName("btnBrowse");
  btnBrowse->setFixedWidth(32);
  pnlData->layout()->addWidget(btnBrowse);
  connect(btnBrowse, &QPushButton::clicked, this, [this] { BrowseClick(); });
}

// Changes only the text box. The chosen path reaches the action through the inherited DoSave, so
// cancelling the dialog afterwards discards it.
void TBaseFileActionConfigForm::BrowseClick() {
  TRef<IBaseFileAction> action = Supports<IBaseFileAction>(fObject);
  TFileDialogRequest request;
  request.Title = Tr("Open");
  // The action names the file types it accepts; without an action the request simply carries no
  // filters.
  if (action) request.Filters = SplitFileFilter(action->GetFilter());
  StartFileDialogAt(request, edData->text());
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  // A cancelled file dialog keeps the old text, and of several files only the first is used.
  if (answer.Accepted && !answer.Files.empty()) edData->setText(ActionQText(answer.Files.front()));
}

// ---- TComPortActionConfigForm -----------------------------------------------------------------------------

TComPortActionConfigForm::TComPortActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                   const TRef<IInstanceData>& iInstance)
    : TBaseStringActionConfigForm(iOwner, iData, iObject, iInstance) {
  auto* label = new QLabel("Port:", tsAction);
  cbPort = new QComboBox(tsAction);
  cbPort->setObjectName("cbPort");
  // Inserting at 0 and 1 pushes the inherited items down, giving the order port label, port box,
  // data caption, data row, stretch.
  auto* layout = static_cast<QVBoxLayout*>(tsAction->layout());
  layout->insertWidget(0, label);
  layout->insertWidget(1, cbPort);
  // Each step passes a null on to the next, so an instance without a port manager or a port list
  // ends in an empty box instead of a failure.
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<ISerialPortManager> ports = instance ? instance->GetSerialPortManager() : nullptr;
  TRef<IStrings> names = ports ? ports->GetPortList() : nullptr;
  for (int i = 0; names && i < names->GetCount(); ++i) cbPort->addItem(ActionQText(names->GetItem(i)));
}

void TComPortActionConfigForm::DoLoad() {
  TBaseStringActionConfigForm::DoLoad();
  TRef<IComPortAction> action = Supports<IComPortAction>(fObject);
  if (!action) return;
  // A port that is gone: the first one.
  const int index = cbPort->findText(ActionQText(action->GetPort()), Qt::MatchExactly | Qt::MatchCaseSensitive);
  // With no ports at all the index is -1 and nothing is selected, which DoSave recognises.
  cbPort->setCurrentIndex(index >= 0 ? index : (cbPort->count() > 0 ? 0 : -1));
}

void TComPortActionConfigForm::DoSave() {
  TBaseStringActionConfigForm::DoSave();
  TRef<IComPortAction> action = Supports<IComPortAction>(fObject);
  // With nothing selected the action keeps the port it had; otherwise an empty name would replace
  // it on a machine without serial ports.
  if (action && cbPort->currentIndex() >= 0) action->SetPort(cbPort->currentText().toStdString());
}

// ---- TURLActionConfigForm ---------------------------------------------------------------------------------

TURLActionConfigForm::TURLActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                           const TRef<IInstanceData>& iInstance)
    : TBaseActionConfigForm(iOwner, iData, iObject, iInstance) {
  tsGeneral = AddPage("General", 0);
  tsGeneral->setObjectName("tsGeneral");
  pcMain->setCurrentWidget(tsGeneral);
  // The page's own layout is vertical, so the label and field pairs get a widget with a form
  // layout. That widget is item 0 of the page and the stretch item 1, an order the stream dialog
  // builds on.
  auto* fields = new QWidget(tsGeneral);
  auto* form = new QFormLayout(fields);
  form->setContentsMargins(0, 0, 0, 0);
  edURL = new QLineEdit(fields);
  edURL->setObjectName("edURL");
  edItemTitle = new QLineEdit(fields);
  edItemTitle->setObjectName("edItemTitle");
  form->addRow("URL:", edURL);
  form->addRow("Title:", edItemTitle);
  auto* layout = static_cast<QVBoxLayout*>(tsGeneral->layout());
  layout->addWidget(fields);
  layout->addStretch(1);
}

// The base part is loaded first and does not depend on the interface test, so "Options" is filled
// even if the object is no URL action.
void TURLActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  TRef<IURLAction> action = Supports<IURLAction>(fObject);
  if (!action) return;
  edURL->setText(ActionQText(action->GetURL()));
  edItemTitle->setText(ActionQText(action->GetItemTitle()));
}

void TURLActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  TRef<IURLAction> action = Supports<IURLAction>(fObject);
  if (!action) return;
  action->SetURL(ActionEditText(edURL));
  action->SetItemTitle(ActionEditText(edItemTitle));
}

// ---- TStreamActionConfigForm ------------------------------------------------------------------------------

TStreamActionConfigForm::TStreamActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                 const TRef<IInstanceData>& iInstance)
    : TURLActionConfigForm(iOwner, iData, iObject, iInstance) {
  // AddGroup appends, so the page now reads fields, stretch, group, and the group would sit at the
  // bottom edge.
  auto* group = AddGroup(tsGeneral, "Duration", "gbDuration");
  auto* layout = static_cast<QVBoxLayout*>(tsGeneral->layout());
  // Before the stretch at the end.
  layout->removeWidget(group);
  // Taking the group out of the layout neither deletes it nor changes its parent, so it can go
  // straight back in at index 1: fields, group, stretch.
  layout->insertWidget(1, group);
  // Both radio buttons have the group as parent, also the one laid out in the row below, and this
  // makes them exclude each other without a button group.
  rbUnlimited = new QRadioButton("unlimited", group);
  rbUnlimited->setObjectName("rbUnlimited");
  auto* row = new QHBoxLayout();
  rbDuration = new QRadioButton("Duration:", group);
  rbDuration->setObjectName("rbDuration");
  dtDuration = new QTimeEdit(group);
  dtDuration->setObjectName("dtDuration");
  dtDuration->setDisplayFormat("HH:mm:ss");
  row->addWidget(rbDuration);
  row->addWidget(dtDuration);
  row->addStretch(1);
  group->layout()->addWidget(rbUnlimited);
  // The row layout was created without a parent; adding it here hands its ownership to the group's
  // layout.
  static_cast<QVBoxLayout*>(group->layout())->addLayout(row);
  rbUnlimited->setChecked(true);
  // The connection below reacts only to changes, so the state that matches the initial "unlimited"
  // has to be set by hand.
  dtDuration->setEnabled(false);
  // The signal carries the new checked state, so the picker is enabled when "Duration" is chosen
  // and disabled again when "unlimited" takes over.
  connect(rbDuration, &QRadioButton::toggled, dtDuration, &QWidget::setEnabled);
}

// A duration of 0 stands for "unlimited"; any other value selects the time picker.
void TStreamActionConfigForm::DoLoad() {
  TURLActionConfigForm::DoLoad();
  TRef<IStreamAction> action = Supports<IStreamAction>(fObject);
  if (!action) return;
  const double duration = action->GetDuration();
  (duration != 0 ? rbDuration : rbUnlimited)->setChecked(true);
  // A QTime holds a single time of day, so the sign is dropped and whole days are taken off before
  // the conversion to milliseconds. 3725.5 seconds become 3725500 and show as 01:02:05.
  const int milliseconds = static_cast<int>(std::llround(std::fmod(std::fabs(duration), 86400.0) * 1000.0));
  dtDuration->setTime(QTime(0, 0).addMSecs(milliseconds));
}

void TStreamActionConfigForm::DoSave() {
  TURLActionConfigForm::DoSave();
  TRef<IStreamAction> action = Supports<IStreamAction>(fObject);
  if (!action) return;
  // "unlimited" is written as 0, the value DoLoad maps back to it, whatever the disabled picker
  // still shows. Otherwise the displayed text is parsed, in the HH:mm:ss format set in the
  // constructor, for example "01:02:05".
  action->SetDuration(rbUnlimited->isChecked() ? 0.0 : StrToDuration(dtDuration->text().toStdString()));
}

// ---- TExecuteCommandActionConfigForm ----------------------------------------------------------------------

TExecuteCommandActionConfigForm::TExecuteCommandActionConfigForm(QWidget* iOwner, void* iData,
                                                                 const TRef<IInterface>& iObject,
                                                                 const TRef<IInstanceData>& iInstance)
    : TBaseActionConfigForm(iOwner, iData, iObject, iInstance) {
  tsAction = AddPage("Action", 0);
  tsAction->setObjectName("tsAction");
  pcMain->setCurrentWidget(tsAction);
  auto* label = new QLabel("Command:", tsAction);
  cbCommand = new QComboBox(tsAction);
  cbCommand->setObjectName("cbCommand");
  // The list only offers suggestions; being editable, the box also takes a command that is not in
  // it. NoInsert keeps Enter from adding the typed text to the drop-down.
  cbCommand->setEditable(true);
  cbCommand->setInsertPolicy(QComboBox::NoInsert);
  cbCommand->setMaxVisibleItems(20);
  auto* layout = static_cast<QVBoxLayout*>(tsAction->layout());
  layout->addWidget(label);
  layout->addWidget(cbCommand);
  layout->addStretch(1);
  // Without an instance or a command list the drop-down stays empty and the command can still be
  // typed.
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IStrings> commands = instance ? instance->GetCommandList() : nullptr;
  for (int i = 0; commands && i < commands->GetCount(); ++i) cbCommand->addItem(ActionQText(commands->GetItem(i)));
}

// The command line is the data of the string action interface. It is set as edit text and not
// looked up among the items, so a command missing from the list is shown unchanged.
void TExecuteCommandActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  if (TRef<IBaseStringAction> action = Supports<IBaseStringAction>(fObject))
    cbCommand->setEditText(ActionQText(action->GetData()));
}

// For an editable box the current text is what stands in its edit, so typed and picked commands
// are saved alike.
void TExecuteCommandActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  if (TRef<IBaseStringAction> action = Supports<IBaseStringAction>(fObject))
    action->SetData(cbCommand->currentText().toStdString());
}

// ---- TDownloadFileActionConfigForm ------------------------------------------------------------------------

TDownloadFileActionConfigForm::TDownloadFileActionConfigForm(QWidget* iOwner, void* iData,
                                                             const TRef<IInterface>& iObject,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseActionConfigForm(iOwner, iData, iObject, iInstance) {
  tsGeneral = AddPage("General", 0);
  tsGeneral->setObjectName("tsGeneral");
  pcMain->setCurrentWidget(tsGeneral);

  QGroupBox* source = AddGroup(tsGeneral, "Source URL", "gbSourceURL");
  edURL = new QLineEdit(source);
  edURL->setObjectName("edURL");
  source->layout()->addWidget(edURL);

  QGroupBox* login = AddGroup(tsGeneral, "Authentication (if required)", "gbAuthentication");
  auto* fields = new QWidget(login);
  auto* form = new QFormLayout(fields);
  form->setContentsMargins(0, 0, 0, 0);
  edUser = new QLineEdit(fields);
  edUser->setObjectName("edUser");
  edPassword = new QLineEdit(fields);
  edPassword->setObjectName("edPassword");
  // The echo mode affects the display alone; text() still returns the real characters, which
  // DoSave writes.
  edPassword->setEchoMode(QLineEdit::Password);
  form->addRow("User:", edUser);
  form->addRow("Password:", edPassword);
  login->layout()->addWidget(fields);

  QGroupBox* target = AddGroup(tsGeneral, "Destination Filename", "gbDestination");
  // This call assigns edLocalFilename and btnBrowse, so naming and connecting them must come after
  // it.
  target->layout()->addWidget(NewActionBrowseRow(target, edLocalFilename, btnBrowse));
  edLocalFilename->setObjectName("edLocalFilename");
  btnBrowse->setObjectName("btnBrowse");
  // Added after the last group, since AddGroup appends to the same layout and a later group would
  // land below the stretch.
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addStretch(1);
  connect(btnBrowse, &QPushButton::clicked, this, [this] { BrowseClick(); });
}

void TDownloadFileActionConfigForm::BrowseClick() {
  TFileDialogRequest request;
  // The file named here is to be written, so the dialog runs in save mode and not as an open
  // dialog.
  request.Save = true;
  request.Title = Tr("Destination Filename");
  // Only the words are translated; the mask is appended afterwards, so a translation cannot alter
  // it. Untranslated, the filter reads "Any file (*)".
  request.Filters = {std::string(Tr("Any file")) + " (*)"};
  StartFileDialogAt(request, edLocalFilename->text());
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (answer.Accepted && !answer.Files.empty()) edLocalFilename->setText(ActionQText(answer.Files.front()));
}

void TDownloadFileActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  TRef<IDownloadFileAction> action = Supports<IDownloadFileAction>(fObject);
  if (!action) return;
  edURL->setText(ActionQText(action->GetURL()));
  edUser->setText(ActionQText(action->GetUser()));
  edPassword->setText(ActionQText(action->GetPassword()));
  edLocalFilename->setText(ActionQText(action->GetLocalFilename()));
}

// The four values are written separately, so user and password stay out of the URL text; empty
// login boxes are stored as empty strings.
void TDownloadFileActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  TRef<IDownloadFileAction> action = Supports<IDownloadFileAction>(fObject);
  if (!action) return;
  action->SetURL(ActionEditText(edURL));
  action->SetUser(ActionEditText(edUser));
  action->SetPassword(ActionEditText(edPassword));
  action->SetLocalFilename(ActionEditText(edLocalFilename));
}

}  // namespace tarvok::gui
