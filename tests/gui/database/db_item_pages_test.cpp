// The item editor's database page (folders, restrictions, campaigns), its play history page with the
// report, and "Select Period": the rules as tables, the pages against a schema-22 SQLite library with
// sqlite3 as the peer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItem>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "database_gui_fixture.h"
#include "gui/database/db_item_history_page.h"
#include "gui/database/db_item_page.h"
#include "classes/factory.h"
#include "platform/datetime.h"
#include "services/module.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TDBEditPlaylistItemPageForm;
using gui::TDBHistoryEditPlaylistItemPageForm;
using gui::TSelectPeriodForm;

std::string Day(TDateTime iDay) { return DateToISO(iDay); }

// ---- the rules ---------------------------------------------------------------------------------------

TEST(SelectPeriod, RangesSeenFromToday) {
  // Each row gives a day to look from and the first and last day expected, both inclusive.
  struct TCase {
    const char* Name;
    int Period;
    TDateTime Today;
    const char *First, *Last;
  };
  // Weeks run from Monday to Sunday: Sunday 2024-05-19 still belongs to the week begun on the
  // 13th, and on Monday the 13th last week is the 6th to the 12th. The other rows cross a year's
  // start or meet the leap day.
  const TCase cases[] = {
      {"this quarter in May", gui::spThisQuarter, EncodeDate(2024, 5, 15), "2024-04-01", "2024-06-30"},
      {"last week on a Monday", gui::spLastWeek, EncodeDate(2024, 5, 13), "2024-05-06", "2024-05-12"},
      {"this week on a Sunday", gui::spThisWeek, EncodeDate(2024, 5, 19), "2024-05-13", "2024-05-19"},
      {"last year", gui::spLastYear, EncodeDate(2024, 1, 1), "2023-01-01", "2023-12-31"},
      {"last quarter in February", gui::spLastQuarter, EncodeDate(2024, 2, 29), "2023-10-01", "2023-12-31"},
      {"last month on March 31st", gui::spLastMonth, EncodeDate(2024, 3, 31), "2024-02-01", "2024-02-29"},
      {"yesterday on New Year", gui::spYesterday, EncodeDate(2024, 1, 1), "2023-12-31", "2023-12-31"},
      {"all leaves the days", gui::spAll, EncodeDate(2024, 5, 15), "2000-01-01", "2000-01-02"},
  };
  for (const TCase& c : cases) {
    // These stand for the days the caller already had. Only "all" must hand them back unchanged.
    TDateTime first = EncodeDate(2000, 1, 1), last = EncodeDate(2000, 1, 2);
    // Adding 0.75 makes it six in the evening; the time of day must not move the range.
    gui::SelectPeriodRange(c.Period, c.Today + 0.75, first, last);
    EXPECT_EQ(Day(first), c.First) << c.Name;
    EXPECT_EQ(Day(last), c.Last) << c.Name;
  }
}

TEST(PlayHistoryFormats, DurationCellsAndTotals) {
  // 185.2 seconds are 3 minutes and 5.2 seconds, shown as 3:05.200. Hours appear only when needed,
  // and zero or a negative duration gives an empty cell.
  for (auto [seconds, text] : {std::pair{185.2, "3:05.200"}, std::pair{0.0, ""}, std::pair{-3.0, ""},
                               std::pair{3725.5, "1:02:05.500"}})
    EXPECT_EQ(gui::FormatHistoryDuration(seconds), text) << seconds;
  // Days are split off only above 24 hours: 86400 seconds stay "24:00:00", while 90000 are one day
  // and 3600 seconds, "1 days, 01:00:00".
  for (auto [seconds, text] : {std::pair<int64_t, const char*>{0, "00:00:00"}, {86400, "24:00:00"},
                               {90000, "1 days, 01:00:00"}, {2 * 86400 + 61, "2 days, 00:01:01"}})
    EXPECT_EQ(gui::FormatHistoryTotal(seconds), text) << seconds;
}

TEST(RestrictionGrid, ClickRules) {
  using H = gui::TWeekdayHourFilter;
  H all;
  for (auto& d : all) d.fill(true);
  // Counts allowed cells over the whole week; a full grid has 7 * 24 = 168.
  auto count = [](const H& h) {
    int n = 0;
    for (auto& d : h)
      for (bool b : d) n += b;
    return n;
  };
  H h = all;
  // The arguments are the hour, the column and whether Shift is held. Column 0 is the hour header,
  // columns 1 to 7 are the days from Monday on.
  gui::ApplyRestrictionClick(h, 7, 0, true);  // Shift on the hour header: hour 7 alone, every day
  EXPECT_EQ(count(h), 7);
  for (auto& d : h) EXPECT_TRUE(d[7]);
  gui::ApplyRestrictionClick(h, 7, 0, false);  // allowed on all days: forbidden on all
  EXPECT_EQ(count(h), 0);
  gui::ApplyRestrictionClick(h, 3, 2, false);  // one cell: Tuesday 3 o'clock
  // Column 2 lands in index 1, because the filter counts days from 0 and the grid from 1.
  EXPECT_TRUE(h[1][3]);
  gui::ApplyRestrictionClick(h, 3, 0, false);  // not on all days: allowed on all
  EXPECT_EQ(count(h), 7);
  // Header column 0 stands for the whole week and a day's header for that day. Either one clears
  // its range only when all of it is allowed, and otherwise allows all of it.
  gui::ApplyRestrictionHeaderClick(h, 0);  // not all: everything allowed
  EXPECT_TRUE(gui::AllHoursAllowed(h));
  gui::ApplyRestrictionHeaderClick(h, 1);  // Monday all allowed: Monday forbidden
  // Monday's 24 hours are gone and the other six days remain, 144 in all.
  EXPECT_EQ(count(h), 6 * 24);
  gui::ApplyRestrictionHeaderClick(h, 1);
  // The click before gave Monday back, so the week is full again and this one empties it.
  gui::ApplyRestrictionHeaderClick(h, 0);  // all allowed: nothing allowed
  EXPECT_EQ(count(h), 0);
}

TEST(CampaignRules, StatisticsCountWholeHoursOfThePeriod) {
  TDBCampaign campaign;
  // The arguments are the day (1 is Monday), the hour, the block and the new state. With no period
  // set, the text below names the blocks but no total of plays.
  for (int hour : {10, 11, 12}) campaign.SetEntry(1, hour, 1, true);
  EXPECT_EQ(gui::CampaignStatisticsText(campaign, 4), "3 blocks selected");
  // Monday 2024-03-04 10:30 to 13:00: the hours 10, 11 and 12.
  campaign.NotBefore = EncodeDate(2024, 3, 4) + EncodeTime(10, 30, 0, 0);
  // The start at 10:30 still counts hour 10 in full, while the end at 13:00 adds no hour 13. That
  // leaves one Monday with three hours.
  campaign.NotAfter = EncodeDate(2024, 3, 4) + EncodeTime(13, 0, 0, 0);
  EXPECT_EQ(gui::CampaignStatisticsText(campaign, 4), "3 blocks selected, 3 plays total");
  // A week later the same hours count again; a block past the count does not.
  campaign.NotAfter += 7;
  // The period now holds two Mondays, so three blocks give 6 plays. Block 5 lies beyond the 4
  // blocks passed in; counted, it would make 4 blocks and 8 plays.
  campaign.SetEntry(1, 10, 5, true);
  EXPECT_EQ(gui::CampaignStatisticsText(campaign, 4), "3 blocks selected, 6 plays total");

  // Indexed by block number, so element 0 is only a filler and elements 1 and 3 mark the internal
  // blocks.
  std::vector<bool> internal{false, true, false, true};
  TDBCampaign grid;
  // With 3 blocks an hour, row 7 * 3 + 2 = 23 is hour 7 with remainder 2, hence block 3. Sunday at
  // 23 is checked as the cell farthest from the click.
  gui::ApplyCampaignClick(grid, 3, 7 * 3 + 2, 0, true);  // Shift on hour 7, block 3: block 3 everywhere
  EXPECT_TRUE(grid.GetEntry(7, 23, 3));
  EXPECT_FALSE(grid.GetEntry(7, 23, 1));
  // Block 3 is already set by the click before but block 1 is not, so the day counts as incomplete
  // and its internal blocks are all set. The second click finds them complete and clears them.
  gui::ApplyCampaignHeaderClick(grid, internal, 2);  // Tuesday: the internal blocks 1 and 3
  EXPECT_TRUE(grid.GetEntry(2, 5, 1));
  EXPECT_FALSE(grid.GetEntry(2, 5, 2));
  gui::ApplyCampaignHeaderClick(grid, internal, 2);
  EXPECT_FALSE(grid.GetEntry(2, 5, 3));

  // The block number is padded to the width of the highest one: one digit for 9 blocks, two for
  // 12.
  EXPECT_EQ(Format(gui::AdBlockFormat(9).c_str(), 7, 3), "07 / 3");
  EXPECT_EQ(Format(gui::AdBlockFormat(12).c_str(), 7, 3), "07 / 03");
  // Without a description the list falls back on the number passed in, and without dates the
  // second line reads "permanent".
  TDBCampaign unnamed;
  unnamed.Enabled = false;
  EXPECT_EQ(gui::CampaignListText(unnamed, 2), "Campaign 2 (disabled)\npermanent");
}

// ---- the pages ---------------------------------------------------------------------------------------

// A connection with a user level and advertising module of the test's choosing, and replies the test
// may change on their way back.
class TPageConnection : public test::TOpsConnection {
 public:
  using TOpsConnection::TOpsConnection;
  TDBUserLevel GetUserLevel() override { return Level.load(); }
  bool AdvertisingModuleAvailable() override { return Advertising.load(); }
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters,
                                          const TRef<IProgressIndicator>& iProgressIndicator) override {
    // The function is copied under the lock and called after it is released, so a slow reply
    // doesn't block Replace, and a reply that itself calls Replace can't deadlock.
    std::function<TRef<IPersistentStorage>(const std::string&)> replace;
    {
      std::lock_guard lock(fMutex);
      replace = fReplace;
    }
    // It sees the method and URL as one text, such as "GET /items/5/campaigns". A null reply means
    // "not mine", and the request goes on to the library.
    if (replace)
      if (TRef<IPersistentStorage> reply = replace(iMethod + " " + iURL)) return reply;
    return TOpsConnection::ProcessRequest(iMethod, iURL, iUploadDocument, iParameters, iProgressIndicator);
  }
  void Replace(std::function<TRef<IPersistentStorage>(const std::string&)> iReplace) {
    std::lock_guard lock(fMutex);
    fReplace = std::move(iReplace);
  }
  // Atomic because the test changes them while another thread may be asking. The defaults allow
  // everything, so a test only sets what it wants to take away.
  std::atomic<TDBUserLevel> Level{ulAdmin};
  std::atomic<bool> Advertising{true};

 private:
  std::mutex fMutex;
  std::function<TRef<IPersistentStorage>(const std::string&)> fReplace;
};

// Replaces the base fixture's connection by a TPageConnection and holds the pages under test. Conn
// and DB are the same object, Conn giving access to the test's own switches.
class DBItemPages : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    // The connection made by the base has to leave the list first, so that the pages find only
    // this one.
    Host.Instance->GetDatabases()->Clear();
    Conn = MakeRef<TPageConnection>(Host.Data(), Library.ConnectionString());
    DB = TRef<test::TOpsConnection>(Conn.Get());
    Host.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(DB.Get())));
    DB->SetActiveSync();
    // Music > Rock > Hard, Music > Pop, Jingles.
    Peer("INSERT INTO folders (idx, parent, name) VALUES (101, NULL, 'Music'), (102, 101, 'Rock'), "
         "(103, 102, 'Hard'), (104, 101, 'Pop'), (105, NULL, 'Jingles')");
    // Blocks with Source 0 are the internal ones, so of three blocks the first and third can be
    // edited and the second is hidden.
    SetBlocks("[{\"Source\":0},{\"Source\":1},{\"Source\":0}]");
    ItemID = AddItem("Spot");
    Temp = Host.Path("tmp/");
    fs::create_directories(Temp);
    const char* old = std::getenv("TMPDIR");
    OldTemp = old ? old : "";
    // Remembered apart from the value, because an unset variable must be unset again and not
    // restored as an empty one.
    HadTemp = old != nullptr;
    setenv("TMPDIR", Temp.c_str(), 1);
  }
  void TearDown() override {
    // The pages go first, while the connection and host they were built on still exist.
    Page.reset();
    History.reset();
    // These three are static and would carry over into the next test. The opener and the day
    // override may also hold references to locals of the test that has just ended.
    gui::SetPlayHistoryReportOpener(nullptr);
    TSelectPeriodForm::SetTodayOverride(nullptr);
    TSelectPeriodForm::ResetRemembered();
    if (HadTemp)
      setenv("TMPDIR", OldTemp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    DatabaseGuiTest::TearDown();
  }
  // Writes station 1's configuration past the connection, which sees it only after reconnecting;
  // Item does that, so call this before opening a page. A second call replaces the first.
  void SetBlocks(const std::string& iBlocks) {
    Peer("INSERT OR REPLACE INTO station_config (station, name, value) VALUES (1, 'AdvertisingConfig', "
         "'{\"Blocks\":" + iBlocks + "}')");
  }
  // Each call reconnects, so rows the peer wrote before it are seen. Items made by an earlier call
  // belong to the time before the reconnect.
  TRef<IPlaylistItem> Item() {
    DB->SetActive(false);
    DB->SetActiveSync();  // the folder list and configuration as the peer left them
    return Connection()->CreatePlaylistItemEx(ItemID, false);
  }
  // A fresh database page on the item, loaded.
  TDBEditPlaylistItemPageForm& OpenPage() {
    Page.reset(gui::MakeForm<TDBEditPlaylistItemPageForm>(nullptr, Host.Data()));
    TRef<IPlaylistItem> item = Item();
    EXPECT_TRUE(Page->SupportsItem(item, nullptr));
    Page->LoadItem(item, nullptr, item, nullptr);
    EXPECT_TRUE(WaitUntil([this] { return Page->Loaded(); }));
    return *Page;
  }
  TDBEditPlaylistItemPageForm& OpenAdvertising() {
    // Campaigns are loaded when their tab is shown, not with the rest of the page, so they need a
    // wait of their own.
    OpenPage().ShowAdvertisingTab();
    EXPECT_TRUE(WaitUntil([this] { return Page->AdvertisingLoaded(); }));
    return *Page;
  }
  TDBHistoryEditPlaylistItemPageForm& OpenHistory() {
    History.reset(gui::MakeForm<TDBHistoryEditPlaylistItemPageForm>(nullptr, Host.Data()));
    TRef<IPlaylistItem> item = Item();
    History->LoadItem(item, nullptr, item, nullptr);
    EXPECT_TRUE(WaitUntil([this] { return History->Loaded(); }));
    return *History;
  }
  std::string Trimmed(const std::string& iSQL) {
    std::string out = Peer(iSQL);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // Returns the write requests since the log was last read. Requests() empties the log, which is
  // why tests call it alone just before the save they want to look at.
  std::vector<std::string> Puts() {
    std::vector<std::string> puts;
    for (const std::string& call : Requests())
      if (call.rfind("PUT", 0) == 0) puts.push_back(call);
    return puts;
  }

  TRef<TPageConnection> Conn;
  std::string ItemID, Temp, OldTemp;
  bool HadTemp = false;
  std::unique_ptr<TDBEditPlaylistItemPageForm> Page;
  std::unique_ptr<TDBHistoryEditPlaylistItemPageForm> History;
};

TEST_F(DBItemPages, FolderTicksMarkAncestorsAndSaveOnlyCheckedFolders) {
  // Written before the page opens, since the page reads the assignments while it loads.
  Peer("INSERT INTO item_folders (item, folder) VALUES (" + ItemID + ", 104)");
  TDBEditPlaylistItemPageForm& page = OpenPage();
  // Looks the node up on each call, so it gives the state after the latest tick.
  auto state = [&](const char* iID) { return page.FolderNode(iID)->checkState(); };
  // The loaded assignment: Pop checked, its parent mixed.
  EXPECT_EQ(state("104"), Qt::Checked);
  EXPECT_EQ(state("101"), Qt::PartiallyChecked);
  EXPECT_EQ(state("105"), Qt::Unchecked);
  // Folder is ticked to To; Music and Rock are the states expected for the two ancestors
  // afterwards.
  struct TStep {
    const char* Folder;
    Qt::CheckState To;
    Qt::CheckState Music, Rock;
  };
  // The steps build on each other. At the end Music, Hard and Pop are checked and Rock is only
  // mixed, which is what the save below has to store.
  const TStep steps[] = {
      {"104", Qt::Unchecked, Qt::Unchecked, Qt::Unchecked},          // the only checked child: parent clear
      {"103", Qt::Checked, Qt::PartiallyChecked, Qt::PartiallyChecked},  // a sub-folder: ancestors mixed
      {"104", Qt::Checked, Qt::PartiallyChecked, Qt::PartiallyChecked},
      {"103", Qt::Unchecked, Qt::PartiallyChecked, Qt::Unchecked},   // Music keeps its checked child Pop
      {"101", Qt::Checked, Qt::Checked, Qt::Unchecked},
      {"103", Qt::Checked, Qt::Checked, Qt::PartiallyChecked},       // a checked ancestor stays checked
  };
  for (const TStep& s : steps) {
    page.FolderNode(s.Folder)->setCheckState(s.To);
    EXPECT_EQ(state("101"), s.Music) << s.Folder << " " << s.To;
    EXPECT_EQ(state("102"), s.Rock) << s.Folder << " " << s.To;
  }
  Requests();
  page.SaveItem();
  // Only the folders changed, so no other part of the item may be written.
  EXPECT_EQ(Puts(), (std::vector<std::string>{"PUT /items/" + ItemID + "/folders"}));
  // Mixed Rock is not assigned.
  EXPECT_EQ(Trimmed("SELECT group_concat(folder) FROM (SELECT folder FROM item_folders WHERE item=" + ItemID +
                    " ORDER BY folder)"),
            "101,103,104");

  // A write that fails reaches the editor as the save's error; the change stays to be saved.
  page.FolderNode("105")->setCheckState(Qt::Checked);
  DB->Recorder()->FailOn("PUT /items/" + ItemID + "/folders", "Disk full");
  EXPECT_THROW(page.SaveItem(), std::exception);
  DB->Recorder()->FailOn("PUT /items/" + ItemID + "/folders", "");
  // Nothing is ticked between the two saves; the second one writes only because the failed save
  // left the change marked as unsaved.
  page.SaveItem();
  EXPECT_EQ(Trimmed("SELECT COUNT(*) FROM item_folders WHERE item=" + ItemID + " AND folder=105"), "1");
}

TEST_F(DBItemPages, RestrictionsStoreHoursAndDatesAndReadShortText) {
  TDBEditPlaylistItemPageForm& page = OpenPage();
  EXPECT_TRUE(gui::AllHoursAllowed(page.RestrictionHours()));
  // Shift on the header of hour 7 leaves only that hour, on every day. Marked takes the hour and
  // then the day.
  page.sgRestrictions->ClickCell(7, 0, true);
  EXPECT_TRUE(page.sgRestrictions->Marked(7, 3));
  EXPECT_FALSE(page.sgRestrictions->Marked(8, 3));
  page.cbNotBefore->setChecked(true);
  page.dtpNotBeforeDate->setDate(QDate(2024, 3, 1));
  page.dtpNotBeforeTime->setTime(QTime(10, 30));
  page.SaveItem();
  // One character per hour of the week, at day * 24 + hour: hour 7 sits at 7, 31, 55 and so on up
  // to 151, out of 168.
  std::string hours(168, '0');
  for (int d = 0; d < 7; ++d) hours[d * 24 + 7] = '1';
  EXPECT_EQ(Trimmed("SELECT hours FROM item_restrictions WHERE item=" + ItemID), hours);

  // Read back: the date as ISO text; every hour allowed again stores null, not 168 ones.
  OpenPage();
  EXPECT_TRUE(Page->cbNotBefore->isChecked());
  EXPECT_FALSE(Page->cbNotAfter->isChecked());
  EXPECT_EQ(Page->dtpNotBeforeDate->date(), QDate(2024, 3, 1));
  EXPECT_EQ(Page->dtpNotBeforeTime->time(), QTime(10, 30));
  // The top left header allows everything, because the grid is not full at this point.
  Page->sgRestrictions->ClickHeader(0);
  EXPECT_TRUE(gui::AllHoursAllowed(Page->RestrictionHours()));
  Page->SaveItem();
  // sqlite3 separates columns by "|": the 1 says that hours is null, and the date shows that
  // clearing the hours left the other restriction alone.
  EXPECT_EQ(Trimmed("SELECT hours IS NULL, not_before FROM item_restrictions WHERE item=" + ItemID),
            "1|2024-03-01 10:30:00.000");

  // A short "Hours" text leaves the missing hours allowed.
  Peer("UPDATE item_restrictions SET hours='0000' WHERE item=" + ItemID);
  OpenPage();
  // The four characters forbid Monday's hours 0 to 3. From hour 4 on there is no text, and the
  // rest of the week stays allowed.
  const auto& h = Page->RestrictionHours();
  EXPECT_FALSE(h[0][0]);
  EXPECT_FALSE(h[0][3]);
  EXPECT_TRUE(h[0][4]);
  EXPECT_TRUE(h[6][23]);
}

TEST_F(DBItemPages, FolderManagerSeesEverythingDisabledAndWritesNothing) {
  for (auto [level, edits] : {std::pair{ulFolderManager, false}, std::pair{ulManager, true}}) {
    // The level is set before the page opens, as the page decides on opening what may be edited.
    Conn->Level = level;
    TDBEditPlaylistItemPageForm& page = OpenPage();
    EXPECT_EQ(page.CanEdit(), edits) << level;
    EXPECT_EQ(page.FolderNode("101")->isEnabled(), edits) << level;
    EXPECT_EQ(page.cbNotBefore->isEnabled(), edits) << level;
    EXPECT_EQ(page.btnAdd->isEnabled(), edits) << level;
    page.sgRestrictions->ClickCell(3, 1, false);
    // The cell starts out allowed and a click forbids it, so an editable page ends with false
    // here, while a read-only one keeps true.
    EXPECT_EQ(page.RestrictionHours()[0][3], !edits) << level;
    Requests();
    page.SaveItem();
    // For the manager the click is the one change and gives one write. The folder manager's click
    // changed nothing, so there is nothing to send.
    EXPECT_EQ(Puts().size(), edits ? 1u : 0u) << level;
  }
  // Without the advertising module the general content stands alone.
  EXPECT_TRUE(Page->pcPages->tabBar()->isVisibleTo(Page.get()));
  Conn->Advertising = false;
  OpenPage();
  EXPECT_FALSE(Page->pcPages->tabBar()->isVisibleTo(Page.get()));
  EXPECT_EQ(Page->pcPages->currentWidget(), Page->tsGeneral);
}

TEST_F(DBItemPages, CampaignsAreAddedCopiedEditedAndDeleted) {
  TDBEditPlaylistItemPageForm& page = OpenAdvertising();
  EXPECT_TRUE(page.Campaigns().empty());
  page.AddCampaign();
  ASSERT_EQ(page.Campaigns().size(), 1u);
  // Refers to the campaign object itself, which the page's list holds, so the checks below see
  // what the page made of it.
  const TDBCampaign& added = *page.Campaigns()[0];
  EXPECT_TRUE(added.Enabled);
  ASSERT_EQ(added.Stations->GetCount(), 1);
  EXPECT_EQ(added.Stations->GetItem(0), Connection()->GetStation());
  EXPECT_EQ(added.Regions.count(), 255u);
  EXPECT_EQ(page.CurrentCampaign(), &added);
  page.edDescription->setText("Spring");
  // Qt sends textEdited only for typing, not for setText, so the test sends it to make the page
  // take over the new description.
  emit page.edDescription->textEdited("Spring");
  // Three blocks an hour make row 30 hour 10, block 1; column 1 is Monday.
  page.sgCampaign->ClickCell(10 * 3, 1, false);  // Monday 10:00, block 1
  EXPECT_EQ(page.lblStatistics->text().toStdString(), "1 blocks selected");
  page.CopyCampaign();
  ASSERT_EQ(page.Campaigns().size(), 2u);
  // The copy takes the selected hours along and differs only by name, so its entry for Monday at
  // 10 is set too.
  EXPECT_EQ(page.Campaigns()[1]->Description, "Spring (Copy)");
  EXPECT_TRUE(page.Campaigns()[1]->GetEntry(1, 10, 1));
  EXPECT_EQ(page.lbCampaigns->item(1)->text().toStdString(), "Spring (Copy)\npermanent");
  page.SaveItem();
  // Sorted by the campaign number before joining, so the text also proves that the order in the
  // list was stored.
  EXPECT_EQ(Trimmed("SELECT group_concat(description, '/') FROM (SELECT description FROM item_campaigns WHERE item=" +
                    ItemID + " ORDER BY campaign)"),
            "Spring/Spring (Copy)");

  // Only a description changed is saved.
  OpenAdvertising();
  ASSERT_EQ(Page->Campaigns().size(), 2u);
  // Selecting the campaign loads it into the editors, so the text typed next goes to this one.
  Page->SelectCampaigns({0});
  Page->edDescription->setText("Summer");
  emit Page->edDescription->textEdited("Summer");
  Requests();
  Page->SaveItem();
  EXPECT_EQ(Puts(), (std::vector<std::string>{"PUT /items/" + ItemID + "/campaigns"}));
  EXPECT_EQ(Trimmed("SELECT description FROM item_campaigns WHERE item=" + ItemID + " ORDER BY campaign LIMIT 1"),
            "Summer");

  // Delete with Yes; deleting all and saving stores none.
  Page->SelectCampaigns({1});
  Page->DeleteCampaigns();
  // The first campaign keeps its edited name, so the right one of the two was removed.
  ASSERT_EQ(Page->Campaigns().size(), 1u);
  EXPECT_EQ(Page->Campaigns()[0]->Description, "Summer");
  ASSERT_FALSE(Dialogs.empty());
  EXPECT_EQ(Dialogs.back().Text, "Delete selected campaigns?");
  Page->SelectCampaigns({0});
  Page->DeleteCampaigns();
  EXPECT_TRUE(Page->Campaigns().empty());
  // The list is empty now, and saving it must delete the stored campaigns rather than count as
  // nothing to save.
  Page->SaveItem();
  EXPECT_EQ(Trimmed("SELECT COUNT(*) FROM item_campaigns WHERE item=" + ItemID), "0");
}

TEST_F(DBItemPages, CampaignGridShowsInternalBlocksOnlyWithStatistics) {
  TDBEditPlaylistItemPageForm& page = OpenAdvertising();
  page.resize(1000, 640);
  // The hidden blocks keep their rows, so a row number always means hour * 3 + block - 1,
  // whichever blocks are shown.
  ASSERT_EQ(page.sgCampaign->rowCount(), 24 * 3);
  // Remainders 0 and 2 by 3 are blocks 1 and 3 and are shown; the rows tested next have remainder
  // 1, block 2, and are hidden.
  for (int r : {0, 2, 30, 71}) EXPECT_FALSE(page.sgCampaign->isRowHidden(r)) << r;
  for (int r : {1, 31, 70}) EXPECT_TRUE(page.sgCampaign->isRowHidden(r)) << r;
  EXPECT_EQ(page.sgCampaign->item(7 * 3 + 2, 0)->text().toStdString(), "07 / 3");
  EXPECT_EQ(page.sgCampaign->item(3, 0)->background().color(), QColor(224, 224, 224));
  EXPECT_FALSE(page.lblNoBlocks->isVisible());

  page.AddCampaign();
  page.cbStart->setChecked(true);
  page.dtpStartDate->setDate(QDate(2024, 3, 4));  // a Monday
  page.dtpStartTime->setTime(QTime(10, 30));
  page.cbEnd->setChecked(true);
  page.dtpEndDate->setDate(QDate(2024, 3, 4));
  page.dtpEndTime->setTime(QTime(13, 0));
  // Rows 30, 33 and 36, which are block 1 of the hours 10, 11 and 12 on Monday. Hour 10 counts
  // although the campaign starts at half past, which makes 3 plays.
  for (int hour : {10, 11, 12}) page.sgCampaign->ClickCell(hour * 3, 1, false);
  EXPECT_EQ(page.lblStatistics->text().toStdString(), "3 blocks selected, 3 plays total");
  page.pcPages->setCurrentWidget(page.tsAdvertising);
  page.sgCampaign->scrollToItem(page.sgCampaign->item(30, 0));
  EXPECT_TRUE(test::SaveScreenshot(&page, "db_item_page_advertising.png"));

  // Without an internal block the page says how to set one up.
  SetBlocks("[{\"Source\":1},{\"Source\":2}]");
  Dialogs.clear();
  OpenAdvertising();
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text,
            "There are currently no advertising blocks set up for use with the internal scheduler. Go to "
            "Administration -> Advertising Settings and adjust the block definition.");
}

TEST_F(DBItemPages, ACampaignThatDoesNotLoadIsReportedAndTheOthersShow) {
  // Answers only the reading of campaigns, with three entries of which the middle one has an
  // Enabled that can't be read. Null for everything else lets the real library reply.
  Conn->Replace([](const std::string& iCall) -> TRef<IPersistentStorage> {
    if (iCall.find("/campaigns") == std::string::npos || iCall.rfind("GET", 0) != 0) return nullptr;
    TRef<IPersistentArray> list = MakeRef<TPersistentArray>();
    list->AddObject()->SetString("Description", "Good");
    list->AddObject()->SetString("Enabled", "not a boolean");
    list->AddObject()->SetString("Description", "Also good");
    return TRef<IPersistentStorage>(list.Get());
  });
  TDBEditPlaylistItemPageForm& page = OpenAdvertising();
  ASSERT_EQ(page.Campaigns().size(), 2u);
  // The entry that failed leaves no gap, so the third one moves up to index 1; its error is kept
  // apart and shown to the user.
  EXPECT_EQ(page.Campaigns()[1]->Description, "Also good");
  EXPECT_EQ(page.CampaignErrors().size(), 1u);
  ASSERT_FALSE(Dialogs.empty());
  EXPECT_EQ(Dialogs.back().Text, page.CampaignErrors()[0]);
}

TEST_F(DBItemPages, HistoryListsNewestFirstWithDurations) {
  Peer("INSERT INTO playlistlog (starttime, station, studio, item, duration) VALUES "
       "('2024-03-01 10:00:00', 1, 'studio B', " + ItemID + ", 185.2), "
       "('2024-03-03 09:00:00', 1, 'Studio A', " + ItemID + ", NULL), "
       "('2024-03-02 08:00:00', 1, 'studio a', " + ItemID + ", 60)");
  TDBHistoryEditPlaylistItemPageForm& page = OpenHistory();
  ASSERT_EQ(page.lvHistory->topLevelItemCount(), 3);
  auto column = [&](int iColumn) {
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) texts.push_back(page.lvHistory->topLevelItem(i)->text(iColumn).toStdString());
    return texts;
  };
  // Newest first is March 3rd, 2nd and 1st. The unknown duration gives an empty cell, 60 seconds
  // give 1:00.000 and 185.2 give 3:05.200.
  EXPECT_EQ(column(1), (std::vector<std::string>{"", "1:00.000", "3:05.200"}));
  page.lvHistory->sortByColumn(2, Qt::AscendingOrder);
  // Compared by character code: "S" comes before "s", and among the lower-case ones "B" comes
  // before "a".
  EXPECT_EQ(column(2), (std::vector<std::string>{"Studio A", "studio B", "studio a"}));  // case counts
  page.lvHistory->sortByColumn(1, Qt::DescendingOrder);
  EXPECT_EQ(column(1), (std::vector<std::string>{"3:05.200", "1:00.000", ""}));
  EXPECT_TRUE(test::SaveScreenshot(&page, "db_item_history_page.png"));

  // The report of March 1st to 2nd: the unknown duration is left out, the rest adds up.
  std::vector<std::string> opened;
  // Stands in for opening the report on the desktop, and records which file would have been
  // opened.
  gui::SetPlayHistoryReportOpener([&](const QUrl& iUrl) {
    opened.push_back(iUrl.toLocalFile().toStdString());
    return true;
  });
  // The last day is included. The play of March 3rd falls outside, which leaves 185.2 + 60 = 245.2
  // seconds, printed as 00:04:05.
  const std::string path = page.Export(false, EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 2));
  EXPECT_EQ(opened, std::vector<std::string>{path});
  const std::string text = ReadFileBytes(path);
  EXPECT_NE(text.find("Total plays:    2\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Total duration: 00:04:05\r\n"), std::string::npos) << text;
  // With the first argument true the whole period is reported and the two days don't matter. The
  // path is the same as before, so the earlier report is overwritten.
  EXPECT_EQ(page.Export(true, 0, 0), path);
  const std::string all = ReadFileBytes(path);
  // An unknown duration is printed as a question mark. The play still counts towards the 3 but
  // adds nothing to the total duration, which stays at 00:04:05.
  EXPECT_NE(all.find(" ?" + std::string(20, ' ') + "Studio A\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("Total plays:    3\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("Total duration: 00:04:05\r\n"), std::string::npos) << all;
}

TEST_F(DBItemPages, ReportOfAnItemNeverPlayedLiesInThePrivateFolderWithoutFollowingALink) {
  TDBHistoryEditPlaylistItemPageForm& page = OpenHistory();
  EXPECT_EQ(page.lvHistory->topLevelItemCount(), 0);
  gui::SetPlayHistoryReportOpener([](const QUrl&) { return true; });
  // A link planted where the report goes is replaced, its target left alone.
  const std::string folder = GetPrivateTempFolder();
  // The folder lies under the TMPDIR that SetUp chose, so the test stays out of the machine's real
  // temporary folder.
  EXPECT_EQ(folder.rfind(Temp, 0), 0u);
  const std::string victim = Host.Path("victim.txt");
  { std::ofstream(victim) << "keep"; }
  // The link carries the report's own file name, so writing straight through that name would
  // overwrite victim.txt.
  fs::create_symlink(victim, folder + "logexport.txt");
  const std::string path = page.Export(true, 0, 0);
  EXPECT_EQ(path, folder + "logexport.txt");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(ReadFileBytes(victim), "keep");
  // With no plays the report still has its heading and its totals, all zero. Lines end in CR LF,
  // and the artist is empty because the item has none.
  const std::string golden =
      "ID:             " + ItemID + "\r\n"
      "Artist:         \r\n"
      "Title:          Spot\r\n"
      "\r\n"
      "Period:         Entire period\r\n"
      "\r\n"
      "\r\n"
      "Day                            Start Time      On Air Duration      Studio\r\n"
      "\r\n"
      "\r\n"
      "\r\n"
      "Total plays:    0\r\n"
      "Total duration: 00:00:00\r\n";
  EXPECT_EQ(ReadFileBytes(path), golden);
  // Read and write for the owner and nothing for anyone else, whatever the umask would have
  // allowed.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DBItemPages, SelectPeriodRemembersTheChoiceAndMarksHandEditsCustom) {
  TDateTime today = EncodeDate(2024, 5, 15);
  // Captures today by reference, so assigning to it later changes the day that the next form sees.
  TSelectPeriodForm::SetTodayOverride([&] { return today; });
  auto open = [&] { return std::unique_ptr<TSelectPeriodForm>(gui::MakeForm<TSelectPeriodForm>(nullptr, Host.Data())); };
  auto form = open();
  EXPECT_EQ(form->Period(), gui::spToday);  // before the first use
  EXPECT_EQ(Day(form->GetFirstDay()), "2024-05-15");
  form->SetPeriod(gui::spThisQuarter);
  EXPECT_EQ(Day(form->GetFirstDay()), "2024-04-01");
  EXPECT_EQ(Day(form->GetLastDay()), "2024-06-30");
  // Setting a date directly counts as an edit by hand and turns the period to custom, whereas
  // SetPeriod above moved both dates and kept its choice.
  form->dtpFirst->setDate(QDate(2024, 2, 3));  // by hand
  EXPECT_EQ(form->Period(), gui::spCustom);
  form->dtpLast->setDate(QDate(2024, 2, 9));
  EXPECT_TRUE(test::SaveScreenshot(form.get(), "db_select_period_form.png"));
  // Only accepting stores the choice for the next opening; for a custom period that includes its
  // two days.
  form->accept();

  form = open();
  EXPECT_EQ(form->Period(), gui::spCustom);
  EXPECT_EQ(Day(form->GetFirstDay()), "2024-02-03");
  EXPECT_EQ(Day(form->GetLastDay()), "2024-02-09");
  form->SetPeriod(gui::spThisMonth);
  form->accept();
  // A named period is remembered by name and not by its dates: chosen in May, "this month" gives
  // July 1st to 31st when opened in July.
  today = EncodeDate(2024, 7, 2);  // the next opening recomputes this month
  form = open();
  EXPECT_EQ(Day(form->GetFirstDay()), "2024-07-01");
  EXPECT_EQ(Day(form->GetLastDay()), "2024-07-31");
  form->SetPeriod(gui::spAll);
  EXPECT_TRUE(form->GetIsAll());
  form->reject();  // Cancel remembers nothing
  form = open();
  // The cancelled "all" left no trace, so the choice accepted before it is still the one offered.
  EXPECT_EQ(form->Period(), gui::spThisMonth);
}

TEST_F(DBItemPages, PagesRegisterForTheEditorAndAReplyForThePreviousItemIsDropped) {
  gui::InstallDBItemEditorPages();
  IFactory& factory = *Host.Instance->GetFactory();
  // Registration takes two steps: the install call above adds the pages to the module's list, and
  // running that list puts their classes into the factory.
  RunModuleRegistrations("DBLite", factory);
  std::set<std::string> pages;
  for (const TRef<IFactoryClass>& c : factory.GetClasses(gui::IEditPlaylistItemPageAdapter::IID))
    pages.insert(c->GetClassID());
  EXPECT_TRUE(pages.count("DBItem"));
  EXPECT_TRUE(pages.count("DBHistory"));

  const std::string other = AddItem("Other");
  // One play for the first item and none for the other, so a reply that reached the wrong item
  // would show as a row.
  Peer("INSERT INTO playlistlog (starttime, station, studio, item, duration) VALUES ('2024-03-01 10:00:00', 1, "
       "'A', " + ItemID + ", 10)");
  History.reset(gui::MakeForm<TDBHistoryEditPlaylistItemPageForm>(nullptr, Host.Data()));
  // The order matters: Item reconnects, so the second item is made afterwards, on the connection
  // as it then is.
  TRef<IPlaylistItem> played = Item(), never = Connection()->CreatePlaylistItemEx(other, false);
  // The first item's reply waits on the GUI thread while the second item's request is held.
  Watch("GET /playlistlog/");
  auto queue = gui::TDBRequestQueue::Of(Connection());
  // The loop below sleeps without handling events, so the worker finishes the first request while
  // its reply can't reach the page yet.
  History->LoadItem(played, nullptr, played, nullptr);
  while (!queue->Idle()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Set only after the first request has passed, so that the second one is the request held.
  HoldNext = true;
  History->LoadItem(never, nullptr, never, nullptr);
  ASSERT_TRUE(WaitUntil([this] { return Holding.load(); }));
  // The first reply belongs to an item no longer shown. It must neither mark the page as loaded
  // nor add its row while the second request is still held.
  EXPECT_FALSE(History->Loaded());
  EXPECT_EQ(History->lvHistory->topLevelItemCount(), 0);
  Release = true;
  ASSERT_TRUE(WaitUntil([this] { return History->Loaded(); }));
  EXPECT_EQ(History->lvHistory->topLevelItemCount(), 0);

  // An item of no connected database gets neither page.
  std::unique_ptr<TDBEditPlaylistItemPageForm> page(gui::MakeForm<TDBEditPlaylistItemPageForm>(nullptr, Host.Data()));
  EXPECT_TRUE(page->SupportsItem(played, nullptr));
  // Without a database id no connection can be found for the item, so the page declines it.
  never->SetDatabase("");
  EXPECT_FALSE(page->SupportsItem(never, nullptr));
  // The same item was accepted above; what counts is a connection that is active at the time of
  // asking.
  DB->SetActive(false);
  EXPECT_FALSE(page->SupportsItem(played, nullptr));
}

}  // namespace
}  // namespace tarvok
