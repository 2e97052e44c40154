// Fixtures of the template and logging-target tests: an instance whose corrected clock the test
// sets, a file item with tags, an item that is not cueable, and an engine of playlists whose next
// index the test sets.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "classes/list_fixtures.h"
#include "platform/datetime.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playable_item.h"
#include "playlist/playback_control.h"
#include "playlist/playlist_test_instance.h"
#include "services/service_lists.h"
#include "support/stub_engine.h"
#include "test_util.h"

namespace tarvok::test {

class TClockInstance : public TPlaylistTestInstance {
 public:
  explicit TClockInstance(const std::string& iRoot) : TPlaylistTestInstance(iRoot, "playout") {}
  TDateTime FakeNow() override { return Now.load(); }
  std::atomic<TDateTime> Now{EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 0)};
};

// A file item whose tags the test sets.
class TSongItem : public TFilePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TSongItem, ClassIDAttribute("Song"), ClassDescriptionAttribute("Song"))
  TARVOK_SERIALIZABLE(TSongItem, TFilePlaylistItem)
 public:
  using TFilePlaylistItem::TFilePlaylistItem;
  std::string GetFileTagData(const std::string& iTag) override {
    auto found = Tags.find(iTag);
    return found == Tags.end() ? std::string() : found->second;
  }
  std::map<std::string, std::string> Tags;
};

// Neither cueable nor a file.
class TSpotItem : public TPlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TSpotItem, ClassIDAttribute("Spot"), ClassDescriptionAttribute("Spot"))
  TARVOK_SERIALIZABLE(TSpotItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
};

class TTestPlaybackControl : public TPlaylist, public virtual IPlaybackControl {
 public:
  using TPlaylist::TPlaylist;
  int GetNextIndex() override { return NextIndex; }
  int NextIndex = 0;

  // Without players: nothing plays, nothing is held.
  void GetItemPlaybackState(int, TPlaybackState& oState, int& oPlayerIndex, TTimeValue& oPosition) override {
    oState = pbsNone;
    oPlayerIndex = -1;
    oPosition = -1;
  }
  bool GetAutomation() override { return false; }
  void SetAutomation(bool) override {}
  void AutomationPlay() override {}
  void AutomationStop() override {}
  void AutomationNext() override {}
  // (Engine types, incomplete here: these raise rather than return.)
  TRef<ISourceControl> GetSourceControl(int) override { throw EMessage("No source controls"); }
  TRef<IActivePlaylistItemMetadata> GetActivePlaylistItemMetadata(int) override { throw EMessage("No metadata"); }
  int32_t GetIndex() override { return 0; }
  int GetPlayerCount() override { return 0; }
  void SetPlayerCount(int) override {}
  TRef<IPlaylistPlayerControl> GetPlayer(int) override { throw ERangeError("No players"); }
  int GetPlayerOfItem(const TRef<IPlaylistItem>&) override { return -1; }
  bool IsPlaying() override { return false; }
  void ReleaseBackgroundSources() override {}
  int32_t GetMaxHistoryCount() override { return 0; }
  void SetMaxHistoryCount(int32_t) override {}
  TTimeValue GetRemainingDuration() override { return 0; }
  TPlaybackControlOptions GetOptions() override { return {}; }
  void SetOptions(const TPlaybackControlOptions&) override {}
  void MoveToHistory(const TRef<IPlaylistItem>&) override {}
  void RecycleFromHistory(const TRef<IPlaylistItem>&) override {}
  void SkipTo(const TRef<IPlaylistItem>&) override {}
  void LoadFromXMLEx(const TRef<ISXMLNode>&) override { throw EMessage("No desktop"); }
  TRef<ISXMLNode> SaveAsXMLEx(const TRef<ISXMLDocument>&) override { throw EMessage("No desktop"); }

 protected:
  // The tests set the entries' status flags themselves; no time calculation overwrites them.
  void CalculateTimes(TDateTime) override {}
};

class TTestEngine : public TStubEngine {
 public:
  int32_t GetPlaybackControlCount() override { return static_cast<int32_t>(Playlists.size()); }
  TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) override {
    return TRef<IPlaybackControl>(Playlists.at(iIndex).Get());
  }
  std::vector<TRef<TTestPlaybackControl>> Playlists;
};

// An instance on a fresh root folder (not initialized) with the clock at 2024-03-05 07:08:09.
struct TTemplateInstance {
  // iRegions: the names of regions 1 and up.
  explicit TTemplateInstance(const std::vector<std::string>& iRegions = {}) {
    std::filesystem::create_directories(Root / "config");
    std::string ini = "[Regions]\n";
    for (size_t i = 0; i < iRegions.size(); ++i) ini += "Item" + std::to_string(i + 1) + "=" + iRegions[i] + "\n";
    WriteFile(Root / "config" / "Tarvok.ini", ini);
    Instance = TRef<TClockInstance>::Adopt(new TClockInstance(Root.Path().string()));
  }
  ~TTemplateInstance() {
    // The engine's playlists hold items, which hold the instance.
    for (const TRef<TTestEngine>& engine : Engines) {
      Instance->GetClients()->Remove(static_cast<IEngine*>(engine.Get()));
      engine->Playlists.clear();
    }
    Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->Finalize();
  }
  TRef<ITarvokInstance> Tarvok() const { return TRef<ITarvokInstance>(Instance.Get()); }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(Instance.Get()); }

  TRef<TSongItem> Song(const std::string& iTitle, TPlaylistItemType iType = pitMusic) {
    TRef<TSongItem> item = MakeRef<TSongItem>(Data());
    item->SetTitle(iTitle);
    item->SetItemType(iType);
    return item;
  }
  // Registers an engine with the instance.
  TRef<TTestEngine> Engine() {
    TRef<TTestEngine> engine = MakeRef<TTestEngine>();
    Instance->GetClients()->AddStrong(TRef<IInterface>(static_cast<IEngine*>(engine.Get())));
    Engines.push_back(engine);
    return engine;
  }

  TempDir Root;
  TRef<TClockInstance> Instance;
  std::vector<TRef<TTestEngine>> Engines;
};

}  // namespace tarvok::test
