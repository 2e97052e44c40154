// The "Mini Scheduler" dialog over a schema-22 SQLite library with hour and music templates assigned
// to a Monday: the run on the worker (steps, log lines, stored hours), cancel, the generator's message
// errors, the date buttons, the "Hours" setting and the log file.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "classes/configuration.h"
#include "database_gui_fixture.h"
#include "gui/database/db_scheduler_form.h"
#include "gui/database/db_text_playlist_view.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_template.h"
#include "scheduler/db_transition_template.h"
#include "scheduler/dummy_template_items.h"

namespace tarvok {
namespace {

// 4 March 2024 is a Monday, which Assign() addresses as weekday 1. Slots are days plus a fraction,
// so 14:00 is kRunMonday + 14 / 24.0. The request paths below spell the date out as 2024/03/04 and
// have to change along with this constant.
const TDateTime kRunMonday = EncodeDate(2024, 3, 4);

// Works in a fixed order: SetUp() stores the two templates, a test assigns them to hours, Open()
// waits for the dialog to load and Run() waits for the worker to finish. Results are then read
// from the log lines and, past the dialog, from the tables themselves.
class DBScheduler : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    IFactory& factory = *Host.Instance->GetFactory();
    factory.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    factory.RegisterClass(IDBMusicTemplate::IID, CreateAdapter<TDBMusicTemplate>(), 0);
    factory.RegisterClass(IDBTransitionTemplate::IID, CreateAdapter<TDBTransitionTemplate>(), 0);
    // The start and the end item are both registered under IDBTemplateItem::IID, as two classes of
    // one interface.
    factory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TStartOfHourDBTemplateItem>(), 0);
    factory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TEndOfHourDBTemplateItem>(), 0);
    // Noon of the Monday: both date pickers open on the clock's day, so a test that leaves them
    // alone generates this one day.
    Host.Instance->SetClock(kRunMonday + 0.5);
    // The opener records the path in place of opening the log. It captures the fixture, so
    // TearDown() has to take it out again.
    gui::SetMiniSchedulerLogOpener([this](const QUrl& iUrl) {
      Opened.push_back(iUrl.toLocalFile().toStdString());
      return true;
    });
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(Host.Data());
    hour->SetName("Hour B");
    // The template holds nothing but its start and end markers, yet a generated hour still leaves
    // rows in the playlist table. StoredHours() relies on that.
    hour->Add(TRef<IInterface>(MakeRef<TStartOfHourDBTemplateItem>(Host.Data()).Get()));
    hour->Add(TRef<IInterface>(MakeRef<TEndOfHourDBTemplateItem>(Host.Data()).Get()));
    HourID = Store("/hourtemplates/", TRef<ISerializable>(hour.Get()));
    TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(Host.Data());
    MusicID = Store("/musictemplates/", TRef<ISerializable>(music.Get()), "Rock");
  }
  void TearDown() override {
    // The form goes first, while the host, the connection and the opener it was made with are
    // still in place.
    Form.reset();
    gui::SetMiniSchedulerLogOpener(nullptr);
    DatabaseGuiTest::TearDown();
  }
  // Posts the template as a document and returns the "_id" of the reply as text, which later goes
  // into SQL and into request paths. A reply without one gives "", which Assign() takes as "no
  // template". A given iName is written into the saved document and replaces whatever name it had.
  std::string Store(const char* iURL, const TRef<ISerializable>& iTemplate, const std::string& iName = "") {
    TRef<IPersistentStorage> body = iTemplate->Save(0);
    if (!iName.empty()) body->AsObject()->SetString("Name", iName);
    return Connection()->ProcessRequest("POST", iURL, body, nullptr, nullptr)->AsObject()->FindString("_id", "");
  }
  // Assigns the templates (empty: none) to the weekday and hour of sub-playlist 0.
  void Assign(int iWeekday, int iHour, const std::string& iHourTemplate, const std::string& iMusic) {
    const std::string station = DB->GetStation();
    // The first four column values, shared by both inserts: for station 1, Monday and 14:00 this
    // is "1, 0, 1, 14, ", and the template's ID is appended. Nothing is quoted, so the station and
    // the IDs have to be numbers.
    const std::string cell = station + ", 0, " + std::to_string(iWeekday) + ", " + std::to_string(iHour) + ", ";
    if (!iHourTemplate.empty())
      Peer("INSERT INTO template_assignment (station, subplaylist, weekday, hour, template) VALUES (" + cell +
           iHourTemplate + ")");
    if (!iMusic.empty())
      Peer("INSERT INTO musictemplate_assignment (station, subplaylist, weekday, hour, template) VALUES (" + cell +
           iMusic + ")");
  }
  // The assertion ends this helper alone, not the calling test, which then goes on with a form
  // that has not loaded.
  void Open() {
    Form.reset(gui::MakeForm<gui::TDBSchedulerForm>(nullptr, TRef<IInstanceData>(Host.Data()), Connection(), 0));
    Form->show();
    ASSERT_TRUE(WaitUntil([this] { return Form->Loaded(); }));
  }
  // Go() returns while the worker is still busy, so the wait is what makes the results readable.
  // If Go() refuses to start, Running() is false already and the wait ends at once.
  void Run(const TSetOfByte& iHours) {
    Form->SetCheckedHours(iHours);
    Form->Go();
    ASSERT_TRUE(WaitUntil([this] { return !Form->Running(); }));
  }
  // The stored hours of sub-playlist 0, one "hh" line each.
  std::string StoredHours() {
    // An hour can hold several rows, hence DISTINCT. Hours 14 and 15 give "14\n15\n", and an empty
    // table gives "".
    return Peer("SELECT DISTINCT strftime('%H', slot) FROM playlist WHERE subplaylist=0 ORDER BY 1");
  }
  // Has to format the slot just as the form does for its log, since whole log lines are compared.
  // The divisor is a double because 14 / 24 in integers would be 0.
  static std::string SlotText(int iHour) { return FormatDateTime("ddddd t", kRunMonday + iHour / 24.0); }
  // The bit number is the hour: {14, 15} sets bits 14 and 15.
  static TSetOfByte Hours(std::initializer_list<int> iHours) {
    TSetOfByte set;
    for (int h : iHours) set.set(size_t(h));
    return set;
  }

  std::string HourID, MusicID;
  // Paths handed to the log opener, in order. The size tells how many runs asked for a log.
  std::vector<std::string> Opened;
  std::unique_ptr<gui::TDBSchedulerForm> Form;
};

// Four assignments cover the cases: both templates, hour template alone, music template alone, and
// both on an hour left unchecked. The hour template decides whether an hour is generated; a
// missing music template only leaves its name empty in the log.
TEST_F(DBScheduler, OneDayGeneratesTheCheckedHoursAndSkipsThoseWithoutTemplate) {
  Assign(1, 14, HourID, MusicID);
  Assign(1, 15, HourID, "");   // no music template: generated with an empty ID
  Assign(1, 16, "", MusicID);  // music alone: skipped
  Assign(1, 9, HourID, MusicID);  // not checked
  // Hour 16 keeps what it holds.
  TRef<IPlaylist> kept = Host.PlaylistOf({DB->CreatePlaylistItem(AddItem("Kept"))});
  // Monday 16:00, the hour that will be checked but skipped for want of an hour template.
  DB->SavePlaylist(kRunMonday + 16 / 24.0, 0, kept);
  Open();
  EXPECT_FALSE(Form->cbCategory->isVisible()) << "one sub-playlist";
  Run(Hours({14, 15, 16}));
  // The bar counts the day's 24 hours, not the three checked ones, and a finished run leaves it
  // full.
  EXPECT_EQ(Form->pbProgress->maximum(), 24);
  EXPECT_EQ(Form->pbProgress->value(), 24);
  const std::vector<std::string> expected = {
      "Processing " + SlotText(14) + " with template \"Hour B\", music template \"Rock\"",
      "Processing " + SlotText(15) + " with template \"Hour B\", music template \"\"",
      "Skipping " + SlotText(16) + ": no template",
      "Finished.",
  };
  EXPECT_EQ(Form->LogLines(), expected);
  // Hour 16 is listed because of the playlist saved beforehand, not because of the run. Hour 9 is
  // absent although it has both templates.
  EXPECT_EQ(StoredHours(), "14\n15\n16\n");
  // The count would be 0 if skipping an hour cleared or overwrote it.
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM playlist p JOIN items i ON i.idx=p.item WHERE i.title='Kept'"), "1\n");
  EXPECT_EQ(Form->btnGo->text().toStdString(), "Go!");
  EXPECT_TRUE(Form->pnlTop->isEnabled());
  EXPECT_EQ(Form->PreviewContent()->GetCount(), 0) << "the preview is emptied at the end";
  EXPECT_TRUE(Opened.empty()) << "no log file asked for";
  // A request on the test's own thread would mean that the window is blocked while the database
  // works.
  for (const std::thread::id& t : RequestThreads()) EXPECT_NE(t, std::this_thread::get_id());
}

// Halts the worker inside the save of 12:00, presses "Cancel" and lets it go on. This fixes the
// moment of the cancel, so the outcome does not depend on timing.
TEST_F(DBScheduler, CancelFinishesTheHourInProgressThenStops) {
  for (int h = 10; h <= 14; ++h) Assign(1, h, HourID, MusicID);
  Open();
  // The third hour's save waits until the test has pressed "Cancel".
  DB->Recorder()->Before("PUT /playlists/2024/03/04/12/0", [this] {
    // Runs on the thread that makes the request. Holding tells the test that the save has been
    // reached, and the loop keeps the worker there until Release is set.
    Holding = true;
    while (!Release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  Form->SetCheckedHours(Hours({10, 11, 12, 13, 14}));
  Form->Go();
  // Holding alone is not enough: the preview rows are filled in the window, which may lag behind
  // the worker.
  ASSERT_TRUE(WaitUntil([this] { return Holding.load() && Form->PreviewView()->model()->rowCount() > 0; }));
  EXPECT_TRUE(Form->Running());
  EXPECT_FALSE(Form->pnlTop->isEnabled());
  EXPECT_FALSE(Form->btnClose->isEnabled());
  EXPECT_EQ(Form->btnGo->text().toStdString(), "Cancel");
  Form->resize(760, 640);
  EXPECT_TRUE(test::SaveScreenshot(Form.get(), "db_scheduler_form.png"));
  // While a run is on, the same button cancels it. The press has to come before Release, or the
  // worker could be done with 12:00 and into 13:00 by then.
  Form->Go();
  Release = true;
  ASSERT_TRUE(WaitUntil([this] { return !Form->Running(); }));
  // 10 and 11 were done, 12 was in progress and is still saved, 13 and 14 were never begun.
  EXPECT_EQ(StoredHours(), "10\n11\n12\n");
  ASSERT_FALSE(Form->LogLines().empty());
  EXPECT_EQ(Form->LogLines().back(), "Canceled.");
  // A cancelled run puts the bar back to 0, where a finished one leaves it at its maximum.
  EXPECT_EQ(Form->pbProgress->value(), 0);
  EXPECT_EQ(Form->btnGo->text().toStdString(), "Go!");
  EXPECT_TRUE(Form->pnlTop->isEnabled());
  EXPECT_TRUE(Form->btnClose->isEnabled());
}

// Tells two failures apart. An EMessage is logged and followed by "Canceled."; another error goes
// to the error display. After both, nothing is stored.
TEST_F(DBScheduler, AMessageErrorOfTheGeneratorEndsTheRunAsACancel) {
  Assign(1, 14, HourID, MusicID);
  Assign(1, 15, HourID, MusicID);
  Open();
  // Thrown when the run reads the template itself. The "Processing" line with the template's name
  // comes before that, so it is expected in the log even though the read fails.
  DB->Recorder()->Before("GET /hourtemplates/" + HourID, [] { throw EMessage("Template is broken"); });
  Run(Hours({14, 15}));
  const std::vector<std::string> expected = {
      "Processing " + SlotText(14) + " with template \"Hour B\", music template \"Rock\"",
      "Template is broken",
      "Canceled.",
  };
  // There is no line for 15:00: the error in 14:00 ends the run, not just the hour.
  EXPECT_EQ(Form->LogLines(), expected);
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "Template is broken");
  EXPECT_EQ(StoredHours(), "");
  EXPECT_EQ(Form->pbProgress->value(), 0);

  // Any other failure ends the run at once and reaches the error display.
  Dialogs.clear();
  // The empty hook takes the place of the throwing one, so that the second run gets past the
  // template and reaches the failing save.
  DB->Recorder()->Before("GET /hourtemplates/" + HourID, [] {});
  DB->Recorder()->FailOn("PUT /playlists/2024/03/04/14/0", "Disk full");
  Run(Hours({14, 15}));
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_NE(Dialogs[0].Text.find("Disk full"), std::string::npos);
  EXPECT_EQ(StoredHours(), "");
  // The failure must not leave the dialog locked in its running state.
  EXPECT_EQ(Form->btnGo->text().toStdString(), "Go!");
  EXPECT_TRUE(Form->btnClose->isEnabled());
  EXPECT_TRUE(Form->pnlTop->isEnabled());
}

TEST_F(DBScheduler, NoHourCheckedStartsNothing) {
  Open();
  // Takes the requests made while opening off the list, so the check at the end sees only those
  // caused by Run().
  Requests();
  // An empty set makes Go() show its message and return without starting the worker.
  Run({});
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "Please select at least one hour.");
  EXPECT_TRUE(Form->LogLines().empty());
  EXPECT_TRUE(Requests().empty());
}

// The first day may not lie after the last. Whichever of the two a button or picker moves, the
// other follows only if that order would break.
TEST_F(DBScheduler, DateButtonsAndPickersPullEachOtherAlong) {
  struct TCase {
    const char* Name;
    // The day the clock is set to, independent of the days in the pickers.
    TDateTime Today;
    void (gui::TDBSchedulerForm::*Button)();
    TDateTime First, Last;  // before the button
    TDateTime WantFirst, WantLast;
  };
  const TDateTime sunday = kRunMonday - 1;
  // In "Today" the clock says Thursday the 7th: the first day moves there and the last, the 14th,
  // stays. In "Tomorrow" the first becomes the 5th and drags the last along from the 4th. "One
  // Week" runs from the 6th to the 12th, seven days counting both ends.
  const TCase cases[] = {
      {"Today", kRunMonday + 3, &gui::TDBSchedulerForm::ButtonToday, kRunMonday, kRunMonday + 10, kRunMonday + 3,
       kRunMonday + 10},
      {"Tomorrow past the last day", kRunMonday, &gui::TDBSchedulerForm::ButtonTomorrow, kRunMonday, kRunMonday,
       kRunMonday + 1, kRunMonday + 1},
      {"Next Monday on a Monday", kRunMonday, &gui::TDBSchedulerForm::ButtonNextMonday, kRunMonday, kRunMonday,
       kRunMonday + 7, kRunMonday + 7},
      {"Next Monday on a Sunday", sunday, &gui::TDBSchedulerForm::ButtonNextMonday, kRunMonday, kRunMonday + 9,
       kRunMonday, kRunMonday + 9},
      {"One Day", kRunMonday, &gui::TDBSchedulerForm::ButtonOneDay, kRunMonday + 2, kRunMonday + 9, kRunMonday + 2,
       kRunMonday + 2},
      {"One Week", kRunMonday, &gui::TDBSchedulerForm::ButtonOneWeek, kRunMonday + 2, kRunMonday + 2, kRunMonday + 2,
       kRunMonday + 8},
  };
  Open();
  EXPECT_EQ(Form->FirstDay(), kRunMonday) << "both pickers start at today";
  EXPECT_EQ(Form->LastDay(), kRunMonday);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Set with the form already open, so the buttons have to ask the clock when pressed, not when
    // the dialog was made.
    Host.Instance->SetClock(c.Today + 0.5);
    // No case has First after Last, so setting them in this order leaves exactly this pair,
    // whatever the case before left behind.
    Form->SetLastDay(c.Last);
    Form->SetFirstDay(c.First);
    (Form.get()->*c.Button)();
    EXPECT_EQ(Form->FirstDay(), c.WantFirst);
    EXPECT_EQ(Form->LastDay(), c.WantLast);
  }
  // A last day before the first pulls the first back.
  Form->SetLastDay(kRunMonday - 3);
  // Friday 1 March: both pickers now show the same day.
  EXPECT_EQ(Form->FirstDay(), kRunMonday - 3);
}

TEST_F(DBScheduler, HoursSettingIsReadAndWrittenAsRangeText) {
  // The key includes the connection's unique ID, so the setting belongs to one library.
  const std::string section = "DBScheduler " + Connection()->GetUniqueID();
  struct TCase {
    const char* Stored;
    const char* Checked;  // as range text
  };
  // The case without a stored value has to come first, because closing the form writes the
  // setting. No value checks the whole day, while text that cannot be read, such as "6-x", checks
  // no hour at all.
  const TCase cases[] = {{nullptr, "0-23"}, {"0-23", "0-23"}, {"6-9, 17", "6-9, 17"}, {"6-x", ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored ? c.Stored : "(none)");
    if (c.Stored) Host.Config().WriteString(ccPreferences, section, "Hours", c.Stored);
    Open();
    EXPECT_EQ(SetOfByteToString(Form->CheckedHours()), c.Checked);
    // Destroying the form writes its checked hours. Left open, it would put them over the text of
    // the next case.
    Form.reset();
  }
  Open();
  Form->SetCheckedHours(Hours({1, 2, 3, 5}));
  Form.reset();
  // Neighbouring hours are joined to a range: 1, 2, 3 and 5 become "1-3, 5".
  EXPECT_EQ(Host.Config().ReadString(ccPreferences, section, "Hours", ""), "1-3, 5");
}

TEST_F(DBScheduler, LogFileLiesInThePrivateFolderAndIsReplacedByTheNextRun) {
  const std::string tmp = Host.Path("tmp");
  std::filesystem::create_directories(tmp);
  // The temporary folder is the test's own while it runs, whatever the test's outcome.
  struct TTempDirGuard {
    explicit TTempDirGuard(const std::string& iFolder) {
      if (const char* old = std::getenv("TMPDIR")) Old = old;
      // Must happen before the log file's name is asked for, since the folder is placed below
      // TMPDIR.
      setenv("TMPDIR", iFolder.c_str(), 1);
    }
    // A failed ASSERT returns from the test body early, and the destructor still puts the variable
    // back. An empty Old means it is to be unset.
    ~TTempDirGuard() {
      if (Old.empty())
        unsetenv("TMPDIR");
      else
        setenv("TMPDIR", Old.c_str(), 1);
    }
    std::string Old;
  } guard(tmp);
  Assign(1, 14, HourID, MusicID);
  Open();
  Form->cbLogging->setChecked(true);
  const std::string path = gui::MiniSchedulerLogFileName();
  const std::string folder = path.substr(0, path.rfind('/'));
  // rfind with position 0 matches at the start only, so this tests for a prefix.
  EXPECT_EQ(folder.rfind(tmp + "/tarvok-", 0), 0u) << folder;
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A link planted at the name is not followed.
  const std::string victim = Host.Path("victim.txt");
  test::WriteFile(victim, "keep");
  // The link points from the log's name to a file with known content. A run writing through it
  // would change "keep".
  std::filesystem::create_symlink(victim, path);
  Run(Hours({14}));
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0], path);
  // lstat looks at the name itself. stat would follow a link and report the regular file behind
  // it, hiding the case tested here.
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(test::ReadFile(victim), "keep");
  EXPECT_NE(test::ReadFile(path).find("Hour B"), std::string::npos);

  // The second run replaces the file whole; with the box unchecked nothing is opened.
  test::WriteFile(path, "old run");
  Run(Hours({14}));
  ASSERT_EQ(Opened.size(), 2u);
  // Appending would have kept the old text in front of the new.
  EXPECT_EQ(test::ReadFile(path).find("old run"), std::string::npos);
  Form->cbLogging->setChecked(false);
  Run(Hours({14}));
  EXPECT_EQ(Opened.size(), 2u);

  // Another user's folder (here: one open to others) is refused.
  chmod(folder.c_str(), 0777);
  // The name is refused with an exception as soon as group or others have rights on the folder,
  // even though the owner is right.
  EXPECT_THROW(gui::MiniSchedulerLogFileName(), EOSError);
  chmod(folder.c_str(), 0700);
}

}  // namespace
}  // namespace tarvok
