// Tests of the splash window: its look (with a screenshot), the status line that follows the system
// log's status entries only, and its end after the close timer.
#include "gui/playout/splash_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QPointer>

#include <filesystem>
#include <string>

#include "classes/message_queue.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/png_store.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "services/test_tarvok_instance.h"

namespace tarvok {
namespace {

using gui::TSplashForm;

class SplashForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    try {
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  void TearDown() override { TSplashForm::Close(); }

  // Runs the event loop until the splash window shows iText; false after a generous time.
  static bool StatusBecomes(const std::string& iText) {
    return test::ProcessEventsUntil(
        [&] { return TSplashForm::Current() && TSplashForm::Current()->StatusText().toStdString() == iText; });
  }

  test::TInstanceOnRoot<test::TServicesTestInstance> fRoot;
};

TEST_F(SplashForm, LookAndScreenshot) {
  const QFont appFont = QApplication::font();
  QApplication::setFont(QFont("DejaVu Sans", 9));
  TSplashForm* splash = TSplashForm::Splash(fRoot.Data(), 60000);
  ASSERT_EQ(TSplashForm::Current(), splash);
  EXPECT_EQ(splash->size(), QSize(404, 348));
  EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(splash->isVisible());
  EXPECT_THAT(splash->VersionText().toStdString(), ::testing::MatchesRegex("Version [0-9]+\\.[0-9]+\\.[0-9]+ Build [0-9]+"));
  EXPECT_EQ(splash->StatusText(), "Initializing...");
  EXPECT_FALSE(fRoot.Logged(lcWarning, "splash picture"));

  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(splash->grab().save(QString::fromStdString((folder / "splash.png").string()), "PNG"));
  QApplication::setFont(appFont);
}

TEST_F(SplashForm, StatusFollowsStatusEntriesOnly) {
  TRef<ILogger> logger = fRoot.instance->GetLogger();
  logger->SystemLog(lcInfo, "An info entry before the window");
  logger->SystemLog(lcStatus, "Loading module Core...");
  logger->SystemLog(lcWarning, "A warning after it");
  TSplashForm::Splash(fRoot.Data(), 60000);
  EXPECT_EQ(TSplashForm::Current()->StatusText(), "Loading module Core...") << "the newest status entry shows at once";

  logger->SystemLog(lcStatus, "Connecting databases...");
  EXPECT_TRUE(StatusBecomes("Connecting databases..."));

  // Entries of the other categories change nothing. A queue of the test, made after the window's,
  // gets each notification after the window's queue has: once it has the last one, the window has
  // seen them all.
  TSplashForm::SetStatus("Set directly");
  TVCLMessageQueue witness(fRoot.Data(), nullptr);
  witness.SetCatchAll(true);
  bool lastSeen = false;
  witness.SetOnMessage([&](const TRef<IBaseMessage>& iMessage) {
    if (iMessage->GetMessageType() == "LOGGER_SYSTEMLOG" && iMessage->GetData(1).AsString() == "the last one")
      lastSeen = true;
  });
  for (TLogCategory other : {lcInfo, lcError, lcWarning, lcPlaylist, lcDebug, lcUnknown})
    logger->SystemLog(other, "not a status");
  logger->SystemLog(lcInfo, "the last one");
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return lastSeen; }));
  EXPECT_EQ(TSplashForm::Current()->StatusText(), "Set directly");
  witness.SetOnMessage(nullptr);
}

TEST_F(SplashForm, GoneAfterItsTimer) {
  QPointer<TSplashForm> splash = TSplashForm::Splash(fRoot.Data(), 50);
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return splash.isNull(); }));
  EXPECT_EQ(TSplashForm::Current(), nullptr);
  TSplashForm::SetStatus("nobody shows this");  // does nothing without a splash window
}

}  // namespace
}  // namespace tarvok
