// The streaming encoder's status window: its summary and tooltip over connections and states, the
// MIC and LINE buttons and options, the meter's muting, the dialog, the window without the streaming
// module, and the button against a real Icecast 2 server.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/peakmeter.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/streaming/streaming_config_page.h"
#include "gui/streaming/streaming_status_window.h"
#include "platform/exceptions.h"
#include "processing/live_streaming.h"
#include "processing/shoutcast_connection.h"
#include "processing/streaming_fixtures.h"
#include "services/module.h"
#include "platform/system_utils.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace gui;

// The fixture holds a started streaming world and at most one status window on it. Add puts
// connections into the encoder whose state the test reports by hand, and Make builds the window
// over whatever the encoder holds at that moment. Later changes reach the window through the
// encoder's notifications and the event loop. The window uses the encoder, so it must be deleted
// before the world. Two tests at the end do without the fixture, because one needs an instance
// without the streaming module and the other a real server.
struct TStatusWindowTest : ::testing::Test {
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    // PNGStore throws while no images are loaded, so this loads them once and leaves them alone if
    // something earlier in the process has already done so.
    try {
      PNGStore();
    } catch (const std::exception&) {
      InitGuiImages(GetExeFolder());
    }
  }
  void SetUp() override {
    World = std::make_unique<test::TStreamingWorld>();
    World->Start();
  }
  void TearDown() override {
    // The window goes before the world whose encoder it watches. Deleting a null pointer does
    // nothing, so a test that made no window is covered.
    delete Form;
    World.reset();
  }
  // Call this once per world: Form keeps the latest window alone, and that is the one TearDown
  // deletes.
  TBassStreamingToolWindowForm* Make() {
    Form = MakeForm<TBassStreamingToolWindowForm>(nullptr, World->Data());
    Form->resize(260, Form->GetPreferredHeight());
    return Form;
  }
  // The returned reference is the test's handle for reporting states and listeners; the encoder's
  // list holds the same object.
  TRef<test::TTestConnection> Add(const std::string& iCaption, bool iEnabled) {
    TRef<test::TTestConnection> c = MakeRef<test::TTestConnection>(World->Data());
    c->SetCustomCaption(iCaption);
    c->SetEnabled(iEnabled);
    World->Encoder().GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.Get())));
    return c;
  }

  // The world is owned here, while the window below is a plain pointer without a parent that
  // TearDown deletes.
  std::unique_ptr<test::TStreamingWorld> World;
  TBassStreamingToolWindowForm* Form = nullptr;
};

TEST_F(TStatusWindowTest, TheSummaryAndTooltipFollowTheConnections) {
  struct TConn {
    bool Enabled;
    bool Connected;
    int Listeners;
  };
  // Disabled connections count neither in the totals nor in the listeners. In the second case
  // three of four are enabled and two are connected, which gives 2/3, and the listeners are 5 + 7
  // = 12 without the disabled one's 100. The tooltip still names all four.
  const struct {
    const char* name;
    std::vector<TConn> connections;
    bool encoderOn;
    const char* text;
    const char* button;
    const char* tooltip;
  } cases[] = {
      {"none enabled", {{false, false, 0}}, true, "No connections", "Disconnect", "A - disabled"},
      {"two of three",
       {{true, true, 5}, {true, true, 7}, {true, false, 0}, {false, false, 100}},
       true,
       "Connecting... (2/3) - Listeners: 12",
       "Disconnect",
       "A - connected - 5 listeners\nB - connected - 7 listeners\nC - connecting...\nD - disabled"},
      {"all", {{true, true, 5}, {true, true, 7}, {true, true, 0}}, true, "Online (3/3) - Listeners: 12", "Disconnect",
       "A - connected - 5 listeners\nB - connected - 7 listeners\nC - connected - 0 listeners"},
      {"encoder off", {{true, false, 0}}, false, "Offline", "Connect", "A - disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calling these by hand gives each case an empty encoder. The first round discards the world
    // gtest had set up, and gtest's own TearDown clears up after the last.
    TearDown();
    SetUp();
    std::vector<TRef<test::TTestConnection>> connections;
    char caption = 'A';
    // The captions run A, B, C in list order, which is the order the tooltip lines are expected
    // in.
    for (const TConn& conn : c.connections) connections.push_back(Add(std::string(1, caption++), conn.Enabled));
    if (c.encoderOn) World->Encoder().Connect(false);
    for (size_t i = 0; i < connections.size(); ++i) {
      if (c.connections[i].Connected) connections[i]->ReportConnected();
      connections[i]->ReportListeners(c.connections[i].Listeners);
    }
    // The window is made after the states were reported, so its first display must come from
    // reading the encoder, not from a notification. The next test covers the opposite order.
    Make();
    EXPECT_EQ(Form->lblState->text().toStdString(), c.text);
    EXPECT_EQ(Form->btnConnect->text().toStdString(), c.button);
    EXPECT_EQ(Form->pnlStatus->toolTip().toStdString(), c.tooltip);
    // The options are untouched here, so the meter is muted exactly when the encoder is off.
    EXPECT_EQ(Form->fPeakmeter->Muted(), !c.encoderOn);
    EXPECT_FALSE(Form->imgState->pixmap().isNull());
  }
}

TEST_F(TStatusWindowTest, TheDisplayFollowsTheEncodersNotifications) {
  // Here the window exists before anything happens, so each change of the label has to arrive by
  // notification.
  TRef<test::TTestConnection> a = Add("A", true);
  Make();
  // The meter shows the master mixer, as the connections get it.
  EXPECT_EQ(Form->fPeakmeter->LevelInfo().Get(), World->Encoder().GetLevelInfo(smMaster).Get());
  EXPECT_EQ(Form->lblState->text(), "Offline");
  World->Encoder().Connect(false);
  a->ReportConnected();
  a->ReportListeners(4);
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return Form->lblState->text() == "Online (1/1) - Listeners: 4"; }))
      << Form->lblState->text().toStdString();
  EXPECT_FALSE(Form->fPeakmeter->Muted());
  // The encoder is connected, so the button acts as Disconnect. State and label are checked
  // without polling: the window must be up to date when the click returns.
  QTest::mouseClick(Form->btnConnect, Qt::LeftButton);
  EXPECT_EQ(World->Encoder().GetState(), esDisconnected);
  EXPECT_EQ(Form->lblState->text(), "Offline");
  EXPECT_EQ(Form->btnConnect->text(), "Connect");
}

TEST_F(TStatusWindowTest, MicAndLineSwitchTheInputsAndPaintActive) {
  Make();
  Form->show();
  ASSERT_FALSE(World->Encoder().GetMicInputEnabled());
  QTest::mouseClick(Form->btnMic, Qt::LeftButton);
  EXPECT_TRUE(World->Encoder().GetMicInputEnabled());
  // The two inputs switch separately, so the microphone button must leave the line input off.
  EXPECT_FALSE(World->Encoder().GetLineInputEnabled());
  QApplication::processEvents();
  const QColor red(255, 0, 0);
  const QImage on = Form->btnMic->grab().toImage();
  // The sample point lies in the middle of the width, 3 pixels below the top edge, where the
  // active button is painted in pure red.
  EXPECT_EQ(on.pixelColor(on.width() / 2, 3), red);
  QTest::mouseClick(Form->btnLine, Qt::LeftButton);
  EXPECT_TRUE(World->Encoder().GetLineInputEnabled());
  QTest::mouseClick(Form->btnMic, Qt::LeftButton);
  EXPECT_FALSE(World->Encoder().GetMicInputEnabled());
  // grab paints the widget into an image itself, so no event loop round is needed after the click.
  const QImage off = Form->btnMic->grab().toImage();
  EXPECT_NE(off.pixelColor(off.width() / 2, 3), red);
}

TEST_F(TStatusWindowTest, TheOptionsShowTheButtonsAndShrinkTheWindow) {
  Make();
  // Taken with the initial options, where the button row is visible, as the reference for the
  // cases below.
  const int full = Form->GetPreferredHeight();
  const struct {
    TStreamingToolWindowOptions options;
    bool mic, line;
  } cases[] = {
      {{stwoShowMicButton, stwoShowLineButton}, true, true},
      {{stwoShowMicButton}, true, false},
      {{stwoShowLineButton}, false, true},
      {{}, false, false},
  };
  // One visible button is enough to keep the row and the full height. With neither, the row
  // disappears and the height is that of the level and status panels alone.
  for (const auto& c : cases) {
    Form->SetOptions(c.options);
    // The window is never shown in this test, so isVisible would be false for every button;
    // isHidden tells whether the button itself was hidden.
    EXPECT_EQ(!Form->btnMic->isHidden(), c.mic);
    EXPECT_EQ(!Form->btnLine->isHidden(), c.line);
    EXPECT_EQ(!Form->pnlButtons->isHidden(), c.mic || c.line);
    if (c.mic || c.line)
      EXPECT_EQ(Form->GetPreferredHeight(), full);
    else
      EXPECT_EQ(Form->GetPreferredHeight(), Form->pnlLevel->maximumHeight() + Form->pnlStatus->maximumHeight());
  }
  // Offline the meter is muted unless the level shows always.
  EXPECT_TRUE(Form->fPeakmeter->Muted());
  // SetOptions replaces the whole set, so this also leaves both buttons off.
  Form->SetOptions({stwoAlwaysShowLevel});
  EXPECT_FALSE(Form->fPeakmeter->Muted());
}

TEST_F(TStatusWindowTest, TheOptionsRoundTripThroughTheKeysAndTheDialog) {
  Make();
  TRef<IConfigValues> values = Form->GetConfig();
  // The empty default would come back for a key that is missing, so this shows that the key is
  // really written.
  EXPECT_EQ(values->ReadString("ShowMicButton", ""), "on");
  EXPECT_EQ(values->ReadString("AlwaysShowLevel", ""), "off");
  // A missing key reads as off.
  TRef<IConfigValues> only = NewConfigValues();
  only->WriteString("ShowLineButton", "on");
  // The microphone button was on before, so it must be switched off by the key's absence and not
  // keep its old state.
  Form->SetConfig(only);
  EXPECT_EQ(Form->Options(), TStreamingToolWindowOptions{stwoShowLineButton});

  // The dialog is owned by this test and is destroyed at its end, before TearDown deletes the
  // window it edits.
  std::unique_ptr<TBaseConfigForm> dialog(Form->GetConfigForm(nullptr));
  auto* config = dynamic_cast<TBassStreamingToolWindowConfigForm*>(dialog.get());
  ASSERT_NE(config, nullptr);
  ASSERT_EQ(config->clbOptions->count(), 3);
  EXPECT_EQ(config->clbOptions->item(0)->text(), "Show MIC button");
  // The rows are the MIC button, the LINE button and the level option. Row 1 starts checked
  // because the LINE button is the one option the load above left on.
  EXPECT_EQ(config->clbOptions->item(1)->checkState(), Qt::Checked);
  config->clbOptions->item(2)->setCheckState(Qt::Checked);
  config->Save();
  // The dialog adds the level option to the existing one, so Save must pass on the untouched rows
  // as well.
  EXPECT_EQ(Form->Options(), (TStreamingToolWindowOptions{stwoShowLineButton, stwoAlwaysShowLevel}));
  EXPECT_TRUE(test::SaveScreenshot(config, "streaming_status_window_dialog.png"));
}

TEST_F(TStatusWindowTest, TheStreamingHookRegistersTheWindowAndItsDialog) {
  // The hook is installed first, then the registrations are run under the module's name, and the
  // factory is searched after both.
  InstallStreamingConfig();
  IFactory& factory = *World->Instance->GetFactory();
  RunModuleRegistrations("BassStreaming", factory);
  bool window = false;
  for (const TRef<IFactoryClass>& c : factory.GetClasses(IToolWindow::IID))
    window = window || c->GetClassID() == "BassStreamingStatus";
  EXPECT_TRUE(window);
  Make();
  EXPECT_EQ(Form->GetCaption(), "Streaming encoder status");
}

TEST_F(TStatusWindowTest, ADoubleClickOnTheStateOpensTheEncoderPage) {
  Make();
  TGUID asked{};
  // The window does not open the page itself: it passes the page's id to this callback, and the
  // test records it.
  Form->SetOnRunControlPanel([&](QWidget*, const TGUID& iPage) { asked = iPage; });
  QTest::mouseDClick(Form->lblState, Qt::LeftButton);
  EXPECT_EQ(asked, IBassStreamingConfigPage::IID);
}

TEST(StreamingStatusWindow, WithoutTheStreamingModuleTheWindowIsNotCreated) {
  test::EnsureGuiApplication();
  test::TempDir root;
  TRef<test::TOnAirTestInstance> instance = test::TOnAirTestInstance::Create(root.Path().string());
  try {
    // A window made against expectation is deleted at once, and the next line reports the failure.
    // Normally the constructor's exception skips both.
    delete MakeForm<TBassStreamingToolWindowForm>(nullptr, TRef<IInstanceData>(instance.Get()));
    ADD_FAILURE() << "made without the module";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "BassStreaming module not found.");
  }
  // Reached on either path, because the exception was caught above.
  instance->Finalize();
}

TEST(StreamingStatusWindowLive, ConnectReachesARealServerAndTheWindowShowsItOnline) {
  test::EnsureGuiApplication();
  try {
    PNGStore();
  } catch (const std::exception&) {
    InitGuiImages(GetExeFolder());
  }
  test::TIcecastTestServer icecast("admin", "adminpw", 4, "hackme");
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  test::TLiveStreamingWorld world;
  ASSERT_TRUE(world.PlayTone());
  // The callback sets the connection's own values, while the server is passed in beside it. The
  // password has to match the one the server was started with.
  world.AddConnection<TIcecastEncoderConnection>(icecast, [](TIcecastEncoderConnection& c) {
    c.SetPassword("hackme");
    c.SetMount("live");
    c.SetCustomCaption("Live mount");
  });
  std::unique_ptr<TBassStreamingToolWindowForm> form(MakeForm<TBassStreamingToolWindowForm>(nullptr, world.Data()));
  form->resize(280, form->GetPreferredHeight());
  EXPECT_EQ(form->lblState->text(), "Offline");
  QTest::mouseClick(form->btnConnect, Qt::LeftButton);
  // The button changes its caption as soon as connecting begins, whereas the label needs polling
  // until the server has answered.
  EXPECT_EQ(form->btnConnect->text(), "Disconnect");
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return form->lblState->text() == "Online (1/1) - Listeners: 0"; }))
      << form->lblState->text().toStdString();
  EXPECT_EQ(form->pnlStatus->toolTip(), "Live mount - connected - 0 listeners");
  EXPECT_TRUE(test::SaveScreenshot(form.get(), "streaming_status_window_online.png"));
  QTest::mouseClick(form->btnConnect, Qt::LeftButton);
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return form->lblState->text() == "Offline"; }));
  // The window is released explicitly while the world it belongs to still exists.
  form.reset();
}

}  // namespace
}  // namespace tarvok
