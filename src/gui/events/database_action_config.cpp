// The database page of the database actions' dialogs and the options of the playlist actions.
#include "gui/events/database_action_config.h"

#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "classes/log_hooks.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/translated_text.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// The answer to a sub-playlist request may arrive after the dialog is gone. The flag is shared
// with the worker and the queued answer, so it outlives the form and tells them not to touch it.
TDatabaseActionConfigForm::~TDatabaseActionConfigForm() { *fAlive = false; }

TDatabaseActionConfigForm::TDatabaseActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseActionConfigForm(iOwner, iData, iObject, iInstance) {
  tsDatabase = AddPage("Database", 0);
  tsDatabase->setObjectName("tsDatabase");
  // The stretch added last keeps the groups at the top of the page.
  // TDatabasePlaylistActionConfigForm relies on it when it places its own group.
  pcMain->setCurrentWidget(tsDatabase);
  gbDatabase = AddGroup(tsDatabase, "Database Connection", "gbDatabase");
  cbDatabase = new QComboBox(gbDatabase);
  cbDatabase->setObjectName("cbDatabase");
  gbDatabase->layout()->addWidget(cbDatabase);
  gbSubPlaylist = AddGroup(tsDatabase, "Sub-Playlist", "gbSubPlaylist");
  cbSubPlaylist = new QComboBox(gbSubPlaylist);
  cbSubPlaylist->setObjectName("cbSubPlaylist");
  gbSubPlaylist->layout()->addWidget(cbSubPlaylist);
  gbSubPlaylist->setVisible(false);
  static_cast<QVBoxLayout*>(tsDatabase->layout())->addStretch(1);
  connect(cbDatabase, &QComboBox::currentIndexChanged, this, [this] {
    // A database the user picked starts at its first sub-playlist.
    fWantedSubPlaylist = 0;
    DatabaseChange();
  });
}

// Fills the combo with the accepted databases, selects the action's one and starts the request for
// its sub-playlists. An object or instance without the needed interface counts as having no stored
// ID or no databases.
void TDatabaseActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  TRef<IDatabaseAction> action = Supports<IDatabaseAction>(fObject);
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr;
  const std::string wanted = action ? action->GetDatabaseID() : std::string();

  // Without the blocker, filling the combo would run the handler for a user's choice, which resets
  // fWantedSubPlaylist to 0 and starts a request of its own. DatabaseChange is called by hand at
  // the end instead.
  const QSignalBlocker blocker(cbDatabase);
  cbDatabase->clear();
  fDatabases.clear();
  int selected = -1;
  const int count = databases ? databases->GetCount() : 0;
  for (int i = 0; i < count; ++i) {
    TRef<IDatabase> database = databases->GetItem(i);
    if (!database || !AcceptDatabase(database)) continue;
    // The position among the accepted databases, not in the instance's list. If the second of
    // three is refused, the third gets entry 1 in both the combo and fDatabases, which must stay
    // parallel.
    const int entry = static_cast<int>(fDatabases.size());
    cbDatabase->addItem(QString::fromStdString(database->GetCaption()));
    fDatabases.push_back(database);
    // The instance's first database unless a later one is named; of several named, the last.
    if ((i == 0 && selected < 0) || (!wanted.empty() && database->GetUniqueID() == wanted)) selected = entry;
  }
  cbDatabase->setCurrentIndex(selected);
  fWantedSubPlaylist = action ? action->GetSubPlaylist() : 0;
  DatabaseChange();
}

// Each call replaces the request before it. The old names go at once, and the group stays hidden
// until SubPlaylistsArrived finds more than one name.
void TDatabaseActionConfigForm::DatabaseChange() {
  cbSubPlaylist->clear();
  gbSubPlaylist->setVisible(false);
  const int entry = cbDatabase->currentIndex();
  if (entry < 0 || entry >= static_cast<int>(fDatabases.size())) {
    // Request numbers start at 1, so 0 matches no answer and a late one for an earlier choice is
    // dropped.
    fPendingRequest = 0;
    return;
  }
  // The number tells answers apart. If the user picks one database (request 1) and then another
  // (request 2), the answer to 1 finds 2 pending and is ignored, whichever arrives first.
  const uint64_t request = ++fLastRequest;
  fPendingRequest = request;
  // A database may take long to answer (a network connection): ask on a worker and fill the list
  // when the names arrive, if this dialog is still there and still waiting for them.
  std::shared_ptr<bool> alive = fAlive;
  TDatabaseActionConfigForm* form = this;
  // The worker holds its own reference to the database, so clearing fDatabases meanwhile does not
  // take it away. It only carries the form pointer along and never uses it itself. An exception
  // leaving the thread would end the program, hence the two handlers; after a failure the names
  // read so far are still delivered, which ends the waiting.
  std::thread([database = fDatabases[static_cast<size_t>(entry)], alive, form, request] {
    std::vector<std::string> names;
    try {
      if (TRef<IStrings> list = database->GetSubPlaylists())
        for (int i = 0; i < list->GetCount(); ++i) names.push_back(list->GetItem(i));
    } catch (const std::exception& e) {
      SystemLog(lcError, Format("Error reading the sub-playlists of %s: %s", database->GetCaption().c_str(), e.what()));
    } catch (...) {
      SystemLog(lcError, "Error reading the sub-playlists of " + database->GetCaption());
    }
    // The flag is tested and the form used in one step on the GUI thread, where the dialog is also
    // destroyed, so it cannot vanish between the two.
    RunOnGuiThread([alive, form, request, names = std::move(names)] {
      if (*alive) form->SubPlaylistsArrived(request, names);
    });
  }).detach();
}

void TDatabaseActionConfigForm::SubPlaylistsArrived(uint64_t iRequest, const std::vector<std::string>& iNames) {
  if (iRequest != fPendingRequest) return;
  fPendingRequest = 0;
  cbSubPlaylist->clear();
  for (const std::string& name : iNames) cbSubPlaylist->addItem(QString::fromStdString(name));
  // A single name leaves nothing to choose, so the group stays hidden, but the entry is still
  // selected and DoSave writes 0. A stored number beyond the list is clamped: 5 with three names
  // selects entry 2.
  gbSubPlaylist->setVisible(iNames.size() > 1);
  if (!iNames.empty())
    cbSubPlaylist->setCurrentIndex(std::clamp(fWantedSubPlaylist, 0, static_cast<int32_t>(iNames.size()) - 1));
}

// Writes the choice back to the action. With no entry selected the database ID becomes empty, and
// an object that is no IDatabaseAction only gets the base class's part.
void TDatabaseActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  TRef<IDatabaseAction> action = Supports<IDatabaseAction>(fObject);
  if (!action) return;
  const int entry = cbDatabase->currentIndex();
  action->SetDatabaseID(entry >= 0 && entry < static_cast<int>(fDatabases.size())
                            ? fDatabases[static_cast<size_t>(entry)]->GetUniqueID()
                            : std::string());
  // Names not yet arrived: the number that would have been selected.
  action->SetSubPlaylist(fPendingRequest != 0 ? fWantedSubPlaylist : cbSubPlaylist->currentIndex());
}

// ---- TDatabasePlaylistActionConfigForm ------------------------------------------------------------------

TDatabasePlaylistActionConfigForm::TDatabasePlaylistActionConfigForm(QWidget* iOwner, void* iData,
                                                                     const TRef<IInterface>& iObject,
                                                                     const TRef<IInstanceData>& iInstance)
    : TDatabaseActionConfigForm(iOwner, iData, iObject, iInstance) {
  gbPlaylistOptions = AddGroup(tsDatabase, "Playlist Options", "gbPlaylistOptions");
  auto* layout = static_cast<QVBoxLayout*>(tsDatabase->layout());
  // Above the stretch at the end.
  layout->removeWidget(gbPlaylistOptions);
  // The database and sub-playlist groups take positions 0 and 1, so 2 puts the options directly
  // before the stretch.
  layout->insertWidget(2, gbPlaylistOptions);
  clbPlaylistOptions = new QListWidget(gbPlaylistOptions);
  clbPlaylistOptions->setObjectName("clbPlaylistOptions");
  gbPlaylistOptions->layout()->addWidget(clbPlaylistOptions);
}

void TDatabasePlaylistActionConfigForm::DoLoad() {
  TDatabaseActionConfigForm::DoLoad();
  if (TRef<IDatabasePlaylistAction> action = Supports<IDatabasePlaylistAction>(fObject))
    TGUIEnumSet<TPlaylistActionOptions>::ToCheckListBox(clbPlaylistOptions, action->GetPlaylistOptions());
}

void TDatabasePlaylistActionConfigForm::DoSave() {
  TDatabaseActionConfigForm::DoSave();
  if (TRef<IDatabasePlaylistAction> action = Supports<IDatabasePlaylistAction>(fObject))
    action->SetPlaylistOptions(TGUIEnumSet<TPlaylistActionOptions>::FromCheckListBox(clbPlaylistOptions));
}

}  // namespace tarvok::gui
