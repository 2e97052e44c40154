// The hour playlist of a music database: a playlist that knows the connection it belongs to and
// chooses how its time calculation treats fixed-time items.
//
//   TRef<TDatabasePlaylist> hour = MakeRef<TDatabasePlaylist>(instance, db->GetUniqueID());
//   hour->SetBacktimingOptions({btoWaitHard, btoWaitSoft});   // one change, times recalculated
//   hour->CloneList();                                          // a database playlist too, same database
#pragma once

#include <string>

#include "playlist/playlist.h"

namespace tarvok {

class IDatabasePlaylist : public virtual IPlaylist {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3B66BE63-F7FF-436C-A1F4-5C4A78A319E4}");
  virtual TBacktimingOptions GetBacktimingOptions() = 0;
  virtual void SetBacktimingOptions(TBacktimingOptions iValue) = 0;
};

class TDatabasePlaylist : public TPlaylist, public virtual IDatabasePlaylist {
  TARVOK_CLASS_ATTRIBUTES(TDatabasePlaylist, ClassIDAttribute("DatabasePlaylist"), ClassDescriptionAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TDatabasePlaylist, TPlaylist)
 public:
  // iDatabase: the unique ID of the connection the playlist belongs to.
  TDatabasePlaylist(const TRef<IInstanceData>& iInstance, const std::string& iDatabase, bool iOwnsObjects = true);

  const std::string& GetDatabase() const { return fDatabase; }

  // Read under the playlist's read lock.
  TBacktimingOptions GetBacktimingOptions() override { return GetValue(fBacktimingOptions); }
  // Inside one update: a different value marks the playlist changed, so that its observers hear of
  // it and its times are calculated again when the update ends; the same value changes nothing.
  void SetBacktimingOptions(TBacktimingOptions iValue) override { SetValue(fBacktimingOptions, iValue); }

  // An empty database playlist of the same instance and database, so that copies, selections and
  // clones stay database playlists. Like every playlist's, it does not own its items.
  TRef<IBaseList> CreateEmpty() override;

 protected:
  TBacktimingOptions DoGetBacktimingOptions() override { return fBacktimingOptions; }

 private:
  std::string fDatabase;
  TBacktimingOptions fBacktimingOptions;
};

}  // namespace tarvok
