// Tests of DSP chains on a channel: priorities of plug-ins and meters, failing plug-ins, and the
// chain's configuration as numbered sections.
#include <clocale>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "classes/configuration.h"
#include "classes/run_tool.h"
#include "dsp_fixtures.h"
#include "processing/dsp_plugin_list.h"

namespace tarvok {
namespace {

using test::gDSPEvents;
using test::TDSPFixture;
using test::TTestFailingPlugin;
using test::TTestGainPlugin;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TDSPChainTest = TDSPFixture;

// A chain puts its plug-ins three priorities apart: 0, -3, -6. The gap leaves room for a meter
// directly above and directly below each of them, so meters can come and go without moving a
// plug-in.
TEST_F(TDSPChainTest, PluginsAndMetersTakeTheirPriorities) {
  TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(Data());
  EXPECT_FALSE(chain->GetLevelBefore()) << "detached";
  EXPECT_FALSE(chain->GetLevelAfter()) << "detached";
  // The vector keeps its own references, so a plug-in can still be asked for its state after the
  // chain has dropped it.
  std::vector<TRef<TTestGainPlugin>> plugins;
  for (int i = 0; i < 3; ++i) {
    plugins.push_back(Plugin<TTestGainPlugin>(-i));
    chain->Add(TRef<IInterface>(static_cast<IBassStreamDSPPlugin*>(plugins.back().Get())));
  }
  chain->Attach(Channel);
  EXPECT_THAT(Priorities(Channel), ElementsAre(0, -3, -6));
  {
    // The four meters live as long as these references, and the block's end takes them off the
    // channel again. The chain's own meters stand outside all the plug-ins, at 1 and -999. Those
    // of the second plug-in, which sits at -3, stand at -2 and -4.
    TRef<ILevelInfo> chainBefore = chain->GetLevelBefore();
    TRef<ILevelInfo> chainAfter = chain->GetLevelAfter();
    TRef<ILevelInfo> before = plugins[1]->GetLevelBefore();
    TRef<ILevelInfo> after = plugins[1]->GetLevelAfter();
    EXPECT_THAT(Priorities(Channel), ElementsAre(1, 0, -2, -3, -4, -6, -999));
  }
  // Taking the events empties the record, so the next Take shows just what the second Attach
  // caused.
  gDSPEvents.Take();
  chain->Attach(Channel);
  EXPECT_THAT(gDSPEvents.Take(), IsEmpty()) << "the same channel again changes nothing";

  // Deleting the middle plug-in closes the gap: the last one moves up from -6 to -3. A chain that
  // is attached therefore renumbers what follows a deleted entry.
  chain->Delete(1);
  EXPECT_THAT(Priorities(Channel), ElementsAre(0, -3));
  EXPECT_EQ(plugins[2]->GetAttachedPriority(), -3);
  EXPECT_EQ(plugins[1]->GetAttachedChannel(), 0u) << "a plug-in that leaves the chain is detached";
  EXPECT_EQ(plugins[1]->GetFX(), 0u);

  chain->Detach();
  EXPECT_THAT(Priorities(Channel), IsEmpty());
  EXPECT_FALSE(chain->GetLevelAfter());
  EXPECT_EQ(plugins[0]->GetAttachedChannel(), 0u);
}

// The failing plug-in is the second of three. It keeps its place in the numbering although nothing
// is installed for it, so the third stays at -6 instead of moving up to -3 as it would after a
// Delete.
TEST_F(TDSPChainTest, APluginThatFailsIsLoggedAndTheRestStay) {
  TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(Data());
  chain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(Plugin<TTestGainPlugin>().Get())));
  chain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(MakeRef<TTestFailingPlugin>(Data()).Get())));
  chain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(Plugin<TTestGainPlugin>().Get())));
  chain->Attach(Channel);
  EXPECT_TRUE(Instance->Logged(lcError, "Error initializing sound processing plugin Test failing: no room for it"));
  EXPECT_THAT(Priorities(Channel), ElementsAre(0, -6));
  EXPECT_EQ(chain->GetChannel(), Channel) << "the chain stays attached";
  chain->Detach();
}

// The chain as an owner stores it: numbered sections with "Type" first, floats with "." whatever the
// locale; read back under another locale it gives the same values.
TEST_F(TDSPChainTest, TheConfigurationIsLocaleFreeAndReadableByOtherTools) {
  // setlocale returns a pointer into storage that a later call may overwrite, so the name is
  // copied before the locale is changed.
  const std::string oldLocale = std::setlocale(LC_ALL, nullptr);
  ASSERT_TRUE(test::UseGermanNumbers()) << "no locale with a decimal comma";
  TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(Data());
  // -15 and -6.5 are exact as floats and 0.01 is not, so the first value shows the rounding of a
  // stored parameter.
  const std::vector<double> gains = {0.01, -15, -6.5};
  for (double gain : gains) chain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(Plugin<TTestGainPlugin>(gain).Get())));
  Instance->GetConfig()->WriteMultiSectionValues("encoder", "MasterDSPPlugin", chain->GetConfig());
  // The file must be written before the locale is restored, so that any number formatted as late
  // as here still meets the decimal comma. The Python run below also needs it on disk.
  Instance->GetConfig()->Flush();
  std::setlocale(LC_ALL, oldLocale.c_str());

  const std::filesystem::path file = Root / "config" / "encoder.ini";
  // The script prints the first key of each section to show that "Type" leads. By default
  // configparser turns keys into lower case, hence optionxform; utf-8-sig accepts the file with or
  // without a byte order mark.
  const std::string script =
      "import configparser, sys\n"
      "c = configparser.ConfigParser(); c.optionxform = str; c.read(sys.argv[1], encoding='utf-8-sig')\n"
      "for s in sorted(x for x in c.sections() if x.startswith('MasterDSPPlugin')):\n"
      "    print(s, list(c[s].keys())[0], c[s]['Type'], c[s]['Enabled'], c[s]['Gain'])\n";
  const std::string out = test::RunRequiredTool({"python3", "-c", script, file.string()});
  // 0.00999999977648258 is the float nearest to 0.01, written with 15 significant digits.
  EXPECT_EQ(out,
            "MasterDSPPlugin0 Type TestGain on 0.00999999977648258\n"
            "MasterDSPPlugin1 Type TestGain on -15\n"
            "MasterDSPPlugin2 Type TestGain on -6.5\n");

  TRef<TBassStreamDSPPluginList> read = MakeRef<TBassStreamDSPPluginList>(Data());
  read->SetConfig(Instance->GetConfig()->ReadMultiSectionValues("encoder", "MasterDSPPlugin"));
  ASSERT_EQ(read->GetCount(), 3);
  for (int i = 0; i < 3; ++i) {
    TRef<IParameterizedDSPPlugin> plugin = Supports<IParameterizedDSPPlugin>(read->GetItem(i));
    ASSERT_TRUE(plugin);
    // The expected value goes through float as well, because the parameter was stored as one.
    // Compared with the plain double 0.01, the first gain would differ.
    EXPECT_EQ(plugin->GetParameter(0).AsDouble(), double(float(gains[size_t(i)])));
  }
}

// The middle section names a type the factory doesn't know. It costs a log entry and no more: the
// sections around it are read, and the third one becomes item 1 of a chain of two.
TEST_F(TDSPChainTest, ACommaWrittenValueIsReadAndAnUnknownTypeSkipped) {
  test::WriteFile(Root / "config" / "encoder.ini",
                  "[MasterDSPPlugin0]\r\nType=TestGain\r\nEnabled=off\r\nGain=-7,25\r\n"
                  "[MasterDSPPlugin1]\r\nType=NoSuchPlugin\r\nGain=1\r\n"
                  "[MasterDSPPlugin2]\r\nType=TestGain\r\nGain=-1.5\r\n");
  TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(Data());
  chain->SetConfig(Instance->GetConfig()->ReadMultiSectionValues("encoder", "MasterDSPPlugin"));
  ASSERT_EQ(chain->GetCount(), 2);
  EXPECT_TRUE(Instance->Logged(lcError, "Error creating object NoSuchPlugin: "));
  TRef<IParameterizedDSPPlugin> first = Supports<IParameterizedDSPPlugin>(chain->GetItem(0));
  // "-7,25" gives -7.25, while the third section's "-1.5" is read from the same file, so both
  // decimal signs are understood side by side.
  EXPECT_EQ(first->GetParameter(0).AsDouble(), -7.25);
  EXPECT_FALSE(first->GetEnabled());
  EXPECT_EQ(Supports<IParameterizedDSPPlugin>(chain->GetItem(1))->GetParameter(0).AsDouble(), -1.5);
}

}  // namespace
}  // namespace tarvok
