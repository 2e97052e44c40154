// Tests of the music-template editor over a schema-22 SQLite library: the folder list and block tabs,
// folder entries on the working block and Cancel, the file format choice, the import-style rules,
// the tree texts, and the two entry dialogs.
#include "gui/database/db_music_template_editor.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "classes/factory.h"
#include "classes/standard_attributes.h"
#include "database_gui_fixture.h"
#include "gui/base/file_dialogs.h"
#include "gui/database/db_routines.h"
#include "playlist/m3u_filters.h"
#include "playlist/scheduler_imports.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_transition_template.h"
#include "services/module.h"

namespace tarvok::test {
namespace {

using gui::TDBAdminMusicTemplateEditForm;

// Renders the form off its own widget tree and stores it as a PNG under the build directory's
// screenshots folder. A failed save is only an EXPECT, so the calling test goes on.
void MusicScreenshot(QWidget* iForm, const std::string& iName) {
  iForm->show();
  // The pending show and layout events have to run before the grab, or the picture could miss the
  // final layout.
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
}

// Gives each test the importers, entry classes and dialogs the editor looks up, plus two nested
// folders. The base fixture's SetUp has to run first, because the factory and DB used here come
// from it.
class MusicTemplateEditorTest : public DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    IFactory& factory = *Host.Instance->GetFactory();
    // Registers an importer only when no listed one has the same class ID. A second registration
    // would put the format into the list twice and shift the indexes that FormatIndex returns.
    auto ensure = [&factory](const std::string& iID, TRef<IFactoryClass> iClass) {
      for (const TRef<IFactoryClass>& c : factory.GetClasses(IPlaylistImporter::IID))
        if (c->GetClassID() == iID) return;
      factory.RegisterClass(IPlaylistImporter::IID, iClass, 0);
    };
    ensure("M3U", CreateAdapter<TM3UPlaylistImporter>());
    ensure("MusicMaster", CreateAdapter<TMusicMasterPlaylistImporter>());
    factory.RegisterClass(IDBMusicBlockConfigItem::IID, CreateAdapter<TDBMusicBlockConfigItem>(), 0);
    factory.RegisterClass(IDBTransitionRule::IID, CreateAdapter<TDBTransitionRule>(), 0);
    gui::InstallDBMusicTemplateDialogs();
    RunModuleRegistrations("DBLite", factory);
    RockID = DB->CreateFolder("Rock", "");
    // Rock's ID is passed as the parent, so Classic is one level down and its line in the editor
    // reads "-- Classic".
    ClassicID = DB->CreateFolder("Classic", RockID);
  }

  // The template exists only in memory with a name set; tests add further fields before they open
  // the form.
  TRef<TDBMusicTemplate> NewMusic() {
    TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(Host.Data());
    music->SetField("Name", Variant("Morning"));
    return music;
  }
  // The form has no parent widget, so the returned pointer owns it. The wait matters because the
  // folder list is not sure to be filled when the constructor returns, and FolderLine would then
  // give -1.
  std::unique_ptr<TDBAdminMusicTemplateEditForm> Open(const TRef<TDBMusicTemplate>& iMusic) {
    std::unique_ptr<TDBAdminMusicTemplateEditForm> form(gui::MakeForm<TDBAdminMusicTemplateEditForm>(
        nullptr, TRef<IDBMusicTemplate>(iMusic.Get()), Connection(), Host.Data()));
    EXPECT_TRUE(WaitUntil([&form] { return form->FoldersLoaded(); }));
    return form;
  }
  // Compares the whole line, including the "-- " marks for depth, and returns its row or -1.
  // Callers pass the result straight on as a row.
  int FolderLine(TDBAdminMusicTemplateEditForm& iForm, const QString& iText) {
    for (int i = 0; i < iForm.lbAvailableFolders->count(); ++i)
      if (iForm.lbAvailableFolders->item(i)->text() == iText) return i;
    return -1;
  }
  // Searches the form's importer list by class ID. The result is also used as an index into
  // cbFileFormat, so both must keep the same order.
  int FormatIndex(TDBAdminMusicTemplateEditForm& iForm, const std::string& iClassID) {
    for (size_t i = 0; i < iForm.FileFormats().size(); ++i)
      if (iForm.FileFormats()[i]->GetClassID() == iClassID) return static_cast<int>(i);
    return -1;
  }

  std::string RockID, ClassicID;
};

TEST_F(MusicTemplateEditorTest, FoldersAndBlockTabs) {
  auto form = Open(NewMusic());
  // This check also guards the next one: with Rock missing (-1) and Classic on row 0, the
  // comparison -1 + 1 == 0 would hold by accident.
  EXPECT_GE(FolderLine(*form, "Rock"), 0);
  EXPECT_EQ(FolderLine(*form, "-- Classic"), FolderLine(*form, "Rock") + 1);
  ASSERT_EQ(form->tcBlocks->count(), 16);
  EXPECT_EQ(form->tcBlocks->tabText(0), "Block 1");
  EXPECT_EQ(form->tcBlocks->tabText(15), "Block 16");
  EXPECT_EQ(form->ShownBlock(), 1);
}

// Entries go to the form's working blocks, while the template's own blocks change only on OK. The
// first form proves this by Cancel, the second by OK on the same template.
TEST_F(MusicTemplateEditorTest, DoubleClickAddsToTheShownWorkingBlockOnlyAndCancelKeepsTheTemplate) {
  TRef<TDBMusicTemplate> music = NewMusic();
  auto form = Open(music);
  // Tab indexes start at 0 and block numbers at 1, so index 2 shows block 3.
  form->tcBlocks->setCurrentIndex(2);
  ASSERT_EQ(form->ShownBlock(), 3);
  form->cbFolderMode->setCurrentIndex(mbmRandom);
  // Qt emits activated only for a choice made by the user, so the test sends it after setting the
  // index.
  emit form->cbFolderMode->activated(mbmRandom);
  form->AvailableFolderDblClick(FolderLine(*form, "Rock"));
  form->AvailableFolderDblClick(FolderLine(*form, "-- Classic"));
  // All 16 blocks are checked, so an entry that landed in a neighbouring block or was copied to
  // several would show up.
  for (int block = 1; block <= 16; ++block)
    EXPECT_EQ(form->WorkingBlock(block)->GetCount(), block == 3 ? 2 : 0) << block;
  EXPECT_EQ(form->WorkingBlock(3)->GetItem(0)->GetField("Folder").AsString(), RockID);
  EXPECT_EQ(form->WorkingBlock(3)->GetItem(1)->GetField("Folder").AsString(), ClassicID);
  auto* tree = form->MusicBlockConfigForm()->BlockTreeView();
  // Row 1 is the second entry and is numbered 2. Its folder text is the bare name, without the
  // depth marks of the folder list.
  EXPECT_EQ(tree->CellText(1, gui::TDBMusicBlockTreeView::colNumber), "2");
  EXPECT_EQ(tree->CellText(1, gui::TDBMusicBlockTreeView::colFolderItem), "Classic");
  // Switching the page and fixing the size serve the picture taken next.
  form->pcMain->setCurrentIndex(1);
  form->resize(760, 600);
  MusicScreenshot(form.get(), "music_template_blocks.png");

  form->btnCancel->click();
  EXPECT_EQ(music->GetBlockConfig(3)->GetCount(), 0);

  // The template's block 3 is still empty, so the new form starts without the two cancelled
  // entries.
  auto again = Open(music);
  again->tcBlocks->setCurrentIndex(2);
  again->AvailableFolderDblClick(FolderLine(*again, "Rock"));
  // A line dropped on the first row goes above it.
  auto* block3 = again->MusicBlockConfigForm()->BlockTreeView();
  // The current row of the list is the line being dragged, so it has to be set before DragOver and
  // DragDrop.
  again->lbAvailableFolders->setCurrentRow(FolderLine(*again, "-- Classic"));
  ASSERT_TRUE(block3->DragOver(again->lbAvailableFolders, block3->model()->index(0, 0)));
  block3->DragDrop(again->lbAvailableFolders, block3->model()->index(0, 0), gui::TDropMode::Above);
  again->OkClick();
  // Rock was added first and Classic dropped above it, so the stored order is Classic, Rock.
  ASSERT_EQ(music->GetBlockConfig(3)->GetCount(), 2);
  EXPECT_EQ(music->GetBlockConfig(3)->GetItem(0)->GetField("Folder").AsString(), ClassicID);
  EXPECT_EQ(music->GetBlockConfig(3)->GetItem(1)->GetField("Folder").AsString(), RockID);
  EXPECT_EQ(music->GetBlockConfig(1)->GetCount(), 0);
}

// An importer ID that no registered class has falls back to index 0, and OK then writes that
// importer's ID over the unknown one.
TEST_F(MusicTemplateEditorTest, UnknownFileFormatSelectsTheFirstImporterAndOkStoresIt) {
  TRef<TDBMusicTemplate> music = NewMusic();
  music->SetField("FileFormat", Variant("NoSuchFormat"));
  music->SetField("FilenameFormat", Variant("%Y-%M-%D.m3u"));
  auto form = Open(music);
  ASSERT_FALSE(form->FileFormats().empty());
  EXPECT_EQ(form->cbFileFormat->currentIndex(), 0);
  // The stored pattern is shown as it is.
  EXPECT_EQ(form->edFilenameFormat->text(), "%Y-%M-%D.m3u");
  form->edName->setText("Evening");
  form->OkClick();
  EXPECT_EQ(music->GetField("FileFormat").AsString(), form->FileFormats()[0]->GetClassID());
  EXPECT_EQ(music->GetField("Name").AsString(), "Evening");
}

// Follows one pattern through the form: hour to block adds "-%2B" before the extension, block to
// day drops both "-%h" and "-%2B", and a new file format swaps only the extension.
TEST_F(MusicTemplateEditorTest, StyleAndFileFormatChangeThePattern) {
  TRef<TDBMusicTemplate> music = NewMusic();
  music->SetField("ImportStyle", Variant(int64_t(isHour)));
  music->SetField("FilenameFormat", Variant("%Y-%M-%D-%h.m3u"));
  auto form = Open(music);
  EXPECT_FALSE(form->cbHourSplitMode->isEnabled());
  EXPECT_TRUE(form->cbBlockSplitMode->isEnabled());
  // Setting the index is enough here; the rules run without an activated signal, unlike the folder
  // combo boxes in other tests.
  form->cbImportStyle->setCurrentIndex(isBlock);
  EXPECT_EQ(form->edFilenameFormat->text(), "%Y-%M-%D-%h-%2B.m3u");
  EXPECT_FALSE(form->cbHourSplitMode->isEnabled());
  EXPECT_FALSE(form->edBlockSplitParameter->isEnabled());
  form->cbImportStyle->setCurrentIndex(isDay);
  EXPECT_EQ(form->edFilenameFormat->text(), "%Y-%M-%D.m3u");
  const int txt = FormatIndex(*form, "MusicMaster");
  // Rejects a missing importer (-1) and also index 0, which could already be current; Qt reports
  // no change when the same index is set again.
  ASSERT_GT(txt, 0);
  form->cbFileFormat->setCurrentIndex(txt);
  EXPECT_EQ(form->edFilenameFormat->text(), "%Y-%M-%D.txt");

  // "..." asks for a folder, starting at the field's text.
  form->edSourceFolder->setText("/srv/lists");
  gui::TFileDialogRequest asked;
  // The provider answers in place of a real dialog and copies the request out for the checks
  // below.
  gui::SetFileDialogProvider([&asked](const gui::TFileDialogRequest& iRequest) {
    asked = iRequest;
    return gui::TFileDialogAnswer{true, {"/srv/other"}, 1};
  });
  form->btnSourceFolder->click();
  // The lambda holds a reference to the local variable asked, so it must be removed before the
  // test ends.
  gui::SetFileDialogProvider(nullptr);
  EXPECT_TRUE(asked.Folder);
  EXPECT_EQ(asked.Title, "Source folder");
  EXPECT_EQ(asked.Directory, "/srv/lists");
  EXPECT_EQ(form->edSourceFolder->text(), "/srv/other");
}

// Runs the pattern rules as plain functions, so no fixture, form or database is needed.
TEST(MusicTemplateRules, ImportStyleTable) {
  struct TCase {
    TPlaylistImportStyle Style;
    std::string Old;
    // Where this is true, the rows keep the extension of the old pattern and do not use the
    // Extension column: "x" with "m3u" gives no extension. The false row has an empty old pattern
    // and takes "txt".
    bool First;
    std::string Extension;
    bool Hour, Block;
    std::string Format;
  };
  // The last row has a dot in a folder name, "lists.d", which must not count as a file extension;
  // the result therefore ends in "%D".
  const TCase cases[] = {
      {isBlock, "%Y-%M-%D-%h.m3u", true, "m3u", false, false, "%Y-%M-%D-%h-%2B.m3u"},
      {isDay, "%Y-%M-%D-%h.m3u", true, "m3u", true, true, "%Y-%M-%D.m3u"},
      {isHour, "x", true, "m3u", false, true, "%Y-%M-%D-%h"},
      {isHour, "", false, "txt", false, true, "%Y-%M-%D-%h.txt"},
      {isHour, "", true, "m3u", false, true, "%Y-%M-%D-%h"},
      {isDay, "/music/lists.d/%Y", true, "", true, true, "%Y-%M-%D"},
  };
  for (const TCase& c : cases) {
    const gui::TImportStyleRules rules = gui::ImportStyleRules(c.Style, c.Old, c.First, c.Extension);
    EXPECT_EQ(rules.HourSplitEnabled, c.Hour) << c.Old;
    EXPECT_EQ(rules.BlockSplitEnabled, c.Block) << c.Old;
    EXPECT_EQ(rules.FilenameFormat, c.Format) << c.Old;
  }
  EXPECT_EQ(gui::ReplaceFormatExtension("%Y-%M-%D.m3u", "txt"), "%Y-%M-%D.txt");
  EXPECT_EQ(gui::ReplaceFormatExtension("%Y-%M-%D", "txt"), "%Y-%M-%D.txt");
  // An empty new extension leaves the pattern as it was instead of stripping ".m3u".
  EXPECT_EQ(gui::ReplaceFormatExtension("%Y-%M-%D.m3u", ""), "%Y-%M-%D.m3u");
  EXPECT_EQ(gui::FolderListLine("Pop", 2), "-- -- Pop");
}

// The entries and the rule are put into the template before the form opens, so the trees have to
// show stored data. "4711" stands for a folder ID that is not in the library and is displayed as
// "?".
TEST_F(MusicTemplateEditorTest, TreeTexts) {
  TRef<TDBMusicTemplate> music = NewMusic();
  TRef<IDBMusicBlockConfig> block = music->GetBlockConfig(1);
  // A null iFilter leaves the entry's attributes untouched, which gives the empty filter cell of
  // the first entry.
  auto addEntry = [&](const std::string& iFolder, bool iRecursive, TPlaylistItemType iType, const char* iFilter) {
    TRef<TDBMusicBlockConfigItem> entry = MakeRef<TDBMusicBlockConfigItem>(Host.Data());
    entry->SetField("Folder", Variant(iFolder));
    entry->SetField("Recursive", Variant(iRecursive));
    entry->SetField("ItemType", Variant(int64_t(iType)));
    if (iFilter) entry->GetAttributes()->SetText(iFilter);
    block->Add(TRef<IInterface>(static_cast<IDBMusicBlockConfigItem*>(entry.Get())));
  };
  addEntry(RockID, true, pitUnknown, nullptr);
  addEntry(RockID, false, pitJingle, "Genre=Pop");
  addEntry("4711", false, pitUnknown, nullptr);
  // The field hands out the template's own rule list, so adding to it changes the template
  // directly.
  TRef<IBaseList> rules = Supports<IBaseList>(music->GetField("TransitionRules").AsInterface());
  TRef<TDBTransitionRule> rule = MakeRef<TDBTransitionRule>(Host.Data());
  rule->SetField("Item1AttributeName", Variant("Tempo"));
  rule->SetField("Folder", Variant("4711"));
  rules->Add(TRef<IInterface>(static_cast<IDBTransitionRule*>(rule.Get())));

  auto form = Open(music);
  auto* tree = form->MusicBlockConfigForm()->BlockTreeView();
  using B = gui::TDBMusicBlockTreeView;
  EXPECT_EQ(tree->CellText(0, B::colFolderItem), "Rock (+ subfolders)");
  EXPECT_EQ(tree->CellText(0, B::colFilter), "");
  // The item type comes first and the attributes follow, joined by a comma. With pitUnknown the
  // type part is left out, as in row 0.
  EXPECT_EQ(tree->CellText(1, B::colFilter), "Type=Jingle, Genre=Pop");
  EXPECT_EQ(tree->CellText(2, B::colFolderItem), "?");
  auto* ruleTree = form->TransitionsConfigForm()->RuleTreeView();
  using R = gui::TDBTransitionRuleListTreeView;
  EXPECT_EQ(ruleTree->CellText(0, R::colItem1), "Tempo");
  EXPECT_EQ(ruleTree->CellText(0, R::colItem2), "");
  EXPECT_EQ(ruleTree->CellText(0, R::colFolder), "?");
  // The rule is changed while the form is open, so the tree must follow the live object. The wait
  // allows for a refresh that comes through the event loop.
  rule->SetField("Item1AttributeValue", Variant("fast"));
  ASSERT_TRUE(WaitUntil([&] { return ruleTree->CellText(0, R::colItem1) == "Tempo=fast"; }));
  EXPECT_EQ(ruleTree->CellText(0, R::colNumber), "1");
}

class MusicEntryDialogTest : public MusicTemplateEditorTest {
 protected:
  // iData is an untyped pointer, so the compiler cannot check that the struct fits dialog T. The
  // tests declare the struct before the form, which makes it outlive the dialog.
  template <class T>
  std::unique_ptr<T> OpenDialog(const TRef<IInterface>& iObject, void* iData) {
    return std::unique_ptr<T>(gui::MakeForm<T>(nullptr, iData, iObject, Host.Data()));
  }
};

// The entry starts in item mode with a folder that is not in the list. The test then changes
// folder, item and filter in turn and checks what Save writes.
TEST_F(MusicEntryDialogTest, BlockEntryRadioButtonsFilterAndUnknownFolder) {
  gui::TEditDBMusicBlockConfigData data{Connection(), DB->GetFolders(true)};
  TRef<TDBMusicBlockConfigItem> entry = MakeRef<TDBMusicBlockConfigItem>(Host.Data());
  entry->SetField("Folder", Variant("4711"));
  entry->SetField("Mode", Variant(int64_t(imSpecificItem)));
  entry->GetAttributes()->SetText("Mood=Calm");
  TRef<IInterface> object(static_cast<IDBMusicBlockConfigItem*>(entry.Get()));
  auto form = OpenDialog<gui::TDBMusicBlockConfigItemConfigForm>(object, &data);
  EXPECT_TRUE(form->rbItem->isChecked());
  // Choosing a folder checks the folder button; picking an item the item button.
  form->cbFolder->setCurrentIndex(0);
  emit form->cbFolder->activated(0);
  EXPECT_TRUE(form->rbFolder->isChecked());
  const std::string song = AddItem("Song");
  form->ItemPicked(song);
  EXPECT_TRUE(form->rbItem->isChecked());
  // Goes back to folder mode after the item was picked. Save then stores imFolder and still keeps
  // the song's ID, so the mode does not clear the field that is not in use.
  form->rbFolder->setChecked(true);
  // An empty filter removes the line.
  const int rows = form->vstAttributes->topLevelItemCount();
  // Guards the row lookups below, since with no rows rows - 1 would be -1 and topLevelItem would
  // return null.
  ASSERT_GE(rows, 1);
  EXPECT_EQ(form->vstAttributes->topLevelItem(rows - 1)->text(0), "Mood");
  form->SetFilterOfRow(rows - 1, "");
  form->Save();
  EXPECT_EQ(entry->GetAttributes()->GetCount(), 0);
  EXPECT_EQ(entry->GetField("Mode").AsInt32(), imFolder);
  EXPECT_EQ(entry->GetField("Item").AsString(), song);
  // Row 0 was chosen above, so its folder ID replaces "4711".
  EXPECT_EQ(entry->GetField("Folder").AsString(), gui::FolderComboID(form->cbFolder, 0));

  // A folder missing from the list stays unless another entry is chosen.
  TRef<TDBMusicBlockConfigItem> lost = MakeRef<TDBMusicBlockConfigItem>(Host.Data());
  lost->SetField("Folder", Variant("4711"));
  auto second = OpenDialog<gui::TDBMusicBlockConfigItemConfigForm>(
      TRef<IInterface>(static_cast<IDBMusicBlockConfigItem*>(lost.Get())), &data);
  second->Save();
  EXPECT_EQ(lost->GetField("Folder").AsString(), "4711");
}

// Covers the count's limits, the value list that depends on the attribute name, and the fields
// that Save writes back to the rule.
TEST_F(MusicEntryDialogTest, TransitionCountStaysInRangeAndValuesFollowTheAttribute) {
  TRef<IStandardAttribute> tempo(MakeRef<TStandardAttribute>(Host.Data()).Get());
  tempo->SetName("Tempo");
  // Each line of the text becomes one value, so the attribute offers "slow" and "fast".
  tempo->GetValues()->SetText("slow\nfast");
  DB->GetStandardAttributes()->Add(TRef<IInterface>(tempo.Get()));
  gui::TEditDBTransitionRuleListConfigData data{Connection(), DB->GetFolders(true)};
  TRef<TDBTransitionRule> rule = MakeRef<TDBTransitionRule>(Host.Data());
  rule->SetField("MusicItemCount", Variant(int32_t(5)));
  rule->SetField("Folder", Variant(RockID));
  auto form = OpenDialog<gui::TDBTransitionRuleConfigForm>(
      TRef<IInterface>(static_cast<IDBTransitionRule*>(rule.Get())), &data);
  EXPECT_EQ(form->udMusicItemCount->value(), 5);
  form->show();
  form->udMusicItemCount->setFocus();
  form->udMusicItemCount->selectAll();
  // The whole text is selected, so accepted letters would replace the 5. The spin box refuses them
  // and the value stays.
  QTest::keyClicks(form->udMusicItemCount, "ab");
  EXPECT_EQ(form->udMusicItemCount->value(), 5);
  // Values outside 0 to 100 are clamped, not refused: 250 becomes 100 and -3 becomes 0.
  form->udMusicItemCount->setValue(250);
  EXPECT_EQ(form->udMusicItemCount->value(), 100);
  form->udMusicItemCount->setValue(-3);
  EXPECT_EQ(form->udMusicItemCount->value(), 0);
  form->udMusicItemCount->setValue(7);
  // Without such a standard attribute the value list stays empty.
  form->cbItem1AttributeName->setEditText("NoSuchAttribute");
  // The argument 1 selects the value list of the first item. The test calls the refill itself
  // after each change of the name text.
  form->RefillValues(1);
  EXPECT_EQ(form->cbItem1AttributeValue->count(), 0);
  form->cbItem1AttributeName->setEditText("Tempo");
  form->RefillValues(1);
  ASSERT_EQ(form->cbItem1AttributeValue->count(), 2);
  EXPECT_EQ(form->cbItem1AttributeValue->itemText(1), "fast");
  EXPECT_GE(form->cbItem2AttributeName->findText("Tempo"), 0);
  form->cbItem1AttributeValue->setEditText("fast");
  form->cbRecursive->setChecked(true);
  form->Save();
  EXPECT_EQ(rule->GetField("MusicItemCount").AsInt32(), 7);
  EXPECT_EQ(rule->GetField("Item1AttributeName").AsString(), "Tempo");
  EXPECT_EQ(rule->GetField("Item1AttributeValue").AsString(), "fast");
  // The folder was in the list when the dialog opened and nobody chose another, so Save keeps its
  // ID.
  EXPECT_EQ(rule->GetField("Folder").AsString(), RockID);
  EXPECT_TRUE(rule->GetField("Recursive").AsBoolean());
}

}  // namespace
}  // namespace tarvok::test
