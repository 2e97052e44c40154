// The playback control: settings, players, list hooks, playback states and history operations. Its
// desktop element and its event list have files of their own (playback_desktop, playback_event_list).
#include "engine/playback_control.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "classes/remote_controller.h"
#include "classes/shared_lock_object.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/action_list.h"
#include "playlist/recycle_bin.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"
#include "sound/device_config.h"
#include "sound/mix_source.h"

namespace tarvok {

namespace {

IPlaylistItem* AsItem(IInterface* iItem) { return dynamic_cast<IPlaylistItem*>(iItem); }

TPlaybackState PlaybackStateOf(TPlayerState iState) {
  switch (iState) {
    case psLoaded:
    case psStopped: return pbsBuffered;
    case psPlaying: return pbsPlaying;
    case psPaused: return pbsPaused;
    case psFading: return pbsFading;
    case psEOF: return pbsEOF;
    case psError: return pbsError;
    default: return pbsNone;
  }
}

bool IsSounding(TPlayerState iState) { return iState == psPlaying || iState == psFading; }

}  // namespace

// A player of the playlist as the automation step sees it: the operations themselves, never the
// player commands, which would come back to the playlist's handler.
class TPlayerAutomationAdapter final : public IAutomationPlayer {
 public:
  explicit TPlayerAutomationAdapter(TOrdinaryPlayerControl& iPlayer) : fPlayer(iPlayer) {}
  TPlayerState GetState() override { return fPlayer.GetState(); }
  TRef<IPlaylistItem> GetItem() override { return fPlayer.GetItem(); }
  TPlayerControlOptions GetOptions() override { return fPlayer.GetOptions(); }
  bool IsActive() override { return fPlayer.IsActive(); }
  bool IsAfterStartNext() override { return fPlayer.IsAfterStartNext(); }
  bool DoStart() override { return fPlayer.DoStart(); }
  void DoStop() override { fPlayer.DoStop(); }
  void DoClose() override { fPlayer.DoClose(); }
  void DoFadeOut() override { fPlayer.DoFadeOut(); }
  bool DoPause() override { return fPlayer.DoPause(); }
  void DoReset() override { fPlayer.DoReset(); }
  std::string GetErrorMessage() override { return fPlayer.GetErrorMessage(); }
  void SetIsNext(bool iValue) override { fPlayer.SetIsNext(iValue); }
  bool GetPFL() override { return fPlayer.GetPFL(); }
  void SetPFL(bool iValue) override { fPlayer.DoSetPFL(iValue); }
  void SetAutoFadeOut(bool iValue) override { fPlayer.SetAutoFadeOut(iValue); }
  TTimeValue GetPosition() override { return fPlayer.GetPosition(); }
  TPlaylistItemTypes GetAutoLoadItemTypes() override { return fPlayer.GetAutoLoadItemTypes(); }

 private:
  TOrdinaryPlayerControl& fPlayer;
};

namespace {

// The playlists alive in the process, for the wait before it exits.
struct TLivePlaybackControls {
  std::mutex Mutex;
  std::condition_variable Gone;
  int Count = 0;
};
TLivePlaybackControls& LivePlaybackControls() {
  static TLivePlaybackControls* const live = new TLivePlaybackControls;  // outlives every static
  return *live;
}

}  // namespace

bool WaitUntilPlaybackControlsDestroyed(std::chrono::milliseconds iTimeout) {
  TLivePlaybackControls& live = LivePlaybackControls();
  std::unique_lock lock(live.Mutex);
  return live.Gone.wait_for(lock, iTimeout, [&] { return live.Count == 0; });
}

TPlaybackControl::TPlaybackControl(const TRef<IInstanceData>& iInstance, int32_t iIndex, bool iRunThread)
    : TBasePlaybackControl(iInstance, iRunThread), fIndex(iIndex), fRunThread(iRunThread) {
  fState.Options = kDefaultPlaybackControlOptions;
  TLivePlaybackControls& live = LivePlaybackControls();
  std::lock_guard lock(live.Mutex);
  ++live.Count;
}

TPlaybackControl::~TPlaybackControl() {
  TLivePlaybackControls& live = LivePlaybackControls();
  std::lock_guard lock(live.Mutex);
  if (--live.Count == 0) live.Gone.notify_all();
}

void TPlaybackControl::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, TThreadPriority::tpNormal, this);
}

void TPlaybackControl::AfterConstruction() {
  TBasePlaybackControl::AfterConstruction();
  // The lock takes the playlist's class before the parts that share it are made (they would name it
  // after themselves).
  JoinLockOrder();
  // The liquidator is part of the playlist and shares its lock: it takes over the playlist's sounding
  // controls under that lock, and lets them go (which reads their items) under its own.
  fLiquidator = MakeOwned<TSourceLiquidator>(fInstance, CurrentLock());
  // The deleted items wait here until the step hands them to the recycle bin, under the playlist's
  // lock: the list is part of the playlist and shares its lock, so the bin, taken after the playlist,
  // reads it without taking a lock of the model after its own.
  fRecycleList = TRef<IPlaylist>(MakeRefSharingLock<TTemporaryPlaylist>(CurrentLock(), fInstance, false).Get());
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = tarvok ? tarvok->GetConfig() : nullptr;
  int playerCount = 2;
  InUpdate([&] {
    fRemainingDuration = 0;
    fFixedTime = -1;
    fFixedTimeItem = nullptr;
    fLastFixedTimeCheck = Now();
    fState.EmptyReported = false;
    if (config) {
      const std::string section = Format("Playlist%d", fIndex);
      fState.Options = TEnumSet<TPlaybackControlOptions>::FromConfig(config, ccMain, section, "", "",
                                                                     kDefaultPlaybackControlOptions);
      fState.MaxHistoryCount = config->ReadInteger(ccMain, section, "MaxHistoryCount", 0);
      fState.GracePeriod = config->ReadInteger(ccMain, section, "GracePeriod", 0);
      fPrebufferCount = config->ReadInteger(ccMain, section, "PrebufferCount", 5);
      playerCount = config->ReadInteger(ccMain, section, "PlayerCount", 2);
      // Every player holds its sources and is walked by every step: a mistyped count must not
      // take the machine at start.
      constexpr int kMaxPlayers = 64;
      if (playerCount > kMaxPlayers) {
        SystemLog(lcWarning, Format(Tr("%s: PlayerCount=%d is too large; %d is used"), section.c_str(), playerCount,
                                    kMaxPlayers));
        playerCount = kMaxPlayers;
      }
    }
    SetPlayerCount(std::max(playerCount, 0));
    fChanged = 0;
  });
  SetUpEventList(tarvok, config);
  if (TRef<IObservable> remotes = RemoteControllerOf(fInstance)) EnsureMessageQueue()->BeginObserve(remotes.Get());
  auto updateThread = std::make_unique<TPlaybackUpdateThread>(*this, fIndex, fRunThread);
  TPlaybackUpdateThread* started = updateThread.get();
  {
    std::lock_guard guard(fUpdateThreadGuard);
    fUpdateThread = std::move(updateThread);
  }
  // Its first pass already asks for the update thread through this object.
  started->Start();
}

void TPlaybackControl::BeforeDestruction() {
  MarkDeleting();
  // First, so that no pass takes the lock any more. Out of its guard before it is joined: its last
  // pass may still ask for it (and finds none).
  std::unique_ptr<TPlaybackUpdateThread> updateThread;
  {
    std::lock_guard guard(fUpdateThreadGuard);
    updateThread = std::move(fUpdateThread);
  }
  updateThread.reset();
  if (fMessageQueue)
    if (TRef<IObservable> remotes = RemoteControllerOf(fInstance)) fMessageQueue->EndObserve(remotes.Get());
  std::vector<TRef<TOrdinaryPlayerControl>> players;
  InUpdate([&] {
    ArmTransition(-1, -1, 0);
    ArmFixedStart(-1, 0, {});
    fAutomationPlayers.clear();
    players.swap(fPlayers);
    for (const auto& player : players) RetirePlayer(*player);
  });
  if (fEventList && fMessageQueue) fMessageQueue->EndObserve(fEventList.Get());
  if (fLiquidator) fLiquidator->ReleaseAll();
  fLiquidator.reset();
  fEventList = nullptr;
  // A player may outlive the playlist in a holder's hands (a notification in handling); its opens
  // under way end now, before the playlist is gone, not whenever the holder lets it go.
  for (const auto& player : players) player->JoinBuilds();
  players.clear();
  TBasePlaybackControl::BeforeDestruction();
}

void TPlaybackControl::RetirePlayer(TOrdinaryPlayerControl& iPlayer) {
  if (fMessageQueue) fMessageQueue->EndObserve(&iPlayer);
  // A holder may still send it commands: they find no playlist to act on.
  iPlayer.SetPlayerCommandHandler(nullptr);
  iPlayer.SetCanOpenHandler(nullptr);
  iPlayer.SetOpenHandler(nullptr);
}

// ---- players ----------------------------------------------------------------------------------------

int TPlaybackControl::GetPlayerCount() {
  TReadLock lock(*this);
  return static_cast<int>(fPlayers.size());
}

void TPlaybackControl::SetPlayerCount(int iValue) {
  // The players taken out go after the update: the last reference closes a player, which must not
  // happen under the playlist's lock (its build threads may be waiting for it).
  std::vector<TRef<TOrdinaryPlayerControl>> retired;
  InUpdate([&] {
    const int count = static_cast<int>(fPlayers.size());
    if (iValue == count || iValue < 0) return;
    while (static_cast<int>(fPlayers.size()) > iValue) {
      retired.push_back(std::move(fPlayers.back()));
      fPlayers.pop_back();
      fAutomationPlayers.pop_back();
      RetirePlayer(*retired.back());
    }
    // An automation player that went with them is chosen afresh by the next step.
    if (fState.AutomationPlayer >= iValue) fState.AutomationPlayer = -1;
    for (int i = count; i < iValue; ++i) {
      TRef<TOrdinaryPlayerControl> player = MakeRef<TOrdinaryPlayerControl>(fInstance, CurrentLock(), i, fIndex);
      player->SetPlayerCommandHandler(
          [this](TPlayerControl& iPlayer, TPlayerCommand iCommand) { return PlayerCommand(iPlayer, iCommand); });
      player->SetCanOpenHandler([this](TPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem, bool& ioAccept) {
        PlayerCanOpen(iPlayer, iItem, ioAccept);
      });
      player->SetOpenHandler([this](TPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem,
                                    const TRef<ISourceControl>& iSourceControl) {
        PlayerOpen(iPlayer, iItem, iSourceControl);
      });
      EnsureMessageQueue()->BeginObserve(player.Get());
      fAutomationPlayers.push_back(std::make_unique<TPlayerAutomationAdapter>(*player));
      fPlayers.push_back(std::move(player));
    }
    fChanged |= cdPBPlayers;
  });
  for (const auto& player : retired) player->JoinBuilds();
}

TRef<IPlaylistPlayerControl> TPlaybackControl::GetPlayer(int iIndex) {
  TReadLock lock(*this);
  if (iIndex < 0 || iIndex >= static_cast<int>(fPlayers.size()))
    throw ERangeError(Format("Player index out of bounds (%d)", iIndex));
  return TRef<IPlaylistPlayerControl>(fPlayers[iIndex].Get());
}

int TPlaybackControl::DoGetPlayerOfItem(IInterface* iItem) {
  IPlaylistItem* item = AsItem(iItem);
  if (!item) return -1;
  for (size_t i = 0; i < fPlayers.size(); ++i)
    if (fPlayers[i]->GetItem().Get() == item) return static_cast<int>(i);
  return -1;
}

int TPlaybackControl::GetPlayerOfItem(const TRef<IPlaylistItem>& iItem) {
  TReadLock lock(*this);
  return DoGetPlayerOfItem(iItem.Get());
}

bool TPlaybackControl::IsPlaying() {
  TReadLock lock(*this);
  return std::any_of(fPlayers.begin(), fPlayers.end(), [](const auto& p) { return p->IsActive(); });
}

void TPlaybackControl::ReleaseBackgroundSources() {
  InUpdate([&] { fLiquidator->ReleaseAll(); });
}

// ---- states -----------------------------------------------------------------------------------------

TPlaybackState TPlaybackControl::GetEntryPlaybackState(int iIndex) {
  const int player = DoGetPlayerOfItem(DoGetPlaylistItem(iIndex).Get());
  return player < 0 ? pbsNone : PlaybackStateOf(fPlayers[player]->GetState());
}

void TPlaybackControl::GetItemPlaybackState(int iIndex, TPlaybackState& oState, int& oPlayerIndex,
                                            TTimeValue& oPosition) {
  TReadLock lock(*this);
  CheckIndex(iIndex, Count());
  oPlayerIndex = DoGetPlayerOfItem(DoGetPlaylistItem(iIndex).Get());
  oState = pbsNone;
  oPosition = -1;
  if (oPlayerIndex < 0) return;
  TOrdinaryPlayerControl& player = *fPlayers[oPlayerIndex];
  oState = PlaybackStateOf(player.GetState());
  const TActiveInfo& info = ReadActiveInfo(static_cast<size_t>(oPlayerIndex));
  if (info.Cueable) oPosition = info.Position;
}

int TPlaybackControl::GetNextIndex() {
  TReadLock lock(*this);
  int result = GetHistoryCount();
  for (const auto& player : fPlayers) {
    const int index = IndexOf(TRef<IInterface>(player->GetItem().Get()));
    if (index < 0) continue;
    if (player->GetIsNext())
      result = index;
    else
      result = std::max(result, index + 1);
  }
  return result;
}

// ---- history ----------------------------------------------------------------------------------------

void TPlaybackControl::MoveToHistory(const TRef<IPlaylistItem>& iItem) {
  InUpdate([&] {
    const int index = IndexOf(TRef<IInterface>(iItem.Get()));
    if (index < 0) return;
    TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(index);
    if (!metadata || metadata->GetState() == pisHistory) return;
    bool allowed = true;
    CanDelete(TRef<IInterface>(iItem.Get()), TRef<IInterface>(metadata.Get()), allowed, false, index);
    if (allowed) metadata->SetState(pisHistory);
  });
}

void TPlaybackControl::RecycleFromHistory(const TRef<IPlaylistItem>& iItem) {
  InUpdate([&] {
    const int index = IndexOf(TRef<IInterface>(iItem.Get()));
    if (index < 0) return;
    TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(index);
    if (!metadata || metadata->GetState() != pisHistory) return;
    metadata->SetState(pisNormal);
    UnloadPlayersFrom(index);
  });
}

void TPlaybackControl::SkipTo(const TRef<IPlaylistItem>& iItem) {
  InUpdate([&] {
    const int index = IndexOf(TRef<IInterface>(iItem.Get()));
    for (int i = 0; i < index; ++i) {
      TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(i);
      if (!metadata) continue;
      bool allowed = true;
      CanDelete(TRef<IInterface>(DoGetPlaylistItem(i).Get()), TRef<IInterface>(metadata.Get()), allowed, false, i);
      if (allowed) metadata->SetState(pisHistory);
    }
  });
}

// ---- list hooks -------------------------------------------------------------------------------------

void TPlaybackControl::UnloadPlayersFrom(int iIndex) {
  for (const auto& player : fPlayers) {
    if (player->GetPFL() || IsSounding(player->GetState())) continue;
    if (!fState.Automation && !player->GetOptions().Contains(poAutoLoad)) continue;
    const int index = IndexOf(TRef<IInterface>(player->GetItem().Get()));
    if (index >= iIndex) player->DoClose();
  }
}

int TPlaybackControl::FindPlayableEntry(int iFrom, int iStep) {
  for (int i = iFrom; i >= 0 && i < Count(); i += iStep) {
    TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(i);
    TRef<IPlaylistItem> item = DoGetPlaylistItem(i);
    if (metadata && metadata->GetState() != pisHistory && item && item->IsPlayable()) return i;
  }
  return -1;
}

void TPlaybackControl::BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) {
  UnloadPlayersFrom(iIndex);
  TBasePlaybackControl::BeforeInsert(iItem, iMetadata, iIndex);
}

void TPlaybackControl::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) {
  TBasePlaybackControl::AfterInsert(iItem, iMetadata, iIndex);
  // A moved or re-inserted entry is no longer waiting for the recycle bin.
  if (fRecycleList && fRecycleList->IndexOf(iItem) >= 0) fRecycleList->Remove(iItem);
  if (TRef<IPlaylistItemMetadata> metadata = Supports<IPlaylistItemMetadata>(iMetadata)) {
    metadata->SetStartTime(sttStarted, -1);
    metadata->SetState(pisNormal);
  }
  fState.EmptyReported = false;
}

void TPlaybackControl::BeforeMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iNewIndex,
                                  int iOldIndex) {
  const int low = std::min(iNewIndex, iOldIndex), high = std::max(iNewIndex, iOldIndex);
  for (const auto& player : fPlayers) {
    if (player->GetPFL() || IsSounding(player->GetState())) continue;
    if (!fState.Automation && !player->GetOptions().Contains(poAutoLoad)) continue;
    const int index = IndexOf(TRef<IInterface>(player->GetItem().Get()));
    if (index >= low && index <= high) player->DoClose();
  }
  TBasePlaybackControl::BeforeMove(iItem, iMetadata, iNewIndex, iOldIndex);
}

void TPlaybackControl::CanDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow,
                                 bool iClearing, int iIndex) {
  if (Deleting()) return;
  IPlaylistItem* item = AsItem(iItem.Get());
  for (const auto& player : fPlayers) {
    if (!item || player->GetItem().Get() != item) continue;
    switch (player->GetState()) {
      case psEmpty:
      case psLoading:  // nothing sounds yet: the build under way is dropped when it ends
      case psLoaded:
      case psError:
      case psPaused:
        player->DoClose();
        break;
      default:
        ioAllow = false;  // playing, fading, ended or stopped
        return;
    }
  }
  if (!fState.Automation) {
    // A deleted entry below a linked one changes what the link reaches: the player loaded with the
    // entry after it loads again.
    const int above = FindPlayableEntry(iIndex - 1, -1);
    TRef<IPlaylistItem> aboveItem = above >= 0 ? DoGetPlaylistItem(above) : nullptr;
    if (aboveItem && aboveItem->GetOptions().Contains(pioLinked)) {
      const int below = FindPlayableEntry(iIndex + 1, 1);
      const int player = below >= 0 ? DoGetPlayerOfItem(DoGetPlaylistItem(below).Get()) : -1;
      if (player >= 0 && fPlayers[player]->GetState() == psLoaded) fPlayers[player]->DoClose();
    }
  }
  TBasePlaybackControl::CanDelete(iItem, iMetadata, ioAllow, iClearing, iIndex);
}

void TPlaybackControl::AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                                   int iIndex) {
  if (!Deleting() && !iClearing && fState.Options.Contains(plcoUseRecycleBin) && fRecycleList)
    fRecycleList->AddWithMetadata(iItem, iMetadata);
  TBasePlaybackControl::AfterDelete(iItem, iMetadata, iClearing, iIndex);
}

// ---- opening ahead ----------------------------------------------------------------------------------

TRef<ISourceControl> TPlaybackControl::CreateSourceControl(const TRef<IPlaylistItem>& iItem) {
  std::string id;
  {
    TReadLock lock(*this);
    if (fPlayers.empty()) throw EMessage(Tr("The playlist has no player"));
    const int chosen = fState.AutomationPlayer;
    const int player = fState.Automation && chosen >= 0 && chosen < static_cast<int>(fPlayers.size()) ? chosen : 0;
    id = fPlayers[player]->GetDeviceConfigID();
  }
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  TRef<IAudioDeviceConfig> config = tarvok ? tarvok->GetDeviceConfig() : nullptr;
  TRef<IPlaybackDevice> device = config ? config->GetPlaybackDevice(id) : nullptr;
  TRef<IPlaybackDeviceList> regions = config ? config->GetRegionDevices(id) : nullptr;
  return TRef<ISourceControl>(MakeSourceControl<TOnAirSourceControl>(fInstance, iItem, device, regions).Get());
}

// ---- the automation step ----------------------------------------------------------------------------

void TPlaybackControl::IncUpdateState() {
  if (Deleting()) {
    TBasePlaybackControl::IncUpdateState();
    return;
  }
  // The step calculates the times itself (at its end, and in automation before every pass): the
  // playlist's own pass here would be one more under the lock for nothing.
  TPersistentList::IncUpdateState();
  TAutomationStep(*this).Run();
}

void TPlaybackControl::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // The queue thread must live on whatever a message causes (the step included).
  try {
    if (!fCommands.HandleMessage(iMessage)) TBasePlaybackControl::DoProcessMessage(iMessage);
  } catch (const std::exception& e) {
    SystemLog(lcError, Format(Tr("Playlist %d: handling %s failed: %s"), fIndex + 1,
                              iMessage->GetMessageType().c_str(), e.what()));
  }
}

IAutomationPlayer& TPlaybackControl::GetAutomationPlayer(int iIndex) {
  return *fAutomationPlayers.at(static_cast<size_t>(iIndex));
}

void TPlaybackControl::OpenPlayer(int iPlayer, int iEntry, bool iAsync) {
  TRef<IActivePlaylistItemMetadata> metadata = TBasePlaybackControl::GetActivePlaylistItemMetadata(iEntry);
  fPlayers.at(static_cast<size_t>(iPlayer))
      ->DoOpen(DoGetPlaylistItem(iEntry), iAsync, metadata ? metadata->GetSourceControl() : nullptr);
}

void TPlaybackControl::PrepareOpenPlayer(int iPlayer, int iEntry) {
  TPlannedOpen plan;
  plan.Player = fPlayers.at(static_cast<size_t>(iPlayer));
  plan.Item = DoGetPlaylistItem(iEntry);
  plan.Open = plan.Player->BeginPreparedOpen(plan.Item);
  if (plan.Open.Ticket == 0) return;
  plan.Planner = std::this_thread::get_id();
  TRef<IActivePlaylistItemMetadata> metadata = TBasePlaybackControl::GetActivePlaylistItemMetadata(iEntry);
  plan.Metadata = DoGetPlaylistItemMetadata(iEntry);
  if (TRef<ISourceControl> prebuffered = metadata ? metadata->GetSourceControl() : nullptr) {
    if (std::find(fPreparing.begin(), fPreparing.end(), prebuffered.Get()) == fPreparing.end()) {
      fPreparing.push_back(prebuffered.Get());
      plan.Prebuffered = prebuffered;
    }
  }
  std::lock_guard guard(fPlannedGuard);
  fPlanned.push_back(std::move(plan));
}

void TPlaybackControl::EndUpdate() {
  const bool outermost = fUpdateCount == 1;  // read with the lock held
  TBasePlaybackControl::EndUpdate();
  if (outermost) OpenPlanned();
}

void TPlaybackControl::OpenPlanned() {
  // The handovers below end updates of their own, whose steps may plan more: this loop takes them.
  static thread_local bool tOpening = false;
  if (tOpening) return;
  tOpening = true;
  struct TReset {
    ~TReset() { tOpening = false; }
  } reset;
  // Without the lock: opening a file and reading ahead take long, and every thread that edits, shows
  // or plays the playlist would wait for them. Nor on the thread whose update planned them, which
  // may be the one that draws the on-air window, and whose outer update may still hold the lock (a
  // player's command holds the lock its players share with the playlist): the update thread's next
  // pass, woken now, takes the plans once the lock is free. Without an update thread they are
  // prepared here as they are.
  const std::thread::id self = std::this_thread::get_id();
  if (std::lock_guard threadGuard(fUpdateThreadGuard);
      !Deleting() && fUpdateThread && fUpdateThread->Running() && !fUpdateThread->IsCurrentThread()) {
    bool any = false;
    {
      std::lock_guard guard(fPlannedGuard);
      for (TPlannedOpen& plan : fPlanned)
        if (plan.Planner == self) {
          plan.Planner = {};
          any = true;
        }
    }
    if (any) fUpdateThread->Wake();
    return;
  }
  for (;;) {
    // This thread's plans and those handed on; another thread's stay for it.
    std::vector<TPlannedOpen> planned, others;
    {
      std::lock_guard guard(fPlannedGuard);
      planned.swap(fPlanned);
    }
    for (auto it = planned.begin(); it != planned.end();)
      if (it->Planner == self || it->Planner == std::thread::id()) {
        ++it;
      } else {
        others.push_back(std::move(*it));
        it = planned.erase(it);
      }
    if (!others.empty()) {
      std::lock_guard guard(fPlannedGuard);
      fPlanned.insert(fPlanned.begin(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    }
    if (planned.empty()) return;
    std::vector<TRef<ISourceControl>> controls(planned.size());
    std::vector<std::string> errors(planned.size());
    for (size_t i = 0; i < planned.size(); ++i) {
      const TPlannedOpen& plan = planned[i];
      if (Deleting()) break;
      try {
        controls[i] = TPlayerControl::PrepareOnAirControl(fInstance, plan.Item, plan.Open, plan.Prebuffered);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      } catch (...) {
        errors[i] = Tr("Unknown error");
      }
    }
    std::vector<TRef<ISourceControl>> unused;
    InUpdate([&] {
      for (size_t i = 0; i < planned.size(); ++i) {
        const TPlannedOpen& plan = planned[i];
        if (plan.Prebuffered) std::erase(fPreparing, plan.Prebuffered.Get());
        const bool member = std::find(fPlayers.begin(), fPlayers.end(), plan.Player) != fPlayers.end();
        const int index = IndexOf(TRef<IInterface>(plan.Item.Get()));
        const bool wanted = !Deleting() && member && index >= 0 &&
                            DoGetPlaylistItemMetadata(index).Get() == plan.Metadata.Get() &&
                            plan.Metadata->GetState() != pisHistory;
        bool taken = false;
        if (wanted && (controls[i] || !errors[i].empty()))
          taken = plan.Player->FinishPreparedOpen(plan.Open.Ticket, controls[i], errors[i]);
        else if (member)
          plan.Player->AbandonPreparedOpen(plan.Open.Ticket);
        if (!taken) unused.push_back(std::move(controls[i]));
      }
      fChanged |= cdPBAutomation;
    });
    // What no player took goes here, without the lock (a source's free waits for its callbacks).
    unused.clear();
    controls.clear();
    planned.clear();
  }
}

TTimeValue TPlaybackControl::GetPlayedSeconds(int iPlayer) {
  TRef<ISourceControl> control = fPlayers.at(static_cast<size_t>(iPlayer))->GetOnAirSourceControl();
  return control ? control->GetPlaybackDuration() : 0;
}

void TPlaybackControl::ArmTransition(int iFrom, int iTo, TTimeValue iAt) {
  auto sourceOf = [&](int iPlayer) -> TRef<IBassMixTransitions> {
    if (iPlayer < 0 || size_t(iPlayer) >= fPlayers.size()) return nullptr;
    TRef<ISourceControl> control = fPlayers[size_t(iPlayer)]->GetOnAirSourceControl();
    return control ? Supports<IBassMixTransitions>(control->GetSource()) : nullptr;
  };
  TRef<IBassMixTransitions> from = sourceOf(iFrom), to = sourceOf(iTo);
  if (!from || !to || from == to || from->GetMixerChannel() != to->GetMixerChannel()) from = to = nullptr;
  if (from == fArmedFrom && to == fArmedTo && iAt == fArmedAt && (!to || to->GetArmedChannel() != 0)) return;
  // Taken back first: a trigger never starts a source that is no longer the next.
  if (fArmedFrom && fArmedFrom != from) fArmedFrom->SetStartTrigger(0, 0);
  if (fArmedTo && fArmedTo != to) fArmedTo->DisarmStart();
  fArmedFrom = fArmedTo = nullptr;
  if (!to || !to->ArmStart()) {
    if (from) from->SetStartTrigger(0, 0);
    return;
  }
  from->SetStartTrigger(iAt, to->GetArmedChannel());
  fArmedFrom = from;
  fArmedTo = to;
  fArmedAt = iAt;
}

void TPlaybackControl::ArmFixedStart(int iTo, TDateTime iAt, const std::vector<int>& iFading) {
  fFixedPlan = {.To = iTo, .At = iAt, .Fading = iFading};
  auto sourceOf = [&](int iPlayer) -> TRef<IBassMixTransitions> {
    if (iPlayer < 0 || size_t(iPlayer) >= fPlayers.size()) return nullptr;
    TRef<ISourceControl> control = fPlayers[size_t(iPlayer)]->GetOnAirSourceControl();
    return control ? Supports<IBassMixTransitions>(control->GetSource()) : nullptr;
  };
  TRef<IBassMixTransitions> to = sourceOf(iTo);
  if (to && to == fArmedTo) to = nullptr;  // a start-next transition has it
  const bool same = to && to == fFixedTo && iAt == fFixedAt && to->GetOutputStart() == fFixedFrame;
  if (!same && fFixedTo) {
    // Close to its frame the jump is under way (the start and fades are its own): left to run.
    TSoundingFrame now;
    const bool underWay = fFixedTo->GetSoundingFrame(now) && now.Mixer == fFixedMixer &&
                          now.Frame >= fFixedFrame - int64_t(fFixedRate / 2);
    if (!underWay) {
      for (const auto& ending : fFixedEnding) ending.Source->ClearOutputEvents();
      fFixedTo->ClearOutputEvents();
      if (fFixedTo != fArmedTo) fFixedTo->DisarmStart();  // a start-next transition may wait with it
    }
    fFixedTo = nullptr;
    fFixedEnding.clear();
    fFixedFrame = -1;
  }
  if (!to) return;
  if (!same) {
    // The clock's time mapped to the output: the frame heard now plus the time still to go.
    TSoundingFrame now;
    if (!to->GetSoundingFrame(now)) return;
    const double seconds = (iAt - AutomationNow()) * SecsPerDay;
    const int64_t frame = now.Frame + std::llround(seconds * now.Rate);
    if (!to->ArmStart()) return;
    if (!to->SetOutputStart(now, frame)) {
      to->DisarmStart();
      return;
    }
    fFixedTo = to;
    fFixedAt = iAt;
    fFixedFrame = frame;
    fFixedMoveSeen = -1;
    fFixedMixer = now.Mixer;
    fFixedRate = now.Rate;
  }
  const TSoundingFrame clock{.Mixer = fFixedMixer, .Frame = 0, .Rate = fFixedRate};
  std::vector<TFixedEnding> ending;
  for (int p : iFading) {
    TRef<IBassMixTransitions> source = sourceOf(p);
    if (!source || source == to) continue;
    auto* control = dynamic_cast<TBaseSourceControl*>(fPlayers[size_t(p)]->GetOnAirSourceControl().Get());
    const TTimeValue fade = control ? control->GetFadeOutLength() : 0;
    if (source->SetOutputEnd(clock, fFixedFrame, fade)) ending.push_back({source, fade});
  }
  for (const auto& old : fFixedEnding)
    if (std::none_of(ending.begin(), ending.end(), [&](const TFixedEnding& e) { return e.Source == old.Source; }))
      old.Source->ClearOutputEvents();
  fFixedEnding = std::move(ending);
}

void TPlaybackControl::PlaceDueFixedStart(int iTo, TDateTime iAt) {
  if (iTo < 0 || size_t(iTo) >= fPlayers.size()) return;
  TRef<ISourceControl> control = fPlayers[size_t(iTo)]->GetOnAirSourceControl();
  TRef<IBassMixTransitions> to = control ? Supports<IBassMixTransitions>(control->GetSource()) : nullptr;
  if (!to) return;  // a source that plays by itself: nothing is placed on frames
  if (to->GetOutputStart() >= 0) return;  // armed ahead: its own sync starts it
  const std::string title = control->GetItem() ? control->GetItem()->GetTitle() : std::string();
  auto late = [&](const std::string& iWhy) {
    SystemLog(lcWarning, Format(Tr("Playlist %d: the fixed-time entry \"%s\" starts late: %s"), fIndex + 1,
                                title.c_str(), iWhy.c_str()));
  };
  TSoundingFrame now;
  if (!to->GetSoundingFrame(now)) {
    late(Tr("its output does not tell which frame it plays now"));
    return;
  }
  const int64_t frame = now.Frame + std::llround((iAt - AutomationNow()) * SecsPerDay * now.Rate);
  const bool armed = to->GetArmedChannel() != 0;
  if (!to->ArmStart()) {
    late(Tr("it cannot wait in its output's mixer"));
    return;
  }
  // Between two blocks of the output the frame of the time may still be to come: the entry sounds
  // on it rather than on the next block's first frame, which may be heard before the time.
  if (to->SetOutputStart(now, frame)) return;
  if (!armed) to->DisarmStart();
  late(Tr("its output had mixed the frame of its time already"));
}

void TPlaybackControl::FollowOutputClock() {
  if (!fFixedTo && fFixedPlan.To >= 0 && fFixedPlan.At > AutomationNow()) {
    const TFixedPlan plan = fFixedPlan;
    ArmFixedStart(plan.To, plan.At, plan.Fading);
    return;
  }
  if (!fFixedTo || fFixedFrame < 0) return;
  TSoundingFrame now;
  if (!fFixedTo->GetSoundingFrame(now) || now.Mixer != fFixedMixer || now.Rate == 0) return;
  int64_t frame = now.Frame + std::llround((fFixedAt - AutomationNow()) * SecsPerDay * now.Rate);
  // Readings of the two clocks move within a period; an output that does not tell its period
  // (the silent one) counts 10 ms.
  const int64_t period = now.Period > 0 ? int64_t(now.Period) : int64_t(now.Rate / 100);
  if (std::llabs(frame - fFixedFrame) * 4 <= period) {
    fFixedMoveSeen = -1;
    return;
  }
  // A device thread woken late reads as an output behind by the delay: a move waits for a second
  // reading that agrees, and goes as far as the nearer of the two.
  const int64_t seen = fFixedMoveSeen;
  fFixedMoveSeen = frame;
  if (seen < 0 || (seen < fFixedFrame) != (frame < fFixedFrame)) return;
  fFixedMoveSeen = -1;
  const int64_t old = fFixedFrame;
  frame = std::llabs(seen - old) < std::llabs(frame - old) ? seen : frame;
  // The fades that end on the start move first and all together: once one of them has begun, its
  // end stays where it is and so does the start (moved alone it would sound over the fade's tail or
  // leave a gap after it).
  size_t moved = 0;
  while (moved < fFixedEnding.size() &&
         fFixedEnding[moved].Source->SetOutputEnd(now, frame, fFixedEnding[moved].Fade))
    ++moved;
  // A start the output has begun is no longer moved (SetOutputStart refuses it). One whose new frame
  // the output has mixed already keeps its old frame: the start comes late rather than never.
  if (moved == fFixedEnding.size() && fFixedTo->SetOutputStart(now, frame)) {
    fFixedFrame = frame;
    SystemLog(lcDebug, Format("Playlist %d: the fixed start moved %lld frames with the output's clock", fIndex + 1,
                              static_cast<long long>(frame - old)));
    return;
  }
  if (moved == fFixedEnding.size()) fFixedTo->SetOutputStart(now, old);
  for (size_t i = 0; i < fFixedEnding.size() && i <= moved; ++i)
    fFixedEnding[i].Source->SetOutputEnd(now, old, fFixedEnding[i].Fade);
}

void TPlaybackControl::SucceedPlayer(int iPlayer) {
  fLiquidator->SucceedPlayerControl(TRef<IPlayerControl>(fPlayers.at(static_cast<size_t>(iPlayer)).Get()));
}

void TPlaybackControl::LiquidatorFadeOutAll(bool iWithExceptions) { fLiquidator->FadeOutAll(!iWithExceptions); }

void TPlaybackControl::ExecuteCommand(const std::string& iCommand) {
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  if (TRef<IRemoteController> remotes = tarvok ? tarvok->GetRemoteController() : nullptr)
    remotes->ExecuteCommand(iCommand);
}

void TPlaybackControl::RunItemActions(const TRef<IPlaylistItem>& iItem) {
  // Actions that cannot run leave the step going: the entry still becomes history.
  const std::string owner = Format(Tr("The actions of \"%s\""), iItem->GetTitle().c_str());
  for (TRef<IActionList> actions : {iItem->GetStartActions(), iItem->GetStopActions()}) {
    try {
      if (actions && ActionListMayRun(fInstance, actions, owner)) actions->ExecuteAsync(fIndex, 0);
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("Playlist %d: the actions of \"%s\" failed: %s"), fIndex + 1,
                                iItem->GetTitle().c_str(), e.what()));
    }
  }
}

void TPlaybackControl::ReportPlaylistEmpty() {
  PostToObservers(NewMessage("PLAYBACKCONTROL_PLAYLISTEMPTY", GetObjectID(), {Variant(fIndex)}));
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  if (!tarvok) return;
  try {
    if (TRef<IActionList> actions = LoadStandardActionList(tarvok, salPlaylistEmpty)) actions->Execute(fIndex, 0);
  } catch (const std::exception& e) {
    SystemLog(lcError, Format(Tr("Playlist %d: the actions for an empty playlist failed: %s"), fIndex + 1, e.what()));
  }
}

void TPlaybackControl::FlushRecycleList() {
  if (!fRecycleList || fRecycleList->GetCount() == 0) return;
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  TRef<IRecycleBinPlaylist> bin = tarvok ? tarvok->GetRecycleBin() : nullptr;
  if (bin) {
    // The bin comes before the playlists: it lists items that a playlist may own again (pasted after
    // a cut) and reads them under its own lock. Taken here under the playlist's lock, it is only
    // tried: while it is busy the items wait in the list for the next step.
    if (!bin->BeginUpdateWithTimeout(0)) return;
    try {
      bin->InsertList(0, TRef<IBaseList>(fRecycleList.Get()), true);
    } catch (...) {
      bin->EndUpdate();
      throw;
    }
    bin->EndUpdate();
  }
  fRecycleList->Clear();
}

void TPlaybackControl::WakeAt(TDateTime iTime) {
  std::lock_guard guard(fUpdateThreadGuard);
  if (fUpdateThread) fUpdateThread->WakeAt(iTime);
}

bool TPlaybackControl::AllowDelete(int iEntry) {
  bool allowed = true;
  CanDelete(TRef<IInterface>(DoGetPlaylistItem(iEntry).Get()), TRef<IInterface>(DoGetPlaylistItemMetadata(iEntry).Get()),
            allowed, false, iEntry);
  return allowed;
}

void TPlaybackControl::AutomationChanged(bool iAutomation) {
  fChanged |= cdPBAutomation;
  PostToObservers(NewMessage(iAutomation ? "PLAYBACKCONTROL_AUTOMATIONON" : "PLAYBACKCONTROL_AUTOMATIONOFF",
                             GetObjectID(), {Variant(fIndex)}));
}

void TPlaybackControl::PlayDetached(const TRef<IPlaylistItem>& iItem, const TRef<IPlaybackDevice>& iDevice) {
  TRef<ISourceControl> control(MakeSourceControl<TOnAirSourceControl>(fInstance, iItem, iDevice, nullptr).Get());
  control->Play();
  fLiquidator->AddSourceControl(control);
}

// ---- what the time calculation gets -----------------------------------------------------------------

void TPlaybackControl::CalculateTimes(TDateTime iBaseTime) {
  InUpdate([&] {
    // Nothing in the pass changes what a player holds. A nested pass (none is made today) reads
    // its own.
    std::vector<IPlaylistItem*> outer;
    outer.swap(fItemsForTiming);
    fItemsForTiming.reserve(fPlayers.size());
    for (const auto& player : fPlayers) fItemsForTiming.push_back(player->GetItem().Get());
    try {
      TBasePlaybackControl::CalculateTimes(iBaseTime);
    } catch (...) {
      fItemsForTiming.swap(outer);
      throw;
    }
    fItemsForTiming.swap(outer);
  });
}

bool TPlaybackControl::GetActiveItemInfo(int iIndex, TDateTime& oStartTime, TTimeValue& oStartPosition,
                                         TTimeValue& oPosition) {
  int index = -1;
  if (fItemsForTiming.empty()) {
    index = DoGetPlayerOfItem(DoGetPlaylistItem(iIndex).Get());
  } else if (IPlaylistItem* item = InterfaceCast<IPlaylistItem>(Entry(iIndex).Item.Get())) {
    const auto found = std::find(fItemsForTiming.begin(), fItemsForTiming.end(), item);
    if (found != fItemsForTiming.end()) index = static_cast<int>(found - fItemsForTiming.begin());
  }
  if (index < 0) return false;
  if (!IsSounding(fPlayers[static_cast<size_t>(index)]->GetState())) return false;
  const TActiveInfo& info = ReadActiveInfo(static_cast<size_t>(index));
  oStartTime = info.StartTime;
  oStartPosition = info.StartPosition;
  oPosition = info.Cueable ? info.Position : 0;
  return true;
}

// The playlist's lock is held here, and a source control or source calls into its item (which
// shares that lock) while it holds its own: waiting for theirs could deadlock. A busy one gives the
// figures read last for this player, a playing position moved on by the time since.
const TPlaybackControl::TActiveInfo& TPlaybackControl::ReadActiveInfo(size_t iPlayer) {
  if (fActiveInfo.size() < fPlayers.size()) fActiveInfo.resize(fPlayers.size());
  TActiveInfo& last = fActiveInfo[iPlayer];
  TOrdinaryPlayerControl& player = *fPlayers[iPlayer];
  const TRef<ISourceControl> control = player.GetOnAirSourceControl();
  if (!control) {
    last = TActiveInfo{};
    return last;
  }
  if (control->GetObjectID() != last.ControlID) last = TActiveInfo{control->GetObjectID()};
  const TDateTime now = Now();
  TRef<IAudioSource> source;
  bool fresh = false;
  if (control->TryBeginRead()) {
    try {
      last.StartTime = control->GetStartTime();
      last.StartPosition = control->GetStartPosition();
      source = control->GetSource();
    } catch (...) {
      control->EndRead();
      throw;
    }
    control->EndRead();
    if (!source) last.Cueable = false;
    if (source && source->TryBeginRead()) {
      try {
        last.Cueable = source->IsCueable();
        last.Position = last.Cueable ? source->GetPosition() : 0;
        fresh = true;
      } catch (...) {
        source->EndRead();
        throw;
      }
      source->EndRead();
    }
  }
  if (!fresh && last.Cueable && last.ReadAt > 0 && IsSounding(player.GetState()))
    last.Position += (now - last.ReadAt) * 86400.0;
  last.ReadAt = now;
  return last;
}

TBacktimingOptions TPlaybackControl::DoGetBacktimingOptions() { return BacktimingOptionsFor(fState.Options); }

TDateTime TPlaybackControl::DoGetBaseTime() { return BacktimingBaseTimeFor(fState.Options, Now()); }

TDateTime TPlaybackControl::GetTimeCorrection() {
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  return tarvok ? tarvok->GetTimeCorrection() : 0;
}

TRef<IPlaylistItem> TPlaybackControl::GetFixedTimeItem(TDateTime& oFixedTime) {
  oFixedTime = fFixedTimeItem ? fFixedTime : -1;
  return fFixedTimeItem;
}

// ---- operations -------------------------------------------------------------------------------------

void TPlaybackControl::SetAutomation(bool iValue) {
  WithStep([&](TAutomationStep& iStep) { iStep.SetAutomation(iValue); });
}
void TPlaybackControl::AutomationPlay() {
  WithStep([](TAutomationStep& iStep) { iStep.Play(); });
}
void TPlaybackControl::AutomationStop() {
  WithStep([](TAutomationStep& iStep) { iStep.Stop(); });
}
void TPlaybackControl::AutomationNext() {
  WithStep([](TAutomationStep& iStep) { iStep.Next(); });
}
void TPlaybackControl::AutomationForceNext() {
  WithStep([](TAutomationStep& iStep) { iStep.ForceNext(); });
}
void TPlaybackControl::AutomationBreak() {
  WithStep([](TAutomationStep& iStep) { iStep.Break(); });
}
void TPlaybackControl::AutomationJump(const TRef<IPlaylistItem>& iItem) {
  WithStep([&](TAutomationStep& iStep) { iStep.Jump(iItem, false); });
}
void TPlaybackControl::AutomationJumpSoft(const TRef<IPlaylistItem>& iItem) {
  WithStep([&](TAutomationStep& iStep) { iStep.Jump(iItem, true); });
}
void TPlaybackControl::AssistNext() {
  WithStep([](TAutomationStep& iStep) { iStep.AssistNext(); });
}
void TPlaybackControl::SwapPlayers(int iPlayer1, int iPlayer2) {
  WithStep([&](TAutomationStep& iStep) { iStep.SwapPlayers(iPlayer1, iPlayer2); });
}
bool TPlaybackControl::PlayerAutoLoad(int iPlayer, bool iAsync) {
  return WithStep([&](TAutomationStep& iStep) { return iStep.PlayerAutoLoad(iPlayer, iAsync); });
}
void TPlaybackControl::PlayItemDetached(const TRef<IPlaylistItem>& iItem, const TRef<IPlaybackDevice>& iDevice) {
  WithStep([&](TAutomationStep& iStep) { iStep.PlayItemDetached(iItem, iDevice); });
}

void TPlaybackControl::AllPlayersCommand(TPlayerCommand iCommand) {
  std::vector<TRef<TOrdinaryPlayerControl>> players;
  {
    TReadLock lock(*this);
    players = fPlayers;
  }
  for (const auto& player : players) player->ExecutePlayerCommand(iCommand);
}

// ---- the players' handlers --------------------------------------------------------------------------

bool TPlaybackControl::PlayerCommand(TPlayerControl& iPlayer, TPlayerCommand iCommand) {
  return WithStep([&](TAutomationStep& iStep) { return iStep.PlayerCommand(iPlayer.GetIndex(), iCommand); });
}

void TPlaybackControl::PlayerCanOpen(TPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem, bool& ioAccept) {
  TReadLock lock(*this);
  ioAccept = TAutomationStep(*this).PlayerCanOpen(iPlayer.GetIndex(), iItem);
}

void TPlaybackControl::PlayerOpen(TPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem,
                                  const TRef<ISourceControl>&) {
  WithStep([&](TAutomationStep& iStep) { iStep.PlayerOpen(iPlayer.GetIndex(), iItem); });
}

}  // namespace tarvok
