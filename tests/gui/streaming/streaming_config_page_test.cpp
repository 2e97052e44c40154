// Tests of the encoder page on the streaming module over the silent output: applying and storing the
// encoder's settings, connections and chains (read back by Python's configparser and by a new
// instance), the sample-rate and ducking edits, the hook tabs, the connection list's columns in the
// running program and in the configuration utility, and a screenshot.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui/base/config_gui_fixtures.h"
#include "gui/processing/dsp_chain_page.h"
#include "gui/streaming/streaming_config_page.h"
#include "processing/aircheck_connection.h"
#include "processing/local_audio_connection.h"
#include "processing/shoutcast_connection.h"
#include "processing/streaming_fixtures.h"
#include "support/ini_by_configparser.h"

namespace tarvok {
namespace {

using gui::TBassStreamingConfigPageForm;

// The tests drive the encoder page and the encoder side by side: each test builds its own
// TStreamingWorld, opens the page on that world's instance data and then checks one through the
// other. The page shows the encoder's own connection and plug-in lists, so changes to those count
// at once, while the sample rate, ducking values and options reach the encoder at Save. The file
// on disk follows after SavePermanently and a flush of the configuration. The pages are made
// without a parent, so the tests delete them, and they do so while the world still exists.
TRef<IInterface> AsItem(IEncoderConnection* iConnection) { return TRef<IInterface>(iConnection); }

// The temporary reference from MakeRef lives until the end of the full expression, so the plug-in
// still exists while the returned reference is made from the raw pointer.
TRef<IInterface> GainPlugin(const TRef<IInstanceData>& iInstance) {
  return TRef<IInterface>(static_cast<IBassDSPPlugin*>(MakeRef<test::TTestGainPlugin>(iInstance).Get()));
}

std::string ReadText(const std::filesystem::path& iFile) {
  // Binary mode hands over the bytes unchanged, which matters because the text is searched for the
  // password and later seeds a second instance. A file that cannot be opened gives an empty
  // string.
  std::ifstream in(iFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture holds no world. Each test makes its own, and the storing test needs two, one after
// the other.
struct TStreamingPageTest : ::testing::Test {
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }

  // The caller owns the returned page. Passing false for iRuntime gives the page as the
  // configuration utility shows it, with fewer columns in the connection list.
  TBassStreamingConfigPageForm* Page(test::TStreamingWorld& iWorld, bool iRuntime = true) {
    return gui::MakeForm<TBassStreamingConfigPageForm>(nullptr, iRuntime, iWorld.Data());
  }
  // The row of an option in the check list (the members in ordinal order).
  static QListWidgetItem* OptionRow(TBassStreamingConfigPageForm* iPage, TEncoderOption iOption) {
    // QListWidget::item gives a null pointer for a row that does not exist, and the callers use
    // the result at once, so an option passed here must have its row.
    return iPage->clbOptions->item(int(iOption));
  }
};

// Works in two halves: the first world is edited through the page and stored, then a second world
// starts from the text of that file and must report the same values.
TEST_F(TStreamingPageTest, ApplyChangesTheLiveEncoderAndTheStoredFileLoadsTheSameInANewInstance) {
  // Declared outside the block because it is the one thing carried over; the first world is gone
  // before the second is made.
  std::string stored;
  {
    test::TStreamingWorld world;
    world.Start();
    TBassStreamingEncoder& encoder = world.Encoder();
    TRef<IEncoderConnectionList> connections = encoder.GetConnections();
    TRef<TIcecastEncoderConnection> icecast = MakeRef<TIcecastEncoderConnection>(world.Data());
    icecast->SetHostname("stream.example.net");
    icecast->SetMount("live");
    // The password mixes characters that have a meaning in URLs or INI files, so a missing escape
    // on the way to the file or back would change it.
    icecast->SetPassword("s&cr@t:#");
    // The order of adding decides the section numbers checked below: Icecast becomes Connection0,
    // Aircheck Connection1 and LocalAudio Connection2.
    connections->Add(AsItem(icecast.Get()));
    TRef<TAircheckEncoderConnection> aircheck = MakeRef<TAircheckEncoderConnection>(world.Data());
    aircheck->SetSplitDuration(60);
    connections->Add(AsItem(aircheck.Get()));
    TRef<TLocalAudioEncoderConnection> local = MakeRef<TLocalAudioEncoderConnection>(world.Data());
    local->SetPlaybackDevice("TEST:monitor");
    connections->Add(AsItem(local.Get()));
    // One plug-in per hook gives each chain its own section with index 0, so chains that were
    // swapped or merged in the file would show.
    for (TEncoderDSPHook hook : {dspMaster, dspPlayer, dspMic, dspLine})
      encoder.GetDSPPlugins(hook)->Add(GainPlugin(world.Data()));

    auto* page = Page(world);
    // These starting values differ from the ones typed below (48000, -18, 250), so the later
    // checks cannot pass on values that were never changed.
    EXPECT_EQ(page->edSamplerate->text(), "44100");
    EXPECT_EQ(page->udDuckLevel->value(), -12);
    EXPECT_EQ(page->udDuckSpeed->value(), 200);
    // Both sides are brought to the same interface type before the pointers are compared. Equal
    // pointers mean that the page edits the encoder's own list and not a copy.
    EXPECT_EQ(page->fConnectionsPage->GetList().Get(), static_cast<IBaseList*>(connections.Get()));

    OptionRow(page, eoDuckPlayerVolumeMic)->setCheckState(Qt::Checked);
    OptionRow(page, eoPreDSPPlayback)->setCheckState(Qt::Checked);
    page->edSamplerate->setText("48000");
    page->udDuckLevel->setValue(-18);
    page->udDuckSpeed->setValue(250);
    page->Save();
    EXPECT_EQ(encoder.GetSamplerate(), 48000);
    EXPECT_EQ(encoder.GetDuckLevel(), -18);
    EXPECT_EQ(encoder.GetDuckSpeed(), 250);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(encoder.GetOptions(), (TEncoderOptions{eoDuckPlayerVolumeMic, eoPreDSPPlayback}));

    page->SavePermanently();
    // The flush has to come before the file is looked at, since everything below reads it from
    // disk.
    world.Instance->GetConfig()->Flush();
    // The store makes the file, readable by its owner only: it holds the source password.
    const std::filesystem::path file = world.Root / "config" / "encoder.ini";
    // Masking with perms::all leaves the nine read, write and execute bits, which must then be
    // exactly 0600. A check for the owner's bits alone would miss access given to others.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto ini = test::ReadIniByConfigParser(file.string());
    // This is a subset of the file: further keys may exist without failing the test. LinkOnAir is
    // listed to show that an option left unchecked is written as off and not left out.
    const std::map<std::string, std::string> expected = {
        {"General/Samplerate", "48000"},     {"General/DuckLevel", "-18"},
        {"General/DuckSpeed", "250"},        {"Options/DuckPlayerVolumeMic", "on"},
        {"Options/PreDSPPlayback", "on"},    {"Options/LinkOnAir", "off"},
        {"Connection0/Type", "Icecast"},
        {"Connection0/Mount", "live"},       {"Connection1/Type", "Aircheck"},
        {"Connection1/SplitDuration", "60"}, {"Connection2/Type", "LocalAudio"},
        {"Connection2/PlaybackDevice", "TEST:monitor"}, {"MasterDSPPlugin0/Type", "TestGain"},
        {"PlayerDSPPlugin0/Type", "TestGain"},          {"MicDSPPlugin0/Type", "TestGain"},
        {"LineDSPPlugin0/Type", "TestGain"},
    };
    // The key is asserted before it is read because at() throws for a missing key, which would
    // hide the name of the key that is absent.
    for (const auto& [key, value] : expected) {
      ASSERT_TRUE(ini.count(key)) << key;
      EXPECT_EQ(ini.at(key), value) << key;
    }
    // The password is kept in the 0600 file, never in the clear.
    ASSERT_TRUE(ini.count("Connection0/Password"));
    // rfind with position 0 can match at the very start only, so this is a test for the prefix.
    EXPECT_EQ(ini.at("Connection0/Password").rfind("base64:", 0), 0u);
    // Searching the raw file also finds the plain password under any other key or section.
    EXPECT_EQ(ReadText(file).find("s&cr@t:#"), std::string::npos);
    stored = ReadText(file);
    delete page;
  }

  // The second world gets the stored text as its encoder.ini before it starts, so the values below
  // can only come from loading.
  test::TStreamingWorld again({{"encoder.ini", stored}});
  again.Start();
  TBassStreamingEncoder& encoder = again.Encoder();
  EXPECT_EQ(encoder.GetSamplerate(), 48000);
  EXPECT_EQ(encoder.GetDuckLevel(), -18);
  EXPECT_EQ(encoder.GetDuckSpeed(), 250);
  EXPECT_EQ(encoder.GetOptions(), (TEncoderOptions{eoDuckPlayerVolumeMic, eoPreDSPPlayback}));
  TRef<IEncoderConnectionList> connections = encoder.GetConnections();
  ASSERT_EQ(connections->GetCount(), 3);
  // The items come back in the stored order, so index 0 must offer the Icecast interface; the
  // reference is asserted before its getters are used.
  TRef<IIcecastEncoderConnection> icecast = Supports<IIcecastEncoderConnection>(connections->GetItem(0));
  ASSERT_TRUE(icecast);
  EXPECT_EQ(icecast->GetPassword(), "s&cr@t:#");
  EXPECT_EQ(icecast->GetMount(), "live");
  EXPECT_TRUE(Supports<IAircheckEncoderConnection>(connections->GetItem(1)));
  EXPECT_EQ(Supports<ILocalAudioEncoderConnection>(connections->GetItem(2))->GetPlaybackDevice(), "TEST:monitor");
  for (TEncoderDSPHook hook : {dspMaster, dspPlayer, dspMic, dspLine})
    EXPECT_EQ(encoder.GetDSPPlugins(hook)->GetCount(), 1) << int(hook);

  // The page of the new instance shows what was stored.
  auto* page = Page(again);
  EXPECT_EQ(page->edSamplerate->text(), "48000");
  EXPECT_EQ(page->udDuckLevel->value(), -18);
  EXPECT_EQ(OptionRow(page, eoDuckPlayerVolumeMic)->checkState(), Qt::Checked);
  // This option was stored as off, so the row shows that the page reads unchecked options from the
  // encoder too.
  EXPECT_EQ(OptionRow(page, eoLinkOnAir)->checkState(), Qt::Unchecked);
  delete page;
}

// All cases run on one page and one encoder, so the rate left by a case is the starting point of
// the next.
TEST_F(TStreamingPageTest, TheSampleRateEditKeepsTheRateForTextsThatAreNoRateTheEncoderTakes) {
  test::TStreamingWorld world;
  world.Start();
  auto* page = Page(world);
  // Text that is no number leaves the rate alone without a warning: 44k1 and the empty text keep
  // 44100. Spaces around a number are accepted, so the third case sets 22050. The last two are
  // numbers that get refused with a warning, and they therefore expect 22050, not the initial
  // 44100.
  const struct {
    const char* typed;
    int32_t rate;
    bool warned;
  } cases[] = {
      {"44k1", 44100, false}, {"", 44100, false}, {" 22050 ", 22050, false},
      {"0", 22050, true},     {"300000", 22050, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The log keeps growing over the cases, so the count is taken before each one and compared
    // afterwards.
    const size_t warnings = world.Instance->LogTexts(lcWarning).size();
    page->edSamplerate->setText(c.typed);
    page->Save();
    EXPECT_EQ(world.Encoder().GetSamplerate(), c.rate);
    // Save must also put the rate in force back into the edit. For 44k1 toInt would give 0, so the
    // check passes only after the text was replaced by 44100.
    EXPECT_EQ(page->edSamplerate->text().toInt(), c.rate);
    EXPECT_EQ(world.Instance->LogTexts(lcWarning).size(), warnings + (c.warned ? 1 : 0));
    if (c.warned) {
      EXPECT_TRUE(world.Instance->Logged(lcWarning, "Encoder sample rate " + std::string(c.typed)));
    }
  }
  delete page;
}

TEST_F(TStreamingPageTest, TypingInADuckingEditMovesItsUpDownOnlyToANumber) {
  test::TStreamingWorld world;
  world.Start();
  auto* page = Page(world);
  page->show();
  page->pcMain->setCurrentWidget(page->tsOptions);
  // The cases come in pairs on one control: a number that is taken over, then an x that must leave
  // that number standing.
  const struct {
    QSpinBox* upDown;
    QLineEdit* edit;
    const char* typed;
    int value;
  } cases[] = {
      {page->udDuckLevel, page->edDuckLevel, "-30", -30},
      {page->udDuckLevel, page->edDuckLevel, "x", -30},
      {page->udDuckSpeed, page->edDuckSpeed, "650", 650},
      {page->udDuckSpeed, page->edDuckSpeed, "x", 650},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Selecting the old text first makes the keys replace it. The keys arrive singly, so 650
    // passes through 6 and 65, and the value is checked after the last key.
    c.edit->selectAll();
    QTest::keyClicks(c.edit, c.typed);
    EXPECT_EQ(c.upDown->value(), c.value);
  }
  page->Save();
  // Both edits received an x last, yet the last numbers are what Save hands to the encoder.
  EXPECT_EQ(world.Encoder().GetDuckLevel(), -30);
  EXPECT_EQ(world.Encoder().GetDuckSpeed(), 650);
  delete page;
}

TEST_F(TStreamingPageTest, EachHookTabShowsItsChainAndTheMasterComesFirst) {
  test::TStreamingWorld world;
  world.Start();
  auto* page = Page(world);
  ASSERT_EQ(page->tcDSPHook->count(), 4);
  EXPECT_EQ(page->tcDSPHook->currentIndex(), 0);
  const struct {
    const char* caption;
    TEncoderDSPHook hook;
  } tabs[] = {{"Master", dspMaster}, {"Player Input", dspPlayer}, {"Mic Input", dspMic}, {"Line Input", dspLine}};
  EXPECT_EQ(page->fDSPPage->GetList().Get(), static_cast<IBaseList*>(world.Encoder().GetDSPPlugins(dspMaster).Get()));
  // Counting down from 3 makes each step a real change of tab. Tab 0 is already current, and
  // selecting it again would send no change signal, so a loop starting there would prove nothing
  // in its first step.
  for (int i = 3; i >= 0; --i) {
    SCOPED_TRACE(tabs[i].caption);
    EXPECT_EQ(page->tcDSPHook->tabText(i).toStdString(), tabs[i].caption);
    page->tcDSPHook->setCurrentIndex(i);
    EXPECT_EQ(page->fDSPPage->GetList().Get(),
              static_cast<IBaseList*>(world.Encoder().GetDSPPlugins(tabs[i].hook).Get()));
  }
  // Plug-ins added on a tab go into that hook's chain.
  page->tcDSPHook->setCurrentIndex(2);
  // GetList is asked for again after the switch because the page exchanges its list with the tab.
  // Index 2 is the microphone, so that chain grows to one while the master's stays empty.
  page->fDSPPage->GetList()->Add(GainPlugin(world.Data()));
  EXPECT_EQ(world.Encoder().GetDSPPlugins(dspMic)->GetCount(), 1);
  EXPECT_EQ(world.Encoder().GetDSPPlugins(dspMaster)->GetCount(), 0);

  EXPECT_TRUE(page->HasInterface(gui::IBassStreamingConfigPage::IID));
  EXPECT_EQ(TBassStreamingConfigPageForm::GetPath(), "Encoder");
  delete page;
}

TEST_F(TStreamingPageTest, TheListShowsStatusAndListenersOnlyInTheRunningProgram) {
  test::TStreamingWorld world;
  world.Start();
  // The test plays the part of the server: this connection changes its state and listener count
  // when its Report methods are called.
  TRef<test::TTestConnection> connection = MakeRef<test::TTestConnection>(world.Data());
  connection->SetCustomCaption("Studio feed");
  world.Encoder().GetConnections()->Add(AsItem(connection.Get()));

  // Both kinds of page are open on the same encoder at once, so their difference in columns comes
  // from the iRuntime flag alone.
  auto* config = Page(world, false);
  QTreeView* configView = config->fConnectionsPage->TreeView();
  ASSERT_EQ(configView->model()->columnCount(), 1);
  EXPECT_EQ(configView->model()->headerData(0, Qt::Horizontal).toString(), "Server");
  EXPECT_EQ(configView->model()->index(0, 0).data().toString(), "Studio feed");
  EXPECT_FALSE(configView->header()->isHidden());

  auto* running = Page(world, true);
  QTreeView* view = running->fConnectionsPage->TreeView();
  QAbstractItemModel* model = view->model();
  ASSERT_EQ(model->columnCount(), 3);
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Status");
  EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Listeners");
  EXPECT_EQ(model->index(0, 1).data().toString(), "Disconnected");
  // Without a connection the listener cell is empty, which keeps it apart from a connected server
  // with 0 listeners.
  EXPECT_EQ(model->index(0, 2).data().toString(), "");
  EXPECT_EQ(model->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));

  connection->ReportConnected();
  connection->ReportListeners(12);
  world.Settle();
  // The list follows the reports through the event loop, so the test polls. The connected state
  // was reported before the count, so once 12 shows, the status can be read directly.
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return model->index(0, 2).data().toString() == "12"; }));
  EXPECT_EQ(model->index(0, 1).data().toString(), "Connected");
  // The role carries vertical alignment flags as well, so the right-aligned bit is masked out
  // before comparing.
  EXPECT_EQ(model->index(0, 2).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));

  running->resize(640, 420);
  EXPECT_TRUE(test::SaveScreenshot(running, "streaming_config_page.png"));
  delete running;
  delete config;
}

TEST_F(TStreamingPageTest, WithoutTheStreamingModuleThePageIsDisabled) {
  test::TStreamingWorld world;
  // StartAudio is used in place of Start, which leaves the world without an encoder for the page
  // to find.
  world.StartAudio();
  auto* page = Page(world);
  EXPECT_FALSE(page->Encoder());
  EXPECT_FALSE(page->pcMain->isEnabled());
  // Nothing is checked after these two calls: the test passes when both return normally with no
  // encoder to write to.
  page->Save();
  page->SavePermanently();
  delete page;
}

}  // namespace
}  // namespace tarvok
