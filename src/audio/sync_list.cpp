// The sync list: adding with room kept for mixing threads, removal that waits for the last pass, and
// the hand-over of a fired sync to its procedure or to the sync thread.
#include "audio/sync_list.h"

#include <algorithm>
#include <atomic>

#include "audio/channel.h"
#include "audio/handoff.h"

namespace tarvok::audio {

namespace {

std::atomic<HSYNC> gNextSync{1};

HSYNC NewSyncId() {
  HSYNC id = gNextSync.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = gNextSync.fetch_add(1, std::memory_order_relaxed);
  return id;
}

}  // namespace

TSyncList::TSyncList() { fEntries.reserve(kRoom); }

HSYNC TSyncList::Add(DWORD type, DWORD flags, int64_t frame, SYNCPROC proc, void* user) {
  const bool mixing = OnMixingThread();
  const TEntry entry{NewSyncId(), type, flags, frame, proc, user, false};
  for (;;) {
    size_t want;
    {
      std::lock_guard guard(fLock);
      if (fEntries.size() < fEntries.capacity() && (mixing || fEntries.size() + 1 + kRoom <= fEntries.capacity())) {
        fEntries.push_back(entry);
        return entry.id;
      }
      if (mixing) {
        SetError(beMemory);
        return 0;
      }
      want = 2 * (fEntries.size() + 1 + kRoom);
    }
    // The storage grows outside the lock; a pass on another thread reads entries by index, so moving
    // them into the larger storage keeps its place.
    std::vector<TEntry> larger;
    larger.reserve(want);
    {
      std::lock_guard guard(fLock);
      if (fEntries.size() + 1 + kRoom > fEntries.capacity() && want >= fEntries.size() + 1 + kRoom) {
        larger.assign(fEntries.begin(), fEntries.end());
        fEntries.swap(larger);
      }
    }
  }
}

bool TSyncList::Remove(HSYNC id) {
  std::lock_guard guard(fLock);
  auto it = std::find_if(fEntries.begin(), fEntries.end(), [&](const TEntry& e) { return e.id == id && !e.removed; });
  if (it == fEntries.end()) return false;
  it->removed = fGarbage = true;
  CompactLocked();
  return true;
}

bool TSyncList::Has(HSYNC id) const {
  std::lock_guard guard(fLock);
  return std::any_of(fEntries.begin(), fEntries.end(), [&](const TEntry& e) { return e.id == id && !e.removed; });
}

bool TSyncList::Empty() const {
  std::lock_guard guard(fLock);
  return std::all_of(fEntries.begin(), fEntries.end(), [](const TEntry& e) { return e.removed; });
}

bool TSyncList::Firing() const {
  std::lock_guard guard(fLock);
  return fPasses > 0;
}

int64_t TSyncList::NextPosition(int64_t after) const {
  std::lock_guard guard(fLock);
  int64_t next = -1;
  for (const TEntry& e : fEntries) {
    if (e.removed || e.type != BASS_SYNC_POS || e.frame <= after) continue;
    if (next < 0 || e.frame < next) next = e.frame;
  }
  return next;
}

void TSyncList::CompactLocked() {
  if (fPasses > 0 || !fGarbage) return;
  std::erase_if(fEntries, [](const TEntry& e) { return e.removed; });  // moves, never allocates
  fGarbage = false;
}

TSyncList::TPass::TPass(TSyncList& l) : list(l) {
  std::lock_guard guard(list.fLock);
  ++list.fPasses;
  count = list.fEntries.size();
}

TSyncList::TPass::~TPass() {
  std::lock_guard guard(list.fLock);
  --list.fPasses;
  list.CompactLocked();
}

void TSyncList::Run(const TEntry& e, const TTarget& target) {
  if (!(e.flags & BASS_SYNC_MIXTIME) && target.deliver) {
    // A one-time sync is gone from the list once it fell due; it is delivered all the same.
    PostDeliveredSync(e.id, target.channel, e.proc, e.user, !(e.flags & BASS_SYNC_ONETIME), target.owner);
    return;
  }
  try {
    e.proc(e.id, target.channel, 0, e.user);
  } catch (const std::exception& x) {
    LogFromMixing(lcError, "Audio: a sync procedure of channel %u raised an exception (%s)", target.channel, x.what());
  } catch (...) {
    LogFromMixing(lcError, "Audio: a sync procedure of channel %u raised an exception (%s)", target.channel, "unknown");
  }
}

}  // namespace tarvok::audio
