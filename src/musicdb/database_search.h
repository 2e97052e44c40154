// The handles of a database search: TDatabaseSearchHandler loads the found items in the background,
// in batches of ten, into the caller's result playlist; TSyncDatabaseSearchHandler stands for a
// search that is over when it returns.
//
//   TRef<IDatabaseSearchHandler> search =
//       MakeRef<TDatabaseSearchHandler>(instance, ids, database, result);   // returns at once
//   search->AddObserver(queue);              // "SEARCH_DONE" once every item is in (or on an error)
//   search = nullptr;                        // ends the search: its thread never outlives the handle
#pragma once

#include <atomic>
#include <memory>

#include "classes/simple_thread.h"
#include "classes/update_object.h"
#include "playlist/database.h"

namespace tarvok {

class IPlaylist;
class IStrings;

class TDatabaseSearchHandler : public TUpdateObject, public virtual IDatabaseSearchHandler {
 public:
  // Starts the search thread at once, at the lowest priority (nice 19). The ids are copied.
  TDatabaseSearchHandler(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iIDs,
                         const TRef<IDatabase>& iDatabase, const TRef<IPlaylist>& iResultPlaylist);
  // Ends the thread (it stops before its next item) before anything of the object goes.
  void BeforeDestruction() override;

  // True until the thread has added its last item or met an error.
  bool IsActive() override { return fActive.load(); }

  // The number of items each batch hands to the result playlist.
  static constexpr int kBatchSize = 10;

 private:
  void SearchThreadExecute(TSimpleThread& iThread);

  TRef<IPlaylist> fResultPlaylist;
  TRef<IDatabase> fDatabase;
  TRef<IStrings> fIDs;
  std::atomic<bool> fActive{true};
  std::unique_ptr<TSimpleThread> fAddThread;
};

// The handle of a search that adds nothing and is over: IsActive is false, nothing is posted.
class TSyncDatabaseSearchHandler : public TUpdateObject, public virtual IDatabaseSearchHandler {
 public:
  using TUpdateObject::TUpdateObject;
  bool IsActive() override { return false; }
};

}  // namespace tarvok
