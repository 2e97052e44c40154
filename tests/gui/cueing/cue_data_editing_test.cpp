// The cue-data table, its list page with the cue-sheet import, and the dialogs of one entry.
#include <QToolButton>

#include <fstream>

#include "classes/run_tool.h"
#include "cueing_fixtures.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "gui/cueing/cue_data_dialogs.h"
#include "gui/cueing/cue_data_tree_view.h"
#include "gui/cueing/edit_cue_data_page.h"
#include "platform/strformat.h"

namespace tarvok::test {
namespace {

using gui::TCueDataTreeView;
using gui::TEditCueDataForm;

// Fixture for the cue-data page and the entry dialogs. Message boxes and file dialogs are replaced
// by hooks, so no test waits for a person: Asked collects what would have been shown and Answer is
// the reply given. Track, Plain and List build the data, MakePage shows it, and Rows and Entries
// read it back from the table and from the list.
class CueDataEditingTest : public CueingTest {
 protected:
  void SetUp() override {
    // The hook reads Answer at the time of each question, so a test can change the reply between
    // two imports. It captures this fixture and therefore has to be removed in TearDown.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Asked.push_back(iRequest.Caption + ": " + iRequest.Text);
      return Answer;
    });
    IFactory* factory = Instance->GetFactory();
    factory->RegisterClass(IAddableCueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0);
    // Both dialogs are registered, so a track marker has two candidates and the lookup has to
    // choose between them.
    factory->RegisterClass(gui::IConfigFormAdapter::IID, gui::ConfigFormAdapterOf<gui::TBaseCueDataItemConfigForm>(), 0);
    factory->RegisterClass(gui::IConfigFormAdapter::IID, gui::ConfigFormAdapterOf<gui::TTrackCueDataItemConfigForm>(), 0);
  }
  void TearDown() override {
    // Hooks are global and hold references to this fixture or to a test's local variables; left in
    // place, they would be called by a later test after those are gone.
    gui::SetMessageDialogHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
    // The page was built with the instance's Data(), so it goes before the base class tears down.
    // Deleting a null Page is harmless for tests that never made one.
    delete Page;
    CueingTest::TearDown();
  }

  TRef<ICueDataItem> Track(TTimeValue iPosition, const std::string& iTitle) {
    TRef<TTrackCueDataItem> item = MakeRef<TTrackCueDataItem>(Data(), iPosition);
    item->SetTitle(iTitle);
    return TRef<ICueDataItem>(item.Get());
  }
  TRef<ICueDataItem> Plain(TTimeValue iPosition) {
    return TRef<ICueDataItem>(MakeRef<TBaseCueDataItem>(Data(), iPosition).Get());
  }
  // Keeps the order given, without sorting by position; tests rely on this to tell the list's
  // order from the table's.
  TRef<TCueData> List(const std::vector<TRef<ICueDataItem>>& iItems) {
    TRef<TCueData> list = MakeRef<TCueData>(Data());
    for (const auto& item : iItems) list->Add(TRef<IInterface>(item.Get()));
    return list;
  }
  // Overwrites Page without deleting the previous one, so a test that calls this twice must delete
  // Page first.
  TEditCueDataForm* MakePage(const TRef<TCueData>& iList) {
    Page = gui::MakeForm<TEditCueDataForm>(nullptr, true, Data());
    Page->SetList(TRef<IBaseList>(iList.Get()));
    Page->resize(500, 300);
    return Page;
  }
  // "Time|Type|Parameter" per row, top down.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    // Reads through the model the view really uses, so the rows come in displayed order, whatever
    // the order in the list.
    QAbstractItemModel* model = Page->TreeView()->model();
    for (int r = 0; r < model->rowCount(); ++r) {
      std::string row;
      for (int c = 0; c < 3; ++c)
        row += (c ? "|" : "") + model->index(r, c).data().toString().toStdString();
      rows.push_back(row);
    }
    return rows;
  }
  // "position title" of each entry, in list order.
  static std::vector<std::string> Entries(const TRef<TCueData>& iList) {
    std::vector<std::string> entries;
    for (int i = 0; i < iList->GetCount(); ++i) {
      TRef<ICueDataItem> item = iList->GetItem(i);
      TRef<ITrackCueDataItem> track = Supports<ITrackCueDataItem>(item);
      // An entry that does not offer the track interface has no title and is shown as "-", for
      // example "3.000 -".
      entries.push_back(Format("%.3f %s", double(item->GetPosition()), track ? track->GetTitle().c_str() : "-"));
    }
    return entries;
  }
  // A two-track sheet, checked by cueprint.
  std::string Sheet() {
    const std::string path = (Root / "show.cue").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // cueprint opens it. Cue times are minutes, seconds and frames at 75 frames a second: 01:02:30
    // is 62 + 30/75 = 62.4 seconds, the position the import tests expect.
    std::ofstream(path) << "FILE \"show.wav\" WAVE\n"
                           "  TRACK 01 AUDIO\n    TITLE \"Intro\"\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 AUDIO\n    TITLE \"Song\"\n    INDEX 01 01:02:30\n";
    // An independent tool confirms that the sheet itself is valid, so a failing import points at
    // the importer. Without cueprint the test fails; it is not skipped.
    TToolResult r = RunTool({"cueprint", "-i", "cue", "-t", "%n|%t\n", path});
    EXPECT_TRUE(r.started) << "cueprint (cuetools) is not installed";
    EXPECT_EQ(r.output, "1|Intro\n2|Song\n");
    return path;
  }

  TEditCueDataForm* Page = nullptr;
  std::vector<std::string> Asked;
  // Index of the button pressed in a message box; for the import question 0 is Yes, 1 is No and 2
  // is Cancel.
  int Answer = 0;
};

TEST_F(CueDataEditingTest, RowsStaySortedByTime) {
  TRef<TCueData> list = List({Track(30, "C"), Track(5, "A"), Plain(62.5)});
  MakePage(list);
  list->Add(TRef<IInterface>(Track(12, "B").Get()));
  // The table follows the list through the event loop, so the test waits for the fourth row before
  // comparing.
  ASSERT_TRUE(ProcessEventsUntil([&] { return Page->TreeView()->model()->rowCount() == 4; }));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"00:00:05.000|Track Marker|A", "00:00:12.000|Track Marker|B",
                                               "00:00:30.000|Track Marker|C", "00:01:02.500|TBaseCueDataItem|"}));
  // A moved entry takes its new place.
  list->GetItem(1)->SetPosition(100);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Rows()[3].rfind("00:01:40.000", 0) == 0; }));
}

TEST_F(CueDataEditingTest, TrackMarkersOpenTheTrackDialog) {
  IFactory* factory = Instance->GetFactory();
  TRef<gui::IConfigFormAdapter> track = gui::FindConfigFormAdapter(factory, TRef<IInterface>(Track(1, "x").Get()));
  TRef<gui::IConfigFormAdapter> plain = gui::FindConfigFormAdapter(factory, TRef<IInterface>(Plain(1).Get()));
  ASSERT_TRUE(track && plain);
  // The scores explain the choice: 2 from the track dialog for a track marker, 1 from the base
  // dialog for a plain entry.
  EXPECT_EQ(track->SupportsObject(TRef<IInterface>(Track(1, "x").Get())), 2);
  EXPECT_EQ(plain->SupportsObject(TRef<IInterface>(Plain(1).Get())), 1);
  EXPECT_NE(track.Get(), plain.Get());
}

TEST_F(CueDataEditingTest, DialogLoadsAndSavesTheEntry) {
  struct Case {
    TTimeValue Position;
    // Null means the dialog is saved untouched, which must give back the loaded position.
    std::function<void(gui::TTrackCueDataItemConfigForm&)> Edit;
    std::string Shown;  // h:m:s.ms
    TTimeValue Saved;
  };
  // 90000 seconds are 25 hours, so the hour field must go past 23; setting it to 26 gives 26 *
  // 3600 = 93600. Setting the milliseconds of 62.5 to 7 replaces the .500 and gives 62.007.
  const Case kCases[] = {
      {62.5, nullptr, "0:1:2.500", 62.5},
      // Beyond a day, untouched: not a whole day less; a sub-millisecond rest is kept.
      {90000.0004, nullptr, "25:0:0.000", 90000.0004},
      {90000, [](auto& f) { f.edHours->setValue(26); }, "25:0:0.000", 93600},
      {62.5, [](auto& f) { f.edMilliseconds->setValue(7); }, "0:1:2.500", 62.007},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Position);
    TRef<TTrackCueDataItem> item = MakeRef<TTrackCueDataItem>(Data(), c.Position);
    item->SetTitle("Title");
    item->SetArtist("Artist");
    item->SetFilename("/srv/a.mp3");
    item->SetDatabaseID("id-7");
    auto* form = gui::MakeForm<gui::TTrackCueDataItemConfigForm>(nullptr, nullptr, TRef<IInterface>(item.Get()), Data());
    // Milliseconds are compared as text because the field pads with zeros: the text is "000" where
    // value() would print 0.
    EXPECT_EQ(Format("%d:%d:%d.%s", form->edHours->value(), form->edMinutes->value(), form->edSeconds->value(),
                     form->edMilliseconds->text().toStdString().c_str()),
              c.Shown);
    EXPECT_EQ(form->edTitle->text(), "Title");
    EXPECT_EQ(form->edDatabaseID->text(), "id-7");
    // Calling an empty std::function throws, so the untouched cases skip this step.
    if (c.Edit) c.Edit(*form);
    form->Save();
    // The tolerance is far below 0.0004, so losing the part under a millisecond would fail here.
    EXPECT_NEAR(item->GetPosition(), c.Saved, 1e-9);
    EXPECT_EQ(item->GetTitle(), "Title");
    EXPECT_EQ(item->GetArtist(), "Artist");
    EXPECT_EQ(item->GetFilename(), "/srv/a.mp3");
    EXPECT_EQ(item->GetDatabaseID(), "id-7");
    delete form;
  }
}

TEST_F(CueDataEditingTest, CueSheetImportAsksOnlyWhenTrackMarkersExist) {
  const std::string sheet = Sheet();
  struct Case {
    std::string Name;
    bool WithTracks;
    int Answer;
    bool Asks;
    std::vector<std::string> After;
  };
  // Imported tracks are appended in sheet order, so "0.000 Intro" comes after "3.000 -". Yes
  // removes only track markers: the plain entry at 3 stays in every case.
  const Case kCases[] = {
      {"only other entries: appended", false, 0, false, {"3.000 -", "0.000 Intro", "62.400 Song"}},
      {"Yes replaces the markers", true, 0, true, {"3.000 -", "0.000 Intro", "62.400 Song"}},
      {"No keeps them", true, 1, true, {"3.000 -", "7.000 Old", "0.000 Intro", "62.400 Song"}},
      {"Cancel imports nothing", true, 2, true, {"3.000 -", "7.000 Old"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    TRef<TCueData> list = c.WithTracks ? List({Plain(3), Track(7, "Old")}) : List({Plain(3)});
    // Frees the page of the previous round, since MakePage only overwrites the pointer; in the
    // first round it is null.
    delete Page;
    MakePage(list);
    // Questions pile up over the rounds, so they are cleared to compare only this round's.
    Asked.clear();
    Answer = c.Answer;
    gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
      EXPECT_EQ(iRequest.Filters.front(), "Cue Sheet (*.cue)");
      return gui::TFileDialogAnswer{true, {sheet}, 1};
    });
    Page->ImportButton()->click();
    EXPECT_EQ(Entries(list), c.After);
    EXPECT_EQ(Asked, c.Asks ? std::vector<std::string>{"Confirmation: Replace existing track markers?"}
                            : std::vector<std::string>{});
  }
}

TEST_F(CueDataEditingTest, UnreadableSheetShowsItsErrorAndChangesNothing) {
  TRef<TCueData> list = List({Plain(3), Track(7, "Old")});
  MakePage(list);
  // The file is never created, so reading it must fail.
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest&) {
    return gui::TFileDialogAnswer{true, {(Root / "missing.cue").string()}, 1};
  });
  Page->ImportCueSheetAction()->trigger();
  // Exactly one message, and it is not the replace question although the list has a track marker:
  // the sheet is read before anything is asked. Answer is still 0 here, so a question would have
  // been taken as Yes and the old marker lost.
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0].find("Replace"), std::string::npos);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"3.000 -", "7.000 Old"}));
}

TEST_F(CueDataEditingTest, Screenshot) {
  MakePage(List({Track(62.5, "Song"), Track(0, "Intro"), Plain(3)}));
  // Row 0 is the earliest entry, "Intro" at 0 seconds, although it was added second.
  Page->TreeView()->setCurrentIndex(Page->TreeView()->model()->index(0, 0));
  EXPECT_TRUE(SaveScreenshot(Page, "edit_cue_data_page.png"));
}

}  // namespace
}  // namespace tarvok::test
