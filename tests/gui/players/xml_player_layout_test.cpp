// Tests of the player panel's layout files: the docking layout on its own, a table of layout files
// read from the widgets' geometry and visibility, what changes while a layout is in force, drops and
// presses on containers, files that cannot be used, and screenshots of three arrangements.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QSlider>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "gui/base/gui_fixture.h"
#include "gui/base/progress_bar_fixtures.h"
#include "gui/base/skinned_button.h"
#include "gui/players/dock_layout.h"
#include "gui/players/xml_player_layout.h"
#include "player_panel_fixtures.h"
#include "playlist/file_item_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TBasePlayerForm;
using gui::TDockAlign;
using test::TTestPlayerForm;

// Joins the name to the layout folder of the test data; an absolute path results as long as
// TARVOK_TEST_DATA is one.
fs::path LayoutFixture(const std::string& iName) { return fs::path(TARVOK_TEST_DATA) / "gui" / "xml_layouts" / iName; }

// A file of iDepth containers nested in each other, the status line in the innermost.
std::string NestedContainers(int iDepth) {
  // A depth of 2 gives two opening Container tags, the status line and two closing tags. Client
  // alignment and a margin of 0 at each level let the status line fill the panel however deep it
  // sits.
  std::string text = "<PlayerLayout Height=\"60\">";
  for (int i = 0; i < iDepth; ++i) text += "<Container Align=\"Client\" Margin=\"0\">";
  text += "<Object Name=\"Status\" Align=\"Client\"/>";
  for (int i = 0; i < iDepth; ++i) text += "</Container>";
  return text + "</PlayerLayout>";
}

std::string CurrentFolder() {
  // The error_code overload reports a failure without throwing. The tests compare the folder
  // before and after loading a layout, because a loader that changed the working folder would
  // affect the whole process.
  std::error_code ec;
  return fs::current_path(ec).string();
}

TEST(DockLayout, EdgesStackInOrderAndClientTakesTheRest) {
  test::EnsureGuiApplication();
  QWidget parent;
  auto* layout = new gui::TDockLayout(&parent);
  std::vector<QWidget*> w;
  // The rectangle is x, y, width, height: a widget docked left or right takes its width from it,
  // one docked top or bottom its height. The margins are left, top, right, bottom.
  const auto add = [&](TDockAlign iAlign, QRect iBounds, QMargins iMargins = {}) {
    w.push_back(new QWidget(&parent));
    layout->Place(w.back(), {iAlign, iBounds, iMargins, false});
  };
  // The alignments are mixed on purpose: order counts only within a group. Top and bottom take
  // their strips from the full width first, left and right share the height that remains, and the
  // client comes last.
  add(TDockAlign::Right, {0, 0, 15, 0});                   // 0
  add(TDockAlign::Top, {0, 0, 0, 10}, {1, 2, 3, 4});       // 1
  add(TDockAlign::Bottom, {0, 0, 0, 5});                   // 2
  add(TDockAlign::Left, {0, 0, 20, 0}, {2, 0, 0, 0});      // 3
  add(TDockAlign::Right, {0, 0, 15, 0});                   // 4
  add(TDockAlign::Top, {0, 0, 0, 10});                     // 5
  add(TDockAlign::Bottom, {0, 0, 0, 6});                   // 6
  add(TDockAlign::Left, {0, 0, 20, 0});                    // 7
  add(TDockAlign::Client, {0, 0, 1, 1}, {1, 1, 1, 1});     // 8
  add(TDockAlign::None, {150, 40, 30, 12});                // 9
  add(TDockAlign::Left, {0, 0, 25, 0});                    // 10, hidden: no room
  // If the hidden widget still took its 25 pixels, the client would begin at x 68 instead of 43.
  w[10]->hide();
  parent.resize(200, 100);
  layout->setGeometry(parent.rect());

  // Of the 200 pixels the margins take 1 on the left and 3 on the right, leaving 196. The strip
  // ends at 2 + 10 + 4 = 16, where the next top widget starts.
  EXPECT_EQ(w[1]->geometry(), QRect(1, 2, 196, 10)) << "first at the top, inside its margins";
  EXPECT_EQ(w[5]->geometry(), QRect(0, 16, 200, 10)) << "next below the first one's bottom margin";
  // The bottom group is 5 + 6 = 11 high and starts at 100 - 11 = 89. With the top group ending at
  // 26, the sides get 89 - 26 = 63.
  EXPECT_EQ(w[2]->geometry(), QRect(0, 89, 200, 5)) << "bottom group in order from top to bottom";
  EXPECT_EQ(w[6]->geometry(), QRect(0, 94, 200, 6)) << "the last one touches the bottom edge";
  EXPECT_EQ(w[3]->geometry(), QRect(2, 26, 20, 63)) << "left and right share the height between";
  EXPECT_EQ(w[7]->geometry(), QRect(22, 26, 20, 63));
  EXPECT_EQ(w[0]->geometry(), QRect(170, 26, 15, 63)) << "right group in order from left to right";
  EXPECT_EQ(w[4]->geometry(), QRect(185, 26, 15, 63)) << "the last one touches the right edge";
  // The left group ends at 2 + 20 + 20 = 42 and the right one starts at 200 - 30 = 170. The 128
  // pixels between lose 1 on each side, so the client starts at 43 and is 126 wide.
  EXPECT_EQ(w[8]->geometry(), QRect(43, 27, 126, 61)) << "client fills the rest inside its margins";
  EXPECT_EQ(w[9]->geometry(), QRect(150, 40, 30, 12)) << "not docked: its own bounds";

  // Placing a widget again moves it to the end of its group.
  layout->Place(w[0], {TDockAlign::Right, {0, 0, 15, 0}, {}, false});
  layout->setGeometry(parent.rect());
  // QRect::right() is x + width - 1, so 199 is the last column of 200. The other widget has moved
  // to the left and ends 15 pixels earlier, at 184.
  EXPECT_EQ(w[0]->geometry().right(), 199);
  EXPECT_EQ(w[4]->geometry().right(), 184);

  // Too little room gives empty sizes, never negative ones.
  parent.resize(10, 10);
  // The top group alone asks for 26 pixels and the bottom group for 11, far more than the 10 there
  // are, so subtraction without a lower limit would go below zero.
  layout->setGeometry(parent.rect());
  for (QWidget* widget : w) {
    EXPECT_GE(widget->width(), 0);
    EXPECT_GE(widget->height(), 0);
  }
}

// The skin names the layout file and the form picks it up while it is built, so a test calls
// UseLayout before MakePanel, and a later UseLayout affects the next panel. Finished panels stay
// alive in Panels until the end of the test, which lets a test compare an old one with a new one.
class XmlPlayerLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  XmlPlayerLayout()
      : Instance(test::TFileTestInstance::Create(Root.Path().string())), Classes(*Instance->GetFactory()) {
    AppFont = QApplication::font();
    // Several checks depend on text sizes, so the application font is fixed for the test. It
    // belongs to the application that the tests share, hence the saved font put back in the
    // destructor.
    QApplication::setFont(QFont("DejaVu Sans", 9));
    Player = MakeRef<test::TPanelTestPlayer>(Data());
    Item = MakeRef<test::TBarItem>(Data());
    Item->SetTitle("Morning Song");
    Item->SetArtist("The Band");
    Item->Duration = 200;
    Item->DisplayEnd = 180;
  }
  ~XmlPlayerLayout() override {
    // The forms must be gone before the instance they were built on is finalized.
    Panels.clear();
    Instance->Finalize();
    QApplication::setFont(AppFont);
  }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(Instance.Get()); }
  void WriteConfig(const std::string& iCategory, const std::string& iText) {
    // The category is the file's name without its ending: "skin" goes to config/skin.ini.
    // Releasing the files afterwards makes the next panel read the new text.
    test::WriteFile(Root.Path() / "config" / (iCategory + ".ini"), iText);
    Instance->GetConfig()->ReleaseAllFiles();
  }
  // A skin with fixed fonts and the layout file iLayout (none when empty).
  void UseLayout(const std::string& iLayout) {
    std::string skin = "[Player]\n";
    // The loop writes one line for each font, such as TitleFontName=DejaVu Sans. Fixed names and
    // sizes keep the label sizes from depending on defaults.
    for (const char* font : {"Title", "Artist", "Name", "State", "Time"})
      skin += std::string(font) + "FontName=DejaVu Sans\n";
    skin += "NameFontSize=16\nTimeFontSize=16\nStateFontSize=12\nTitleFontSize=10\nArtistFontSize=10\n";
    // With an empty name the key is left out altogether, and the panel uses its standard
    // arrangement.
    if (!iLayout.empty()) skin += "XMLLayout=" + iLayout + "\n";
    WriteConfig("skin", skin);
  }
  // A shown panel over the current skin, iWidth wide and as high as it asks to be.
  TTestPlayerForm& MakePanel(int iWidth = 520) {
    Panels.emplace_back(gui::MakeForm<TTestPlayerForm>(nullptr, TRef<IPlayerControl>(Player.Get()), Data()));
    // The reference points to the form itself, not into the vector, so it stays valid when later
    // panels make the vector grow.
    TTestPlayerForm& panel = *Panels.back();
    panel.resize(iWidth, panel.OptimalHeight());
    panel.show();
    panel.DisplayTimer()->stop();
    // Layout requests are posted as events; running them here means a test reads final geometry.
    QApplication::processEvents();
    return panel;
  }
  void LoadPlaying() {
    Player->State = psPlaying;
    Player->Item = TRef<IPlaylistItem>(Item.Get());
    TRef<test::TPanelSource> source = MakeRef<test::TPanelSource>(Data(), TRef<IPlaylistItem>(Item.Get()));
    source->Position = 42;
    source->Playing = true;
    Player->OnAir = MakeRef<test::TPanelSourceControl>(Data(), source);
  }
  int LayoutWarnings() {
    // The count covers the whole test so far, so a test that expects a warning compares it with
    // the count before. The rfind from position 0 matches the text's beginning only.
    int count = 0;
    for (const std::string& text : Instance->LogTexts(lcWarning))
      count += text.rfind("Error loading XML layout for Player0_0: ", 0) == 0 ? 1 : 0;
    return count;
  }
  // Every part of the panel by name.
  static std::vector<std::pair<std::string, QWidget*>> Parts(const TTestPlayerForm& iPanel) {
    std::vector<std::pair<std::string, QWidget*>> parts = {
        {"Title", iPanel.TitleLabel()},     {"Artist", iPanel.ArtistLabel()},   {"Status", iPanel.StatusLine()},
        {"ProgressBar", iPanel.ProgressBar()}, {"Peakmeter", iPanel.PeakmeterPanel()},
        {"VolumeSlider", iPanel.VolumeSlider()}, {"Name", iPanel.NameLabel()}, {"State", iPanel.StateLabel()},
        {"Time", iPanel.TimeLabel()},       {"Inner", iPanel.InnerPanel()},     {"Buttons", iPanel.ButtonBar()}};
    // A button switched off by the settings does not exist and is skipped, so the length of the
    // list depends on the settings. Compare lists only between panels made with the same ones.
    for (int b = 0; b < TBasePlayerForm::kButtonCount; ++b)
      if (QWidget* button = iPanel.Button(static_cast<gui::TPlayerButton>(b)))
        parts.emplace_back(button->objectName().toStdString(), button);
    return parts;
  }
  // The names of the visible parts.
  static std::vector<std::string> VisibleParts(const TTestPlayerForm& iPanel) {
    std::vector<std::string> names;
    // isVisible is false for a child of a window that is not shown, so this works on a panel from
    // MakePanel, which shows it.
    for (const auto& [name, part] : Parts(iPanel))
      if (part->isVisible()) names.push_back(name);
    return names;
  }

  // Root comes first because the instance is created in it, and Classes needs the instance's
  // factory; members are built in this order.
  test::TempDir Root;
  TRef<test::TFileTestInstance> Instance;
  test::TCoreItemClasses Classes;
  TRef<test::TPanelTestPlayer> Player;
  TRef<test::TBarItem> Item;
  std::vector<std::unique_ptr<TTestPlayerForm>> Panels;
  QFont AppFont;
};

TEST_F(XmlPlayerLayout, FilesPlaceThePartsAsTheySay) {
  UseLayout("");
  // Measured on a panel without a layout file, as the value that status_only.xml, which gives no
  // height, has to come back to.
  const int standardHeight = MakePanel().OptimalHeight();
  struct TCase {
    const char* file;
    std::function<void(TTestPlayerForm&)> check;
    const char* gui = "";
  } cases[] = {
      {"status_only.xml",
       [&](TTestPlayerForm& p) {
         EXPECT_EQ(VisibleParts(p), std::vector<std::string>{"Status"});
         EXPECT_EQ(p.StatusLine()->geometry(), p.MainPanel()->rect());
         EXPECT_EQ(p.OptimalHeight(), standardHeight) << "no Height: the standard arrangement's";
       }},
      {"fixed_height.xml",
       [](TTestPlayerForm& p) {
         EXPECT_EQ(p.OptimalHeight(), 80) << "whatever the parts need";
       }},
      {"three_right.xml",
       [](TTestPlayerForm& p) {
         const QRect start = p.Button(gui::btnStart)->geometry(), stop = p.Button(gui::btnStop)->geometry(),
                     pause = p.Button(gui::btnPause)->geometry();
         // right() is the last column inside a rectangle, so right() + 1 equal to the neighbour's
         // left() means touching without a gap or an overlap.
         EXPECT_EQ(start.right() + 1, stop.left()) << "left to right in document order";
         EXPECT_EQ(stop.right() + 1, pause.left());
         EXPECT_EQ(pause.right(), p.MainPanel()->width() - 1) << "the last touches the right edge";
         EXPECT_EQ(pause.width(), 30);
         EXPECT_EQ(p.StatusLine()->geometry().right() + 1, start.left()) << "the status line fills the rest";
         EXPECT_TRUE(p.Button(gui::btnLoop)->isHidden()) << "a button the file does not name";
       }},
      {"text_sizes.xml",
       [](TTestPlayerForm& p) {
         QLabel* title = p.TitleLabel();
         QLabel* artist = p.ArtistLabel();
         QLabel* time = p.TimeLabel();
         title->setText("A title far longer than one hundred pixels of any font");
         artist->setText("A");
         time->setText("-00:01");
         // New text makes a label ask for a new layout by a posted event; without this the widths
         // below would still be those of the old text.
         QApplication::processEvents();
         EXPECT_EQ(title->width(), 100) << "a given width stays";
         const int narrow = artist->width();
         EXPECT_EQ(narrow, artist->sizeHint().width()) << "no width and height: as wide as its text";
         artist->setText("An artist with a long name");
         time->setText("-00:01 / 12:34:56");
         QApplication::processEvents();
         EXPECT_GT(artist->width(), narrow) << "and it follows its text";
         EXPECT_EQ(artist->x(), 100);
         EXPECT_EQ(time->geometry(), QRect(QPoint(300, 5), time->sizeHint())) << "not docked, sized to its text";
         EXPECT_EQ(p.StateLabel()->geometry(), QRect(300, 40, 0, 12)) << "a negative width is 0";
       }},
      {"margins.xml",
       [](TTestPlayerForm& p) {
         const QRect main = p.MainPanel()->rect();
         QWidget* container = p.TitleLabel()->parentWidget();
         ASSERT_NE(container, p.MainPanel());
         EXPECT_EQ(container->geometry(), QRect(3, 3, main.width() - 6, 30)) << "a new container's margin is 3";
         EXPECT_EQ(p.TitleLabel()->geometry(), container->rect()) << "a part's margin is 0";
         // The container ends at 3 + 30 = 33 and its bottom margin of 3 brings the next free row
         // to 36. With no top margin of its own the status line starts right there.
         EXPECT_EQ(p.StatusLine()->geometry(), QRect(4, 36, main.width() - 8, main.height() - 36 - 4))
             << "4 pixels left, right and bottom, none on top";
       }},
      {"ignored.xml",
       [](TTestPlayerForm& p) {
         EXPECT_EQ(p.Button(gui::btnLoop), nullptr);
         EXPECT_EQ(VisibleParts(p), std::vector<std::string>{"Status"});
         EXPECT_EQ(p.StatusLine()->geometry(), p.MainPanel()->rect())
             << "the missing button, the unknown name and the other element took no room";
       },
       "[Player0_0]\nShowLoopButton=off\n"},
      {"named_twice.xml",
       [](TTestPlayerForm& p) {
         const QRect main = p.MainPanel()->rect();
         EXPECT_EQ(p.TitleLabel()->parentWidget(), p.MainPanel()) << "moved out of the container";
         // The title is docked at the bottom with a height of 20, so it starts 20 above the lower
         // edge and spans the full width.
         EXPECT_EQ(p.TitleLabel()->geometry(), QRect(0, main.height() - 20, main.width(), 20));
         EXPECT_EQ(p.StatusLine()->geometry(), QRect(2, 36, main.width() - 4, 25))
             << "a non-numeric height keeps the earlier one, a negative margin is 0, the others stay 2";
       }},
      {"no_parts.xml",
       [](TTestPlayerForm& p) {
         EXPECT_TRUE(VisibleParts(p).empty()) << "an empty panel";
         EXPECT_EQ(p.OptimalHeight(), 50);
         // Refreshing and painting must also work when the file has hidden all the parts.
         p.UpdateDisplay();
         EXPECT_FALSE(p.grab().isNull());
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    // Written for each case, also when the text is empty, so that the ShowLoopButton=off of one
    // case does not reach the next.
    WriteConfig("gui", c.gui);
    UseLayout(LayoutFixture(c.file).string());
    TTestPlayerForm& panel = MakePanel();
    EXPECT_EQ(panel.MainPanel()->geometry(), panel.rect().adjusted(1, 1, -1, -1));
    c.check(panel);
  }
  // Covers the whole table: an unknown name, a missing button or a bad number inside a readable
  // file is passed over and does not count as a loading error.
  EXPECT_EQ(LayoutWarnings(), 0);
}

TEST_F(XmlPlayerLayout, WhileALayoutIsInForce) {
  LoadPlaying();
  UseLayout(LayoutFixture("fixed_height.xml").string());
  TTestPlayerForm& panel = MakePanel();
  ASSERT_TRUE(panel.VolumeSlider()->isHidden()) << "not in the file, although the options show it";
  gui::TPlayerOptions options = panel.Options();
  // Both options would rearrange the standard panel: one swaps the two text lines, the other shows
  // the slider. Under a layout file neither may move or reveal a part.
  options.Include(gui::poSwapArtistTitle).Include(gui::poVolumeSlider);
  panel.SetOptions(options);
  QApplication::processEvents();
  EXPECT_LT(panel.TitleLabel()->y(), panel.ArtistLabel()->y()) << "the file's order stays";
  EXPECT_TRUE(panel.VolumeSlider()->isHidden());
  panel.SetProgressBarOptions({});
  QApplication::processEvents();
  EXPECT_TRUE(panel.ProgressBar()->isHidden());
  EXPECT_EQ(panel.StatusLine()->parentWidget(), panel.MainPanel()) << "no standard arrangement comes back";
  EXPECT_EQ(panel.StatusLine()->geometry().bottom(), panel.MainPanel()->height() - 1)
      << "the status line takes the progress bar's room";

  // The three labels take the texts and fonts of their state.
  panel.UpdateDisplay();
  EXPECT_EQ(panel.NameLabel()->text(), "Player 1");
  EXPECT_EQ(panel.StateLabel()->text(), "ON AIR");
  EXPECT_EQ(panel.TimeLabel()->text().left(1), "-");
  for (auto [label, category] : {std::pair<QLabel*, gui::TPlayerFontCategory>{panel.NameLabel(), gui::pfcName},
                                  {panel.StateLabel(), gui::pfcState},
                                  {panel.TimeLabel(), gui::pfcTime}}) {
    // A QFont is sized in points or in pixels and returns -1 for the other, so comparing both
    // catches a wrong size and a wrong unit.
    const QFont expected = gui::SkinFont(panel.Font(category, psPlaying));
    EXPECT_EQ(label->font().family(), expected.family());
    EXPECT_EQ(label->font().pointSize(), expected.pointSize());
    EXPECT_EQ(label->font().pixelSize(), expected.pixelSize());
  }
  // Guards the loop above: if the skin had not been read, labels and expectation could agree on a
  // default.
  EXPECT_EQ(panel.Font(gui::pfcName, psPlaying).Size, 16) << "the skin's";
  EXPECT_FALSE(panel.StateLabel()->isVisible()) << "only the parts the file names show";

  // The status line paints the player's name only while the name label is hidden: on an empty
  // player the name is all it paints.
  Player->State = psEmpty;
  Player->Item = nullptr;
  Player->OnAir = nullptr;
  // Compares each pixel with the top left one and reports the first that differs; an evenly filled
  // image counts as nothing painted. It relies on the corner showing plain background.
  const auto paintsSomething = [](QWidget* iStatus) {
    const QImage image = iStatus->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != image.pixel(0, 0)) return true;
    return false;
  };
  panel.UpdateDisplay();
  ASSERT_TRUE(panel.NameLabel()->isVisible());
  EXPECT_FALSE(paintsSomething(panel.StatusLine()));
  // The first panel keeps the layout it was built with; the new file applies to the second one,
  // which shows the same empty player without a name label.
  UseLayout(LayoutFixture("status_only.xml").string());
  TTestPlayerForm& statusOnly = MakePanel();
  statusOnly.UpdateDisplay();
  EXPECT_TRUE(paintsSomething(statusOnly.StatusLine()));
}

TEST_F(XmlPlayerLayout, ContainersPassPressesAndDropsToThePanel) {
  WriteConfig("gui", "[Player0_0]\nClickCommand=Start\n");
  UseLayout(LayoutFixture("margins.xml").string());
  TTestPlayerForm& panel = MakePanel();
  QWidget* container = panel.TitleLabel()->parentWidget();
  // If the title sat directly on the main panel, the events below would test the panel itself and
  // say nothing about containers.
  ASSERT_NE(container, panel.MainPanel());
  ASSERT_NE(panel.DropTarget(), nullptr);

  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), container->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers at once, and Qt offers a mouse press that a widget ignores to its parent,
  // so the command must already be recorded when this returns.
  QCoreApplication::sendEvent(container, &press);
  EXPECT_EQ(Player->Commands, std::vector<TPlayerCommand>{pcStart}) << "the panel's click command";

  // The container shows the panel's state colour.
  LoadPlaying();
  panel.UpdateDisplay();
  EXPECT_EQ(container->palette().color(QPalette::Window), panel.MainPanel()->palette().color(QPalette::Window));
  // Equal colours alone could mean that neither widget was painted; this ties them to the colour
  // of the playing state.
  EXPECT_EQ(container->palette().color(QPalette::Window), gui::SkinColor(panel.StateColor(psPlaying)));

  // A file dragged from another program onto the container, then onto the panel.
  Player->CanOpenAnswer = true;
  test::WriteFile(Root.Path() / "song.mp3", "");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((Root.Path() / "song.mp3").string()))});
  // The container and the panel each get a complete enter and drop, and both must open the file
  // with the same title.
  for (QWidget* target : {container, static_cast<QWidget*>(&panel)}) {
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
  }
  ASSERT_EQ(Player->Opened.size(), 2u) << "loaded as a drop on the panel is";
  EXPECT_EQ(Player->Opened[0]->GetTitle(), Player->Opened[1]->GetTitle());
  // A drop that opened the file but logged an error on the way fails the test as well, with the
  // logged text as message.
  for (const std::string& text : Instance->LogTexts(lcError)) ADD_FAILURE() << text;
}

TEST_F(XmlPlayerLayout, FilesThatCannotBeUsedLeaveTheStandardArrangement) {
  UseLayout("");
  TTestPlayerForm& standard = MakePanel();
  std::vector<std::pair<QRect, bool>> expected;
  for (const auto& [name, part] : Parts(standard)) expected.emplace_back(part->geometry(), part->isVisible());

  const fs::path deep = Root.Path() / "deep.xml";
  // One level more than allowed, the smallest depth that has to be refused. The file is built from
  // the constant, so it follows a change of the limit.
  test::WriteFile(deep, NestedContainers(gui::kMaxXMLLayoutDepth + 1));
  struct TCase {
    const char* name;
    fs::path file;
  } cases[] = {
      {"a missing file", Root.Path() / "no_such_layout.xml"},
      {"a malformed file", LayoutFixture("malformed.xml")},
      {"containers nested too deep", deep},
  };
  const std::string folder = CurrentFolder();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the panel is made, since warnings add up over the cases; one unusable file must
    // add exactly one.
    const int warnings = LayoutWarnings();
    UseLayout(c.file.string());
    TTestPlayerForm& panel = MakePanel();
    EXPECT_EQ(LayoutWarnings(), warnings + 1);
    EXPECT_EQ(panel.OptimalHeight(), standard.OptimalHeight());
    std::vector<std::pair<QRect, bool>> got;
    for (const auto& [name, part] : Parts(panel)) got.emplace_back(part->geometry(), part->isVisible());
    // Position, size and visibility of every listed part must match, so a layout that fails
    // halfway may not leave a part moved or hidden.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(CurrentFolder(), folder);
  }

  // As deep as allowed still loads; a relative name is taken from the configuration folder.
  fs::create_directories(Root.Path() / "config" / "layouts");
  test::WriteFile(Root.Path() / "config" / "layouts" / "deepest.xml", NestedContainers(gui::kMaxXMLLayoutDepth));
  // The relative name resolves to config/layouts/deepest.xml below the root, without the working
  // folder being changed for it.
  UseLayout("layouts/deepest.xml");
  const int warnings = LayoutWarnings();
  TTestPlayerForm& deepest = MakePanel();
  EXPECT_EQ(LayoutWarnings(), warnings);
  EXPECT_EQ(VisibleParts(deepest), std::vector<std::string>{"Status"});
  EXPECT_EQ(CurrentFolder(), folder);
}

TEST_F(XmlPlayerLayout, Screenshots) {
  LoadPlaying();
  Player->Caption = "Player 1";
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
  fs::create_directories(folder);
  struct TCase {
    const char* shot;
    std::string layout;
  } cases[] = {
      {"player_layout_standard.png", ""},
      {"player_layout_status_only.png", LayoutFixture("status_only.xml").string()},
      {"player_layout_two_rows.png", LayoutFixture("two_rows.xml").string()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.shot);
    UseLayout(c.layout);
    TTestPlayerForm& panel = MakePanel();
    panel.UpdateDisplay();
    QApplication::processEvents();
    const QImage shot = panel.grab().toImage();
    EXPECT_TRUE(shot.save(QString::fromStdString((folder / c.shot).string()), "PNG"));
  }
  // The last case in the table is two_rows.xml, so the last panel is the one these checks need; a
  // case added behind it would break them.
  TTestPlayerForm& twoRows = *Panels.back();
  EXPECT_EQ(twoRows.OptimalHeight(), 96);
  // The buttons docked right in the upper row, Start at its right edge; the title between them
  // and the name.
  QWidget* row = twoRows.Button(gui::btnStart)->parentWidget();
  // The row's last column is width - 1, so ending at width - 3 leaves a gap of 2 pixels at the
  // right edge.
  EXPECT_EQ(twoRows.Button(gui::btnStart)->geometry().right(), row->width() - 3);
  EXPECT_LT(twoRows.TitleLabel()->geometry().right(), twoRows.Button(gui::btnPFL)->x());
  EXPECT_GT(twoRows.TitleLabel()->x(), twoRows.NameLabel()->geometry().right());
  // The row's bottom plus 1 is the first free line, and the progress bar starts 2 pixels below
  // that.
  EXPECT_EQ(twoRows.TimeLabel()->parentWidget()->geometry().bottom() + 1, twoRows.ProgressBar()->y() - 2);
}

}  // namespace
}  // namespace tarvok
