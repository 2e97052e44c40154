// Tests of the item editor's standard pages inside the editor: which tabs each kind of item gets,
// the General page's duration, colour, icon and attribute handling, the Playback page's timing,
// options, amplification and action lists, the container, stream and file pages, the cue editor
// page's host duties, and screenshots of the pages.
#include "gui/items/item_editor_pages.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/action_lists.h"
#include "engine/playout_actions.h"
#include "engine/source_control.h"
#include "gui/base/color_dialog.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/events/action_list_editor.h"
#include "gui/cueing/cue_editor.h"
#include "gui/cueing/graphical_cue_editor.h"
#include "gui/cueing/text_cue_editor.h"
#include "playlist/templates.h"
#include "gui/items/edit_attributes.h"
#include "gui/items/edit_item_form.h"
#include "gui/items/text_playlist_view.h"
#include "gui/players/player_panel_fixtures.h"
#include "gui/playout/core_gui_registrations.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "playlist/container_item.h"
#include "playlist/mpeg_file_type_handlers.h"
#include "playlist/region_container_item.h"
#include "playlist/simple_items.h"
#include "services/module.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TEditPlaylistItemForm;

// A cue editor that keeps what the page gives it.
class TPageProbeCueEditor : public gui::TBaseInstanceForm, public gui::ICueEditor {
  // The class carries a priority of 1. The hosting test registers it beside the plain editor of
  // the core module and expects the page to pick this one.
  TARVOK_CLASS_ATTRIBUTES(TPageProbeCueEditor, ClassIDAttribute("PageProbeCueEditor"), ClassPriorityAttribute(1))
 public:
  TPageProbeCueEditor(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : gui::TBaseInstanceForm(iOwner, iInstance) {}
  // Keeps the reference as given, null included, so a test can compare it by pointer with the
  // clone and see it drop to null when the page releases its item.
  void SetItem(const TRef<IPlaylistItem>& iItem) override { Item = iItem; }
  void SetSourceControl(const TRef<ISourceControl>& iControl) override { Control = iControl; }
  void SetExportButtons(bool) override {}
  void SetOnClose(std::function<void()>) override {}
  // The handler is stored and not called, so the test decides when the editor "asks" for its
  // preview by calling WantSourceControl itself.
  void SetOnGetPFLSourceControl(std::function<TRef<ISourceControl>()> iHandler) override {
    WantSourceControl = std::move(iHandler);
  }
  void ReleaseFile() override { ++Releases; }
  TRef<IPlaylistItem> Item;
  TRef<ISourceControl> Control;
  std::function<TRef<ISourceControl>()> WantSourceControl;
  // Counts the calls of ReleaseFile, so a test can tell one forwarded request from none or from a
  // repeated one.
  int Releases = 0;
};

// An auto-cue engine that normalises every item to -3 dB and counts its runs.
int gNormalizeRuns = 0;
class TPageAutoCueEngine : public TInstanceObject, public virtual IAutoCueEngine {
  TARVOK_CLASS_ATTRIBUTES(TPageAutoCueEngine, ClassIDAttribute("PageAutoCue"))
 public:
  using TInstanceObject::TInstanceObject;
  double GetPeakLevel(const TRef<IFileData>&, const TRef<IProgressIndicator>&) override { return 0; }
  void PerformAutoCueSelective(const TRef<IFilePlaylistItem>&, const TCuePositionTypes&) override {}
  // Writes a fixed -3 to whichever item it is given. The test can then see from the amplification
  // alone whether the page passed the clone or the original.
  void NormalizeFile(const TRef<IPlaylistItem>& iItem, const TRef<IProgressIndicator>& iProgress) override {
    ++gNormalizeRuns;
    // The page has to supply a progress indicator; a null one fails the test that started the run.
    EXPECT_TRUE(iProgress);
    iItem->SetAmplification(-3);
  }
  void PerformAutoCue(const TRef<IFilePlaylistItem>&) override {}
  void NormalizeFiles(const TRef<IPlaylist>&, const TRef<IProgressIndicator>&) override {}
};

class ItemEditorPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    try {
      // Asking for the image store tells whether the images are loaded: an EMessage means they are
      // not, and only then are they read from the program's folder.
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  void SetUp() override {
    // The application font is shared by the whole process, so the old one is kept here and put
    // back in TearDown.
    fAppFont = QApplication::font();
    QApplication::setFont(QFont("DejaVu Sans", 9));
    // The factory belongs to this test's host, so classes that a single test registers later do
    // not reach the next test.
    IFactory& factory = *fHost.Instance->GetFactory();
    factory.RegisterClass(IFileTypeHandler::IID, TBaseFileTypeHandler::CreateClassAdapter<TMP3FileTypeHandler>(), 0);
    factory.RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    factory.RegisterClass(IAction::IID, CreateAdapter<TExecuteCommandAction>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TRegionContainerPlaylistItem>(), 0);
    // The pages come the way the program registers them: through the "CoreGUI" module.
    gui::InstallCoreGUIModule();
    // Runs the registrations installed under this name against the test's factory. The install
    // call above has to come first, and the name has to match the module's.
    RunModuleRegistrations("CoreGUI", factory);
    fHost.Instance->SetOptions(0);
    // Message boxes are answered at once with 0 and only their text is kept. The lambda holds this
    // fixture, so the hook must be removed before the fixture goes.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      fDialogs.push_back(iRequest.Text);
      return 0;
    });
  }
  void TearDown() override {
    // The hook and the providers may refer to the fixture or to locals of the test, so they are
    // dropped before anything else is taken down.
    gui::SetMessageDialogHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
    gui::SetColorDialogProvider(nullptr);
    // The loop runs over a copy of the list, so it stays valid even if deleting a form takes it
    // out of the open editors. Editors held by a test's own unique_ptr are already gone by now.
    for (TEditPlaylistItemForm* form : std::vector<TEditPlaylistItemForm*>(gui::OpenItemEditors())) delete form;
    QApplication::setFont(fAppFont);
  }

  // The editor has no parent widget, so the returned pointer is its only owner. Pages, buttons and
  // other widgets fetched from it are valid only while it lives.
  std::unique_ptr<TEditPlaylistItemForm> NewEditor(const TRef<IPlaylistItem>& iItem) {
    std::unique_ptr<TEditPlaylistItemForm> form(gui::MakeForm<TEditPlaylistItemForm>(
        nullptr, fHost.Data(), iItem, nullptr, gui::omFirst, false, false, false));
    // One fixed size for all editors, which also sets the layout seen in the screenshots.
    form->resize(720, 560);
    return form;
  }
  // Finds a page by its class and not by its tab, so hidden tabs and changed captions do not
  // matter. The result belongs to the form and is null if the form has no such page.
  template <class T>
  static T* PageOf(TEditPlaylistItemForm* iForm) {
    for (gui::TBaseEditPlaylistItemPageForm* page : iForm->Pages())
      if (auto* p = dynamic_cast<T*>(page)) return p;
    return nullptr;
  }
  // Keeps the order of the tab control, so a comparison with a list checks the order of the pages
  // as well as their presence.
  static std::vector<std::string> VisibleTabs(TEditPlaylistItemForm* iForm) {
    std::vector<std::string> tabs;
    for (int i = 0; i < iForm->PageControl()->count(); ++i)
      if (iForm->PageControl()->isTabVisible(i)) tabs.push_back(iForm->PageControl()->tabText(i).toStdString());
    return tabs;
  }
  template <class T>
  void ShowPage(TEditPlaylistItemForm* iForm) {
    // The editor selects its page on the first show; after that the test's choice holds.
    iForm->show();
    // Lets the events of the first show run before the tab is chosen; otherwise the editor's own
    // selection could come later and replace it.
    QApplication::processEvents();
    T* page = PageOf<T>(iForm);
    // The page lies somewhere inside the tab's widget, so the tab is found by ancestry and not by
    // comparing pointers.
    for (int i = 0; i < iForm->PageControl()->count(); ++i)
      if (iForm->PageControl()->widget(i)->isAncestorOf(page)) iForm->PageControl()->setCurrentIndex(i);
  }
  // Checks only that the picture could be written; nothing compares its content. The file lands in
  // the "screenshots" folder of the build directory and replaces one of the same name.
  void Screenshot(QWidget* iForm, const std::string& iName) {
    iForm->show();
    QApplication::processEvents();
    const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }
  // Serves as the plain playable and cueable item of these tests: its duration can be edited and
  // it needs no file on disk.
  TRef<IPlaylistItem> Silence(double iDuration) {
    auto item = MakeRef<TSilencePlaylistItem>(fHost.Data());
    item->SetDuration(iDuration);
    return TRef<IPlaylistItem>(item.Get());
  }
  TRef<IPlaylistItem> Container(const std::vector<std::string>& iTitles) {
    auto item = MakeRef<TContainerPlaylistItem>(fHost.Data());
    item->SetTitle("Block");
    // Each part is a 30 second silence. The titles are what the tests use to tell the parts apart
    // after an edit.
    for (const std::string& title : iTitles) {
      TRef<IPlaylistItem> part = Silence(30);
      part->SetTitle(title);
      item->GetPlaylist()->Add(TRef<IInterface>(part.Get()));
    }
    return TRef<IPlaylistItem>(item.Get());
  }
  // A small picture file, or a file with that name that is no picture.
  std::string PictureFile(const std::string& iName, bool iValid) {
    const std::string path = fHost.Path(iName);
    if (iValid) {
      QImage image(8, 8, QImage::Format_RGB32);
      image.fill(Qt::red);
      EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    } else {
      // The name still ends as the caller chose, so only decoding the content can show that this
      // is no picture.
      test::WriteFile(path, "this is no picture");
    }
    return path;
  }
  // Every later file dialog is accepted with this one file, until the next call or TearDown. The
  // name is captured by value because the provider outlives this call.
  void AnswerFileDialog(const std::string& iFile) {
    gui::SetFileDialogProvider([this, iFile](const gui::TFileDialogRequest& iRequest) {
      // The request is kept so that a test can check the title and the filters the page asked for.
      fFileRequests.push_back(iRequest);
      gui::TFileDialogAnswer answer;
      answer.Accepted = true;
      answer.Files = {iFile};
      return answer;
    });
  }

  // Declared first and so destroyed last: the other members are gone before the host with its
  // instance and factory.
  test::TPlaylistGuiHost fHost;
  std::vector<std::string> fDialogs;
  std::vector<gui::TFileDialogRequest> fFileRequests;
  QFont fAppFont;
};

// Compares the complete list of visible tabs, so an extra tab fails as much as a missing one. A
// region container gets no "Container Content" tab, and a command gets no "Cue Editor" tab.
TEST_F(ItemEditorPages, TabsFollowTheKindOfItemInPriorityOrder) {
  struct TCase {
    const char* name;
    TRef<IPlaylistItem> item;
    std::vector<std::string> tabs;
  } cases[] = {
      {"file", fHost.FileItem(fHost.Path("song.mp3")), {"General", "Audio File", "Playback", "Attributes", "Cue Editor"}},
      {"http stream", fHost.StreamItem("http://radio.example/live"), {"General", "Stream", "Playback", "Attributes", "Cue Editor"}},
      {"silence", Silence(5), {"General", "Playback", "Attributes", "Cue Editor"}},
      {"container", Container({"One"}), {"General", "Container Content", "Playback", "Attributes", "Cue Editor"}},
      {"region container", TRef<IPlaylistItem>(CreateRegionContainerPlaylistItem(fHost.Data()).Get()),
       {"General", "Playback", "Attributes", "Cue Editor"}},
      {"command", TRef<IPlaylistItem>(MakeRef<TCommandPlaylistItem>(fHost.Data()).Get()), {"General", "Playback", "Attributes"}},
  };
  for (const TCase& c : cases) {
    auto form = NewEditor(c.item);
    EXPECT_EQ(VisibleTabs(form.get()), c.tabs) << c.name;
  }
}

// The box shows whole seconds while the item may hold a fraction, so an unchanged box must not be
// written back. 180.4 is shown as "00:03:00"; saving that text would cut the item to 180. An
// edited "4:5" is 4 * 60 + 5 = 245, and "61,5" becomes "00:01:01", which saves 61 and not 61.5.
TEST_F(ItemEditorPages, DurationIsSavedOnlyWhenEditedAndRefusedWhenItIsNoDuration) {
  using TPage = gui::TGeneralEditPlaylistItemPageForm;
  struct TCase {
    const char* name;
    bool editable;         // a silence edits its duration, a command does not
    const char* typed;     // null: left untouched
    const char* shown;     // the box after it was left
    double saved;          // the item's duration after OK
    bool accepted;
  } cases[] = {
      {"untouched keeps the fraction", true, nullptr, "00:03:00", 180.4, true},
      {"edited", true, "4:5", "00:04:05", 245, true},
      {"user's decimal comma", true, "61,5", "00:01:01", 61, true},
      {"typed back to the shown text", true, "00:03:00", "00:03:00", 180.4, true},
      {"no duration", true, "abc", "abc", 180.4, false},
      {"disabled box", false, "9:00", "9:00", 180.4, true},
  };
  for (const TCase& c : cases) {
    fDialogs.clear();
    TRef<IPlaylistItem> item =
        c.editable ? Silence(180.4) : TRef<IPlaylistItem>(MakeRef<TCommandPlaylistItem>(fHost.Data()).Get());
    // Silence() sets the duration while creating its item; the command needs it set here so that
    // both kinds start from the same 180.4.
    if (!c.editable) item->SetDuration(180.4);
    auto form = NewEditor(item);
    TPage* page = PageOf<TPage>(form.get());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->DurationEdit()->text(), "00:03:00") << c.name;
    EXPECT_EQ(page->DurationEdit()->isEnabled(), c.editable) << c.name;
    if (c.typed) {
      page->DurationEdit()->setText(c.typed);
      // Setting the text in code moves no focus, so the handler for leaving the box is called
      // directly. It is what turns "4:5" into "00:04:05" and leaves "abc" as typed.
      page->DurationExit();
    }
    EXPECT_EQ(page->DurationEdit()->text().toStdString(), c.shown) << c.name;
    // The form has to be visible before OK, otherwise the check on isVisible below could not tell
    // a closed editor from one never opened.
    form->show();
    form->OkButton()->click();
    EXPECT_DOUBLE_EQ(item->GetDuration(), c.saved) << c.name;
    EXPECT_EQ(form->isVisible(), !c.accepted) << c.name << ": a refused save keeps the editor open";
    if (!c.accepted) {
      // ASSERT and not EXPECT, because the next lines read fDialogs[0] and an empty list would
      // make that invalid.
      ASSERT_EQ(fDialogs.size(), 1u) << c.name;
      EXPECT_NE(fDialogs[0].find("Duration"), std::string::npos) << fDialogs[0];
      EXPECT_NE(fDialogs[0].find("abc"), std::string::npos) << fDialogs[0];
      // Corrected, the same editor saves.
      page->DurationEdit()->setText("00:02:00");
      form->OkButton()->click();
      EXPECT_DOUBLE_EQ(item->GetDuration(), 120) << c.name;
    }
  }
}

// Follows one item through a full edit: what reaches the clone at once, what waits for OK, and
// what is never written. A second editor on the saved item then checks that a colour can be taken
// away again.
TEST_F(ItemEditorPages, GeneralPageEditsTheCloneAndSavesItsFields) {
  using TPage = gui::TGeneralEditPlaylistItemPageForm;
  TRef<IPlaylistItem> item = fHost.FileItem(fHost.Path("song.mp3"));
  item->SetTitle("Old");
  item->SetDatabaseID("17");
  item->GetAttributes()->AddValue("Mood", "calm");
  item->GetAttributes()->AddValue("Tempo", "slow");
  auto form = NewEditor(item);
  form->show();
  TPage* page = PageOf<TPage>(form.get());
  EXPECT_EQ(page->InternalIDEdit()->text(), "17");
  EXPECT_TRUE(page->InternalIDEdit()->isReadOnly());

  // Title and artist reach the clone at each key, and the caption follows.
  page->TitleEdit()->clear();
  // Sends real key events, so the page's reaction to typing is tested and not just a changed text.
  QTest::keyClicks(page->TitleEdit(), "New");
  EXPECT_EQ(form->ClonedItem()->GetTitle(), "New");
  QTest::keyClicks(page->ArtistEdit(), "Band");
  EXPECT_EQ(form->ClonedItem()->GetArtist(), "Band");
  // The caption may follow a little later than the clone, so events are processed until it
  // matches.
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return form->windowTitle() == "New - Band"; }))
      << form->windowTitle().toStdString();
  EXPECT_EQ(item->GetTitle(), "Old");

  // Colour: Select takes the dialog's colour, Clear goes back to none.
  EXPECT_EQ(page->ColorPanel()->text(), "(not set)");
  EXPECT_FALSE(page->ColorClearButton()->isEnabled());
  // Holds the colour the page passed to the dialog. It starts empty, so a dialog that was never
  // opened differs from one opened with clNone.
  std::optional<TColor> offered;
  gui::SetColorDialogProvider([&](TColor iStart) -> std::optional<TColor> {
    offered = iStart;
    return TColor(0x0000FF);
  });
  page->ColorSelectClick();
  // With no colour set, the dialog is started with clNone.
  EXPECT_EQ(offered, std::optional<TColor>(clNone));
  EXPECT_EQ(page->PanelColor(), 0x0000FF);
  EXPECT_EQ(page->ColorPanel()->text(), "");
  EXPECT_TRUE(page->ColorClearButton()->isEnabled());
  // An empty answer stands for Cancel, and the page has to keep the colour chosen before.
  gui::SetColorDialogProvider([](TColor) -> std::optional<TColor> { return std::nullopt; });
  page->ColorSelectClick();
  EXPECT_EQ(page->PanelColor(), 0x0000FF) << "Cancel keeps the colour";

  // The entries of the box stand in the order of the enum, so the enum value serves as the index.
  page->TypeBox()->setCurrentIndex(static_cast<int>(pitJingle));
  page->EndingEdit()->setText("fade");
  page->ExternalIDEdit()->setText("EXT-9");
  page->CommentEdit()->setPlainText("Two\nlines");
  // Read-only stops only the user's typing, so the text can still be changed in code. The item
  // must keep "17" after the save all the same.
  page->InternalIDEdit()->setText("99");
  // The attribute editor's values replace the list once: General empties it, Attributes fills it.
  auto* attributes = PageOf<gui::TAttributesEditPlaylistItemPageForm>(form.get());
  // The list is taken from the editor, changed and handed back, so "Tempo" stays in it and only
  // "Mood" gets a new value.
  TRef<IStrings> values = attributes->AttributesEditor()->GetValues();
  values->SetValue("Mood", "happy");
  attributes->AttributesEditor()->SetValues(values);
  form->OkButton()->click();

  EXPECT_EQ(item->GetTitle(), "New");
  EXPECT_EQ(item->GetItemType(), pitJingle);
  EXPECT_EQ(item->GetEndType(), "fade");
  EXPECT_EQ(item->GetExternalID(), "EXT-9");
  EXPECT_EQ(item->GetComment(), "Two\nlines");
  EXPECT_EQ(item->GetColor(), 0x0000FF);
  EXPECT_EQ(item->GetDatabaseID(), "17") << "the internal ID is never written";
  // Two entries, one for each name. If the saved values were added to the old ones without
  // emptying the list, there would be more.
  EXPECT_EQ(item->GetAttributes()->GetCount(), 2);
  EXPECT_EQ(item->GetAttributes()->GetValue("Mood"), "happy");
  EXPECT_EQ(item->GetAttributes()->GetValue("Tempo"), "slow");

  // Clear saves no colour.
  auto again = NewEditor(item);
  TPage* second = PageOf<TPage>(again.get());
  EXPECT_TRUE(second->ColorClearButton()->isEnabled());
  second->ColorClearClick();
  EXPECT_EQ(second->ColorPanel()->text(), "(not set)");
  again->show();
  again->OkButton()->click();
  EXPECT_EQ(item->GetColor(), clNone);
}

// An embedded icon keeps the bare file name together with the file's bytes; a referenced one keeps
// the full path and no data. Both go to the clone.
TEST_F(ItemEditorPages, IconIsEmbeddedWithShiftReferencedWithoutAndCleared) {
  using TPage = gui::TGeneralEditPlaylistItemPageForm;
  const std::string picture = PictureFile("logo.png", true);
  const std::string broken = PictureFile("broken.png", false);
  TRef<IPlaylistItem> item = fHost.Dummy("Jingle");
  auto form = NewEditor(item);
  form->show();
  TPage* page = PageOf<TPage>(form.get());
  TRef<IPlaylistItem> clone = form->ClonedItem();
  EXPECT_EQ(page->IconPanel()->text(), "(not set)");
  EXPECT_FALSE(page->IconClearButton()->isEnabled());

  // The cases run in this order on one editor. The last one expects the path and the empty data
  // left by the second, which shows that a failed choice replaces nothing.
  struct TCase {
    const char* name;
    Qt::KeyboardModifiers modifiers;
    std::string file;
    std::string iconFilename;
    int64_t dataSize;
  } cases[] = {
      {"Shift embeds", Qt::ShiftModifier, picture, "logo.png", static_cast<int64_t>(fs::file_size(picture))},
      {"plain click references", Qt::NoModifier, picture, picture, 0},
      {"a file that does not decode changes nothing", Qt::ShiftModifier, broken, picture, 0},
  };
  for (const TCase& c : cases) {
    fDialogs.clear();
    AnswerFileDialog(c.file);
    // The modifier travels with the click event, so the button has to be clicked here; calling a
    // handler would lose the Shift key.
    QTest::mouseClick(page->IconSelectButton(), Qt::LeftButton, c.modifiers);
    EXPECT_EQ(clone->GetIconFilename(), c.iconFilename) << c.name;
    EXPECT_EQ(clone->GetIconData()->GetSize(), c.dataSize) << c.name;
    // The picture that cannot be decoded brings exactly one message; the two good choices bring
    // none.
    EXPECT_EQ(fDialogs.size(), c.file == broken ? 1u : 0u) << c.name;
    EXPECT_TRUE(page->IconClearButton()->isEnabled()) << c.name;
    // A picture is still shown after the broken file too, namely the one from the case before.
    EXPECT_FALSE(page->IconPanel()->pixmap().isNull()) << c.name;
  }
  // Stops the test before fFileRequests[0] is read if no file dialog was asked for.
  ASSERT_FALSE(fFileRequests.empty());
  EXPECT_EQ(fFileRequests[0].Title, "Select Icon");
  EXPECT_NE(fFileRequests[0].Filters[0].find("*.png"), std::string::npos);
  EXPECT_EQ(item->GetIconFilename(), "") << "the original waits for OK";

  page->IconClearClick();
  EXPECT_EQ(clone->GetIconFilename(), "");
  EXPECT_FALSE(clone->GetIconData()->HasData());
  EXPECT_EQ(page->IconPanel()->text(), "(not set)");
  EXPECT_FALSE(page->IconClearButton()->isEnabled());
}

// The time and "hourly" can be set for hard and soft timing, the time frame only for soft. The
// second half saves soft timing several times and loads it back.
TEST_F(ItemEditorPages, TimingControlsFollowTheTimingAndSave) {
  using TPage = gui::TPlaybackEditPlaylistItemPageForm;
  TRef<IPlaylistItem> item = Silence(30);
  auto form = NewEditor(item);
  TPage* page = PageOf<TPage>(form.get());
  struct TCase {
    TTiming timing;
    bool picker, timeFrame;
  } cases[] = {{timNormal, false, false},
               {timHard, true, false},
               {timSoft, true, true},
               {timBacktimed, false, false},
               {timExcluded, false, false}};
  for (const TCase& c : cases) {
    // The order of the entries in the box has to match TTiming, since its value is used as the
    // index. All cases use the same page, so a control must also be disabled again, as after
    // timSoft.
    page->TimingBox()->setCurrentIndex(static_cast<int>(c.timing));
    EXPECT_EQ(page->FixTimePicker()->isEnabled(), c.picker) << TEnum<TTiming>::ToKey(c.timing);
    EXPECT_EQ(page->HourlyCheck()->isEnabled(), c.picker) << TEnum<TTiming>::ToKey(c.timing);
    EXPECT_EQ(page->TimeFrameEdit()->isEnabled(), c.timeFrame) << TEnum<TTiming>::ToKey(c.timing);
  }

  // Empty or unreadable text saves a frame of 0. All three saves go to the same item, and "hourly"
  // changes from on to off to on, so the option has to be both set and removed. The last one
  // leaves 45 for the reload below.
  struct TSave {
    const char* frame;
    bool hourly;
    int32_t savedFrame;
  } saves[] = {{"", true, 0}, {"abc", false, 0}, {"45", true, 45}};
  for (const TSave& s : saves) {
    auto editor = NewEditor(item);
    TPage* p = PageOf<TPage>(editor.get());
    p->TimingBox()->setCurrentIndex(static_cast<int>(timSoft));
    p->FixTimePicker()->setTime(QTime(14, 30, 15));
    p->HourlyCheck()->setChecked(s.hourly);
    p->TimeFrameEdit()->setText(s.frame);
    editor->show();
    editor->OkButton()->click();
    EXPECT_EQ(item->GetTiming(), timSoft);
    EXPECT_EQ(item->GetFixTimeFrame(), s.savedFrame) << s.frame;
    EXPECT_EQ(item->GetOptions().Contains(pioHourlyFixTime), s.hourly) << s.frame;
    // The fixed time is stored as a fraction of a day: 14:30:15 is 52215 seconds, or about 0.604.
    // Multiplying by 86400 gives seconds back, and the small tolerance allows for rounding.
    EXPECT_NEAR(item->GetFixTime() * 86400, 14 * 3600 + 30 * 60 + 15, 0.01);
  }
  // Loaded again: the frame, the time and "hourly".
  auto reloaded = NewEditor(item);
  TPage* p = PageOf<TPage>(reloaded.get());
  EXPECT_EQ(p->TimeFrameEdit()->text(), "45");
  EXPECT_EQ(p->FixTimePicker()->time(), QTime(14, 30, 15));
  EXPECT_TRUE(p->HourlyCheck()->isChecked());
}

// "Hourly" is an item option but has its own check box beside the time, so the list must not show
// it a second time. The captions are compared in full, which fixes their order as well.
TEST_F(ItemEditorPages, OptionsListLeavesHourlyToItsBoxAndSavesTheChecks) {
  using TPage = gui::TPlaybackEditPlaylistItemPageForm;
  TRef<IPlaylistItem> item = Silence(30);
  // One option that appears in the list and one that does not, so both ways of loading are
  // covered.
  item->SetOptions({pioLinked, pioHourlyFixTime});
  auto form = NewEditor(item);
  TPage* page = PageOf<TPage>(form.get());
  const std::vector<std::string> expected = {
      "Exclude from logging", "Skip in automation mode", "Fade out all other players in automation mode",
      "Don't fade out in automation", "Don't fade out in automation when after Start Next",
      "Avoid overlap with previous item", "Set internal clock to fixed time when started", "Always fade out on STOP",
      "Linked to next item", "Don't move to history", "Do not prebuffer", "Do not use File Manager",
      "Extra handling for VBR files", "Expand variables in URL/filename", "Don't automatically update duration field",
      "Never consider as erroneous during error check", "Always consider as erroneous during error check"};
  std::vector<std::string> captions, checked;
  for (int i = 0; i < page->OptionsList()->count(); ++i) {
    captions.push_back(page->OptionsList()->item(i)->text().toStdString());
    if (page->OptionsList()->item(i)->checkState() == Qt::Checked) checked.push_back(captions.back());
  }
  EXPECT_EQ(captions, expected);
  EXPECT_EQ(checked, std::vector<std::string>{"Linked to next item"});
  EXPECT_TRUE(page->HourlyCheck()->isChecked());

  // Row 0 is "Exclude from logging" and row 8 "Linked to next item", as in the expected captions
  // above.
  page->OptionsList()->item(0)->setCheckState(Qt::Checked);
  page->OptionsList()->item(8)->setCheckState(Qt::Unchecked);
  page->HourlyCheck()->setChecked(false);
  form->show();
  form->OkButton()->click();
  // The whole set is compared: the newly checked option is in it, and both options the item
  // started with must be gone.
  EXPECT_TRUE(item->GetOptions() == TPlaylistItemOptions{pioNoLogging});
}

// Covers four items in separate blocks, from one with every setting enabled down to one where the
// whole group is disabled.
TEST_F(ItemEditorPages, SettingsFollowWhatTheItemCanPlay) {
  using TPage = gui::TPlaybackEditPlaylistItemPageForm;
  // Amplification: typed text in either decimal form, the arrows round to whole dB.
  {
    TRef<IPlaylistItem> item = Silence(30);
    item->SetAmplification(2.6f);
    auto form = NewEditor(item);
    TPage* page = PageOf<TPage>(form.get());
    TRef<IPlaylistItem> clone = form->ClonedItem();
    EXPECT_EQ(page->AmplificationEdit()->text(), "2.60");
    // The arrows round first and then step by one: 2.6 becomes 3, so up gives 4 and down gives 2.
    page->AmplificationUp();
    EXPECT_EQ(page->AmplificationEdit()->text(), "4.00");
    EXPECT_FLOAT_EQ(clone->GetAmplification(), 4.0f);
    // Sets the clone back behind the page's back, while the box still reads "4.00". Down then has
    // to give 2.00, which shows that the arrows start from the clone's value; from the text it
    // would be 3.00.
    clone->SetAmplification(2.6f);
    page->AmplificationDown();
    EXPECT_EQ(page->AmplificationEdit()->text(), "2.00");
    struct TTyped {
      const char* text;
      const char* shown;
      float value;
    } typed[] = {{"2.5", "2.50", 2.5f}, {"2,5", "2.50", 2.5f}, {"x", "0.00", 0.0f}, {"-3.25", "-3.25", -3.25f}};
    // Leaving the box writes the value to the clone and shows it with two decimals. Text that is
    // no number counts as 0 and does not keep the previous value.
    for (const TTyped& t : typed) {
      page->AmplificationEdit()->setText(t.text);
      page->AmplificationExit();
      EXPECT_EQ(page->AmplificationEdit()->text().toStdString(), t.shown) << t.text;
      EXPECT_FLOAT_EQ(clone->GetAmplification(), t.value) << t.text;
    }
    EXPECT_FLOAT_EQ(item->GetAmplification(), 2.6f) << "the original waits for OK";
    EXPECT_FALSE(page->NormalizeButton()->isEnabled()) << "no auto-cue engine";
  }
  // Fade, tempo and pitch of a cueable item.
  {
    TRef<IPlaylistItem> item = Silence(30);
    // The item keeps the fade in seconds and the box shows milliseconds: 0.7 is shown as 700, and
    // 1500 is saved as 1.5.
    item->SetFadeDuration(0.7);
    item->SetTempo(4.4f);
    auto form = NewEditor(item);
    TPage* page = PageOf<TPage>(form.get());
    EXPECT_EQ(page->FadeBox()->value(), 700);
    EXPECT_EQ(page->TempoBox()->value(), 4);
    EXPECT_TRUE(page->TempoBox()->isEnabled());
    page->FadeBox()->setValue(1500);
    page->PitchBox()->setValue(-12);
    EXPECT_FLOAT_EQ(form->ClonedItem()->GetPitch(), -12.0f) << "pitch reaches the clone at once";
    form->show();
    form->OkButton()->click();
    EXPECT_DOUBLE_EQ(item->GetFadeDuration(), 1.5);
    EXPECT_FLOAT_EQ(item->GetPitch(), -12.0f);
    // The tempo box holds whole numbers, so 4.4 is loaded as 4 and the save writes 4 although
    // nobody touched the box.
    EXPECT_FLOAT_EQ(item->GetTempo(), 4.0f);
  }
  // Not cueable: tempo and pitch disabled at 0; not playable: no settings at all.
  {
    TRef<IPlaylistItem> playable(MakeRef<TInfiniteStreamPlaylistItem>(fHost.Data()).Get());
    // Makes sure the item is still of the kind this block is about; without that the disabled
    // boxes would prove nothing.
    ASSERT_TRUE(playable->IsPlayable() && !playable->IsCueable());
    auto form = NewEditor(playable);
    TPage* page = PageOf<TPage>(form.get());
    EXPECT_TRUE(page->SettingsGroup()->isEnabled());
    EXPECT_FALSE(page->TempoBox()->isEnabled());
    EXPECT_FALSE(page->PitchBox()->isEnabled());
    EXPECT_EQ(page->TempoBox()->value(), 0);
    EXPECT_EQ(page->PitchBox()->value(), 0);
    form->show();
    form->OkButton()->click();
    // The disabled boxes must not stand in the way of saving: OK closes the editor.
    EXPECT_FALSE(form->isVisible());
  }
  {
    TRef<IPlaylistItem> command(MakeRef<TCommandPlaylistItem>(fHost.Data()).Get());
    auto form = NewEditor(command);
    EXPECT_FALSE(PageOf<TPage>(form.get())->SettingsGroup()->isEnabled());
  }
}

TEST_F(ItemEditorPages, NormalizeNeedsAnEngineAndAFile) {
  using TPage = gui::TPlaybackEditPlaylistItemPageForm;
  TRef<IPlaylistItem> file = fHost.FileItem(fHost.Path("song.mp3"));
  // The temporary editor lives until the whole expression has been evaluated, so the page is still
  // there when its button is asked.
  EXPECT_FALSE(PageOf<TPage>(NewEditor(file).get())->NormalizeButton()->isEnabled()) << "no engine";
  // Registered only now, after the check without an engine. Editors opened from here on can find
  // it.
  fHost.Instance->GetFactory()->RegisterClass(IAutoCueEngine::IID, CreateAdapter<TPageAutoCueEngine>(), 0);
  EXPECT_FALSE(PageOf<TPage>(NewEditor(Silence(5)).get())->NormalizeButton()->isEnabled()) << "no file";
  auto form = NewEditor(file);
  TPage* page = PageOf<TPage>(form.get());
  ASSERT_TRUE(page->NormalizeButton()->isEnabled());
  // The counter is global and would keep runs from earlier tests of the same process.
  gNormalizeRuns = 0;
  page->NormalizeClick();
  EXPECT_EQ(gNormalizeRuns, 1);
  EXPECT_FLOAT_EQ(form->ClonedItem()->GetAmplification(), -3.0f) << "the clone is normalised";
  EXPECT_EQ(page->AmplificationEdit()->text(), "-3.00");
  // The original keeps its 0 because OK was not pressed.
  EXPECT_FLOAT_EQ(file->GetAmplification(), 0.0f);
}

// The custom colours of QColorDialog are shared by the whole process. Opening an editor loads them
// from the preferences, and closing it writes them back.
TEST_F(ItemEditorPages, CustomColorsComeFromAndGoBackToThePreferences) {
  // The text holds blue, green and red in that order, so "0000FF" is pure red. ColorA belongs to
  // slot 0, ColorB to slot 1, and so on.
  fHost.Config().WriteString("preferences", "CustomColors", "ColorA", "0000FF");
  fHost.Config().WriteString("preferences", "CustomColors", "ColorB", "not a colour");
  // Gives slot 1 a known value beforehand, so the test can see that the unreadable ColorB left it
  // alone.
  QColorDialog::setCustomColor(1, QColor(Qt::white));
  {
    auto form = NewEditor(fHost.Dummy("Any"));
    EXPECT_EQ(QColorDialog::customColor(0), QColor(255, 0, 0));
    EXPECT_EQ(QColorDialog::customColor(1), QColor(Qt::white)) << "a line that is no colour is skipped";
    // Changed while the editor is open. The closing brace destroys the editor, and only then can
    // the new colour be found in the preferences.
    QColorDialog::setCustomColor(2, QColor(0x12, 0x34, 0x56));
  }
  EXPECT_EQ(fHost.Config().ReadString("preferences", "CustomColors", "ColorA", ""), "0000FF");
  // Red 12, green 34 and blue 56 come out in reverse order as "563412".
  EXPECT_EQ(fHost.Config().ReadString("preferences", "CustomColors", "ColorC", ""), "563412");
}

// Runs once with Cancel and once with OK. The same change must be dropped the first time and reach
// the original the second time.
TEST_F(ItemEditorPages, ActionListsAreEditedOnTheClone) {
  using TPage = gui::TPlaybackEditPlaylistItemPageForm;
  for (bool ok : {false, true}) {
    TRef<IPlaylistItem> item = Silence(30);
    auto form = NewEditor(item);
    TPage* page = PageOf<TPage>(form.get());
    TRef<IPlaylistItem> clone = form->ClonedItem();
    // The editors must hold the clone's own list objects, so an action added there is already in
    // the clone and needs no copying by the page.
    ASSERT_EQ(page->StartActionsEditor()->ActionList().Get(), clone->GetStartActions().Get());
    ASSERT_EQ(page->StopActionsEditor()->ActionList().Get(), clone->GetStopActions().Get());
    auto action = MakeRef<TExecuteCommandAction>(fHost.Data());
    page->StopActionsEditor()->ActionList()->Add(TRef<IInterface>(static_cast<IAction*>(action.Get())));
    form->show();
    if (ok) {
      form->OkButton()->click();
    } else {
      form->CancelClick();
      // Called by hand to check that releasing the item also takes the list away from the action
      // editor.
      page->ReleaseItem();
      EXPECT_FALSE(page->StopActionsEditor()->ActionList()) << "a released page shows no list";
    }
    EXPECT_EQ(item->GetStopActions()->GetCount(), ok ? 1 : 0) << (ok ? "OK" : "Cancel");
    EXPECT_EQ(item->GetStartActions()->GetCount(), 0);
  }
}

// Each page is checked with a change made through its own control and a save through the editor,
// then read back from the original item.
TEST_F(ItemEditorPages, ContainerStreamAndFilePagesEditTheirParts) {
  // Container content: the view shows the clone's list; Cancel leaves the original's.
  for (bool ok : {false, true}) {
    TRef<IPlaylistItem> item = Container({"One", "Two"});
    auto form = NewEditor(item);
    auto* page = PageOf<gui::TContainerEditPlaylistItemPageForm>(form.get());
    TRef<IPlaylist> shown = page->ContentView()->GetPlaylist();
    ASSERT_TRUE(shown);
    // The view works on the clone's list itself. Deleting the first part there removes "One" from
    // the clone, and OK leaves the original with "Two" only.
    EXPECT_EQ(shown.Get(), Supports<IContainerPlaylistItem>(form->ClonedItem())->GetPlaylist().Get());
    EXPECT_TRUE(page->ContentView()->header()->isSectionHidden(static_cast<int>(gui::TTextPlaylistTreeViewColumn::colTime)));
    shown->Delete(0);
    form->show();
    if (ok)
      form->OkButton()->click();
    else
      form->CancelClick();
    const std::vector<std::string> expected = ok ? std::vector<std::string>{"Two"} : std::vector<std::string>{"One", "Two"};
    EXPECT_EQ(test::ItemTitles(Supports<IContainerPlaylistItem>(item)->GetPlaylist()), expected);
  }

  // Stream address and file names round-trip.
  TRef<IPlaylistItem> stream = fHost.StreamItem("http://radio.example/a");
  {
    auto form = NewEditor(stream);
    auto* page = PageOf<gui::TStreamEditPlaylistItemPageForm>(form.get());
    EXPECT_EQ(page->URLEdit()->text(), "http://radio.example/a");
    page->URLEdit()->setText("http://radio.example/b");
    form->show();
    form->OkButton()->click();
    EXPECT_EQ(Supports<IURLPlaylistItem>(stream)->GetURL(), "http://radio.example/b");
  }
  TRef<IPlaylistItem> file = fHost.FileItem(fHost.Path("a.mp3"));
  // The backup name can be seen but not edited, and it must survive a save that changes the main
  // file name.
  Supports<IFilePlaylistItem>(file)->SetBackupFilename(fHost.Path("backup.mp3"));
  {
    auto form = NewEditor(file);
    auto* page = PageOf<gui::TFileEditPlaylistItemPageForm>(form.get());
    EXPECT_EQ(page->FilenameEdit()->text().toStdString(), fHost.Path("a.mp3"));
    EXPECT_EQ(page->BackupFilenameEdit()->text().toStdString(), fHost.Path("backup.mp3"));
    EXPECT_TRUE(page->BackupFilenameEdit()->isReadOnly());
    page->FilenameEdit()->setText(QString::fromStdString(fHost.Path("b.mp3")));
    form->show();
    form->OkButton()->click();
    EXPECT_EQ(Supports<IFilePlaylistItem>(file)->GetFilename(), fHost.Path("b.mp3"));
    EXPECT_EQ(Supports<IFilePlaylistItem>(file)->GetBackupFilename(), fHost.Path("backup.mp3"));
  }
}

// First the plain editor without a handler, then the probe in its place, to follow each call
// between the page and the editor it hosts.
TEST_F(ItemEditorPages, CueEditorPageHostsThePreferredEditorAndAnswersItsRequests) {
  using TPage = gui::TCueEditorEditPlaylistItemPageForm;
  // The core GUI's plain editor is there from the start; without a handler the page still answers.
  {
    auto form = NewEditor(Silence(10));
    TPage* page = PageOf<TPage>(form.get());
    EXPECT_NE(dynamic_cast<gui::TTextCueEditorForm*>(page->CueEditor()), nullptr);
    // Takes away any handler already set, so the request has nobody to go to.
    page->OnWantSourceControl = nullptr;
    // The request has to end in an EMessage; the line after it is reached only if nothing was
    // thrown, and reports that.
    try {
      page->GetPFLSourceControl();
      ADD_FAILURE() << "no handler: an error";
    } catch (const EMessage& e) {
      EXPECT_STREQ(e.what(), "WantSourceControl not set");
    }
  }
  // Has to be registered before the editor below is built, since that is when its page is expected
  // to pick a cue editor.
  fHost.Instance->GetFactory()->RegisterClass(gui::ICueEditor::IID, gui::InstanceFormAdapterOf<TPageProbeCueEditor>(), 0);
  TRef<IPlaylistItem> item = Silence(10);
  auto form = NewEditor(item);
  TPage* page = PageOf<TPage>(form.get());
  auto* probe = dynamic_cast<TPageProbeCueEditor*>(page->CueEditor());
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->Item.Get(), form->ClonedItem().Get());
  ASSERT_TRUE(probe->WantSourceControl);
  int asked = 0;
  // This handler only counts and hands over no preview, so the request is checked on its own,
  // apart from what it returns.
  page->OnWantSourceControl = [&] { ++asked; };
  probe->WantSourceControl();
  EXPECT_EQ(asked, 1);
  page->ReleaseFile();
  EXPECT_EQ(probe->Releases, 1);
  // The preview handed to the page reaches the editor, and goes with the item.
  TRef<ISourceControl> preview(
      MakeRef<test::TPanelSourceControl>(fHost.Data(), MakeRef<test::TPanelSource>(fHost.Data(), item)).Get());
  page->SetSourceControl(preview);
  EXPECT_EQ(probe->Control.Get(), preview.Get());
  // Releasing the item must clear both references in the editor, so that it holds on to neither
  // the clone nor the preview.
  page->ReleaseItem();
  EXPECT_EQ(probe->Item, nullptr);
  EXPECT_EQ(probe->Control, nullptr);
}

TEST_F(ItemEditorPages, CueEditorPageOpensTheGraphicalEditorWhenRegisteredElseThePlainOne) {
  using TPage = gui::TCueEditorEditPlaylistItemPageForm;
  // The plain editor comes with the core GUI module.
  IFactory& factory = *fHost.Instance->GetFactory();
  // The plain pass has to come first: the graphical editor stays registered in this test's factory
  // once it has been added.
  for (const bool graphical : {false, true}) {
    SCOPED_TRACE(graphical ? "graphical" : "plain");
    // As the graphical cueing module registers it while it is loaded.
    if (graphical)
      factory.RegisterClass(gui::ICueEditor::IID, gui::InstanceFormAdapterOf<gui::TGraphicalCueEditorForm>(), 0);
    TRef<IPlaylistItem> item = Silence(10);
    auto form = NewEditor(item);
    TPage* page = PageOf<TPage>(form.get());
    // The common base class lets both passes run the same checks; only the cast to the graphical
    // form tells them apart.
    auto* editor = dynamic_cast<gui::TBaseCueEditorForm*>(page->CueEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(dynamic_cast<gui::TGraphicalCueEditorForm*>(editor) != nullptr, graphical);
    EXPECT_EQ(editor->Item().Get(), form->ClonedItem().Get());
    EXPECT_EQ(editor->windowTitle().toStdString(), "Cue Editor - " + FormatArtistTitle(form->ClonedItem()));
    // Play asks the page, which has the dialog make its preview and hands it on.
    TRef<ISourceControl> preview(
        MakeRef<test::TPanelSourceControl>(fHost.Data(), MakeRef<test::TPanelSource>(fHost.Data(), item)).Get());
    // The preview is not returned but handed over through SetSourceControl while the handler runs,
    // so the page has it when the request comes back.
    page->OnWantSourceControl = [&] { page->SetSourceControl(preview); };
    // One click goes the whole way: the editor asks the page, the page calls the handler, and the
    // control set there arrives in the editor.
    editor->PlayClick();
    EXPECT_EQ(editor->SourceControl().Get(), preview.Get());
    page->ReleaseItem();
    EXPECT_EQ(editor->Item(), nullptr);
  }
}

// Goes through the tabs of one file editor and then opens a container. Each tab is chosen with
// ShowPage first, because Screenshot takes whatever tab is current.
TEST_F(ItemEditorPages, Screenshots) {
  TRef<IPlaylistItem> file = fHost.FileItem(fHost.Path("Morning Song.mp3"));
  file->SetTitle("Morning Song");
  file->SetArtist("The Band");
  file->SetDuration(201.5);
  // Colours are written with blue first, so this is red FF, green C0 and blue 80.
  file->SetColor(0x80C0FF);
  file->GetAttributes()->AddValue("Mood", "bright");
  auto form = NewEditor(file);
  ShowPage<gui::TGeneralEditPlaylistItemPageForm>(form.get());
  Screenshot(form.get(), "item_page_general.png");
  ShowPage<gui::TFileEditPlaylistItemPageForm>(form.get());
  Screenshot(form.get(), "item_page_audio_file.png");
  ShowPage<gui::TAttributesEditPlaylistItemPageForm>(form.get());
  Screenshot(form.get(), "item_page_attributes.png");
  ShowPage<gui::TPlaybackEditPlaylistItemPageForm>(form.get());
  Screenshot(form.get(), "item_page_playback.png");

  auto container = NewEditor(Container({"News intro", "Headlines", "Weather"}));
  ShowPage<gui::TContainerEditPlaylistItemPageForm>(container.get());
  Screenshot(container.get(), "item_page_container.png");
}

}  // namespace
}  // namespace tarvok
