// The actions that fetch the hour playlist of a configured database and load, insert or append it
// into a playlist, optionally with its first entry fixed at the top of the hour.
//
//   <Action Class="DatabaseInsertAndPlayPlaylist"><TimeOffset>60</TimeOffset>
//     <DatabaseID>music</DatabaseID><SubPlaylist>2</SubPlaylist>
//     <PlaylistOptions><PlaylistOption Name="FixedTime" Value="on"/></PlaylistOptions></Action>
//
// The hour is the one that holds the instance's clock moved by the caller's offset and the action's
// own (run at 13:59:30 with TimeOffset 60 it is 14:00), or the hour after it with NextPlaylist.
// The playlist is fetched before the target playlist's lock is taken; nothing changes when the
// fetch fails.
#pragma once

#include <cstdint>
#include <string>

#include "classes/enums.h"
#include "engine/actions.h"
#include "platform/datetime.h"

namespace tarvok {

class IDatabase;
class IPlaylist;

TARVOK_ENUM(TPlaylistActionOption, "pao",
            (paoNextPlaylist, paoFixedTime, paoSoftFixedTime, paoFixedTimeDummy, paoErrorIfEmpty),
            "Load the playlist for the next hour (instead of the current hour)", "Set fixed time on first element",
            "Use soft fixed time", "Use an extra Dummy element for fixed time",
            "Report an error if the playlist is empty");
using TPlaylistActionOptions = TSet<TPlaylistActionOption>;

class IDatabaseAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1349B914-CB5D-4795-8D32-2FDDA2457541}");
  // The database's unique identifier.
  virtual std::string GetDatabaseID() = 0;
  virtual void SetDatabaseID(const std::string& iValue) = 0;
  // An index into the database's sub-playlists.
  virtual int32_t GetSubPlaylist() = 0;
  virtual void SetSubPlaylist(int32_t iValue) = 0;
};

class IDatabasePlaylistAction : public virtual IDatabaseAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3F876514-C2B0-4FCF-9687-2EE08132AAD9}");
  virtual TPlaylistActionOptions GetPlaylistOptions() = 0;
  virtual void SetPlaylistOptions(const TPlaylistActionOptions& iValue) = 0;
};

// The base of every action that works on a database of the instance.
class TBaseDatabaseAction : public TBaseAction, public virtual IDatabaseAction {
  TARVOK_CLASS_ATTRIBUTES(TBaseDatabaseAction, ClassIDAttribute("BaseDatabaseAction"))
  TARVOK_SERIALIZABLE(TBaseDatabaseAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

  std::string GetDatabaseID() override { return GetValue(fDatabaseID); }
  void SetDatabaseID(const std::string& iValue) override { SetValue(fDatabaseID, iValue); }
  int32_t GetSubPlaylist() override { return GetValue(fSubPlaylist); }
  void SetSubPlaylist(int32_t iValue) override { SetValue(fSubPlaylist, iValue); }

 protected:
  // The instance's database of that identifier; EMessage "Unknown database: %s" when there is none.
  TRef<IDatabase> GetDatabase();

  std::string fDatabaseID;
  int32_t fSubPlaylist = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseDatabaseAction>& f);
};

class TBaseDatabasePlaylistAction : public TBaseDatabaseAction, public virtual IDatabasePlaylistAction {
  TARVOK_CLASS_ATTRIBUTES(TBaseDatabasePlaylistAction, ClassIDAttribute("BaseDatabasePlaylistAction"))
  TARVOK_SERIALIZABLE(TBaseDatabasePlaylistAction, TBaseDatabaseAction)
 public:
  using TBaseDatabaseAction::TBaseDatabaseAction;

  TPlaylistActionOptions GetPlaylistOptions() override { return GetValue(fPlaylistOptions); }
  void SetPlaylistOptions(const TPlaylistActionOptions& iValue) override { SetValue(fPlaylistOptions, iValue); }

  // The hour's playlist as the options prepare it. EMessage "The retrieved database playlist is
  // empty." for an empty one with ErrorIfEmpty; the database's errors pass.
  TRef<IPlaylist> GetDatabasePlaylist(int32_t iTimeOffset);
  // The start of the hour the playlist is fetched for (the next one with NextPlaylist).
  TDateTime GetPlaylistSlot(int32_t iTimeOffset);

 protected:
  // Fetches, then in one update of the target: remembers whether it plays, puts the entries in by
  // iPut (load, insert at the next index or append) and, with iPlay, fades to them when it played,
  // else starts the automation.
  enum TPut { putLoad, putInsert, putAppend };
  void PutPlaylist(int32_t iDefaultPlaylist, int32_t iTimeOffset, TPut iPut, bool iPlay);

  TPlaylistActionOptions fPlaylistOptions;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseDatabasePlaylistAction>& f);
};

#define TARVOK_DATABASE_PLAYLIST_ACTION(Class, ID, Description, Put, Play)                                   \
  class Class : public TBaseDatabasePlaylistAction {                                                         \
    TARVOK_CLASS_ATTRIBUTES(Class, ClassIDAttribute(ID), ClassDescriptionAttribute(Description),             \
                            ClassCategoryAttribute("Database"))                                              \
    TARVOK_SERIALIZABLE(Class, TBaseDatabasePlaylistAction)                                                  \
   public:                                                                                                   \
    using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;                                          \
                                                                                                             \
   protected:                                                                                                \
    void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override {                                 \
      PutPlaylist(iDefaultPlaylist, iTimeOffset, Put, Play);                                                 \
    }                                                                                                        \
  };

TARVOK_DATABASE_PLAYLIST_ACTION(TDatabaseLoadPlaylistAction, "DatabaseLoadPlaylist", "Load database playlist", putLoad,
                                false)
TARVOK_DATABASE_PLAYLIST_ACTION(TDatabaseLoadAndPlayPlaylistAction, "DatabaseLoadAndPlayPlaylist",
                                "Load and play database playlist", putLoad, true)
TARVOK_DATABASE_PLAYLIST_ACTION(TDatabaseInsertPlaylistAction, "DatabaseInsertPlaylist", "Insert database playlist",
                                putInsert, false)
TARVOK_DATABASE_PLAYLIST_ACTION(TDatabaseInsertAndPlayPlaylistAction, "DatabaseInsertAndPlayPlaylist",
                                "Insert and play database playlist", putInsert, true)
TARVOK_DATABASE_PLAYLIST_ACTION(TDatabaseAppendPlaylistAction, "DatabaseAppendPlaylist", "Append database playlist",
                                putAppend, false)

#undef TARVOK_DATABASE_PLAYLIST_ACTION

}  // namespace tarvok
