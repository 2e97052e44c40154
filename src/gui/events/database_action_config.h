// The dialogs of the actions that work on a database of the instance: TDatabaseActionConfigForm
// picks the database and its sub-playlist on a "Database" page; TDatabasePlaylistActionConfigForm
// adds the options of the playlist actions. The sub-playlist names are asked on a worker thread and
// fill their list when they arrive: the dialog never waits on a database.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/database_actions.h"
#include "gui/events/action_config.h"
#include "playlist/database.h"

class QComboBox;
class QGroupBox;
class QListWidget;

namespace tarvok::gui {

class TDatabaseActionConfigForm : public TBaseActionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDatabaseActionConfigForm, ClassIDAttribute("DatabaseActionConfigForm"))
  TARVOK_ACTION_FORM_SUPPORTS(TBaseActionConfigForm, IDatabaseAction)

 public:
  TDatabaseActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                            const TRef<IInstanceData>& iInstance);
  ~TDatabaseActionConfigForm() override;

  // Whether the sub-playlist names of the selected database are still being asked.
  bool SubPlaylistsPending() const { return fPendingRequest != 0; }

  QWidget* tsDatabase;
  QGroupBox* gbDatabase;
  QComboBox* cbDatabase;
  QGroupBox* gbSubPlaylist;
  QComboBox* cbSubPlaylist;

 protected:
  void DoLoad() override;
  void DoSave() override;
  // Which databases are offered; every one here.
  virtual bool AcceptDatabase(const TRef<IDatabase>&) { return true; }

  // Index = cbDatabase's entry.
  std::vector<TRef<IDatabase>> fDatabases;

 private:
  // The selected database changed: empties the sub-playlists and asks for the new ones.
  void DatabaseChange();
  void SubPlaylistsArrived(uint64_t iRequest, const std::vector<std::string>& iNames);

  // The entry to select once the names arrive.
  int32_t fWantedSubPlaylist = 0;
  uint64_t fPendingRequest = 0;
  uint64_t fLastRequest = 0;
  // False once the dialog is gone; read on the GUI thread only, where the answers arrive.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};

class TDatabasePlaylistActionConfigForm : public TDatabaseActionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDatabasePlaylistActionConfigForm, ClassIDAttribute("DatabasePlaylistActionConfigForm"))
  TARVOK_ACTION_FORM_SUPPORTS(TDatabaseActionConfigForm, IDatabasePlaylistAction)

 public:
  TDatabasePlaylistActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                    const TRef<IInstanceData>& iInstance);

  QGroupBox* gbPlaylistOptions;
  QListWidget* clbPlaylistOptions;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

}  // namespace tarvok::gui
