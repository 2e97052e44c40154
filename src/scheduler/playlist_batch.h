// Items meant for a playlist, gathered and added in one update of it. An import puts thousands of
// items into its result playlist, and every add on its own recomputes the times of the whole list.
//
//   TPlaylistBatch batch(modified);
//   batch.Run([&] { for (...) batch.Add(item); });   // added at the end, also when the loop raises
#pragma once

#include <utility>
#include <vector>

#include "classes/update_object.h"
#include "playlist/playlist.h"

namespace tarvok {

class TPlaylistBatch {
 public:
  explicit TPlaylistBatch(TRef<IPlaylist> iPlaylist) : fPlaylist(std::move(iPlaylist)) {}
  TPlaylistBatch(const TPlaylistBatch&) = delete;
  TPlaylistBatch& operator=(const TPlaylistBatch&) = delete;

  void Add(const TRef<IPlaylistItem>& iItem) { fItems.emplace_back(iItem.Get()); }

  // Runs iWork, then adds what it gathered; when iWork raises, what it gathered until then is added
  // before the error goes on.
  template <class F>
  void Run(F&& iWork) {
    try {
      iWork();
    } catch (...) {
      Flush();
      throw;
    }
    Flush();
  }

 // Points a member at the batch while the object lives.
  class TUse {
   public:
    TUse(TPlaylistBatch*& oMember, TPlaylistBatch& iBatch) : fMember(oMember) { fMember = &iBatch; }
    ~TUse() { fMember = nullptr; }
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;

   private:
    TPlaylistBatch*& fMember;
  };

  // Adds iItem to iBatch when there is one, else straight to iPlaylist.
  static void AddTo(TPlaylistBatch* iBatch, const TRef<IPlaylist>& iPlaylist, const TRef<IPlaylistItem>& iItem) {
    if (iBatch)
      iBatch->Add(iItem);
    else
      iPlaylist->Add(TRef<IInterface>(iItem.Get()));
  }

 private:
  void Flush() {
    std::vector<TRef<IInterface>> items = std::exchange(fItems, {});
    if (items.empty()) return;
    InUpdate(*fPlaylist, [&] {
      for (const TRef<IInterface>& item : items) fPlaylist->Add(item);
    });
  }

  TRef<IPlaylist> fPlaylist;
  std::vector<TRef<IInterface>> fItems;
};

}  // namespace tarvok
