// The dialogs of the actions on the program's own music database: TBaseDBActionConfigForm offers
// only music databases (connections with IDBConnection) on the database page it inherits;
// TDBGeneratePlaylistsActionConfigForm adds the hours to generate in advance and two options to
// that page, captioned "General" there.
//
//   <Action Class="DatabaseGeneratePlaylists"><DatabaseID>music</DatabaseID><Hours>48</Hours>
//     <IncludeCurrent>True</IncludeCurrent></Action>
//   -> "General": the music database "music" selected, 48 hours, "Include current hour" checked.
#pragma once

#include "gui/events/database_action_config.h"
#include "scheduler/db_actions.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace tarvok::gui {

class TBaseDBActionConfigForm : public TDatabaseActionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseDBActionConfigForm, ClassIDAttribute("BaseDBActionConfigForm"))
  TARVOK_ACTION_FORM_SUPPORTS(TDatabaseActionConfigForm, IDBAction)

 public:
  using TDatabaseActionConfigForm::TDatabaseActionConfigForm;

 protected:
  // Music databases only.
  bool AcceptDatabase(const TRef<IDatabase>& iDatabase) override;
};

class TDBGeneratePlaylistsActionConfigForm : public TBaseDBActionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDBGeneratePlaylistsActionConfigForm,
                          ClassIDAttribute("DBGeneratePlaylistsActionConfigForm"))
  // Scores as TBaseDBActionConfigForm does (3): one above the plain database action's dialog.
  TARVOK_ACTION_FORM_SUPPORTS(TDatabaseActionConfigForm, IDBGeneratePlaylistsAction)

 public:
  TDBGeneratePlaylistsActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                       const TRef<IInstanceData>& iInstance);

  QGroupBox* gbGenerateOptions;
  // The hours to generate: the edit and its up-down (0 .. 3600); a text that is no whole number
  // leaves the up-down where it was.
  QLineEdit* edHours;
  QSpinBox* udHours;
  QCheckBox* cbIncludeCurrent;
  QCheckBox* cbOverwrite;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Registers the generate action's dialog for the music database module ("DBLite").
void InstallDBActionConfigForms();

}  // namespace tarvok::gui
