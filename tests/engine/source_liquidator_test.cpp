// Tests of the source liquidator: it keeps playing controls until their end, ignores others, fades
// them by the items' options and lets them all go at once.
#include "engine/source_liquidator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/ordinary_player_control.h"
#include "source_control_fixtures.h"

namespace tarvok {
namespace {

using test::TFakeCueSource;
using test::TSourceItem;

struct Liquidator : ::testing::Test {
  test::TControlWorld World;
  TOwned<TSourceLiquidator> Held = MakeOwned<TSourceLiquidator>(World.Data());

  // A playing on-air control of a fake 200 s item with the given options.
  TRef<TOnAirSourceControl> Playing(TRef<TFakeCueSource>& oSource, TPlaylistItemOptions iOptions = {}) {
    TRef<TSourceItem> item = World.FakeItem(200, oSource, {{ptCueOut, 180}, {ptStartNext, 170}});
    item->SetOptions(iOptions);
    TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(item);
    control->Play();
    return control;
  }
};

TEST_F(Liquidator, KeepsAPlayingControlUntilItsEnd) {
  TRef<TFakeCueSource> source;
  TRef<TOnAirSourceControl> control = Playing(source);
  Held->AddSourceControl(TRef<ISourceControl>(control.Get()));
  Held->AddSourceControl(TRef<ISourceControl>(control.Get()));
  EXPECT_EQ(Held->GetCount(), 1);
  control = nullptr;  // the liquidator's reference keeps it sounding
  source->Reach(ptStartNext);
  World.SettleAll();
  EXPECT_EQ(Held->GetCount(), 1);
  source->Reach(ptCueOut);
  World.SettleAll();
  EXPECT_EQ(Held->GetCount(), 0);

  // Stopped or paused by the player that still holds it: let go, since no end will come.
  for (const bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "paused" : "stopped");
    TRef<TFakeCueSource> held;
    TRef<TOnAirSourceControl> reused = Playing(held);
    Held->AddSourceControl(TRef<ISourceControl>(reused.Get()));
    reused->FadeOut();
    World.SettleAll();
    EXPECT_EQ(Held->GetCount(), 1) << "a fade still sounds";
    if (pause)
      reused->Pause();
    else
      reused->Stop();
    World.SettleAll();
    EXPECT_EQ(Held->GetCount(), 0);
  }

  // Not playing: ignored.
  TRef<TFakeCueSource> other;
  TRef<TOnAirSourceControl> stopped = Playing(other);
  stopped->Stop();
  Held->AddSourceControl(TRef<ISourceControl>(stopped.Get()));
  Held->AddSourceControl(nullptr);
  EXPECT_EQ(Held->GetCount(), 0);
}

TEST_F(Liquidator, FadesByTheItemsOptionsUnlessForced) {
  struct Case {
    const char* Name;
    TPlaylistItemOptions Options;
    bool AfterStartNext, Force, Fades;
  };
  const Case cases[] = {
      {"plain", {}, false, false, true},
      {"no fade-out", {pioNoFadeOut}, false, false, false},
      {"no fade-out, forced", {pioNoFadeOut}, false, true, true},
      {"no fade-out after start-next, before it", {pioNoFadeOutAfterStartNext}, false, false, true},
      {"no fade-out after start-next, after it", {pioNoFadeOutAfterStartNext}, true, false, false},
      {"no fade-out after start-next, forced", {pioNoFadeOutAfterStartNext}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TFakeCueSource> source;
    TRef<TOnAirSourceControl> control = Playing(source, c.Options);
    if (c.AfterStartNext) source->Reach(ptStartNext);
    World.SettleAll();
    Held->AddSourceControl(TRef<ISourceControl>(control.Get()));
    Held->FadeOutAll(c.Force);
    EXPECT_EQ(control->GetState(), c.Fades ? scsFading : scsPlaying);
    Held->ReleaseAll();
    EXPECT_EQ(Held->GetCount(), 0);
  }
}

TEST_F(Liquidator, TakesOverOnlyAPlayerThatPlays) {
  TRef<TOrdinaryPlayerControl> player =
      MakeRef<TOrdinaryPlayerControl>(World.Data(), TRef<IMutex>(MakeRef<TMutex>("playlist").Get()), 0, 0);
  player->SetPlayerCommandHandler([](TPlayerControl& iPlayer, TPlayerCommand iCommand) {
    return iCommand == pcStart ? iPlayer.DoStart() : false;
  });
  TRef<TFakeCueSource> source;
  player->DoOpen(World.FakeItem(200, source)->AsItem(), false, nullptr);
  Held->SucceedPlayerControl(TRef<IPlayerControl>(static_cast<IPlayerControl*>(player.Get())));
  EXPECT_EQ(Held->GetCount(), 0) << "loaded, not playing";
  player->Start();
  Held->SucceedPlayerControl(TRef<IPlayerControl>(static_cast<IPlayerControl*>(player.Get())));
  EXPECT_EQ(Held->GetCount(), 1);
  player->DoClose();  // the player is reused; the sound goes on in the liquidator
  EXPECT_TRUE(source->GetIsPlaying());
  Held->ReleaseAll();
  EXPECT_EQ(Held->GetCount(), 0);
}

}  // namespace
}  // namespace tarvok
