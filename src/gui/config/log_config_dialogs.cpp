// The dialogs of the logging targets.
#include "gui/config/log_config_dialogs.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "classes/factory.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/linked_controls.h"
#include "gui/base/translated_text.h"
#include "gui/config/database_log_dialog.h"
#include "gui/config/http_log_dialogs.h"
#include "instance/instance.h"
#include "instance/modules.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// The page needs a layout already, as AddPage gives it. The list comes back without lines.
QListWidget* AddCheckList(QWidget* iPage, const char* iLabel, const char* iName) {
  auto* label = new QLabel(TrQ(iLabel), iPage);
  auto* list = new QListWidget(iPage);
  list->setObjectName(iName);
  iPage->layout()->addWidget(label);
  iPage->layout()->addWidget(list);
  return list;
}

// Run through the registration made in InstallLogConfigForms, with the factory that is to offer
// the file dialog.
void RegisterForms(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TFileLogInterfaceConfigForm>(), 0);
}

}  // namespace

// ---- TBaseLogInterfaceConfigForm ----------------------------------------------------------------

TBaseLogInterfaceConfigForm::TBaseLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                         const TRef<IInterface>& iObject,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
  setWindowTitle(TrQ("Configure Logging"));
  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain);

  tsItemTypes = AddPage("Item Types");
  clbItemTypes = AddCheckList(tsItemTypes, "Only log items of the following types:", "clbItemTypes");

  tsRegions = AddPage("Regions");
  clbRegions = AddCheckList(tsRegions, "Only log items for the following regions:", "clbRegions");
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IStrings> regions = instance ? instance->GetRegions() : nullptr;
  // An instance data object that is no ITarvokInstance, or one without regions, counts as zero
  // regions.
  const int regionCount = regions ? regions->GetCount() : 0;
  for (int i = 0; i < regionCount; ++i) {
    // The line's position is the region's number: DoLoad and DoSave use it as the index into the
    // region set, so the list must not be sorted or filtered.
    auto* line = new QListWidgetItem(QString::fromStdString(regions->GetItem(i)), clbRegions);
    line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
    line->setCheckState(Qt::Unchecked);
  }
  // removeTab takes the page out of the tabs but does not delete it. clbRegions therefore stays
  // valid, and with a single region its tick is still loaded and saved although the user can't see
  // it.
  if (regionCount <= 1) pcMain->removeTab(pcMain->indexOf(tsRegions));
}

QGroupBox* TBaseLogInterfaceConfigForm::AddGroup(QWidget* iPage, const char* iCaption, const char* iName) {
  auto* group = new QGroupBox(TrQ(iCaption), iPage);
  group->setObjectName(iName);
  new QVBoxLayout(group);
  // The cast relies on the page having a QVBoxLayout, which AddPage creates. A page with another
  // kind of layout must not be passed here.
  static_cast<QVBoxLayout*>(iPage->layout())->addWidget(group);
  return group;
}

QLineEdit* TBaseLogInterfaceConfigForm::AddLinkedEdit(QWidget* iParent, const char* iName, const char* iKey) {
  auto* edit = new QLineEdit(iParent);
  edit->setObjectName(iName);
  LinkTo(edit, iKey);
  iParent->layout()->addWidget(edit);
  return edit;
}

QWidget* TBaseLogInterfaceConfigForm::AddPage(const char* iCaption, int iIndex) {
  auto* page = new QWidget(pcMain);
  new QVBoxLayout(page);
  // An index of -1 is out of range, and insertTab then appends the page. With 0 the page goes in
  // front of those already there.
  pcMain->insertTab(iIndex, page, TrQ(iCaption));
  return page;
}

void TBaseLogInterfaceConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<ILogInterface> object = Supports<ILogInterface>(fObject);
  // An object without ILogInterface leaves both lists as they were built; DoSave likewise writes
  // nothing to it.
  if (!object) return;
  TGUIEnumSet<TPlaylistItemTypes>::ToCheckListBox(clbItemTypes, object->GetIncludeItemTypes());
  const TSetOfByte regions = object->GetRegions();
  // The set covers the numbers 0 to 255, so the loop stops there even if the list is longer. With
  // regions 0 and 2 set and three lines, the first and third are ticked and the second is cleared.
  for (int i = 0; i < clbRegions->count() && i < 256; ++i)
    clbRegions->item(i)->setCheckState(regions.test(i) ? Qt::Checked : Qt::Unchecked);
}

void TBaseLogInterfaceConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<ILogInterface> object = Supports<ILogInterface>(fObject);
  if (!object) return;
  object->SetIncludeItemTypes(TGUIEnumSet<TPlaylistItemTypes>::FromCheckListBox(clbItemTypes));
  // Built anew from the lines and then put in place of the object's set, so a number without a
  // line is not carried over: with three lines and only the first ticked, a stored set of 0 and 5
  // becomes just 0.
  TSetOfByte regions;
  for (int i = 0; i < clbRegions->count() && i < 256; ++i)
    if (clbRegions->item(i)->checkState() == Qt::Checked) regions.set(i);
  object->SetRegions(regions);
}

// ---- TBaseFileLogInterfaceConfigForm ------------------------------------------------------------

TBaseFileLogInterfaceConfigForm::TBaseFileLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                 const TRef<IInterface>& iObject,
                                                                 const TRef<IInstanceData>& iInstance)
    : TBaseLogInterfaceConfigForm(iOwner, iData, iObject, iInstance) {
  // Inserted in front of the pages the base constructor made. The tab widget keeps its current
  // page when one is inserted before it, so General has to be selected explicitly.
  tsGeneral = AddPage("General", 0);
  pcMain->setCurrentWidget(tsGeneral);
  gbFilename = AddGroup(tsGeneral, "Filename", "gbFilename");

  // The group's layout is vertical, so the edit and its button need a row widget of their own to
  // stand side by side.
  auto* row = new QWidget(gbFilename);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  edtFilename = new QLineEdit(row);
  edtFilename->setObjectName("edtFilename");
  LinkTo(edtFilename, "Filename");
  btnBrowse = new QPushButton("...", row);
  btnBrowse->setObjectName("btnBrowse");
  // Measured with one dot more than the caption plus 16 pixels, which keeps the button narrow and
  // leaves the rest of the row to the edit.
  btnBrowse->setFixedWidth(btnBrowse->fontMetrics().horizontalAdvance("....") + 16);
  rowLayout->addWidget(edtFilename, 1);
  rowLayout->addWidget(btnBrowse);
  gbFilename->layout()->addWidget(row);
  connect(btnBrowse, &QPushButton::clicked, this, [this] { BrowseClick(); });

  cbOverwrite = new QCheckBox(TrQ("Overwrite this file each time a log entry is written"), gbFilename);
  cbOverwrite->setObjectName("cbOverwrite");
  LinkTo(cbOverwrite, "Overwrite");
  gbFilename->layout()->addWidget(cbOverwrite);
}

void TBaseFileLogInterfaceConfigForm::BrowseClick() {
  // The dialog starts at the name now in the edit. It only picks a name and writes no file, so
  // choosing an existing one asks nothing. The pattern is joined on after translation, so a
  // translated caption can't alter it.
  const QString name = QFileDialog::getSaveFileName(this, TrQ("Select File"), edtFilename->text(),
                                                    TrQ("All Files") + " (*)", nullptr,
                                                    QFileDialog::DontConfirmOverwrite);
  // A cancelled dialog returns an empty string, and the old name stays.
  if (!name.isEmpty()) edtFilename->setText(name);
}

// ---- TFileLogInterfaceConfigForm ----------------------------------------------------------------

TFileLogInterfaceConfigForm::TFileLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                         const TRef<IInterface>& iObject,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseFileLogInterfaceConfigForm(iOwner, iData, iObject, iInstance) {
  // Groups appear in the order they are added, so these two follow the file name group made by the
  // base constructor.
  gbStartFormat = AddGroup(tsGeneral, "Start Entry Format", "gbStartFormat");
  edtStartFormat = AddLinkedEdit(gbStartFormat, "edtStartFormat", "StartFormat");
  gbStopFormat = AddGroup(tsGeneral, "Stop Entry Format", "gbStopFormat");
  edtStopFormat = AddLinkedEdit(gbStopFormat, "edtStopFormat", "StopFormat");
  // Takes up the spare height below the groups. It has to come last, since a group added after it
  // would be pushed to the bottom of the page.
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addStretch(1);
}

void InstallLogConfigForms() {
  // These calls only record which function belongs to which module name; no dialog is created
  // here.
  AddModuleRegistration("CoreLogging", &RegisterForms);
  AddModuleRegistration("SQLDatabases", &RegisterDatabaseLogForms);
  AddModuleRegistration("HTTP", &RegisterHTTPLogForms);
}

}  // namespace tarvok::gui
