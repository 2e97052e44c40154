// The playback control: settings, players, list hooks, playback states and history operations.
#include "engine/playback_control.h"

#include <algorithm>
#include <filesystem>

#include "classes/configuration.h"
#include "classes/message_queue.h"
#include "engine/device_config.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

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

TPlaybackControl::TPlaybackControl(const TRef<IInstanceData>& iInstance, int32_t iIndex, bool iRunThread)
    : TBasePlaybackControl(iInstance, iRunThread), fIndex(iIndex) {}

TPlaybackControl::~TPlaybackControl() = default;

void TPlaybackControl::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, TThreadPriority::tpNormal, this);
}

void TPlaybackControl::AfterConstruction() {
  TBasePlaybackControl::AfterConstruction();
  fLiquidator = MakeOwned<TSourceLiquidator>(fInstance);
  fLinkedItems = TRef<IPlaylist>(MakeRef<TTemporaryPlaylist>(fInstance, false).Get());
  fRecycleList = TRef<IPlaylist>(MakeRef<TTemporaryPlaylist>(fInstance, false).Get());
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = tarvok ? tarvok->GetConfig() : nullptr;
  int playerCount = 2;
  InUpdate([&] {
    fRemainingDuration = 0;
    fFixedTime = -1;
    fFixedTimeItem = nullptr;
    fLastFixedTimeCheck = Now();
    fPlaylistEmptySent = false;
    if (config) {
      const std::string section = Format("Playlist%d", fIndex);
      fOptions = TEnumSet<TPlaybackControlOptions>::FromConfig(config, ccMain, section, "", "",
                                                               kDefaultPlaybackControlOptions);
      fMaxHistoryCount = config->ReadInteger(ccMain, section, "MaxHistoryCount", 0);
      fGracePeriod = config->ReadInteger(ccMain, section, "GracePeriod", 0);
      fPrebufferCount = config->ReadInteger(ccMain, section, "PrebufferCount", 5);
      playerCount = config->ReadInteger(ccMain, section, "PlayerCount", 2);
    }
    SetPlayerCount(std::max(playerCount, 0));
    fChanged = 0;
  });
  SetUpEventList(tarvok, config);
}

void TPlaybackControl::SetUpEventList(const TRef<ITarvokInstance>& iTarvok, const TRef<IConfiguration>& iConfig) {
  if (!iTarvok || !FindModule<IEventsModule>(iTarvok, false)) return;
  TRef<IEventList> events = CreateEventList(fInstance);
  std::string filename =
      iConfig ? iConfig->ReadString(ccMain, Format("Playlist%d", fIndex), "DefaultEventList", "") : std::string();
  if (filename.empty()) {
    const std::filesystem::path root(iTarvok->GetRootFolder());
    std::error_code error;
    for (const std::string& name : {Format("standard%d.qze", fIndex), std::string("standard.qze")})
      if (std::filesystem::exists(root / name, error)) {
        filename = (root / name).string();
        break;
      }
  }
  if (!filename.empty()) {
    try {
      events->LoadFromFile(filename);
    } catch (const std::exception& e) {
      const std::string text = Format(Tr("Error loading event list: %s"), e.what());
      if (TRef<ILogger> logger = iTarvok->GetLogger())
        logger->SystemLog(lcError, text);
      else
        SystemLog(lcError, text);
    }
  }
  fEventList = events;
  EnsureMessageQueue()->BeginObserve(events.Get());
}

void TPlaybackControl::BeforeDestruction() {
  MarkDeleting();
  std::vector<TOwned<TOrdinaryPlayerControl>> players;
  InUpdate([&] {
    players.swap(fPlayers);
    if (fMessageQueue)
      for (const auto& player : players) fMessageQueue->EndObserve(player.get());
  });
  if (fEventList && fMessageQueue) fMessageQueue->EndObserve(fEventList.Get());
  if (fLiquidator) fLiquidator->ReleaseAll();
  fLiquidator.reset();
  fEventList = nullptr;
  players.clear();
  TBasePlaybackControl::BeforeDestruction();
}

// ---- players ----------------------------------------------------------------------------------------

int TPlaybackControl::GetPlayerCount() {
  TReadLock lock(*this);
  return static_cast<int>(fPlayers.size());
}

void TPlaybackControl::SetPlayerCount(int iValue) {
  InUpdate([&] {
    const int count = static_cast<int>(fPlayers.size());
    if (iValue == count || iValue < 0) return;
    while (static_cast<int>(fPlayers.size()) > iValue) {
      TOwned<TOrdinaryPlayerControl> player = std::move(fPlayers.back());
      fPlayers.pop_back();
      if (fMessageQueue) fMessageQueue->EndObserve(player.get());
    }
    for (int i = count; i < iValue; ++i) {
      TOwned<TOrdinaryPlayerControl> player = MakeOwned<TOrdinaryPlayerControl>(fInstance, CurrentLock(), i, fIndex);
      player->SetPlayerCommandHandler(
          [this](TPlayerControl& iPlayer, TPlayerCommand iCommand) { return PlayerCommand(iPlayer, iCommand); });
      player->SetCanOpenHandler([this](TPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem, bool& ioAccept) {
        PlayerCanOpen(iPlayer, iItem, ioAccept);
      });
      player->SetOpenHandler([this](TPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem,
                                    const TRef<ISourceControl>& iSourceControl) {
        PlayerOpen(iPlayer, iItem, iSourceControl);
      });
      EnsureMessageQueue()->BeginObserve(player.get());
      fPlayers.push_back(std::move(player));
    }
    fChanged |= cdPBPlayers;
  });
}

TRef<IPlaylistPlayerControl> TPlaybackControl::GetPlayer(int iIndex) {
  TReadLock lock(*this);
  if (iIndex < 0 || iIndex >= static_cast<int>(fPlayers.size()))
    throw ERangeError(Format("Player index out of bounds (%d)", iIndex));
  return TRef<IPlaylistPlayerControl>(fPlayers[iIndex].get());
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
  TRef<IAudioSource> source = player.GetSource();
  if (source && source->IsCueable()) oPosition = source->GetPosition();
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

void TPlaybackControl::ItemStarted(const TRef<IPlaylistItem>& iItem) {
  TRef<IPlaylistItemMetadata> metadata = GetMetadataOfItem(iItem);
  if (!metadata) return;
  const TDateTime now = Now();
  tarvok::InUpdate(*metadata, [&] {
    metadata->SetState(pisPlaying);
    metadata->SetStartTime(sttStarted, now);
    metadata->SetStatusFlags(metadata->GetStatusFlags() | TPlaylistItemStatusFlags{pisfWasStarted});
  });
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
    if (!fAutomation && !player->GetOptions().Contains(poAutoLoad)) continue;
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
  fPlaylistEmptySent = false;
}

void TPlaybackControl::BeforeMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iNewIndex,
                                  int iOldIndex) {
  const int low = std::min(iNewIndex, iOldIndex), high = std::max(iNewIndex, iOldIndex);
  for (const auto& player : fPlayers) {
    if (player->GetPFL() || IsSounding(player->GetState())) continue;
    if (!fAutomation && !player->GetOptions().Contains(poAutoLoad)) continue;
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
      case psLoaded:
      case psError:
      case psPaused:
        player->DoClose();
        break;
      default:
        ioAllow = false;  // loading, playing, fading, ended or stopped
        return;
    }
  }
  if (!fAutomation) {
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
  if (!Deleting() && !iClearing && fOptions.Contains(plcoUseRecycleBin) && fRecycleList)
    fRecycleList->AddWithMetadata(iItem, iMetadata);
  TBasePlaybackControl::AfterDelete(iItem, iMetadata, iClearing, iIndex);
}

// ---- opening ahead ----------------------------------------------------------------------------------

TRef<ISourceControl> TPlaybackControl::CreateSourceControl(const TRef<IPlaylistItem>& iItem) {
  std::string id;
  {
    TReadLock lock(*this);
    if (fPlayers.empty()) throw EMessage(Tr("The playlist has no player"));
    const int player = fAutomation && fAutomationPlayer >= 0 && fAutomationPlayer < static_cast<int>(fPlayers.size())
                           ? fAutomationPlayer
                           : 0;
    id = fPlayers[player]->GetDeviceConfigID();
  }
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  TRef<IAudioDeviceConfig> config = tarvok ? tarvok->GetDeviceConfig() : nullptr;
  TRef<IPlaybackDevice> device = config ? config->GetPlaybackDevice(id) : nullptr;
  TRef<IPlaybackDeviceList> regions = config ? config->GetRegionDevices(id) : nullptr;
  return TRef<ISourceControl>(MakeSourceControl<TOnAirSourceControl>(fInstance, iItem, device, regions).Get());
}

}  // namespace tarvok
