// The background search: one thread per search, loading the found items one by one and handing them
// to the result playlist in batches.
#include "musicdb/database_search.h"

#include "classes/strings.h"
#include "platform/strformat.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {

TDatabaseSearchHandler::TDatabaseSearchHandler(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iIDs,
                                               const TRef<IDatabase>& iDatabase, const TRef<IPlaylist>& iResultPlaylist)
    : TUpdateObject(iInstance), fResultPlaylist(iResultPlaylist), fDatabase(iDatabase), fIDs(iIDs->Clone()) {
  // The lowest priority is nice 19 rather than SCHED_IDLE: a SCHED_IDLE thread that holds the
  // database's lock can be kept from running by any busy thread, and with it every user of that
  // database (priority inversion).
  fAddThread = std::make_unique<TSimpleThread>(
      false, [this](TSimpleThread& iThread) { SearchThreadExecute(iThread); }, "SearchThread",
      TThreadPriority::tpIdle);
}

void TDatabaseSearchHandler::BeforeDestruction() {
  if (fAddThread) fAddThread->WaitFor();
  TUpdateObject::BeforeDestruction();
}

void TDatabaseSearchHandler::SearchThreadExecute(TSimpleThread& iThread) {
  try {
    TRef<IPlaylist> batch = MakeRef<TTemporaryPlaylist>(fInstance);
    const int count = fIDs->GetCount();
    for (int i = 0; i < count && !iThread.Terminated(); ++i) {
      batch->Add(TRef<IInterface>(fDatabase->CreatePlaylistItem(fIDs->GetItem(i)).Get()));
      if (batch->GetCount() >= kBatchSize) {
        fResultPlaylist->Append(TRef<IBaseList>(batch.Get()), true);
        batch->Clear();
      }
    }
    if (batch->GetCount() > 0) fResultPlaylist->Append(TRef<IBaseList>(batch.Get()), true);
  } catch (const std::exception& e) {
    InstanceSystemLog(fInstance, lcError,
                      Format("Error searching database %s: %s", fDatabase->GetUniqueID().c_str(), e.what()));
  } catch (...) {
    InstanceSystemLog(fInstance, lcError,
                      Format("Error searching database %s: %s", fDatabase->GetUniqueID().c_str(), "unknown error"));
  }
  fActive.store(false);
  Notify("SEARCH_DONE");
  iThread.Terminate();
}

}  // namespace tarvok
