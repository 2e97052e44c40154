// Tests of the item editor: the order and visibility of its pages, the clone it edits and when the
// item takes it, the consistency warnings, the export menu per item and capability, the remembered
// page and height, the commands it obeys, the extra-PFL windows, a database export on a worker, and
// a screenshot with two pages.
#include "gui/items/edit_item_form.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classes/configuration.h"
#include "classes/remote_controller.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/linked_controls.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/items/edit_item_page.h"
#include "platform/system_utils.h"
#include "playlist/mpeg_file_type_handlers.h"
#include "support/memory_database.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TEditPlaylistItemForm;

// What the fake pages are told, in order ("A load Title", "B save", ...), and which items a page
// refuses.
std::vector<std::string> gPageLog;
// Empty means that no page refuses anything. It is global because the adapters build the pages
// from an owner and an instance only, leaving a test no other way to reach them; SetUp and
// TearDown both reset it so that no rule passes on to the next test.
std::function<bool(const std::string& iPage, const TRef<IPlaylistItem>& iItem)> gRefuses;

// A page with one line bound to a field of the item (page B: the title, page C: the artist).
class TFakeItemPage : public gui::TBaseEditPlaylistItemPageForm {
 public:
  // iField names the item field the line is linked to; an empty one leaves the line unlinked, so
  // text typed there never reaches the item.
  TFakeItemPage(QWidget* iOwner, const TRef<IInstanceData>& iInstance, std::string iName, const char* iField)
      : TBaseEditPlaylistItemPageForm(iOwner, iInstance), fName(std::move(iName)) {
    edtTitle = new QLineEdit(this);
    // The comparison goes through std::string so that it compares text and not pointers. Only the
    // line for the title is called "edtTitle", the name by which TitleLine finds it.
    edtTitle->setObjectName(iField == std::string("Title") ? "edtTitle" : "edtOther");
    edtTitle->setGeometry(10, 10, 300, 24);
    if (*iField) gui::LinkTo(edtTitle, iField);
  }
  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>&) override {
    return !gRefuses || !gRefuses(fName, iItem);
  }
  void ItemChange(int32_t) override { gPageLog.push_back(fName + " change"); }
  QLineEdit* edtTitle;

 protected:
  // The base class loads first, so the linked line is filled before the title is read. An item
  // must be set by then, because fItem is used unchecked.
  void DoLoad() override {
    TBaseEditPlaylistItemPageForm::DoLoad();
    gPageLog.push_back(fName + " load " + fItem->GetTitle());
  }
  void DoSave() override {
    TBaseEditPlaylistItemPageForm::DoSave();
    gPageLog.push_back(fName + " save");
  }

 private:
  std::string fName;
};

// Shares priority 10 with page C and is expected after it, although it is registered first. Its
// line is linked to no field.
class TPageA : public TFakeItemPage {
  TARVOK_CLASS_ATTRIBUTES(TPageA, ClassIDAttribute("PageA"), ClassDescriptionAttribute("Page A"),
                          ClassPriorityAttribute(10))
 public:
  TPageA(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TFakeItemPage(iOwner, iInstance, "A", "") {}
};
// The lowest priority number puts this page at index 0. That is why the tests reach the title with
// TitleLine(form, 0).
class TPageB : public TFakeItemPage {
  TARVOK_CLASS_ATTRIBUTES(TPageB, ClassIDAttribute("PageB"), ClassDescriptionAttribute("Page B"),
                          ClassPriorityAttribute(5))
 public:
  TPageB(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TFakeItemPage(iOwner, iInstance, "B", "Title") {}
};
class TPageC : public TFakeItemPage, public gui::IDefaultPlaybackEditPlaylistItemPage {
  TARVOK_CLASS_ATTRIBUTES(TPageC, ClassIDAttribute("PageC"), ClassDescriptionAttribute("Page C"),
                          ClassPriorityAttribute(10))
 public:
  TPageC(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TFakeItemPage(iOwner, iInstance, "C", "Artist") {}
};

// A database that can be told whether items may be saved and that takes its time saving them.
class TSlowDatabase : public test::TMemoryDatabase {
 public:
  // The name "slow" is the link between item and database: tests give the same name to
  // SetDatabase.
  TSlowDatabase(const TRef<IInstanceData>& iInstance, bool iUpdatable, int iSaveMs)
      : TMemoryDatabase(iInstance, "slow"), fUpdatable(iUpdatable), fSaveMs(iSaveMs) {}
  // Without dcUpdateItem the editor must not offer saving to this database, while reading from it
  // again stays possible.
  TDatabaseCapabilities GetCapabilities() override {
    return fUpdatable ? TDatabaseCapabilities{dcUpdateItem} : TDatabaseCapabilities{};
  }
  // Replaces the storing of the base class: it only notes the title and the thread, after a delay
  // of fSaveMs. The delay blocks the calling thread, which would freeze the window if the editor
  // saved on the GUI thread.
  void SavePlaylistItem(const TRef<IPlaylistItem>& iItem) override {
    SaveThread = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(fSaveMs));
    SavedTitle = iItem->GetTitle();
    // Has to come last. SavedTitle and SaveThread are plain members written by the worker; storing
    // the atomic after them lets a thread that has read true from it read them without a race.
    Saved = true;
  }
  std::atomic<bool> Saved{false};
  std::string SavedTitle;
  std::thread::id SaveThread;

 private:
  bool fUpdatable;
  int fSaveMs;
};

// Sets up a host with three fake pages, an MP3 handler and a spy on the broadcast that follows an
// applied edit. Dialogs are answered by a hook, so no test waits for a user. Each test gets its
// own host, but the page rules, the dialog hook, the application font and the list of open editors
// are shared by the process, so TearDown has to put them back.
class EditItemDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    // The image store throws as long as it has not been set up. Asking first avoids a second setup
    // when another suite in the same process has already done it.
    try {
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  void SetUp() override {
    fAppFont = QApplication::font();
    // A fixed font keeps window sizes and the screenshot independent of the desktop's setting.
    // TearDown restores the old one.
    QApplication::setFont(QFont("DejaVu Sans", 9));
    gPageLog.clear();
    gRefuses = nullptr;
    IFactory& factory = *fHost.Instance->GetFactory();
    // This is the only handler registered here, and the export cases build on it: "song.mp3" gets
    // a tag entry and "song.xyz" does not.
    factory.RegisterClass(IFileTypeHandler::IID, TBaseFileTypeHandler::CreateClassAdapter<TMP3FileTypeHandler>(), 0);
    // Registered as A, B, C on purpose unlike the expected tab order B, C, A, so the order test
    // cannot pass by mere registration order.
    for (auto adapter : {gui::EditPlaylistItemPageAdapterOf<TPageA>(), gui::EditPlaylistItemPageAdapterOf<TPageB>(),
                         gui::EditPlaylistItemPageAdapterOf<TPageC>()})
      factory.RegisterClass(gui::IEditPlaylistItemPageAdapter::IID, TRef<IFactoryClass>(adapter.Get()), 0);
    // Clears goSinglePropertiesDialog among others, so that several editors may be open at once.
    // The test of that option sets it itself.
    fHost.Instance->SetOptions(0);
    fSpy = fHost.Instance->GetMessageDispatcher()->CreateQueue(
        [this](const TRef<IBaseMessage>& iMessage) {
          if (iMessage->GetMessageType() != "AFTEREDITPLAYLISTITEM") return;
          // The callback may run on another thread than the test, so fAfterEdit is touched only
          // under the lock here and in AfterEdit.
          std::lock_guard lock(fSpyLock);
          fAfterEdit.push_back(Supports<IPlaylistItem>(iMessage->GetData(0).AsInterface()));
        },
        true);
    // The queue now gets messages of all types, which is why the callback filters by type first.
    fHost.Instance->GetMessageDispatcher()->SetCatchAll(fSpy, true);
  }
  void TearDown() override {
    // The hook made by AnswerDialogs holds a pointer to this fixture and must not outlive it.
    gui::SetMessageDialogHook(nullptr);
    // Walks over a copy, because an editor leaves the list of open editors when it is deleted and
    // would change the list during the loop.
    for (TEditPlaylistItemForm* form : std::vector<TEditPlaylistItemForm*>(gui::OpenItemEditors())) delete form;
    // The spy's callback writes to members of the fixture, so its queue goes before they do.
    fHost.Instance->GetMessageDispatcher()->DeleteQueue(fSpy);
    gRefuses = nullptr;
    QApplication::setFont(fAppFont);
  }

  // The caller owns the result. Tests that do not show the window with Show() hold it in a
  // unique_ptr or delete it; after Show() the window frees itself on closing, so those tests keep
  // only a raw pointer and a QPointer.
  TEditPlaylistItemForm* NewEditor(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata = nullptr,
                                   gui::TEditPlaylistItemOpenMode iMode = gui::omDefault, bool iReadOnly = false) {
    return gui::MakeForm<TEditPlaylistItemForm>(nullptr, fHost.Data(), iItem, iMetadata, iMode, false, iReadOnly,
                                                true);
  }
  // A page that does not apply is hidden but keeps its index. Counting tabs therefore gives all
  // pages, and only isTabVisible tells which ones the user sees.
  std::vector<std::string> TabCaptions(TEditPlaylistItemForm* iForm, bool iVisibleOnly) {
    std::vector<std::string> captions;
    for (int i = 0; i < iForm->PageControl()->count(); ++i)
      if (!iVisibleOnly || iForm->PageControl()->isTabVisible(i))
        captions.push_back(iForm->PageControl()->tabText(i).toStdString());
    return captions;
  }
  // Returns null for a page without a title line, so only the index of page B may be passed, which
  // is 0.
  static QLineEdit* TitleLine(TEditPlaylistItemForm* iForm, int iPage) {
    return iForm->PageControl()->widget(iPage)->findChild<QLineEdit*>("edtTitle");
  }
  // Delivers what is still waiting before it takes the copy. Without that, a count of zero could
  // merely mean that the message had not arrived yet.
  std::vector<TRef<IPlaylistItem>> AfterEdit() {
    Quiesce(fHost.Instance->GetMessageDispatcher().Get());
    std::lock_guard lock(fSpyLock);
    return fAfterEdit;
  }
  // Runs several rounds so that a message sent while one round is handled can still go out in a
  // later one, then lets Qt handle the events that resulted.
  static void Quiesce(IMessageDispatcher* iDispatcher) {
    for (int i = 0; i < 3; ++i) iDispatcher->DrainQueue(0, 100);
    QApplication::processEvents();
  }
  // A dialog hook that answers iAnswer and records the texts it was shown.
  void AnswerDialogs(int iAnswer) {
    // The answer is an index into the buttons of the request: with Ignore and Cancel, 0 is Ignore,
    // 1 is Cancel, and -1 stands for Escape.
    gui::SetMessageDialogHook([this, iAnswer](const gui::TMessageDialogRequest& iRequest) {
      fDialogs.push_back(iRequest);
      return iAnswer;
    });
  }

  test::TPlaylistGuiHost fHost;
  TMessageHandle fSpy = 0;
  std::mutex fSpyLock;
  std::vector<TRef<IPlaylistItem>> fAfterEdit;
  std::vector<gui::TMessageDialogRequest> fDialogs;
  QFont fAppFont;
};

TEST_F(EditItemDialog, PagesStandInPriorityOrderAndShowOnlyWhereTheyApply) {
  TRef<IPlaylistItem> item = fHost.Dummy("Morning");
  std::unique_ptr<TEditPlaylistItemForm> form(NewEditor(item));
  EXPECT_EQ(TabCaptions(form.get(), false), (std::vector<std::string>{"Page B", "Page C", "Page A"}));
  EXPECT_EQ(form->windowTitle().toStdString(), "Morning");

  // Page C is active; the next item is refused by C: the editor falls back to page 0.
  form->PageControl()->setCurrentIndex(1);
  // Refuses by title and not for every item, so that page C shows for "Morning" and disappears
  // only on the change to "Evening".
  gRefuses = [](const std::string& iPage, const TRef<IPlaylistItem>& iItem) {
    return iPage == "C" && iItem->GetTitle() == "Evening";
  };
  TRef<IPlaylistItem> next = fHost.Dummy("Evening");
  form->LoadItem(next, nullptr);
  EXPECT_EQ(TabCaptions(form.get(), true), (std::vector<std::string>{"Page B", "Page A"}));
  EXPECT_EQ(form->PageControl()->currentIndex(), 0);
  EXPECT_NE(form->ClonedItem().Get(), next.Get()) << "the pages edit a clone";
  EXPECT_EQ(TitleLine(form.get(), 0)->text(), "Evening");
  // Pages() still holds all three pages in tab order, so index 1 is page C although only two tabs
  // are visible.
  EXPECT_EQ(form->Pages()[1]->Item(), nullptr) << "a hidden page lets go of the item";
}

TEST_F(EditItemDialog, OkAssignsTheCloneAndCancelLeavesTheItemAlone) {
  struct TCase {
    const char* name;
    bool ok;
    bool withMetadata;
  } cases[] = {{"cancel", false, true}, {"ok with metadata", true, true}, {"ok without metadata", true, false}};
  for (const TCase& c : cases) {
    fAfterEdit.clear();
    TRef<IPlaylistItem> item = fHost.Dummy("Old title");
    // Made in every case, even when it is not passed to the editor, so that the last case can show
    // that it stays untouched.
    TRef<IPlaylistItem> metadataItem = fHost.Dummy("Old metadata");
    TRef<ISerializable> metadata = c.withMetadata ? Supports<ISerializable>(metadataItem) : nullptr;
    TEditPlaylistItemForm* form = NewEditor(item, metadata);
    form->Show();
    // The window deletes itself after OK or Cancel. The QPointer turns null at that moment,
    // whereas form would be left dangling.
    QPointer<TEditPlaylistItemForm> alive(form);
    TitleLine(form, 0)->setText("New title");
    if (c.withMetadata) {
      // None of the fake pages edits metadata, so the test changes the clone directly.
      Supports<IPlaylistItem>(form->ClonedMetadata())->SetTitle("New metadata");
      EXPECT_EQ(metadataItem->GetTitle(), "Old metadata") << c.name << ": the metadata is a clone too";
    }
    if (c.ok)
      form->OkButton()->click();
    else
      form->CancelClick();
    EXPECT_TRUE(test::ProcessEventsUntil([&] {
      // Processing events does not by itself carry out deleteLater outside a running event loop,
      // so the deferred deletions are sent explicitly.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return alive.isNull();
    })) << c.name << ": a non-modal window frees itself";
    EXPECT_EQ(item->GetTitle(), c.ok ? "New title" : "Old title") << c.name;
    EXPECT_EQ(metadataItem->GetTitle(), c.ok && c.withMetadata ? "New metadata" : "Old metadata") << c.name;
    const std::vector<TRef<IPlaylistItem>> broadcast = AfterEdit();
    // An assertion and not an expectation, because broadcast[0] is read next. The message must
    // carry the caller's item and not the clone the pages worked on.
    ASSERT_EQ(broadcast.size(), c.ok ? 1u : 0u) << c.name;
    if (c.ok) {
      EXPECT_EQ(broadcast[0].Get(), item.Get()) << c.name;
    }
  }
}

TEST_F(EditItemDialog, ConsistencyWarningsLetTheUserIgnoreOrGoBack) {
  // A stream without an address fails its check.
  struct TCase {
    const char* name;
    int answer;
    bool applied;
  } cases[] = {{"Ignore", 0, true}, {"Cancel", 1, false}, {"Escape", -1, false}};
  for (const TCase& c : cases) {
    fDialogs.clear();
    fAfterEdit.clear();
    AnswerDialogs(c.answer);
    TRef<IPlaylistItem> item = fHost.StreamItem("");
    item->SetTitle("Old");
    std::unique_ptr<TEditPlaylistItemForm> form(NewEditor(item));
    TitleLine(form.get(), 0)->setText("New");
    // A cancelled warning makes ApplyChanges return false before the item is touched, so neither
    // the new title nor a broadcast may appear. Cancel is both the default and the Escape button,
    // so a hasty key press never applies a faulty item.
    EXPECT_EQ(form->ApplyChanges(), c.applied) << c.name;
    ASSERT_EQ(fDialogs.size(), 1u) << c.name;
    EXPECT_EQ(fDialogs[0].Caption, "Warnings");
    EXPECT_EQ(fDialogs[0].Buttons, (std::vector<std::string>{"Ignore", "Cancel"}));
    EXPECT_EQ(fDialogs[0].DefaultButton, 1);
    EXPECT_EQ(fDialogs[0].CancelButton, 1);
    EXPECT_EQ(item->GetTitle(), c.applied ? "New" : "Old") << c.name;
    EXPECT_EQ(AfterEdit().size(), c.applied ? 1u : 0u) << c.name;
  }

  // Next after a cancelled check stays on the item.
  AnswerDialogs(1);
  TRef<IPlaylistItem> item = fHost.StreamItem("");
  std::unique_ptr<TEditPlaylistItemForm> form(NewEditor(item));
  int nextCalls = 0;
  // Only counts the calls and loads nothing. The editor may ask for the next item only after the
  // changes to the current one have been applied, so the count shows whether it moved on.
  form->OnLoadNext = [&](TEditPlaylistItemForm&) { ++nextCalls; };
  form->NextClick();
  EXPECT_EQ(nextCalls, 0);
  EXPECT_EQ(form->Item().Get(), item.Get());
  gui::SetMessageDialogHook(nullptr);
  AnswerDialogs(0);
  // The same item fails its check again, but the answer is now Ignore, so the changes are applied
  // and the callback runs once.
  form->NextClick();
  EXPECT_EQ(nextCalls, 1);
}

TEST_F(EditItemDialog, ExportEntriesFollowTheItemItsHandlerAndItsDatabase) {
  enum TDatabase { dbNone, dbReadOnly, dbUpdatable };
  struct TCase {
    const char* name;
    std::string filename;  // empty: a dummy item, which is no file
    TDatabase database;
    bool tag, mmd, toDatabase, reReadFile, reReadDatabase;
  } cases[] = {
      {"local MP3", "song.mp3", dbNone, true, true, false, true, false},
      {"local file without a tag writer", "song.xyz", dbNone, false, true, false, true, false},
      {"URL", "http://radio.example/song.mp3", dbNone, false, false, false, true, false},
      {"database server file", "dbserver:/music/song.mp3", dbNone, false, false, false, true, false},
      {"memory file", "ram:song.mp3", dbNone, false, false, false, true, false},
      {"no file", "", dbNone, false, false, false, false, false},
      {"a database that cannot save", "", dbReadOnly, false, false, false, false, true},
      {"a database that saves", "song.mp3", dbUpdatable, true, true, true, true, true},
  };
  for (const TCase& c : cases) {
    // Each case starts with an empty list, so a database of the case before cannot enable an
    // entry.
    TRef<IDatabaseList> databases = fHost.Instance->GetDatabases();
    databases->Clear();
    if (c.database != dbNone) {
      auto database = MakeRef<TSlowDatabase>(fHost.Data(), c.database == dbUpdatable, 0);
      databases->Add(TRef<IInterface>(static_cast<IDatabase*>(database.Get())));
    }
    // An empty name gives a dummy. A name with a colon (URL, server path, "ram:") is used as it
    // stands; a bare name such as "song.mp3" is placed in the folder of the host, which makes it a
    // local file.
    TRef<IPlaylistItem> item =
        c.filename.empty() ? fHost.Dummy("Item")
                           : fHost.FileItem(c.filename.find(':') == std::string::npos ? fHost.Path(c.filename) : c.filename);
    if (c.database != dbNone) item->SetDatabase("slow");
    std::unique_ptr<TEditPlaylistItemForm> form(NewEditor(item));
    using E = TEditPlaylistItemForm;
    // What the item allows is shown by enabling and disabling. What the program's features allow
    // is tested further down by visibility; the two are independent.
    EXPECT_EQ(form->ExportAction(E::eeTag)->isEnabled(), c.tag) << c.name;
    EXPECT_EQ(form->ExportAction(E::eeMMD)->isEnabled(), c.mmd) << c.name;
    EXPECT_EQ(form->ExportAction(E::eeDatabase)->isEnabled(), c.toDatabase) << c.name;
    EXPECT_EQ(form->ExportAction(E::eeReReadTag)->isEnabled(), c.reReadFile) << c.name;
    EXPECT_EQ(form->ExportAction(E::eeReReadMMD)->isEnabled(), c.reReadFile) << c.name;
    EXPECT_EQ(form->ExportAction(E::eeReReadDatabase)->isEnabled(), c.reReadDatabase) << c.name;
    // The button is enabled as soon as one entry is. Only the case "no file" has none, so only
    // there is it disabled.
    EXPECT_EQ(form->ExportButton()->isEnabled(),
              c.tag || c.mmd || c.toDatabase || c.reReadFile || c.reReadDatabase)
        << c.name;
  }
  fHost.Instance->GetDatabases()->Clear();

  // Each row takes features away from the default set. In the last one all three save entries are
  // gone and the button disappears with them, although the entries for reading again stay visible
  // in themselves.
  struct TFeatures {
    TTarvokFeatures features;
    bool tag, mmd, database, button;
  } switches[] = {
      {kDefaultFeatures, true, true, true, true},
      {static_cast<TTarvokFeatures>(kDefaultFeatures & ~Bit(mfSaveToTag)), false, true, true, true},
      {static_cast<TTarvokFeatures>(kDefaultFeatures & ~Bit(mfSaveToMMD)), true, false, true, true},
      {static_cast<TTarvokFeatures>(kDefaultFeatures & ~Bit(mfSaveToDatabase)), true, true, false, true},
      {static_cast<TTarvokFeatures>(kDefaultFeatures & ~(Bit(mfSaveToTag) | Bit(mfSaveToMMD) | Bit(mfSaveToDatabase))),
       false, false, false, false},
  };
  for (const TFeatures& f : switches) {
    fHost.Instance->SetFeatures(f.features);
    std::unique_ptr<TEditPlaylistItemForm> form(NewEditor(fHost.FileItem(fHost.Path("song.mp3"))));
    EXPECT_EQ(form->ExportAction(TEditPlaylistItemForm::eeTag)->isVisible(), f.tag) << f.features;
    EXPECT_EQ(form->ExportAction(TEditPlaylistItemForm::eeMMD)->isVisible(), f.mmd) << f.features;
    EXPECT_EQ(form->ExportAction(TEditPlaylistItemForm::eeDatabase)->isVisible(), f.database) << f.features;
    EXPECT_TRUE(form->ExportAction(TEditPlaylistItemForm::eeReReadTag)->isVisible()) << f.features;
    // The window is never shown here, so isVisible would be false for the button in every case.
    // isHidden tells whether the button itself was hidden.
    EXPECT_EQ(!form->ExportButton()->isHidden(), f.button) << f.features;
  }
  fHost.Instance->SetFeatures(kDefaultFeatures);
}

TEST_F(EditItemDialog, TheActivePageIsRememberedInDefaultModeOnly) {
  IConfiguration& config = fHost.Config();
  TEditPlaylistItemForm* form = NewEditor(fHost.Dummy("One"));
  // Index 2 is page A. Page and height are written when the editor is destroyed, so the
  // configuration is read only after the delete.
  form->PageControl()->setCurrentIndex(2);
  form->resize(form->width(), 600);
  delete form;
  // The page is stored by its class ID "PageA", not by its caption "Page A" or its index, so the
  // entry does not depend on the order of the tabs.
  EXPECT_EQ(config.ReadString("preferences", "EditPlaylistItemDialog", "ActivePage", ""), "PageA");
  EXPECT_EQ(config.ReadInteger("preferences", "EditPlaylistItemDialog", "Height", 0), 600);

  form = NewEditor(fHost.Dummy("Two"));
  form->show();
  EXPECT_EQ(form->PageControl()->currentIndex(), 2) << "the remembered page comes back";
  EXPECT_EQ(form->height(), 600);
  delete form;

  form = NewEditor(fHost.Dummy("Three"), nullptr, gui::omFirst);
  form->show();
  EXPECT_EQ(form->PageControl()->currentIndex(), 0) << "omFirst shows the first page";
  // Page C is active when this window is deleted. If the mode did save, the entry would now read
  // "PageC".
  form->PageControl()->setCurrentIndex(1);
  delete form;
  EXPECT_EQ(config.ReadString("preferences", "EditPlaylistItemDialog", "ActivePage", ""), "PageA")
      << "omFirst remembers nothing";
}

TEST_F(EditItemDialog, CommandsReachEveryOpenEditor) {
  TRef<IRemoteController> remotes = fHost.Instance->GetRemoteController();
  // Runs the GUI's queue until the command has been delivered everywhere.
  const auto send = [&](const std::string& iCommand) {
    // Always waits the full 300 ms. Several commands are expected to do nothing, so there is no
    // result whose arrival could end the loop earlier.
    remotes->ExecuteCommand(iCommand);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 10);
  };
  TRef<IPlaylistItem> readOnlyItem = fHost.Dummy("Read only"), item = fHost.Dummy("Writable");
  TEditPlaylistItemForm* readOnly = NewEditor(readOnlyItem, nullptr, gui::omDefault, true);
  TEditPlaylistItemForm* writable = NewEditor(item);
  readOnly->Show();
  writable->Show();
  QPointer<TEditPlaylistItemForm> readOnlyAlive(readOnly), writableAlive(writable);
  TitleLine(readOnly, 0)->setText("Changed");
  TitleLine(writable, 0)->setText("Changed");

  // Both items are dummies without a file, so their tag entry is disabled. The unchanged caption
  // of the button shows that no export was started.
  send("EXTRAPFL SAVE TAG");
  EXPECT_EQ(writable->ExportButton()->text().toStdString(), "Export...") << "a disabled entry runs nothing";
  send("extrapfl close");
  EXPECT_FALSE(readOnlyAlive.isNull());
  EXPECT_FALSE(writableAlive.isNull()) << "commands compare exactly";
  // The one command meets both windows: the writable one applies its change and closes, the
  // read-only one keeps its item and stays open until CLOSE.
  send("EXTRAPFL SAVE");
  EXPECT_EQ(readOnlyItem->GetTitle(), "Read only") << "a read-only window ignores SAVE";
  EXPECT_FALSE(readOnlyAlive.isNull());
  EXPECT_EQ(item->GetTitle(), "Changed");
  EXPECT_TRUE(writableAlive.isNull()) << "SAVE acts as OK";
  send("EXTRAPFL CLOSE");
  EXPECT_TRUE(readOnlyAlive.isNull());
  EXPECT_TRUE(gui::OpenItemEditors().empty());
}

TEST_F(EditItemDialog, ExtraPFLWindowsOpenCloseAndToggle) {
  TRef<IPlaylistItem> item = fHost.Dummy("Jingle"), other = fHost.Dummy("Other");
  gui::ToggleExtraPFL(nullptr, fHost.Data(), item, nullptr, false);
  ASSERT_EQ(gui::OpenItemEditors().size(), 1u);
  EXPECT_EQ(gui::OpenItemEditors()[0]->OpenMode(), gui::omPlayback);
  EXPECT_TRUE(gui::OpenItemEditors()[0]->PrevNextPanel()->isHidden());
  gui::OpenExtraPFL(nullptr, fHost.Data(), other, nullptr, false);
  EXPECT_EQ(gui::OpenItemEditors().size(), 2u);
  // The toggle looks at the item: a window for it is open, so this one closes and the window of
  // the other item stays.
  gui::ToggleExtraPFL(nullptr, fHost.Data(), item, nullptr, false);
  ASSERT_EQ(gui::OpenItemEditors().size(), 1u);
  EXPECT_EQ(gui::OpenItemEditors()[0]->Item().Get(), other.Get());
  gui::CloseExtraPFL(item);
  EXPECT_EQ(gui::OpenItemEditors().size(), 1u) << "nothing of that item is open";

  fHost.Instance->SetOptions(Bit(goSinglePropertiesDialog));
  // With this option the second request opens nothing and the window of the other item stays.
  // Closing that item's window next therefore empties the list, and only then can the item be
  // opened.
  gui::OpenExtraPFL(nullptr, fHost.Data(), item, nullptr, false);
  EXPECT_EQ(gui::OpenItemEditors().size(), 1u) << "one properties window at a time";
  gui::CloseExtraPFL(other);
  EXPECT_TRUE(gui::OpenItemEditors().empty());
  gui::OpenExtraPFL(nullptr, fHost.Data(), item, nullptr, false);
  EXPECT_EQ(gui::OpenItemEditors().size(), 1u);
}

TEST_F(EditItemDialog, AFailedPreviewStartIsShownAndTheWindowStaysUsable) {
  // This instance has no audio devices: the preview of a playable item cannot start.
  AnswerDialogs(0);
  TRef<IPlaylistItem> item = fHost.StreamItem("http://radio.example/live");
  item->SetTitle("Live");
  // A duration gives the preview something to play, so the start is really tried and fails for
  // want of a device.
  item->SetDuration(60);
  TEditPlaylistItemForm* form = NewEditor(item, nullptr, gui::omPlayback);
  // The dialog has already come up when the constructor helper returns, since playback mode starts
  // the preview while the window is being opened. The hook must therefore be set before.
  ASSERT_EQ(fDialogs.size(), 1u);
  // rfind from position 0 tests for a beginning. The text after it comes from the failure and is
  // left open.
  EXPECT_EQ(fDialogs[0].Text.rfind("Error starting playback: ", 0), 0u) << fDialogs[0].Text;
  EXPECT_EQ(form->PreviewSourceControl(), nullptr);
  EXPECT_FALSE(form->PlaybackPanel()->isHidden());
  TitleLine(form, 0)->setText("Live show");
  EXPECT_TRUE(form->ApplyChanges());
  EXPECT_EQ(item->GetTitle(), "Live show");
  delete form;
}

TEST_F(EditItemDialog, AFailingTagWriteShowsItsErrorAndKeepsCloneAndItem) {
  AnswerDialogs(0);
  TRef<IPlaylistItem> item = fHost.FileItem(fHost.Path("missing.mp3"));
  item->SetTitle("Old");
  std::unique_ptr<TEditPlaylistItemForm> form(NewEditor(item));
  // Running a disabled entry does nothing, so the entry has to be enabled or the test would find
  // no error for the wrong reason.
  ASSERT_TRUE(form->ExportAction(TEditPlaylistItemForm::eeTag)->isEnabled());
  TitleLine(form.get(), 0)->setText("New");
  form->RunExport(TEditPlaylistItemForm::eeTag);
  ASSERT_EQ(fDialogs.size(), 1u);
  EXPECT_EQ(fDialogs[0].Type, gui::TMsgDlgType::Error);
  // The text typed on the page reached the clone before the write failed and must stay there, so
  // the user can try again. The item itself changes only when the edit is applied.
  EXPECT_EQ(form->ClonedItem()->GetTitle(), "New");
  EXPECT_EQ(item->GetTitle(), "Old");
  EXPECT_EQ(form->ExportButton()->text().toStdString(), "Export...");
}

TEST_F(EditItemDialog, DatabaseExportRunsOnAWorkerWhileTheWindowStaysResponsive) {
  // Two seconds leave time to look at the busy state before the save ends. With a tick every 50 ms
  // about 40 fit into it, so asking for more than 5 leaves room for a slow machine.
  auto database = MakeRef<TSlowDatabase>(fHost.Data(), true, 2000);
  fHost.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(database.Get())));
  TRef<IPlaylistItem> item = fHost.Dummy("Old");
  item->SetDatabase("slow");
  std::unique_ptr<TEditPlaylistItemForm> form(NewEditor(item));
  TitleLine(form.get(), 0)->setText("Exported");
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(50);
  form->RunExport(TEditPlaylistItemForm::eeDatabase);
  EXPECT_TRUE(form->WorkerBusy());
  EXPECT_FALSE(form->ExportButton()->isEnabled()) << "the export menu waits for the worker";
  EXPECT_FALSE(database->Saved);
  // The caption changes to "Done" only when the worker has finished, so the values noted by the
  // database are read after that. The assertion ends the test if this never happens.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return form->ExportButton()->text() == "Done"; }, 20000));
  EXPECT_GT(ticks, 5) << "the event loop ran while the database worked";
  EXPECT_TRUE(database->Saved);
  EXPECT_EQ(database->SavedTitle, "Exported") << "the pages were written to the clone first";
  EXPECT_NE(database->SaveThread, std::this_thread::get_id());
  EXPECT_EQ(item->GetTitle(), "Old") << "an export applies nothing to the item";
  EXPECT_FALSE(form->WorkerBusy());
  EXPECT_TRUE(form->ExportButton()->isEnabled());
  fHost.Instance->GetDatabases()->Clear();
}

TEST_F(EditItemDialog, ReReadFromTheDatabaseReplacesTheClone) {
  auto database = MakeRef<TSlowDatabase>(fHost.Data(), true, 0);
  database->AddItem("42", "From the database", "The Band");
  fHost.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(database.Get())));
  TRef<IPlaylistItem> item = fHost.Dummy("Local");
  item->SetDatabase("slow");
  // Both are needed to find the record: the name selects the database and the ID the entry added
  // above.
  item->SetDatabaseID("42");
  std::unique_ptr<TEditPlaylistItemForm> form(NewEditor(item));
  form->RunExport(TEditPlaylistItemForm::eeReReadDatabase);
  // The reading may end after RunExport has returned, so the test waits until the title line shows
  // the new text. That also proves that the pages were loaded again from the replaced clone.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return TitleLine(form.get(), 0)->text() == "From the database"; }));
  EXPECT_EQ(form->ClonedItem()->GetArtist(), "The Band");
  EXPECT_EQ(item->GetTitle(), "Local");
  fHost.Instance->GetDatabases()->Clear();
}

TEST_F(EditItemDialog, Screenshot) {
  // Hiding page C leaves B and A, the two pages the picture is meant to show.
  gRefuses = [](const std::string& iPage, const TRef<IPlaylistItem>&) { return iPage == "C"; };
  TRef<IPlaylistItem> item = fHost.FileItem(fHost.Path("Morning Song.mp3"));
  item->SetTitle("Morning Song");
  item->SetArtist("The Band");
  std::unique_ptr<TEditPlaylistItemForm> form(NewEditor(item));
  form->show();
  QApplication::processEvents();
  // With an artist the caption is "title - artist"; the dummy in the first test has a title only
  // and shows just that.
  EXPECT_EQ(form->windowTitle().toStdString(), "Morning Song - The Band");
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
  fs::create_directories(folder);
  EXPECT_TRUE(form->grab().save(QString::fromStdString((folder / "item_editor.png").string()), "PNG"));
}

}  // namespace
}  // namespace tarvok
