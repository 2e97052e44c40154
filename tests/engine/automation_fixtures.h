// Stand-ins for the automation step's tests and benchmark: players that follow what they are told at
// once, a playlist whose times the test sets, and a host that records what the step asked of it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/automation_step.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/simple_items.h"
#include "services/logging.h"
#include "test_util.h"

namespace tarvok::test {

// A test puts entries into the playlist, calls Step, and then reads the players, the list and the
// host's records. The step reaches all of them through the host: opening puts an entry into a
// player, the step drives that player through its states, and requests meant for the rest of the
// program end as counters or lists. Player states do not advance with time, so a test sets
// AfterStartNext, psEOF or Now between two steps. Titles of deleted entries go from the playlist's
// RecycleList to the host's Bin when the step flushes them.
inline constexpr TDateTime kSecond = 1.0 / SecsPerDay;

// A player that follows what it is told at once: opening loads (or fails for items titled "broken"),
// starting plays, a fade-out fades, closing empties.
class TFakePlayer : public IAutomationPlayer {
 public:
  TPlayerState GetState() override { return State; }
  TRef<IPlaylistItem> GetItem() override { return Item; }
  TPlayerControlOptions GetOptions() override { return Options; }
  // A playing player is active up to its start-next point. Past it the state is still psPlaying
  // but the player reports inactive, unless the test sets Active to keep it on air.
  bool IsActive() override { return Active || (State == psPlaying && !AfterStartNext); }
  bool IsAfterStartNext() override { return AfterStartNext; }
  bool DoStart() override {
    // A refused start leaves State and Starts as they were, so Starts counts real starts only.
    if (State != psLoaded && State != psPaused) return false;
    State = psPlaying;
    // Opening does not clear this flag, so a player reused without a close would otherwise count
    // its new entry as past start-next too.
    AfterStartNext = false;
    ++Starts;
    return true;
  }
  void DoStop() override {
    // The item stays in the stopped player until DoClose.
    if (State == psPlaying || State == psFading || State == psPaused) State = psStopped;
  }
  void DoClose() override {
    State = psEmpty;
    Item = nullptr;
    AfterStartNext = false;
  }
  void DoFadeOut() override {
    if (State == psPlaying) State = psFading;
  }
  bool DoPause() override {
    if (State != psPlaying) return false;
    State = psPaused;
    return true;
  }
  void DoReset() override {
    // A player in another state keeps that state, but its position still goes back to zero.
    if (State == psEOF || State == psStopped || State == psPaused) State = psLoaded;
    Position = 0;
  }
  std::string GetErrorMessage() override { return State == psError ? "cannot open" : ""; }
  TPlaylistItemTypes GetAutoLoadItemTypes() override { return AutoLoadTypes; }
  void SetIsNext(bool iValue) override { IsNext = iValue; }
  bool GetPFL() override { return PFL; }
  void SetPFL(bool iValue) override { PFL = iValue; }
  void SetAutoFadeOut(bool iValue) override { AutoFadeOut = iValue; }
  TTimeValue GetPosition() override { return Position; }
  std::string Title() { return Item ? Item->GetTitle() : ""; }

  TPlayerState State = psEmpty;
  TRef<IPlaylistItem> Item;
  // Players take part in automation by default; a test that empties this set gets players the step
  // does not start.
  TPlayerControlOptions Options = {poUseInAutomation};
  bool AfterStartNext = false, Active = false, IsNext = false, PFL = false, AutoFadeOut = false;
  TTimeValue Position = 0, Played = 0;
  TPlaylistItemTypes AutoLoadTypes = TPlaylistItemTypes::All();
  int Starts = 0;
};

// A playlist whose times the test sets itself, and whose single deletions wait in a recycle list.
class TStepPlaylist : public TPlaylist {
 public:
  using TPlaylist::TPlaylist;
  std::vector<std::string> RecycleList;

 protected:
  // Does nothing, so a start time that a test stores in an entry's metadata stays as it was set.
  void CalculateTimes(TDateTime) override {}
  void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                   int iIndex) override {
    // Clearing the whole list adds nothing here; only single deletions are noted.
    if (!iClearing) RecycleList.push_back(Supports<IPlaylistItem>(iItem)->GetTitle());
    TPlaylist::AfterDelete(iItem, iMetadata, iClearing, iIndex);
  }
};

// State that must last from one step to the next lives here, because each Step builds a new
// TAutomationStep.
class TStepHost : public IAutomationHost {
 public:
  explicit TStepHost(int iPlayers) {
    std::filesystem::create_directories(fRoot / "config");
    Instance = TPlaylistTestInstance::Create(fRoot.Path().string());
    Playlist = MakeRef<TStepPlaylist>(TRef<IInstanceData>(Instance.Get()));
    for (int i = 0; i < iPlayers; ++i) Players.push_back(std::make_unique<TFakePlayer>());
    State.Automation = true;
    State.Playing = true;
    // Single-player mode is left out, so a test that wants it includes plcoAutomationSinglePlayer
    // itself.
    State.Options = {plcoAllowAutomation, plcoCleanUpHistory, plcoCleanUpHistoryTop, plcoHandleFixedTime};
  }
  ~TStepHost() override {
    // The playlist was built on the instance, so it is released first; left to member destruction,
    // it would go only after Finalize.
    Playlist = nullptr;
    Instance->Finalize();
  }

  TPlaylist& GetAutomationPlaylist() override { return *Playlist; }
  TAutomationState& GetAutomationState() override { return State; }
  int32_t GetPlaylistIndex() override { return 0; }
  int GetPlayerCount() override { return int(Players.size()); }
  IAutomationPlayer& GetAutomationPlayer(int iIndex) override { return *Players.at(size_t(iIndex)); }
  TDateTime AutomationNow() override { return Now; }
  void RecalculateTimes(TDateTime) override { ++Recalculations; }
  // Asynchronous opens stay loading until FinishLoading.
  void OpenPlayer(int iPlayer, int iEntry, bool iAsync) override {
    TFakePlayer& player = *Players.at(size_t(iPlayer));
    player.Item = Playlist->GetItem(iEntry);
    // Only a title that begins with "broken" fails, whether the open is asynchronous or not:
    // "broken one" gives psError, "a" gives psLoaded at once or psLoading. The failed player keeps
    // its item.
    player.State = player.Item->GetTitle().rfind("broken", 0) == 0 ? psError : iAsync ? psLoading : psLoaded;
    ++Opens;
  }
  void FinishLoading() {
    for (auto& player : Players)
      if (player->State == psLoading) player->State = psLoaded;
  }
  int GetNextIndex() override { return NextIndex; }
  TTimeValue GetPlayedSeconds(int iPlayer) override { return Players.at(size_t(iPlayer))->Played; }
  // Only the title is noted, so it must be called while the player still holds the entry; the
  // player itself is left unchanged.
  void SucceedPlayer(int iPlayer) override { Liquidated.push_back(Players.at(size_t(iPlayer))->Title()); }
  void LiquidatorFadeOutAll(bool) override { ++LiquidatorFades; }
  void ExecuteCommand(const std::string& iCommand) override { Commands.push_back(iCommand); }
  void RunItemActions(const TRef<IPlaylistItem>& iItem) override { ActionsRun.push_back(iItem->GetTitle()); }
  void ReportPlaylistEmpty() override { ++EmptyReports; }
  void FlushRecycleList() override {
    Bin.insert(Bin.end(), Playlist->RecycleList.begin(), Playlist->RecycleList.end());
    // Emptied after copying, so a later flush does not put the same titles into Bin twice.
    Playlist->RecycleList.clear();
  }
  void WakeAt(TDateTime iTime) override { Wakes.push_back(iTime); }
  // As the playback control's delete check: idle players are closed, busy ones refuse.
  bool AllowDelete(int iEntry) override {
    TRef<IPlaylistItem> item = Playlist->GetItem(iEntry);
    for (auto& player : Players) {
      if (player->Item.Get() != item.Get()) continue;
      const TPlayerState s = player->State;
      // Loading, playing, fading, stopped and ended players all refuse, so such a player has to be
      // closed or given another item before its entry can go.
      if (s != psEmpty && s != psLoaded && s != psError && s != psPaused) return false;
      // The local reference keeps the item alive for the remaining comparisons after the player
      // drops its own.
      player->DoClose();
    }
    return true;
  }
  void AutomationChanged(bool iAutomation) override { ModeChanges.push_back(iAutomation); }
  void PlayDetached(const TRef<IPlaylistItem>& iItem, const TRef<IPlaybackDevice>&) override {
    Detached.push_back(iItem->GetTitle());
  }

  // The step as the end of the playlist's update runs it.
  void Step() {
    Playlist->BeginUpdate();
    try {
      TAutomationStep(*this).Run();
    } catch (...) {
      // Ends the update on the failing path too, so BeginUpdate stays balanced when a test expects
      // the step to throw.
      Playlist->EndUpdate();
      throw;
    }
    Playlist->EndUpdate();
  }
  TRef<IPlaylistItem> Add(const std::string& iTitle, TPlaylistItemOptions iOptions = {}) {
    return Append(TRef<IPlaylistItem>(CreateSilencePlaylistItem(Data()).Get()), iTitle, iOptions);
  }
  TRef<IPlaylistItem> Append(TRef<IPlaylistItem> iItem, const std::string& iTitle, TPlaylistItemOptions iOptions = {}) {
    iItem->SetTitle(iTitle);
    iItem->SetOptions(iOptions);
    // Title and options are set before the item joins the list; the returned reference lets a test
    // change it later.
    Playlist->Add(TRef<IInterface>(iItem.Get()));
    return iItem;
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  // "title:state" of every entry, "h" for history, "p" playing, "-" still to play.
  std::vector<std::string> Entries() {
    std::vector<std::string> lines;
    for (int i = 0; i < Playlist->GetCount(); ++i) {
      const TPlaylistItemState s = Playlist->GetMetadata(i)->GetState();
      lines.push_back(Playlist->GetItem(i)->GetTitle() + ":" + (s == pisHistory ? "h" : s == pisPlaying ? "p" : "-"));
    }
    return lines;
  }
  TFakePlayer& Player(int iIndex) { return *Players.at(size_t(iIndex)); }

  // Declared first and so destroyed last, after the members that may use the directory.
  TempDir fRoot;
  TRef<TPlaylistTestInstance> Instance;
  TRef<TStepPlaylist> Playlist;
  std::vector<std::unique_ptr<TFakePlayer>> Players;
  TAutomationState State;
  // The clock stands still until a test moves it. A day is 1.0, so adding 600 * kSecond moves it
  // ten minutes on.
  TDateTime Now = 46000.5;
  std::vector<std::string> Liquidated, Commands, ActionsRun, Bin;
  std::vector<TDateTime> Wakes;
  std::vector<bool> ModeChanges;
  std::vector<std::string> Detached;
  int LiquidatorFades = 0, EmptyReports = 0, Opens = 0, NextIndex = 0, Recalculations = 0;
  std::vector<std::string> LogLines(TLogCategory iCategory) {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = Instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == iCategory) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }
};

}  // namespace tarvok::test
