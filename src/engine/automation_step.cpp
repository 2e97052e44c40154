// The automation step's passes, its sub-steps, the next-item finder and the automation operations.
#include "engine/automation_step.h"

#include <algorithm>

#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/datetime_format.h"
#include "playlist/infinite_silence.h"
#include "playlist/item_metadata.h"
#include "playlist/playlist_item.h"
#include "playlist/simple_items.h"

namespace tarvok {

namespace {

// A fixed start this close is waited for by a wake-up; a later one gets an endless silence above it.
constexpr double kShortWaitSeconds = 0.5;

// A null item counts as not playable, so callers may pass what a lookup gave them.
bool IsPlayable(const TRef<IPlaylistItem>& iItem) { return iItem && iItem->GetCapabilities().Contains(picPlayable); }

std::string TimeText(TDateTime iTime) { return FormatDateTime("hh:nn:ss.zzz", iTime); }

}  // namespace

// ---- helpers ----------------------------------------------------------------------------------------

bool TAutomationStep::IsHistory(int iEntry) { return fPlaylist.GetMetadata(iEntry)->GetState() == pisHistory; }

// Sets the state only; the entry is not deleted here. Deleting is the work of CleanUpHistory,
// which Run calls only with plcoCleanUpHistory.
void TAutomationStep::SetHistory(int iEntry) { fPlaylist.GetMetadata(iEntry)->SetState(pisHistory); }

// Compares object identity, so a clone of a held item is not found. The null test matters: an
// empty player may have a null item, and a null argument would otherwise match it.
int TAutomationStep::PlayerOfItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return -1;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p)
    if (fHost.GetAutomationPlayer(p).GetItem().Get() == iItem.Get()) return p;
  return -1;
}

// A snapshot indexed by player number, taken once before a walk over the list so that the players
// are not asked again for each entry. The pointers are raw and own nothing: the snapshot must be
// taken anew once a player has opened or closed something.
std::vector<IPlaylistItem*> TAutomationStep::HeldItems() {
  std::vector<IPlaylistItem*> held;
  held.reserve(static_cast<size_t>(fHost.GetPlayerCount()));
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) held.push_back(fHost.GetAutomationPlayer(p).GetItem().Get());
  return held;
}

// The position in the snapshot is the player's index: with {A, null, B}, B gives 2. A null item
// gives -1 instead of matching the empty slot at 1.
int TAutomationStep::PlayerIn(const std::vector<IPlaylistItem*>& iHeld, const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return -1;
  const auto found = std::find(iHeld.begin(), iHeld.end(), iItem.Get());
  return found == iHeld.end() ? -1 : static_cast<int>(found - iHeld.begin());
}

// To be called once DoStart has returned true. The update bracket joins the three changes into
// one, and the flag is added to those already set, so fixed-start and link marks survive.
void TAutomationStep::ItemStarted(int iEntry) {
  TRef<IPlaylistItemMetadata> metadata = fPlaylist.GetMetadata(iEntry);
  metadata->BeginUpdate();
  metadata->SetState(pisPlaying);
  metadata->SetStartTime(sttStarted, fHost.AutomationNow());
  TPlaylistItemStatusFlags flags = metadata->GetStatusFlags();
  flags.Include(pisfWasStarted);
  metadata->SetStatusFlags(flags);
  metadata->EndUpdate();
}

// Acts only for an item with pioFadeOutAll. The item's own player is spared; a break or command
// that no player holds gives own = -1, so every playing player fades. Players that are fading
// already are left as they are.
void TAutomationStep::FadeOutAllFor(const TRef<IPlaylistItem>& iItem) {
  if (!iItem || !iItem->GetOptions().Contains(pioFadeOutAll)) return;
  const int own = PlayerOfItem(iItem);
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    if (p != own && player.GetState() == psPlaying) player.DoFadeOut();
  }
  fHost.LiquidatorFadeOutAll(false);
}

// Only writes the log. The caller has to take the entry out of the search itself, by SetHistory or
// by the pisfError flag, or the same entry would be chosen again.
void TAutomationStep::LogSkipped(const TRef<IPlaylistItem>& iItem, const std::string& iError) {
  SystemLog(lcWarning, Format(Tr("Skipping erroneous item \"%s\": %s"), iItem ? iItem->GetTitle().c_str() : "",
                              iError.c_str()));
}

// Gives the index of the first entry from the top that passes every criterion, or -1. An entry
// that some player holds is passed over, so filling several players one after another hands each a
// different entry.
int TAutomationStep::FindNextEntry(const TNextItemCriteria& iCriteria) {
  const int count = fPlaylist.GetCount();
  const std::vector<IPlaylistItem*> held = HeldItems();
  bool previousLinked = false;  // the nearest preceding playable entry still to play is linked
  for (int i = 0; i < count; ++i) {
    TRef<IPlaylistItem> item = fPlaylist.GetItem(i);
    TRef<IPlaylistItemMetadata> metadata = fPlaylist.GetMetadata(i);
    const bool history = metadata->GetState() == pisHistory;
    // Read before the next line overwrites it, so an entry is judged by its predecessor's link and
    // not by its own. With A linked, B and C not: B sees true and is passed over under
    // RespectLinks, C sees false and may be returned. The update stands above the filters because
    // a predecessor that the criteria reject still links. History and non-playable entries leave
    // the value alone, so a link reaches across a command.
    const bool linkedBefore = previousLinked;
    if (!history && IsPlayable(item)) previousLinked = item->GetOptions().Contains(pioLinked);
    if (history && !iCriteria.IncludeHistory) continue;
    const TPlaylistItemStatusFlags status = metadata->GetStatusFlags();
    if (status.Contains(pisfError)) continue;
    // One shared capability is enough, and an empty set accepts everything. The options and status
    // below work differently: one excluded member rejects the entry, while the required ones must
    // all be present.
    if (!iCriteria.Capabilities.Empty() && (item->GetCapabilities() & iCriteria.Capabilities).Empty()) continue;
    if (!iCriteria.Types.Contains(item->GetItemType())) continue;
    const TPlaylistItemOptions options = item->GetOptions();
    if (!(options & iCriteria.ExcludedOptions).Empty() || (options & iCriteria.RequiredOptions) != iCriteria.RequiredOptions)
      continue;
    if (!(status & iCriteria.ExcludedStatus).Empty() || (status & iCriteria.RequiredStatus) != iCriteria.RequiredStatus)
      continue;
    if (PlayerIn(held, item) >= 0) continue;
    if (iCriteria.Accept && !iCriteria.Accept(item)) continue;
    if (iCriteria.RespectLinks && linkedBefore) continue;
    return i;
  }
  return -1;
}

// ---- the step ---------------------------------------------------------------------------------------

void TAutomationStep::Run() {
  // Repeats passes until one changes nothing, then sets the marks, arms the coming transition and
  // returns. After a change the pass starts again from the top, so that each sub-step works on
  // what the earlier ones have settled.
  TAutomationState& state = fHost.GetAutomationState();
  // Taken once, so that all passes of this step calculate from the same base.
  const TDateTime base = state.Options.Contains(plcoLiveBacktiming) ? fHost.AutomationNow() : 0;
  // A pass of the automation that does not act leaves the times of its own calculation in place
  // unless it moved a player or the list: each calculation walks the whole list.
  std::vector<uintptr_t> calculatedWith, after;
  bool timesCurrent = false;
  // The links are looked at again only after a pass that may have changed them: a load does not.
  bool linksChecked = false;
  for (;;) {
    bool acted = false;
    timesCurrent = false;
    if (state.Automation) {
      fHost.RecalculateTimes(base);
      TimesInputs(calculatedWith);
      // Finished players are emptied first, which gives StartNext free players to choose from.
      // Each later sub-step runs only when the ones before it had nothing to do.
      acted = CleanFinishedPlayers();
      if (!acted) acted = StartNext();
      bool preloaded = false;
      // Preloading does not count as acting: it needs no further pass. It does keep timesCurrent
      // false, so the times are calculated once more after the loop.
      if (!acted) preloaded = PreloadLoop();
      if (state.Options.Contains(plcoCleanUpHistory) && !acted) acted = CleanUpHistory();
      if (!acted && !preloaded) {
        // The same entry count, player states and held items as at the calculation mean that its
        // times can stand.
        TimesInputs(after);
        timesCurrent = after == calculatedWith;
      }
    } else {
      // Housekeeping may have moved entries to history or followed a link, so an earlier look at
      // the links no longer counts.
      if (Housekeeping()) linksChecked = false;
      if (!linksChecked) {
        // While LinkChanges reports a change the next pass looks again; the first look without one
        // ends this for the step.
        acted = LinkChanges();
        linksChecked = !acted;
      } else {
        // A load in the previous pass put a new item into a player, which still needs its fade-out
        // setting. LinkChanges does this itself at its end.
        FollowLinksInFadeOut();
      }
      if (!acted) acted = AutoLoad();
      if (!acted && state.Options.Contains(plcoCleanUpNonPlayables)) {
        acted = NonPlayablesAtTop();
        if (acted) linksChecked = false;
      }
      if (!acted && state.Options.Contains(plcoCleanUpHistory)) {
        acted = CleanUpHistory();
        if (acted) linksChecked = false;
      }
    }
    if (acted) continue;
    // Once per step, after the last pass: no pass of the automation reads the marks, and the walk
    // over the whole list in every pass made a step at a start-next cost several such walks. The
    // same walk finds the fixed start the transition is armed for (the times no longer change).
    if (!timesCurrent) fHost.RecalculateTimes(base);
    // Kept in the field for ArmNextTransition just below, which would otherwise walk the list
    // again to find the same entry.
    if (state.Automation) fFixedJump = MarkLinkChainsFindFixedJump();
    MarkNextPlayer();
    fHost.FlushRecycleList();
    // Cleared only here, so a forced start holds through all passes of this step but does not
    // reach the next one.
    state.ForceNext = false;
    ArmNextTransition();
    // The list may change before the next step, so the remembered index must not outlive this one.
    // Until it is set again, FixedJumpEntry searches for itself.
    fFixedJump = kFixedJumpUnknown;
    return;
  }
}

// Gives the entry count, then state and item address of each player: five values for two players.
// The addresses are only compared, not followed. Run compares the lists taken before and after its
// sub-steps.
void TAutomationStep::TimesInputs(std::vector<uintptr_t>& oInputs) {
  oInputs.clear();
  oInputs.push_back(static_cast<uintptr_t>(fPlaylist.GetCount()));
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    oInputs.push_back(static_cast<uintptr_t>(player.GetState()));
    oInputs.push_back(reinterpret_cast<uintptr_t>(player.GetItem().Get()));
  }
}

// Treats end, error and stop alike: the entry goes to history and the player is emptied. The
// result tells Run and PreloadLoop that a player has become free.
bool TAutomationStep::CleanFinishedPlayers() {
  bool acted = false;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    const TPlayerState s = player.GetState();
    if (s != psEOF && s != psError && s != psStopped) continue;
    // A player that failed to open ahead (PrepareOpenPlayer) skips its entry.
    if (s == psError) LogSkipped(player.GetItem(), player.GetErrorMessage());
    // Looked up while the player still has its item. An item that has left the list gives -1; its
    // player is closed all the same.
    const int entry = fPlaylist.IndexOf(TRef<IInterface>(player.GetItem().Get()));
    if (entry >= 0) SetHistory(entry);
    player.DoStop();
    player.DoClose();
    acted = true;
  }
  return acted;
}

// Tries in this order: the single automation player, an empty player meant for automation, the
// player of the first entry no longer holding the air, and last a player that merely waits. The
// chosen one may still sound or hold an item, so the caller has to clear it before opening.
int TAutomationStep::ChoosePlayer() {
  TAutomationState& state = fHost.GetAutomationState();
  if (state.AutomationPlayer >= 0 && state.AutomationPlayer < fHost.GetPlayerCount()) return state.AutomationPlayer;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    if (player.GetOptions().Contains(poUseInAutomation) && player.GetState() == psEmpty) return p;
  }
  // The player of the first entry that no longer holds the air: typically past its start-next point.
  const std::vector<IPlaylistItem*> held = HeldItems();
  for (int i = 0; i < fPlaylist.GetCount(); ++i) {
    const int p = PlayerIn(held, fPlaylist.GetItem(i));
    if (p >= 0 && !fHost.GetAutomationPlayer(p).IsActive()) return p;
  }
  // The loop does not stop at a match, so the waiting player whose entry lies furthest down wins,
  // as that one is needed last. With entry 3 on player 0 and entry 7 on player 1, player 1 is
  // taken.
  int last = -1;
  for (int i = 0; i < fPlaylist.GetCount(); ++i) {
    const int p = PlayerIn(held, fPlaylist.GetItem(i));
    if (p < 0) continue;
    const TPlayerState s = fHost.GetAutomationPlayer(p).GetState();
    if (s == psLoaded || s == psPaused) last = p;
  }
  if (last < 0) throw EMessage("Fatal error: Did not find a player!");
  return last;
}

// Finds out whether the air is free, then works down from the first entry still to play: it puts
// aside what must not play, runs what is not playable, and starts the first playable entry. True
// asks Run for another pass.
bool TAutomationStep::StartNext() {
  TAutomationState& state = fHost.GetAutomationState();
  const int players = fHost.GetPlayerCount();
  bool any = false;
  for (int p = 0; p < players; ++p) any |= fHost.GetAutomationPlayer(p).GetOptions().Contains(poUseInAutomation);
  if (!any) return false;

  // busy: a player still holds the air, so nothing may start. soundingAfterStartNext: something
  // can still be heard past its start-next point, which holds back only entries with pioNoOverlap.
  bool busy = false, soundingAfterStartNext = false;
  for (int p = 0; p < players; ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    const TPlayerState s = player.GetState();
    if (s == psPlaying) {
      if (player.IsAfterStartNext())
        soundingAfterStartNext = true;
      else
        busy = true;
    } else if (s == psFading) {
      if (busy || player.IsActive()) busy = true;
      soundingAfterStartNext = true;
    }
  }

  bool acted = false;
  // Each round takes one entry. The snapshot of held items and the candidate are found anew, since
  // the round before may have closed a player or changed an entry's state.
  for (;;) {
    // An empty list goes on to the ran-empty report below: a station wants to hear of it.
    if (!state.Playing || busy) return acted;
    // An entry that is still loading would be passed over by the search below, and the one after
    // it would start out of turn. So nothing starts until the load is done.
    for (int p = 0; p < players; ++p)
      if (fHost.GetAutomationPlayer(p).GetState() == psLoading) return false;

    // The first normal entry that no player holds, or whose player is loaded or paused.
    // PlanTransition makes the same search; the two must stay alike, or the armed player is not
    // the one this method starts.
    int candidate = -1;
    const std::vector<IPlaylistItem*> held = HeldItems();
    for (int i = 0; i < fPlaylist.GetCount() && candidate < 0; ++i) {
      if (fPlaylist.GetMetadata(i)->GetState() != pisNormal) continue;
      const int p = PlayerIn(held, fPlaylist.GetItem(i));
      const TPlayerState s = p < 0 ? psEmpty : fHost.GetAutomationPlayer(p).GetState();
      if (p < 0 || s == psLoaded || s == psPaused) candidate = i;
    }
    if (candidate < 0) {
      // The search comes up empty again in later steps, so the flag keeps the log line and the
      // report from being repeated each time.
      if (!state.EmptyReported) {
        SystemLog(lcWarning, Format("Playlist %d ran empty.", fHost.GetPlaylistIndex()));
        state.EmptyReported = true;
        fHost.ReportPlaylistEmpty();
      }
      return false;
    }

    TRef<IPlaylistItem> item = fPlaylist.GetItem(candidate);
    TRef<IPlaylistItemMetadata> metadata = fPlaylist.GetMetadata(candidate);
    // An entry above a hard fixed start that is about to take the air goes as an overflow does: the
    // jump would cut it before it is heard. What plays before the fixed entry ends on its frame, and
    // the step that hears of that end may come before the update thread's jump (the mixer runs
    // ahead of the clock); the next entry in the list is then one that was moved above it.
    if (metadata->GetStatusFlags().Contains(pisfOverflow) || item->GetOptions().Contains(pioSkipInAutomation) ||
        (!state.ForceNext && IsPlayable(item) && CutByFixedStart(candidate))) {
      // A player that had preloaded the entry has to let it go, or it would stay occupied by an
      // item that is now history.
      if (const int p = PlayerOfItem(item); p >= 0) fHost.GetAutomationPlayer(p).DoClose();
      SetHistory(candidate);
      acted = true;
      continue;
    }
    // Left in its place: a later step takes the entry once the remains of the previous items have
    // gone silent.
    if (item->GetOptions().Contains(pioNoOverlap) && soundingAfterStartNext) return acted;

    if (!IsPlayable(item)) {
      // No player starts such an entry, so its actions run here, when the list reaches it.
      fHost.RunItemActions(item);
      if (Supports<IBreakPlaylistItem>(item)) {
        // With Playing off, the next pass leaves this method at the top of the loop, and the
        // entries below the break stay untouched.
        state.Playing = false;
        FadeOutAllFor(item);
        SetHistory(candidate);
        return true;
      }
      if (TRef<ICommandPlaylistItem> command = Supports<ICommandPlaylistItem>(item)) {
        // The loop tests state.Playing again before it takes another entry, so a command that ends
        // playing takes effect at once.
        fHost.ExecuteCommand(command->GetCommand());
        FadeOutAllFor(item);
      }
      SetHistory(candidate);
      acted = true;
      continue;
    }

    const TPlaylistItemStatusFlags status = metadata->GetStatusFlags();
    // The wait applies only with both flags set, and a forced start ignores it.
    if (!state.ForceNext && status.Contains(pisfFixedStart) && status.Contains(pisfFixedStartWait)) {
      const TDateTime start = metadata->GetStartTime(sttCalculated);
      const TDateTime now = fHost.AutomationNow();
      // TDateTime counts days, hence the factor. A start 3 s ahead gets an endless silence, one
      // 0.3 s ahead a wake-up, and one that is due or past goes straight on to the start below.
      const double wait = (start - now) * SecsPerDay;
      if (wait > 0 && wait < kShortWaitSeconds) {
        // Not waited for here: the lock is shared with the players. The update thread runs the step
        // again when the start is due.
        fHost.WakeAt(start);
        return acted;
      }
      if (wait >= kShortWaitSeconds) {
        SystemLog(lcDebug, Format("Infinite wait: %s vs. %s", TimeText(start).c_str(), TimeText(now).c_str()));
        TRef<IPlaylistItem> silence(MakeRef<TInfiniteSilencePlaylistItem>(fPlaylist.Instance()).Get());
        // The silence takes the candidate's index and pushes the fixed entry down by one, so it
        // plays first and the fixed entry becomes the next in line.
        fPlaylist.Insert(candidate, TRef<IInterface>(silence.Get()));
        // From here item is the silence, while metadata and status still describe the fixed entry.
        // That is why the index is looked up again from item below instead of using candidate.
        item = silence;
      }
    }

    // A preloaded item starts in the player that holds it; only an item without a player needs one
    // chosen and opened.
    int player = PlayerOfItem(item);
    if (player < 0) {
      player = ChoosePlayer();
      IAutomationPlayer& chosen = fHost.GetAutomationPlayer(player);
      const int previous = fPlaylist.IndexOf(TRef<IInterface>(chosen.GetItem().Get()));
      if (previous >= 0) SetHistory(previous);
      const TPlayerState s = chosen.GetState();
      // A player that still sounds is handed to SucceedPlayer before DoClose; FollowLink keeps the
      // same order.
      if (s == psPlaying || s == psFading) fHost.SucceedPlayer(player);
      chosen.DoClose();
      // Opened synchronously, because the state is examined right below.
      fHost.OpenPlayer(player, fPlaylist.IndexOf(TRef<IInterface>(item.Get())), false);
    }
    IAutomationPlayer& target = fHost.GetAutomationPlayer(player);
    const int entry = fPlaylist.IndexOf(TRef<IInterface>(item.Get()));
    if (target.GetState() == psLoaded || target.GetState() == psPaused) {
      // Only a hard start whose time has been reached is placed at that time. The test for start >
      // 0 leaves out an entry without a calculated time.
      if (!state.ForceNext && entry >= 0 && status.Contains(pisfFixedStart) && IsHardFixedStart(entry)) {
        const TDateTime start = metadata->GetStartTime(sttCalculated);
        if (start > 0 && start <= fHost.AutomationNow()) fHost.PlaceDueFixedStart(player, start);
      }
      if (target.DoStart() && entry >= 0) ItemStarted(entry);
      FadeOutAllFor(item);
      return true;
    }
    // A failed open costs only this entry: it goes to history, the player is emptied and the loop
    // tries the next one.
    if (target.GetState() == psError) {
      LogSkipped(item, target.GetErrorMessage());
      if (entry >= 0) SetHistory(entry);
      target.DoClose();
      acted = true;
      continue;
    }
    return acted;
  }
}

// Opens the next free entries ahead, one in each empty automation player. With players 0 and 1
// empty and A, B to come, player 0 gets A; the finder then passes over A as held, and player 1
// gets B. With a single automation player the others are skipped.
bool TAutomationStep::Preload() {
  TAutomationState& state = fHost.GetAutomationState();
  TNextItemCriteria criteria;
  criteria.Capabilities = {picPlayable};
  criteria.ExcludedStatus = {pisfOverflow};
  criteria.ExcludedOptions = {pioSkipInAutomation};
  bool opened = false;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    if (state.AutomationPlayer >= 0 && state.AutomationPlayer != p) continue;
    // Goes round again only after an open that failed at once; the entry is then logged and moved
    // to history. A failure that shows later is picked up by CleanFinishedPlayers.
    while (player.GetOptions().Contains(poUseInAutomation) && player.GetState() == psEmpty) {
      const int entry = FindNextEntry(criteria);
      if (entry < 0) break;
      fHost.PrepareOpenPlayer(p, entry);
      opened = true;
      if (player.GetState() != psError) break;
      LogSkipped(fPlaylist.GetItem(entry), player.GetErrorMessage());
      player.DoClose();
      SetHistory(entry);
    }
  }
  return opened;
}

// A player whose open failed is emptied by CleanFinishedPlayers and then filled again, until no
// finished player is left. Repeating here spares a whole pass of Run with its calculation of the
// times.
bool TAutomationStep::PreloadLoop() {
  bool any = false;
  for (;;) {
    any |= Preload();
    if (!CleanFinishedPlayers()) return any;
    any = true;
  }
}

// Deletes history entries from the top, so the uppermost go first. With MaxHistoryCount 0 there is
// no limit to keep and the walk covers the whole list. With a limit of 3 and five history entries,
// the upper two are deleted and the count going from 5 to 3 ends the loop.
bool TAutomationStep::CleanUpHistory() {
  TAutomationState& state = fHost.GetAutomationState();
  bool acted = false;
  // Counted once (a walk over the whole list), then kept by the deletions.
  int history = state.MaxHistoryCount != 0 ? fPlaylist.GetTotalHistoryCount() : 0;
  int i = 0;
  while (i < fPlaylist.GetCount()) {
    if (state.MaxHistoryCount != 0 && history <= state.MaxHistoryCount) break;
    if (IsHistory(i)) {
      // After a deletion the next entry has moved to index i, so i must not advance. A refused
      // deletion falls through to the increment, or the loop would stay on that entry.
      if (fPlaylist.Delete(i)) {
        acted = true;
        --history;
        continue;
      }
    } else if (state.Options.Contains(plcoCleanUpHistoryTop)) {
      // With plcoCleanUpHistoryTop only the unbroken run of history at the top is removed; history
      // entries below the first other one stay.
      break;
    }
    ++i;
  }
  return acted;
}

void TAutomationStep::MarkLinkChains() { MarkLinkChainsFindFixedJump(); }

// Marks each entry whose nearest entry above that is not history is linked, and finds the first
// normal entry with a fixed start in the same walk, or -1. With A and B linked, C and D not, B and
// C are marked. Unlike in FindNextEntry, a non-playable entry counts as predecessor here.
int TAutomationStep::MarkLinkChainsFindFixedJump() {
  bool previousLinked = false;
  int fixedJump = -1;
  fPlaylist.ForEachEntry([&](int iIndex, IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata) {
    if (!iMetadata) return true;
    const TPlaylistItemState itemState = iMetadata->GetState();
    const TPlaylistItemStatusFlags old = iMetadata->GetStatusFlags();
    TPlaylistItemStatusFlags flags = old;
    // A history entry loses its mark and leaves previousLinked alone, so a link above it still
    // reaches the entry below.
    if (itemState == pisHistory) {
      flags.Exclude(pisfInLinkChain);
    } else {
      if (previousLinked)
        flags.Include(pisfInLinkChain);
      else
        flags.Exclude(pisfInLinkChain);
      previousLinked = iItem && iItem->GetOptions().Contains(pioLinked);
    }
    // Written only when different, so a walk over unchanged links writes nothing.
    if (flags != old) iMetadata->SetStatusFlags(flags);
    // The old flags will do, as the walk changes only the link mark. Returning true keeps the walk
    // going: the marks are needed down to the end even after the fixed start is found.
    if (fixedJump < 0 && itemState == pisNormal && old.Contains(pisfFixedStart)) fixedJump = iIndex;
    return true;
  });
  return fixedJump;
}

// Foresees which loaded player StartNext will start when the current item reaches its start-next
// point, and where that point lies. Returns false wherever StartNext would skip, wait, run
// something or have to open a player first. The outputs are written only on success.
bool TAutomationStep::PlanTransition(int& oFrom, int& oTo, TTimeValue& oAt) {
  TAutomationState& state = fHost.GetAutomationState();
  // A single automation player is reloaded at the transition: nothing can wait beside it.
  if (!state.Automation || !state.Playing || state.AutomationPlayer >= 0) return false;
  // The one player that holds the air before its start-next point (playing, or fading towards it),
  // as StartNext sees it.
  int from = -1;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    const TPlayerState s = player.GetState();
    if (s == psLoading) return false;
    if ((s == psPlaying && !player.IsAfterStartNext()) || (s == psFading && player.IsActive())) {
      // With two players holding the air there is no single point at which it becomes free.
      if (from >= 0) return false;
      from = p;
    }
  }
  if (from < 0) return false;
  IAutomationPlayer& current = fHost.GetAutomationPlayer(from);
  TRef<IPlaylistItem> playing = current.GetItem();
  // The moment is read from the item's cue positions, so it must be cueable; looping audio does
  // not run to the end calculated below.
  if (!playing || !playing->IsCueable() || current.GetOptions().Contains(poLoopAudio)) return false;

  // The candidate StartNext will take, when it is loaded and nothing makes it wait or go.
  int candidate = -1;
  const std::vector<IPlaylistItem*> held = HeldItems();
  for (int i = 0; i < fPlaylist.GetCount() && candidate < 0; ++i) {
    if (fPlaylist.GetMetadata(i)->GetState() != pisNormal) continue;
    const int p = PlayerIn(held, fPlaylist.GetItem(i));
    const TPlayerState s = p < 0 ? psEmpty : fHost.GetAutomationPlayer(p).GetState();
    if (p < 0 || s == psLoaded || s == psPaused) candidate = i;
  }
  if (candidate < 0) return false;
  TRef<IPlaylistItem> item = fPlaylist.GetItem(candidate);
  const TPlaylistItemStatusFlags status = fPlaylist.GetMetadata(candidate)->GetStatusFlags();
  const TPlaylistItemOptions options = item->GetOptions();
  // In each of these cases StartNext does something other than start the entry at once: it runs or
  // skips it, lets the old one go silent first, or waits for a time.
  if (!IsPlayable(item) || status.Contains(pisfOverflow) || options.Contains(pioSkipInAutomation) ||
      options.Contains(pioNoOverlap) || (status.Contains(pisfFixedStart) && status.Contains(pisfFixedStartWait)))
    return false;
  const int to = PlayerOfItem(item);
  // A paused player passes the search above but is not planned for; only a loaded one is.
  if (to < 0 || to == from || fHost.GetAutomationPlayer(to).GetState() != psLoaded) return false;

  // Without a start-next cue the effective end counts: cue 0, end 180 and position 60 give 180. A
  // point already reached cannot be planned, so position 180 gives false.
  TTimeValue at = playing->GetCuePosition(ptStartNext);
  if (at <= 0) at = playing->GetEffectivePlaybackEnd();
  if (at <= current.GetPosition()) return false;
  oFrom = from;
  oTo = to;
  oAt = at;
  return true;
}

// Plans the jump to a hard fixed start that waits in a loaded player, and names the players to
// fade at that moment. The outputs are written only on success.
bool TAutomationStep::PlanFixedStart(int& oTo, TDateTime& oAt, std::vector<int>& oFading) {
  TAutomationState& state = fHost.GetAutomationState();
  // The jump at the fixed time is what the start stands for; a single player is reloaded there.
  if (!state.Automation || !state.Playing || state.AutomationPlayer >= 0 ||
      !state.Options.Contains(plcoHandleFixedTime))
    return false;
  const int entry = FixedJumpEntry();
  if (entry < 0) return false;
  TRef<IPlaylistItem> item = fPlaylist.GetItem(entry);
  TRef<IPlaylistItemMetadata> metadata = fPlaylist.GetMetadata(entry);
  // FixedJumpEntry asks only for the fixed-start flag, so hard timing and the wait flag are tested
  // here. If the first fixed entry fails, later ones are not considered.
  if (!IsHardFixedStart(entry) || !metadata->GetStatusFlags().Contains(pisfFixedStartWait)) return false;
  const int to = PlayerOfItem(item);
  if (to < 0 || fHost.GetAutomationPlayer(to).GetState() != psLoaded) return false;
  const TDateTime at = metadata->GetStartTime(sttCalculated);
  // Only a time still ahead can be planned; a start already due is placed by StartNext through
  // PlaceDueFixedStart.
  if (at <= fHost.AutomationNow()) return false;
  // What Next fades at the jump.
  std::vector<int> fading;
  // The exceptions must match those in Next, or the jump would fade other players than were
  // announced. An endless silence is left out because Next stops it instead of fading it.
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    if (p == to || player.GetState() != psPlaying) continue;
    const TPlaylistItemOptions options = player.GetItem() ? player.GetItem()->GetOptions() : TPlaylistItemOptions{};
    if (options.Contains(pioNoFadeOut) || Supports<IInfiniteSilencePlaylistItem>(player.GetItem())) continue;
    if (player.IsAfterStartNext() && options.Contains(pioNoFadeOutAfterStartNext)) continue;
    fading.push_back(p);
  }
  oTo = to;
  oAt = at;
  oFading = std::move(fading);
  return true;
}

// Gives the first normal entry with a fixed start, or -1. The remembered value may itself be -1, a
// known "none", which is why kFixedJumpUnknown has to be a different value.
int TAutomationStep::FixedJumpEntry() {
  if (fFixedJump != kFixedJumpUnknown) return fFixedJump;
  int found = -1;
  fPlaylist.ForEachEntry([&](int iIndex, IPlaylistItem*, IPlaylistItemMetadata* iMetadata) {
    if (iMetadata && iMetadata->GetState() == pisNormal && iMetadata->GetStatusFlags().Contains(pisfFixedStart))
      found = iIndex;
    // Returning false ends the walk, so only the list down to the first match is visited.
    return found < 0;
  });
  return found;
}

// Looks at the item alone, not at pisfFixedStart; callers have tested that flag or got the index
// from FixedJumpEntry. The index must be valid.
bool TAutomationStep::IsHardFixedStart(int iEntry) {
  TRef<IPlaylistItem> item = fPlaylist.GetItem(iEntry);
  return IsPlayable(item) && item->GetTiming() == timHard && !item->GetOptions().Contains(pioSkipInAutomation);
}

// Tells StartNext that an entry above a hard fixed start would be cut off almost at once.
bool TAutomationStep::CutByFixedStart(int iEntry) {
  if (!fHost.GetAutomationState().Options.Contains(plcoHandleFixedTime)) return false;
  const int fixed = FixedJumpEntry();
  // Covers -1 for no fixed start as well as an entry that is the fixed one or lies below it, and
  // keeps -1 from reaching IsHardFixedStart.
  if (fixed <= iEntry || !IsHardFixedStart(fixed)) return false;
  // Within the short wait the start is under way (armed on the output, or waited for by a wake-up).
  const TDateTime start = fPlaylist.GetMetadata(fixed)->GetStartTime(sttCalculated);
  // A start 0.3 s ahead, or already past (a negative difference), cuts the entry; one 2 s ahead
  // does not. A start of 0 is no calculated time.
  return start > 0 && (start - fHost.AutomationNow()) * SecsPerDay < kShortWaitSeconds;
}

// Both arm calls are made in every case, with -1 when there is no plan, so that a plan from an
// earlier step is replaced and not left standing.
void TAutomationStep::ArmNextTransition() {
  int from = -1, to = -1;
  TTimeValue at = 0;
  if (!PlanTransition(from, to, at)) from = to = -1;
  fHost.ArmTransition(from, to, at);
  int fixedTo = -1;
  TDateTime fixedAt = 0;
  std::vector<int> fading;
  if (!PlanFixedStart(fixedTo, fixedAt, fading)) fixedTo = -1;
  fHost.ArmFixedStart(fixedTo, fixedAt, fading);
}

// Goes by list position, not by player number: with entry 5 in player 0 and entry 2 in player 1,
// it gives player 1 and sets oEntry to 2. Loaded items that are not in the list are ignored;
// without a match both values are -1.
int TAutomationStep::FirstLoadedPlayer(int& oEntry) {
  int first = -1;
  oEntry = -1;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    if (player.GetState() != psLoaded) continue;
    const int entry = fPlaylist.IndexOf(TRef<IInterface>(player.GetItem().Get()));
    if (entry >= 0 && (oEntry < 0 || entry < oEntry)) {
      oEntry = entry;
      first = p;
    }
  }
  return first;
}

// Every player is written to, so the mark leaves its former holder. With no loaded player next is
// -1 and all marks are cleared.
void TAutomationStep::MarkNextPlayer() {
  int entry = -1;
  const int next = FirstLoadedPlayer(entry);
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) fHost.GetAutomationPlayer(p).SetIsNext(p == next);
}

// ---- assist mode -------------------------------------------------------------------------------------

int TAutomationStep::NextPlayableBelow(int iEntry) {
  for (int i = iEntry + 1; i < fPlaylist.GetCount(); ++i)
    if (!IsHistory(i) && IsPlayable(fPlaylist.GetItem(i))) return i;
  return -1;
}

// The entry is looked up before DoClose, while the player still has its item; an item that has
// left the list only has its player closed.
void TAutomationStep::HistoryAndClose(IAutomationPlayer& iPlayer) {
  const int entry = fPlaylist.IndexOf(TRef<IInterface>(iPlayer.GetItem().Get()));
  if (entry >= 0) SetHistory(entry);
  iPlayer.DoClose();
}

// Replaces a linked item with the next playable entry in the same player and starts it. False
// means that nothing was changed, so Housekeeping can still apply the player's other options.
bool TAutomationStep::FollowLink(int iPlayer) {
  IAutomationPlayer& player = fHost.GetAutomationPlayer(iPlayer);
  TRef<IPlaylistItem> item = player.GetItem();
  if (!item || !item->GetOptions().Contains(pioLinked)) return false;
  const int entry = fPlaylist.IndexOf(TRef<IInterface>(item.Get()));
  if (entry < 0) return false;
  const int next = NextPlayableBelow(entry);
  if (next < 0) return false;
  TRef<IPlaylistItem> nextItem = fPlaylist.GetItem(next);
  const int holder = PlayerOfItem(nextItem);
  if (holder >= 0 && holder != iPlayer) {
    const TPlayerState s = fHost.GetAutomationPlayer(holder).GetState();
    // Another player gives up the next item only when it is loaded, ended or failed. If it is
    // playing, fading or paused there, the link is not followed.
    if (s != psLoaded && s != psEOF && s != psError) return false;
    fHost.GetAutomationPlayer(holder).DoClose();
  }
  SetHistory(entry);
  const TPlayerState s = player.GetState();
  if (s == psPlaying || s == psFading) fHost.SucceedPlayer(iPlayer);
  player.DoClose();
  // Opened synchronously, as the start follows at once.
  fHost.OpenPlayer(iPlayer, fPlaylist.IndexOf(TRef<IInterface>(nextItem.Get())), false);
  if (player.DoStart()) {
    if (const int started = fPlaylist.IndexOf(TRef<IInterface>(nextItem.Get())); started >= 0) ItemStarted(started);
  }
  // True even when the start was refused: the entry is history and the player has a new item by
  // now.
  return true;
}

// Applies the players' own options for ended, stopped and paused items while the automation is
// off. It returns whether anything changed, so that Run looks at the links again.
bool TAutomationStep::Housekeeping() {
  bool anyActive = false, changed = false;
  // Settled before the loop, so that what the loop does to one player does not alter the decision
  // for a later one.
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) anyActive |= fHost.GetAutomationPlayer(p).IsActive();
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    const TPlayerControlOptions options = player.GetOptions();
    switch (player.GetState()) {
      case psPlaying:
      case psFading:
        // Still sounding but no longer holding the air: the moment for the linked item to take
        // over.
        if (!player.IsActive()) changed |= FollowLink(p);
        break;
      case psEOF:
        // A link comes before the unload options, which would empty the player the linked item
        // needs. Of those options, unloading wins over rewinding.
        if (FollowLink(p)) {
          changed = true;
          break;
        }
        if (options.Contains(poAutoUnloadEOF)) {
          HistoryAndClose(player);
          changed = true;
        } else if (options.Contains(poAutoStopOnEOF)) {
          player.DoReset();
          changed = true;
        }
        break;
      case psPaused:
        // A paused player is released only while some player holds the air; then it is treated
        // like a stopped one.
        if (!anyActive || !options.Contains(poAutoReleasePause)) break;
        [[fallthrough]];
      case psStopped:
        if (options.Contains(poAutoUnloadSTOP))
          HistoryAndClose(player);
        else
          player.DoReset();
        changed = true;
        break;
      default:
        break;
    }
  }
  return changed;
}

// Compares the links in the list with those remembered from the last call. Since the memory is
// replaced at the end, a second call on the same list reports nothing, which lets the passes of
// Run come to an end.
bool TAutomationStep::LinkChanges() {
  TAutomationState& state = fHost.GetAutomationState();
  auto wasLinked = [&](const TRef<IPlaylistItem>& iItem) {
    for (const TRef<IPlaylistItem>& linked : state.LinkedItems)
      if (linked.Get() == iItem.Get()) return true;
    return false;
  };
  bool acted = false;
  std::vector<TRef<IPlaylistItem>> linkedNow;
  for (int i = 0; i < fPlaylist.GetCount(); ++i) {
    TRef<IPlaylistItem> item = fPlaylist.GetItem(i);
    const TPlaylistItemState itemState = fPlaylist.GetMetadata(i)->GetState();
    const bool linked = item->GetOptions().Contains(pioLinked);
    // Linked history entries are remembered too, so an entry that comes back from history does not
    // pass for a new link.
    if (linked) linkedNow.push_back(item);
    if (linked && itemState != pisHistory && !wasLinked(item)) {
      // A new link: the entry below follows in the same player, so a player that loaded it lets go.
      acted = true;
      if (const int next = NextPlayableBelow(i); next >= 0) {
        const int holder = PlayerOfItem(fPlaylist.GetItem(next));
        if (holder >= 0 && fHost.GetAutomationPlayer(holder).GetState() == psLoaded)
          fHost.GetAutomationPlayer(holder).DoClose();
      }
    } else if (!linked && itemState != pisHistory && wasLinked(item)) {
      // A removed link: players that auto-loaded what comes below reload.
      for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
        IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
        if (player.GetState() != psLoaded || !player.GetOptions().Contains(poAutoLoad)) continue;
        // An item that has left the list has index -1 and is not above i, so its player keeps it.
        // The closed players are filled again by AutoLoad.
        if (fPlaylist.IndexOf(TRef<IInterface>(player.GetItem().Get())) > i) player.DoClose();
      }
    }
  }
  // Replaced only after the walk, because wasLinked must see the old links for every entry.
  state.LinkedItems = std::move(linkedNow);
  MarkLinkChains();
  FollowLinksInFadeOut();
  return acted;
}

// A player fades out by itself exactly when its item is linked. Players whose item is not in the
// list keep the setting they have.
void TAutomationStep::FollowLinksInFadeOut() {
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    TRef<IPlaylistItem> item = player.GetItem();
    if (item && fPlaylist.IndexOf(TRef<IInterface>(item.Get())) >= 0)
      player.SetAutoFadeOut(item->GetOptions().Contains(pioLinked));
  }
}

bool TAutomationStep::AutoLoad() {
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    if (player.GetState() != psEmpty || !player.GetOptions().Contains(poAutoLoad)) continue;
    // With poAutoLoadSingle the player stays empty while another auto-load player is loading or
    // loaded, so only one item waits at a time.
    if (player.GetOptions().Contains(poAutoLoadSingle)) {
      bool busy = false;
      for (int q = 0; q < fHost.GetPlayerCount(); ++q) {
        IAutomationPlayer& other = fHost.GetAutomationPlayer(q);
        const TPlayerState s = other.GetState();
        busy |= other.GetOptions().Contains(poAutoLoad) && (s == psLoading || s == psLoaded);
      }
      if (busy) continue;
    }
    // One load per pass; the next pass goes on with the other players.
    if (PlayerAutoLoad(p, true)) return true;
  }
  return false;
}

// Loads the first suitable entry into an empty player and goes on to the next after a failure.
// False means that the player was not empty or that no entry is left.
bool TAutomationStep::PlayerAutoLoad(int iPlayer, bool iAsync) {
  IAutomationPlayer& player = fHost.GetAutomationPlayer(iPlayer);
  if (player.GetState() != psEmpty) return false;
  TNextItemCriteria criteria;
  // An entry below a linked one belongs to the player of that linked entry, through FollowLink.
  criteria.RespectLinks = true;
  criteria.Capabilities = {picPlayable};
  criteria.Types = player.GetAutoLoadItemTypes();
  for (;;) {
    const int entry = FindNextEntry(criteria);
    if (entry < 0) return false;
    bool failed = false;
    try {
      fHost.OpenPlayer(iPlayer, entry, iAsync);
    } catch (const std::exception& e) {
      LogSkipped(fPlaylist.GetItem(entry), e.what());
      failed = true;
    }
    // An asynchronous open is judged only by whether it raised, as its outcome is not known yet; a
    // synchronous one is also judged by the player's state.
    if (!failed && (iAsync || player.GetState() != psError)) return true;
    // Flagged, the finder passes over it from now on.
    TRef<IPlaylistItemMetadata> metadata = fPlaylist.GetMetadata(entry);
    TPlaylistItemStatusFlags flags = metadata->GetStatusFlags();
    // Each failure takes one more entry out of the search, so the loop cannot go on for ever.
    flags.Include(pisfError);
    metadata->SetStatusFlags(flags);
  }
}

// Clears the non-playable entries that stand between the history and the first playable one, which
// ends the walk. One with pioDontMoveToHistory stays, but those below it are still looked at.
// Their actions are not run here.
bool TAutomationStep::NonPlayablesAtTop() {
  bool acted = false;
  for (int i = fPlaylist.GetHistoryCount(); i < fPlaylist.GetCount(); ++i) {
    TRef<IPlaylistItem> item = fPlaylist.GetItem(i);
    if (IsPlayable(item)) break;
    if (IsHistory(i) || item->GetOptions().Contains(pioDontMoveToHistory)) continue;
    SetHistory(i);
    acted = true;
  }
  return acted;
}

// Hands over to the loaded player whose entry stands highest in the list. It is started before the
// others fade, so the new item is under way when the old ones go down.
void TAutomationStep::AssistNext() {
  if (fHost.GetAutomationState().Automation) return;
  int lowest = -1;
  const int first = FirstLoadedPlayer(lowest);
  if (first < 0) return;
  if (fHost.GetAutomationPlayer(first).DoStart()) ItemStarted(lowest);
  for (int p = 0; p < fHost.GetPlayerCount(); ++p)
    if (p != first && fHost.GetAutomationPlayer(p).GetState() == psPlaying) fHost.GetAutomationPlayer(p).DoFadeOut();
}

// Does nothing when an index is out of range, both are the same, or one of the players is playing.
void TAutomationStep::SwapPlayers(int iPlayer1, int iPlayer2) {
  const int count = fHost.GetPlayerCount();
  if (iPlayer1 < 0 || iPlayer2 < 0 || iPlayer1 >= count || iPlayer2 >= count || iPlayer1 == iPlayer2) return;
  IAutomationPlayer& first = fHost.GetAutomationPlayer(iPlayer1);
  IAutomationPlayer& second = fHost.GetAutomationPlayer(iPlayer2);
  if (first.GetState() == psPlaying || second.GetState() == psPlaying) return;
  // These references keep the items alive while both players are empty. Both must be closed before
  // either is opened, as each is to take what the other held.
  TRef<IPlaylistItem> firstItem = first.GetItem(), secondItem = second.GetItem();
  first.DoClose();
  second.DoClose();
  // An item that is no longer in the list cannot be reopened by index; the player meant for it
  // stays empty.
  if (const int entry = secondItem ? fPlaylist.IndexOf(TRef<IInterface>(secondItem.Get())) : -1; entry >= 0)
    fHost.OpenPlayer(iPlayer1, entry, false);
  if (const int entry = firstItem ? fPlaylist.IndexOf(TRef<IInterface>(firstItem.Get())) : -1; entry >= 0)
    fHost.OpenPlayer(iPlayer2, entry, false);
}

// Only for manual work: automation refuses every open by hand.
bool TAutomationStep::PlayerCanOpen(int iPlayer, const TRef<IPlaylistItem>& iItem) {
  IAutomationPlayer& player = fHost.GetAutomationPlayer(iPlayer);
  const TPlayerState s = player.GetState();
  if (s == psPlaying || s == psFading || fHost.GetAutomationState().Automation || !IsPlayable(iItem)) return false;
  const int entry = fPlaylist.IndexOf(TRef<IInterface>(iItem.Get()));
  // For an item outside the list only the player's own state decides; PlayerOpen then inserts a
  // copy.
  if (entry < 0) return s == psEmpty || s == psLoaded || s == psError || s == psPaused;
  // An entry in a link chain is to follow in the player of the entry above it.
  if (fPlaylist.GetMetadata(entry)->GetStatusFlags().Contains(pisfInLinkChain)) return false;
  const int holder = PlayerOfItem(iItem);
  if (holder < 0) return true;
  if (holder == iPlayer) return false;
  const TPlayerState h = fHost.GetAutomationPlayer(holder).GetState();
  // Another player that holds the item must be able to let go of it, as PlayerOpen closes that
  // player.
  return h == psLoaded || h == psError || h == psPaused;
}

// Tests first and raises before anything is changed.
void TAutomationStep::PlayerOpen(int iPlayer, const TRef<IPlaylistItem>& iItem) {
  if (!PlayerCanOpen(iPlayer, iItem)) throw EMessage(Tr("Cannot open item."));
  TRef<IPlaylistItem> item = iItem;
  int entry = fPlaylist.IndexOf(TRef<IInterface>(item.Get()));
  if (entry < 0) {
    // The list gets its own copy, so the caller's object does not become an entry.
    item = Supports<IPlaylistItem>(iItem->Clone());
    if (!item) throw EMessage(Tr("Cannot open item."));
    // With no next entry the index may be negative; the copy then goes to the top.
    entry = std::max(fHost.GetNextIndex(), 0);
    fPlaylist.Insert(entry, TRef<IInterface>(item.Get()));
    entry = fPlaylist.IndexOf(TRef<IInterface>(item.Get()));
  }
  if (const int holder = PlayerOfItem(item); holder >= 0 && holder != iPlayer) fHost.GetAutomationPlayer(holder).DoClose();
  // An entry chosen from the history counts as still to play again.
  fPlaylist.GetMetadata(entry)->SetState(pisNormal);
  IAutomationPlayer& player = fHost.GetAutomationPlayer(iPlayer);
  if (player.GetState() != psEmpty) player.DoClose();
  fHost.OpenPlayer(iPlayer, fPlaylist.IndexOf(TRef<IInterface>(item.Get())), true);
}

void TAutomationStep::PlayItemDetached(const TRef<IPlaylistItem>& iItem, const TRef<IPlaybackDevice>& iDevice) {
  if (!IsPlayable(iItem)) throw EMessage(Tr("Item is not playable."));
  fHost.PlayDetached(iItem, iDevice);
}

// Returns whether the command was carried out. The PFL commands come first because they may act
// under automation: switching on needs poIndependentPFL there, switching off is not restricted.
// Everything after them is refused while the automation runs.
bool TAutomationStep::PlayerCommand(int iPlayer, TPlayerCommand iCommand) {
  TAutomationState& state = fHost.GetAutomationState();
  IAutomationPlayer& player = fHost.GetAutomationPlayer(iPlayer);
  const TPlayerControlOptions options = player.GetOptions();
  // Loads synchronously, because the start or PFL that asked for it follows at once.
  auto loadOnDemand = [&] {
    if (player.GetState() == psEmpty && options.Contains(poAutoLoadOnDemand)) PlayerAutoLoad(iPlayer, false);
  };
  if (iCommand == pcPFLOn) {
    if (state.Automation && !options.Contains(poIndependentPFL)) return false;
    if (!state.Automation) loadOnDemand();
    player.SetPFL(true);
    return true;
  }
  if (iCommand == pcPFLOff) {
    player.SetPFL(false);
    return true;
  }
  if (state.Automation) return false;
  TRef<IPlaylistItem> item = player.GetItem();
  auto entryOf = [&](const TRef<IPlaylistItem>& iItem) {
    return iItem ? fPlaylist.IndexOf(TRef<IInterface>(iItem.Get())) : -1;
  };
  switch (iCommand) {
    case pcStart: {
      if (options.Contains(poAutoPFLOff)) player.SetPFL(false);
      loadOnDemand();
      if (!player.DoStart()) return false;
      // Asked from the player again: item was read before the load on demand and may still be
      // null.
      if (const int entry = entryOf(player.GetItem()); entry >= 0) ItemStarted(entry);
      return true;
    }
    case pcPause:
      if (!player.DoPause()) return false;
      // Back to normal, so the entry counts as still to play.
      if (const int entry = entryOf(item); entry >= 0) fPlaylist.GetMetadata(entry)->SetState(pisNormal);
      return true;
    case pcStop:
      // With a GracePeriod of 5, a stop after 3 seconds rewinds a cueable item, while one after 6
      // seconds fades or stops it, depending on pioFadeOnStop.
      if (state.GracePeriod > 0 && item && item->GetCapabilities().Contains(picCueable) &&
          fHost.GetPlayedSeconds(iPlayer) < state.GracePeriod) {
        // A start by mistake: rewound and left loaded.
        player.DoPause();
        player.DoReset();
      } else if (item && item->GetOptions().Contains(pioFadeOnStop)) {
        player.DoFadeOut();
      } else {
        player.DoStop();
      }
      return true;
    case pcFadeOut:
      player.DoFadeOut();
      return true;
    case pcReset:
      player.DoReset();
      return true;
    case pcClose: {
      // Read before DoClose, as it decides below which of the two history options applies. A
      // playing or fading player has to be stopped first.
      const TPlayerState s = player.GetState();
      if (s != psLoaded && s != psEOF && s != psError && s != psPaused && s != psStopped) return false;
      player.DoClose();
      const bool toHistory = options.Contains(s == psLoaded ? poHistoryOnCloseLoaded : poHistoryOnClose);
      if (const int entry = entryOf(item); entry >= 0 && toHistory) SetHistory(entry);
      return true;
    }
    default:
      return false;
  }
}

// ---- automation operations ----------------------------------------------------------------------------

void TAutomationStep::SetAutomation(bool iValue) {
  // Without plcoAllowAutomation, or when the value is already set, nothing is touched. Otherwise
  // the state is reset and then built up again from what the players are doing.
  TAutomationState& state = fHost.GetAutomationState();
  if (!state.Options.Contains(plcoAllowAutomation) || state.Automation == iValue) return;
  state.Automation = iValue;
  state.Playing = false;
  state.AutomationPlayer = -1;
  const bool single = state.Options.Contains(plcoAutomationSinglePlayer);
  auto remaining = [&](IAutomationPlayer& iPlayer) -> TTimeValue {
    TRef<IPlaylistItem> item = iPlayer.GetItem();
    if (!item || !item->GetCapabilities().Contains(picCueable)) return 0;
    return item->GetEffectivePlaybackEnd() - iPlayer.GetPosition();
  };
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    if (!player.GetOptions().Contains(poIndependentPFL)) player.SetPFL(false);
    player.SetAutoFadeOut(iValue);
    TRef<IPlaylistItem> item = player.GetItem();
    const TPlayerState s = player.GetState();
    if ((s == psEOF || s == psError) && item) {
      if (s == psError)
        SystemLog(lcWarning, Format(Tr("Skipping erroneous item \"%s\": %s"), item->GetSummary().c_str(),
                                    player.GetErrorMessage().c_str()));
      if (const int entry = fPlaylist.IndexOf(TRef<IInterface>(item.Get())); entry >= 0) SetHistory(entry);
      player.DoClose();
    } else if (s == psLoaded) {
      // The entry is not moved to history, so the new mode can load it again by its own rules.
      player.DoClose();
    } else if (iValue && s == psPlaying) {
      state.Playing = true;
      // With several players sounding, the one with the most left becomes the single automation
      // player: 90 s left wins over 40 s, and a tie keeps the lower player. An item that is not
      // cueable counts as 0.
      if (single && (state.AutomationPlayer < 0 ||
                     remaining(player) > remaining(fHost.GetAutomationPlayer(state.AutomationPlayer))))
        state.AutomationPlayer = p;
    }
  }
  // Nothing is playing to take over from, so the first player meant for automation is used.
  // Without one the value stays -1.
  if (single && state.AutomationPlayer < 0) {
    for (int p = 0; p < fHost.GetPlayerCount() && state.AutomationPlayer < 0; ++p)
      if (fHost.GetAutomationPlayer(p).GetOptions().Contains(poUseInAutomation)) state.AutomationPlayer = p;
  }
  fHost.AutomationChanged(iValue);
}

// Moves what stands above the item to history, so that the search in StartNext comes to it. An
// entry that AllowDelete refuses stays in place.
void TAutomationStep::Jump(const TRef<IPlaylistItem>& iItem, bool iSoft) {
  if (!fHost.GetAutomationState().Automation) return;
  const int index = iItem ? fPlaylist.IndexOf(TRef<IInterface>(iItem.Get())) : -1;
  if (index < 0) throw EMessage("AutomationJump: Invalid item");
  for (int i = 0; i < index; ++i)
    if (!IsHistory(i) && fHost.AllowDelete(i)) SetHistory(i);
  // A soft jump lets the current item play to its own start-next point; otherwise Next makes it
  // give up the air now.
  if (!iSoft) Next();
}

// Only sets the wish; the start itself is made by StartNext in the next run of the step.
void TAutomationStep::Play() {
  TAutomationState& state = fHost.GetAutomationState();
  if (state.Automation) state.Playing = true;
}

// Playing is cleared as well as fading, so that StartNext does not fill the freed air. Unlike
// Next, this also fades items with pioNoFadeOut.
void TAutomationStep::Stop() {
  TAutomationState& state = fHost.GetAutomationState();
  if (!state.Automation) return;
  state.Playing = false;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p)
    if (fHost.GetAutomationPlayer(p).GetState() == psPlaying) fHost.GetAutomationPlayer(p).DoFadeOut();
  fHost.LiquidatorFadeOutAll(false);
}

// Starts nothing itself: it makes the players give up the air, and StartNext then finds it free. A
// player spared by pioNoFadeOut goes on playing, and until its start-next point the next entry
// waits for it.
void TAutomationStep::Next() {
  TAutomationState& state = fHost.GetAutomationState();
  if (!state.Automation) return;
  state.Playing = true;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    if (player.GetState() != psPlaying) continue;
    const TPlaylistItemOptions options = player.GetItem() ? player.GetItem()->GetOptions() : TPlaylistItemOptions{};
    if (options.Contains(pioNoFadeOut)) continue;
    if (player.IsAfterStartNext() && options.Contains(pioNoFadeOutAfterStartNext)) continue;
    // An endless silence (the wait for a fixed time) has nothing to fade: it ends here.
    if (Supports<IInfiniteSilencePlaylistItem>(player.GetItem()))
      player.DoStop();
    else
      player.DoFadeOut();
  }
  fHost.LiquidatorFadeOutAll(true);
}

// The flag makes StartNext pass over the wait for a fixed start and the test in CutByFixedStart.
// Run clears it at the end of the step.
void TAutomationStep::ForceNext() {
  fHost.GetAutomationState().ForceNext = true;
  Next();
}

// Unlike Stop, nothing is faded: what is playing goes on to its end and no entry follows.
void TAutomationStep::Break() { fHost.GetAutomationState().Playing = false; }

}  // namespace tarvok
