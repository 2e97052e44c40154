// Tests of the shared GUI tools: window positions (read back by Python's configparser), the column
// layout table, the class menu, the stacking order, configuration dialogs without a candidate, the
// words, keys and lists, the stream prompt, the error check and the colour and text helpers.
#include "gui/base/gui_tools.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/run_tool.h"
#include "classes/serializable.h"
#include "classes/strings.h"
#include "gui/base/color_box.h"
#include "gui/base/column_layout.h"
#include "gui/base/linked_controls.h"
#include "gui/base/progress_form.h"
#include "gui/base/tree_colors.h"
#include "gui_fixture.h"
#include "list_page_fixtures.h"
#include "playlist_gui_fixtures.h"
#include "services/test_tarvok_instance.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// Checks the shared GUI helpers against real Qt widgets and a real configuration store. Each test
// gets its own host instance on its own root, so sections and keys written by one test are not
// there for the next. The tests follow one pattern: stored values or plain objects go in through a
// helper, and the result is read back from the widget, the menu, the painted image or the store.
// The application object must exist before the first widget or font. The application font is
// shared state, so it is replaced for each test and put back afterwards.
class GuiTools : public ::testing::Test {
 protected:
  // Runs once, before the first fixture object is built, so the members and every test body
  // already find an application object.
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  void SetUp() override {
    fAppFont = QApplication::font();
    // A fixed family and size keep text measurements and screenshots from following the default
    // font of the machine.
    QApplication::setFont(QFont("DejaVu Sans", 9));
  }
  void TearDown() override { QApplication::setFont(fAppFont); }
  // Grabs the widget at its present size without calling show, so a caller that wants a laid-out
  // picture shows the widget and processes events first. A failed save counts against the test but
  // does not end it.
  static void Screenshot(QWidget* iWidget, const std::string& iName) {
    const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    EXPECT_TRUE(iWidget->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }
  QFont fAppFont;
  // The reference belongs to the instance in fHost, which is rebuilt for every test, so it must
  // not be kept beyond one test.
  IConfiguration& Config() { return *fHost.Instance()->GetConfig(); }

  test::TInstanceOnRoot<test::TServicesTestInstance> fHost;
};

// Follows one rectangle from a shown window through the store into a new window, then covers the
// cases in which the stored rectangle is missing or cannot be used as it stands.
TEST_F(GuiTools, WindowPositionsRoundTripAndStayOnTheScreens) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  {
    QWidget never;
    gui::SaveWindowPosition(fHost.Data(), "Never", &never);
    EXPECT_FALSE(Config().SectionExists("position", "Never")) << "a window never shown has no placement";
  }
  QWidget window;
  // Offsets from the available area keep the rectangle on the screen wherever that screen begins.
  // With a screen at 0, 0 the window lies at 40, 30.
  window.setGeometry(screen.x() + 40, screen.y() + 30, 320, 200);
  window.show();
  gui::SaveWindowPosition(fHost.Data(), "Browser", &window);
  // Python reads the file from another process, so the values have to be on disk before it starts.
  Config().Flush();
  const fs::path ini = fHost.root / "config" / "position.ini";
  // With -c, argv[0] is the switch itself and the path arrives as argv[1]. An independent parser
  // shows that the file is ordinary INI and not merely readable by the code that wrote it.
  const test::TToolResult python = test::RunTool(
      {"python3", "-c",
       "import configparser,sys\nc=configparser.ConfigParser()\nc.read(sys.argv[1])\ns=c['Browser']\n"
       "print(s['Left'],s['Top'],s['Width'],s['Height'],s['Maximized'])",
       ini.string()});
  ASSERT_TRUE(python.started) << "python3 is missing";
  // print puts one blank between the values and a newline at the end. For a screen at 0, 0 the
  // whole output is "40 30 320 200 off" and a line end.
  EXPECT_EQ(python.output, std::to_string(screen.x() + 40) + " " + std::to_string(screen.y() + 30) + " 320 200 off\n");

  QWidget restored;
  restored.resize(100, 100);
  // The last argument asks for a maximised window by default. The stored "off" has to overrule it,
  // which is why true is passed here and not false.
  gui::RestoreWindowPosition(fHost.Data(), "Browser", &restored, true);
  EXPECT_EQ(restored.geometry(), QRect(screen.x() + 40, screen.y() + 30, 320, 200));
  EXPECT_FALSE(restored.windowState() & Qt::WindowMaximized) << "the stored flag wins over the default";

  // No section, maximised by default: maximised, at its designed size.
  QWidget designed;
  designed.resize(300, 180);
  // The section "Nothing" is never written, so the default decides. The size set before the call
  // must survive as the normal geometry, the one the window returns to when it is no longer
  // maximised.
  gui::RestoreWindowPosition(fHost.Data(), "Nothing", &designed, true);
  designed.show();
  EXPECT_TRUE(designed.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(designed.normalGeometry().size(), QSize(300, 180));

  // A rectangle on no screen (a monitor that is gone) is centred on the primary screen.
  Config().WriteInteger("position", "Gone", "Left", screen.right() + 2000);
  Config().WriteInteger("position", "Gone", "Top", 100);
  Config().WriteInteger("position", "Gone", "Width", 200);
  Config().WriteInteger("position", "Gone", "Height", 100);
  QWidget gone;
  gui::RestoreWindowPosition(fHost.Data(), "Gone", &gone, false);
  // The + 1 makes up for QRect::center rounding down on even sizes. For a screen 1000 wide
  // starting at 0 the centre is 499, and 499 - 100 + 1 = 400, the same as (1000 - 200) / 2.
  EXPECT_EQ(gone.geometry(), QRect(screen.center().x() - 100 + 1, screen.center().y() - 50 + 1, 200, 100));
  // The rectangle covers x from -5000 to -3001 and so touches neither screen. At 2000 by 900 it
  // also exceeds the first screen's 1000 by 800, so centring alone would leave it hanging over the
  // edges.
  EXPECT_EQ(gui::PlaceOnScreens(QRect(-5000, 0, 2000, 900), {QRect(0, 0, 1000, 800), QRect(1000, 0, 800, 600)}),
            QRect(0, 0, 1000, 800)) << "larger than the screen: the screen's size";
  // The second screen covers x 1000 to 1799 and y 0 to 599. The rectangle ends at 1699 and 199,
  // wholly inside, so it must come back unchanged.
  EXPECT_EQ(gui::PlaceOnScreens(QRect(1500, 100, 200, 100), {QRect(0, 0, 1000, 800), QRect(1000, 0, 800, 600)}),
            QRect(1500, 100, 200, 100)) << "on the second screen: as stored";
}

// Each row stores a few keys, loads them into a fresh three-column header and compares widths,
// order, sort mark and return value. Only the row without stored keys expects false.
TEST_F(GuiTools, ColumnLayoutTable) {
  const TRef<IConfiguration> config = fHost.Instance()->GetConfig();
  struct TCase {
    const char* name;
    // Key names without their prefix; the loop puts "p" in front, as the load is called with that
    // prefix.
    std::vector<std::pair<const char*, const char*>> keys;
    // Whether the header shows a sort indicator before the load. Stored sort keys are expected to
    // count only when it does.
    bool sortMarks;
    std::vector<int> widths;  // after the load, -1 for a hidden column
    std::vector<int> order;   // logical index per visual position
    int sortColumn;
    Qt::SortOrder direction;
    bool loaded;
  } cases[] = {
      {"nothing stored", {}, true, {50, 60, 70}, {0, 1, 2}, 0, Qt::AscendingOrder, false},
      {"fewer widths", {{"ColumnWidths", "80"}}, false, {80, 60, 70}, {0, 1, 2}, 0, Qt::AscendingOrder, true},
      {"more widths", {{"ColumnWidths", "81,82,83,84"}}, false, {81, 82, 83}, {0, 1, 2}, 0, Qt::AscendingOrder, true},
      {"0 hides", {{"ColumnWidths", "81,0,83"}}, false, {81, -1, 83}, {0, 1, 2}, 0, Qt::AscendingOrder, true},
      {"bad widths keep theirs", {{"ColumnWidths", "a,,b"}}, false, {50, 60, 70}, {0, 1, 2}, 0, Qt::AscendingOrder, true},
      {"order", {{"ColumnWidths", "50"}, {"ColumnOrder", "2,x,0"}}, false, {50, 60, 70}, {2, 1, 0}, 0, Qt::AscendingOrder,
       true},
      {"sort keys without sort marks", {{"ColumnWidths", "50"}, {"SortColumn", "2"}, {"SortDirection", "Descending"}},
       false, {50, 60, 70}, {0, 1, 2}, 0, Qt::AscendingOrder, true},
      {"sort keys with sort marks", {{"ColumnWidths", "50"}, {"SortColumn", "2"}, {"SortDirection", "Ascending"}}, true,
       {50, 60, 70}, {0, 1, 2}, 2, Qt::AscendingOrder, true},
      {"no direction: descending", {{"ColumnWidths", "50"}, {"SortColumn", "1"}}, true, {50, 60, 70}, {0, 1, 2}, 1,
       Qt::DescendingOrder, true},
  };
  for (const TCase& c : cases) {
    // All rows share one section, so a key left by the row before would change the result of the
    // next.
    config->EraseSection("preferences", "Layout");
    for (const auto& [key, value] : c.keys) config->WriteString("preferences", "Layout", std::string("p") + key, value);
    QStandardItemModel model(0, 3);
    QTreeView view;
    // The header takes its sections from the model, so the three columns must exist before widths
    // can be set or loaded.
    view.setModel(&model);
    QHeaderView* header = view.header();
    // A tree view stretches its last section by default, and column 2 would then follow the view's
    // width instead of the 70 set below or the stored value.
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(c.sortMarks);
    // Known starting point for the sort checks. A stored SortColumn of 2 must leave column 0
    // ascending when the marks are off, and a SortColumn of 1 without a direction must turn
    // ascending into descending.
    header->setSortIndicator(0, Qt::AscendingOrder);
    // Gives the columns 50, 60 and 70, all different, so a width that was left alone can be told
    // from one applied to the wrong column.
    for (int column = 0; column < 3; ++column) header->resizeSection(column, 50 + 10 * column);
    EXPECT_EQ(gui::LoadColumnLayout(config, "preferences", "Layout", "p", header), c.loaded) << c.name;
    for (int column = 0; column < 3; ++column) {
      // Widths are listed by logical column, not by position, so they hold for the rows that
      // reorder columns too. The stored 0 in "81,0,83" appears here as -1.
      const int expected = c.widths[static_cast<size_t>(column)];
      if (expected < 0)
        EXPECT_TRUE(header->isSectionHidden(column)) << c.name;
      else
        EXPECT_EQ(header->sectionSize(column), expected) << c.name << " column " << column;
    }
    // In the row "order" the stored "2,x,0" puts column 2 first and column 0 last. The unreadable
    // middle entry is passed over, which leaves column 1 between them and gives 2, 1, 0.
    for (int position = 0; position < 3; ++position)
      EXPECT_EQ(header->logicalIndex(position), c.order[static_cast<size_t>(position)]) << c.name;
    EXPECT_EQ(header->sortIndicatorSection(), c.sortColumn) << c.name;
    EXPECT_EQ(header->sortIndicatorOrder(), c.direction) << c.name;
  }

  // A reset: all four keys go.
  for (const char* key : {"pColumnWidths", "pColumnOrder", "pSortColumn", "pSortDirection"})
    config->WriteString("preferences", "Layout", key, "1");
  // The check below reads each key with the default "gone". A key that survived would answer "1"
  // instead.
  gui::DeleteColumnLayout(config, "preferences", "Layout", "p");
  for (const char* key : {"pColumnWidths", "pColumnOrder", "pSortColumn", "pSortDirection"})
    EXPECT_EQ(config->ReadString("preferences", "Layout", key, "gone"), "gone") << key;
}

// The three classes exist for their attributes alone: two have a category and one has none, so the
// menu has to build both submenus and a plain entry.
class TToolsClassA : public TInstanceObject {
  TARVOK_CLASS_ATTRIBUTES(TToolsClassA, ClassIDAttribute("A1"), ClassDescriptionAttribute("First"),
                          ClassCategoryAttribute("Alpha"))
  using TInstanceObject::TInstanceObject;
};
// Without a category the class appears directly in the menu, after the submenus, under its
// description.
class TToolsClassNone : public TInstanceObject {
  TARVOK_CLASS_ATTRIBUTES(TToolsClassNone, ClassIDAttribute("N1"), ClassDescriptionAttribute("Plain"))
  using TInstanceObject::TInstanceObject;
};
class TToolsClassB : public TInstanceObject {
  TARVOK_CLASS_ATTRIBUTES(TToolsClassB, ClassIDAttribute("B1"), ClassDescriptionAttribute("Third"),
                          ClassCategoryAttribute("Beta"))
  using TInstanceObject::TInstanceObject;
};

TEST_F(GuiTools, ClassMenuGroupsByCategory) {
  // The classes without and with a category are mixed on purpose. Menu order then differs from
  // array order, and a callback that reported menu positions would be noticed.
  const std::vector<TRef<IFactoryClass>> classes = {CreateAdapter<TToolsClassA>(), CreateAdapter<TToolsClassNone>(),
                                                    CreateAdapter<TToolsClassB>()};
  QMenu menu;
  // An entry from an earlier fill. The count of 3 below holds only if the menu is emptied first.
  menu.addAction("old");
  int clicked = -1;
  gui::FillClassMenu(&menu, classes, [&](int i) { clicked = i; });
  const QList<QAction*> top = menu.actions();
  // Stops the test before the entries are indexed, as a shorter list would make top[2] invalid.
  ASSERT_EQ(top.size(), 3);
  ASSERT_NE(top[0]->menu(), nullptr);
  EXPECT_EQ(top[0]->text(), "Alpha");
  EXPECT_EQ(top[1]->text(), "Beta");
  EXPECT_EQ(top[2]->text(), "Plain");
  EXPECT_EQ(top[0]->menu()->actions().value(0)->text(), "First");
  EXPECT_EQ(top[1]->menu()->actions().value(0)->text(), "Third");
  // "Third" is the first entry of the second submenu but stands at index 2 of the array, and the
  // callback gets the array index. "Plain", last in the menu, reports 1 for the same reason.
  top[1]->menu()->actions().value(0)->trigger();
  EXPECT_EQ(clicked, 2);
  top[2]->trigger();
  EXPECT_EQ(clicked, 1);
}

TEST_F(GuiTools, ZOrderRaisesByValueThenArrayOrder) {
  QWidget parent;
  std::vector<QWidget*> controls;
  // The parent owns the four widgets and deletes them at the end of the test.
  for (int i = 0; i < 4; ++i) controls.push_back(new QWidget(&parent));
  // Sorted by value the order is 1, 2, 3, 3, that is controls 1, 3, 0, 2. Controls 0 and 2 tie,
  // and the later one in the array ends on top.
  gui::ApplyZOrder({{controls[0], 3}, {controls[1], 1}, {controls[2], 3}, {controls[3], 2}});
  std::vector<QWidget*> stacking;  // bottom to top
  // Raising a child widget moves it to the end of its parent's child list, so that list can be
  // read as the stacking order.
  for (QObject* child : parent.children()) stacking.push_back(qobject_cast<QWidget*>(child));
  EXPECT_EQ(stacking, (std::vector<QWidget*>{controls[1], controls[3], controls[0], controls[2]}));
}

TEST_F(GuiTools, WordsKeysAndLists) {
  std::vector<std::string> words;
  // Counting to kCount makes a new member change the list, so the expected words have to be
  // extended along with the enumeration.
  for (int i = 0; i < TEnum<gui::TBrowserCommand>::kCount; ++i)
    words.push_back(gui::BrowserCommandToString(static_cast<gui::TBrowserCommand>(i)));
  EXPECT_EQ(words, (std::vector<std::string>{"FOCUS", "PREVIOUS", "NEXT", "CURSOR UP", "CURSOR DOWN", "CURSOR LEFT",
                                             "CURSOR RIGHT", "SELECT", "DESELECT", "TOGGLE SELECT", "SHOW", "HIDE",
                                             "SHOW/HIDE"}));
  std::vector<std::string> keys;
  for (int i = 0; i < TEnum<gui::TPlayerButton>::kCount; ++i)
    keys.push_back(gui::GetPlayerButtonKey(static_cast<gui::TPlayerButton>(i)));
  EXPECT_EQ(keys, (std::vector<std::string>{"start", "stop", "pause", "close", "pfl", "loop", "hook", "fadeout", "reset"}));
  // The entry already there must vanish; the first format is expected at index 0 and not after it.
  TRef<IStrings> formats = NewStrings({"old"});
  gui::FillTimeFormatList(formats);
  EXPECT_EQ(formats->GetCount(), 6);
  EXPECT_EQ(formats->GetItem(0), "hh:n!n:ss");
  EXPECT_EQ(formats->GetItem(5), "nn:s!s.u");

  QComboBox timing, types;
  gui::FillTimingComboBox(&timing);
  gui::FillItemTypeComboBox(&types);
  ASSERT_EQ(timing.count(), 5);
  EXPECT_EQ(timing.itemText(4), "Excluded from backtiming");
  // The item data carries the number of the timing, so callers can read the choice without relying
  // on the caption.
  EXPECT_EQ(timing.itemData(4).toInt(), 4);
  ASSERT_EQ(types.count(), 31);
  EXPECT_EQ(types.itemText(0), "(not set)");
  EXPECT_EQ(types.itemText(30), "Custom 4");

  QMenu menu;
  // The menu starts with Title and External ID checked. After one is switched off and All
  // Attributes switched on, External ID and All Attributes remain, which shows that the set is
  // read from the check marks and not from the initial value.
  gui::FillSearchFieldMenu(&menu, {dbsfTitle, dbsfExternalID});
  ASSERT_EQ(menu.actions().size(), 8);
  EXPECT_EQ(menu.actions()[6]->text(), "Standard Attributes");
  menu.actions()[1]->trigger();  // unchecks Title
  menu.actions()[7]->trigger();  // checks All Attributes
  EXPECT_EQ(gui::GetSearchFieldMenuSet(&menu).ToMask(), (TDatabaseSearchFields{dbsfExternalID, dbsfAllAttributes}).ToMask());
}

TEST_F(GuiTools, ConfigureObjectInteractiveWithoutADialogAnswersOK) {
  // TToolsClassA adds nothing but attributes, so there is no dialog to offer for it. A null object
  // gets the same answer, 1, which is also the value of QDialog::Accepted.
  TRef<IInterface> object(MakeRef<TToolsClassA>(fHost.Data()).Get());
  EXPECT_EQ(gui::ConfigureObjectInteractive(fHost.Data(), nullptr, nullptr), 1);
  EXPECT_EQ(gui::ConfigureObjectInteractive(fHost.Data(), object, nullptr), 1);
}

TEST_F(GuiTools, StreamURLPromptAndErrorCheck) {
  test::TPlaylistGuiHost host;
  TRef<IPlaylistItem> stream = host.StreamItem("");
  // Has to be called before the prompt opens. EditStreamURL blocks while its dialog is up, and the
  // zero timer fires inside the dialog's own event loop, where the dialog is the active modal
  // widget.
  auto answer = [](const QString& iText, bool iAccept) {
    // Text and choice are captured by value, because answer has returned by the time the timer
    // fires.
    QTimer::singleShot(0, [iText, iAccept] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle(), "New Stream");
      EXPECT_EQ(dialog->labelText(), "Enter URL");
      dialog->setTextValue(iText);
      iAccept ? dialog->accept() : dialog->reject();
    });
  };
  answer("http://radio.example/live", true);
  EXPECT_TRUE(gui::EditStreamURL(stream));
  EXPECT_EQ(Supports<IURLPlaylistItem>(stream)->GetURL(), "http://radio.example/live");
  // The text is typed in and then refused, so the URL compared below must still be the one
  // accepted before.
  answer("http://elsewhere", false);
  EXPECT_FALSE(gui::EditStreamURL(stream));
  EXPECT_EQ(Supports<IURLPlaylistItem>(stream)->GetURL(), "http://radio.example/live");
  // No answer is queued here, so a prompt that did open would wait for input instead of failing
  // quickly.
  EXPECT_TRUE(gui::EditStreamURL(host.Dummy("News"))) << "no question for other items";

  gui::CheckPlaylistForErrors(host.Data(), host.PlaylistOf({host.Dummy("News"), host.Dummy("Weather")}));
  // The pointer becomes null by itself when the form is deleted, which is how the end of this test
  // sees the deletion.
  QPointer<gui::TProgressForm> window;
  // The check hands back no window, so the form is looked up among the top-level widgets. Asking
  // for Abandoned picks the one left open after its work.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<gui::TProgressForm*>(widget); form && form->Abandoned()) window = form;
  ASSERT_FALSE(window.isNull()) << "the window stays open with its findings";
  EXPECT_EQ(window->windowTitle(), "Check playlist for errors");
  EXPECT_EQ(window->Messages()->toPlainText(), "Error check completed, no errors found");
  Screenshot(window, "check_playlist_for_errors.png");
  window->close();
  // Outside a running exec, processEvents alone does not deliver deferred deletions, so the
  // condition sends them itself before it looks at the pointer.
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window.isNull();
  }));
}

class TToolsColored : public TSerializableObject {
  TARVOK_CLASS_ATTRIBUTES(TToolsColored, ClassIDAttribute("ToolsColored"))
  TARVOK_SERIALIZABLE(TToolsColored, TSerializableObject)
 public:
  using TSerializableObject::TSerializableObject;
  // Holds a TColor as a plain integer, with blue in the high byte and red in the low one: 0x0000FF
  // is red.
  int32_t Color = 0;

 private:
  // The name declared here is the one the colour box is linked to; the two strings must stay the
  // same for the value to be exchanged.
  static void DeclareFields(TFieldDeclarations<TToolsColored>& f) { f.Integer("Color", &TToolsColored::Color); }
};

TEST_F(GuiTools, LinkedColourBoxesExchangeTheColour) {
  TRef<TToolsColored> object = MakeRef<TToolsColored>(fHost.Data());
  QWidget form;
  auto* box = new gui::TColorBox(&form);
  // The box is tied to the field by name only. The object itself is passed with each load and
  // save, so one form can serve several objects.
  gui::LinkTo(box, "Color");
  // The order matters: the box must be left on 0x123456, as the caption check after the loop
  // expects a colour that has no name in the list.
  for (TColor color : {TColor(0x0000FF), TColor(0x123456)}) {
    object->Color = color;
    gui::LoadLinkedControls(&form, TRef<ISerializable>(object.Get()));
    EXPECT_EQ(box->SelectedColor(), color);
  }
  EXPECT_EQ(box->currentText(), "Custom") << "a colour not in the list";
  box->setCurrentIndex(box->findText("Navy"));
  gui::SaveLinkedControls(&form, TRef<ISerializable>(object.Get()));
  // Navy has 128 in its blue part and nothing else, and blue is the high byte, hence 0x800000.
  EXPECT_EQ(object->Color, 0x800000);
}

// Two sections overlap in one colour and differ in the others, so the result shows for each colour
// whether it came from the later section, the earlier one or the value held before the load.
TEST_F(GuiTools, TreeColorsCascadeIntoThePaletteAndTheDelegate) {
  Config().WriteColor("skin", "Default", "FocusedSelectionColor", 0x0000FF);
  Config().WriteColor("skin", "Default", "GridLineColor", 0x00FF00);
  Config().WriteColor("skin", "Playlist", "FocusedSelectionColor", 0xFF0000);
  Config().WriteColor("skin", "Playlist", "DropMarkColor", 0x00FFFF);
  gui::TTreeColors colors;
  colors.HotColor = 0x123456;
  gui::LoadTreeColors(Config(), {"Default", "Playlist"}, colors);
  EXPECT_EQ(colors.FocusedSelectionColor, 0xFF0000) << "the later section wins";
  EXPECT_EQ(colors.GridLineColor, 0x00FF00);
  EXPECT_EQ(colors.HotColor, 0x123456) << "not stored: the current colour";
  EXPECT_EQ(colors.UnfocusedSelectionColor, clNone);

  test::TTitleView view(fHost.Data());
  // Taken before the colours are applied. No unfocused colour was stored, so it stays clNone and
  // the inactive highlight must remain what it was.
  const QColor inactive = view.palette().color(QPalette::Inactive, QPalette::Highlight);
  gui::ApplyTreeColors(&view, colors);
  // The stored 0xFF0000 has its 255 in the high byte, which is blue, so the palette shows 0, 0,
  // 255.
  EXPECT_EQ(view.palette().color(QPalette::Active, QPalette::Highlight), QColor(0, 0, 255));
  EXPECT_EQ(view.palette().color(QPalette::Inactive, QPalette::Highlight), inactive);
  auto* delegate = qobject_cast<gui::TTreeColorDelegate*>(view.itemDelegate());
  ASSERT_NE(delegate, nullptr);
  EXPECT_EQ(delegate->Colors().GridLineColor, 0x00FF00);
  // 0x00FFFF has 255 in both the red and the green byte, which makes yellow.
  EXPECT_EQ(gui::TreeDropMarkColor(&view), QColor(255, 255, 0));

  TRef<test::TTestList> list = MakeRef<test::TTestList>(fHost.Data());
  for (const char* title : {"Top of the hour", "Morning News", "Weather", "Traffic"}) {
    TRef<test::TTestItem> item = MakeRef<test::TTestItem>(fHost.Data());
    item->Title = title;
    list->Add(TRef<IInterface>(item.Get()));
  }
  view.SetList(TRef<IBaseList>(list.Get()));
  view.resize(260, 110);
  view.show();
  // The focused selection colour belongs to a view that has the focus, so this comes before the
  // picture is taken.
  view.setFocus();
  view.selectionModel()->select(view.model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QApplication::processEvents();
  Screenshot(&view, "list_view_skin_colors.png");
  // The list was declared after the view and is released first at the end of the test, so the view
  // lets go of it here.
  view.SetList(nullptr);
}

TEST_F(GuiTools, ColourAndTextHelpers) {
  const QColor base = QColor::fromHslF(0.5f, 0.6f, 0.4f);
  float h = 0, s = 0, l = 0;
  // Lightness 0.4 times 1.5 gives 0.6 while the hue stays at 0.5. The tolerance covers the
  // rounding of QColor's integer components.
  gui::ScaleColorLightness(base, 1.5f).getHslF(&h, &s, &l);
  EXPECT_NEAR(l, 0.6, 0.01);
  EXPECT_NEAR(h, 0.5, 0.01);
  gui::ScaleColorLightness(base, 10).getHslF(&h, &s, &l);
  EXPECT_FLOAT_EQ(l, 1.0f);
  // QColor's comparison includes the colour model, so the result has to be an RGB colour and not
  // merely an HSL one that looks white.
  EXPECT_EQ(gui::ScaleColorLightness(base, 10), QColor(Qt::white));

  // A centred text's ink lies about the middle of the rectangle.
  QImage image(200, 60, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, and the scans below depend on a white ground.
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the pixels are read.
    QPainter painter(&image);
    painter.setFont(QFont("DejaVu Sans", 10));
    painter.setPen(Qt::black);
    gui::DrawTextCentered(painter, QRect(0, 0, 200, 60), "MMMM");
    painter.setBrush(Qt::red);
    gui::DrawTextOutlined(painter, 2, 2, "W");
  }
  int left = 200, right = 0;
  // The scan starts at row 20 to keep clear of the W drawn at the top left, whose black outline
  // would widen the extent. Only pure black counts, so the blended edges of smoothed glyphs are
  // ignored.
  for (int y = 20; y < 60; ++y)
    for (int x = 0; x < 200; ++x)
      if (image.pixelColor(x, y) == QColor(Qt::black)) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  EXPECT_NEAR((left + right) / 2.0, 100, 3);
  bool red = false;
  // Limited to the corner around the W, and left at the first pure red pixel, which can come only
  // from the brush.
  for (int y = 0; y < 20 && !red; ++y)
    for (int x = 0; x < 30 && !red; ++x) red = image.pixelColor(x, y) == QColor(Qt::red);
  EXPECT_TRUE(red) << "the outlined text is filled with the brush";
}

}  // namespace
}  // namespace tarvok
