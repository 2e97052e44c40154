// Tests of the playlist player and the player commands: volume lines in every notation, composite
// commands by state, OPTION switches, pre-fade listening, the fresh configuration and the device
// nodes with their readable paths.
#include "engine/ordinary_player_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "classes/configuration.h"
#include "classes/remote_controller.h"
#include "sound/device_fixtures.h"
#include "source_control_fixtures.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::TFakeCueSource;
using test::TSourceItem;

struct PlaylistPlayers : ::testing::Test {
  test::TControlWorld World;
  TRef<IMutex> PlaylistLock = TRef<IMutex>(MakeRef<TMutex>("playlist").Get());  // a playlist's
  // Fake outputs: the on-air and PFL sources of fake items record which device they were built for.
  TRef<test::TFakeOutput> OnAir = MakeRef<test::TFakeOutput>(World.Data(), "CARD:1");
  TRef<test::TFakeOutput> Phones = MakeRef<test::TFakeOutput>(World.Data(), "CARD:2");

  PlaylistPlayers() {
    World.Instance->SetOptions(0);
    World.Instance->SetEndMonDuration(10);
    World.Instance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(OnAir.Get())));
    World.Instance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(Phones.Get())));
    World.Instance->GetDeviceConfig()->UpdateDevices();
  }
  ~PlaylistPlayers() override { World.Instance->GetPlaybackDevices()->Clear(); }

  TRef<TOrdinaryPlayerControl> Player(int iIndex = 0, int iPlaylist = 0) {
    TRef<TOrdinaryPlayerControl> player = MakeRef<TOrdinaryPlayerControl>(World.Data(), PlaylistLock, iIndex, iPlaylist);
    player->SetPlayerCommandHandler(test::PassPlayerCommands);
    World.Controls.Observe(*player);
    return player;
  }
  // An item of 200 s whose sources are fakes; each build is recorded with its device.
  TRef<TSourceItem> Item() {
    TRef<TSourceItem> item = World.SourceItem();
    item->SetDuration(200);
    item->Builder = [this](TSourceItem& iItem, const TRef<IPlaybackDevice>& iDevice) {
      Built.push_back(test::IDOf(iDevice));
      Sources.push_back(MakeRef<TFakeCueSource>(World.Data(), iItem.AsItem(), 200));
      return TRef<IAudioSource>(Sources.back().Get());
    };
    return item;
  }
  TRef<IConfiguration> Config() { return World.Instance->GetConfig(); }

  std::vector<std::string> Built;
  std::vector<TRef<TFakeCueSource>> Sources;
};

TEST_F(PlaylistPlayers, VolumeLines) {
  struct Case {
    const char* Line;
    float Before, Expected;
  };
  const float fader64 = ScaleToDB(64.0f / 127.0f);
  const Case cases[] = {
      {"PLAYER 1-1 VOLUME 50%", 0, -6.0206f},
      {"PLAYER 1-1 VOLUME +10%", 0, 0.8279f},
      {"PLAYER 1-1 VOLUME -100%", 0, -999},
      {"PLAYER 1-1 VOLUME -50%", -6.0206f, -999},
      {"PLAYER 1-1 VOLUME -3.5", 0, -3.5f},
      {"PLAYER 1-1 VOLUME -3,5", 0, -3.5f},
      {"PLAYER 1-1 VOLUME 2", 0, 2},
      {"PLAYER 1-1 VOLUME 64/127", 0, fader64},
      {"PLAYER 1-1 VOLUME 127/64", -10, 0},  // a fraction above 1 stays at full fader
      {"PLAYER 1-1 VOLUME 64/127/dB/-60/6", 0, -60 + 64.0f / 127 * 66},
      {"PLAYER 1-1 VOLUME 64/127/dB", 0, -60 + 64.0f / 127 * 60},
      {"PLAYER 1-1 VOLUME 64/127/%", 0, GainToDB(64.0f / 127)},
      {"PLAYER 1-1 VOLUME 200/100/%", -10, 0},
      {"PLAYER 1-1 VOLUME 1/0", -10, -10},
      {"PLAYER 1-1 VOLUME 1/0/dB", -10, -10},
      {"PLAYER 1-10 VOLUME 50%", -10, -10},
      {"PLAYER 1-1 VOLUME loud", -10, -10},
      {"PLAYER 1-1 VOLUME 50% now", -10, -10},
  };
  TRef<TOrdinaryPlayerControl> player = Player();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    player->SetVolume(c.Before);
    player->ProcessCommand(c.Line);
    EXPECT_NEAR(player->GetVolume(), c.Expected, 1e-3);
  }
  // The remote controller's lines reach the player as "EXECUTE".
  player->SetVolume(0);
  World.Instance->GetRemoteController()->ExecuteCommand("PLAYER 1-1 VOLUME 50%; PLAYER 1-2 VOLUME 10%");
  World.SettleAll();
  EXPECT_NEAR(player->GetVolume(), -6.0206f, 1e-3);
}

TEST_F(PlaylistPlayers, CompositeCommandsByState) {
  const TPlayerState states[] = {psEmpty, psLoading, psLoaded, psPlaying, psFading, psEOF, psError, psPaused, psStopped};
  struct Case {
    TPlayerCommand Command;
    const char* Expected;  // one letter per state above: S start, P pause, T stop, F fade out
  };
  const Case cases[] = {
      {pcStartPause, "SSSPSPSSS"},     {pcPauseStop, "TTTPTTTTT"},    {pcStartPauseStop, "STSPTTTST"},
      {pcStartStop, "SSSTSTTTS"},      {pcStartFadeOut, "SSSFSFFFS"},
  };
  for (const Case& c : cases) {
    for (size_t s = 0; s < std::size(states); ++s) {
      SCOPED_TRACE(PlayerCommandToString(c.Command) + " in " + TEnum<TPlayerState>::ToKey(states[s]));
      const TPlayerCommand expected = c.Expected[s] == 'S'   ? pcStart
                                      : c.Expected[s] == 'P' ? pcPause
                                      : c.Expected[s] == 'T' ? pcStop
                                                             : pcFadeOut;
      EXPECT_EQ(ResolvePlayerCommand(c.Command, states[s], false), expected);
    }
  }
  EXPECT_EQ(ResolvePlayerCommand(pcPFLOnOff, psLoaded, false), pcPFLOn);
  EXPECT_EQ(ResolvePlayerCommand(pcPFLOnOff, psLoaded, true), pcPFLOff);
  EXPECT_EQ(ResolvePlayerCommand(pcReset, psPlaying, true), pcReset);

  // Through the player: the words of a command line, resolved against its state.
  TRef<TOrdinaryPlayerControl> player = Player();
  std::vector<TPlayerCommand> received;
  player->SetPlayerCommandHandler([&](TPlayerControl& iPlayer, TPlayerCommand iCommand) {
    received.push_back(iCommand);
    return test::PassPlayerCommands(iPlayer, iCommand);
  });
  player->DoOpen(Item()->AsItem(), false, nullptr);
  for (const char* line : {"PLAYER 1-1 START/PAUSE", "PLAYER 1-1 START/PAUSE", "PLAYER 1-1 START/STOP",
                           "PLAYER 1-1 RESET", "PLAYER 1-1 (none)", "PLAYER 1-1 JUMP"})
    player->ProcessCommand(line);
  EXPECT_THAT(received, ElementsAre(pcStart, pcPause, pcStop, pcReset, pcNone));
  EXPECT_EQ(player->GetState(), psLoaded);
}

TEST_F(PlaylistPlayers, OptionSwitches) {
  TRef<TOrdinaryPlayerControl> player = Player();
  const struct {
    const char* Line;
    bool Loop;
  } steps[] = {
      {"PLAYER 1-1 OPTION LoopAudio ON", true},      {"PLAYER 1-1 OPTION LoopAudio OFF", false},
      {"PLAYER 1-1 OPTION LoopAudio ON/OFF", true},  {"PLAYER 1-1 OPTION LOOPAUDIO ON/OFF", false},
      {"PLAYER 1-1 OPTION loopaudio on", true},      {"PLAYER 1-1 OPTION Loop Audio OFF", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Line);
    player->ProcessCommand(step.Line);
    EXPECT_EQ(player->GetOptions().Contains(poLoopAudio), step.Loop);
  }
  const TPlayerControlOptions before = player->GetOptions();
  player->ProcessCommand("PLAYER 1-1 OPTION Shuffle ON");
  player->ProcessCommand("PLAYER 1-1 OPTION LoopAudio MAYBE");
  EXPECT_EQ(player->GetOptions(), before);
  // The switch reaches a loaded item's source control.
  player->DoOpen(Item()->AsItem(), false, nullptr);
  player->ProcessCommand("PLAYER 1-1 OPTION HookMode ON");
  EXPECT_TRUE(player->GetOnAirSourceControl()->GetOptions().Contains(scoHookMode));
}

TEST_F(PlaylistPlayers, PreFadeListening) {
  World.Instance->GetDeviceConfig()->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Player0_0_PFL", "CARD:2");
  World.SettleAll();
  auto remotePFL = [&] { return World.Instance->GetRemoteController()->GetPFLCount(); };
  auto pflLines = [&] {
    std::vector<std::string> lines = World.TakeControls();
    std::erase_if(lines, [](const std::string& s) { return !s.starts_with("PLAYERCONTROL_PFL"); });
    return lines;
  };

  // An empty player: nothing, and no PFL source without an item.
  TRef<TOrdinaryPlayerControl> player = Player();
  player->SetPFL(true);
  EXPECT_FALSE(player->GetPFL());
  try {
    player->GetPFLSourceControl();
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Error opening PFL source: No item");
  }

  // Loaded: pre-listened on the PFL output from the start, once on and once off.
  player->DoOpen(Item()->AsItem(), false, nullptr);
  player->SetPFL(true);
  EXPECT_TRUE(player->GetPFL());
  EXPECT_THAT(Built, ElementsAre("CARD:1", "CARD:2"));
  EXPECT_EQ(player->GetPFLSourceControl()->GetState(), scsPlaying);
  EXPECT_EQ(remotePFL(), 1);
  player->SetPFL(true);
  player->SetPFL(false);
  player->SetPFL(false);
  EXPECT_THAT(pflLines(), ElementsAre("PLAYERCONTROL_PFLON 0 0 0", "PLAYERCONTROL_PFLOFF 0 0 0"));
  EXPECT_EQ(remotePFL(), 0);
  EXPECT_EQ(player->GetPFLSourceControl()->GetState(), scsStopped) << "kept without poPFLOutputPlayback";

  // Playing without poIndependentPFL: only the PFL source is built.
  TRef<TOrdinaryPlayerControl> second = Player(1);
  Built.clear();
  second->DoOpen(Item()->AsItem(), false, nullptr);
  second->Start();
  second->SetPFL(true);
  EXPECT_FALSE(second->GetPFL());
  EXPECT_THAT(Built, ElementsAre("CARD:1", "CARD:1")) << "the second player's PFL follows its on-air output";
  EXPECT_EQ(second->GetPFLSourceControl()->GetState(), scsStopped);

  // Playing with poIndependentPFL and poIndependentPFLEndMon: end monitoring beside the air.
  second->SetOptions(second->GetOptions() | TPlayerControlOptions{poIndependentPFL, poIndependentPFLEndMon});
  second->SetPFL(true);
  EXPECT_TRUE(second->GetPFL());
  EXPECT_EQ(second->GetState(), psPlaying);
  EXPECT_DOUBLE_EQ(Sources.back()->GetPosition(), 190);
  EXPECT_EQ(remotePFL(), 1);
  second->Close();
  EXPECT_EQ(remotePFL(), 0) << "closing switches PFL off";
  pflLines();

  // poPFLOutputPlayback: a loaded item on the on-air output; off drops the control.
  TRef<TOrdinaryPlayerControl> third = Player(2);
  third->SetOptions({poPFLOutputPlayback});
  Built.clear();
  third->DoOpen(Item()->AsItem(), false, nullptr);
  third->SetPFL(true);
  EXPECT_THAT(Built, ElementsAre("CARD:1", "CARD:1"));
  third->SetPFL(false);
  third->SetPFL(true);  // built again
  EXPECT_THAT(Built, ElementsAre("CARD:1", "CARD:1", "CARD:1"));
  third->SetPFL(false);
  EXPECT_EQ(third->GetState(), psLoaded);
  EXPECT_THAT(pflLines(), ElementsAre("PLAYERCONTROL_PFLON 0 0 2", "PLAYERCONTROL_PFLOFF 0 0 2",
                                      "PLAYERCONTROL_PFLON 0 0 2", "PLAYERCONTROL_PFLOFF 0 0 2"));

  // A PFL build that raises: the cause in the text, no control kept.
  TRef<TOrdinaryPlayerControl> fourth = Player(3);
  TRef<TSourceItem> item = Item();
  fourth->DoOpen(item->AsItem(), false, nullptr);
  item->Builder = [](TSourceItem&, const TRef<IPlaybackDevice>&) -> TRef<IAudioSource> {
    throw EMessage("Device busy");
  };
  try {
    fourth->SetPFL(true);
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Error opening PFL source: Device busy");
  }
  EXPECT_FALSE(fourth->GetPFL());
  EXPECT_EQ(remotePFL(), 0);
}

TEST_F(PlaylistPlayers, AFreshConfigurationAndItsKeys) {
  TRef<TOrdinaryPlayerControl> a = Player(0), b = Player(1), e = Player(4, 1);
  EXPECT_EQ(a->GetCaption(), "A");
  EXPECT_EQ(b->GetCaption(), "B");
  EXPECT_EQ(e->GetCaption(), "E");
  EXPECT_EQ(a->GetColor(), 0xFFu);
  EXPECT_EQ(b->GetColor(), 0xF0CAA6u);
  EXPECT_EQ(e->GetColor(), 0xFFu);
  EXPECT_EQ(a->GetEOFWarning(), 0);
  EXPECT_EQ(a->GetFadeDuration(), 0);
  EXPECT_EQ(a->GetOptions().ToMask(), 0x12C79u);
  EXPECT_EQ(a->GetRuntimeOptions(), TPlayerControlOptions::All());
  EXPECT_EQ(a->GetAutoLoadItemTypes(), TPlaylistItemTypes::All());
  EXPECT_EQ(b->GetCommandID(), "PLAYER 1-2");
  EXPECT_EQ(e->GetCommandID(), "PLAYER 2-5");
  EXPECT_EQ(e->GetPlaybackControlIndex(), 1);
  EXPECT_EQ(DefaultPlayerName(26), "26");

  struct Case {
    const char* Key;
    const char* Value;
    std::function<bool(TOrdinaryPlayerControl&)> Check;
  };
  const Case cases[] = {
      {"FadeDuration", "1500", [](TOrdinaryPlayerControl& p) { return p.GetFadeDuration() == 1.5; }},
      {"EOFWarning", "12", [](TOrdinaryPlayerControl& p) { return p.GetEOFWarning() == 12; }},
      {"Name", "Studio", [](TOrdinaryPlayerControl& p) { return p.GetCaption() == "Studio"; }},
      {"AutoLoadItemTypes", "-", [](TOrdinaryPlayerControl& p) { return p.GetAutoLoadItemTypes().Empty(); }},
      {"AutoLoadItemTypes", "All",
       [](TOrdinaryPlayerControl& p) { return p.GetAutoLoadItemTypes() == TPlaylistItemTypes::All(); }},
      {"AutoLoadItemTypes", "Music, Jingle",
       [](TOrdinaryPlayerControl& p) { return p.GetAutoLoadItemTypes() == (TPlaylistItemTypes{pitMusic, pitJingle}); }},
      {"LoopAudio", "on", [](TOrdinaryPlayerControl& p) { return p.GetOptions().Contains(poLoopAudio); }},
      {"AutoLoad", "off", [](TOrdinaryPlayerControl& p) { return !p.GetOptions().Contains(poAutoLoad); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value);
    Config()->WriteString(ccMain, "Player0_5", c.Key, c.Value);
    TRef<TOrdinaryPlayerControl> player = Player(5);
    EXPECT_TRUE(c.Check(*player));
    Config()->EraseSection(ccMain, "Player0_5");
  }
}

TEST_F(PlaylistPlayers, DeviceNodes) {
  TRef<TOrdinaryPlayerControl> player = Player(1);
  TRef<IAudioDeviceConfig> config = World.Instance->GetDeviceConfig();
  std::map<std::string, std::string> paths;
  for (int i = 0; i < config->GetNodeCount(); ++i) paths[config->GetNode(i).ID] = config->GetNode(i).ReadablePath;
  EXPECT_EQ(paths["Player0_1"], "Playlist 1\\Player 2\\Playback");
  EXPECT_EQ(paths["Player0_1_PFL"], "Playlist 1\\Player 2\\PFL");
  // The PFL output follows the on-air assignment until it is assigned itself.
  config->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Player0_1", "CARD:2");
  EXPECT_EQ(test::IDOf(config->GetPlaybackDevice("Player0_1_PFL")), "CARD:2");
  config->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Player0_1_PFL", "CARD:1");
  config->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Player0_1", "CARD:2");
  EXPECT_EQ(test::IDOf(config->GetPlaybackDevice("Player0_1_PFL")), "CARD:1");
}

}  // namespace
}  // namespace tarvok
