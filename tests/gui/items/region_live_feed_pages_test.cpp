// Tests of the region content page, the regions page and the live feed page: tabs per region bound
// to the clone's content lists, OK against Cancel, the filler and its drops, the region names
// written back, and the live feed's device and delay.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>

#include <filesystem>
#include <memory>

#include "classes/configuration.h"
#include "classes/run_tool.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/items/edit_item_form.h"
#include "gui/items/live_feed_page.h"
#include "gui/items/region_pages.h"
#include "gui/items/text_playlist_view.h"
#include "platform/system_utils.h"
#include "playlist/live_feed_items.h"
#include "playlist/mpeg_file_type_handlers.h"
#include "playlist/region_container_item.h"
#include "sound/device_fixtures.h"
#include "sound/device_lists.h"

namespace tarvok {
namespace {

using gui::TLiveFeedEditPlaylistItemPageForm;
using gui::TRegionContainerEditPlaylistItemPageForm;
using gui::TRegionsConfigPageForm;

// Takes the form's picture after its events have run, since a form that was just shown may not be
// laid out yet. The test fails when the file cannot be saved, not when the picture looks
// different.
void SaveRegionScreenshot(QWidget* iForm, const std::string& iName) {
  iForm->show();
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
}

// Gives the page tests a host with three configured regions and a fixed font. The pages are driven
// directly on a clone of the item, or through the whole editor where OK and Cancel matter.
class RegionPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    // An EMessage from the store means the images are not loaded yet. The live feed suite inherits
    // this set-up, so it may run again in the same process and must then leave the loaded images
    // alone.
    try {
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  void SetUp() override {
    // Kept for TearDown, as the font applies to the whole application and would otherwise stay
    // changed for later tests.
    fAppFont = QApplication::font();
    QApplication::setFont(QFont("DejaVu Sans", 9));
  }
  void TearDown() override { QApplication::setFont(fAppFont); }

  TRef<IRegionContainerPlaylistItem> NewContainer() const { return CreateRegionContainerPlaylistItem(fHost.Data()); }
  // Copies the item through its serializable interface. The copy has content lists of its own,
  // which the tests use to tell an edit of the clone from one of the original.
  static TRef<IRegionContainerPlaylistItem> CloneOf(const TRef<IRegionContainerPlaylistItem>& iItem) {
    return Supports<IRegionContainerPlaylistItem>(Supports<ISerializable>(iItem)->Clone());
  }
  // A page showing a clone of iItem, as the editor hands it over.
  std::unique_ptr<TRegionContainerEditPlaylistItemPageForm> OpenPage(const TRef<IRegionContainerPlaylistItem>& iClone,
                                                                     const TRef<IRegionContainerPlaylistItem>& iOriginal) {
    std::unique_ptr<TRegionContainerEditPlaylistItemPageForm> page(
        gui::MakeForm<TRegionContainerEditPlaylistItemPageForm>(nullptr, fHost.Data()));
    page->resize(520, 360);
    page->show();
    // The clone is passed first, as the item to edit, and the original third. The page is already
    // shown at this point, so loading also fills the tab in view.
    page->LoadItem(TRef<IPlaylistItem>(iClone.Get()), nullptr, TRef<IPlaylistItem>(iOriginal.Get()), nullptr);
    return page;
  }

  // The regions come from the host's configuration text. Item1 to Item3 are regions 1 to 3, while
  // tabs count from 0, so the tab with index 1 shows region 2, "South".
  test::TPlaylistGuiHost fHost{true, "[Regions]\nItem1=North\nItem2=South\nItem3=East\n"};
  QFont fAppFont;
};

// Opens the page on a clone, then adds a file through the second tab's view. The file must arrive
// in the clone's list for region 2 and nowhere else.
TEST_F(RegionPages, TabsFollowTheRegionsAndEditTheClonesLists) {
  TRef<IRegionContainerPlaylistItem> original = NewContainer();
  TRef<IRegionContainerPlaylistItem> clone = CloneOf(original);
  auto page = OpenPage(clone, original);
  QTabBar* tabs = page->RegionTabs();
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "North");
  EXPECT_EQ(tabs->tabText(1), "South");
  EXPECT_EQ(tabs->tabText(2), "East");
  // Only the shown tab made a list, and an empty list is not saved.
  {
    const std::filesystem::path file = fHost.Root.Path() / "empty_container.xml";
    test::WriteFile(file, Supports<ISerializable>(clone)->GetXML(false));
    // Counts the RegionContent elements in the saved XML with a separate program. Its output ends
    // with a line break, so only the first character is compared.
    const test::TToolResult count = test::RunTool({"xmllint", "--xpath", "count(//RegionContent)", file.string()});
    ASSERT_TRUE(count.started) << "xmllint is missing";
    EXPECT_EQ(count.output.substr(0, 1), "0") << count.output;
  }
  tabs->setCurrentIndex(1);
  ASSERT_TRUE(page->ContentView()->GetPlaylist());
  // Compares pointers: the view works on the clone's own list and not on a copy. That is why the
  // item added next is in the clone at once, without a save.
  EXPECT_EQ(page->ContentView()->GetPlaylist().Get(), clone->GetContent(2).Get());
  page->ContentView()->GetPlaylist()->Add(TRef<IInterface>(fHost.FileItem("/tmp/south.mp3").Get()));
  EXPECT_EQ(clone->GetContent(2)->GetCount(), 1);
  EXPECT_EQ(original->GetContent(2)->GetCount(), 0);
  EXPECT_EQ(clone->GetContent(1)->GetCount(), 0);
}

// Follows a filler through its whole life: dropped on the page, saved to the clone, shown again by
// a second page, then cleared and saved once more.
TEST_F(RegionPages, FillerAndAutoFillRoundTripAndClear) {
  TRef<IRegionContainerPlaylistItem> original = NewContainer();
  TRef<IRegionContainerPlaylistItem> clone = CloneOf(original);
  auto page = OpenPage(clone, original);
  EXPECT_EQ(page->FillerEdit()->text(), "(Drag and drop an item here)");
  EXPECT_FALSE(page->FillerEditButton()->isEnabled());
  EXPECT_FALSE(page->FillerClearButton()->isEnabled());

  // An in-program drag of two rows takes the first.
  auto* source = gui::MakeForm<gui::TTextPlaylistTreeView>(nullptr, fHost.Data(), "",
                                                      fHost.PlaylistOf({fHost.Dummy("Bed"), fHost.Dummy("Other")}));
  // Frees the view at the end of the test. The typed pointer is kept beside it because the drop
  // calls take the view itself.
  std::unique_ptr<QWidget> sourceOwner(source);
  // Selects both rows, so that the drop has to choose; "Bed" is the first.
  source->selectAll();
  ASSERT_TRUE(page->CanDropFrom(source));
  page->DropFrom(source);
  ASSERT_TRUE(page->Filler());
  EXPECT_EQ(page->FillerEdit()->text(), "Bed");
  EXPECT_TRUE(page->FillerClearButton()->isEnabled());

  // The position in the box equals the value of the enum, so the box must list the methods in the
  // enum's order.
  page->AutoFillBox()->setCurrentIndex(static_cast<int>(afmFillerFadeIn));
  page->SaveItem();
  EXPECT_EQ(clone->GetAutoFillMethod(), afmFillerFadeIn);
  ASSERT_TRUE(clone->GetFiller());
  EXPECT_EQ(clone->GetFiller()->GetTitle(), "Bed");

  // A page opened on the saved clone shows both again; Clear empties the filler.
  TRef<IRegionContainerPlaylistItem> second = CloneOf(clone);
  auto again = OpenPage(second, clone);
  EXPECT_EQ(again->AutoFillBox()->currentIndex(), static_cast<int>(afmFillerFadeIn));
  EXPECT_EQ(again->FillerEdit()->text(), "Bed");
  // Clearing changes the page first; the clone loses its filler with the SaveItem that follows.
  again->FillerClearClick();
  EXPECT_FALSE(again->FillerEditButton()->isEnabled());
  again->SaveItem();
  EXPECT_FALSE(second->GetFiller());
}

// Each case offers data that cannot be taken as one item. The drop must be refused, and the page
// must look as it did before, with no filler and the hint still in the field.
TEST_F(RegionPages, DropFromAnotherProgramTakesExactlyOneValidItem) {
  TRef<IRegionContainerPlaylistItem> clone = NewContainer();
  auto page = OpenPage(clone, clone);
  gui::TPlaylistDropTarget* target = page->FillerDropTarget();
  ASSERT_NE(target, nullptr);

  struct TCase {
    const char* name;
    // A function and not an object, because QMimeData cannot be copied. Each call makes a new one,
    // which the loop takes into a unique_ptr.
    std::function<QMimeData*()> data;
    bool taken;
  };
  const TCase cases[] = {
      {"two files",
       [] {
         auto* d = new QMimeData;
         d->setUrls({QUrl::fromLocalFile("/tmp/a.mp3"), QUrl::fromLocalFile("/tmp/b.mp3")});
         return d;
       },
       false},
      {"malformed playlist XML",
       [] {
         auto* d = new QMimeData;
         d->setData("application/x-tarvok-playlist", "<Playlist><PlaylistItem Class=");
         return d;
       },
       false},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<QMimeData> data(c.data());
    // Enter comes before Drop, as in a real drag. Its answer is not checked here; what counts is
    // that Drop refuses.
    target->DragEnter(data.get());
    EXPECT_EQ(target->Drop(data.get()), c.taken) << c.name;
    EXPECT_FALSE(page->Filler()) << c.name;
    EXPECT_EQ(page->FillerEdit()->text(), "(Drag and drop an item here)") << c.name;
  }
}

TEST_F(RegionPages, DropOfOneTaggedFileBecomesTheFiller) {
  // Registered in this test and not in the fixture. Without the handler the title and artist could
  // not be read from the MP3 file's tags.
  fHost.Instance->GetFactory()->RegisterClass(IFileTypeHandler::IID,
                                              TBaseFileTypeHandler::CreateClassAdapter<TMP3FileTypeHandler>(), 0);
  const std::filesystem::path wav = fHost.Root.Path() / "bed.wav", mp3 = fHost.Root.Path() / "bed.mp3";
  // Makes two seconds of a stereo tone, which lame then encodes with a title and an artist. The
  // file name is "bed", so a filler called "Music Bed" must have its title from the tag.
  const test::TToolResult sox =
      test::RunTool({"sox", "-n", "-r", "44100", "-c", "2", wav.string(), "synth", "2", "sine", "440"});
  ASSERT_TRUE(sox.started) << "sox is missing";
  const test::TToolResult lame = test::RunTool(
      {"lame", "--silent", "-b", "128", "--tt", "Music Bed", "--ta", "Tarvok", wav.string(), mp3.string()});
  ASSERT_TRUE(lame.started) << "lame is missing";
  ASSERT_EQ(lame.exit_code, 0) << lame.output;

  TRef<IRegionContainerPlaylistItem> clone = NewContainer();
  auto page = OpenPage(clone, clone);
  gui::TPlaylistDropTarget* target = page->FillerDropTarget();
  target->DropProgress = TRef<IProgressIndicator>(MakeRef<test::TRecordingIndicator>().Get());
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(mp3.string()))});
  // Asserted and not just expected, as the checks below use the filler that a successful drop
  // leaves behind.
  ASSERT_TRUE(target->DragEnter(&data));
  ASSERT_TRUE(target->Drop(&data));
  ASSERT_TRUE(page->Filler());
  EXPECT_EQ(page->Filler()->GetTitle(), "Music Bed");
  EXPECT_EQ(page->Filler()->GetArtist(), "Tarvok");
  EXPECT_EQ(page->FillerEdit()->text(), "Music Bed");
}

// Region 5 has content but no entry in the configuration, so it gets no tab. Saving must write
// back what the tabs show without dropping lists that have none.
TEST_F(RegionPages, ContentOfAnUnconfiguredRegionSurvivesOK) {
  TRef<IRegionContainerPlaylistItem> original = NewContainer();
  original->GetContent(5)->Add(TRef<IInterface>(fHost.FileItem("/tmp/five.mp3").Get()));
  TRef<IRegionContainerPlaylistItem> clone = CloneOf(original);
  auto page = OpenPage(clone, original);
  EXPECT_EQ(page->RegionTabs()->count(), 3);
  page->SaveItem();
  EXPECT_EQ(clone->GetContent(5)->GetCount(), 1);
}

TEST_F(RegionPages, EditorOKKeepsAndCancelDropsContentEdits) {
  // The editor gets its pages from adapters registered with the factory, so the region page must
  // be registered before an editor is made.
  fHost.Instance->GetFactory()->RegisterClass(
      gui::IEditPlaylistItemPageAdapter::IID,
      TRef<IFactoryClass>(gui::EditPlaylistItemPageAdapterOf<TRegionContainerEditPlaylistItemPageForm>().Get()), 0);
  // A new item and a new editor for each pass. Both passes make the same edit and differ in how
  // the editor is closed, so the count in the original shows the effect of OK and of Cancel.
  for (bool ok : {true, false}) {
    TRef<IRegionContainerPlaylistItem> original = NewContainer();
    std::unique_ptr<gui::TEditPlaylistItemForm> editor(gui::MakeForm<gui::TEditPlaylistItemForm>(
        nullptr, fHost.Data(), TRef<IPlaylistItem>(original.Get()), nullptr, gui::omDefault, false, false, false));
    editor->show();
    QApplication::processEvents();
    TRegionContainerEditPlaylistItemPageForm* page = nullptr;
    for (auto* p : editor->Pages())
      if (auto* region = dynamic_cast<TRegionContainerEditPlaylistItemPageForm*>(p)) page = region;
    // Without this page the editor has nothing to test, and the lines below would use a null
    // pointer.
    ASSERT_NE(page, nullptr);
    editor->PageControl()->setCurrentWidget(page->parentWidget() ? page->parentWidget() : page);
    page->RegionTabs()->setCurrentIndex(1);
    ASSERT_TRUE(page->ContentView()->GetPlaylist());
    page->ContentView()->GetPlaylist()->Add(TRef<IInterface>(fHost.FileItem("/tmp/south.mp3").Get()));
    if (ok) {
      editor->OkClick();
      EXPECT_EQ(original->GetContent(2)->GetCount(), 1);
    } else {
      editor->CancelClick();
      EXPECT_EQ(original->GetContent(2)->GetCount(), 0);
    }
  }
}

TEST_F(RegionPages, RegionsPageSkipsEmptyLines) {
  std::unique_ptr<TRegionsConfigPageForm> page(gui::MakeForm<TRegionsConfigPageForm>(nullptr, false, fHost.Data()));
  EXPECT_EQ(page->Memo()->toPlainText(), "North\nSouth\nEast");
  SaveRegionScreenshot(page.get(), "regions_config_page.png");
  // One empty line and one name with spaces around it. The empty line must not use up a number, so
  // "East" moves from Item3 to Item2 and is stored without its spaces.
  page->Memo()->setPlainText("North\n\n  East  \n");
  page->SavePermanently();
  IConfiguration& config = fHost.Config();
  EXPECT_EQ(config.ReadString(ccMain, "Regions", "Item1", ""), "North");
  EXPECT_EQ(config.ReadString(ccMain, "Regions", "Item2", ""), "East");
  // The default "none" comes back when the entry does not exist, which shows that the old Item3
  // was removed and not merely emptied.
  EXPECT_EQ(config.ReadString(ccMain, "Regions", "Item3", "none"), "none");
}

TEST_F(RegionPages, RegionContentScreenshot) {
  // One item serves as clone and original, since nothing is compared here. Content and filler are
  // set before the page is opened, so that loading shows them.
  TRef<IRegionContainerPlaylistItem> clone = NewContainer();
  TRef<IPlaylistItem> news = fHost.FileItem("/tmp/south_news.mp3");
  news->SetTitle("South news");
  clone->GetContent(2)->Add(TRef<IInterface>(news.Get()));
  clone->SetFiller(fHost.Dummy("Music bed"));
  auto page = OpenPage(clone, clone);
  page->RegionTabs()->setCurrentIndex(1);
  SaveRegionScreenshot(page.get(), "region_content_page.png");
}

// ---- live feed page -----------------------------------------------------------------------------

TEST(LiveFeedDelay, FormatsAndParses) {
  // At most three decimals are shown, without trailing zeros: 1.23456 is rounded to "1.235" and 3
  // has no point at all. Zero and negative delays give an empty text.
  const std::pair<double, const char*> shown[] = {{2.5, "2.5"}, {0, ""}, {-1, ""}, {1.23456, "1.235"}, {3, "3"}};
  for (const auto& [value, text] : shown) EXPECT_EQ(gui::FormatLiveFeedDelay(value), text) << value;
  // A comma is read like a decimal point, and spaces around the number are ignored. Text that is
  // not a number from start to end, such as "2.5x", gives 0 and not the part that could be read.
  const std::pair<const char*, double> read[] = {{"2.5", 2.5}, {"2,5", 2.5}, {"abc", 0}, {"", 0}, {"2.5x", 0}, {" 4 ", 4}};
  for (const auto& [text, value] : read) EXPECT_DOUBLE_EQ(gui::ParseLiveFeedDelay(text), value) << text;
}

// Adds two fake recording devices to the region fixture's host, so the page has known entries
// whatever hardware the machine has.
class LiveFeedPage : public RegionPages {
 protected:
  void SetUp() override {
    RegionPages::SetUp();
    TRef<IRecordDeviceList> devices = fHost.Instance->GetRecordDevices();
    // A list that the instance already has is used; otherwise a new one is made and handed to the
    // instance, where the page can find it.
    if (!devices) {
      devices = TRef<IRecordDeviceList>(MakeRef<TRecordDeviceList>(fHost.Data()).Get());
      fHost.Instance->SetRecordDevices(devices);
    }
    devices->Add(TRef<IRecordDevice>(MakeRef<test::TFakeInput>(fHost.Data(), "IN:1").Get()));
    devices->Add(TRef<IRecordDevice>(MakeRef<test::TFakeInput>(fHost.Data(), "IN:2").Get()));
  }
};

TEST_F(LiveFeedPage, DeviceAndDelayRoundTrip) {
  std::unique_ptr<TLiveFeedEditPlaylistItemPageForm> page(gui::MakeForm<TLiveFeedEditPlaylistItemPageForm>(nullptr, fHost.Data()));
  QComboBox* box = page->RecordDeviceBox();
  // The two fake devices and the leading "No recording" entry make three, so a device's position
  // in the box is one more than its place in the list.
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(0), "No recording");
  EXPECT_EQ(box->itemText(2), "Fake input IN:2");

  auto item = MakeRef<TInfiniteLiveFeedPlaylistItem>(fHost.Data());
  item->SetRecordDevice("IN:2");
  item->SetDelay(1.23456);
  // The same item is passed as the one to edit and as the original, so SaveItem below writes
  // straight into it.
  page->LoadItem(TRef<IPlaylistItem>(item.Get()), nullptr, TRef<IPlaylistItem>(item.Get()), nullptr);
  EXPECT_EQ(box->currentIndex(), 2);
  EXPECT_EQ(page->DelayEdit()->text(), "1.235");
  SaveRegionScreenshot(page.get(), "live_feed_page.png");

  // Choosing the entry at index 1 must store the device name "IN:1", not the text on display, and
  // the delay typed with a comma must be saved as 2.5.
  box->setCurrentIndex(1);
  page->DelayEdit()->setText("2,5");
  page->SaveItem();
  EXPECT_EQ(item->GetRecordDevice(), "IN:1");
  EXPECT_DOUBLE_EQ(item->GetDelay(), 2.5);

  // A device that is gone shows "No recording", and saving clears it.
  item->SetRecordDevice("IN:gone");
  page->LoadItem(TRef<IPlaylistItem>(item.Get()), nullptr, TRef<IPlaylistItem>(item.Get()), nullptr);
  EXPECT_EQ(box->currentIndex(), 0);
  // Text that is no number is saved as a delay of 0, in place of the 2.5 that the item had.
  page->DelayEdit()->setText("abc");
  page->SaveItem();
  EXPECT_EQ(item->GetRecordDevice(), "");
  EXPECT_DOUBLE_EQ(item->GetDelay(), 0);
}

}  // namespace
}  // namespace tarvok
