// "Advertising Settings" over a schema-22 SQLite library, with sqlite3 and jq as the peers that read
// what the window stored: the block list and its fields, opener and closer, the import source tabs,
// Apply and OK, rights, unreadable stored values, a failing write, and screenshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "gui/base/color_box.h"
#include "gui/base/color_dialog.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/database_gui_fixture.h"
#include "gui/database/db_advertising_settings_form.h"
#include "gui/database/db_forms.h"
#include "gui/database/db_routines.h"
#include "gui/database/db_tree_view.h"
#include "playlist/file_storage.h"
#include "playlist/playlist_filters.h"
#include "scheduler/advertising_config.h"

namespace tarvok {
namespace {

using gui::TDBAdvertisingSettingsForm;

// A connection whose user level is chosen by the test. It starts as ulAdmin, so a test that leaves
// Level alone gets a window with writing rights.
class TLevelConnection : public test::TOpsConnection {
 public:
  using TOpsConnection::TOpsConnection;
  TDBUserLevel GetUserLevel() override { return Level.load(); }
  // Atomic, so a test can change the level while another thread reads it without a data race.
  std::atomic<TDBUserLevel> Level{ulAdmin};
};

// Written the way the recorder lists requests. The same text is compared with Requests() and
// handed to FailOn, so a change to the request's path or verb has to be made here for both uses.
constexpr const char* kPut = "PUT /stations/1/config/AdvertisingConfig";

// Two named blocks (the second from import source 2) and a third without a name; import sources
// with their own folders.
constexpr const char* kStored = R"({"Blocks":[
  {"Name":"Morning","Source":0,"AlwaysContainer":true,"ContainerArtist":"Ads","ContainerItemType":"Advertising"},
  {"Name":"Noon","Source":2,"AliasNumber":12},
  {"Name":"","Source":7}],
 "ImportSources":[{"SourceFolder":"/traffic/one"},{"SourceFolder":"/traffic/two","ImportStyle":"Hour"},
  {"SourceFolder":"/traffic/three"},{"SourceFolder":"/traffic/four","Regionalized":true}]})";

// Puts the window on a connection with an adjustable user level, and gives the tests two
// independent views of the result: the form's Config() in memory and the stored row read by
// sqlite3 and jq.
class AdvertisingSettings : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    Host.Instance->GetDatabases()->Clear();
    Conn = MakeRef<TLevelConnection>(Host.Data(), Library.ConnectionString());
    // Conn and DB refer to the same object. DB is the handle with the base type, while Conn keeps
    // the derived type so that tests can reach Level.
    DB = TRef<test::TOpsConnection>(Conn.Get());
    Host.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(DB.Get())));
    DB->SetActiveSync();
    IFactory& factory = *Host.Instance->GetFactory();
    // Registers the filters only while fewer than two importers are known, so repeated set-ups do
    // not add them again. The import source test needs two classes to tell a chosen format from
    // the fallback.
    if (factory.GetClasses(IPlaylistImporter::IID).size() < 2) RegisterPlaylistFilters(factory);
  }
  void TearDown() override {
    // The form goes first because it was built on the connection and host data that the base
    // TearDown is about to deal with. The hooks below go too: some capture the fixture or a local
    // of the test body by reference and must not be called after it.
    Form.reset();
    gui::SetModalDialogHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
    gui::SetColorDialogProvider(nullptr);
    DatabaseGuiTest::TearDown();
  }

  void Store(const std::string& iValue) {
    std::string quoted;
    // Doubles each single quote for the SQL literal, so it's becomes it''s. Double quotes pass
    // through unchanged, which JSON needs.
    for (char c : iValue) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    // The DELETE filters by name only, so rows of other stations with this name go as well.
    // Afterwards exactly one row is left, for station 1.
    Peer("DELETE FROM station_config WHERE name='AdvertisingConfig'; INSERT INTO station_config (station, name, "
         "value) VALUES (1, 'AdvertisingConfig', '" + quoted + "')");
  }
  std::string Stored() {
    // The loop below strips the line end that the sqlite3 output carries. A missing row and an
    // empty value both come back as an empty string, so callers cannot tell them apart.
    std::string value = Peer("SELECT value FROM station_config WHERE station=1 AND name='AdvertisingConfig'");
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
  }
  // jq's compact answer for the stored value.
  std::string Jq(const std::string& iFilter) {
    const std::string file = Host.Path("stored.json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before jq opens it.
    std::ofstream(file) << Stored();
    test::TProgramResult r = test::RunProgram({"jq", "-c", iFilter, file});
    EXPECT_TRUE(r.started) << "jq is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::unique_ptr<TDBAdvertisingSettingsForm> Make() {
    // MakeForm hands out a raw pointer; the unique_ptr owns the window from here on.
    std::unique_ptr<TDBAdvertisingSettingsForm> form(
        gui::MakeForm<TDBAdvertisingSettingsForm>(nullptr, Connection(), Host.Data()));
    // The stored value arrives after construction, so fields and block rows can be checked only
    // once Loaded() is true. EXPECT is used because ASSERT cannot return from a function with a
    // result.
    EXPECT_TRUE(WaitUntil([&] { return form->Loaded(); }));
    return form;
  }
  // The new window is built completely before the assignment destroys the previous one, so a test
  // may call this repeatedly.
  void Open() { Form = Make(); }
  void Settle() {
    // Waits for both the form and the connection's request queue, so that later checks of the
    // database see the finished write. A failed ASSERT leaves only this helper; the calling test
    // goes on.
    ASSERT_TRUE(WaitUntil([this] { return !Form->Busy() && gui::TDBRequestQueue::Of(Connection())->Idle(); }));
  }
  void Apply() {
    // click() does nothing on a disabled button, so this helper takes the path a user has and does
    // not bypass the window's enabling rules.
    Form->btnApply->click();
    Settle();
  }
  void Ok() {
    Form->btnOk->click();
    Settle();
  }
  std::string Row(int iBlock) {
    // Blocks count from 1 and model rows from 0, so Row(1) reads model row 0. A block beyond the
    // list gives an invalid index and with it an empty string.
    return Form->vstBlocks->model()->index(iBlock - 1, 0).data().toString().toStdString();
  }
  int Rows() { return Form->vstBlocks->model()->rowCount(); }
  std::string ConfigJSON(const TDBAdvertisingSettingsForm& iForm) {
    // Comparing the serialized text covers whatever Save() writes in one check, instead of field
    // by field.
    return iForm.Config().Save()->AsJSon(false, false);
  }
  bool DialogShown(const std::string& iText) const {
    for (const auto& d : Dialogs)
      if (d.Text.find(iText) != std::string::npos) return true;
    return false;
  }
  static void Screenshot(QWidget* iForm, const std::string& iName) {
    iForm->show();
    // Lets the show and layout events run first, so that grab() paints the window in its final
    // arrangement.
    QApplication::processEvents();
    const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    // Only the saving is checked. The picture is not compared with a reference, so a changed look
    // does not fail the test.
    EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }

  TRef<TLevelConnection> Conn;
  std::unique_ptr<TDBAdvertisingSettingsForm> Form;
};

// ---- the block list ------------------------------------------------------------------------------------

TEST_F(AdvertisingSettings, BlockCountAddsRowsWithTheNewBlockDefaultsAndRemovesTheLast) {
  Store(R"({"Blocks":[{"Name":"Morning"},{"Name":"Noon","Source":2}]})");
  Open();
  EXPECT_EQ(Form->udBlockCount->value(), 2);
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Row(1), "Block 1: Morning\nInternal");
  EXPECT_EQ(Row(2), "Block 2: Noon\nSource 2");
  // The row text holds a line break, so the row hint must cover at least two text lines; a
  // delegate that draws one line would fail here.
  const int lineHeight = QFontMetrics(Form->vstBlocks->font()).height();
  EXPECT_GE(Form->vstBlocks->sizeHintForRow(0), 2 * lineHeight) << "two lines per row";

  Form->udBlockCount->setValue(4);
  ASSERT_EQ(Rows(), 4);
  EXPECT_EQ(Row(3), "Block 3\nInternal");
  EXPECT_EQ(Row(4), "Block 4\nInternal");
  // Config().Blocks is indexed by block number, so entries 3 and 4 are the two blocks that raising
  // the count from 2 to 4 added.
  EXPECT_EQ(Form->Config().Blocks[3], NewAdBlock());
  EXPECT_EQ(Form->Config().Blocks[4], NewAdBlock());

  // Selects the last block on purpose: lowering the count from 4 to 1 then removes the selected
  // block together with blocks 2 and 3.
  Form->SelectBlock(4);
  Form->udBlockCount->setValue(1);
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Form->Config().GetBlockCount(), 1);
  EXPECT_EQ(Form->Config().Blocks[1].Name, "Morning");
  // The selected block went: the selection moves to the block that is left, and shows it.
  EXPECT_EQ(Form->SelectedBlock(), 1);
  EXPECT_EQ(Form->edBlockName->text(), "Morning");
}

TEST_F(AdvertisingSettings, SelectingABlockShowsItsFieldsAndChangesNothing) {
  Store(kStored);
  Open();
  // Snapshot taken before any selection. Filling an edit or combo box emits the same change
  // signals as a user's edit, and without protection in the form those would write into the block.
  const std::string before = ConfigJSON(*Form);
  Form->SelectBlock(2);
  EXPECT_EQ(Form->edBlockName->text(), "Noon");
  // The box index equals the source number, because entry 0 is the internal scheduler.
  EXPECT_EQ(Form->cbBlockSource->currentIndex(), 2);
  EXPECT_EQ(Form->edBlockAliasNumber->text(), "12");
  EXPECT_EQ(Form->edBlockContainerTitle->placeholderText(), "Noon");
  EXPECT_EQ(Form->edBlockContainerArtist->placeholderText(), "Advertising");
  EXPECT_TRUE(Form->gbGeneral->isEnabled());

  // An empty name shows the default name in the name and the container title.
  Form->SelectBlock(3);
  EXPECT_EQ(Form->edBlockName->text(), "");
  EXPECT_EQ(Form->edBlockName->placeholderText(), "Block 3");
  EXPECT_EQ(Form->edBlockContainerTitle->placeholderText(), "Block 3");
  EXPECT_EQ(Form->cbBlockSource->currentIndex(), -1) << "source 7 selects nothing";
  EXPECT_EQ(Form->edBlockAliasNumber->text(), "") << "alias 0";
  EXPECT_EQ(Form->cbBlockContainerColor->SelectedColor(), clNone);
  EXPECT_EQ(Form->cbBlockContainerColor->currentText(), "None");
  // Block 3 is the sensitive case: its source 7 shows as index -1, and writing that back would
  // lose the 7.
  EXPECT_EQ(ConfigJSON(*Form), before) << "filling the fields wrote nothing back";
}

TEST_F(AdvertisingSettings, EditsOfBlockFieldsGoIntoTheSelectedBlock) {
  Store(kStored);
  Open();
  Form->SelectBlock(3);
  // Real key presses, so the name passes through the same input path as typing does.
  QTest::keyClicks(Form->edBlockName, "Evening");
  EXPECT_EQ(Form->Config().Blocks[3].Name, "Evening");
  EXPECT_EQ(Form->Config().Blocks[3].Source, 7) << "a source the box cannot show stays";
  EXPECT_EQ(Form->edBlockContainerTitle->placeholderText(), "Evening");
  EXPECT_EQ(Row(3), "Block 3: Evening\nSource 7");

  Form->cbBlockSource->setCurrentIndex(3);
  EXPECT_EQ(Row(3), "Block 3: Evening\nSource 3");
  Form->cbBlockSource->setCurrentIndex(0);
  EXPECT_EQ(Row(3), "Block 3: Evening\nInternal");

  // Text that is not wholly a number gives 0, as in "12a". So does 99999999999, which exceeds the
  // int32 maximum of 2147483647. "007" is read as decimal 7. It has to stay the last entry,
  // because the key press check after the loop expects it still in the field.
  struct {
    const char* Text;
    int32_t Stored;
  } aliases[] = {{"42", 42}, {"12a", 0}, {"", 0}, {"99999999999", 0}, {"007", 7}};
  for (const auto& a : aliases) {
    // setText is not held back by a QLineEdit validator, so "12a" reaches the conversion although
    // the letter could not be typed.
    Form->edBlockAliasNumber->setText(a.Text);
    EXPECT_EQ(Form->Config().Blocks[3].AliasNumber, a.Stored) << a.Text;
  }
  QTest::keyClicks(Form->edBlockAliasNumber, "x");
  EXPECT_EQ(Form->edBlockAliasNumber->text(), "007") << "digits only";

  Form->cbBlockAlwaysContainer->setChecked(false);
  Form->edBlockContainerArtist->setText("Spots");
  Form->cbBlockContainerItemType->setCurrentIndex(static_cast<int>(pitJingle));
  // A reference into the form's configuration, so the colour checks below read the current value
  // each time. It relies on the block count staying unchanged until the end of the test.
  const TAdBlockInfo& block = Form->Config().Blocks[3];
  EXPECT_FALSE(block.AlwaysContainer);
  EXPECT_EQ(block.ContainerArtist, "Spots");
  EXPECT_EQ(block.ContainerItemType, pitJingle);
  EXPECT_EQ(Form->Config().Blocks[2].Name, "Noon") << "only the selected block";

  // Colours: a listed one, a custom one through the colour dialog, Cancel of the dialog, and none.
  Form->cbBlockContainerColor->setCurrentIndex(Form->cbBlockContainerColor->findText("Navy"));
  // TColor keeps blue in the highest of its three bytes: navy is red 0, green 0, blue 0x80, which
  // gives 0x800000 and not 0x000080.
  EXPECT_EQ(block.ContainerColor, 0x800000);
  std::optional<TColor> answer = 0x123456;
  // The provider captures answer by reference, so changing the variable changes what the next
  // dialog returns. An empty optional stands for Cancel.
  gui::SetColorDialogProvider([&answer](TColor) { return answer; });
  const int custom = Form->cbBlockContainerColor->findText("Custom...");
  Form->cbBlockContainerColor->setCurrentIndex(custom);
  EXPECT_EQ(block.ContainerColor, 0x123456);
  EXPECT_EQ(Form->cbBlockContainerColor->currentText(), "Custom");
  answer.reset();
  // The entry is looked up again instead of reusing the earlier index, so the check does not
  // depend on the list keeping its rows after a custom colour was taken. findText matches whole
  // texts, so "Custom" is not mistaken for "Custom...".
  Form->cbBlockContainerColor->setCurrentIndex(Form->cbBlockContainerColor->findText("Custom..."));
  EXPECT_EQ(block.ContainerColor, 0x123456) << "Cancel keeps the colour";
  EXPECT_EQ(Form->cbBlockContainerColor->currentText(), "Custom");
  Form->cbBlockContainerColor->setCurrentIndex(Form->cbBlockContainerColor->findText("None"));
  EXPECT_EQ(block.ContainerColor, clNone);
}

TEST_F(AdvertisingSettings, OpenerAndCloserArePickedAndCleared) {
  const std::string id = AddItem("Station ID");
  Store(kStored);
  Open();
  Form->SelectBlock(1);
  // Takes the place of the modal dialog: it drives the item picker and returns the result code.
  // Any other dialog is rejected, and so is a search that does not end with exactly one row, since
  // row 0 would then not surely be the wanted item.
  gui::SetModalDialogHook([this](QDialog* iDialog) {
    auto* select = qobject_cast<gui::TDBSelectItemForm*>(iDialog);
    if (!select) return int(QDialog::Rejected);
    select->Search("Station");
    if (!WaitUntil([&] { return !select->TreeView()->Loading() && select->TreeView()->RowCount() == 1; }))
      return int(QDialog::Rejected);
    select->TreeView()->setCurrentIndex(select->TreeView()->RowIndex(0));
    return int(QDialog::Accepted);
  });
  QTest::mouseClick(Form->edBlockOpener, Qt::LeftButton);
  EXPECT_EQ(Form->Config().Blocks[1].Opener, id);
  // The id is in the block at once, but the title is looked up separately, so the text has to be
  // waited for.
  EXPECT_TRUE(WaitUntil([&] { return Form->edBlockOpener->text().toStdString() == id + ": Station ID"; }))
      << Form->edBlockOpener->text().toStdString();
  Form->PickCloser();
  EXPECT_EQ(Form->Config().Blocks[1].Closer, id);
  EXPECT_EQ(Form->Config().Blocks[2].Opener, "") << "only the selected block";

  // Another block shows its own (none); back on block 1 the items are shown again.
  Form->SelectBlock(2);
  EXPECT_EQ(Form->edBlockOpener->text(), "");
  Form->SelectBlock(1);
  EXPECT_TRUE(WaitUntil([&] { return Form->edBlockCloser->text().toStdString() == id + ": Station ID"; }));

  // Clearing must empty both the field and the stored id of the opener, and leave the closer that
  // holds the same item.
  gui::ItemEditClearAction(Form->edBlockOpener)->trigger();
  EXPECT_EQ(Form->Config().Blocks[1].Opener, "");
  EXPECT_EQ(Form->edBlockOpener->text(), "");
  EXPECT_EQ(Form->Config().Blocks[1].Closer, id);
}

// ---- import sources --------------------------------------------------------------------------------------

TEST_F(AdvertisingSettings, EachImportTabShowsAndChangesOnlyItsOwnSource) {
  IFactory& factory = *Host.Instance->GetFactory();
  std::vector<TRef<IFactoryClass>> importers = factory.GetClasses(IPlaylistImporter::IID);
  ASSERT_GE(importers.size(), 2u);
  // The format box lists the importers in factory order, so this class is the one at index 1. A
  // source naming it must differ visibly from one that falls back to index 0.
  const std::string second = importers[1]->GetClassID();
  Store(R"({"Blocks":[],"ImportSources":[{"SourceFolder":"/traffic/one","FileFormat":"NoSuchFormat"},)"
        R"({"SourceFolder":"/traffic/two","ImportStyle":"Hour","FileFormat":")" + second + R"("},)"
        R"({"SourceFolder":"/traffic/three"},{"SourceFolder":"/traffic/four","Regionalized":true}]})");
  Open();
  ASSERT_EQ(Form->tcImportSources->count(), 4);
  EXPECT_EQ(Form->tcImportSources->tabText(2), "Import Source 3");
  EXPECT_EQ(Form->cbBlockSource->itemText(0), "Internal scheduler");
  EXPECT_EQ(Form->cbBlockContainerItemType->count(), TEnum<TPlaylistItemType>::kCount);
  EXPECT_EQ(Form->cbFileFormat->count(), static_cast<int>(importers.size()));

  struct {
    const char* Folder;
    int Style;
    bool Regionalized;
    int Format;
  } shown[] = {{"/traffic/one", isDay, false, 0}, {"/traffic/two", isHour, false, 1},
               {"/traffic/three", isDay, false, 0}, {"/traffic/four", isDay, true, 0}};
  // The order is mixed so that leftovers of the previous tab would show. Going from tab 3 to tab
  // 0, for example, must clear Regionalized and change the folder. Tabs count from 0 and sources
  // from 1, hence the tab + 1.
  for (int tab : {1, 3, 0, 2}) {
    Form->tcImportSources->setCurrentIndex(tab);
    EXPECT_EQ(Form->CurrentImportSource(), tab + 1);
    EXPECT_EQ(Form->edSourceFolder->text().toStdString(), shown[tab].Folder);
    EXPECT_EQ(Form->cbImportStyle->currentIndex(), shown[tab].Style) << tab;
    EXPECT_EQ(Form->cbRegionalized->isChecked(), shown[tab].Regionalized) << tab;
    EXPECT_EQ(Form->cbFileFormat->currentIndex(), shown[tab].Format) << tab;
  }
  EXPECT_EQ(Form->Config().ImportSources[1].FileFormat, "NoSuchFormat") << "showing the fallback writes nothing";

  const TDBAdvertisingConfig& config = Form->Config();
  // Returns copies of the three sources that are not edited. Since config is a reference, the
  // first call freezes their state and the later call reads the current one.
  const auto others = [&] {
    return std::vector<TAdBlockImportSource>{config.ImportSources[1], config.ImportSources[2], config.ImportSources[4]};
  };
  const auto before = others();
  Form->tcImportSources->setCurrentIndex(2);
  Form->cbImportStyle->setCurrentIndex(isBlock);
  Form->cbBlockSplitMode->setCurrentIndex(smTitle);
  Form->edBlockSplitParameter->setText("BREAK");
  Form->cbFileFormat->setCurrentIndex(1);
  Form->cbRegionalized->setChecked(true);
  Form->edFilenameFormat->setText("Break%2B-%N.txt");
  // The dialog has to start in the folder of the current source, /traffic/three, which also proves
  // that the button works on the selected tab. The folder answered here ends up in source 3.
  gui::SetFileDialogProvider([](const gui::TFileDialogRequest& iRequest) {
    EXPECT_TRUE(iRequest.Folder);
    EXPECT_EQ(iRequest.Title, "Source folder");
    EXPECT_EQ(iRequest.Directory, "/traffic/three");
    return gui::TFileDialogAnswer{true, {"/srv/traffic"}, 1};
  });
  Form->btnSourceFolder->click();
  const TAdBlockImportSource& three = config.ImportSources[3];
  EXPECT_EQ(three.ImportStyle, isBlock);
  EXPECT_EQ(three.BlockSplitMode, smTitle);
  EXPECT_EQ(three.BlockSplitParameter, "BREAK");
  EXPECT_EQ(three.FileFormat, second);
  EXPECT_TRUE(three.Regionalized);
  EXPECT_EQ(three.FilenameFormat, "Break%2B-%N.txt");
  EXPECT_EQ(three.SourceFolder, "/srv/traffic");
  EXPECT_EQ(others(), before);

  // Leaving the tab and returning shows that the edits are kept in the configuration and not
  // merely in the widgets, which all four tabs share.
  Form->tcImportSources->setCurrentIndex(0);
  EXPECT_EQ(Form->cbImportStyle->currentIndex(), isDay);
  Form->tcImportSources->setCurrentIndex(2);
  EXPECT_EQ(Form->cbImportStyle->currentIndex(), isBlock);
  EXPECT_EQ(Form->edSourceFolder->text(), "/srv/traffic");
}

// ---- storing ---------------------------------------------------------------------------------------------

TEST_F(AdvertisingSettings, ApplyStoresJsonThatJqReadsAndReopeningShowsTheSame) {
  Store(kStored);
  Open();
  Form->SelectBlock(3);
  // The umlaut and the inner quotes exercise UTF-8 and JSON escaping on the way through the
  // database and back.
  Form->edBlockName->setText(QString::fromUtf8("Spät \"late\""));
  Form->udBlockCount->setValue(4);
  Form->tcImportSources->setCurrentIndex(1);
  Form->edFilenameFormat->setText("Ad%3B.txt");
  // Reading the list also empties it. The requests made while loading are dropped here, so the
  // next call shows only what Apply sent.
  Requests();
  Apply();
  EXPECT_EQ(Requests(), std::vector<std::string>{kPut});
  EXPECT_EQ(Stored().find('\n'), std::string::npos) << "no indentation";
  // jq counts from 0, so .Blocks[1] is block 2. The fourth, empty name belongs to the block added
  // by raising the count.
  EXPECT_EQ(Jq("[.Blocks[].Name]"), R"(["Morning","Noon","Spät \"late\"",""])");
  EXPECT_EQ(Jq(".ImportSources | length"), "4");
  EXPECT_EQ(Jq("[.ImportSources[].SourceFolder]"),
            R"(["/traffic/one","/traffic/two","/traffic/three","/traffic/four"])");
  EXPECT_EQ(Jq(".ImportSources[1].FilenameFormat"), R"("Ad%3B.txt")");
  EXPECT_EQ(Jq(".Blocks[1].AliasNumber"), "12");
  EXPECT_NE(Form->result(), QDialog::Accepted) << "Apply keeps the window";

  // Apply again without a change sends nothing; OK then just closes.
  Apply();
  Ok();
  // Covers both calls above, as the list was last emptied right after the first Apply.
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(Form->result(), QDialog::Accepted);

  std::unique_ptr<TDBAdvertisingSettingsForm> again = Make();
  // The closed window still exists because Form owns it, so its configuration can be compared with
  // the one freshly read from the database.
  EXPECT_EQ(ConfigJSON(*again), ConfigJSON(*Form));
  again->SelectBlock(3);
  EXPECT_EQ(again->edBlockName->text().toStdString(), "Spät \"late\"");
}

TEST_F(AdvertisingSettings, UnreadableStoredValuesOpenAsDefaultsAndAreOnlyReplacedByAChange) {
  const std::string defaults = TDBAdvertisingConfig().Save()->AsJSon(false, false);
  // The four cases are no row, text that is not JSON, JSON that is not an object, and an object
  // with one field of the wrong type. In the last one even the readable name "A" is dropped: the
  // result is the full defaults, not a mixture.
  for (const char* stored : {"", "not json", "[1, 2]", R"({"Blocks":[{"Name":"A","Source":"two"}]})"}) {
    SCOPED_TRACE(stored);
    if (*stored)
      Store(stored);
    else
      Peer("DELETE FROM station_config WHERE name='AdvertisingConfig'");
    Open();
    EXPECT_EQ(ConfigJSON(*Form), defaults);
    EXPECT_EQ(Rows(), DefaultAdBlockCount);
    EXPECT_EQ(Row(4), "Block 4\nInternal");
    Requests();
    Ok();
    EXPECT_EQ(Form->result(), QDialog::Accepted);
    EXPECT_TRUE(Requests().empty()) << "OK without a change writes nothing";
    // The text must survive unchanged, so opening and closing the window does not destroy a value
    // it could not read. For the first case the deleted row reads as an empty string.
    EXPECT_EQ(Stored(), stored);
  }

  // A change made in the window replaces the unreadable value.
  Open();
  Form->SelectBlock(1);
  Form->edBlockName->setText("Top of hour");
  // The database still holds the last unreadable value of the loop. One edited name makes the
  // window write a whole configuration, with the default count of four blocks.
  Ok();
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Jq(".Blocks[0].Name"), R"("Top of hour")");
  EXPECT_EQ(Jq(".Blocks | length"), "4");
}

TEST_F(AdvertisingSettings, AFailingWriteKeepsTheWindowAndItsEdits) {
  Store(kStored);
  Open();
  Form->SelectBlock(1);
  Form->edBlockName->setText("Breakfast");
  DB->Recorder()->FailOn(kPut, "disk full");
  // Earlier messages are dropped, so a "disk full" found below must come from this attempt.
  Dialogs.clear();
  Ok();
  EXPECT_NE(Form->result(), QDialog::Accepted);
  EXPECT_TRUE(DialogShown("disk full"));
  EXPECT_EQ(Form->Config().Blocks[1].Name, "Breakfast");
  EXPECT_EQ(Form->edBlockName->text(), "Breakfast");
  EXPECT_TRUE(Form->btnOk->isEnabled());
  EXPECT_EQ(Jq(".Blocks[0].Name"), R"("Morning")");

  // An empty message lifts the failure. The second OK stores the name without a new edit, so the
  // failed write must have left the form knowing that it has unsaved changes.
  DB->Recorder()->FailOn(kPut, "");
  Ok();
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Jq(".Blocks[0].Name"), R"("Breakfast")");
}

TEST_F(AdvertisingSettings, AValueThatCannotBeReadLeavesTheWindowDisabled) {
  Store(kStored);
  DB->Recorder()->FailOn("GET /stations/1/config/AdvertisingConfig", "connection lost");
  // Built without Make(), which expects Loaded() to become true. Here the failure message is the
  // sign that the read has ended.
  Form.reset(gui::MakeForm<TDBAdvertisingSettingsForm>(nullptr, Connection(), Host.Data()));
  ASSERT_TRUE(WaitUntil([this] { return DialogShown("connection lost"); }));
  EXPECT_FALSE(Form->Loaded());
  EXPECT_EQ(Rows(), 0);
  for (QWidget* w : std::initializer_list<QWidget*>{Form->udBlockCount, Form->gbFileStyle, Form->btnOk, Form->btnApply})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // Calls the method directly because the disabled buttons would swallow a click. The method
  // itself has to refuse: storing an unloaded configuration would overwrite the three blocks
  // checked below.
  Form->Apply(true);
  EXPECT_NE(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Jq(".Blocks | length"), "3") << "nothing was written over the stored value";
}

// ---- rights ----------------------------------------------------------------------------------------------

TEST_F(AdvertisingSettings, AManagerSeesEverythingAndChangesNothing) {
  // Set before Open(), so the window finds the manager level when it works out its rights.
  Conn->Level = ulManager;
  Store(kStored);
  Open();
  EXPECT_FALSE(Form->Writable());
  EXPECT_EQ(Rows(), 3);
  Form->SelectBlock(2);
  EXPECT_EQ(Form->edBlockName->text(), "Noon") << "the block is shown";
  for (QWidget* w : std::initializer_list<QWidget*>{Form->gbGeneral, Form->gbOpenerCloser, Form->gbContainer,
                                                    Form->gbAdvanced, Form->gbFileStyle, Form->gbFileLocation,
                                                    Form->udBlockCount, Form->btnOk, Form->btnApply})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // The two navigation widgets stay enabled, since without them a manager could not look at other
  // blocks or sources.
  EXPECT_TRUE(Form->vstBlocks->isEnabled());
  EXPECT_TRUE(Form->tcImportSources->isEnabled());
  Form->tcImportSources->setCurrentIndex(3);
  EXPECT_EQ(Form->edSourceFolder->text(), "/traffic/four");

  Conn->Level = ulAdmin;
  std::unique_ptr<TDBAdvertisingSettingsForm> admin = Make();
  EXPECT_TRUE(admin->btnOk->isEnabled() && admin->btnApply->isEnabled() && admin->gbFileStyle->isEnabled());
  // The block groups need both writing rights and a selected block; rights alone enable only the
  // parts that do not depend on a selection.
  EXPECT_FALSE(admin->gbGeneral->isEnabled()) << "no block selected";
}

// ---- screenshots -----------------------------------------------------------------------------------------

TEST_F(AdvertisingSettings, ScreenshotsOfTheBlockDefinitionAndImportSourcePages) {
  Store(kStored);
  Open();
  Form->SelectBlock(2);
  Screenshot(Form.get(), "db_advertising_settings_blocks.png");
  // The import sources are on another page of the main tabs, so the page is switched first; grab()
  // shows only the visible one.
  Form->pcMain->setCurrentWidget(Form->tsImportSources);
  Form->tcImportSources->setCurrentIndex(1);
  Screenshot(Form.get(), "db_advertising_settings_import_sources.png");
}

}  // namespace
}  // namespace tarvok
