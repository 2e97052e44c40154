// The system pages of the configuration utility inside its window on a temporary root: the audio
// device tree and how nodes resolve, the live list pages and the database test, the standard action
// lists, the serial ports, the passwords, the system log, the data folders and the modules. What the
// pages write is read back with Python's configparser.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/remote_controller.h"
#include "instance/logger.h"
#include "gui/base/combo_box_edit_link.h"
#include "gui/base/config_dialog.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/config/audio_devices_page.h"
#include "gui/config/folder_module_pages.h"
#include "gui/config/password_log_pages.h"
#include "gui/config/serial_ports_page.h"
#include "gui/config/system_list_pages.h"
#include "gui/events/standard_actions_page.h"
#include "gui/playout/config_form.h"
#include "gui/playout/password_check.h"
#include "instance/instance.h"
#include "platform/exceptions.h"
#include "platform/password_hash.h"
#include "services/logging.h"
#include "services/service_lists.h"
#include "instance/serial_fixtures.h"
#include "services/module.h"
#include "sound/device_fixtures.h"
#include "support/ini_by_configparser.h"
#include "support/music_db_fixture.h"
#include "support/music_db_local_connection.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using gui::TConfigForm;

// A database that connects as told: at once, with an error, or when the test lets it.
class TPageTestDatabase : public TConfigObject, public virtual IDatabase {
  TARVOK_CLASS_ATTRIBUTES(TPageTestDatabase, ClassIDAttribute("PageTestDatabase"))
  TARVOK_SERIALIZABLE(TPageTestDatabase, TConfigObject)
 public:
  // An empty iError means that the connection succeeds. With iBlocks the call first waits for
  // Release() and only then succeeds or throws.
  TPageTestDatabase(const TRef<IInstanceData>& iInstance, std::string iError = "", bool iBlocks = false)
      : TConfigObject(iInstance), fError(std::move(iError)), fBlocks(iBlocks) {
    fChangeMessage = "DATABASE_CHANGE";
  }
  // Runs on the page's worker thread. The wait gives up fMutex, so the test can call Entered() and
  // Release() meanwhile, and the predicate covers both a spurious wake-up and a Release() that
  // came before the wait. On an error SetActive(true) is not reached, so the database stays
  // inactive.
  void SetActiveSync() override {
    if (fBlocks) {
      std::unique_lock lock(fMutex);
      fEntered = true;
      fCondition.wait(lock, [this] { return fReleased; });
    }
    if (!fError.empty()) throw EMessage(fError);
    SetActive(true);
  }
  std::string GetUniqueID() override { return "test"; }
  // The flag is never reset: after one Release() later connections pass without waiting.
  void Release() {
    std::lock_guard lock(fMutex);
    fReleased = true;
    fCondition.notify_all();
  }
  // Lets the test poll until the worker is really inside SetActiveSync(), so that what it checks
  // next happens during the wait.
  bool Entered() {
    std::lock_guard lock(fMutex);
    return fEntered;
  }

 protected:
  std::string DoGetCaption() override { return "Test database"; }

 private:
  std::string fError;
  bool fBlocks;
  // Guards fEntered and fReleased, which both threads use. fError and fBlocks need no lock, as
  // they are set in the constructor and only read afterwards.
  std::mutex fMutex;
  std::condition_variable fCondition;
  bool fEntered = false, fReleased = false;
};

// Each test works on its own temporary root and leaves the instance unstarted, so that it can
// write its ini files first. Open() starts the instance and builds the window around one page,
// Save() presses the window's button, and Read() shows what reached the disk.
class SystemPages : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureGuiApplication();
    std::filesystem::create_directories(fRoot / "config");
    // Answers message dialogs in place of a user, who would otherwise have to close them. The text
    // is kept for the checks, and fAnswer is read at each call, so a test can set it just before
    // the step that asks.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      fDialogs.push_back(iRequest.Text);
      return fAnswer;
    });
  }
  // The window and the instance go first, while the dialog hook can still answer. The hook
  // captures this fixture, so it must be taken out before the fixture is destroyed.
  void TearDown() override {
    Close();
    gui::SetMessageDialogHook(nullptr);
    gui::SetPasswordPromptHook(nullptr);
    gui::SetExploreFolderHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
  }

  void WriteIni(const std::string& iCategory, const std::string& iText) {
    test::WriteFile(fRoot / "config" / (iCategory + ".ini"), iText);
  }
  std::filesystem::path Ini(const std::string& iCategory) { return fRoot / "config" / (iCategory + ".ini"); }
  // The keys have the form "Section/Key", for example "Playback/Player0_0". Reading with another
  // parser shows that the file is valid for others too, not just for the code that wrote it.
  std::map<std::string, std::string> Read(const std::string& iCategory) {
    return test::ReadIniByConfigParser(Ini(iCategory).string());
  }

  // The root is passed with a trailing slash, and the data folders page is expected to show it in
  // the same form.
  void StartInstance() {
    instance = TTarvokInstance::Create(fRoot.Path().string() + "/", "config");
    instance->Initialize();
  }
  // The utility's window with the page class T, on the instance as it stands (started when missing).
  template <class T>
  T* Open(const std::function<void()>& iBeforeForm = nullptr) {
    // A running instance is reused, so a second Open() in the same test sees the live lists as the
    // first window left them. To read the files afresh, call Close() first.
    if (!instance) StartInstance();
    // The page class has to be registered before the window is built, because the page is looked
    // up as a child right after the constructor.
    instance->GetFactory()->RegisterClass(gui::IConfigPageAdapter::IID,
                                          TRef<IFactoryClass>(gui::ConfigPageAdapterOf<T>().Get()), 0);
    // Runs when the instance exists but the window does not, which is the moment to fill lists
    // that the page reads while it is being built.
    if (iBeforeForm) iBeforeForm();
    // The new window is built before the assignment destroys the old one. Tests that open a second
    // page therefore reset form first, so that two windows never share the instance.
    form = std::make_unique<TConfigForm>(TRef<ITarvokInstance>(instance.Get()));
    T* page = form->findChild<T*>();
    // The fatal ASSERT macros need a void function, so a missing page is only recorded here and
    // each caller asserts on the returned pointer.
    EXPECT_NE(page, nullptr);
    return page;
  }
  void Save() { form->findChild<QPushButton*>("btnSave")->click(); }
  // The window uses the instance and so goes before Finalize(). A second call does nothing, which
  // lets a test close early and TearDown() close again.
  void Close() {
    form.reset();
    if (instance) instance->Finalize();
    instance = nullptr;
  }
  // Looks for a part of the message, so a test can leave out the end of a text that depends on a
  // parser.
  bool Logged(const std::string& iText) {
    TRef<ILogEntryList> entries = instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetMessage().find(iText) != std::string::npos) return true;
    return false;
  }

  // Declared first and so destroyed last: the folder outlives the instance and the window that
  // work in it.
  test::TempDir fRoot;
  TRef<TTarvokInstance> instance;
  std::unique_ptr<TConfigForm> form;
  std::vector<std::string> fDialogs;
  int fAnswer = 0;
};

// ---- audio devices ----------------------------------------------------------------------------------

// The row of iCaption below iParent, column iColumn.
QModelIndex Child(QAbstractItemModel* iModel, const QModelIndex& iParent, const std::string& iCaption,
                  int iColumn = 0) {
  // Captions are compared in column 0, whatever column is wanted; the match then moves sideways to
  // iColumn. If no row fits, the result is an invalid index.
  for (int row = 0; row < iModel->rowCount(iParent); ++row) {
    const QModelIndex index = iModel->index(row, 0, iParent);
    if (index.data().toString().toStdString() == iCaption) return index.siblingAtColumn(iColumn);
  }
  return {};
}
QModelIndex PathIndex(QAbstractItemModel* iModel, const std::vector<std::string>& iPath, int iColumn) {
  QModelIndex index;
  for (size_t i = 0; i < iPath.size(); ++i) {
    // Children hang below column 0, so only the last step may switch to iColumn. For {"Playlist
    // 1", "Player 1", "PFL"} and column 1, the first two steps stay in column 0 and the third
    // returns the device cell.
    index = Child(iModel, index, iPath[i], i + 1 == iPath.size() ? iColumn : 0);
    // An invalid index also stands for the root. Without this stop, the caption after a missing
    // one would be searched at the top level and might match there.
    if (!index.isValid()) return {};
  }
  return index;
}

// Adds fake devices and helpers that read and set a tree cell by its captions. The page belongs to
// the window, so fPage is valid only until form is reset or replaced.
class AudioDevicesPage : public SystemPages {
 protected:
  // Silent "NOAUDIO", then "A" and "B": "A" is the system default.
  void AddDevices() {
    TRef<IPlaybackDeviceList> playback = instance->GetPlaybackDevices();
    // Removes the devices found on the machine, so the choices and the default are the same
    // everywhere.
    playback->Clear();
    for (const char* spec : {"NOAUDIO", "A", "B"})
      playback->Add(test::MakeFakeOutput(TRef<IInstanceData>(instance.Get()), spec));
  }
  // The device cell of iPath as shown: text and whether it is inherited (grey italics).
  std::pair<std::string, bool> Cell(const std::vector<std::string>& iPath) {
    const QModelIndex index = PathIndex(fPage->Model(), iPath, 1);
    EXPECT_TRUE(index.isValid());
    const QVariant font = index.data(Qt::FontRole);
    // A cell without a font of its own counts as not inherited; only italics mark a device taken
    // from another node.
    return {index.data().toString().toStdString(), font.isValid() && font.value<QFont>().italic()};
  }
  // Opens the device cell of iPath and picks the item iItem as the user does.
  void Pick(const std::vector<std::string>& iPath, const std::string& iItem) {
    const QModelIndex index = PathIndex(fPage->Model(), iPath, 1);
    ASSERT_TRUE(index.isValid());
    fPage->Tree()->setCurrentIndex(index);
    // Opens the editor in the cell, which is what makes indexWidget() return the combo box below.
    fPage->Tree()->edit(index);
    auto* box = qobject_cast<gui::TEditLinkComboBox*>(fPage->Tree()->indexWidget(index));
    // Leaves only this helper, not the test that called it. The checks after the call still run
    // and show what the missing choice led to.
    ASSERT_NE(box, nullptr);
    const int item = box->findText(QString::fromStdString(iItem));
    ASSERT_GE(item, 0) << iItem;
    box->setCurrentIndex(item);
    // Qt sends activated() only for a choice made by the user, not for setCurrentIndex(), so the
    // signal is sent by hand.
    emit box->activated(item);
  }
  gui::TAudioDevicesConfigPageForm* fPage = nullptr;
};

TEST_F(AudioDevicesPage, TreeInheritanceChoicesRebuildAndSave) {
  // Identifiers count from 0 and captions from 1: with one playlist of two players, "Player0_1" is
  // "Playlist 1" / "Player 2".
  WriteIni("Tarvok", "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n");
  WriteIni("devices", "[Playback]\nPlayer0_1=B\n[Recording]\n");
  // The fake devices must be in the list before the page is built, so they are added through the
  // callback and not after Open().
  fPage = Open<gui::TAudioDevicesConfigPageForm>([this] { AddDevices(); });
  ASSERT_NE(fPage, nullptr);
  form->resize(800, 500);

  // Three levels from one path; an unassigned PFL node shows its player's device, inherited.
  EXPECT_TRUE(PathIndex(fPage->Model(), {"Playlist 1", "Player 1", "Playback"}, 0).isValid());
  EXPECT_EQ(Cell({"Playlist 1", "Player 2", "Playback"}), std::make_pair(std::string("Fake B"), false));
  EXPECT_EQ(Cell({"Playlist 1", "Player 2", "PFL"}), std::make_pair(std::string("Fake B"), true));
  // Player 1 has no assignment at all, so its PFL node passes through the player's playback node
  // and ends at the system default "A".
  EXPECT_EQ(Cell({"Playlist 1", "Player 1", "PFL"}), std::make_pair(std::string("Fake A"), true));
  EXPECT_TRUE(PathIndex(fPage->Model(), {"Playlist 1"}, 1).data().toString().isEmpty()) << "a category has no device";

  // The cell offers "(not set)" first; a choice applies at once, "(not set)" returns to inheriting.
  Pick({"Playlist 1", "Player 1", "Playback"}, "Fake B");
  auto* box = qobject_cast<gui::TEditLinkComboBox*>(
      fPage->Tree()->indexWidget(PathIndex(fPage->Model(), {"Playlist 1", "Player 1", "Playback"}, 1)));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->itemText(0).toStdString(), "(not set)");
  // "(not set)" and the three devices from AddDevices().
  EXPECT_EQ(box->count(), 4);
  // The PFL node was never touched: it follows its player's new device at once, before anything is
  // saved.
  EXPECT_EQ(Cell({"Playlist 1", "Player 1", "PFL"}), std::make_pair(std::string("Fake B"), true));
  Pick({"Playlist 1", "Player 2", "Playback"}, "(not set)");
  EXPECT_EQ(Cell({"Playlist 1", "Player 2", "Playback"}), std::make_pair(std::string("Fake A"), true));
  // "(not set)" leaves an empty assignment, not the identifier of the device that the cell now
  // shows as inherited.
  EXPECT_EQ(fPage->GetAssignment(TAudioDeviceType::adtPlayback, "Player0_1"), "");
  form->show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  form->SelectNode(form->FindNode("Audio Devices"));
  EXPECT_TRUE(fPage->isVisible());
  EXPECT_TRUE(test::SaveScreenshot(form.get(), "audio_devices_page.png"));

  // A count change in the utility rebuilds the tree once, through the device configuration's notice.
  const int rebuilds = fPage->RebuildCount();
  EXPECT_EQ(fPage->GetAssignment(TAudioDeviceType::adtPlayback, "Player0_0"), "B");
  form->findChild<QSpinBox*>("udPlaylistCount")->setValue(2);
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return fPage->RebuildCount() > rebuilds; }));
  // A few more turns of the loop, so that a second rebuild still waiting in the queue would be
  // counted by the next check.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(fPage->RebuildCount(), rebuilds + 1);
  // The choice is not saved yet, so the rebuild must carry the page's own assignments over and not
  // read them from the stored configuration.
  EXPECT_EQ(fPage->GetAssignment(TAudioDeviceType::adtPlayback, "Player0_0"), "B");
  EXPECT_TRUE(PathIndex(fPage->Model(), {"Playlist 2", "Player 1", "Playback"}, 0).isValid());
  EXPECT_EQ(Cell({"Playlist 1", "Player 1", "PFL"}), std::make_pair(std::string("Fake B"), true));

  // A device identifier with "=" reads back unchanged; both sections are written whole.
  fPage->SetAssignment(TAudioDeviceType::adtRecording, "Default", "IN=1");
  Save();
  const auto devices = Read("devices");
  EXPECT_EQ(devices.at("Playback/Player0_0"), "B");
  // A node set back to inheriting loses its key, although the file held "Player0_1=B" before. That
  // is why the section has to be written whole and not merged into the old one.
  EXPECT_EQ(devices.count("Playback/Player0_1"), 0u);
  EXPECT_EQ(devices.at("Recording/Default"), "IN=1");
  // Saving also updates the running instance, not just the file.
  EXPECT_EQ(instance->GetDeviceConfig()->GetAssignment(TAudioDeviceType::adtPlayback)->GetValue("Player0_0"), "B");

  // An identifier with a line break cannot be stored: the save stops with the error, both sections
  // stay as they were.
  form.reset();
  // The instance is still running, so the page starts from the assignments just saved.
  fPage = Open<gui::TAudioDevicesConfigPageForm>();
  ASSERT_NE(fPage, nullptr);
  const std::string before = test::ReadFile(Ini("devices"));
  // A valid change in one section next to an invalid one in the other: if the playback section
  // were written before the recording section was checked, the file comparison below would fail.
  fPage->SetAssignment(TAudioDeviceType::adtPlayback, "Player0_0", "A");
  fPage->SetAssignment(TAudioDeviceType::adtRecording, "Default", "IN\n2");
  // Drops earlier texts, so that the count below covers this save alone.
  fDialogs.clear();
  Save();
  ASSERT_EQ(fDialogs.size(), 1u);
  EXPECT_NE(fDialogs[0].find("line break"), std::string::npos) << fDialogs[0];
  EXPECT_EQ(test::ReadFile(Ini("devices")), before);
  form.reset();

  Close();
  // A fresh start reads the file again and finds the last value that was saved, "IN=1", not the
  // refused one.
  StartInstance();
  EXPECT_EQ(instance->GetDeviceConfig()->GetAssignment(TAudioDeviceType::adtRecording)->GetValue("Default"), "IN=1");
}

// Calls the resolver directly with small node lists, without page or window. A node takes its own
// assignment if that device exists, otherwise the result of its default node, and in the end the
// default device.
TEST_F(AudioDevicesPage, ResolutionTable) {
  StartInstance();
  const TRef<IInstanceData> data(instance.Get());
  TRef<IPlaybackDeviceList> list = MakeRef<TPlaybackDeviceList>(data);
  for (const char* spec : {"NOAUDIO", "A", "B"}) list->Add(test::MakeFakeOutput(data, spec));
  auto device = [&](const char* iID) { return list->GetAudioDevice(list->IndexOfID(iID)); };

  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Nodes;  // identifier, default identifier
    // Lines of the form "node=device". In "X=Z" the Z is a device that is not in the list, while
    // in "chain of three" Z is a node.
    std::vector<std::string> Assignment;
    bool HasDefault;
    std::string DeviceID;  // of the first node
    bool Inherited;
    int Cycles;
  };
  // In "chain of three" X asks Y, Y asks Z, and Z has "B" of its own, so X gets "B" as inherited.
  // In "cycle" X and Y point at each other: the loop is reported once and both end at "A". With no
  // default device the identifier stays empty but still counts as inherited.
  const TCase cases[] = {
      {"own assignment", {{"X", "Default"}}, {"X=B"}, true, "B", false, 0},
      {"missing device", {{"X", "Default"}}, {"X=Z"}, true, "A", true, 0},
      {"NOAUDIO", {{"X", "NOAUDIO"}}, {}, true, "NOAUDIO", true, 0},
      {"Default", {{"X", "Default"}}, {}, true, "A", true, 0},
      {"no default device", {{"X", "Default"}}, {}, false, "", true, 0},
      {"unknown node", {{"X", "Nowhere"}}, {}, true, "A", true, 0},
      {"chain of three", {{"X", "Y"}, {"Y", "Z"}, {"Z", "Default"}}, {"Z=B"}, true, "B", true, 0},
      {"cycle", {{"X", "Y"}, {"Y", "X"}}, {}, true, "A", true, 1},
      {"self", {{"X", "X"}}, {"X=Z"}, true, "A", true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<gui::TDeviceNode> nodes;
    for (const auto& [id, defaultID] : c.Nodes) {
      gui::TDeviceNode node;
      node.ID = id;
      node.DefaultID = defaultID;
      nodes.push_back(node);
    }
    gui::TDeviceResolveContext context;
    // One list for each direction. Only the first is filled, along with the devices in slot 0; the
    // second stays empty.
    context.Assignment = {NewStrings(c.Assignment), NewStrings()};
    context.Devices[0] = TRef<IAudioDeviceList>(list.Get());
    context.DefaultDevice[0] = c.HasDefault ? device("A") : nullptr;
    context.NoAudioDevice[0] = device("NOAUDIO");
    std::vector<std::string> cycles;
    // Collects the reports, so the test can check how often a cycle is reported as well as its
    // text.
    context.OnCycle = [&](const std::string& iNodes) { cycles.push_back(iNodes); };
    gui::ResolveDeviceNodes(nodes, context);
    EXPECT_EQ(nodes[0].CacheDeviceID, c.DeviceID);
    EXPECT_EQ(nodes[0].CacheDeviceInherited, c.Inherited);
    EXPECT_EQ(static_cast<int>(cycles.size()), c.Cycles);
    // One call has to resolve the whole list, not just the first node and those it depends on.
    for (const gui::TDeviceNode& node : nodes) EXPECT_TRUE(node.CacheValid) << node.ID;
    // Picks the "cycle" case; "self" also reports one cycle but has a single node, so nodes[1]
    // would not exist.
    if (c.Cycles == 1 && nodes.size() == 2) {
      EXPECT_EQ(cycles[0], "X -> Y -> X");
      EXPECT_EQ(nodes[1].CacheDeviceID, "A");
    }
    // The end of the chain holds the assignment itself, so its device is its own while X shows the
    // same one as inherited.
    if (std::string(c.Name) == "chain of three") {
      EXPECT_EQ(nodes[2].CacheDeviceName, "Fake B");
      EXPECT_FALSE(nodes[2].CacheDeviceInherited);
    }
  }
}

// ---- the list pages ---------------------------------------------------------------------------------

TEST_F(SystemPages, AddedDatabaseReachesTheStoreOnlyOnSave) {
  auto* page = Open<gui::TDatabasesConfigPageForm>();
  ASSERT_NE(page, nullptr);
  // Added to the live list behind the page, as an edit in the window would do. Nothing may reach
  // the file until the window saves.
  instance->GetDatabases()->Add(
      TRef<IInterface>(static_cast<IDatabase*>(MakeRef<TPageTestDatabase>(TRef<IInstanceData>(instance.Get())).Get())));
  fAnswer = 0;  // "Yes": discard
  form->CancelAndClose();
  Close();
  // Passes when the file does not exist and also when it exists without the section, as closing
  // may write other settings.
  EXPECT_FALSE(std::filesystem::exists(Ini("database")) &&
               test::ReadFile(Ini("database")).find("[Database0]") != std::string::npos);

  // Close() ended the first instance, so this starts a new one whose list no longer has the
  // discarded database.
  page = Open<gui::TDatabasesConfigPageForm>();
  instance->GetDatabases()->Add(
      TRef<IInterface>(static_cast<IDatabase*>(MakeRef<TPageTestDatabase>(TRef<IInstanceData>(instance.Get())).Get())));
  Save();
  const std::string text = test::ReadFile(Ini("database"));
  const size_t section = text.find("[Database0]");
  ASSERT_NE(section, std::string::npos) << text;
  // "[Database0]" is 11 characters long. The search starts right behind it and skips the line
  // break, whether that is LF or CRLF.
  const size_t line = text.find_first_not_of("\r\n", section + 11);
  EXPECT_EQ(text.substr(line, 21), "Type=PageTestDatabase") << "the first key of the section";
  // Takes the test's database out of the live list before TearDown() finalizes the instance.
  instance->GetDatabases()->Clear();
}

TEST_F(SystemPages, DatabaseTestRunsOnAWorkerAndDeactivates) {
  auto* page = Open<gui::TDatabasesConfigPageForm>();
  ASSERT_NE(page, nullptr);
  const TRef<IInstanceData> data(instance.Get());
  struct TCase {
    const char* Error;
    std::string Dialog;
  };
  // An empty error stands for a working connection. Otherwise the text of the exception thrown on
  // the worker has to arrive unchanged in the dialog.
  for (const TCase& c :
       {TCase{"", "Database connection OK!"}, TCase{"cannot open database file", "cannot open database file"}}) {
    fDialogs.clear();
    TRef<TPageTestDatabase> database = MakeRef<TPageTestDatabase>(data, c.Error);
    page->TestDatabase(TRef<IDatabase>(database.Get()));
    // TestDatabase() returns before the result is known. The dialog appears only once the event
    // loop runs, so the test waits for its text.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !fDialogs.empty(); }));
    EXPECT_EQ(fDialogs, std::vector<std::string>{c.Dialog});
    // SetActiveSync() leaves the database active when it succeeds, so the page has to switch it
    // off again after the test.
    EXPECT_FALSE(database->GetActive());
  }

  // A music database in a SQLite file connects; a file that cannot be opened gives its error.
  test::TMusicDBFile library;
  // The second file lies in a folder that does not exist, so SQLite can neither open nor create
  // it.
  for (const std::string& connection :
       {library.ConnectionString(), std::string("DriverID=SQLite;Database=/nonexistent/folder/library.qzdb")}) {
    SCOPED_TRACE(connection);
    fDialogs.clear();
    TRef<test::TLocalTestConnection> database = MakeRef<test::TLocalTestConnection>(data, connection);
    page->TestDatabase(TRef<IDatabase>(database.Get()));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !fDialogs.empty(); }));
    ASSERT_EQ(fDialogs.size(), 1u);
    if (connection == library.ConnectionString())
      EXPECT_EQ(fDialogs[0], "Database connection OK!");
    else
      EXPECT_NE(fDialogs[0].find("unable to open database file"), std::string::npos) << fDialogs[0];
    EXPECT_FALSE(database->GetActive());
  }

  // A database that does not answer: the GUI goes on (a timer fires) while the worker waits.
  fDialogs.clear();
  TRef<TPageTestDatabase> slow = MakeRef<TPageTestDatabase>(data, "", true);
  page->TestDatabase(TRef<IDatabase>(slow.Get()));
  // Waits until the worker is blocked; before that, a firing timer would prove nothing.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return slow->Entered(); }));
  bool fired = false;
  // Fires only if the GUI thread gets back to its event loop. Release() comes later on this same
  // thread, so a connection made here and not on a worker would never return.
  QTimer::singleShot(0, [&] { fired = true; });
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return fired; }, 5000));
  EXPECT_TRUE(page->TestRunning());
  // Keeps a second test from being started while the first one still waits.
  EXPECT_FALSE(page->TestAction()->isEnabled()) << "busy";
  slow->Release();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !fDialogs.empty(); }));
  EXPECT_EQ(fDialogs, std::vector<std::string>{"Database connection OK!"});
  EXPECT_FALSE(slow->GetActive());
}

TEST_F(SystemPages, RemoteAndLoggingPagesEditTheLiveLists) {
  auto* remotes = Open<gui::TRemotesConfigPageForm>();
  ASSERT_NE(remotes, nullptr);
  // Compares addresses, not contents: the page has to edit the instance's own list and not a copy.
  // Both sides are taken as IBaseList, so that the same interface pointer is compared.
  EXPECT_EQ(remotes->GetList().Get(), static_cast<IBaseList*>(instance->GetRemoteController().Get()));
  form.reset();
  auto* logging = Open<gui::TLogInterfacesConfigPageForm>();
  ASSERT_NE(logging, nullptr);
  EXPECT_EQ(logging->GetList().Get(), static_cast<IBaseList*>(instance->GetLogger()->GetLogInterfaces().Get()));
}

// ---- actions ----------------------------------------------------------------------------------------

TEST_F(SystemPages, ActionListsAllWrittenAndDamagedOneLogged) {
  const std::filesystem::path damaged = fRoot / "config" / "OnAirActions.qza";
  // The root element is never closed and the class is unknown, so the file cannot be loaded as a
  // list.
  test::WriteFile(damaged, "<ActionList><Action Class=\"NoSuchClass\"/>");
  auto* page = Open<gui::TStandardActionsConfigPageForm>();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(Logged("Error loading " + damaged.string() + ": "));
  ASSERT_EQ(page->ListBox()->count(), 8);
  EXPECT_EQ(page->ListBox()->itemText(3).toStdString(), "When playlist runs empty during automation");
  // The box has the same order as the keys written below, counted from 0: 3 is "PlaylistEmpty" and
  // 4 is "OnAir", the list with the damaged file.
  page->ListBox()->setCurrentIndex(4);
  EXPECT_EQ(page->ActionList().Get(), page->StandardList(salOnAir).Get());
  // The damaged file gives an empty list that can still be edited; the page opens all the same.
  EXPECT_EQ(page->StandardList(salOnAir)->GetCount(), 0);

  fAnswer = 0;  // replace the damaged file
  Save();
  // All eight files must exist after one save, although none of the lists was edited. An empty
  // list is written as a file too.
  for (const char* key : {"Menu", "Startup", "Shutdown", "PlaylistEmpty", "OnAir", "OffAir", "PFLOn", "PFLOff"}) {
    const std::filesystem::path file = fRoot / "config" / (std::string(key) + "Actions.qza");
    ASSERT_TRUE(std::filesystem::exists(file)) << key;
    // With --noout the program prints no document and only checks that the file is well-formed.
    // The started flag tells a missing xmllint from a bad file.
    const test::TProgramResult lint = test::RunProgram({"xmllint", "--noout", file.string()});
    EXPECT_TRUE(lint.started && lint.exitCode == 0) << key << ": " << lint.err;
  }
}

// ---- serial ports -----------------------------------------------------------------------------------

TEST(SerialPortsPage, StopBitsTexts) {
  struct TCase {
    const char* Stored;
    double Value;
    const char* Written;
  };
  // Texts that are not a number, are empty or name an unsupported count such as "3" become 1.
  // Blanks and trailing zeros do not matter: " 1.50 " is read as 1.5 and written as "1.5".
  for (const TCase& c :
       {TCase{"1", 1.0, "1"}, TCase{"1.5", 1.5, "1.5"}, TCase{"2", 2.0, "2"}, TCase{"2.0", 2.0, "2"},
        TCase{" 1.50 ", 1.5, "1.5"}, TCase{"x", 1.0, "1"}, TCase{"", 1.0, "1"}, TCase{"3", 1.0, "1"}}) {
    SCOPED_TRACE(c.Stored);
    // Comparing doubles directly is fine here, as 1, 1.5 and 2 have exact binary values.
    EXPECT_EQ(gui::ParseStopBits(c.Stored), c.Value);
    EXPECT_EQ(gui::StopBitsText(gui::ParseStopBits(c.Stored)), c.Written);
  }
}

// "serial" settings that hide every port but those given (name -> device).
std::string SerialIni(const std::map<std::string, std::string>& iDevices, const std::string& iExtra = "") {
  std::string text;
  for (int n = 1; n <= 50; ++n) {
    const std::string name = "COM" + std::to_string(n);
    const auto device = iDevices.find(name);
    // A device that does not exist keeps its port off the page, so ports of the machine running
    // the test cannot show up.
    text += "[" + name + "]\nDevice=" + (device == iDevices.end() ? "/nonexistent/tty" : device->second) + "\n";
    // Follows the Device line of the first section, so the extra keys belong to COM1 only.
    if (n == 1) text += iExtra;
  }
  return text;
}

TEST_F(SystemPages, SerialPortsReadEditAndWrite) {
  test::TempDir lines;
  std::filesystem::create_directories(lines / "1");
  std::filesystem::create_directories(lines / "2");
  // Each pair gets a folder of its own, so the device names of the two cannot collide.
  test::TSocatPair one(lines / "1"), two(lines / "2");
  ASSERT_TRUE(one.Ready() && two.Ready()) << "socat is needed";
  // Only COM1 gets settings: two that cannot be used (BaudRate, Parity), two that can (StopBits,
  // RxBuffer) and none for TxBuffer. The checks below expect 9600, 'N', 2, 512 and the default
  // 4096.
  WriteIni("serial", SerialIni({{"COM1", one.Near()}, {"COM2", two.Near()}},
                               "BaudRate=fast\nParity=\nStopBits=2.0\nRxBuffer=512\n"));
  auto* page = Open<gui::TSerialPortsConfigPageForm>();
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->Ports(), (std::vector<std::string>{"COM1", "COM2"}));
  EXPECT_EQ(page->Tabs()->count(), 2);
  EXPECT_TRUE(page->Tabs()->isVisibleTo(page));
  const gui::TComPortConfig& first = page->Config(0);
  EXPECT_EQ(first.BaudRate, 9600);
  EXPECT_EQ(first.Parity, 'N');
  EXPECT_EQ(first.StopBits, 2.0);
  EXPECT_EQ(first.RxBuffer, 512);
  EXPECT_EQ(first.TxBuffer, 4096);
  EXPECT_EQ(page->StopBits()->currentText().toStdString(), "2");
  EXPECT_EQ(page->Parity()->currentText().toStdString(), "N");

  // The second port: bad texts fall back, a negative buffer is refused.
  page->Tabs()->setCurrentIndex(1);
  EXPECT_EQ(page->RxBuffer()->text().toStdString(), "4096");
  page->BaudRate()->setCurrentText("fast");
  page->StopBits()->setCurrentIndex(1);
  page->Parity()->setCurrentIndex(page->Parity()->findText("E"));
  page->RxBuffer()->setText("x");
  // Text that is no number gives 10240, which is not the 4096 used when the key is missing from
  // the file.
  EXPECT_EQ(page->Config(1).RxBuffer, 10240);
  // A valid value first, so that the refused "-5" has something to leave in place: the record
  // keeps 2048.
  page->TxBuffer()->setText("2048");
  page->TxBuffer()->setText("-5");
  EXPECT_EQ(page->Config(1).TxBuffer, 2048);
  EXPECT_EQ(page->Config(1).BaudRate, 9600);
  page->Tabs()->setCurrentIndex(0);
  EXPECT_EQ(page->RxBuffer()->text().toStdString(), "512") << "the first port's record is shown again";

  Save();
  const auto serial = Read("serial");
  EXPECT_EQ(serial.at("COM1/StopBits"), "2");
  EXPECT_EQ(serial.at("COM1/Parity"), "N");
  EXPECT_EQ(serial.at("COM1/BaudRate"), "9600");
  EXPECT_EQ(serial.at("COM1/Device"), one.Near());
  EXPECT_EQ(serial.at("COM2/StopBits"), "1.5");
  EXPECT_EQ(serial.at("COM2/Parity"), "E");
  EXPECT_EQ(serial.at("COM2/RxBuffer"), "10240");
  EXPECT_EQ(serial.at("COM2/TxBuffer"), "2048");
  // Never edited and not in the file before: a save writes the whole record, defaults included.
  EXPECT_EQ(serial.at("COM2/ByteSize"), "8");
}

TEST_F(SystemPages, NoSerialPortsHidesTheTabsAndWritesNothing) {
  WriteIni("serial", SerialIni({}));
  // Taken before the page opens, so that a write while loading would be noticed as well as one
  // while saving.
  const std::string before = test::ReadFile(Ini("serial"));
  auto* page = Open<gui::TSerialPortsConfigPageForm>();
  ASSERT_NE(page, nullptr);
  form->show();
  QApplication::processEvents();
  EXPECT_TRUE(page->Ports().empty());
  // Asks whether the tabs would show if the page did, so the result does not depend on which page
  // the window has selected.
  EXPECT_FALSE(page->Tabs()->isVisibleTo(page));
  Save();
  EXPECT_EQ(test::ReadFile(Ini("serial")), before);
}

// ---- passwords and the system log -------------------------------------------------------------------

TEST_F(SystemPages, PasswordsAreStoredAsHashes) {
  WriteIni("passwords", "[Passwords]\nShutdown=base64:czNjcmV0\n");  // "s3cret" from before hashing
  // Makes the file readable for others, so the 0600 expected below can only come from the save.
  ASSERT_EQ(::chmod(Ini("passwords").c_str(), 0644), 0);
  auto* page = Open<gui::TPasswordsConfigPageForm>();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->ConfigPassword()->text().isEmpty());
  EXPECT_TRUE(page->ConfigPassword()->placeholderText().isEmpty()) << "no password set";
  EXPECT_EQ(page->ShutdownPassword()->placeholderText().toStdString(), "(unchanged)");
  EXPECT_TRUE(page->ShutdownPassword()->text().isEmpty()) << "a stored password is never shown";
  EXPECT_EQ(page->ConfigPassword()->echoMode(), QLineEdit::Password);
  page->ConfigPassword()->setText("s3cret");
  Save();
  const std::string text = test::ReadFile(Ini("passwords"));
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  const auto stored = Read("passwords");
  // Hashes are checked for their form only, not against a fixed text; whether the password matches
  // is tested further down through the prompt.
  EXPECT_TRUE(IsPasswordHash(stored.at("Passwords/Config")));
  EXPECT_EQ(stored.at("Passwords/Shutdown"), "base64:czNjcmV0") << "left alone";
  struct stat info {};
  ASSERT_EQ(::stat(Ini("passwords").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Close();

  // The next start of the utility asks and takes "s3cret"; the old value is still accepted.
  StartInstance();
  int prompts = 0;
  // Gives the same answer to each prompt and counts them, so the test can tell "accepted" from
  // "never asked".
  gui::SetPasswordPromptHook([&](const std::string&) {
    ++prompts;
    return std::optional<std::string>("s3cret");
  });
  EXPECT_TRUE(gui::CheckStoredPassword(TRef<IInstanceData>(instance.Get()), "Config"));
  EXPECT_TRUE(gui::CheckStoredPassword(TRef<IInstanceData>(instance.Get()), "Shutdown"));
  // One prompt for each key: the right password is taken at the first try, for the new hash as
  // well as for the old value.
  EXPECT_EQ(prompts, 2);

  // Removing both turns the prompts off.
  page = Open<gui::TPasswordsConfigPageForm>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->ConfigPassword()->placeholderText().toStdString(), "(unchanged)");
  // Emptying the field would not do, because an empty field means "unchanged" here. Removing a
  // password is an action of its own.
  page->RemoveAction(page->ConfigPassword())->trigger();
  page->RemoveAction(page->ShutdownPassword())->trigger();
  Save();
  Close();
  StartInstance();
  prompts = 0;
  // Without a stored password the check succeeds and does not ask. The hook from above is still in
  // place, so a prompt would be counted.
  EXPECT_TRUE(gui::CheckStoredPassword(TRef<IInstanceData>(instance.Get()), "Config"));
  EXPECT_TRUE(gui::CheckStoredPassword(TRef<IInstanceData>(instance.Get()), "Shutdown"));
  EXPECT_EQ(prompts, 0);
}

TEST_F(SystemPages, SystemLogCategoriesAndFile) {
  // Only Debug is in the file. The other categories have no key and have to count as switched on.
  WriteIni("Tarvok", "[SystemLogFile]\nDebug=0\nFilename=/tmp/old.log\n");
  auto* page = Open<gui::TSystemLogConfigPageForm>();
  ASSERT_NE(page, nullptr);
  QListWidget* categories = page->Categories();
  ASSERT_EQ(categories->count(), 7);
  int unchecked = 0;
  // Adds one for each item without a check mark, since a bool counts as 0 or 1.
  for (int i = 0; i < categories->count(); ++i) unchecked += categories->item(i)->checkState() == Qt::Unchecked;
  EXPECT_EQ(unchecked, 1);
  EXPECT_EQ(categories->item(5)->checkState(), Qt::Unchecked) << "Debug";
  std::vector<gui::TFileDialogRequest> requests;
  // Stands in for the file dialog: it keeps the request for the checks and returns a chosen path.
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    requests.push_back(iRequest);
    gui::TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {"/var/log/new.log"};
    return answer;
  });
  page->SelectFileButton()->click();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Title, "Select File");
  // The dialog is offered the name without its folder: "/tmp/old.log" gives "old.log".
  EXPECT_EQ(requests[0].Filename, "old.log");
  EXPECT_EQ(page->Filename()->text().toStdString(), "/var/log/new.log");
  categories->item(0)->setCheckState(Qt::Unchecked);
  Save();
  const auto main = Read("Tarvok");
  EXPECT_EQ(main.at("SystemLogFile/Filename"), "/var/log/new.log");
  EXPECT_EQ(main.at("SystemLogFile/Info"), "off");
  // Was read as "0" and is written back as "off", so both spellings are understood but one is used
  // for writing.
  EXPECT_EQ(main.at("SystemLogFile/Debug"), "off");
  EXPECT_EQ(main.at("SystemLogFile/Error"), "on");
}

// ---- data folders and modules -----------------------------------------------------------------------

class TLongTextTestModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  // Begins with "Aaa" so that it sorts before the other modules and the checks below find it in
  // row 0.
  std::string GetID() override { return "AaaLongText"; }
  // 10240 letters, a line break and "end" make 10244 characters. The list has to show all of them
  // with the break replaced by a single character, which keeps the length at 10244.
  std::string GetDescription() override { return std::string(10240, 'd') + "\nend"; }
};

TEST_F(SystemPages, DataFoldersAndModules) {
  auto* folders = Open<gui::TDataFoldersConfigPageForm>();
  ASSERT_NE(folders, nullptr);
  const std::string root = fRoot.Path().string() + "/";
  EXPECT_EQ(folders->RootFolder()->text().toStdString(), root);
  EXPECT_EQ(folders->ConfigFolder()->text().toStdString(), root + "config/");
  EXPECT_TRUE(folders->RootFolder()->isReadOnly());
  std::vector<QUrl> opened;
  // Records the address so that no file manager is opened by the test.
  gui::SetExploreFolderHook([&](const QUrl& iUrl) { opened.push_back(iUrl); });
  folders->OpenRootFolderButton()->click();
  folders->OpenConfigFolderButton()->click();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(root)));
  EXPECT_EQ(opened[1].toLocalFile().toStdString(), root + "config/");
  form.reset();

  // The module has to be in the list before the page is built, so it is added through the
  // callback; the instance is the one already running.
  auto* modules = Open<gui::TModulesConfigPageForm>(
      [this] { instance->GetModules()->Add(MakeRef<TLongTextTestModule>(TRef<IInstanceData>(instance.Get()))); });
  ASSERT_NE(modules, nullptr);
  form->resize(800, 500);
  form->show();
  QApplication::processEvents();
  QTreeWidget* list = modules->EnabledModules();
  std::vector<std::string> shown, sorted;
  for (int i = 0; i < list->topLevelItemCount(); ++i) shown.push_back(list->topLevelItem(i)->text(0).toStdString());
  TRef<IModuleList> all = instance->GetModules();
  for (int i = 0; i < all->GetCount(); ++i) sorted.push_back(all->GetItem(i)->GetID());
  // Compares as QString, the way the page is expected to sort, because the byte order of
  // std::string can differ for text outside ASCII.
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return QString::fromStdString(a) < QString::fromStdString(b);
  });
  EXPECT_EQ(shown, sorted);
  // Guards the access to the first entry below.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], "AaaLongText");
  EXPECT_EQ(list->topLevelItem(0)->text(1).size(), 10244) << "one line, whole";
  EXPECT_FALSE(list->topLevelItem(0)->text(1).contains('\n'));
}

}  // namespace
}  // namespace tarvok
