// The fixture of the playlist view's tests: a playout root, the instance over it, the engine with
// its playlists on the silent output, and a view of the first playlist; items of silence, the
// view's options, the gap before an entry, and a wait that turns the event loop.
//
//   class MyViewTest : public test::TPlaybackViewTest {};      // 1 playlist of 2 players
//   TEST_F(MyViewTest, X) { MakeView(); Add(Dummy("A")); ... }
#pragma once

#include <QSize>

#include <functional>
#include <optional>
#include <string>

#include "engine/playback_control.h"
#include "engine/playback_engine.h"
#include "gui/base/playout_fixtures.h"
#include "gui/playlist/playback_tree_view.h"
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"
#include "playlist/simple_items.h"

namespace tarvok::test {

class TPlaybackViewTest : public ::testing::Test {
 protected:
  explicit TPlaybackViewTest(int iPlaylists = 1, int iPlayers = 2) : Root(iPlaylists, iPlayers) {
    EnsureGuiApplication();
  }
  ~TPlaybackViewTest() override {
    delete View;
    if (Engine) Engine->Finalize();
    Engine = nullptr;
    Control = nullptr;
    World.reset();
    // As the program does before it ends: a playlist that a message thread still held goes there,
    // and its threads end before the next test (or the process's own end) begins.
    EXPECT_TRUE(WaitUntilPlaybackControlsDestroyed(std::chrono::seconds(30))) << "a playlist outlived its test";
  }

  // The instance over Root (write its files first), the engine, and a view of playlist 1.
  void MakeView(QSize iSize = QSize(800, 500)) {
    World.emplace(Root);
    Engine = TPlaybackEngine::Create(Data());
    Engine->Initialize();
    Control = Engine->GetPlaybackControl(0);
    View = new gui::TPlaybackTreeView(nullptr, Data(), Control);
    View->resize(iSize);
  }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(World->Instance.Get()); }
  IModelCreators& Creators() { return *Data()->GetFactory()->GetModelCreators(); }
  // A playable entry of its own length: silence.
  TRef<IPlaylistItem> Dummy(const std::string& iTitle, TTimeValue iDuration = 60) {
    TRef<IPlaylistItem> item(Creators().CreateSilencePlaylistItem(Data()).Get());
    item->SetTitle(iTitle);
    item->SetDuration(iDuration);
    return item;
  }
  void Add(const TRef<IPlaylistItem>& iItem) { Control->Add(TRef<IInterface>(iItem.Get())); }
  // Turns the event loop until iDone holds or iMs pass.
  bool Until(const std::function<bool()>& iDone, int iMs = 30000) { return ProcessEventsUntil(iDone, iMs); }
  // Lets the queue deliver what the playlist posted, and the view finish the work it noted (it comes
  // back later to a playlist that another thread held).
  void Settle(int iMs = 150) {
    ProcessEventsUntil([] { return false; }, iMs);
    ProcessEventsUntil([&] { return !View || !View->HasPendingWork(); }, 30000);
  }
  void SetOption(gui::TPlaylistGUIOption iOption, bool iOn) {
    gui::TPlaylistGUIOptions options = View->Options();
    if (iOn)
      options.Include(iOption);
    else
      options.Exclude(iOption);
    View->SetOptions(options);
  }
  // A real gap of iSeconds before entry iIndex (0: none), as the playlist's own time calculation
  // finds it at every pass: entry iIndex - 1, an item with a timeline, starts at a hard fixed time
  // (12:00:00) and entry iIndex at a hard fixed time iSeconds after its end. The view hears of it
  // through the queue: wait for the rows.
  void MakeGap(int iIndex, TTimeValue iSeconds) {
    constexpr TDateTime kNoon = 0.5;
    TRef<IPlaylistItem> before = Control->GetItem(iIndex - 1);
    TRef<IPlaylistItem> fixed = Control->GetItem(iIndex);
    before->SetTiming(timHard);
    before->SetFixTime(kNoon);
    fixed->SetTiming(timHard);
    fixed->SetFixTime(kNoon + (before->GetEffectivePlaybackDuration() + iSeconds) / 86400.0);
  }
  // The gap before entry iIndex as the time calculation gives it, told to the view as the playlist
  // tells it (a metadata change). A calculation still under way may overwrite the value: it is
  // given again until it holds.
  void SetUnderrun(int iIndex, TTimeValue iSeconds) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      Control->GetMetadata(iIndex)->SetCalculatedDuration(cdtUnderrun, iSeconds);
      View->HandleMessage(NewMessage("PLAYLIST_METADATACHANGE", Supports<IObservable>(Control)->GetObjectID(),
                                     {Variant(int64_t(Supports<IObservable>(Control->GetItem(iIndex))->GetObjectID()))}));
      if (Control->GetMetadata(iIndex)->GetCalculatedDuration(cdtUnderrun) == iSeconds) return;
      Settle(50);
    }
  }

  TPlayoutRoot Root;
  std::optional<TPlayoutInstance> World;
  TRef<TPlaybackEngine> Engine;
  TRef<IPlaybackControl> Control;
  gui::TPlaybackTreeView* View = nullptr;
};

}  // namespace tarvok::test
