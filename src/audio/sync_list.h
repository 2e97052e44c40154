// The one list of syncs that channels and mixer sources share: set and removed from any thread,
// fired on the pulling thread, safe against change from inside a sync.
//
//   TSyncList syncs;
//   HSYNC id = syncs.Add(BASS_SYNC_POS, BASS_SYNC_MIXTIME, 48000, &Proc, user);
//   syncs.Fire([&](const TSyncList::TEntry& e) { return e.type == BASS_SYNC_POS && e.frame == at; },
//              {handle, handle, true});
//
// A pass runs each entry that was in the list when it began at most once, in the order they were
// set, even when a sync adds or removes syncs (itself included): a removed entry is only marked
// while a pass runs and leaves the list when the last pass ends. Syncs added during a pass wait for
// the next one. The list's own spin lock is held only to read or change entries, never while a
// sync runs.
//
// Real time: a pass allocates nothing. On a mixing thread Add uses only the room kept free for it
// (kRoom entries, restored by the next Add on another thread) and fails with beMemory beyond it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/bass.h"
#include "audio/spin_lock.h"

namespace tarvok::audio {

class TSyncList {
 public:
  // Entries a mixing thread may add before another thread makes room again.
  static constexpr size_t kRoom = 8;

  struct TEntry {
    HSYNC id;
    DWORD type;   // without the flag bits
    DWORD flags;  // BASS_SYNC_MIXTIME, BASS_SYNC_ONETIME
    int64_t frame;
    SYNCPROC proc;
    void* user;
    bool removed;
  };
  // How a pass reports its syncs: the channel handle the procedures get, the channel whose list
  // holds them (the sync thread asks it whether a delivered sync is still set), and whether syncs
  // without BASS_SYNC_MIXTIME go to the sync thread instead of running at once.
  struct TTarget {
    DWORD channel;
    DWORD owner;
    bool deliver;
  };

  TSyncList();
  TSyncList(const TSyncList&) = delete;
  TSyncList& operator=(const TSyncList&) = delete;

  // The new sync's handle (never 0, unique in the process); 0 with beMemory (see above).
  HSYNC Add(DWORD type, DWORD flags, int64_t frame, SYNCPROC proc, void* user);
  // False when the sync is not (or no longer) set.
  bool Remove(HSYNC id);
  bool Has(HSYNC id) const;
  bool Empty() const;
  // Whether a pass is under way (on any thread).
  bool Firing() const;
  // The first frame above after at which a position sync is set; -1 for none. Real-time safe.
  int64_t NextPosition(int64_t after) const;

  // Runs the entries for which match(entry) holds (see above). Real-time safe apart from what the
  // syncs themselves do; exception-safe (a sync that raises leaves the list consistent).
  template <class M>
  void Fire(M&& match, const TTarget& target) {
    TPass pass(*this);
    for (size_t i = 0; i < pass.count; ++i) {
      TEntry e;
      {
        std::lock_guard guard(fLock);
        e = fEntries[i];
        if (e.removed || !match(e)) continue;
        if (e.flags & BASS_SYNC_ONETIME) fEntries[i].removed = fGarbage = true;
      }
      Run(e, target);
    }
  }

 private:
  struct TPass {
    explicit TPass(TSyncList& list);
    ~TPass();
    TSyncList& list;
    size_t count;
  };
  static void Run(const TEntry& e, const TTarget& target);
  // With fLock held: drops removed entries unless a pass runs.
  void CompactLocked();

  mutable TSpinLock fLock;
  std::vector<TEntry> fEntries;
  int fPasses = 0;
  bool fGarbage = false;  // some entries are marked removed
};

}  // namespace tarvok::audio
