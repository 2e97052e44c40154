// The actions that work on the program's own music database, and the unattended scheduler among
// them: it generates the playlists of the coming hours from the database's hour- and
// music-template assignments and stores them.
//
//   <Action Class="DatabaseGeneratePlaylists"><DatabaseID>music</DatabaseID>
//     <Hours>3</Hours><Overwrite>True</Overwrite></Action>
//
// Run at 14:20, this one stores 15:00, 16:00 and 17:00 (14:00 too with IncludeCurrent), skipping
// an hour that already has a stored playlist unless Overwrite is on.
#pragma once

#include <cstdint>

#include "engine/database_actions.h"

namespace tarvok {

// Marks the actions on the program's own music database.
class IDBAction : public virtual IDatabaseAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E94D3D18-BAC4-427D-906B-E931F755716F}");
};

class IDBGeneratePlaylistsAction : public virtual IDBAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{22EA6D74-934C-43C5-B3D0-50F7475FCDA9}");
  virtual int32_t GetHours() = 0;
  virtual void SetHours(int32_t iValue) = 0;
  virtual bool GetIncludeCurrent() = 0;
  virtual void SetIncludeCurrent(bool iValue) = 0;
  virtual bool GetOverwrite() = 0;
  virtual void SetOverwrite(bool iValue) = 0;
};

class TBaseDBAction : public TBaseDatabaseAction, public virtual IDBAction {
  TARVOK_CLASS_ATTRIBUTES(TBaseDBAction, ClassIDAttribute("BaseDBAction"))
  TARVOK_SERIALIZABLE(TBaseDBAction, TBaseDatabaseAction)
 public:
  using TBaseDatabaseAction::TBaseDatabaseAction;
};

class TDBGeneratePlaylistsAction : public TBaseDBAction, public virtual IDBGeneratePlaylistsAction {
  TARVOK_CLASS_ATTRIBUTES(TDBGeneratePlaylistsAction, ClassIDAttribute("DatabaseGeneratePlaylists"),
                          ClassCategoryAttribute("Database"), ClassDescriptionAttribute("Generate playlists"))
  TARVOK_SERIALIZABLE(TDBGeneratePlaylistsAction, TBaseDBAction)
 public:
  using TBaseDBAction::TBaseDBAction;

  int32_t GetHours() override { return GetValue(fHours); }
  void SetHours(int32_t iValue) override { SetValue(fHours, iValue); }
  bool GetIncludeCurrent() override { return GetValue(fIncludeCurrent); }
  void SetIncludeCurrent(bool iValue) override { SetValue(fIncludeCurrent, iValue); }
  bool GetOverwrite() override { return GetValue(fOverwrite); }
  void SetOverwrite(bool iValue) override { SetValue(fOverwrite, iValue); }

 protected:
  // Generates and stores Hours hours from the hour of the instance's corrected clock moved by both
  // offsets (the next one unless IncludeCurrent), one generator for the whole run. Request failures
  // raise to the caller; the hours stored before stay stored. Progress goes to the system log.
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override;

  int32_t fHours = 1;
  bool fIncludeCurrent = false;
  bool fOverwrite = false;

 private:
  static void DeclareFields(TFieldDeclarations<TDBGeneratePlaylistsAction>& f);
};

}  // namespace tarvok
