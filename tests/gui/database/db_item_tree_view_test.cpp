// The library item list over a real library: order and cells, file names, refreshing saved items,
// the menu, colours, drag data, the clipboard, mass edit, bad rows and a large listing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <random>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "gui/base/clipboard.h"
#include "gui/base/list_view.h"
#include "gui/base/natural_compare.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/db_item_rows.h"
#include "gui/database/db_item_tree_view.h"
#include "gui/database/database_gui_fixture.h"
#include "gui/items/mass_edit_item.h"
#include "platform/datetime_format.h"
#include "platform/datetime.h"
#include "platform/parallel_work.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TDBItemTreeView;

// Cancels at a given step; what the worker reported can be read from any thread.
class TCancelAtStep : public TDummyProgressIndicator {
 public:
  // Pass 0 for an indicator that doesn't cancel by itself: the count is raised before it is
  // compared, so the first comparison is with 1. With 3, the third StepIt sets the flag.
  explicit TCancelAtStep(int iStep) : fStep(iStep) {}
  void StepIt() override {
    // fSteps is a plain int, so StepIt must be called from one thread at a time; the flag it sets
    // is atomic because the view may poll or set it from elsewhere.
    if (++fSteps == fStep) fCanceled = true;
  }
  // The text is ignored and just the number of reports counts, so that a hook on another thread
  // can tell how far the worker has come.
  void SetCurrentItem(const std::string&) override { ++Items; }
  void Cancel() override { fCanceled = true; }
  bool WasCanceled() override { return fCanceled; }
  std::atomic<int> Items{0};

 private:
  int fStep;
  int fSteps = 0;
  std::atomic<bool> fCanceled{false};
};

// Every test gets its own view over the fixture's library. Most insert rows with Row(), load them
// with Fill() and then read the cells back; a few build a reply by hand and test the item source
// without the view's listing.
class DBItemList : public test::DatabaseGuiTest {
 protected:
  // An SQL subquery, not a name. Row() puts it into the statement without quotes, which is why
  // "NULL" or a bare number such as "99" can be passed in its place.
  static constexpr const char* kMusic = "(SELECT idx FROM storages WHERE name='Music')";
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    // The attribute must be in the list before the view is built: Recorded is then read from that
    // view as its first attribute column, and the tests use it as the column of this date.
    TRef<IStandardAttributeList> attributes = Host.Instance->GetStandardAttributes();
    TRef<IStandardAttribute> recorded = Supports<TStandardAttributeList>(attributes)->NewAttribute();
    recorded->SetName("Recorded");
    recorded->SetKind(akDate);
    attributes->Add(TRef<IInterface>(recorded.Get()));
    View = std::make_unique<TDBItemTreeView>(nullptr, Host.Data(), Connection());
    View->resize(900, 300);
    Recorded = View->FirstAttributeColumn();
  }
  void TearDown() override {
    // The view goes first, since it was built on the host and connection that the base class tears
    // down. The hooks are cleared because the functions set by the tests capture local variables
    // that are gone by now.
    View.reset();
    gui::SetModalDialogHook(nullptr);
    gui::SetClipboardSetHook(nullptr);
    DatabaseGuiTest::TearDown();
  }
  // A row straight into the library; its "_id".
  std::string Row(const std::string& iTitle, const std::string& iArtist = "A", const std::string& iType = "Music",
                  double iDuration = 60, const std::string& iColor = "", const std::string& iStorage = kMusic,
                  std::string iFilename = "", const std::string& iClass = "File") {
    // A "File" row can't be given an empty name here: it becomes the title plus ".mp3". Pass
    // another class, such as "Dummy", for a row that has no file name.
    if (iFilename.empty() && iClass == "File") iFilename = iTitle + ".mp3";
    // The texts are joined into the statement unescaped, so an apostrophe in a title or artist
    // would break it. The insert and the query for its rowid go in one call, so the ID is that of
    // this row; the line break after it is cut off below, as callers compare IDs and build paths
    // and SQL from them.
    std::string id = Peer("INSERT INTO items (title, artist, type, duration, color, storage, filename, xmltype) VALUES ('" +
                          iTitle + "', '" + iArtist + "', '" + iType + "', " + std::to_string(iDuration) + ", '" +
                          iColor + "', " + iStorage + ", '" + iFilename + "', '" + iClass +
                          "'); SELECT last_insert_rowid();");
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
  }
  // Waits for the load and for the sort that follows it, so that callers can read rows by position
  // at once. A timeout fails the test but returns just from this helper; the caller goes on, so
  // tests that depend on the count assert it again.
  void Fill(const std::string& iURL, const TRef<IStrings>& iParameters = nullptr) {
    View->SetURLAndParameters(iURL, iParameters);
    ASSERT_TRUE(WaitUntil([this] { return !View->Loading() && !View->Sorting(); }));
  }
  static TRef<IStrings> Param(const std::string& iName, const std::string& iValue) {
    TRef<IStrings> parameters = NewStrings();
    parameters->AddValue(iName, iValue);
    return parameters;
  }
  // The texts come in display order, so comparing them with a list checks the sort as well as the
  // cells.
  std::vector<std::string> Column(int iColumn) const {
    std::vector<std::string> texts;
    for (int row = 0; row < View->RowCount(); ++row) texts.push_back(View->CellText(row, iColumn));
    return texts;
  }
  // Gives -1 for an ID that is not in the view, which tests use to check that a row is gone.
  int RowOf(const std::string& iID) const {
    const QModelIndex index = View->NodeOfID(iID);
    return index.isValid() ? index.row() : -1;
  }
  // sortByColumn just starts the sort, and the old order stays until the worker is done. A test
  // that wants to act during the sort must call sortByColumn itself.
  void SortBy(int iColumn, Qt::SortOrder iOrder = Qt::AscendingOrder) {
    View->sortByColumn(iColumn, iOrder);
    ASSERT_TRUE(WaitUntil([this] { return !View->Sorting(); }));
  }
  TRef<IPlaylistItem> Item(const std::string& iID) { return Connection()->CreatePlaylistItemEx(iID, false); }
  // The empty option set is for items that are in the library already; tests that insert a new one
  // pass soAddItem instead.
  void Save(const TRef<IPlaylistItem>& iItem) { DB->SavePlaylistItemEx(iItem, {}, ""); }
  std::vector<std::string> Titles(const TRef<IPlaylist>& iPlaylist) {
    std::vector<std::string> titles;
    for (int i = 0; i < iPlaylist->GetCount(); ++i) titles.push_back(iPlaylist->GetItem(i)->GetTitle());
    return titles;
  }
  // Rows are selected one by one in the order given, and that order is kept by the selection: {2,
  // 0} is later read back as the third row, then the first.
  void Select(std::initializer_list<int> iRows) {
    View->selectionModel()->clearSelection();
    for (int row : iRows)
      View->selectionModel()->select(View->RowIndex(row), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // For hooks that run on a worker thread, so it just sleeps and handles no events. It gives up
  // after 5000 sleeps of at least 1 ms without reporting it; the caller's later checks have to
  // show the failure.
  static void WaitUntilOnWorker(const std::function<bool()>& iDone) {
    for (int i = 0; i < 5000 && !iDone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::unique_ptr<TDBItemTreeView> View;
  // The column number of the "Recorded" attribute, read from the view in SetUp because the
  // attribute columns come after the fixed ones.
  int Recorded = 0;
};

TEST_F(DBItemList, ColumnsSortOnTheWorkerAndCellsShowTheirKinds) {
  // A source of its own: an "_id" that is no number can only come from another connection's reply.
  TRef<TItemListReply> reply = MakeRef<TItemListReply>();
  // Returns the index of the new row in the reply, which is also the key by which the source is
  // asked for it: 0 for "10", 1 for "9" and 2 for "abc".
  auto add = [&](const char* iID, const char* iTitle, const char* iType, double iDuration, const char* iLast) {
    TItemSummaryTexts texts;
    texts[TItemSummaryText::ID] = iID;
    texts[TItemSummaryText::Title] = iTitle;
    texts[TItemSummaryText::Type] = iType;
    texts[TItemSummaryText::LastUse] = iLast;
    return reply->AddSummary(texts, iDuration);
  };
  add("10", "Title 10", "Jingle", 75, "2024-03-01T10:15:00");
  add("9", "Title 2", "Music", 0, "");
  const int withAttribute = add("abc", "title 1", "Unknown", 3600, "no date");
  reply->AddAttribute(withAttribute, "Recorded", "2024-03-01");
  TRef<IPersistentStorage> storage(static_cast<IPersistentArray*>(reply.Get()));
  std::shared_ptr<gui::TDBItemSource> source = gui::LoadItemSource(Connection(), storage);
  // No view prepares this source, so the test hands over the attribute columns itself. The first
  // column number is set to the view's, otherwise Recorded would not point at the attribute in the
  // cell checks below.
  auto columns = std::make_shared<std::vector<gui::TDBAttributeColumn>>();
  columns->push_back({"Recorded", akDate});
  source->AttributeColumns = columns;
  source->FirstAttributeColumn = Recorded;
  // The keys go in as 0, 1, 2, the order of the reply. Rows that compare equal must come out in
  // that order.
  auto ids = [&](int iColumn, bool iAscending) {
    std::vector<std::string> result;
    for (uint32_t key : gui::SortItemKeys(*source, {0, 1, 2}, iColumn, iAscending))
      result.emplace_back(source->Text(key, TItemSummaryText::ID));
    return result;
  };
  struct TOrder {
    int Column;
    bool Ascending;
    std::vector<std::string> IDs;
  };
  // Each column is ordered by its value and not by its shown text. For the duration the values are
  // 0, 75 and 3600 seconds, which gives "9", "10", "abc".
  const TOrder orders[] = {
      {TDBItemTreeView::colID, true, {"abc", "9", "10"}},      // "abc" counts as 0, 9 before 10
      {TDBItemTreeView::colTitle, true, {"abc", "9", "10"}},   // case does not count; 2 before 10
      {TDBItemTreeView::colTitle, false, {"10", "9", "abc"}},
      {TDBItemTreeView::colType, true, {"abc", "9", "10"}},    // pitUnknown, pitMusic, pitJingle
      {TDBItemTreeView::colDuration, true, {"9", "10", "abc"}},
      {TDBItemTreeView::colLastUse, true, {"9", "abc", "10"}},  // "" and "no date" are both 0: stable
  };
  for (const TOrder& o : orders) EXPECT_EQ(ids(o.Column, o.Ascending), o.IDs) << "column " << o.Column;

  struct TCell {
    uint32_t Key;
    int Column;
    std::string Text;
  };
  // 75 seconds show as 00:01:15, while a duration of 0 leaves the cell empty. A date that is
  // missing or can't be read, like "no date", is empty too. The expected dates are made by
  // FormatDateTime, so the test doesn't depend on one date format.
  const TCell cells[] = {
      {0, TDBItemTreeView::colDuration, "00:01:15"},
      {1, TDBItemTreeView::colDuration, ""},
      {2, TDBItemTreeView::colDuration, "01:00:00"},
      {0, TDBItemTreeView::colType, "Jingle"},
      {2, TDBItemTreeView::colType, "(not set)"},
      {0, TDBItemTreeView::colLastUse, FormatDateTime("ddddd t", EncodeDate(2024, 3, 1) + EncodeTime(10, 15, 0, 0))},
      {1, TDBItemTreeView::colLastUse, ""},
      {1, TDBItemTreeView::colNextUse, ""},
      {2, TDBItemTreeView::colLastUse, ""},
      {2, Recorded, FormatDateTime("ddddd", EncodeDate(2024, 3, 1))},
      {1, Recorded, ""},
  };
  for (const TCell& c : cells) EXPECT_EQ(source->CellText(c.Key, c.Column), c.Text) << c.Key << "/" << c.Column;
}

// Checks the fast title sort against a plain std::stable_sort with NaturalCompare as the
// reference. Both must agree on the keys and not just on the titles, so equal titles have to keep
// the order of the reply.
TEST_F(DBItemList, TitleSortAgreesWithNaturalCompareOnMixedTexts) {
  // Random texts of letters in both cases, blanks, digits and accented letters; a list short enough
  // for one thread and one that a few threads share.
  const char* pieces[] = {"a", "B", "b", " ", "1", "0", "2", "\xC3\xA4", "\xC3\x84", "x", "X", "\t", "-"};
  // The long count is odd because of the 7, so it can't be split into two equal shares.
  for (const int count : {400, 2 * static_cast<int>(kParallelMinimum) + 7}) {
    // The seed is fixed and set anew for each count. The generator's numbers are laid down by the
    // C++ standard and used without a distribution, so a failure comes back with the same texts on
    // every run.
    std::mt19937 random(11);
    TRef<TItemListReply> reply = MakeRef<TItemListReply>();
    std::vector<std::string> titles;
    for (int i = 0; i < count; ++i) {
      std::string title;
      // Takes 0 to 8 pieces, so empty and repeated titles can occur; these test the order of equal
      // rows.
      for (int n = static_cast<int>(random() % 9); n > 0; --n) title += pieces[random() % std::size(pieces)];
      titles.push_back(title);
    }
    for (const std::string& title : titles) {
      TItemSummaryTexts texts;
      texts[TItemSummaryText::Title] = title;
      reply->AddSummary(texts, 0);
    }
    std::shared_ptr<gui::TDBItemSource> source =
        gui::LoadItemSource(Connection(), TRef<IPersistentStorage>(static_cast<IPersistentArray*>(reply.Get())));
    // Converted once up front, as the comparison below would otherwise build two strings on each
    // call.
    std::vector<QString> texts;
    for (const std::string& title : titles) texts.push_back(QString::fromStdString(title));
    std::vector<uint32_t> keys(titles.size());
    std::iota(keys.begin(), keys.end(), 0u);
    std::vector<uint32_t> expected = keys;
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
      return gui::NaturalCompare(texts[a], texts[b], false) < 0;
    });
    EXPECT_EQ(gui::SortItemKeys(*source, keys, TDBItemTreeView::colTitle, true), expected) << count;
  }
}

TEST_F(DBItemList, StartsByTitleAndAHeaderClickMovesTheMarkWhenTheOrderArrives) {
  // The rows are inserted in this order, so "Song 10" has the lowest ID and "song 1" the highest.
  // Sorting by ID in descending order therefore gives one, two, ten, which differs from an
  // ascending ID sort.
  const std::string ten = Row("Song 10"), two = Row("Song 2"), one = Row("song 1");
  Fill("/items/");
  EXPECT_EQ(Column(TDBItemTreeView::colTitle), (std::vector<std::string>{"song 1", "Song 2", "Song 10"}));
  EXPECT_EQ(View->header()->sortIndicatorSection(), TDBItemTreeView::colTitle);
  // The worker is held: the view keeps its order and mark until the sort comes back.
  View->OnWorkerSort = [this] {
    while (!Release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  // Changes the header as a click on it would. The view has to put the old mark back while the
  // worker is busy, since the mark tells by which column the rows on screen are sorted.
  View->header()->setSortIndicator(TDBItemTreeView::colID, Qt::DescendingOrder);
  // Lets events run for 30 ms, so that a view that changed its order or mark too early would have
  // done so before the checks.
  QTest::qWait(30);
  EXPECT_TRUE(View->Sorting());
  EXPECT_EQ(View->header()->sortIndicatorSection(), TDBItemTreeView::colTitle);
  EXPECT_EQ(Column(TDBItemTreeView::colTitle), (std::vector<std::string>{"song 1", "Song 2", "Song 10"}));
  // Must come before the wait below: the worker stays in its loop until this is set, and Sorting()
  // would hold until the timeout.
  Release = true;
  ASSERT_TRUE(WaitUntil([this] { return !View->Sorting(); }));
  EXPECT_EQ(View->header()->sortIndicatorSection(), TDBItemTreeView::colID);
  EXPECT_EQ(Column(TDBItemTreeView::colID), (std::vector<std::string>{one, two, ten}));
}

TEST_F(DBItemList, FullFilenameShowsStorageLocationsAndOwnDatabaseServerNames) {
  const std::string own = Connection()->GetDatabaseID();
  const std::string music = kMusic;
  const std::string stored = Row("Stored", "A", "Music", 60, "", music, "sub/x.mp3");
  // The name has the form "dbserver:", database ID, storage number, file. With the ID of this
  // database it is shown as the storage's name in angle brackets and the file, here
  // "<Music>\a\b.mp3"; the next row has another ID and stays as it is.
  const std::string server = Row("Server", "A", "Music", 60, "", "NULL", "dbserver:" + own + ":1:a\\b.mp3");
  const std::string foreign = Row("Foreign", "A", "Music", 60, "", "NULL", "dbserver:elsewhere:1:c.mp3");
  // No storage has the number 99, so there is no location to put in front and the cell shows the
  // bare file name. A second such row follows further down, as one lost storage must not hinder
  // the rows after it.
  const std::string lost = Row("Lost", "A", "Music", 60, "", "99", "lost.mp3");
  const std::string none = Row("None", "A", "Music", 60, "", music, "", "Dummy");
  Row("Lost too", "A", "Music", 60, "", "99", "lost2.mp3");
  Fill("/items/");
  ASSERT_EQ(View->RowCount(), 6) << "rows of an unknown storage stop nothing";
  EXPECT_EQ(View->CellText(RowOf(stored), TDBItemTreeView::colFilename), Music + "sub/x.mp3");
  EXPECT_EQ(View->CellText(RowOf(server), TDBItemTreeView::colFilename), "<Music>\\a\\b.mp3");
  EXPECT_EQ(View->CellText(RowOf(foreign), TDBItemTreeView::colFilename), "dbserver:elsewhere:1:c.mp3");
  EXPECT_EQ(View->CellText(RowOf(lost), TDBItemTreeView::colFilename), "lost.mp3");
  EXPECT_EQ(View->CellText(RowOf(none), TDBItemTreeView::colFilename), "");
  // An item without a file name has no FullFilename value at all, rather than an empty one.
  EXPECT_EQ(View->GetObject(View->NodeOfID(none))->FindValue("FullFilename"), nullptr);
  // The local connection's flat reply is read as it is, not copied.
  TRef<IPersistentStorage> reply = Connection()->ProcessRequest("GET", "/items/", nullptr, nullptr, nullptr);
  // Both sides are taken as pointers to the same base before they are compared, so equal addresses
  // mean the same reply object.
  EXPECT_EQ(static_cast<IPersistentStorage*>(gui::LoadItemSource(Connection(), reply)->Reply.Get()), reply.Get());
}

// Covers a reply built as a tree of objects, where members can have the wrong kind: a text as
// duration, a number as "_id", a date that can't be read, and an entry that is no object.
TEST_F(DBItemList, ATreeReplyWithBadMembersShowsWhatItCan) {
  TRef<IPersistentArray> tree = MakeRef<TPersistentArray>();
  tree->AddObject()->SetString("_id", "1")->SetString("Title", "No attributes")->SetString("Duration", "long");
  tree->AddNumber(5);  // no row
  tree->AddObject()->SetNumber("_id", 2)->SetString("Title", "Bad date")->SetString("LastUse", "yesterday");
  std::shared_ptr<gui::TDBItemSource> source = gui::LoadItemSource(Connection(), TRef<IPersistentStorage>(tree.Get()));
  auto columns = std::make_shared<std::vector<gui::TDBAttributeColumn>>();
  columns->push_back({"Recorded", akDate});
  source->AttributeColumns = columns;
  // The number in the middle is skipped and leaves no gap in the keys: the object after it, third
  // in the array, has key 1.
  ASSERT_EQ(source->ReplyCount, 2);
  // The "_id" was stored as a number and still has to be read as text.
  EXPECT_EQ(source->Text(1, TItemSummaryText::ID), "2");
  for (uint32_t key : {0u, 1u})
    for (int column : {int(TDBItemTreeView::colDuration), int(TDBItemTreeView::colLastUse), source->FirstAttributeColumn})
      EXPECT_EQ(source->CellText(key, column), "") << key << "/" << column;
}

TEST_F(DBItemList, UpdateItemRewritesMovesOrDropsTheRow) {
  struct TCase {
    std::string Prefix;  // of the titles, and the artist
    std::string URL;
    TRef<IStrings> Parameters;
    std::string ItemPath;  // the path the refresh asks, before the ID
  };
  // Both kinds of listing are refreshed through their own path: a filtered list asks for /items/
  // plus the ID, a search for /search/ plus the ID, so that the server can apply the search to
  // that one item.
  const TCase cases[] = {
      {"Alpha", "/items/", Param("artist", "Alpha"), "/items/"},
      {"Beta", "/search", Param("term", "Beta"), "/search/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.URL);
    // The prefix is in both title and artist, so the rows left in the library by the first case
    // match neither the filter nor the term of the second, and each case starts with three rows.
    auto song = [&](const std::string& iTitle) {
      TRef<IFilePlaylistItem> file(MakeRef<TFilePlaylistItem>(Host.Data()).Get());
      file->SetFilename(Music + iTitle + ".mp3");
      file->SetTitle(iTitle);
      file->SetArtist(c.Prefix);
      return DB->SavePlaylistItemEx(TRef<IPlaylistItem>(file.Get()), {soAddItem}, "")->GetDatabaseID();
    };
    const std::string first = song(c.Prefix + " 1"), second = song(c.Prefix + " 2"), third = song(c.Prefix + " 3");
    Fill(c.URL, c.Parameters);
    ASSERT_EQ(View->RowCount(), 3);
    // A new title keeps the row, which moves to its sorted place.
    TRef<IPlaylistItem> item = Item(first);
    item->SetTitle(c.Prefix + " 9");
    Save(item);
    // Called to drop what was recorded so far. The load and the save have made requests too, and
    // calls.front() below has to be the refresh.
    Requests();
    View->UpdateItem(item);
    ASSERT_TRUE(WaitUntil([&] { return View->CellText(2, TDBItemTreeView::colTitle) == c.Prefix + " 9" && !View->Sorting(); }));
    EXPECT_EQ(Column(TDBItemTreeView::colTitle),
              (std::vector<std::string>{c.Prefix + " 2", c.Prefix + " 3", c.Prefix + " 9"}));
    const std::vector<std::string> calls = Requests();
    ASSERT_FALSE(calls.empty());
    // Tests for the start of the line. The blank after the ID matters: without it, a request for
    // item 12 would pass as one for item 1.
    EXPECT_EQ(calls.front().rfind("GET " + c.ItemPath + first + " ", 0), 0u) << calls.front();
    // Out of the view's filter: the row goes.
    TRef<IPlaylistItem> moved = Item(second);
    moved->SetArtist("Gamma");
    // The title changes along with the artist, as it holds the prefix too and could still match
    // the search term.
    moved->SetTitle("Gamma 2");
    Save(moved);
    View->UpdateItem(moved);
    ASSERT_TRUE(WaitUntil([&] { return View->RowCount() == 2; }));
    EXPECT_EQ(RowOf(second), -1);
    // After the first item became " 9" the order was 2, 3, 9; with 2 gone, the third song moves up
    // to row 0.
    EXPECT_EQ(RowOf(third), 0);
  }
}

TEST_F(DBItemList, AnAddedRowIsSelectedAloneAndHasNoFileCommands) {
  Row("Tune 1");
  Row("Tune 5");
  Fill("/items/");
  // Another row is selected beforehand, so that the check for row 1 alone shows that the new row
  // replaces the selection and doesn't join it.
  Select({0});
  TRef<IFilePlaylistItem> file(MakeRef<TFilePlaylistItem>(Host.Data()).Get());
  file->SetFilename(Music + "new.mp3");
  file->SetTitle("Tune 3");
  TRef<IPlaylistItem> item = DB->SavePlaylistItemEx(TRef<IPlaylistItem>(file.Get()), {soAddItem}, "");
  View->AddItem(item);
  ASSERT_TRUE(WaitUntil([this] { return !View->Sorting(); }));
  EXPECT_EQ(Column(TDBItemTreeView::colTitle), (std::vector<std::string>{"Tune 1", "Tune 3", "Tune 5"}));
  EXPECT_EQ(View->SelectedRows(), std::vector<int>{1});
  EXPECT_EQ(View->currentIndex().row(), 1);
  // The added row has no class text, unlike a listed row. That is why the menu below offers none
  // of the commands that exchange or convert files, though the level would allow them.
  EXPECT_EQ(View->RowClass(1), "");
  EXPECT_EQ(View->CellText(1, TDBItemTreeView::colFilename), Music + "new.mp3");
  View->UpdateMenu();  // the server runs as ulAdmin
  EXPECT_FALSE(View->fMIReplaceFileByFile->isVisible());
  EXPECT_FALSE(View->fMIReplaceFileByDummy->isVisible());
  EXPECT_FALSE(View->fMIReplaceDummyByFile->isVisible());
  EXPECT_TRUE(View->fMIEditItem->isVisible());
}

// Needs no library or view, as the visibility follows from three values: the number of selected
// rows, their class and the user's level.
TEST(DBItemMenu, EntriesFollowSelectionClassAndLevel) {
  struct TCase {
    int Selected;
    const char* Class;
    TDBUserLevel Level;
    gui::TDBItemMenuVisibility Shown;  // Properties, MassEdit, Upload, Exchange, Convert
  };
  // One selected row offers the properties, two offer mass edit instead. The file commands need a
  // manager and a known class: a "File" can be exchanged and converted, a "Dummy" can get an
  // upload. With an empty class none of them is shown.
  const TCase cases[] = {
      {0, "", ulManager, {false, false, false, false, false}},
      {1, "File", ulManager, {true, false, false, true, true}},
      {1, "Dummy", ulManager, {true, false, true, false, false}},
      {1, "File", ulDJ, {true, false, false, false, false}},
      {1, "Dummy", ulDJ, {true, false, false, false, false}},
      {1, "", ulManager, {true, false, false, false, false}},
      {2, "", ulManager, {false, true, false, false, false}},
  };
  for (const TCase& c : cases)
    EXPECT_TRUE(gui::ItemMenuVisibility(c.Selected, c.Class, c.Level) == c.Shown)
        << c.Selected << " " << c.Class << " " << static_cast<int>(c.Level);
}

TEST_F(DBItemList, ColoursFillTheFirstCellOrTheRowAndBadTextIsWhite) {
  const std::string red = Row("Red", "A", "Music", 60, "#FF0000"), bad = Row("Bad", "A", "Music", 60, "no colour");
  Fill("/items/");
  // Returns the raw variant, so that a cell without a background (invalid) can be told from one
  // that is white.
  auto background = [&](const std::string& iID, int iColumn) {
    return View->RowIndex(RowOf(iID), iColumn).data(Qt::BackgroundRole);
  };
  EXPECT_EQ(background(red, 0).value<QColor>(), QColor(255, 0, 0));
  EXPECT_FALSE(background(red, TDBItemTreeView::colTitle).isValid());
  EXPECT_EQ(background(bad, 0).value<QColor>(), QColor(Qt::white));
  // In this mode the colour must reach every column, attribute columns included, hence the loop
  // over the model's column count.
  View->SetShowItemColors(gui::sicRow);
  for (int column = 0; column < View->model()->columnCount(); ++column)
    EXPECT_EQ(background(red, column).value<QColor>(), QColor(255, 0, 0)) << column;
  View->SetShowItemColors(gui::sicOff);
  EXPECT_FALSE(background(red, 0).isValid());
}

TEST_F(DBItemList, DragDataAndClipboardCarryTheSelectionInSelectionOrder) {
  Row("Tune 1");
  Row("Tune 2");
  Row("Tune 3");
  Fill("/items/");
  // Row 2 is selected before row 0, against the order on screen, so the checks below can tell
  // selection order from display order.
  Select({2, 0});
  EXPECT_EQ(View->GetSelectedIDs()->GetCount(), 2);
  // Two rows of 60 seconds, the default duration of Row().
  EXPECT_DOUBLE_EQ(View->GetSelectionDuration(), 120);
  TRef<IPlaylist> dragged = Supports<IPlaylist>(View->GetDragData(IPlaylist::IID));
  ASSERT_TRUE(dragged);
  EXPECT_EQ(Titles(dragged), (std::vector<std::string>{"Tune 3", "Tune 1"}));
  EXPECT_TRUE(View->HasDragData(IPlaylist::IID));
  EXPECT_FALSE(View->HasDragData(IStrings::IID));
  try {
    View->GetDragData(IStrings::IID);
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid data type");
  }
  EXPECT_EQ(View->GetDragDataLevel(nullptr), -1);

  std::unique_ptr<QMimeData> copied;
  // The hook takes the data in place of the system clipboard and owns it from then on, so it must
  // be kept in a unique_ptr. It captures a local variable, which is why TearDown removes the hook.
  gui::SetClipboardSetHook([&](QMimeData* iData) {
    copied.reset(iData);
    return true;
  });
  View->CopyClick();
  // The copy isn't there when CopyClick returns; it arrives through the event loop.
  ASSERT_TRUE(WaitUntil([&] { return copied != nullptr; }));
  const std::string xml = gui::GetClipboardWideText(gui::RegisterClipboardFormatName("Tarvok Playlist"), copied.get());
  const size_t third = xml.find("Tune 3"), first = xml.find("Tune 1");
  ASSERT_NE(third, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  // The position in the XML stands for the order: "Tune 3" was selected first and has to come
  // first.
  EXPECT_LT(third, first);
  EXPECT_EQ(xml.find("Tune 2"), std::string::npos);
}

TEST_F(DBItemList, MassEditSavesEachItemThenReloadsAndACancelStopsIt) {
  const std::string one = Row("Tune 1"), two = Row("Tune 2");
  Fill("/items/");
  // Asks the database directly, so the check sees what was saved and not what the view shows.
  auto genreOf = [&](const std::string& iID) {
    std::string value = Peer("SELECT value FROM item_attributes WHERE item=" + iID + " AND name='Genre'");
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  };
  // Stands in for the user: the hook fills in the form, applies the attribute and presses OK. The
  // genre is captured by value because the hook runs long after this call has returned. Any other
  // dialog is answered with 0, which is QDialog::Rejected.
  auto editGenre = [&](const std::string& iGenre) {
    gui::SetModalDialogHook([iGenre](QDialog* iDialog) {
      auto* form = dynamic_cast<gui::TMassEditItemForm*>(iDialog);
      if (form == nullptr) return 0;
      form->AttributeNameBox()->setCurrentText("Genre");
      form->AttributeValueBox()->setCurrentText(QString::fromStdString(iGenre));
      form->Apply(gui::TMassEditItemForm::arAttribute);
      form->OkClick();
      return static_cast<int>(QDialog::Accepted);
    });
  };
  struct TCase {
    const char* Genre;
    int CancelAtStep;  // two steps load the items, then one per item saved
    std::string Second;
  };
  // The order of the cases matters. The first saves "Rock" to both items. In the second, steps 1
  // and 2 load and step 3 follows the first save, so the cancel leaves "Jazz" in the first item
  // and the earlier "Rock" in the second.
  const TCase cases[] = {{"Rock", 0, "Rock"}, {"Jazz", 3, "Rock"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Genre);
    editGenre(c.Genre);
    TRef<TCancelAtStep> progress = MakeRef<TCancelAtStep>(c.CancelAtStep);
    View->SetProgressIndicator(TRef<IProgressIndicator>(progress.Get()));
    std::atomic<int> saves{0};
    // Runs before the save of the first item goes on. In the cancel case it holds that save until
    // three reports have come in, which makes the moment of the cancel the same on every run.
    DB->Recorder()->Before("PUT /items/" + one, [&] {
      ++saves;
      // The cancel of the first save's step reached the worker once its next report came through.
      if (c.CancelAtStep != 0) WaitUntilOnWorker([&] { return progress->Items >= 3; });
    });
    View->selectAll();
    int contentChanges = 0;
    // Tells that the reload after the saves has ended; it is set just before the click so that the
    // earlier fill doesn't count.
    View->OnContentChange = [&] { ++contentChanges; };
    View->MassEditClick();
    ASSERT_TRUE(WaitUntil([&] { return contentChanges > 0 && !View->Loading(); }));
    EXPECT_EQ(genreOf(one), c.Genre);
    EXPECT_EQ(genreOf(two), c.Second);
    EXPECT_EQ(View->RowCount(), 2);
    // Counts the saves of the first item alone: one per mass edit, also when the edit was
    // cancelled.
    EXPECT_EQ(saves.load(), 1);
  }
  // Puts an empty function in place of the last one, whose captured variables ended with the loop.
  DB->Recorder()->Before("PUT /items/" + one, [] {});
}

TEST_F(DBItemList, ALargeListingNeverSortsOrAsksOnTheGuiThreadAndReloadKeepsTheSelection) {
  // One recursive statement makes all rows, which is far quicker than 200000 calls of Row(). The
  // durations repeat after 300 values, so a sort by duration has many equal rows.
  Peer("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
       "INSERT INTO items (title, artist, type, duration, xmltype) SELECT 'Item ' || i, 'A', 'Music', i % 300, 'File' FROM n");
  std::mutex mutex;
  std::vector<std::thread::id> sortThreads;
  // Notes the thread of every sort; the lock is there because the hook runs on worker threads.
  View->OnWorkerSort = [&] {
    std::lock_guard lock(mutex);
    sortThreads.push_back(std::this_thread::get_id());
  };
  Watch("GET /items/");
  Fill("/items/");
  ASSERT_EQ(View->RowCount(), 200000);
  SortBy(TDBItemTreeView::colDuration, Qt::DescendingOrder);
  SortBy(TDBItemTreeView::colTitle);
  // In plain text order "Item 10" would stand here; natural order puts "Item 2" after "Item 1".
  EXPECT_EQ(View->CellText(1, TDBItemTreeView::colTitle), "Item 2");
  // Three neighbours and one row far down, so that the selection must be found again across the
  // whole list.
  View->SelectRows({5, 6, 7, 150000});
  // Kept in selection order, as the reload at the end must restore the order too. The helper after
  // it sorts the IDs, because after a sort just the set of selected items is compared.
  const std::vector<std::string> before = [&] {
    std::vector<std::string> ids;
    TRef<IStrings> selected = View->GetSelectedIDs();
    for (int i = 0; i < selected->GetCount(); ++i) ids.push_back(selected->GetItem(i));
    return ids;
  }();
  const auto sortedIDs = [&] {
    std::vector<std::string> ids;
    TRef<IStrings> selected = View->GetSelectedIDs();
    for (int i = 0; i < selected->GetCount(); ++i) ids.push_back(selected->GetItem(i));
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  std::vector<std::string> wanted = before;
  std::sort(wanted.begin(), wanted.end());
  // A sort carries the selection to wherever its rows went: as it was when the sort was asked for
  // (its rows found by the worker), or as it was changed while the worker sorted.
  SortBy(TDBItemTreeView::colDuration, Qt::DescendingOrder);
  EXPECT_EQ(sortedIDs(), wanted);
  // Calls the view directly, not SortBy, which would wait. The next line must change the selection
  // while the worker still sorts; its row numbers mean the old order by duration.
  View->sortByColumn(TDBItemTreeView::colTitle, Qt::AscendingOrder);
  View->SelectRows({5, 6, 7, 150000});
  wanted = sortedIDs();
  ASSERT_TRUE(WaitUntil([this] { return !View->Sorting(); }));
  EXPECT_EQ(sortedIDs(), wanted);
  // The list is by title again, as it was when the first selection was made, so the same row
  // numbers give the same items as in "before".
  View->SelectRows({5, 6, 7, 150000});
  View->Reload();
  ASSERT_TRUE(WaitUntil([this] { return !View->Loading(); }));
  TRef<IStrings> after = View->GetSelectedIDs();
  ASSERT_EQ(static_cast<size_t>(after->GetCount()), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after->GetItem(static_cast<int>(i)), before[i]);
  const std::thread::id gui = std::this_thread::get_id();
  // The fills are Fill and Reload; the header sorts are duration and title, each twice. A higher
  // number would mean that selecting or restoring rows sorts again.
  EXPECT_EQ(sortThreads.size(), 6u);  // two fills, four header sorts
  for (std::thread::id id : sortThreads) EXPECT_NE(id, gui);
  const std::vector<std::thread::id> requests = RequestThreads();
  EXPECT_FALSE(requests.empty());
  for (std::thread::id id : requests) EXPECT_NE(id, gui);
}

// A listing longer than any before comes into the table in steps, one an event; a row deleted and
// rows selected before the last step hold, and the fill ends (loading over, content event) once.
TEST_F(DBItemList, ALongListingIsShownInStepsAndChangesBeforeTheLastStepHold) {
  Peer("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
       "INSERT INTO items (title, artist, type, duration, xmltype) SELECT 'Item ' || i, 'A', 'Music', 1, 'File' FROM n");
  int contentChanges = 0;
  View->OnContentChange = [&] { ++contentChanges; };
  View->show();
  // Not Fill, which would wait until the last step and leave nothing to see in between.
  View->SetURL("/items/");
  // One pass of the event loop at a time, to see the steps.
  for (int i = 0; i < 200000 && View->model()->rowCount() == 0; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_GT(View->model()->rowCount(), 0);
  // The model's rowCount() is what the table has taken in so far, while the view's RowCount() is
  // already the whole listing.
  ASSERT_LT(View->model()->rowCount(), View->RowCount()) << "a long listing is shown in steps";
  EXPECT_TRUE(View->Loading());
  EXPECT_EQ(contentChanges, 0);
  EXPECT_EQ(View->rowHeight(0), View->RowHeight());
  // Index 99999, a row the table doesn't have yet; its cells can be read all the same.
  const int last = View->RowCount() - 1;
  const std::string lastID = View->CellText(last, TDBItemTreeView::colID);
  const std::string beforeLastID = View->CellText(last - 1, TDBItemTreeView::colID);
  // With the last row deleted, last - 1 (99998) is the new end of the list. Both changes concern
  // rows that come in with a later step, which must neither bring the deleted row back nor lose
  // the selection.
  View->DeleteRowsOfIDs({lastID});
  View->SelectRows({last - 1});
  ASSERT_TRUE(WaitUntil([this] { return !View->Loading(); }));
  EXPECT_EQ(contentChanges, 1);
  EXPECT_EQ(View->RowCount(), 99999);
  EXPECT_EQ(View->model()->rowCount(), 99999);
  EXPECT_FALSE(View->NodeOfID(lastID).isValid());
  TRef<IStrings> selected = View->GetSelectedIDs();
  ASSERT_EQ(selected->GetCount(), 1);
  EXPECT_EQ(selected->GetItem(0), beforeLastID);
}

TEST_F(DBItemList, ShellDropsAreTakenOnlyWhileTheEventIsSet) {
  View->show();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/srv/a b.mp3"), QUrl::fromLocalFile("/srv/c.mp3")});
  const QPoint at(20, 40);
  // Offers both copy and move. The view has to choose copy, so that the program the files come
  // from doesn't remove them.
  auto enter = [&] {
    QDragEnterEvent event(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(View->viewport(), &event);
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
  };
  EXPECT_FALSE(enter()) << "no handler, no drop";
  std::vector<std::string> dropped;
  View->fOnDropFiles = [&](TDBItemTreeView* iView, const TRef<IStrings>& iNames) {
    EXPECT_EQ(iView, View.get());
    for (int i = 0; i < iNames->GetCount(); ++i) dropped.push_back(iNames->GetItem(i));
  };
  EXPECT_TRUE(enter());
  // Sent straight to the viewport, as no real drag is going on. The names must arrive as local
  // paths in the order of the URLs, with the blank in "a b.mp3" as a blank.
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(View->viewport(), &drop);
  EXPECT_EQ(dropped, (std::vector<std::string>{"/srv/a b.mp3", "/srv/c.mp3"}));
}

TEST_F(DBItemList, ScreenshotWithColouredFirstCellsAttributeColumnsAndASortMark) {
  Row("Morning song", "Band", "Music", 215, "#FFC080");
  const std::string news = Row("News intro", "Desk", "Jingle", 8, "#80C0FF");
  Row("Weather bed", "Desk", "Bed", 0);
  // Gives one row a value in the attribute column; the other two leave that cell empty.
  Peer("INSERT INTO item_attributes (item, name, value) VALUES (" + news + ", 'Recorded', '2024-03-01')");
  View->resize(1900, 160);
  View->header()->resizeSection(TDBItemTreeView::colFilename, 260);
  View->show();
  Fill("/items/");
  SortBy(TDBItemTreeView::colArtist);
  Select({2});
  // The condition is never met, so events are handled until the time limit and the view is fully
  // painted before it is grabbed.
  test::ProcessEventsUntil([] { return false; }, 100);
  // Back to the left edge, so that the coloured first cells are in the picture.
  View->horizontalScrollBar()->setValue(0);
  const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "db_item_tree_view.png";
  // Saving a picture doesn't create missing folders. The test checks that the file could be
  // written; what it shows is for a person to look at.
  fs::create_directories(shot.parent_path());
  EXPECT_TRUE(View->grab().save(QString::fromStdString(shot.string()), "PNG"));
}

}  // namespace
}  // namespace tarvok
