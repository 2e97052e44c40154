// The hour playlist of a music database.
#include "musicdb/database_playlist.h"

namespace tarvok {

TDatabasePlaylist::TDatabasePlaylist(const TRef<IInstanceData>& iInstance, const std::string& iDatabase,
                                     bool iOwnsObjects)
    : TPlaylist(iInstance, iOwnsObjects), fDatabase(iDatabase) {}

TRef<IBaseList> TDatabasePlaylist::CreateEmpty() {
  // The copy keeps fInstance and fDatabase, but its backtiming options start at their default:
  // fBacktimingOptions is not handed over, so a caller that needs them sets them itself.
  TRef<TDatabasePlaylist> list = MakeRef<TDatabasePlaylist>(fInstance, fDatabase, false);
  return TRef<IBaseList>(list.Get());
}

}  // namespace tarvok
