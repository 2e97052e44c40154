// The automation step's passes, its sub-steps, the next-item finder and the automation operations.
#include "engine/automation_step.h"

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

bool IsPlayable(const TRef<IPlaylistItem>& iItem) { return iItem && iItem->GetCapabilities().Contains(picPlayable); }

std::string TimeText(TDateTime iTime) { return FormatDateTime("hh:nn:ss.zzz", iTime); }

}  // namespace

// ---- helpers ----------------------------------------------------------------------------------------

bool TAutomationStep::IsHistory(int iEntry) { return fPlaylist.GetMetadata(iEntry)->GetState() == pisHistory; }

void TAutomationStep::SetHistory(int iEntry) { fPlaylist.GetMetadata(iEntry)->SetState(pisHistory); }

int TAutomationStep::PlayerOfItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return -1;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p)
    if (fHost.GetAutomationPlayer(p).GetItem().Get() == iItem.Get()) return p;
  return -1;
}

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

void TAutomationStep::FadeOutAllFor(const TRef<IPlaylistItem>& iItem) {
  if (!iItem || !iItem->GetOptions().Contains(pioFadeOutAll)) return;
  const int own = PlayerOfItem(iItem);
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    if (p != own && player.GetState() == psPlaying) player.FadeOut();
  }
  fHost.LiquidatorFadeOutAll(false);
}

void TAutomationStep::LogSkipped(const TRef<IPlaylistItem>& iItem, const std::string& iError) {
  SystemLog(lcWarning, Format(Tr("Skipping erroneous item \"%s\": %s"), iItem ? iItem->GetTitle().c_str() : "",
                              iError.c_str()));
}

int TAutomationStep::FindNextEntry(const TNextItemCriteria& iCriteria) {
  const int count = fPlaylist.GetCount();
  bool previousLinked = false;  // the nearest preceding playable entry still to play is linked
  for (int i = 0; i < count; ++i) {
    TRef<IPlaylistItem> item = fPlaylist.GetItem(i);
    TRef<IPlaylistItemMetadata> metadata = fPlaylist.GetMetadata(i);
    const bool history = metadata->GetState() == pisHistory;
    const bool linkedBefore = previousLinked;
    if (!history && IsPlayable(item)) previousLinked = item->GetOptions().Contains(pioLinked);
    if (history && !iCriteria.IncludeHistory) continue;
    const TPlaylistItemStatusFlags status = metadata->GetStatusFlags();
    if (status.Contains(pisfError)) continue;
    if (!iCriteria.Capabilities.Empty() && (item->GetCapabilities() & iCriteria.Capabilities).Empty()) continue;
    if (!iCriteria.Types.Empty() && !iCriteria.Types.Contains(item->GetItemType())) continue;
    const TPlaylistItemOptions options = item->GetOptions();
    if (!(options & iCriteria.ExcludedOptions).Empty() || (options & iCriteria.RequiredOptions) != iCriteria.RequiredOptions)
      continue;
    if (!(status & iCriteria.ExcludedStatus).Empty() || (status & iCriteria.RequiredStatus) != iCriteria.RequiredStatus)
      continue;
    if (PlayerOfItem(item) >= 0) continue;
    if (iCriteria.Accept && !iCriteria.Accept(item)) continue;
    if (iCriteria.RespectLinks && linkedBefore) continue;
    return i;
  }
  return -1;
}

// ---- the step ---------------------------------------------------------------------------------------

void TAutomationStep::Run() {
  TAutomationState& state = fHost.GetAutomationState();
  const TDateTime base = state.Options.Contains(plcoLiveBacktiming) ? fHost.AutomationNow() : 0;
  for (;;) {
    bool acted = false;
    if (state.Automation) {
      fHost.RecalculateTimes(base);
      acted = CleanFinishedPlayers();
      if (!acted) acted = StartNext();
      if (!acted) PreloadLoop();
      if (state.Options.Contains(plcoCleanUpHistory) && !acted) acted = CleanUpHistory();
      MarkLinkChains();
    } else if (state.Options.Contains(plcoCleanUpHistory)) {
      acted = CleanUpHistory();
    }
    if (acted) continue;
    fHost.RecalculateTimes(base);
    MarkNextPlayer();
    fHost.FlushRecycleList();
    state.ForceNext = false;
    return;
  }
}

bool TAutomationStep::CleanFinishedPlayers() {
  bool acted = false;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    const TPlayerState s = player.GetState();
    if (s != psEOF && s != psError && s != psStopped) continue;
    const int entry = fPlaylist.IndexOf(TRef<IInterface>(player.GetItem().Get()));
    if (entry >= 0) SetHistory(entry);
    player.Stop();
    player.Close();
    acted = true;
  }
  return acted;
}

int TAutomationStep::ChoosePlayer() {
  TAutomationState& state = fHost.GetAutomationState();
  if (state.AutomationPlayer >= 0) return state.AutomationPlayer;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    if (player.GetOptions().Contains(poUseInAutomation) && player.GetState() == psEmpty) return p;
  }
  // The player of the first entry that no longer holds the air: typically past its start-next point.
  for (int i = 0; i < fPlaylist.GetCount(); ++i) {
    const int p = PlayerOfItem(fPlaylist.GetItem(i));
    if (p >= 0 && !fHost.GetAutomationPlayer(p).IsActive()) return p;
  }
  int last = -1;
  for (int i = 0; i < fPlaylist.GetCount(); ++i) {
    const int p = PlayerOfItem(fPlaylist.GetItem(i));
    if (p < 0) continue;
    const TPlayerState s = fHost.GetAutomationPlayer(p).GetState();
    if (s == psLoaded || s == psPaused) last = p;
  }
  if (last < 0) throw EMessage("Fatal error: Did not find a player!");
  return last;
}

bool TAutomationStep::StartNext() {
  TAutomationState& state = fHost.GetAutomationState();
  const int players = fHost.GetPlayerCount();
  bool any = false;
  for (int p = 0; p < players; ++p) any |= fHost.GetAutomationPlayer(p).GetOptions().Contains(poUseInAutomation);
  if (!any) return false;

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
  for (;;) {
    // An empty list goes on to the ran-empty report below: a station wants to hear of it.
    if (!state.Playing || busy) return acted;
    for (int p = 0; p < players; ++p)
      if (fHost.GetAutomationPlayer(p).GetState() == psLoading) return false;

    int candidate = -1;
    for (int i = 0; i < fPlaylist.GetCount() && candidate < 0; ++i) {
      if (fPlaylist.GetMetadata(i)->GetState() != pisNormal) continue;
      const int p = PlayerOfItem(fPlaylist.GetItem(i));
      const TPlayerState s = p < 0 ? psEmpty : fHost.GetAutomationPlayer(p).GetState();
      if (p < 0 || s == psLoaded || s == psPaused) candidate = i;
    }
    if (candidate < 0) {
      if (!state.EmptyReported) {
        SystemLog(lcWarning, Format("Playlist %d ran empty.", fHost.GetPlaylistIndex()));
        state.EmptyReported = true;
        fHost.ReportPlaylistEmpty();
      }
      return false;
    }

    TRef<IPlaylistItem> item = fPlaylist.GetItem(candidate);
    TRef<IPlaylistItemMetadata> metadata = fPlaylist.GetMetadata(candidate);
    if (metadata->GetStatusFlags().Contains(pisfOverflow) || item->GetOptions().Contains(pioSkipInAutomation)) {
      if (const int p = PlayerOfItem(item); p >= 0) fHost.GetAutomationPlayer(p).Close();
      SetHistory(candidate);
      acted = true;
      continue;
    }
    if (item->GetOptions().Contains(pioNoOverlap) && soundingAfterStartNext) return acted;

    if (!IsPlayable(item)) {
      fHost.RunItemActions(item);
      if (Supports<IBreakPlaylistItem>(item)) {
        state.Playing = false;
        FadeOutAllFor(item);
        SetHistory(candidate);
        return true;
      }
      if (TRef<ICommandPlaylistItem> command = Supports<ICommandPlaylistItem>(item)) {
        fHost.ExecuteCommand(command->GetCommand());
        FadeOutAllFor(item);
      }
      SetHistory(candidate);
      acted = true;
      continue;
    }

    const TPlaylistItemStatusFlags status = metadata->GetStatusFlags();
    if (!state.ForceNext && status.Contains(pisfFixedStart) && status.Contains(pisfFixedStartWait)) {
      const TDateTime start = metadata->GetStartTime(sttCalculated);
      const TDateTime now = fHost.AutomationNow();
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
        fPlaylist.Insert(candidate, TRef<IInterface>(silence.Get()));
        item = silence;
      }
    }

    int player = PlayerOfItem(item);
    if (player < 0) {
      player = ChoosePlayer();
      IAutomationPlayer& chosen = fHost.GetAutomationPlayer(player);
      const int previous = fPlaylist.IndexOf(TRef<IInterface>(chosen.GetItem().Get()));
      if (previous >= 0) SetHistory(previous);
      const TPlayerState s = chosen.GetState();
      if (s == psPlaying || s == psFading) fHost.SucceedPlayer(player);
      chosen.Close();
      fHost.OpenPlayer(player, fPlaylist.IndexOf(TRef<IInterface>(item.Get())));
    }
    IAutomationPlayer& target = fHost.GetAutomationPlayer(player);
    const int entry = fPlaylist.IndexOf(TRef<IInterface>(item.Get()));
    if (target.GetState() == psLoaded || target.GetState() == psPaused) {
      if (target.Start() && entry >= 0) ItemStarted(entry);
      FadeOutAllFor(item);
      return true;
    }
    if (target.GetState() == psError) {
      LogSkipped(item, target.GetErrorMessage());
      if (entry >= 0) SetHistory(entry);
      target.Close();
      acted = true;
      continue;
    }
    return acted;
  }
}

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
    while (player.GetOptions().Contains(poUseInAutomation) && player.GetState() == psEmpty) {
      const int entry = FindNextEntry(criteria);
      if (entry < 0) break;
      fHost.OpenPlayer(p, entry);
      opened = true;
      if (player.GetState() != psError) break;
      LogSkipped(fPlaylist.GetItem(entry), player.GetErrorMessage());
      player.Close();
      SetHistory(entry);
    }
  }
  return opened;
}

void TAutomationStep::PreloadLoop() {
  do {
    Preload();
  } while (CleanFinishedPlayers());
}

bool TAutomationStep::CleanUpHistory() {
  TAutomationState& state = fHost.GetAutomationState();
  bool acted = false;
  int i = 0;
  while (i < fPlaylist.GetCount()) {
    if (state.MaxHistoryCount != 0 && fPlaylist.GetTotalHistoryCount() <= state.MaxHistoryCount) break;
    if (IsHistory(i)) {
      if (fPlaylist.Delete(i)) {
        acted = true;
        continue;
      }
    } else if (state.Options.Contains(plcoCleanUpHistoryTop)) {
      break;
    }
    ++i;
  }
  return acted;
}

void TAutomationStep::MarkLinkChains() {
  bool previousLinked = false;
  for (int i = 0; i < fPlaylist.GetCount(); ++i) {
    TRef<IPlaylistItemMetadata> metadata = fPlaylist.GetMetadata(i);
    TPlaylistItemStatusFlags flags = metadata->GetStatusFlags();
    if (metadata->GetState() == pisHistory) {
      flags.Exclude(pisfInLinkChain);
    } else {
      if (previousLinked)
        flags.Include(pisfInLinkChain);
      else
        flags.Exclude(pisfInLinkChain);
      previousLinked = fPlaylist.GetItem(i)->GetOptions().Contains(pioLinked);
    }
    if (flags != metadata->GetStatusFlags()) metadata->SetStatusFlags(flags);
  }
}

void TAutomationStep::MarkNextPlayer() {
  int next = -1, lowest = -1;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) {
    IAutomationPlayer& player = fHost.GetAutomationPlayer(p);
    if (player.GetState() != psLoaded) continue;
    const int entry = fPlaylist.IndexOf(TRef<IInterface>(player.GetItem().Get()));
    if (entry >= 0 && (lowest < 0 || entry < lowest)) {
      lowest = entry;
      next = p;
    }
  }
  for (int p = 0; p < fHost.GetPlayerCount(); ++p) fHost.GetAutomationPlayer(p).SetIsNext(p == next);
}

// ---- automation operations ----------------------------------------------------------------------------

void TAutomationStep::SetAutomation(bool iValue) {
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
      player.Close();
    } else if (s == psLoaded) {
      player.Close();
    } else if (iValue && s == psPlaying) {
      state.Playing = true;
      if (single && (state.AutomationPlayer < 0 ||
                     remaining(player) > remaining(fHost.GetAutomationPlayer(state.AutomationPlayer))))
        state.AutomationPlayer = p;
    }
  }
  if (single && state.AutomationPlayer < 0) {
    for (int p = 0; p < fHost.GetPlayerCount() && state.AutomationPlayer < 0; ++p)
      if (fHost.GetAutomationPlayer(p).GetOptions().Contains(poUseInAutomation)) state.AutomationPlayer = p;
  }
  fHost.AutomationChanged(iValue);
}

void TAutomationStep::Jump(const TRef<IPlaylistItem>& iItem, bool iSoft) {
  if (!fHost.GetAutomationState().Automation) return;
  const int index = iItem ? fPlaylist.IndexOf(TRef<IInterface>(iItem.Get())) : -1;
  if (index < 0) throw EMessage("AutomationJump: Invalid item");
  for (int i = 0; i < index; ++i)
    if (!IsHistory(i) && fHost.AllowDelete(i)) SetHistory(i);
  if (!iSoft) Next();
}

void TAutomationStep::Play() {
  TAutomationState& state = fHost.GetAutomationState();
  if (state.Automation) state.Playing = true;
}

void TAutomationStep::Stop() {
  TAutomationState& state = fHost.GetAutomationState();
  if (!state.Automation) return;
  state.Playing = false;
  for (int p = 0; p < fHost.GetPlayerCount(); ++p)
    if (fHost.GetAutomationPlayer(p).GetState() == psPlaying) fHost.GetAutomationPlayer(p).FadeOut();
  fHost.LiquidatorFadeOutAll(false);
}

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
    player.FadeOut();
  }
  fHost.LiquidatorFadeOutAll(true);
}

void TAutomationStep::ForceNext() {
  fHost.GetAutomationState().ForceNext = true;
  Next();
}

void TAutomationStep::Break() { fHost.GetAutomationState().Playing = false; }

}  // namespace tarvok
