// The encoder page against a real Icecast 2 server: a connection set up in its dialog logs in with
// the password typed there, and the running program's list follows its state and listeners while the
// GUI thread goes on.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeView>

#include <chrono>

#include "gui/base/config_gui_fixtures.h"
#include "gui/streaming/connection_dialogs.h"
#include "gui/streaming/streaming_config_page.h"
#include "processing/live_streaming.h"
#include "support/background_program.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;

// Runs one connection through its whole life against a server: settings typed in the dialog, the
// connection added to the encoder, then connecting, gaining a listener and disconnecting. The
// dialog writes to the connection object at Save, and the page shows that same object from the
// encoder's list. Status and listener cells are read by polling while events are processed, since
// they change some time after the call that causes it.
TEST(StreamingPageLive, AConnectionSetUpInItsDialogConnectsAndTheListShowsItsListeners) {
  test::EnsureGuiApplication();
  // The server is started with this same password, so a character altered between the edit and the
  // login would keep the connection from coming up.
  const std::string password = "p&s@w:#rd";
  test::TIcecastTestServer icecast("admin", "adminpw", 4, password);
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  test::TLiveStreamingWorld world;
  ASSERT_TRUE(world.PlayTone());

  TRef<TIcecastEncoderConnection> connection = MakeRef<TIcecastEncoderConnection>(world.Data());
  auto* dialog = gui::MakeForm<gui::TIcecastEncoderConnectionConfigForm>(
      nullptr, nullptr, TRef<IInterface>(static_cast<IEncoderConnection*>(connection.Get())), world.Data());
  dialog->edHostname->setText("127.0.0.1");
  dialog->edPort->setText(QString::number(icecast.Port()));
  dialog->edPassword->setText(QString::fromStdString(password));
  dialog->edMount->setText("live");
  dialog->edCustomCaption->setText("Live mount");
  // Small delays keep the waiting for a first or repeated attempt short.
  dialog->udConnectDelay->setValue(1);
  dialog->udReconnectDelay->setValue(1);
  dialog->udFetchInterval->setValue(5);
  dialog->Save();
  delete dialog;
  world.Encoder().GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(connection.Get())));

  auto* page = gui::MakeForm<gui::TBassStreamingConfigPageForm>(nullptr, true, world.Data());
  QAbstractItemModel* model = page->fConnectionsPage->TreeView()->model();
  ASSERT_EQ(model->rowCount(), 1);
  EXPECT_EQ(model->index(0, 0).data().toString(), "Live mount");
  EXPECT_EQ(model->index(0, 1).data().toString(), "Disconnected");

  world.Encoder().Connect(true);
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return model->index(0, 1).data().toString() == "Connected"; }))
      << model->index(0, 1).data().toString().toStdString();
  // A connected mount shows 0 before anyone listens, where the disconnected state shows an empty
  // cell.
  EXPECT_EQ(model->index(0, 2).data().toString(), "0");

  // Curl plays the listener: it keeps fetching the stream and throws it away, which holds the
  // server's count at 1 until it is stopped.
  test::TBackgroundProgram listener({"curl", "-s", "-o", "/dev/null", icecast.URL() + "/live"},
                                    (world.Root / "curl.log").string());
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return model->index(0, 2).data().toString() == "1"; }))
      << model->index(0, 2).data().toString().toStdString();
  listener.Stop();

  world.Encoder().Disconnect();
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return model->index(0, 1).data().toString() == "Disconnected"; }));
  // The count must vanish with the connection and not stay at its last value.
  EXPECT_EQ(model->index(0, 2).data().toString(), "");
  delete page;
}

}  // namespace
}  // namespace tarvok
