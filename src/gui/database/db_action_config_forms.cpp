// The music database actions' dialogs.
#include "gui/database/db_action_config_forms.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "classes/factory.h"
#include "gui/base/translated_text.h"
#include "gui/config/audio_page_tools.h"
#include "playlist/db_connection.h"
#include "services/module.h"

namespace tarvok::gui {

// Restricts the inherited database page to connections with IDBConnection and adds the options for
// generating playlists to it. The constructor builds the widgets, DoLoad copies the action's
// values into them and DoSave copies them back, each after the base class has done its part. The
// dialog reaches the factory through a registration under the module name "DBLite".
bool TBaseDBActionConfigForm::AcceptDatabase(const TRef<IDatabase>& iDatabase) {
  return static_cast<bool>(Supports<IDBConnection>(iDatabase));
}

TDBGeneratePlaylistsActionConfigForm::TDBGeneratePlaylistsActionConfigForm(QWidget* iOwner, void* iData,
                                                                           const TRef<IInterface>& iObject,
                                                                           const TRef<IInstanceData>& iInstance)
    : TBaseDBActionConfigForm(iOwner, iData, iObject, iInstance) {
  pcMain->setTabText(pcMain->indexOf(tsDatabase), TrQ("General"));
  gbGenerateOptions = AddGroup(tsDatabase, "Options", "gbGenerateOptions");
  auto* layout = static_cast<QVBoxLayout*>(tsDatabase->layout());
  // Above the stretch at the end.
  layout->removeWidget(gbGenerateOptions);
  // The group was appended behind the inherited entries, so it is taken out and put back at index
  // 2, the third place. A change to the inherited page's layout shifts what that index means.
  layout->insertWidget(2, gbGenerateOptions);

  auto* hoursRow = new QHBoxLayout();
  auto* lblHours = new QLabel(TrQ("Number of hours to generate playlists for in advance:"), gbGenerateOptions);
  lblHours->setObjectName("lblHours");
  udHours = NewAudioPageUpDown(gbGenerateOptions, 3600, 1, "udHours", "edHours", edHours);
  // A starting value for the case that DoLoad finds no generate action and leaves the widgets
  // alone.
  udHours->setValue(0);
  hoursRow->addWidget(lblHours);
  hoursRow->addWidget(udHours);
  hoursRow->addStretch(1);
  static_cast<QVBoxLayout*>(gbGenerateOptions->layout())->addLayout(hoursRow);
  cbIncludeCurrent = new QCheckBox(TrQ("Include current hour"), gbGenerateOptions);
  cbIncludeCurrent->setObjectName("cbIncludeCurrent");
  gbGenerateOptions->layout()->addWidget(cbIncludeCurrent);
  cbOverwrite = new QCheckBox(TrQ("Overwrite existing playlists"), gbGenerateOptions);
  cbOverwrite->setObjectName("cbOverwrite");
  gbGenerateOptions->layout()->addWidget(cbOverwrite);
}

void TDBGeneratePlaylistsActionConfigForm::DoLoad() {
  TBaseDBActionConfigForm::DoLoad();
  TRef<IDBGeneratePlaylistsAction> action = Supports<IDBGeneratePlaylistsAction>(fObject);
  // An object without this interface still has its database loaded by the base class; just the
  // options are left as they are.
  if (!action) return;
  udHours->setValue(action->GetHours());
  cbIncludeCurrent->setChecked(action->GetIncludeCurrent());
  cbOverwrite->setChecked(action->GetOverwrite());
}

void TDBGeneratePlaylistsActionConfigForm::DoSave() {
  TBaseDBActionConfigForm::DoSave();
  TRef<IDBGeneratePlaylistsAction> action = Supports<IDBGeneratePlaylistsAction>(fObject);
  if (!action) return;
  // The edit goes along with the up-down because the hours are taken from its text, so a number
  // typed there counts as well.
  action->SetHours(TakeAudioPageUpDownText(udHours, edHours));
  action->SetIncludeCurrent(cbIncludeCurrent->isChecked());
  action->SetOverwrite(cbOverwrite->isChecked());
}

namespace {

void RegisterDBActionConfigForms(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TDBGeneratePlaylistsActionConfigForm>(), 0);
}

}  // namespace

// The function is handed over, not called: it needs the factory, which it receives as its
// argument.
void InstallDBActionConfigForms() { AddModuleRegistration("DBLite", &RegisterDBActionConfigForms); }

}  // namespace tarvok::gui
