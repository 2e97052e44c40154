// Tests of "Manage Templates" and "Template Assignments" over a schema-22 SQLite library, with sqlite3
// and xmllint as peers: new, copy, edit and delete with their requests and rows, the viewer's rights,
// load and save failures; the grid's selection, colours, export, import with its bad input, OK and
// Cancel, and the sub-playlist tabs.
#include "gui/database/db_template_admin_forms.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "database_gui_fixture.h"
#include "gui/base/progress_form.h"
#include "gui/database/db_music_template_editor.h"
#include "gui/database/db_template_editor.h"
#include "gui/database/db_template_item_dialogs.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/dummy_template_items.h"
#include "services/module.h"

namespace tarvok::test {
namespace {

using gui::TDBAdminTemplateGridForm;
using gui::TDBAdminTemplatesForm;

// Drives the template manager and the assignment grid over a real library. Tests post templates
// straight to the connection, open a form, act on it and wait for it to settle, since its requests
// are answered later. Results are compared in up to three places: the form, the recorded requests
// and the database rows. Editors open as modal dialogs, so their handling is arranged with
// OnNextEditor before the action that opens them. Calling Requests() just before an action drops
// what the setup recorded, which leaves Mutations() with that action's writes.
void AdminScreenshot(QWidget* iForm, const std::string& iName) {
  iForm->show();
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
}

// Runs iAct on the next modal dialog that is not a progress window; iAct closes it.
void OnNextEditor(std::function<void(QDialog*)> iAct) {
  // A repeating timer still fires inside a modal dialog's own event loop, where the code after the
  // opening call may have to wait. This is why the function is called before the action.
  auto* timer = new QTimer();
  QObject::connect(timer, &QTimer::timeout, timer, [timer, iAct] {
    // Only the two template editors are accepted. A progress window can be the active modal widget
    // first; the timer then simply tries again 10 ms later.
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        dialog && dialog->isVisible() && (qobject_cast<gui::TDBAdminTemplateEditForm*>(dialog) ||
                                          qobject_cast<gui::TDBAdminMusicTemplateEditForm*>(dialog))) {
      // Stopped before iAct runs, so that events handled in there cannot start it a second time.
      // The timer is deleted later because its own signal is still being delivered.
      timer->stop();
      timer->deleteLater();
      iAct(dialog);
    }
  });
  timer->start(10);
}

// A connection that reports the DJ level whatever the library says, which gives the forms a user
// below manager.
class TAdminViewerConnection : public TOpsConnection {
 public:
  using TOpsConnection::TOpsConnection;
  TDBUserLevel GetUserLevel() override { return ulDJ; }
};

class TemplateAdminTest : public DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    // The template and item classes are registered before a template is made or loaded.
    // TemplateGridTest posts its templates right after this SetUp, so it depends on that order.
    IFactory& factory = *Host.Instance->GetFactory();
    factory.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    factory.RegisterClass(IDBMusicTemplate::IID, CreateAdapter<TDBMusicTemplate>(), 0);
    RegisterLibraryDBTemplateItems(factory);
    factory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TStartOfHourDBTemplateItem>(), 0);
    factory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TEndOfHourDBTemplateItem>(), 0);
    factory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TDummyDBTemplateItem>(), 0);
  }

  std::string PostHour(const std::string& iName) {
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(Host.Data(), true);
    hour->SetName(iName);
    return Post("/hourtemplates/", TRef<ISerializable>(static_cast<IDBTemplate*>(hour.Get())));
  }
  std::string PostMusic(const std::string& iName) {
    TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(Host.Data());
    music->SetField("Name", Variant(iName));
    return Post("/musictemplates/", TRef<ISerializable>(static_cast<IDBMusicTemplate*>(music.Get())));
  }
  // Sends the saved template directly through the connection, without a form, and returns the ID
  // the reply gives to the new row. The request is recorded like others, so tests that check
  // Mutations() clear the record afterwards.
  std::string Post(const std::string& iPath, const TRef<ISerializable>& iTemplate) {
    TRef<IPersistentStorage> reply = DB->ProcessRequest("POST", iPath, iTemplate->Save(0), nullptr, nullptr);
    return reply->AsObject()->FindString("_id", "");
  }

  // Without a connection argument the fixture's own is used. The wait makes sure that the lists
  // are loaded before a test selects in them.
  std::unique_ptr<TDBAdminTemplatesForm> OpenManager(const TRef<IDBConnection>& iDB = nullptr) {
    std::unique_ptr<TDBAdminTemplatesForm> form(
        gui::MakeForm<TDBAdminTemplatesForm>(nullptr, iDB ? iDB : Connection(), Host.Data()));
    EXPECT_TRUE(WaitUntil([&form] { return form->Idle(); }));
    form->show();
    return form;
  }
  static std::vector<std::string> Names(QListWidget* iList) {
    std::vector<std::string> names;
    for (int i = 0; i < iList->count(); ++i) names.push_back(iList->item(i)->text().toStdString());
    return names;
  }
  // Makes the row with this text current. If no row matches, the current row stays as it was.
  static void Select(QListWidget* iList, const std::string& iName) {
    for (int i = 0; i < iList->count(); ++i)
      if (iList->item(i)->text().toStdString() == iName) iList->setCurrentRow(i);
  }
  std::string DialogTexts() const {
    std::string texts;
    for (const gui::TMessageDialogRequest& d : Dialogs) texts += d.Text + "\n";
    return texts;
  }
  // Keeps the requests that do not begin with GET: "PUT /hourtemplates/5" stays, "GET
  // /hourtemplates/5" goes. It takes the record from Requests(), so a second call reports only
  // what came after the first.
  std::vector<std::string> Mutations() {
    std::vector<std::string> result;
    for (const std::string& call : Requests())
      if (call.rfind("GET", 0) != 0) result.push_back(call);
    return result;
  }
};

// ---- Manage Templates ------------------------------------------------------------------------------------

TEST_F(TemplateAdminTest, NewHourTemplateIsPostedAndListed) {
  auto form = OpenManager();
  EXPECT_TRUE(form->lbHourTemplates->count() == 0);
  Requests();
  OnNextEditor([](QDialog* iDialog) {
    auto* editor = static_cast<gui::TDBAdminTemplateEditForm*>(iDialog);
    EXPECT_EQ(editor->edName->text(), "New template");
    editor->OkClick();
  });
  form->NewTemplate(TDBAdminTemplatesForm::tkHour);
  // Waits for the new row as well as for Idle, so that the checks below do not depend on when the
  // list is refreshed.
  ASSERT_TRUE(WaitUntil([&] { return form->Idle() && form->lbHourTemplates->count() == 1; }));
  EXPECT_EQ(Names(form->lbHourTemplates), std::vector<std::string>{"New template"});
  EXPECT_EQ(Mutations(), std::vector<std::string>{"POST /hourtemplates/"});
  EXPECT_EQ(Peer("SELECT name FROM templates"), "New template\n");
  // The three items of a new template.
  EXPECT_NE(Peer("SELECT xmldata FROM templates").find("RandomFill"), std::string::npos);
}

TEST_F(TemplateAdminTest, CopyOpensTheCopyAndPostsANewRow) {
  PostMusic("Morning");
  auto form = OpenManager();
  Select(form->lbMusicTemplates, "Morning");
  // Brings the actions up to date with the row just selected, before the enabled state is checked.
  form->UpdateButtons();
  ASSERT_TRUE(form->CopyAction(TDBAdminTemplatesForm::tkMusic)->isEnabled());
  Requests();
  // The editor is closed when the checks run, so the name it showed is copied out while it is
  // open.
  std::string shown;
  OnNextEditor([&shown](QDialog* iDialog) {
    auto* editor = static_cast<gui::TDBAdminMusicTemplateEditForm*>(iDialog);
    shown = editor->edName->text().toStdString();
    editor->OkClick();
  });
  form->CopyTemplate(TDBAdminTemplatesForm::tkMusic);
  ASSERT_TRUE(WaitUntil([&] { return form->Idle() && form->lbMusicTemplates->count() == 2; }));
  EXPECT_EQ(shown, "Morning (Copy)");
  EXPECT_EQ(Mutations(), std::vector<std::string>{"POST /musictemplates/"});
  // Ordered by idx, the copy comes after the original: it is a row of its own, and "Morning" is
  // unchanged.
  EXPECT_EQ(Peer("SELECT name FROM musictemplates ORDER BY idx"), "Morning\nMorning (Copy)\n");
}

TEST_F(TemplateAdminTest, EditPutsAndRenamesTheEntry) {
  const std::string id = PostHour("Morning");
  PostHour("Evening");
  auto form = OpenManager();
  Select(form->lbHourTemplates, "Morning");
  Requests();
  OnNextEditor([](QDialog* iDialog) {
    auto* editor = static_cast<gui::TDBAdminTemplateEditForm*>(iDialog);
    editor->edName->setText("Breakfast");
    editor->OkClick();
  });
  form->EditTemplate(TDBAdminTemplatesForm::tkHour);
  ASSERT_TRUE(WaitUntil([&] { return form->Idle() && Names(form->lbHourTemplates)[1] == "Breakfast"; }))
      << DialogTexts() << testing::PrintToString(Names(form->lbHourTemplates));
  // The renamed entry keeps its second place. Sorting the list again would put "Breakfast" before
  // "Evening".
  EXPECT_EQ(Names(form->lbHourTemplates), (std::vector<std::string>{"Evening", "Breakfast"}));
  EXPECT_EQ(Mutations(), std::vector<std::string>{"PUT /hourtemplates/" + id});
  EXPECT_EQ(Peer("SELECT name FROM templates WHERE idx=" + id), "Breakfast\n");
  AdminScreenshot(form.get(), "manage_templates.png");
}

TEST_F(TemplateAdminTest, DeleteAsksAndYesRemovesTheRow) {
  PostHour("Morning");
  PostHour("Evening");
  auto form = OpenManager();
  Select(form->lbHourTemplates, "Morning");
  // Replaces the fixture's hook for this test. The answer is a button index, 1 for No and 0 for
  // Yes, and No is also expected to be the default button.
  gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
    Dialogs.push_back(iRequest);
    return 1;  // No
  });
  form->DeleteTemplate(TDBAdminTemplatesForm::tkHour);
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "Delete template? This cannot be undone.");
  EXPECT_EQ(Dialogs[0].DefaultButton, 1);
  ASSERT_TRUE(WaitUntil([&] { return form->Idle(); }));
  EXPECT_EQ(Peer("SELECT count(*) FROM templates"), "2\n");
  gui::SetMessageDialogHook([](const gui::TMessageDialogRequest&) { return 0; });  // Yes
  form->DeleteTemplate(TDBAdminTemplatesForm::tkHour);
  ASSERT_TRUE(WaitUntil([&] { return form->Idle() && form->lbHourTemplates->count() == 1; }));
  EXPECT_EQ(Names(form->lbHourTemplates), std::vector<std::string>{"Evening"});
  EXPECT_EQ(Peer("SELECT name FROM templates"), "Evening\n");
}

TEST_F(TemplateAdminTest, BelowManagerOnlyEditOpensReadOnly) {
  PostHour("Morning");
  TRef<TAdminViewerConnection> viewer = MakeRef<TAdminViewerConnection>(Host.Data(), Library.ConnectionString());
  viewer->SetActiveSync();
  TRef<IDBConnection> connection(static_cast<IDBConnection*>(viewer.Get()));
  {
    // The inner block destroys the form before the wait for the worker at the end of the test.
    auto form = OpenManager(connection);
    Select(form->lbHourTemplates, "Morning");
    form->UpdateButtons();
    using K = TDBAdminTemplatesForm;
    EXPECT_FALSE(form->NewAction(K::tkHour)->isEnabled());
    EXPECT_FALSE(form->CopyAction(K::tkHour)->isEnabled());
    EXPECT_FALSE(form->DeleteAction(K::tkHour)->isEnabled());
    EXPECT_TRUE(form->EditAction(K::tkHour)->isEnabled());
    // Starts as true and is set only inside the editor, so the wait below ends only if the editor
    // really opened and its OK button was off.
    bool okEnabled = true;
    OnNextEditor([&okEnabled](QDialog* iDialog) {
      okEnabled = static_cast<gui::TDBAdminTemplateEditForm*>(iDialog)->btnOk->isEnabled();
      iDialog->reject();
    });
    form->EditTemplate(K::tkHour);
    ASSERT_TRUE(WaitUntil([&] { return form->Idle() && !okEnabled; }));
  }
  // The request queue has a worker for this connection. The test waits for it to end before it
  // lets go of the connection.
  EXPECT_TRUE(WaitUntil([&] { return !gui::TDBRequestQueue::WorkerRunning(connection); }));
}

TEST_F(TemplateAdminTest, LoadAndSaveFailuresLeaveTheList) {
  const std::string id = PostHour("Morning");
  auto form = OpenManager();
  Select(form->lbHourTemplates, "Morning");
  // Loading fails, so no editor is expected and none is prepared with OnNextEditor; the error
  // message is the whole result.
  DB->Recorder()->FailOn("GET /hourtemplates/" + id, "disk gone");
  form->EditTemplate(TDBAdminTemplatesForm::tkHour);
  ASSERT_TRUE(WaitUntil([&] { return form->Idle() && !Dialogs.empty(); }));
  EXPECT_EQ(Dialogs.back().Text, "Error loading template: disk gone");

  DB->Recorder()->FailOn("GET /hourtemplates/" + id, "");
  // This time the editor has to open, so loading must work again and only the PUT fails.
  DB->Recorder()->FailOn("PUT /hourtemplates/" + id, "disk full");
  Dialogs.clear();
  OnNextEditor([](QDialog* iDialog) {
    auto* editor = static_cast<gui::TDBAdminTemplateEditForm*>(iDialog);
    editor->edName->setText("Breakfast");
    editor->OkClick();
  });
  form->EditTemplate(TDBAdminTemplatesForm::tkHour);
  ASSERT_TRUE(WaitUntil([&] { return form->Idle() && !Dialogs.empty(); }));
  EXPECT_EQ(Dialogs.back().Text, "Error saving template: disk full");
  // The new name was entered in the editor but not saved, so the list must still show the old one.
  EXPECT_EQ(Names(form->lbHourTemplates), std::vector<std::string>{"Morning"});
}

// ---- Template Assignments -----------------------------------------------------------------------------------

class TemplateGridTest : public TemplateAdminTest {
 protected:
  void SetUp() override {
    TemplateAdminTest::SetUp();
    // The IDs are kept in the order of the names, so HourIDs[5] belongs to "Hour 6", the template
    // that AssignSelection(5) picks.
    for (int i = 1; i <= 6; ++i) HourIDs.push_back(PostHour("Hour " + std::to_string(i)));
    for (int i = 1; i <= 2; ++i) MusicIDs.push_back(PostMusic("Music " + std::to_string(i)));
  }
  // Has to run before OpenGrid, which loads the sub-playlists. Together with number 0 the grid
  // then has three, and the IDs 1 and 2 are also the numbers used with SetSubPlaylist and Table.
  void AddSubPlaylists() {
    Peer("INSERT INTO subplaylists (idx, name, groupname, target_duration) VALUES (1, 'News', '', 600), "
         "(2, 'Talk', '', 900)");
  }
  // The fixed size and the handled events give the grid its final layout before a test looks at
  // visibility or column widths.
  std::unique_ptr<TDBAdminTemplateGridForm> OpenGrid() {
    std::unique_ptr<TDBAdminTemplateGridForm> form(
        gui::MakeForm<TDBAdminTemplateGridForm>(nullptr, Connection(), Host.Data()));
    EXPECT_TRUE(WaitUntil([&form] { return form->Loaded(); }));
    form->resize(900, 640);
    form->show();
    QApplication::processEvents();
    return form;
  }
  // Days are columns, 0 for Monday to 6 for Sunday, and hours are rows, 0 to 23. The model's index
  // takes the row first, so hour and day change places here. Both corners belong to the selection.
  static void SelectRect(TDBAdminTemplateGridForm& iForm, int iDay1, int iHour1, int iDay2, int iHour2) {
    QAbstractItemModel* model = iForm.sgGrid->model();
    iForm.sgGrid->selectionModel()->select(
        QItemSelection(model->index(iHour1, iDay1), model->index(iHour2, iDay2)), QItemSelectionModel::ClearAndSelect);
  }
  static int Assigned(const TTemplateAssignments& iTable) {
    int count = 0;
    for (const auto& day : iTable)
      for (const std::string& id : day) count += id.empty() ? 0 : 1;
    return count;
  }
  // Without a text only the path is returned and no file is made, as an export needs it. With a
  // text the temporary stream is closed at the end of the statement, so the file is complete when
  // the path is used.
  std::string File(const std::string& iName, const std::string& iText = "") {
    const std::string path = Host.Path(iName);
    if (!iText.empty()) std::ofstream(path) << iText;
    return path;
  }

  std::vector<std::string> HourIDs, MusicIDs;
};

TEST_F(TemplateGridTest, SelectionGetsTheTemplateAndTheSixthIsRed) {
  AddSubPlaylists();
  auto form = OpenGrid();
  ASSERT_EQ(form->SubPlaylistCount(), 3);
  EXPECT_TRUE(form->tcSubPlaylists->isVisible());
  ASSERT_EQ(form->Templates(0).size(), 6u);
  ASSERT_NE(form->CurrentMenu(), nullptr);
  SelectRect(*form, 0, 6, 4, 9);  // Monday to Friday, 6:00 to 9:00
  form->AssignSelection(5);
  // Five days by four hours, as 6 and 9 both count, make 20 slots.
  EXPECT_EQ(Assigned(form->Table(0, 0)), 20);
  EXPECT_EQ(form->Table(0, 0)[0][6], HourIDs[5]);
  EXPECT_EQ(form->Table(0, 0)[4][9], HourIDs[5]);
  EXPECT_EQ(form->Table(0, 0)[5][6], "");
  uint32_t color = 0;
  EXPECT_EQ(form->SlotName(0, 6, &color), "Hour 6");
  EXPECT_EQ(color, 0xFF0000u);
  EXPECT_EQ(gui::TemplateColor(1), 0x008000u);
  SelectRect(*form, 5, 10, 6, 12);
  form->AssignSelection(1);
  SelectRect(*form, 0, 8, 0, 8);
  // An index of -1 empties the selected slots instead of filling them.
  form->AssignSelection(-1);
  // 20 slots, plus 2 days by 3 hours at the weekend, minus the one just emptied: 20 + 6 - 1 = 25.
  EXPECT_EQ(Assigned(form->Table(0, 0)), 25);
  // Assigning works on the current table only; the next sub-playlist has got nothing.
  EXPECT_EQ(Assigned(form->Table(1, 0)), 0);
  AdminScreenshot(form.get(), "template_assignments.png");
  // The day columns share the grid's width beside the 60-pixel hour column and the scroll bar.
  for (int width : {900, 700}) {
    form->resize(width, 640);
    QApplication::processEvents();
    const int bar = form->sgGrid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, form->sgGrid);
    // The division drops the remainder: a grid 880 wide with a bar of 14 leaves 806 pixels, which
    // gives 115 for each of the seven days. The second width shows that the columns follow a
    // resize.
    EXPECT_EQ(form->sgGrid->columnWidth(6), (form->sgGrid->width() - 60 - bar) / 7) << width;
  }
}

TEST_F(TemplateGridTest, ExportOfSundayElevenPmAlone) {
  auto form = OpenGrid();
  // With a single sub-playlist there is nothing to switch between, so the tabs are hidden.
  EXPECT_FALSE(form->tcSubPlaylists->isVisible());
  SelectRect(*form, 6, 23, 6, 23);
  form->AssignSelection(0);
  const std::string file = File("assignments.xml");
  form->ExportTable(file);
  TProgramResult count = RunProgram({"xmllint", "--xpath", "count(/TemplateAssignments/TemplateAssignment)", file});
  ASSERT_TRUE(count.started) << "xmllint is missing: scripts/install-deps installs libxml2-utils";
  EXPECT_EQ(count.out, "1\n");
  TProgramResult slot = RunProgram(
      {"xmllint", "--xpath", "concat(//TemplateAssignment/@Day, ' ', //TemplateAssignment/@Hour, ' ', "
                             "//TemplateAssignment/@Template)", file});
  // The file counts days from 1 and hours from 0, so column 6 and row 23 are written as Day 7 and
  // Hour 23.
  EXPECT_EQ(slot.out, "7 23 " + HourIDs[0] + "\n");
}

TEST_F(TemplateGridTest, ImportReplacesOnlyTheCurrentTableAndReportsBadInput) {
  AddSubPlaylists();
  auto form = OpenGrid();
  form->SetKind(0);
  SelectRect(*form, 0, 0, 0, 0);
  form->AssignSelection(0);
  // From here on the music table of sub-playlist 2 is the current one, while the slot set above
  // lies in the hour table of sub-playlist 0 and must survive the imports.
  form->SetSubPlaylist(2);
  form->SetKind(1);
  SelectRect(*form, 1, 1, 1, 1);
  form->AssignSelection(0);
  // Only the first entry fits the grid. Day 8 and hour 24 lie just outside the ranges 1 to 7 and 0
  // to 23 and are skipped without a message.
  const std::string good = File("good.xml", "<?xml version=\"1.0\"?><TemplateAssignments>"
                                            "<TemplateAssignment Day=\"2\" Hour=\"5\" Template=\"" + MusicIDs[1] + "\"/>"
                                            "<TemplateAssignment Day=\"8\" Hour=\"5\" Template=\"" + MusicIDs[1] + "\"/>"
                                            "<TemplateAssignment Day=\"3\" Hour=\"24\" Template=\"" + MusicIDs[1] + "\"/>"
                                            "</TemplateAssignments>");
  form->ImportTable(good);
  EXPECT_TRUE(Dialogs.empty());
  // One slot, although [1][1] was assigned before: the import replaces the table and does not
  // merge into it. Day 2 of the file is index 1.
  EXPECT_EQ(Assigned(form->Table(2, 1)), 1);
  EXPECT_EQ(form->Table(2, 1)[1][5], MusicIDs[1]);
  EXPECT_EQ(Assigned(form->Table(0, 0)), 1);  // the other tables keep theirs

  const std::string wrong = File("wrong.xml", "<Assignments><TemplateAssignment Day=\"1\" Hour=\"1\" Template=\"" +
                                                  MusicIDs[0] + "\"/></Assignments>");
  form->ImportTable(wrong);
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "Invalid input file.");
  // A file with the wrong root element is refused as a whole, and the table keeps the earlier
  // import.
  EXPECT_EQ(form->Table(2, 1)[1][5], MusicIDs[1]);

  const std::string missing = File("missing.xml", "<TemplateAssignments>"
                                                  "<TemplateAssignment Day=\"1\" Hour=\"1\" Template=\"9999\"/>"
                                                  "<TemplateAssignment Day=\"1\" Hour=\"2\" Template=\"" + MusicIDs[0] + "\"/>"
                                                  "</TemplateAssignments>");
  // An unknown template ID costs only its own entry. The other one is imported and replaces the
  // table, and the message tells of the loss.
  form->ImportTable(missing);
  ASSERT_EQ(Dialogs.size(), 2u);
  EXPECT_EQ(Dialogs[1].Text, "The import file contained one or more references to templates that don't exist anymore.");
  EXPECT_EQ(Assigned(form->Table(2, 1)), 1);
  EXPECT_EQ(form->Table(2, 1)[0][2], MusicIDs[0]);
}

TEST_F(TemplateGridTest, ADeletedTemplateStaysInTheTableAndIsDrawnBlank) {
  AddSubPlaylists();
  // The recorder supplies the reply, so the table refers to an ID that is not among the posted
  // templates. Day 3 becomes index 2, and the hour stays 4.
  DB->Recorder()->AnswerWith("GET /hourtemplateassignments/1", R"([{"Day": 3, "Hour": 4, "Template": "999"}])");
  auto form = OpenGrid();
  EXPECT_EQ(form->Table(1, 0)[2][4], "999");
  form->SetSubPlaylist(1);
  EXPECT_EQ(form->SlotName(2, 4), "");
  SelectRect(*form, 0, 0, 0, 0);
  form->AssignSelection(0);
  // What OK sends for the table still names it.
  TRef<IPersistentArray> body = gui::TemplateAssignmentsToArray(form->Table(1, 0));
  // Slots are listed day by day, so the new Monday slot is item 0 and the unknown Wednesday one is
  // item 1. Leaving it out would make OK wipe an assignment the user never touched.
  ASSERT_EQ(body->GetCount(), 2);
  EXPECT_EQ(body->GetItem(1)->AsObject()->FindString("Template", ""), "999");
}

TEST_F(TemplateGridTest, OkPutsEveryTableCancelSendsNothing) {
  AddSubPlaylists();
  {
    auto form = OpenGrid();
    SelectRect(*form, 0, 0, 3, 3);
    form->AssignSelection(0);
    Requests();
    form->btnCancel->click();
    QApplication::processEvents();
    // The sixteen slots assigned above exist only in the form; nothing is written before OK.
    EXPECT_EQ(Mutations(), std::vector<std::string>{});
  }
  auto form = OpenGrid();
  form->SetSubPlaylist(2);
  SelectRect(*form, 0, 7, 0, 7);
  form->AssignSelection(2);
  form->SetKind(1);
  SelectRect(*form, 6, 23, 6, 23);
  form->AssignSelection(1);
  Requests();
  form->OkClick();
  ASSERT_TRUE(WaitUntil([&] { return form->result() == QDialog::Accepted; })) << DialogTexts();
  // Hour and music tables go out in pairs, one sub-playlist after the other. Empty tables are sent
  // too, since a table the user has cleared must also reach the database.
  EXPECT_EQ(Mutations(), (std::vector<std::string>{"PUT /hourtemplateassignments/0", "PUT /musictemplateassignments/0",
                                                   "PUT /hourtemplateassignments/1", "PUT /musictemplateassignments/1",
                                                   "PUT /hourtemplateassignments/2", "PUT /musictemplateassignments/2"}));
  // The database counts weekdays from 1 like the file does: column 0 is stored as 1, and column 6
  // in the music table below as 7.
  EXPECT_EQ(Peer("SELECT subplaylist, weekday, hour, template FROM template_assignment"), "2|1|7|" + HourIDs[2] + "\n");
  EXPECT_EQ(Peer("SELECT subplaylist, weekday, hour, template FROM musictemplate_assignment"),
            "2|7|23|" + MusicIDs[1] + "\n");
}

TEST_F(TemplateGridTest, ACancelledSaveStopsAfterTheCurrentSubPlaylistAndStaysOpen) {
  AddSubPlaylists();
  auto form = OpenGrid();
  Requests();
  form->OkClick();
  gui::TProgressForm* progress = nullptr;
  // OkClick has returned while saving is still under way, so its progress window can be looked up
  // among the visible top-level widgets.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* p = qobject_cast<gui::TProgressForm*>(w); p && p->isVisible()) progress = p;
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->windowTitle(), "Saving assignments...");
  progress->Cancel();
  ASSERT_TRUE(WaitUntil([&] { return !form->Saving(); }));
  EXPECT_NE(form->result(), QDialog::Accepted);
  EXPECT_TRUE(form->isVisible());
  // Cancelling does not split a pair: both tables of sub-playlist 0 are sent, and sub-playlists 1
  // and 2 are not begun.
  EXPECT_EQ(Mutations(), (std::vector<std::string>{"PUT /hourtemplateassignments/0", "PUT /musictemplateassignments/0"}));
}

TEST_F(TemplateGridTest, WithoutSubPlaylistsTheGridIsOffAndOkClosesAtOnce) {
  DB->Recorder()->AnswerWith("GET /subplaylists/", "[]");
  auto form = OpenGrid();
  EXPECT_EQ(form->SubPlaylistCount(), 0);
  EXPECT_FALSE(form->sgGrid->isEnabled());
  EXPECT_FALSE(form->btnImport->isEnabled());
  EXPECT_FALSE(form->btnExport->isEnabled());
  EXPECT_EQ(form->CurrentMenu(), nullptr);
  Requests();
  // With no tables to send there is nothing to wait for, so the result is checked straight after
  // the call.
  form->OkClick();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(Mutations(), std::vector<std::string>{});
}

TEST(TemplateAssignmentFile, RoundTripKeepsOrderAndSkipsOutsideSlots) {
  TTemplateAssignments table{};
  // Filled in reverse on purpose: the order of the output must come from the table's days and
  // hours, not from the order of assignment.
  table[6][23] = "5";
  table[0][0] = "3";
  table[0][1] = "4";
  const std::string xml = gui::TemplateAssignmentsToXML(table);
  // The closing quote is part of the search text, so a longer number that begins with the same
  // digit is not matched.
  EXPECT_LT(xml.find("Hour=\"0\""), xml.find("Hour=\"1\""));
  EXPECT_LT(xml.find("Hour=\"1\""), xml.find("Day=\"7\""));
  // The callback decides whether a template ID exists. This one accepts any ID, which leaves only
  // the XML itself to make the import fail.
  gui::TTemplateAssignmentImport back = gui::TemplateAssignmentsFromXML(xml, [](const std::string&) { return true; });
  ASSERT_TRUE(back.Valid);
  EXPECT_EQ(back.Table, table);
  EXPECT_FALSE(gui::TemplateAssignmentsFromXML("not xml <", [](const std::string&) { return true; }).Valid);
  TRef<IPersistentArray> body = gui::TemplateAssignmentsToArray(table);
  ASSERT_EQ(body->GetCount(), 3);
  // table[6][23] comes last, with its day counted from 1 as in the XML. The default of 0 would
  // give away a missing field here.
  EXPECT_EQ(body->GetItem(2)->AsObject()->FindInteger("Day", 0), 7);
  EXPECT_EQ(body->GetItem(2)->AsObject()->FindInteger("Hour", 0), 23);
}

}  // namespace
}  // namespace tarvok::test
