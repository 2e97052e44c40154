// Tests of the DSP plug-in bases: attachment with the Enabled switch as bypass, meters, the parameter
// block of effect plug-ins, batched parameter changes and the logging of a refused block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dsp_fixtures.h"
#include "processing/dsp_plugin.h"

namespace tarvok {
namespace {

using test::TDSPFixture;
using test::TTestBlockPlugin;
using test::TTestGainPlugin;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TDSPPluginTest = TDSPFixture;

// One plug-in goes through all the steps, so each row starts from the state the row before it
// left. Moving or removing a row changes what the later ones test.
TEST_F(TDSPPluginTest, AttachDetachAndTheEnabledSwitch) {
  // A second channel of the same silent output.
  TRef<TBassNoAudioMixer> other = MakeRef<TBassNoAudioMixer>(Data(), 500, [] { return std::chrono::nanoseconds(0); });
  // The handle is needed before the table is built, because the rows copy it as an expected value.
  // The device is released at the end of the test.
  const DWORD otherChannel = other->AcquireDevice(0);

  struct Step {
    const char* What;
    std::function<void(TTestGainPlugin&)> Do;
    DWORD Channel;                // the stored channel afterwards
    std::vector<int> OnChannel;   // priorities on the fixture's channel
    std::vector<int> OnOther;     // priorities on the other channel
    bool Installed;
  };
  // The first two rows belong together: Attach on a disabled plug-in leaves both channels empty,
  // yet the following SetEnabled needs no channel or priority, since it installs at the stored -6.
  // Disabling then acts as a bypass that keeps the stored channel, unlike Detach, which sets it to
  // 0.
  const std::vector<Step> steps = {
      {"a disabled plug-in stores channel and priority and installs nothing",
       [&](TTestGainPlugin& p) { p.Attach(Channel, -6); }, Channel, {}, {}, false},
      {"enabling installs it there", [](TTestGainPlugin& p) { p.SetEnabled(true); }, Channel, {-6}, {}, true},
      {"disabling removes it and keeps the channel", [](TTestGainPlugin& p) { p.SetEnabled(false); }, Channel, {}, {},
       false},
      {"enabled again", [](TTestGainPlugin& p) { p.SetEnabled(true); }, Channel, {-6}, {}, true},
      {"re-attaching to another channel removes it first",
       [&](TTestGainPlugin& p) { p.Attach(otherChannel, -3); }, otherChannel, {}, {-3}, true},
      {"attaching again to the same channel installs it once",
       [&](TTestGainPlugin& p) { p.Attach(otherChannel, -3); }, otherChannel, {}, {-3}, true},
      {"attaching to channel 0 removes it", [](TTestGainPlugin& p) { p.Attach(0, -3); }, 0, {}, {}, false},
      {"attached while enabled installs at once", [&](TTestGainPlugin& p) { p.Attach(Channel, 0); }, Channel, {0}, {},
       true},
      {"detaching removes it", [](TTestGainPlugin& p) { p.Detach(); }, 0, {}, {}, false},
  };
  TRef<TTestGainPlugin> plugin = Plugin<TTestGainPlugin>(-6, false);
  // A plug-in that is attached directly, without a chain, is made active first, here and in the
  // other tests that do so.
  plugin->SetActive(true);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    step.Do(*plugin);
    EXPECT_EQ(plugin->GetAttachedChannel(), step.Channel);
    EXPECT_EQ(Priorities(Channel), step.OnChannel);
    EXPECT_EQ(Priorities(otherChannel), step.OnOther);
    // The effect handle is non-zero exactly while the effect is installed, whereas the attached
    // channel is also kept while the plug-in is disabled.
    EXPECT_EQ(plugin->GetFX() != 0, step.Installed);
  }
  // The 0 comes from the last Attach in the table, not from the -6 or -3 of the earlier rows.
  EXPECT_EQ(plugin->GetAttachedPriority(), 0) << "the priority stays with a detached plug-in";
  other->ReleaseDevice(0);
}

// The meters take the priorities next to the plug-in's own: for -3 these are -2 and -4. BASS runs
// higher priorities first, so the one at -2 sees the signal before the effect and the one at -4
// sees it afterwards.
TEST_F(TDSPPluginTest, MetersSitAroundThePlugin) {
  TRef<TTestGainPlugin> plugin = Plugin<TTestGainPlugin>();
  EXPECT_FALSE(plugin->GetLevelBefore()) << "detached";
  EXPECT_FALSE(plugin->GetLevelAfter()) << "detached";
  plugin->SetActive(true);
  plugin->Attach(Channel, -3);
  {
    // The references keep the meters on the channel, and leaving the block releases both.
    TRef<ILevelInfo> before = plugin->GetLevelBefore();
    TRef<ILevelInfo> after = plugin->GetLevelAfter();
    ASSERT_TRUE(before && after);
    EXPECT_THAT(Priorities(Channel), ElementsAre(-2, -3, -4));
  }
  EXPECT_THAT(Priorities(Channel), ElementsAre(-3)) << "a released meter leaves the channel";
  plugin->Detach();
}

TEST_F(TDSPPluginTest, TheChannelWordStandsWhereTheClassSays) {
  TRef<TTestBlockPlugin> plugin = MakeRef<TTestBlockPlugin>(Data());
  std::vector<int32_t> words;
  plugin->SetChannelPos(0);
  // Block returns the words as floats and also hands them out as integers. The channel word has to
  // be checked as an integer: the bits of -1 read as a float are NaN, which compares equal to
  // nothing.
  std::vector<float> block = plugin->Block(words);
  ASSERT_EQ(block.size(), 4u);
  EXPECT_EQ(words[0], -1);
  EXPECT_FLOAT_EQ(block[1], 0.5f);
  // The parameters are 0.5, -6 and -3. The second is sent as a gain, 10^(-6/20) = 0.501, and the
  // third goes out unchanged.
  EXPECT_NEAR(block[2], 0.501, 0.001) << "ptDBAsLinear -6 dB";
  EXPECT_FLOAT_EQ(block[3], -3.0f) << "ptDB stays in dB";

  // With three parameters, position 3 is the end of the block, and the parameters move to the
  // front by one word.
  plugin->SetChannelPos(3);
  block = plugin->Block(words);
  ASSERT_EQ(block.size(), 4u);
  EXPECT_FLOAT_EQ(block[0], 0.5f);
  EXPECT_EQ(words[3], -1) << "after the last parameter";
}

TEST_F(TDSPPluginTest, DBAsLinearReachesTheEffectAsGain) {
  struct Case {
    double DB;
    double Gain;
    double Tolerance;
  };
  TRef<TTestBlockPlugin> plugin = MakeRef<TTestBlockPlugin>(Data());
  // With the channel word last, parameter 1 is also word 1 of the block, which the loop below
  // relies on.
  plugin->SetChannelPos(3);
  // From -999 dB downwards the gain is exactly 0, and 0 dB gives exactly 1, hence the tolerances
  // of 0. The others follow 10^(dB/20): 6 dB gives 1.995.
  for (const Case& c : {Case{-999, 0.0, 0}, Case{-1200, 0.0, 0}, Case{0, 1.0, 0}, Case{-6, 0.501, 0.0005},
                        Case{6, 1.995, 0.0005}}) {
    SCOPED_TRACE(c.DB);
    plugin->SetParameter(1, c.DB);
    std::vector<int32_t> words;
    EXPECT_NEAR(plugin->Block(words)[1], c.Gain, c.Tolerance);
  }
}

TEST_F(TDSPPluginTest, ParameterChangesOfOneUpdateApplyOnce) {
  TRef<TTestGainPlugin> plugin = Plugin<TTestGainPlugin>();
  plugin->SetActive(true);
  plugin->Attach(Channel, 0);
  // Attaching may already have applied the parameters, so the count starts again from here.
  plugin->Applied = 0;

  // Changes between BeginUpdate and EndUpdate are held back, and EndUpdate applies the last state
  // once.
  plugin->BeginUpdate();
  plugin->SetParameter(0, -3.0);
  plugin->SetParameter(0, -4.0);
  plugin->EndUpdate();
  EXPECT_EQ(plugin->Applied, 1) << "two changes in one update";

  // A value equal to the stored one is not sent again, even when it arrives as another Variant
  // type, so the count stays at 1.
  plugin->SetParameter(0, -4.0);
  plugin->SetParameter(0, int32_t(-4));
  EXPECT_EQ(plugin->Applied, 1) << "the value it already has, as a double or an integer";
  EXPECT_EQ(plugin->GetParameter(0), Variant(-4.0));

  plugin->SetAllParameters({-5.0});
  EXPECT_EQ(plugin->Applied, 2);
  plugin->Detach();
}

TEST_F(TDSPPluginTest, AShortValueArrayTakesTheValuesBeforeTheGap) {
  TRef<TTestBlockPlugin> plugin = MakeRef<TTestBlockPlugin>(Data());
  // Two values are given for three parameters. The first two are taken over before the error is
  // raised and the third keeps its -3, so a caller that catches ERangeError holds a partly changed
  // plug-in.
  EXPECT_THROW(plugin->SetAllParameters({0.25, -12.0}), ERangeError);
  EXPECT_EQ(plugin->GetAllParameters(), (TDSPParameterValues{0.25, -12.0, -3.0}));
  // Valid indexes run from 0 to 2, so 3 is the first one past the end.
  EXPECT_THROW(plugin->GetParameter(3), ERangeError);
  EXPECT_THROW(plugin->SetParameter(-1, 1.0), ERangeError);
}

TEST_F(TDSPPluginTest, ARefusedBlockIsLoggedAndNotRaised) {
  // A decoding channel of its own, freed under the installed effect: the layer refuses the block.
  TRef<TBassNoAudioMixer> doomed = MakeRef<TBassNoAudioMixer>(Data(), 500, [] { return std::chrono::nanoseconds(0); });
  const DWORD channel = doomed->AcquireDevice(0);
  TRef<TTestGainPlugin> plugin = Plugin<TTestGainPlugin>(-6);
  plugin->SetActive(true);
  plugin->Attach(channel, 0);
  // Without an installed effect SetParameter would have nothing to send, and no refusal could be
  // seen.
  ASSERT_NE(plugin->GetFX(), 0u);
  doomed->ReleaseDevice(0);
  // Dropping the reference after the release makes the channel go away. The plug-in isn't told and
  // still holds its effect handle, so its next change is sent to something that no longer exists.
  doomed = nullptr;
  BASS_CHANNELINFO info{};
  ASSERT_FALSE(BASS_ChannelGetInfo(channel, &info)) << "the channel is gone";

  EXPECT_NO_THROW(plugin->SetParameter(0, -12.0));
  EXPECT_TRUE(Instance->Logged(lcError, "BASS_FXSetParameters: "));
  // The entry names the plug-in and lists the refused block in its order: the channel word -1
  // first, then -12 dB as a gain, 10^(-12/20) = 0.251188.
  EXPECT_TRUE(Instance->Logged(lcError, " (Test gain). Parameters: -1 0.251188"));
}

}  // namespace
}  // namespace tarvok
