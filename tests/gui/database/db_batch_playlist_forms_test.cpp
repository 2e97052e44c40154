// The batch playlist dialogs of the hour-playlist page over a schema-22 SQLite library with two
// sub-playlists: the split rules alone, "Playlist Import" (generating, saving, cancelling half-way),
// "Import Playlist Contents" and its preview, and "Export Playlists" (files, progress, errors).
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <memory>

#include "classes/configuration.h"
#include "database_gui_fixture.h"
#include "gui/base/file_dialogs.h"
#include "gui/database/db_batch_playlist_forms.h"
#include "gui/database/db_batch_playlist_split.h"
#include "gui/database/db_browser_tree_view.h"
#include "gui/database/db_main_form.h"
#include "gui/base/playout_window_hooks.h"
#include <QAction>
#include "gui/database/db_text_playlist_view.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "playlist/file_storage.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TBatchSplitRule;
using gui::TOutputPlaylistInfo;

// Date and time are added because a TDateTime counts days and holds the time of day as the
// fraction: At(4, 8, 20) is 4 March 2024, 08:20. Every slot in these tests lies in that month.
TDateTime At(int iDay, int iHour, int iMinute = 0) { return EncodeDate(2024, 3, iDay) + EncodeTime(iHour, iMinute, 0, 0); }

// The message of what iWork raised; empty when it raised nothing.
template <class F>
std::string MessageOf(F&& iWork) {
  // Only exceptions derived from std::exception become text; anything else passes through and
  // fails the test. Comparing the result with a non-empty message therefore also fails when the
  // work raised nothing.
  try {
    iWork();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Counts the steps and cancels at one of them (0: never).
class TStepCounter : public TDummyProgressIndicator {
 public:
  // The default 0 can't match, since the count is raised before it is compared and so starts at 1.
  explicit TStepCounter(int iCancelAt = 0) : fCancelAt(iCancelAt) {}
  void StepIt() override {
    // Cancelling only sets a flag: with iCancelAt 3 the third step turns it on and it stays on.
    // The work being measured has to ask WasCanceled() and stop by itself.
    if (++Steps == fCancelAt) fCanceled = true;
  }
  void SetCurrentItem(const std::string& iItem) override { Items.push_back(iItem); }
  void Cancel() override { fCanceled = true; }
  bool WasCanceled() override { return fCanceled; }
  // Public so that a test holding a reference can read the count and the item names after the work
  // has ended.
  int Steps = 0;
  std::vector<std::string> Items;

 private:
  int fCancelAt;
  bool fCanceled = false;
};

// ---- the split rules ------------------------------------------------------------------------------------

class BatchSplitRules : public ::testing::Test {
 protected:
  // The defaults let a case write {"a"} for a normal 25-minute entry. FixTime is a time of day
  // without a date, so the split has to work out the day.
  struct TEntry {
    std::string Title;
    int Minutes = 25;
    TTiming Timing = timNormal;
    TDateTime FixTime = 0;
  };
  TRef<IPlaylist> Input(const std::vector<TEntry>& iEntries) {
    TRef<IPlaylist> p = Host.NewPlaylist();
    for (const TEntry& e : iEntries) {
      TRef<IPlaylistItem> item = Host.Dummy(e.Title);
      // Durations are set in seconds, so the default 25 minutes become 1500.
      item->SetDuration(e.Minutes * 60.0);
      item->SetTiming(e.Timing);
      item->SetFixTime(e.FixTime);
      p->Add(TRef<IInterface>(item.Get()));
    }
    return p;
  }
  // One line per hour: "dd hh:nn title,title", a fixed entry marked "!".
  static std::vector<std::string> Lines(const std::vector<TOutputPlaylistInfo>& iHours) {
    // Turning hours into text lets one vector comparison check slots, order, titles and timing
    // together. An hour without entries gives just "04 09:00", because the separating blank comes
    // with the first title.
    std::vector<std::string> lines;
    for (const TOutputPlaylistInfo& h : iHours) {
      std::string line = FormatDateTime("dd hh:nn", h.Slot);
      // Checked here so that each case also proves that the playlist's own base time agrees with
      // the slot it is listed under.
      EXPECT_EQ(h.Playlist->GetBaseTime(), h.Slot);
      for (int i = 0; i < h.Playlist->GetCount(); ++i) {
        TRef<IPlaylistItem> item = h.Playlist->GetItem(i);
        // Soft and hard timing both print "!", so the mark tells only whether an entry is still
        // fixed, not in which way.
        line += (i == 0 ? " " : ",") + item->GetTitle() + (item->GetTiming() == timNormal ? "" : "!");
      }
      lines.push_back(line);
    }
    return lines;
  }

  test::TPlaylistGuiHost Host;
};

TEST_F(BatchSplitRules, EachRuleCutsTheInputsIntoTheseHours) {
  // Bare times of day, with no date part, as SetFixTime gets them in the cases below.
  const TDateTime seven = EncodeTime(7, 0, 0, 0), halfPastSeven = EncodeTime(7, 30, 0, 0);
  struct TCase {
    const char* Name;
    TBatchSplitRule Rule;
    std::vector<std::vector<TEntry>> Inputs;
    std::vector<std::string> Hours;
  };
  // Duration case: a and b make 50 minutes, still under 60, so c joins and brings the hour to 75;
  // d opens 09:00. The hour d,e,f spans both inputs, so the end of an input doesn't cut under this
  // rule. In the 07:00 case, news prints without "!" because opening an hour made it normal, while
  // the 07:30 entry keeps its mark.
  const std::vector<TCase> cases = {
      {"duration: three 25-minute entries fill an hour, the last takes the rest",
       {smDuration, 3600, ""},
       {{{"a"}, {"b"}, {"c"}, {"d"}}, {{"e"}, {"f"}, {"g"}}},
       {"04 08:00 a,b,c", "04 09:00 d,e,f", "04 10:00 g"}},
      {"fixed time: 07:00 after 08:00 opens 07:00 of the next day as a normal entry",
       {smFixedTime, 3600, ""},
       {{{"a"}, {"news", 5, timHard, seven}, {"b"}}},
       {"04 08:00 a", "05 07:00 news,b"}},
      {"fixed time: a fixed entry off the full hour opens nothing and stays fixed",
       {smFixedTime, 3600, ""},
       {{{"a"}, {"news", 5, timSoft, halfPastSeven}}},
       {"04 08:00 a,news!"}},
      {"fixed time: a first entry fixed on the slot's own hour opens it",
       {smFixedTime, 3600, ""},
       {{{"top", 5, timHard, EncodeTime(8, 0, 0, 0)}, {"a"}}},
       {"04 08:00 top,a"}},
      {"title: contained, any letter case",
       {smTitle, 3600, "news"},
       {{{"intro"}, {"Morning NEWS"}, {"song"}}},
       {"04 08:00 intro", "04 09:00 Morning NEWS,song"}},
      {"title: letter case of other scripts too",
       {smTitle, 3600, "nachrichten über"},
       {{{"intro"}, {"NACHRICHTEN ÜBER alles"}, {"song"}}},
       {"04 08:00 intro", "04 09:00 NACHRICHTEN ÜBER alles,song"}},
      {"exact title: only an equal title",
       {smExactTitle, 3600, "news"},
       {{{"intro"}, {"Morning NEWS"}, {"news"}}},
       {"04 08:00 intro,Morning NEWS", "04 09:00 news"}},
      {"don't split: one hour per input",
       {smNone, 3600, ""},
       {{{"a"}, {"b"}}, {}, {{"c"}}},
       {"04 08:00 a,b", "04 09:00", "04 10:00 c"}},
      {"automatic: no hours", {smAutomatic, 3600, ""}, {{{"a"}}}, {}},
  };
  // Each case builds its own inputs, so nothing done to one list can reach the next case; c.Name
  // in the failure text tells which row broke.
  for (const TCase& c : cases) {
    std::vector<TRef<IPlaylist>> inputs;
    for (const auto& entries : c.Inputs) inputs.push_back(Input(entries));
    // A first slot inside the hour counts from the hour's start.
    EXPECT_EQ(Lines(gui::SplitIntoHours(Host.Data(), inputs, At(4, 8, 20), c.Rule)), c.Hours) << c.Name;
    // The inputs keep their entries and their fixed times.
    for (size_t i = 0; i < inputs.size(); ++i)
      for (size_t e = 0; e < c.Inputs[i].size(); ++e)
        EXPECT_EQ(inputs[i]->GetItem(int(e))->GetTiming(), c.Inputs[i][e].Timing) << c.Name;
  }
  // The check on the text belongs to the two title rules; the cases above pass an empty text with
  // the other rules and raise nothing.
  std::vector<TRef<IPlaylist>> inputs{Input({{"a"}})};
  for (TPlaylistSplitMode mode : {smTitle, smExactTitle})
    EXPECT_EQ(MessageOf([&] { gui::SplitIntoHours(Host.Data(), inputs, At(4, 8), {mode, 3600, ""}); }),
              "Please enter some text to be used for splitting.");
}

TEST(BatchSplitDuration, StoredLocaleFreeAndReadInEitherForm) {
  // Hours, minutes and seconds are padded to two digits: 25 * 60 + 5 = 1505 seconds gives
  // "00:25:05".
  EXPECT_EQ(gui::BatchSplitDurationText(3600), "01:00:00");
  EXPECT_EQ(gui::BatchSplitDurationText(25 * 60 + 5), "00:25:05");
  struct TCase {
    const char* Text;
    int Seconds;  // -1: unreadable
  };
  // Two parts mean hours and minutes, so "0:25" is 25 * 60 = 1500 seconds; three add seconds, so
  // "1:02:03" is 3600 + 120 + 3 = 3723. A lone number, a trailing colon, minute 60 and hour 24 are
  // refused.
  for (const TCase& c : std::vector<TCase>{{"01:00:00", 3600}, {"0:25", 1500}, {"1:02:03", 3723}, {"", -1},
                                           {"abc", -1}, {"24:00:00", -1}, {"1:60", -1}, {"1:00:", -1}, {"1", -1}}) {
    int seconds = -1;
    // The expected result follows from the sign of Seconds. The output value is compared only for
    // readable texts, so these cases demand nothing of it after a failure.
    EXPECT_EQ(gui::ReadBatchSplitDuration(c.Text, seconds), c.Seconds >= 0) << c.Text;
    if (c.Seconds >= 0) {
      EXPECT_EQ(seconds, c.Seconds) << c.Text;
    }
  }
}

// ---- the dialogs ----------------------------------------------------------------------------------------

class BatchPlaylistForms : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    // Clearing the table first makes the row below its only one, so that tests can count on index
    // 1 being the highest sub-playlist whatever the base set-up stored.
    Peer("DELETE FROM subplaylists");
    Peer("INSERT INTO subplaylists (idx, name, target_duration) VALUES (1, 'Traffic', 1800)");
  }
  // Unlike the split tests' Input(), this gives all entries one length and leaves their timing
  // alone, which is enough for cutting by duration.
  TRef<IPlaylist> Playlist(const std::vector<std::string>& iTitles, int iMinutes = 25) {
    TRef<IPlaylist> p = Host.NewPlaylist();
    for (const std::string& t : iTitles) {
      TRef<IPlaylistItem> item = Host.Dummy(t);
      item->SetDuration(iMinutes * 60.0);
      p->Add(TRef<IInterface>(item.Get()));
    }
    return p;
  }
  IConfiguration& Config() { return Host.Config(); }
};

TEST_F(BatchPlaylistForms, PlaylistImportGeneratesSavesAndACancelKeepsWhatWasStored) {
  // The empty list has to be refused while the form is being built. Should it be accepted, delete
  // frees the form and the empty message fails the comparison.
  EXPECT_EQ(MessageOf([&] {
              delete gui::MakeForm<gui::TDBBatchPlaylistImportForm>(nullptr, Host.Data(), Connection(),
                                                                     std::vector<TRef<IPlaylist>>{}, At(4, 8), 0);
            }),
            "No playlists.");
  // Ten 60-minute entries over two inputs: ten hours.
  std::vector<TRef<IPlaylist>> inputs{Playlist({"a", "b", "c", "d", "e", "f"}, 60), Playlist({"g", "h", "i", "j"}, 60)};
  // The last argument preselects the sub-playlist: 1 is the 'Traffic' row from SetUp. Slots are
  // counted from 4 March, 08:00.
  std::unique_ptr<gui::TDBBatchPlaylistImportForm> form(
      gui::MakeForm<gui::TDBBatchPlaylistImportForm>(nullptr, Host.Data(), Connection(), inputs, At(4, 8), 1));
  form->show();
  // The form works on after show() returns, so its labels and lists may be read only once Busy()
  // is false. The same wait follows each save below.
  ASSERT_TRUE(WaitUntil([&] { return !form->Busy(); }));
  EXPECT_EQ(form->lblLoaded->text().toStdString(), "2 playlists have been loaded");
  // Two choices although the table holds one row: index 0 is offered without a row of its own.
  EXPECT_EQ(form->cbSubPlaylist->count(), 2);
  EXPECT_EQ(form->cbSubPlaylist->currentIndex(), 1);
  EXPECT_FALSE(form->btnInputPrevious->isEnabled());
  // The first input is shown at the start, so one click reaches the second, with its four entries
  // g to j. It is the last, which turns Next off.
  form->btnInputNext->click();
  EXPECT_EQ(form->vInput->GetPersistentList()->GetCount(), 4);
  EXPECT_FALSE(form->btnInputNext->isEnabled());
  // Loaded inputs alone don't allow saving; OK needs generated hours.
  EXPECT_FALSE(form->btnOk->isEnabled());

  // A title rule without text asks for it; "Automatic" gives nothing and OK stays off.
  form->cbSplit->setCurrentIndex(static_cast<int>(smTitle));
  // Emptied before the click so that Dialogs[0] can only be the message this click caused.
  Dialogs.clear();
  form->btnGenerate->click();
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "Please enter some text to be used for splitting.");
  EXPECT_EQ(form->focusWidget(), form->edSplitText);
  // The combo lists the rules in the order of the enum, so the enum value serves as the row index.
  form->cbSplit->setCurrentIndex(static_cast<int>(smAutomatic));
  form->btnGenerate->click();
  EXPECT_TRUE(form->Outputs().empty());
  EXPECT_EQ(form->lblStatus->text().toStdString(), "0 playlists have been generated");
  EXPECT_FALSE(form->btnOk->isEnabled());

  form->cbSplit->setCurrentIndex(static_cast<int>(smDuration));
  // With a limit of 50 minutes each 60-minute entry fills an hour alone, so ten entries give ten
  // hours.
  form->tedSplitDuration->setTime(QTime(0, 50, 0));
  form->btnGenerate->click();
  ASSERT_EQ(form->Outputs().size(), 10u);
  EXPECT_EQ(form->cbOutput->count(), 10);
  EXPECT_EQ(form->cbOutput->itemText(0).toStdString(), FormatDateTime("dddddd t", At(4, 8)));
  // The slots run on without a gap: the first is 08:00, so the tenth, at index 9, is 8 + 9 =
  // 17:00.
  EXPECT_EQ(form->Outputs()[9].Slot, At(4, 17));
  EXPECT_EQ(form->lblStatus->text().toStdString(), "10 playlists have been generated");
  EXPECT_TRUE(form->btnOk->isEnabled());
  form->pcPages->setCurrentIndex(1);
  EXPECT_TRUE(test::SaveScreenshot(form.get(), "db_batch_playlist_import.png"));

  // Cancelled after the third hour: three hours stored, the dialog stays open.
  form->CreateProgress = [](int64_t iMax, const std::string& iTitle) {
    EXPECT_EQ(iMax, 10);
    EXPECT_EQ(iTitle, "Saving playlists");
    return TRef<IProgressIndicator>(MakeRef<TStepCounter>(3).Get());
  };
  form->btnOk->click();
  ASSERT_TRUE(WaitUntil([&] { return !form->Busy(); }));
  // Distinct slots are counted, so the number of rows an hour takes up doesn't matter. The answer
  // comes as text ending in a line break.
  EXPECT_EQ(Peer("SELECT COUNT(DISTINCT slot) FROM playlist WHERE subplaylist=1"), "3\n");
  // Rejected is also the result of a QDialog that was never closed, so only the visibility check
  // below proves that the dialog stayed open.
  EXPECT_EQ(form->result(), QDialog::Rejected);
  EXPECT_TRUE(form->isVisible());
  // The settings are stored even though the save was cancelled, and the rule is stored as a word
  // rather than as its enum number.
  EXPECT_EQ(Config().ReadString(ccPreferences, "PlaylistImport", "Split", ""), "Duration");
  EXPECT_EQ(Config().ReadString(ccPreferences, "PlaylistImport", "SplitDuration", ""), "00:50:00");

  // Saved whole: every hour, and the dialog closes with OK.
  auto counter = MakeRef<TStepCounter>();
  form->CreateProgress = [&](int64_t, const std::string&) { return TRef<IProgressIndicator>(counter.Get()); };
  form->btnOk->click();
  ASSERT_TRUE(WaitUntil([&] { return !form->Busy(); }));
  EXPECT_EQ(counter->Steps, 10);
  // The second click goes through all ten hours again, including the three already stored, as the
  // ten steps show.
  EXPECT_EQ(Peer("SELECT COUNT(DISTINCT slot) FROM playlist WHERE subplaylist=1"), "10\n");
  EXPECT_EQ(form->result(), QDialog::Accepted);

  // The settings come back; an unreadable duration leaves the picker as it is.
  Config().WriteString(ccPreferences, "PlaylistImport", "SplitDuration", "half an hour");
  form.reset(gui::MakeForm<gui::TDBBatchPlaylistImportForm>(nullptr, Host.Data(), Connection(), inputs, At(4, 8), 0));
  EXPECT_EQ(form->cbSplit->currentIndex(), static_cast<int>(smDuration));
  // One hour is the picker's own starting value; the 50 minutes chosen in the earlier form don't
  // carry over.
  EXPECT_EQ(form->tedSplitDuration->time(), QTime(1, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return !form->Busy(); }));
}

TEST_F(BatchPlaylistForms, ContentsImportChoosesFilterFilesAndPreviewsTheHours) {
  std::unique_ptr<gui::TDBPlaylistImportSelectFilesForm> select(
      gui::MakeForm<gui::TDBPlaylistImportSelectFilesForm>(nullptr, Host.Data()));
  EXPECT_FALSE(select->btnOk->isEnabled());
  // Index 0 stands for no format, so no importer can be made from it. The dialog answer below
  // returns 1, which does select one.
  select->SetFilterIndex(0);
  EXPECT_EQ(MessageOf([&] { select->GetImporter(); }), "Invalid file format.");
  std::vector<gui::TFileDialogRequest> asked;
  // Replaces the real file dialog and keeps each request for checking. The test doesn't create the
  // two files, as only their names are used here.
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    asked.push_back(iRequest);
    gui::TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {"/tmp/2024-03-04.m3u", "/tmp/2024-03-05.m3u"};
    answer.FilterIndex = 1;
    return answer;
  });
  select->btnSelect->click();
  // The provider refers to the local vector, so it has to be removed before that goes out of
  // scope.
  gui::SetFileDialogProvider(nullptr);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].MultiSelect);
  EXPECT_FALSE(asked[0].Save);
  ASSERT_FALSE(asked[0].Filters.empty());
  // The importer is chosen by the filter picked in the dialog, so an "All" line, which names no
  // single format, must not be offered.
  for (const std::string& line : asked[0].Filters) EXPECT_EQ(line.find("All "), std::string::npos) << line;
  EXPECT_EQ(select->GetFilenames(), (std::vector<std::string>{"/tmp/2024-03-04.m3u", "/tmp/2024-03-05.m3u"}));
  ASSERT_TRUE(select->FilterClass());
  EXPECT_EQ(select->lblFileFormat->text().toStdString(), Tr(select->FilterClass()->GetClassDescription()));
  TRef<IPlaylistImporter> importer = select->GetImporter();
  ASSERT_TRUE(importer);
  EXPECT_TRUE(select->btnOk->isEnabled());
  select->cbImportStyle->setCurrentIndex(static_cast<int>(isHour));
  select->cbHourSplitMode->setCurrentIndex(static_cast<int>(smTitle));
  select->edHourSplitParameter->setText("news");
  // Accepting is what stores the choices; the new form built below reads them back from the
  // configuration.
  select->accept();
  EXPECT_EQ(select->result(), QDialog::Accepted);
  EXPECT_EQ(Config().ReadString(ccPreferences, "DBPlaylistImport", "ImportStyle", ""), "Hour");
  EXPECT_EQ(Config().ReadString(ccPreferences, "DBPlaylistImport", "HourSplitMode", ""), "Title");
  select.reset(gui::MakeForm<gui::TDBPlaylistImportSelectFilesForm>(nullptr, Host.Data()));
  EXPECT_EQ(select->GetImportStyle(), isHour);
  EXPECT_EQ(select->GetHourSplitParameter(), "news");

  // The preview: the base times in the list's order, the first shown read-only, the sub-playlist
  // clamped.
  std::vector<TRef<IPlaylist>> hours{Playlist({"a"}), Playlist({"b", "c"}), Playlist({})};
  for (int i = 0; i < 3; ++i) hours[size_t(i)]->SetBaseTime(At(4, 20 + i));
  // Sub-playlist 7 doesn't exist; with 1 as the highest index, GetSubPlaylist() is expected to
  // give 1.
  std::unique_ptr<gui::TDBPlaylistImportPreviewForm> preview(
      gui::MakeForm<gui::TDBPlaylistImportPreviewForm>(nullptr, Host.Data(), Connection(), 7, hours));
  ASSERT_TRUE(WaitUntil([&] { return !preview->Busy(); }));
  ASSERT_EQ(preview->lbSlots->count(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(preview->lbSlots->item(i)->text().toStdString(), FormatDateTime("ddddd t", At(4, 20 + i)));
  // Compares addresses, not contents: the view must show the very list passed in. The cast brings
  // both sides to the same interface type, since one object may have a different address for each
  // interface.
  EXPECT_EQ(preview->vPlaylist->GetPersistentList().Get(), static_cast<IPersistentList*>(hours[0].Get()));
  EXPECT_FALSE(preview->vPlaylist->PlaylistOptions().Contains(gui::TTextPlaylistTreeViewOption::poEditItem));
  EXPECT_FALSE(preview->vPlaylist->PlaylistOptions().Contains(gui::TTextPlaylistTreeViewOption::poDragDestination));
  // Choosing a row swaps the list in the view: row 1 is the 21:00 hour with b and c.
  preview->lbSlots->setCurrentRow(1);
  EXPECT_EQ(preview->vPlaylist->GetPersistentList()->GetCount(), 2);
  EXPECT_EQ(preview->GetSubPlaylist(), 1);
  EXPECT_TRUE(preview->btnOk->isEnabled());
}

TEST_F(BatchPlaylistForms, ExportWritesEveryCheckedHourAndStepsTheWholeDay) {
  // Only hour 0 of the day gets an entry. Hour 23 stays without a stored playlist, so the export
  // below meets both a filled and an empty hour.
  TRef<IPlaylist> stored = Playlist({});
  TRef<IPlaylistItem> song = DB->CreatePlaylistItem(AddItem("Alpha"));
  stored->Add(TRef<IInterface>(song.Get()));
  DB->SavePlaylist(At(4, 0), 0, stored);
  const std::string out = Host.Path("export");
  fs::create_directories(out);
  // Beyond the list: clamped.
  const std::string section = "DBPlaylistExport " + DB->GetUniqueID();
  // Has to be stored before the form is built, since the form reads its settings while opening.
  Config().WriteInteger(ccPreferences, section, "FileFormat", 99);
  std::unique_ptr<gui::TDBBatchPlaylistExportForm> form(
      gui::MakeForm<gui::TDBBatchPlaylistExportForm>(nullptr, Host.Data(), Connection(), At(4, 14), 0));
  ASSERT_TRUE(WaitUntil([&] { return !form->Busy(); }));
  ASSERT_GT(form->cbFileFormat->count(), 0);
  EXPECT_EQ(form->cbFileFormat->currentIndex(), form->cbFileFormat->count() - 1);
  // Nothing is stored for the hours yet, so the form starts with all of them checked.
  for (QCheckBox* c : form->cbHours) EXPECT_TRUE(c->isChecked());
  EXPECT_EQ(form->edFilenameFormat->text().toStdString(), "%Y-%M-%D-%h");
  EXPECT_TRUE(test::SaveScreenshot(form.get(), "db_batch_playlist_export.png"));

  // The errors, one at a time.
  struct TCase {
    const char* Folder;
    const char* Format;
    bool Hours;
    const char* Message;
  };
  // Each row spoils one field and keeps the other two valid, so the message can come only from
  // that field.
  for (const TCase& c : {TCase{"", "%h", true, "Please choose an output folder."},
                         TCase{"/tmp", "", true, "Please enter a filename format."},
                         TCase{"/tmp", "%h", false, "Please select at least one hour."}}) {
    form->edOutputFolder->setText(c.Folder);
    form->edFilenameFormat->setText(c.Format);
    for (QCheckBox* b : form->cbHours) b->setChecked(c.Hours);
    Dialogs.clear();
    form->btnExport->click();
    ASSERT_EQ(Dialogs.size(), 1u) << c.Message;
    EXPECT_EQ(Dialogs[0].Text, c.Message);
    // A refused export must not have started any work in the background.
    EXPECT_FALSE(form->Busy());
  }

  // Hours 0 and 23 of one day: two files, the empty hour too, and 24 steps.
  form->edOutputFolder->setText(QString::fromStdString(out));
  form->edFilenameFormat->setText("%Y-%M-%D-%h");
  for (QCheckBox* b : form->cbHours) b->setChecked(false);
  form->cbHours[0]->setChecked(true);
  form->cbHours[23]->setChecked(true);
  // The extension is taken from the same index as the chosen format; the two must stay in step, or
  // the expected file names below would be wrong.
  form->cbFileFormat->setCurrentIndex(0);
  const std::string ext = form->FormatExtensions()[0];
  auto counter = MakeRef<TStepCounter>();
  form->CreateProgress = [&](int64_t iMax, const std::string& iTitle) {
    // The maximum is all 24 hours of the day, not the two checked ones; unchecked hours step the
    // progress without naming an item.
    EXPECT_EQ(iMax, 24);
    EXPECT_EQ(iTitle, "Export Playlists");
    return TRef<IProgressIndicator>(counter.Get());
  };
  Dialogs.clear();
  form->btnExport->click();
  ASSERT_TRUE(WaitUntil([&] { return !form->Busy(); }));
  // The text after << is evaluated only when the check fails, so Dialogs[0] isn't touched while
  // the list is empty.
  EXPECT_TRUE(Dialogs.empty()) << Dialogs[0].Text;
  EXPECT_EQ(counter->Steps, 24);
  // Items are full paths. Slot 14:00 was passed to the form, yet the names start at hour 00: only
  // its day counts. Month, day and hour are padded to two digits.
  EXPECT_EQ(counter->Items, (std::vector<std::string>{out + "/2024-03-04-00" + ext, out + "/2024-03-04-23" + ext}));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before the comparison.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"2024-03-04-00" + ext, "2024-03-04-23" + ext}));
  std::ifstream first(out + "/2024-03-04-00" + ext);
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  const std::string text((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Alpha"), std::string::npos) << text;
  EXPECT_EQ(form->result(), QDialog::Accepted);
  // Written by the successful export; the next form takes its checked hours and its folder from
  // these entries.
  EXPECT_EQ(Config().ReadString(ccPreferences, section, "Hours", ""), "0, 23");
  EXPECT_EQ(Config().ReadString(ccPreferences, section, "OutputFolder", ""), out);

  // A file that cannot be written: the error shows, the hour already written stays, the dialog
  // stays open.
  fs::remove_all(out);
  // A directory bearing the name of the file for hour 23 makes that write fail. The folder was
  // emptied first, so a file for hour 00 can only come from the second export.
  fs::create_directories(out + "/2024-03-04-23" + ext);
  form.reset(gui::MakeForm<gui::TDBBatchPlaylistExportForm>(nullptr, Host.Data(), Connection(), At(4, 14), 0));
  ASSERT_TRUE(WaitUntil([&] { return !form->Busy(); }));
  form->CreateProgress = [&](int64_t, const std::string&) { return TRef<IProgressIndicator>(MakeRef<TStepCounter>().Get()); };
  form->cbFileFormat->setCurrentIndex(0);
  Dialogs.clear();
  form->btnExport->click();
  ASSERT_TRUE(WaitUntil([&] { return !form->Busy(); }));
  // Exactly one message: the failure at hour 23 is reported once.
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(out + "/2024-03-04-00" + ext));
  EXPECT_NE(form->result(), QDialog::Accepted);

  // Unreadable stored hours check none.
  Config().WriteString(ccPreferences, section, "Hours", "0-x");
  form.reset(gui::MakeForm<gui::TDBBatchPlaylistExportForm>(nullptr, Host.Data(), Connection(), At(4, 14), 0));
  ASSERT_TRUE(WaitUntil([&] { return !form->Busy(); }));
  for (QCheckBox* c : form->cbHours) EXPECT_FALSE(c->isChecked());
}

TEST_F(BatchPlaylistForms, TheHourPageOpensTheDialogsFromItsImportAndExportMenus) {
  std::unique_ptr<gui::TDBMainForm> main(gui::MakeForm<gui::TDBMainForm>(nullptr, Host.Data(), Connection(), false));
  main->show();
  main->pcMain->setCurrentWidget(main->tsPlaylist);
  // The page is ready once sub-playlists are loaded, the playlist has stopped loading and the tree
  // has stopped expanding. The same condition is awaited after each action, so that the next one
  // starts on a settled page.
  auto idle = [&] { return main->SubPlaylistCount() > 0 && !main->PlaylistBusy() && !main->Browser()->Expanding(); };
  ASSERT_TRUE(WaitUntil(idle));
  const std::string file = Host.Path("one.m3u");
  // The temporary stream closes at the end of this statement, so the file is complete before an
  // import reads it.
  std::ofstream(file) << Music << "Alpha.mp3\n";
  // Answers the file question that comes before the "Playlist Import" dialog; its one file is the
  // "1 playlists" in the expected title.
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest&) {
    gui::TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {file};
    return answer;
  });
  std::vector<std::string> opened;
  // Stands in for running each dialog modally: it notes the title and answers Rejected at once, so
  // no dialog waits for a user and nothing is imported or exported.
  gui::SetModalDialogHook([&](QDialog* iDialog) {
    opened.push_back(iDialog->windowTitle().toStdString());
    // Only the import form has the label with the number of loaded playlists, so the cast picks it
    // out; the other two dialogs add just their title.
    if (auto* import = dynamic_cast<gui::TDBBatchPlaylistImportForm*>(iDialog))
      opened.back() += ": " + import->lblLoaded->text().toStdString();
    return static_cast<int>(QDialog::Rejected);
  });
  // The order here is the order expected in opened.
  for (QAction* a : {main->acImportMultiple, main->acImportContents, main->acExportMultiple}) {
    EXPECT_TRUE(a->isVisible()) << a->text().toStdString();
    a->trigger();
    ASSERT_TRUE(WaitUntil(idle));
  }
  // Both hooks refer to locals of this test and are global, so they are taken out before those
  // locals end and before another test opens a dialog.
  gui::SetModalDialogHook(nullptr);
  gui::SetFileDialogProvider(nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{"Playlist Import: 1 playlists have been loaded", "Import Playlist Contents",
                                              "Export Playlists"}));
  main.reset();
}

}  // namespace
}  // namespace tarvok
