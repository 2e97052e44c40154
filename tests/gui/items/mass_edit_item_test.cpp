// The mass edit dialog: what it shows for a selection, each apply row, OK and Cancel, the re-reads
// from MP3 tags made by ffmpeg and from a SQLite music database, and the exports (answers per item,
// a cancel part-way, a database that fails for one item), driven headless with fixed fonts.
#include "gui/items/mass_edit_item.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classes/configuration.h"
#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/base/progress_form.h"
#include "gui/items/text_playlist_view.h"
#include "musicdb/db_connection.h"
#include "platform/system_utils.h"
#include "playlist/mpeg_file_type_handlers.h"
#include "support/memory_database.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TMassEditItemForm;
using TItems = std::vector<TRef<IPlaylistItem>>;

// A database that records what it is asked to save, fails for titles starting with "fail", and
// can hold the worker inside one save until the test lets it go.
class TGateDatabase : public test::TMemoryDatabase {
 public:
  // An item reaches this database when its own database name is "gate", which is the name the
  // export test gives its items.
  explicit TGateDatabase(const TRef<IInstanceData>& iInstance) : TMemoryDatabase(iInstance, "gate") {}
  TDatabaseCapabilities GetCapabilities() override { return {dcUpdateItem}; }
  // Runs in the thread that does the export. The title is recorded before the hold and before the
  // failure, so a save that is still waiting or that throws is listed by Saved() as well.
  void SavePlaylistItem(const TRef<IPlaylistItem>& iItem) override {
    const std::string title = iItem->GetTitle();
    {
      // The lock covers the push alone. Were it kept during the hold below, a call of Saved() from
      // the test thread would block until the release.
      std::lock_guard lock(fLock);
      fSaved.push_back(title);
    }
    if (title == HoldAt) {
      // Raised before the wait starts, so a test that sees it knows the save is under way and
      // stays there until Release is set. A test that sets HoldAt must set Release too, or the
      // loop never ends.
      Holding = true;
      while (!Release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // rfind with position 0 matches at the start of the title and nowhere else: "fail one" throws,
    // "two" goes through. The text "disk full" comes back in the export's message for that item.
    if (title.rfind("fail", 0) == 0) throw Exception("disk full");
  }
  // Hands out a copy made under the lock, so the caller can compare it while the worker goes on
  // saving.
  std::vector<std::string> Saved() {
    std::lock_guard lock(fLock);
    return fSaved;
  }
  // A plain string that the worker reads without the lock, so it has to be set before the export
  // starts.
  std::string HoldAt;
  // These two cross threads in opposite directions: the saving thread sets Holding and the test
  // waits for it, then the test sets Release and the saving thread waits for that.
  std::atomic<bool> Holding{false}, Release{false};

 private:
  std::mutex fLock;
  std::vector<std::string> fSaved;
};

// Common ground for the dialog tests. Message dialogs are caught by a hook and answered at once,
// so a click that would ask something returns without a person; what was asked is kept in fDialogs
// for the checks.
class MassEditDialog : public ::testing::Test {
 protected:
  // The application object has to exist before images are loaded. gtest runs this once for each
  // suite, and the derived database suite inherits it, so it can run twice in one process.
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    // Asking for the store tells whether the images are loaded: an EMessage means they are not,
    // and they are then loaded from the program's folder. A later suite in the same process finds
    // them and loads nothing.
    try {
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  void SetUp() override {
    // The font is application-wide, so the old one is kept here and put back in TearDown. The
    // fixed font and size keep layouts and the screenshot alike from run to run.
    fAppFont = QApplication::font();
    QApplication::setFont(QFont("DejaVu Sans", 9));
    // Gives the instance a handler for MP3 files, which the tag re-read and tag export tests need.
    // No handler is registered here for WAV, and the file tag export test counts on that for its
    // "not supported" answer.
    fHost.Instance->GetFactory()->RegisterClass(
        IFileTypeHandler::IID, TBaseFileTypeHandler::CreateClassAdapter<TMP3FileTypeHandler>(), 0);
    // Confirmations get fConfirmAnswer, which a test can change between two clicks; other dialogs
    // get 0. Each request is recorded first, so a test can check that no error was shown or which
    // question was asked.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      fDialogs.push_back(iRequest);
      return iRequest.Type == gui::TMsgDlgType::Confirmation ? fConfirmAnswer : 0;
    });
  }
  void TearDown() override {
    // The hook captures this fixture, so it must be gone before the fixture is destroyed.
    gui::SetMessageDialogHook(nullptr);
    // Takes out the databases a test added, while the fixture and the host they were made with
    // still exist.
    fHost.Instance->GetDatabases()->Clear();
    QApplication::setFont(fAppFont);
  }

  // The dialog has no parent, so the returned pointer is its sole owner and a test can end its
  // life with a block. iAllowDatabase decides whether the database buttons can be used.
  std::unique_ptr<TMassEditItemForm> NewDialog(const TRef<IPlaylist>& iSelection, bool iAllowDatabase = true) {
    return std::make_unique<TMassEditItemForm>(nullptr, fHost.Data(), iSelection, iAllowDatabase);
  }
  // Makes a dummy item, which is not playable and has no file behind it. Tag re-reads therefore
  // leave it as it is.
  TRef<IPlaylistItem> Item(const std::string& iTitle, const std::string& iArtist = "",
                           TPlaylistItemType iType = pitMusic) {
    TRef<IPlaylistItem> item = fHost.Dummy(iTitle);
    item->SetArtist(iArtist);
    item->SetItemType(iType);
    return item;
  }
  static std::vector<std::string> ComboTexts(QComboBox* iBox) {
    std::vector<std::string> texts;
    for (int i = 0; i < iBox->count(); ++i) texts.push_back(iBox->itemText(i).toStdString());
    return texts;
  }
  // A simulated click on a disabled button does nothing and reports nothing, so the state is
  // asserted first. ASSERT_TRUE leaves this helper alone, not the calling test, which goes on with
  // the failure recorded.
  static void Click(QPushButton* iButton) {
    ASSERT_TRUE(iButton->isEnabled()) << iButton->text().toStdString();
    QTest::mouseClick(iButton, Qt::LeftButton);
  }
  // An MP3 file of half a second of silence with the given title tag.
  std::string MakeMP3(const std::string& iName, const std::string& iTitle) {
    const std::string file = fHost.Path(iName);
    const test::TProgramResult r =
        test::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "0.5",
                          "-c:a", "libmp3lame", "-metadata", "title=" + iTitle, file});
    // EXPECT instead of ASSERT, because ASSERT macros return without a value and cannot stand in a
    // function that returns a string. The path is returned even after a failure.
    EXPECT_TRUE(r.started) << "ffmpeg is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return file;
  }
  // Reads the title with ffprobe, a separate program, so a check of an export does not depend on
  // the program's own tag reader.
  static std::string TitleTag(const std::string& iFile) {
    const test::TProgramResult r = test::RunProgram(
        {"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "default=nw=1:nk=1", iFile});
    EXPECT_TRUE(r.started) << "ffprobe is missing (scripts/install-deps installs it)";
    // ffprobe ends its output with a line break; without the trimming, "New title" would be
    // compared with "New title\n".
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  test::TPlaylistGuiHost fHost;
  // The requests in the order they came, never emptied within a test, so an index counts from the
  // start of the test.
  std::vector<gui::TMessageDialogRequest> fDialogs;
  int fConfirmAnswer = 0;  // Yes
  QFont fAppFont;
};

// ---- filling -------------------------------------------------------------------------------------

TEST_F(MassEditDialog, FieldsShowWhatAllItemsShare) {
  // A standard attribute belongs to the instance and not to an item, so "Tempo" is expected in the
  // name list of each case below, even where no item has an attribute.
  TRef<IStandardAttribute> standard(MakeRef<TStandardAttribute>(fHost.Data()).Get());
  standard->SetName("Tempo");
  fHost.Instance->GetStandardAttributes()->Add(TRef<IInterface>(standard.Get()));

  // One selection and what the dialog must show for it. Attribute is typed into the name box after
  // the first checks; Values and ValueBox are what the value box must then offer and hold.
  struct TCase {
    const char* Name;
    TItems Items;
    std::string Title, Artist;
    int Type;
    std::vector<std::string> Names;
    const char* Attribute;  // chosen in the name box
    std::vector<std::string> Values;
    std::string ValueBox;
  };
  // Adds "name=value" lines to the item and returns the same item, so that it can be used inside
  // the braces of the table.
  const auto withAttributes = [](TRef<IPlaylistItem> iItem, const std::vector<std::string>& iLines) {
    for (const std::string& line : iLines) iItem->GetAttributes()->Add(line);
    return iItem;
  };
  // In the third case "mood=happy" and "Mood=calm" count as one attribute, listed once in the
  // spelling met first. Item C lacks it, so the values are empty, calm and happy, sorted, and the
  // box stays empty as they differ. In the fourth case both items have Pop, so it is the one value
  // and is filled in.
  const TCase cases[] = {
      {"equal values are shown",
       {Item("Song", "Band"), Item("Song", "Band")},
       "Song",
       "Band",
       TEnum<TPlaylistItemType>::ToOrd(pitMusic),
       {"Tempo"},
       "",
       {},
       ""},
      {"differing ones are empty, mixed types pick the first entry",
       {Item("One", "Band", pitMusic), Item("Two", "Band", pitJingle), Item("One", "Other", pitMusic)},
       "",
       "",
       0,
       {"Tempo"},
       "",
       {},
       ""},
      {"an attribute of some items offers empty and its values",
       {withAttributes(Item("A"), {"mood=happy", "Genre=Pop"}), withAttributes(Item("B"), {"Mood=calm"}), Item("C")},
       "",
       "",
       TEnum<TPlaylistItemType>::ToOrd(pitMusic),
       {"Genre", "mood", "Tempo"},
       "Mood",
       {"", "calm", "happy"},
       ""},
      {"one distinct value fills the box",
       {withAttributes(Item("A"), {"Genre=Pop"}), withAttributes(Item("B"), {"Genre=Pop"})},
       "",
       "",
       TEnum<TPlaylistItemType>::ToOrd(pitMusic),
       {"Genre", "Tempo"},
       "Genre",
       {"Pop"},
       "Pop"},
      {"a selection of one item", {Item("Solo", "Band")}, "Solo", "Band", 1, {"Tempo"}, "", {}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto dialog = NewDialog(fHost.PlaylistOf(c.Items));
    EXPECT_EQ(dialog->TitleBox()->text().toStdString(), c.Title);
    EXPECT_EQ(dialog->ArtistBox()->text().toStdString(), c.Artist);
    EXPECT_EQ(dialog->TypeList()->currentIndex(), c.Type);
    EXPECT_EQ(dialog->TypeList()->count(), 31);
    EXPECT_EQ(ComboTexts(dialog->AttributeNameBox()), c.Names);
    // No name is preselected, even when the list has entries. That is why the attribute row cannot
    // be applied yet, and OK stays off because nothing has been applied.
    EXPECT_TRUE(dialog->AttributeNameBox()->currentText().isEmpty());
    EXPECT_FALSE(dialog->ApplyButton(TMassEditItemForm::arAttribute)->isEnabled());
    EXPECT_FALSE(dialog->OkButton()->isEnabled());
    // An empty string means that the case ends here. Otherwise the name is typed as a user would;
    // "Mood" must find the entry listed as "mood", so the lookup ignores case.
    if (*c.Attribute) {
      dialog->AttributeNameBox()->setEditText(c.Attribute);
      EXPECT_EQ(ComboTexts(dialog->AttributeValueBox()), c.Values);
      EXPECT_EQ(dialog->AttributeValueBox()->currentText().toStdString(), c.ValueBox);
      EXPECT_TRUE(dialog->ApplyButton(TMassEditItemForm::arAttribute)->isEnabled());
    }
  }
}

// ---- apply ---------------------------------------------------------------------------------------

TEST_F(MassEditDialog, EachApplyRowSetsItsFieldOnEveryItem) {
  using F = TMassEditItemForm;
  // Enter fills in the dialog before the row's Apply button is clicked. Check then runs on each
  // working item and is told whether that item is playable, which matters for amplification.
  struct TCase {
    const char* Name;
    F::TApplyRow Row;
    std::function<void(F&)> Enter;
    std::function<void(IPlaylistItem&, bool iPlayable)> Check;
  };
  const TCase cases[] = {
      {"an empty title box empties every title", F::arTitle, [](F&) {},
       [](IPlaylistItem& i, bool) { EXPECT_EQ(i.GetTitle(), ""); }},
      {"artist", F::arArtist, [](F& d) { d.ArtistBox()->setText("The Band"); },
       [](IPlaylistItem& i, bool) { EXPECT_EQ(i.GetArtist(), "The Band"); }},
      {"type", F::arType, [](F& d) { d.TypeList()->setCurrentIndex(TEnum<TPlaylistItemType>::ToOrd(pitNews)); },
       [](IPlaylistItem& i, bool) { EXPECT_EQ(i.GetItemType(), pitNews); }},
      {"ending", F::arEnding, [](F& d) { d.EndingBox()->setText("Fade"); },
       [](IPlaylistItem& i, bool) { EXPECT_EQ(i.GetEndType(), "Fade"); }},
      {"comment", F::arComment, [](F& d) { d.CommentBox()->setPlainText("two\nlines"); },
       [](IPlaylistItem& i, bool) { EXPECT_EQ(i.GetComment(), "two\nlines"); }},
      {"attribute",
       F::arAttribute,
       [](F& d) {
         // No item has "Mood" yet, so this row also shows that a name missing from the list can be
         // typed and is added to the items.
         d.AttributeNameBox()->setEditText("Mood");
         d.AttributeValueBox()->setEditText("calm");
       },
       [](IPlaylistItem& i, bool) {
         EXPECT_EQ(i.GetAttributes()->GetValue("Mood"), "calm");
         EXPECT_EQ(i.GetAttributes()->GetValue("Genre"), "Pop") << "other attributes stay";
       }},
      {"a picked colour", F::arColor, [](F& d) { d.PickColor(0x123456); },
       [](IPlaylistItem& i, bool) { EXPECT_EQ(i.GetColor(), 0x123456u); }},
      {"no picked colour clears every colour",
       F::arColor,
       [](F& d) {
         // A colour is picked first so that the reset has something to undo. The items start with
         // a colour of their own, so clNone afterwards shows that Apply cleared it and did not
         // just skip the row.
         d.PickColor(0x123456);
         QTest::mouseClick(d.ColorResetButton(), Qt::LeftButton);
       },
       [](IPlaylistItem& i, bool) { EXPECT_EQ(i.GetColor(), clNone); }},
      {"amplification reaches playable items only", F::arAmplification,
       [](F& d) { d.AmplificationBox()->setValue(-6); },
       [](IPlaylistItem& i, bool iPlayable) {
         if (iPlayable) {
           EXPECT_FLOAT_EQ(i.GetAmplification(), -6.0f);
         }
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh items for each row, so one row's result cannot leak into the next. Two dummies and a
    // stream give a selection with both unplayable and playable items, which the two assertions
    // below make sure of.
    TItems items = {Item("One", "A"), Item("Two", "B"), fHost.StreamItem("http://radio.example/live")};
    for (const TRef<IPlaylistItem>& item : items) {
      item->SetColor(0x00FF00);
      item->GetAttributes()->Add("Genre=Pop");
    }
    ASSERT_FALSE(items[0]->IsPlayable());
    ASSERT_TRUE(items[2]->IsPlayable());
    auto dialog = NewDialog(fHost.PlaylistOf(items));
    c.Enter(*dialog);
    Click(dialog->ApplyButton(c.Row));
    // gtest evaluates the streamed message after a failure only, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(fDialogs.empty()) << fDialogs.front().Text;
    EXPECT_TRUE(dialog->OkButton()->isEnabled());
    for (int i = 0; i < dialog->WorkingCopy()->GetCount(); ++i) {
      TRef<IPlaylistItem> working = dialog->WorkingCopy()->GetItem(i);
      c.Check(*working, working->IsPlayable());
    }
    EXPECT_EQ(items[0]->GetTitle(), "One") << "the selection waits for OK";
  }
}

// A spy observes the selection while the dialog is used twice, first ended by Cancel and then by
// OK. Cancel must cause no notice of any kind; OK must cause one item change for each of the three
// items.
TEST_F(MassEditDialog, OkAssignsTheWorkingItemsInOneUpdateAndCancelLeavesTheSelection) {
  TItems items = {Item("One", "A"), Item("Two", "B"), Item("Three", "C")};
  TRef<IPlaylist> selection = fHost.PlaylistOf(items);
  // Atomic because the counting happens in the posting thread while the test thread reads.
  std::atomic<int> itemChanges{0};
  std::atomic<int> notifications{0};
  IMessageDispatcher& dispatcher = *fHost.Instance->GetMessageDispatcher();
  const TMessageHandle spy = dispatcher.CreateQueue(
      [&](const TRef<IBaseMessage>& iMessage) {
        ++notifications;
        if (iMessage->GetMessageType() == "PLAYLIST_ITEMCHANGE") ++itemChanges;
      },
      true);
  Supports<IObservable>(selection)->AddObserver(spy);
  // The spy counts in the thread that posts the playlist's notices, which may come after the
  // dialog returns: settle what has been posted, or wait for the item changes to be counted.
  const auto quiesce = [&] {
    // Several rounds, so that a notice posted while one round runs is picked up by the next. Qt's
    // own event queue is emptied last.
    for (int i = 0; i < 3; ++i) dispatcher.DrainQueue(spy, 100);
    QApplication::processEvents();
  };

  {
    // The block destroys the dialog before the counts are read, so a notice sent while it closes
    // would be counted as well.
    auto dialog = NewDialog(selection);
    dialog->ArtistBox()->setText("Everyone");
    Click(dialog->ApplyButton(TMassEditItemForm::arArtist));
    Click(dialog->ReReadButton(TMassEditItemForm::mpFileTag));  // dummies: nothing to read
    Click(dialog->CancelButton());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
  }
  quiesce();
  EXPECT_EQ(notifications.load(), 0);
  EXPECT_EQ(items[0]->GetArtist(), "A");

  // Two rows are applied to three items, which makes six changed fields. The spy must still see
  // three item changes, since OK hands over each item's new values in one update.
  auto dialog = NewDialog(selection);
  dialog->ArtistBox()->setText("Everyone");
  Click(dialog->ApplyButton(TMassEditItemForm::arArtist));
  dialog->TitleBox()->setText("Same");
  Click(dialog->ApplyButton(TMassEditItemForm::arTitle));
  Click(dialog->OkButton());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // Waiting for three is not enough, as a fourth notice could arrive later. The drain that follows
  // gives such a notice time to be counted before the exact comparison.
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return itemChanges.load() >= 3; }, 60000));
  quiesce();
  EXPECT_EQ(itemChanges.load(), 3) << "one notice per item, however many fields changed";
  for (int i = 0; i < 3; ++i) {
    // Compares pointers: OK copies the values into the existing items and does not put the working
    // copies in their place, so others who hold these items see the change.
    EXPECT_EQ(selection->GetItem(i).Get(), items[static_cast<size_t>(i)].Get()) << "the items themselves stay";
    EXPECT_EQ(items[static_cast<size_t>(i)]->GetArtist(), "Everyone");
    EXPECT_EQ(items[static_cast<size_t>(i)]->GetTitle(), "Same");
  }
  // The observer goes first, so that nothing is posted to a deleted queue. Both must go before the
  // test ends, because the spy's callback refers to local counters.
  Supports<IObservable>(selection)->RemoveObserver(spy);
  dispatcher.DeleteQueue(spy);
}

// ---- re-read -------------------------------------------------------------------------------------

TEST_F(MassEditDialog, ReReadingFileTagsTakesTheTitlesAndKeepsTheDatabaseLink) {
  // Two files with different title tags and a dummy without a file, so the run has to pass over an
  // item it cannot read and still treat the others.
  TItems items = {fHost.FileItem(MakeMP3("first.mp3", "First from tag")),
                  fHost.FileItem(MakeMP3("second.mp3", "Second from tag")), Item("Not a file")};
  for (const TRef<IPlaylistItem>& item : items) {
    // All three get the same title, which differs from both tags. A title that changes can
    // therefore only have come from a file.
    item->SetTitle("Local");
    item->SetDatabase("library");
    item->SetDatabaseID("7");
  }
  TRef<IPlaylist> selection = fHost.PlaylistOf(items);
  auto dialog = NewDialog(selection);
  Click(dialog->ReReadButton(TMassEditItemForm::mpFileTag));
  // No wait is needed here: the tag re-read is finished when the click returns, unlike the
  // database re-read, which goes on in the background.
  EXPECT_TRUE(fDialogs.empty()) << fDialogs.front().Text;
  EXPECT_EQ(test::ItemTitles(dialog->WorkingCopy()),
            (std::vector<std::string>{"First from tag", "Second from tag", "Local"}));
  // The values read from a file carry no database link of their own, and the one set above must
  // survive the re-read.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dialog->WorkingCopy()->GetItem(i)->GetDatabase(), "library");
    EXPECT_EQ(dialog->WorkingCopy()->GetItem(i)->GetDatabaseID(), "7");
  }
  EXPECT_EQ(items[0]->GetTitle(), "Local") << "only OK reaches the selection";
  Click(dialog->OkButton());
  EXPECT_EQ(items[1]->GetTitle(), "Second from tag");
}

// The middle item's ID is unknown to the database, so the run fails part-way. The first item has
// been read by then and stays changed in the working copy, and one error dialog appears.
TEST_F(MassEditDialog, AFailingReReadShowsItsErrorAndKeepsWhatWasReadInTheWorkingCopy) {
  auto database = MakeRef<test::TMemoryDatabase>(fHost.Data(), "memory");
  database->AddItem("1", "Stored one", "Band");
  fHost.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(database.Get())));
  TItems items = {Item("Local one"), Item("Local two"), Item("Local three")};
  // The third ID is a valid one on purpose. "Local three" staying as it was then shows that the
  // run had stopped, not that there was nothing to read.
  const char* const ids[] = {"1", "404", "1"};
  for (size_t i = 0; i < items.size(); ++i) {
    items[i]->SetDatabase("memory");
    items[i]->SetDatabaseID(ids[i]);
  }
  auto dialog = NewDialog(fHost.PlaylistOf(items));
  Click(dialog->ReReadButton(TMassEditItemForm::mpDatabase));
  // The reading is done outside the GUI thread, so events are processed until the dialog is idle.
  // The error dialog and the titles are checked after that.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !dialog->Busy(); }));
  ASSERT_EQ(fDialogs.size(), 1u);
  EXPECT_EQ(fDialogs[0].Type, gui::TMsgDlgType::Error);
  EXPECT_EQ(test::ItemTitles(dialog->WorkingCopy()),
            (std::vector<std::string>{"Stored one", "Local two", "Local three"}))
      << "the run stops at the error";
  EXPECT_EQ(items[0]->GetTitle(), "Local one");
  Click(dialog->CancelButton());
  EXPECT_EQ(items[0]->GetTitle(), "Local one");
}

// A SQLite music database with three registered items, configured in the instance.
class MassEditOnDatabase : public MassEditDialog {
 protected:
  // The base set-up comes first, as it prepares the host's instance and the dialog hook. Then the
  // storage row is written, the connection is opened on the same file and three items are saved
  // through it.
  void SetUp() override {
    MassEditDialog::SetUp();
    test::RegisterMusicDBItemClasses(*fHost.Instance->GetFactory());
    // The trailing slash lets file names be formed by plain appending, and the same text is the
    // storage's default location. The items are saved with names inside that folder, though no MP3
    // files are created.
    music = fHost.Path("music/");
    fs::create_directories(music);
    Peer("INSERT INTO storages (name, defaultLocation, importfolder) VALUES ('Music', '" + music + "', '')");
    db = MakeRef<test::TOpsConnection>(fHost.Data(), file.ConnectionString());
    fHost.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(db.Get())));
    db->SetActiveSync();
    for (const char* title : {"Stored A", "Stored B", "Stored C"}) {
      TRef<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(fHost.Data()).Get());
      item->SetFilename(music + title + ".mp3");
      item->SetTitle(title);
      // The item that the save returns is kept, not the one passed in. The tests rely on its link
      // to this database.
      stored.push_back(db->SavePlaylistItemEx(TRef<IPlaylistItem>(item.Get()), {soAddItem}, ""));
    }
  }
  // Runs SQL with the sqlite3 program, a process of its own, so a query sees what the connection
  // has really written to the file. Rows come back separated by line breaks, with the last break
  // removed.
  std::string Peer(const std::string& iSQL) {
    test::TProgramResult r = test::RunProgram({"sqlite3", file.File(), iSQL});
    EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Declared before db and so destroyed after it: the file outlives the connection that uses it.
  test::TMusicDBFile file;
  std::string music;
  TRef<test::TOpsConnection> db;
  TItems stored;
};

TEST_F(MassEditOnDatabase, ReReadingReloadsTheDatabaseItemsAndLeavesOthersAlone) {
  // Has an ID that looks usable but names a database other than the fixture's, so the re-read must
  // pass it over without an error.
  TRef<IPlaylistItem> foreign = Item("Foreign");
  foreign->SetDatabase("TarvokDB:elsewhere");
  foreign->SetDatabaseID("1");
  TItems items = {stored[0], foreign, stored[2]};
  auto dialog = NewDialog(fHost.PlaylistOf(items));
  // The three titles differ, so the title box is empty and Apply empties them. A title that is
  // there after the re-read must then have come from the database, and the foreign item's stays
  // empty.
  Click(dialog->ApplyButton(TMassEditItemForm::arTitle));  // empty titles everywhere
  // The timer fires through the event loop of the GUI thread. Had the read held that thread from
  // start to end, no tick would have been counted.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(1);
  Click(dialog->ReReadButton(TMassEditItemForm::mpDatabase));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !dialog->Busy(); }));
  EXPECT_TRUE(fDialogs.empty()) << fDialogs.front().Text;
  EXPECT_EQ(test::ItemTitles(dialog->WorkingCopy()), (std::vector<std::string>{"Stored A", "", "Stored C"}));
  EXPECT_GT(ticks, 0) << "the GUI thread went on while the database was read";
  EXPECT_TRUE(dialog->OkButton()->isEnabled());
}

// Two stored items with an unlinked one between them. The unlinked one gets an answer of its own
// and does not stop the run, so the item after it is still written.
TEST_F(MassEditOnDatabase, ExportingWritesTheItemsToTheDatabase) {
  TRef<IPlaylistItem> loose = Item("Loose");
  auto dialog = NewDialog(fHost.PlaylistOf({stored[0], loose, stored[1]}));
  dialog->TitleBox()->setText("Exported");
  Click(dialog->ApplyButton(TMassEditItemForm::arTitle));
  Click(dialog->ExportButton(TMassEditItemForm::mpDatabase));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !dialog->Busy(); }));
  // Taken from the working copy, because the messages name the working items, whose titles are
  // already "Exported" while the selection still has the old ones.
  const auto summary = [&](int i) { return dialog->WorkingCopy()->GetItem(i)->GetSummary(); };
  EXPECT_EQ(dialog->ExportMessages(), (std::vector<std::string>{summary(0) + ": OK", summary(1) + ": not from a database",
                                                                summary(2) + ": OK"}));
  // The third row belongs to an item outside the selection and must keep its title.
  EXPECT_EQ(Peer("SELECT title FROM items ORDER BY idx"), "Exported\nExported\nStored C");
  EXPECT_EQ(stored[0]->GetTitle(), "Stored A") << "an export changes nothing in the selection";
}

// ---- export --------------------------------------------------------------------------------------

TEST_F(MassEditDialog, FileTagExportAnswersForEveryItem) {
  const std::string mp3 = MakeMP3("song.mp3", "Old title");
  TRef<IPlaylistItem> song = fHost.FileItem(mp3);
  TRef<IPlaylistItem> stream = fHost.StreamItem("http://radio.example/live");
  // A path alone; no such file is created. The tag export refuses it for its type, while the MMD
  // export can still write a side file next to that path.
  TRef<IPlaylistItem> wave = fHost.FileItem(fHost.Path("take.wav"));
  auto dialog = NewDialog(fHost.PlaylistOf({song, stream, wave}));
  dialog->TitleBox()->setText("New title");
  Click(dialog->ApplyButton(TMassEditItemForm::arTitle));

  // Each of the two exports asks first. With No, neither the tag nor a side file may be written.
  fConfirmAnswer = 1;  // No
  Click(dialog->ExportButton(TMassEditItemForm::mpFileTag));
  Click(dialog->ExportButton(TMassEditItemForm::mpMMD));
  EXPECT_EQ(TitleTag(mp3), "Old title");
  EXPECT_FALSE(fs::exists(fHost.Path("song.mmd")));
  EXPECT_TRUE(dialog->ExportMessages().empty()) << "no progress window was opened";

  fConfirmAnswer = 0;  // Yes
  Click(dialog->ExportButton(TMassEditItemForm::mpFileTag));
  // Two refused questions and the one just accepted make three, so index 2 is the latest. The
  // assertion also protects the index below.
  ASSERT_EQ(fDialogs.size(), 3u);
  EXPECT_EQ(fDialogs[2].Text, "Export metadata for all selected items?");
  const auto summary = [&](int i) { return dialog->WorkingCopy()->GetItem(i)->GetSummary(); };
  EXPECT_EQ(dialog->ExportMessages(),
            (std::vector<std::string>{summary(0) + ": OK", summary(1) + ": not a file",
                                      summary(2) + ": not supported for this file type"}));
  EXPECT_EQ(TitleTag(mp3), "New title");
  EXPECT_NE(song->GetTitle(), "New title") << "the selection is untouched";

  // The MMD side files take the working items and give them back.
  Click(dialog->ExportButton(TMassEditItemForm::mpMMD));
  // The wave item succeeds here although its tags could not be written, since a side file does not
  // depend on the file type. The stream still has no file to put one beside.
  EXPECT_EQ(dialog->ExportMessages(),
            (std::vector<std::string>{summary(0) + ": OK", summary(1) + ": not a file", summary(2) + ": OK"}));
  // The titles are overwritten first, so the re-read has something to restore. The song and the
  // wave get "New title" back from their side files; the stream has none and keeps "Changed".
  dialog->TitleBox()->setText("Changed");
  Click(dialog->ApplyButton(TMassEditItemForm::arTitle));
  Click(dialog->ReReadButton(TMassEditItemForm::mpMMD));
  EXPECT_EQ(test::ItemTitles(dialog->WorkingCopy()), (std::vector<std::string>{"New title", "Changed", "New title"}));
}

// The first save fails and the second is held, so the test can press Cancel at a known point. The
// failure must not stop the run; Cancel must, but not before the held save has ended and been
// answered.
TEST_F(MassEditDialog, DatabaseExportGoesOnAfterErrorsAndStopsAfterTheItemUnderWayWhenCancelled) {
  auto database = MakeRef<TGateDatabase>(fHost.Data());
  database->HoldAt = "two";
  fHost.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(database.Get())));
  TItems items;
  for (const char* title : {"fail one", "two", "three", "four", "five"}) {
    items.push_back(Item(title));
    items.back()->SetDatabase("gate");
  }
  auto dialog = NewDialog(fHost.PlaylistOf(items));
  Click(dialog->ExportButton(TMassEditItemForm::mpDatabase));
  // Once "two" is being held, "fail one" has already thrown and the run has gone on, which is the
  // first half of what is tested.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return database->Holding.load(); }));
  EXPECT_TRUE(dialog->Busy());
  gui::TProgressForm* progress = nullptr;
  // The export opens its progress window by itself, so the test looks for it among the
  // application's visible top-level windows.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* p = qobject_cast<gui::TProgressForm*>(w); p && p->isVisible()) progress = p;
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->windowTitle().toStdString(), "Export metadata");
  // Cancel is pressed before the release. The other way round, the worker could start on "three"
  // before it noticed the cancel, and the result would depend on timing.
  QTest::mouseClick(progress->CancelButton(), Qt::LeftButton);
  database->Release = true;
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !dialog->Busy(); }));
  EXPECT_EQ(database->Saved(), (std::vector<std::string>{"fail one", "two"}));
  const auto summary = [&](int i) { return dialog->WorkingCopy()->GetItem(i)->GetSummary(); };
  // One message for each item that was tried. The three items after the cancel have none, and
  // "two" counts as OK because its save was completed.
  EXPECT_EQ(dialog->ExportMessages(), (std::vector<std::string>{summary(0) + ": disk full", summary(1) + ": OK"}));
  EXPECT_TRUE(dialog->ExportButton(TMassEditItemForm::mpDatabase)->isEnabled());
}

// The same selection is opened with and without database use allowed. The database buttons must
// follow the flag, while re-reading from file tags is possible either way.
TEST_F(MassEditDialog, DatabaseButtonsNeedDatabaseImportAndExport) {
  for (bool allowed : {false, true}) {
    auto dialog = NewDialog(fHost.PlaylistOf({Item("A"), Item("B")}), allowed);
    EXPECT_EQ(dialog->ReReadButton(TMassEditItemForm::mpDatabase)->isEnabled(), allowed);
    EXPECT_EQ(dialog->ExportButton(TMassEditItemForm::mpDatabase)->isEnabled(), allowed);
    EXPECT_TRUE(dialog->ReReadButton(TMassEditItemForm::mpFileTag)->isEnabled());
    EXPECT_FALSE(dialog->NormalizeButton()->isEnabled()) << "no auto-cue engine is registered";
  }
}

TEST_F(MassEditDialog, TheColourDialogsCustomColoursComeFromThePreferencesAndGoBackThere) {
  // QColorDialog keeps its custom colours for the whole process, so they are set to a known white
  // first. A slot that is still white later was not touched by loading.
  for (int slot = 0; slot < QColorDialog::customCount(); ++slot) QColorDialog::setCustomColor(slot, Qt::white);
  // The hex digits are in the order blue, green, red: 563412 means red 0x12, green 0x34, blue
  // 0x56. ColorA belongs to slot 0, ColorB to slot 1 and so on.
  fHost.Config().WriteSectionValues(ccPreferences, "CustomColors",
                                   NewStrings({"ColorA=563412", "ColorB=junk", "ColorC=FFFFFFFF", "Other=123456"}));
  {
    auto dialog = NewDialog(fHost.PlaylistOf({Item("A"), Item("B")}));
    EXPECT_EQ(QColorDialog::customColor(0), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(QColorDialog::customColor(1), QColor(Qt::white)) << "a line that holds no colour is skipped";
    EXPECT_EQ(QColorDialog::customColor(2), QColor(Qt::white));
    // Changed while the dialog is open. Nothing but the end of the block follows before the
    // preferences are read again, so it is the dialog's destruction that writes the colours back.
    QColorDialog::setCustomColor(3, QColor(0xAB, 0xCD, 0xEF));
  }
  TRef<IConfigValues> lines = fHost.Config().ReadSectionValues(ccPreferences, "CustomColors");
  // One line for each slot, whether or not it had a line before. Slot 1 is white, so its "junk" is
  // replaced by FFFFFFFF, and slot 3 with red AB, green CD, blue EF becomes ColorD=EFCDAB.
  ASSERT_EQ(lines->GetCount(), QColorDialog::customCount());
  EXPECT_EQ(lines->GetItem(0), "ColorA=563412");
  EXPECT_EQ(lines->GetItem(1), "ColorB=FFFFFFFF");
  EXPECT_EQ(lines->GetItem(3), "ColorD=EFCDAB");
}

TEST_F(MassEditDialog, Screenshot) {
  auto dialog = NewDialog(fHost.PlaylistOf({Item("Morning Song", "The Band"), Item("Evening Song", "The Band"),
                                            Item("Night Song", "The Band")}));
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Mass Edit");
  EXPECT_EQ(dialog->TreeView()->ColumnConfigSection(), "MassEditPlaylist");
  dialog->show();
  // Lets the pending show and layout events run, so that the picture has the finished window. The
  // picture is written for people to look at and is not compared with another.
  QApplication::processEvents();
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
  fs::create_directories(folder);
  EXPECT_TRUE(dialog->grab().save(QString::fromStdString((folder / "mass_edit.png").string()), "PNG"));
}

}  // namespace
}  // namespace tarvok
