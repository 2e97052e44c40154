// Tests of the connection dialogs: which dialog each kind gets, the format lists and the MIME edit,
// every field of the server dialogs both ways, ports and bit rates that are not in the lists, the
// regions, the aircheck dialog's working copy and folder picker, the local audio device list, and
// screenshots of the Icecast and aircheck dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "gui/base/config_gui_fixtures.h"
#include "gui/base/file_dialogs.h"
#include "gui/processing/dsp_chain_page.h"
#include "gui/processing/file_encoder_dialog.h"
#include "gui/streaming/connection_dialogs.h"
#include "gui/streaming/streaming_config_page.h"
#include "processing/streaming_fixtures.h"
#include "services/module.h"

namespace tarvok {
namespace {

using namespace gui;

// The cast to IEncoderConnection settles which base the conversion to IInterface goes through.
// This way the same helper serves the concrete connection classes and their common Shoutcast base.
template <class C>
TRef<IInterface> AsObject(const TRef<C>& iConnection) {
  return TRef<IInterface>(static_cast<IEncoderConnection*>(iConnection.Get()));
}

// The texts of the list from top to bottom, so a comparison checks the order as well as the
// content.
std::vector<std::string> Entries(QComboBox* iList) {
  std::vector<std::string> entries;
  for (int i = 0; i < iList->count(); ++i) entries.push_back(iList->itemText(i).toStdString());
  return entries;
}

// The world is not built in SetUp but by Start(), which each test calls first, because some tests
// need files in place before the world starts.
struct TConnectionDialogTest : ::testing::Test {
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }

  // Each pair is a file name and its content. Without any, the world starts with its defaults,
  // which the test with a single region relies on.
  void Start(std::initializer_list<std::pair<std::string, std::string>> iFiles = {}) {
    World = std::make_unique<test::TStreamingWorld>(iFiles);
    World->Start();
    // What the streaming module ("BassStreaming") runs as it starts; the test's module has an
    // identifier of its own.
    InstallStreamingConfig();
    RunModuleRegistrations("BassStreaming", *World->Instance->GetFactory());
    // The aircheck dialog's Change button opens this dialog, so it is registered along with the
    // module's own.
    RegisterFileEncoderDialog(*World->Instance->GetFactory());
  }
  // Tests delete their dialogs themselves before this point, as the dialogs are built on the
  // world's data.
  void TearDown() override { World.reset(); }

  // Builds the dialog directly, without the search through the factory, and with no parent. The
  // caller has to delete it.
  template <class D, class C>
  D* Dialog(const TRef<C>& iConnection) {
    return MakeForm<D>(nullptr, nullptr, AsObject(iConnection), World->Data());
  }

  std::unique_ptr<test::TStreamingWorld> World;
};

TEST_F(TConnectionDialogTest, EachKindGetsItsOwnDialog) {
  Start();
  IFactory* factory = World->Instance->GetFactory();
  // The order matters: the score checks further down use rows 0, 1 and 2 as the Shoutcast, Icecast
  // and built-in server connections.
  const struct {
    TRef<IInterface> connection;
    const char* dialog;
  } cases[] = {
      {AsObject(MakeRef<TShoutcastEncoderConnection>(World->Data())), "ShoutcastEncoderConnectionConfigForm"},
      {AsObject(MakeRef<TIcecastEncoderConnection>(World->Data())), "IcecastEncoderConnectionConfigForm"},
      {AsObject(MakeRef<TInternalServerEncoderConnection>(World->Data())), "InternalServerEncoderConnectionConfigForm"},
      {AsObject(MakeRef<TAircheckEncoderConnection>(World->Data())), "AircheckEncoderConnectionConfigForm"},
      {AsObject(MakeRef<TLocalAudioEncoderConnection>(World->Data())), "LocalAudioEncoderConnectionConfigForm"},
  };
  for (const auto& c : cases) {
    // Goes through the same kind of lookup by object that the factory offers for config forms; the
    // class ID shows which dialog won.
    TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(factory, c.connection);
    ASSERT_TRUE(adapter) << c.dialog;
    EXPECT_EQ(adapter->GetClassID(), c.dialog);
  }
  // The module's registrations: the dialogs in their order, the page for both hosts.
  std::vector<std::string> dialogs;
  // The factory holds other config forms too, so only class IDs with this part in the name are
  // compared. The list must match in order, not just in content.
  for (const TRef<IFactoryClass>& c : factory->GetClasses(IConfigFormAdapter::IID))
    if (c->GetClassID().find("EncoderConnectionConfigForm") != std::string::npos) dialogs.push_back(c->GetClassID());
  EXPECT_EQ(dialogs, (std::vector<std::string>{"ShoutcastEncoderConnectionConfigForm", "IcecastEncoderConnectionConfigForm",
                                               "InternalServerEncoderConnectionConfigForm",
                                               "AircheckEncoderConnectionConfigForm",
                                               "LocalAudioEncoderConnectionConfigForm"}));
  for (const TGUID& host : {IConfigPageAdapter::IID, kControlPanelPageGUID}) {
    // Starts as false for each host, so finding the page under one of them does not cover for the
    // other.
    bool found = false;
    for (const TRef<IFactoryClass>& c : factory->GetClasses(host))
      if (TRef<IConfigPageAdapter> page = Supports<IConfigPageAdapter>(c); page && c->GetClassID() == "BassStreamingConfigPage") {
        found = true;
        EXPECT_EQ(page->GetPath(), "Encoder");
      }
    EXPECT_TRUE(found);
  }
  // The Shoutcast and Icecast dialogs score 4 for their own kind only.
  EXPECT_EQ(TShoutcastEncoderConnectionConfigForm::SupportsObject(cases[0].connection), 4);
  EXPECT_EQ(TShoutcastEncoderConnectionConfigForm::SupportsObject(cases[1].connection), 0);
  EXPECT_EQ(TIcecastEncoderConnectionConfigForm::SupportsObject(cases[2].connection), 0);
  // The built-in server's dialog also accepts a Shoutcast connection, but with 2 against the 4 of
  // the Shoutcast dialog, so the more specific dialog wins.
  EXPECT_EQ(TInternalServerEncoderConnectionConfigForm::SupportsObject(cases[0].connection), 2);

  // The built-in server's dialog: the server wording, no metadata.
  auto* server = Dialog<TInternalServerEncoderConnectionConfigForm>(
      MakeRef<TInternalServerEncoderConnection>(World->Data()));
  EXPECT_EQ(server->gbConnection->title(), "Server Parameters");
  EXPECT_EQ(server->lblHostname->text(), "Local IP:");
  EXPECT_EQ(server->lblHostnameNote->text(), "(empty = all interfaces)");
  // The dialog is never shown, so isVisible() would be false for every child. isVisibleTo() tells
  // whether the label would appear if the dialog were shown.
  EXPECT_TRUE(server->lblHostnameNote->isVisibleTo(server));
  // The tab is hidden, not removed, so its page can still be looked up by indexOf().
  EXPECT_FALSE(server->pcMain->isTabVisible(server->pcMain->indexOf(server->tsMetadata)));
  EXPECT_EQ(server->windowTitle(), "Configure Encoder Connection");
  delete server;
  auto* icecast = Dialog<TIcecastEncoderConnectionConfigForm>(MakeRef<TIcecastEncoderConnection>(World->Data()));
  EXPECT_TRUE(icecast->pcMain->isTabVisible(icecast->pcMain->indexOf(icecast->tsMetadata)));
  EXPECT_FALSE(icecast->lblHostnameNote->isVisibleTo(icecast));
  EXPECT_EQ(icecast->pcMain->tabText(0), "Server");
  EXPECT_EQ(icecast->pcMain->tabText(1), "Metadata");
  delete icecast;
}

TEST_F(TConnectionDialogTest, TheFormatListHoldsTheKindsFormatsAndCustomShowsTheMimeEdit) {
  Start();
  const std::vector<std::string> all{"MP3", "Ogg Vorbis", "Opus", "Custom"};
  auto* shoutcast = Dialog<TShoutcastEncoderConnectionConfigForm>(MakeRef<TShoutcastEncoderConnection>(World->Data()));
  // Shoutcast offers neither Ogg Vorbis nor Opus; the other two kinds below offer the full list.
  EXPECT_EQ(Entries(shoutcast->cbAudioFormat), (std::vector<std::string>{"MP3", "Custom"}));
  auto* icecast = Dialog<TIcecastEncoderConnectionConfigForm>(MakeRef<TIcecastEncoderConnection>(World->Data()));
  EXPECT_EQ(Entries(icecast->cbAudioFormat), all);
  TRef<TInternalServerEncoderConnection> internal = MakeRef<TInternalServerEncoderConnection>(World->Data());
  internal->SetAudioFormat(sfOpus);
  // A MIME type is stored although the format is Opus. The edit stays hidden for now, but must not
  // lose this text.
  internal->SetMimeType("audio/x-test");
  auto* server = Dialog<TInternalServerEncoderConnectionConfigForm>(internal);
  EXPECT_EQ(Entries(server->cbAudioFormat), all);
  EXPECT_EQ(server->cbAudioFormat->currentText(), "Opus");
  EXPECT_FALSE(server->edMimeType->isVisibleTo(server));
  // Goes to Custom twice and away from it twice, so both showing and hiding the edit are checked,
  // including a return to Custom.
  for (const char* format : {"Custom", "MP3", "Custom", "Ogg Vorbis"}) {
    server->cbAudioFormat->setCurrentText(format);
    EXPECT_EQ(server->edMimeType->isVisibleTo(server), std::string(format) == "Custom") << format;
  }
  server->cbAudioFormat->setCurrentText("Custom");
  server->Save();
  EXPECT_EQ(internal->GetAudioFormat(), sfCustom);
  // The type was never typed into the dialog: it came from the connection and outlived all the
  // format changes before Save wrote it back.
  EXPECT_EQ(internal->GetMimeType(), "audio/x-test");
  delete server;
  delete icecast;
  delete shoutcast;
}

TEST_F(TConnectionDialogTest, EveryServerFieldGoesToTheConnectionAndComesBack) {
  Start();
  // Both kinds share nearly all fields through a common base dialog and a common base connection,
  // so one body tests both. Only the mount and the stream ID differ.
  for (const bool isIcecast : {false, true}) {
    SCOPED_TRACE(isIcecast ? "Icecast" : "Shoutcast");
    TRef<TBaseShoutcastEncoderConnection> connection;
    if (isIcecast)
      connection = MakeRef<TIcecastEncoderConnection>(World->Data());
    else
      connection = MakeRef<TShoutcastEncoderConnection>(World->Data());
    // The two branches give pointers to different classes, so one is cast to the base to give the
    // conditional a common type.
    TBaseShoutcastEncoderConnectionConfigForm* dialog =
        isIcecast ? static_cast<TBaseShoutcastEncoderConnectionConfigForm*>(
                        Dialog<TIcecastEncoderConnectionConfigForm>(connection))
                  : Dialog<TShoutcastEncoderConnectionConfigForm>(connection);
    EXPECT_EQ(dialog->edPassword->echoMode(), QLineEdit::Password);
    dialog->edHostname->setText("cast.example.org");
    dialog->edPort->setText("8010");
    dialog->cbBitrate->setCurrentText("192");
    // Row 0 is mono, which is checked on the connection below and by its text in the second
    // dialog.
    dialog->cbMode->setCurrentIndex(0);
    dialog->edEncoderOptions->setText("-q 2");
    // Turning the listener count off also disables the fetch interval in the second dialog. The
    // interval of 45 set further down must be stored all the same.
    dialog->cbCountListeners->setChecked(false);
    dialog->edUser->setText("dj");
    // Consists of characters that act as separators in URLs, so a password that is escaped or
    // split on its way would not come back the same.
    dialog->edPassword->setText("&@:#");
    dialog->edTitle->setText("Radio One");
    dialog->edURL->setText("https://radio.example.org");
    dialog->edGenre->setText("Jazz");
    dialog->edAIM->setText("aim1");
    dialog->edIRC->setText("#radio");
    dialog->edICQ->setText("12345");
    dialog->edDescription->setText("Night jazz");
    dialog->cbPublic->setChecked(false);
    dialog->cbNoStreaming->setChecked(true);
    dialog->edLogFormat->setText("%a - %b (%y)");
    dialog->udTitleDelay->setValue(7);
    // All rows are cleared first, so the stored set does not depend on what was checked by
    // default. The rows follow the values of the item type, which is why int(pitMusic) can serve
    // as the row.
    for (int i = 0; i < dialog->clbItemTypes->count(); ++i) dialog->clbItemTypes->item(i)->setCheckState(Qt::Unchecked);
    dialog->clbItemTypes->item(int(pitMusic))->setCheckState(Qt::Checked);
    dialog->udConnectDelay->setValue(9);
    dialog->udReconnectDelay->setValue(33);
    dialog->udFetchInterval->setValue(45);
    dialog->edCustomCaption->setText("Main stream");
    if (isIcecast)
      static_cast<TIcecastEncoderConnectionConfigForm*>(dialog)->edMount->setText("live");
    else
      static_cast<TShoutcastEncoderConnectionConfigForm*>(dialog)->edStreamID->setText("2");
    dialog->Save();
    // The dialog is gone before the checks, so what they read can only come from the connection.
    delete dialog;

    EXPECT_EQ(connection->GetHostname(), "cast.example.org");
    EXPECT_EQ(connection->GetPort(), 8010);
    EXPECT_EQ(connection->GetBitrate(), 192);
    EXPECT_EQ(connection->GetMode(), amMono);
    EXPECT_EQ(connection->GetEncoderOptions(), "-q 2");
    EXPECT_FALSE(connection->GetCountListeners());
    EXPECT_EQ(connection->GetUser(), "dj");
    EXPECT_EQ(connection->GetPassword(), "&@:#");
    EXPECT_EQ(connection->GetTitle(), "Radio One");
    EXPECT_EQ(connection->GetURL(), "https://radio.example.org");
    EXPECT_EQ(connection->GetGenre(), "Jazz");
    EXPECT_EQ(connection->GetAIM(), "aim1");
    EXPECT_EQ(connection->GetIRC(), "#radio");
    EXPECT_EQ(connection->GetICQ(), "12345");
    EXPECT_EQ(connection->GetDescription(), "Night jazz");
    EXPECT_FALSE(connection->GetPublic());
    EXPECT_TRUE(connection->GetNoStreaming());
    EXPECT_EQ(connection->GetLogFormat(), "%a - %b (%y)");
    EXPECT_EQ(connection->GetTitleUpdateDelay(), 7);
    // Exactly one type: the rows unchecked in the dialog must not remain in the set.
    EXPECT_EQ(connection->GetIncludeItemTypes(), TPlaylistItemTypes{pitMusic});
    EXPECT_EQ(connection->GetConnectDelay(), 9);
    EXPECT_EQ(connection->GetReconnectDelay(), 33);
    EXPECT_EQ(connection->GetFetchListenersInterval(), 45);
    EXPECT_EQ(connection->GetCustomCaption(), "Main stream");
    if (isIcecast)
      EXPECT_EQ(Supports<IIcecastEncoderConnection>(AsObject(connection))->GetMount(), "live");
    else
      EXPECT_EQ(Supports<IShoutcastEncoderConnection>(AsObject(connection))->GetStreamID(), "2");

    // A new dialog shows what was stored.
    TBaseShoutcastEncoderConnectionConfigForm* again =
        isIcecast ? static_cast<TBaseShoutcastEncoderConnectionConfigForm*>(
                        Dialog<TIcecastEncoderConnectionConfigForm>(connection))
                  : Dialog<TShoutcastEncoderConnectionConfigForm>(connection);
    // From here on the values travel the other way, from the connection into the widgets of a
    // fresh dialog.
    EXPECT_EQ(again->edHostname->text(), "cast.example.org");
    EXPECT_EQ(again->edPort->text(), "8010");
    EXPECT_EQ(again->cbBitrate->currentText(), "192");
    EXPECT_EQ(again->cbMode->currentText(), "mono");
    EXPECT_EQ(again->edPassword->text(), "&@:#");
    EXPECT_EQ(again->edUser->text(), "dj");
    EXPECT_EQ(again->edTitle->text(), "Radio One");
    EXPECT_EQ(again->edICQ->text(), "12345");
    EXPECT_EQ(again->edDescription->text(), "Night jazz");
    EXPECT_FALSE(again->cbPublic->isChecked());
    EXPECT_TRUE(again->cbNoStreaming->isChecked());
    EXPECT_FALSE(again->cbCountListeners->isChecked());
    // Disabled because listeners are not counted; its value is still loaded, as the check for 45
    // below shows.
    EXPECT_FALSE(again->udFetchInterval->isEnabled());
    EXPECT_EQ(again->edLogFormat->text(), "%a - %b (%y)");
    EXPECT_EQ(again->udTitleDelay->value(), 7);
    EXPECT_EQ(again->clbItemTypes->item(int(pitMusic))->checkState(), Qt::Checked);
    EXPECT_EQ(again->clbItemTypes->item(int(pitStream))->checkState(), Qt::Unchecked);
    EXPECT_EQ(again->udConnectDelay->value(), 9);
    EXPECT_EQ(again->udReconnectDelay->value(), 33);
    EXPECT_EQ(again->udFetchInterval->value(), 45);
    EXPECT_EQ(again->edCustomCaption->text(), "Main stream");
    if (isIcecast) {
      EXPECT_EQ(static_cast<TIcecastEncoderConnectionConfigForm*>(again)->edMount->text(), "live");
      // The first tab is brought to the front and the size fixed for the screenshot.
      again->pcMain->setCurrentIndex(0);
      again->resize(560, 640);
      EXPECT_TRUE(test::SaveScreenshot(again, "icecast_connection_dialog.png"));
    }
    delete again;
  }
}

TEST_F(TConnectionDialogTest, APortThatIsNoNumberAndABitRateOutsideTheListAreKept) {
  Start();
  TRef<TIcecastEncoderConnection> connection = MakeRef<TIcecastEncoderConnection>(World->Data());
  // The values the bad inputs must leave alone. The bit rate of 100 is not in the dialog's own
  // list.
  connection->SetPort(8123);
  connection->SetBitrate(100);
  const struct {
    const char* port;
    const char* bitrate;  // null: as loaded
    int32_t savedPort;
    int32_t savedBitrate;
  } cases[] = {
      {"80a", nullptr, 8123, 100}, {"", nullptr, 8123, 100},   {"70000", nullptr, 8123, 100},
      {" 8200 ", "128", 8200, 128},
  };
  // All cases work on the same connection. The first three must leave 8123 and 100 as they are:
  // "80a" is no number, the empty text has no digits and 70000 is above the highest port, 65535.
  // The last case really changes both values, so it has to stay last; it also shows that blanks
  // around a number are accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    auto* dialog = Dialog<TIcecastEncoderConnectionConfigForm>(connection);
    // True as long as no case has saved another bit rate.
    if (connection->GetBitrate() == 100) {
      EXPECT_EQ(dialog->cbBitrate->currentText(), "100");
      // The extra entry stands in order, the list's own entries stay.
      EXPECT_EQ(dialog->cbBitrate->itemText(dialog->cbBitrate->currentIndex() - 1), "96");
      // The list's own 14 entries and the added 100.
      EXPECT_EQ(dialog->cbBitrate->count(), 15);
    }
    dialog->edPort->setText(c.port);
    // With null the list is left untouched, so Save has to write back the 100 it was loaded with.
    if (c.bitrate) dialog->cbBitrate->setCurrentText(c.bitrate);
    dialog->Save();
    EXPECT_EQ(connection->GetPort(), c.savedPort);
    EXPECT_EQ(connection->GetBitrate(), c.savedBitrate);
    delete dialog;
  }
}

// The hidden tab's row is still read by Save: unchecked it gives an empty set, checked again it
// gives region 0. The dialog can be saved more than once.
TEST_F(TConnectionDialogTest, WithOneRegionTheTabIsHiddenAndItsRowStillCounts) {
  Start();
  TRef<TIcecastEncoderConnection> connection = MakeRef<TIcecastEncoderConnection>(World->Data());
  auto* dialog = Dialog<TIcecastEncoderConnectionConfigForm>(connection);
  ASSERT_EQ(dialog->clbRegions->count(), 1);
  EXPECT_FALSE(dialog->pcMain->isTabVisible(dialog->pcMain->indexOf(dialog->tsRegions)));
  EXPECT_EQ(dialog->clbRegions->item(0)->checkState(), Qt::Checked);
  dialog->clbRegions->item(0)->setCheckState(Qt::Unchecked);
  dialog->Save();
  EXPECT_TRUE(connection->GetRegions().none());
  dialog->clbRegions->item(0)->setCheckState(Qt::Checked);
  dialog->Save();
  EXPECT_EQ(connection->GetRegions(), TSetOfByte().set(0));
  delete dialog;
}

TEST_F(TConnectionDialogTest, WithThreeRegionsTheCheckedRowsGiveTheSet) {
  // The file names two regions but the list has three rows: row 0 is there without an entry, and
  // Item1 and Item2 become rows 1 and 2.
  Start({{"Tarvok.ini", "[Regions]\r\nItem1=North\r\nItem2=South\r\n"}});
  TRef<TLocalAudioEncoderConnection> connection = MakeRef<TLocalAudioEncoderConnection>(World->Data());
  // Region 1 is North, so only row 1 is checked when the dialog opens.
  connection->SetRegions(TSetOfByte().set(1));
  auto* dialog = Dialog<TLocalAudioEncoderConnectionConfigForm>(connection);
  ASSERT_EQ(dialog->clbRegions->count(), 3);
  EXPECT_TRUE(dialog->pcMain->isTabVisible(dialog->pcMain->indexOf(dialog->tsRegions)));
  EXPECT_EQ(dialog->clbRegions->item(1)->text(), "North");
  EXPECT_EQ(dialog->clbRegions->item(0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(dialog->clbRegions->item(1)->checkState(), Qt::Checked);
  dialog->clbRegions->item(0)->setCheckState(Qt::Checked);
  dialog->clbRegions->item(1)->setCheckState(Qt::Unchecked);
  dialog->clbRegions->item(2)->setCheckState(Qt::Checked);
  dialog->Save();
  // Row numbers are the numbers in the set: rows 0 and 2 checked give {0, 2}, and the 1 from
  // before is gone.
  EXPECT_EQ(connection->GetRegions(), TSetOfByte().set(0).set(2));
  // The connection's own chain is edited live on the "Sound Processing" tab.
  EXPECT_EQ(dialog->fDSPPage->GetList().Get(), static_cast<IBaseList*>(connection->GetDSPPlugins().Get()));
  delete dialog;
}

TEST_F(TConnectionDialogTest, TheAircheckDialogEditsACopyOfTheFileFormatUntilOK) {
  Start();
  TRef<TAircheckEncoderConnection> connection = MakeRef<TAircheckEncoderConnection>(World->Data());
  // This reference is kept through the whole test to see when the connection's own settings
  // change.
  TRef<IBassFileEncoderSettings> settings = Supports<IBassFileEncoderSettings>(connection->GetEncoderSettings());
  ASSERT_TRUE(settings);
  const std::string before = settings->GetSummary();
  auto* dialog = Dialog<TAircheckEncoderConnectionConfigForm>(connection);
  EXPECT_EQ(dialog->windowTitle(), "Configure Aircheck");
  EXPECT_EQ(dialog->lblSummary->text().toStdString(), before);
  // The dialog must work on another object than the connection's settings, or changes would reach
  // them before OK.
  EXPECT_NE(dialog->WorkingSettings().Get(), static_cast<IFileEncoderSettings*>(settings.Get()));

  // Cancel in the format dialog changes nothing.
  QTimer::singleShot(0, [] {
    auto* format = qobject_cast<TBassFileEncoderSettingsConfigForm*>(QApplication::activeModalWidget());
    ASSERT_NE(format, nullptr);
    format->rbOggVorbis->setChecked(true);
    QTest::mouseClick(format->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
  });
  QTest::mouseClick(dialog->btnChange, Qt::LeftButton);
  EXPECT_EQ(dialog->lblSummary->text().toStdString(), before);
  // Still the format the connection started with, although Ogg Vorbis was selected before Cancel.
  EXPECT_EQ(settings->GetAudioFormat(), effMP3);

  // OK there changes the copy and the summary, not yet the connection.
  QTimer::singleShot(0, [] {
    auto* format = qobject_cast<TBassFileEncoderSettingsConfigForm*>(QApplication::activeModalWidget());
    ASSERT_NE(format, nullptr);
    format->rbOggVorbis->setChecked(true);
    QTest::mouseClick(format->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
  });
  // The same click as before, but this time the timer's function presses OK.
  QTest::mouseClick(dialog->btnChange, Qt::LeftButton);
  const std::string changed = dialog->WorkingSettings()->GetSummary();
  EXPECT_NE(changed, before);
  EXPECT_EQ(dialog->lblSummary->text().toStdString(), changed);
  EXPECT_EQ(settings->GetAudioFormat(), effMP3);

  dialog->edDirectory->setText("/srv/aircheck");
  dialog->edFilenameFormat->setText("Air-%Y%M%D-%h");
  // With the old text selected, the typed keys replace it instead of being added to it. Real key
  // presses also show that the spin control follows the edit, which is checked next.
  dialog->edSplitDuration->selectAll();
  QTest::keyClicks(dialog->edSplitDuration, "60");
  EXPECT_EQ(dialog->udSplitDuration->value(), 60);
  dialog->resize(520, 520);
  EXPECT_TRUE(test::SaveScreenshot(dialog, "aircheck_connection_dialog.png"));
  dialog->Save();
  EXPECT_EQ(connection->GetDirectory(), "/srv/aircheck");
  EXPECT_EQ(connection->GetFilenameFormat(), "Air-%Y%M%D-%h");
  EXPECT_EQ(connection->GetSplitDuration(), 60);
  // Read through the reference taken at the start: Save changes the connection's existing settings
  // object, so references to it held elsewhere see the new format.
  EXPECT_EQ(settings->GetAudioFormat(), effOggVorbis);
  EXPECT_EQ(settings->GetSummary(), changed);
  delete dialog;
}

TEST_F(TConnectionDialogTest, TheFolderButtonCreatesAFolderOnlyOnceItIsChosen) {
  Start();
  TRef<TAircheckEncoderConnection> connection = MakeRef<TAircheckEncoderConnection>(World->Data());
  auto* dialog = Dialog<TAircheckEncoderConnectionConfigForm>(connection);
  const std::filesystem::path root = World->Root.Path();
  // Two levels below the root, neither of which exists.
  const std::filesystem::path typed = root / "new" / "deeper";
  std::vector<TFileDialogRequest> requests;
  // Not accepted as it stands, so the first click acts as Cancel. The provider captures it by
  // reference, and the change further down decides the second click.
  TFileDialogAnswer answer;
  SetFileDialogProvider([&](const TFileDialogRequest& r) {
    requests.push_back(r);
    return answer;
  });
  dialog->edDirectory->setText(QString::fromStdString(typed.string()));
  QTest::mouseClick(dialog->btnDirectory, Qt::LeftButton);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].Folder);
  EXPECT_EQ(requests[0].Title, "Select directory");
  // The picker starts at the nearest folder that exists: "deeper" and "new" are missing, so it
  // goes up to the root.
  EXPECT_EQ(requests[0].Directory, root.string());
  // Neither asking nor cancelling may create the typed folders, and the typed text stays in the
  // edit.
  EXPECT_FALSE(std::filesystem::exists(root / "new"));
  EXPECT_EQ(dialog->edDirectory->text().toStdString(), typed.string());

  answer.Accepted = true;
  answer.Files = {(root / "chosen" / "air").string()};
  QTest::mouseClick(dialog->btnDirectory, Qt::LeftButton);
  // The provider refers to local variables of this test, so it is removed before they go out of
  // scope.
  SetFileDialogProvider(nullptr);
  // Both levels, "chosen" and "air", are created once the folder is accepted, while the path typed
  // earlier still is not.
  EXPECT_TRUE(std::filesystem::is_directory(root / "chosen" / "air"));
  EXPECT_FALSE(std::filesystem::exists(root / "new"));
  EXPECT_EQ(dialog->edDirectory->text().toStdString(), (root / "chosen" / "air").string());
  delete dialog;
}

TEST_F(TConnectionDialogTest, TheLocalAudioListOffersMixingOutputsAndKeepsAMissingDevice) {
  Start();
  World->AddOutput("monitor");
  TRef<TLocalAudioEncoderConnection> connection = MakeRef<TLocalAudioEncoderConnection>(World->Data());
  // A device ID that this world does not have, as when a sound card has been unplugged.
  connection->SetPlaybackDevice("TEST:gone");
  auto* dialog = Dialog<TLocalAudioEncoderConnectionConfigForm>(connection);
  const std::vector<std::string> ids = dialog->DeviceIDs();
  EXPECT_NE(std::find(ids.begin(), ids.end(), "TEST:monitor"), ids.end());
  // rfind with position 0 looks only at the start of the text, so this means that no offered ID
  // begins with "Encoder".
  for (const std::string& id : ids) EXPECT_EQ(id.rfind("Encoder", 0), std::string::npos) << id;
  EXPECT_EQ(dialog->cbPlaybackDevice->currentText(), "(missing) TEST:gone");
  // Saving without touching the list must keep the plain ID, not the label with "(missing)" in
  // front, so the setting survives until the device is back.
  dialog->Save();
  EXPECT_EQ(connection->GetPlaybackDevice(), "TEST:gone");

  // The list shows names while the connection stores IDs: "Test monitor" is saved as
  // "TEST:monitor".
  dialog->cbPlaybackDevice->setCurrentText("Test monitor");
  dialog->Save();
  EXPECT_EQ(connection->GetPlaybackDevice(), "TEST:monitor");
  delete dialog;
  auto* again = Dialog<TLocalAudioEncoderConnectionConfigForm>(connection);
  EXPECT_EQ(again->cbPlaybackDevice->currentText(), "Test monitor");
  // The entry for the missing device exists only while the connection refers to it, so a new
  // dialog no longer offers it.
  EXPECT_EQ(again->cbPlaybackDevice->findText("(missing) TEST:gone"), -1);
  delete again;
}

}  // namespace
}  // namespace tarvok
