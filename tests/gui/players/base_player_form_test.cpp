// Tests of the player panel's structure: its settings over the descendant's defaults, the skin read
// over three sections, its height, the volume slider's thumb, the shared button images, its options,
// bad skin values, and a screenshot of an idle panel.
#include "gui/players/base_player_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QStyle>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/run_tool.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/skinned_button.h"
#include "platform/system_utils.h"
#include "player_panel_fixtures.h"
#include "services/test_tarvok_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TBasePlayerForm;
using test::TTestPlayerForm;

// One key of an INI fixture: section, key, value.
struct TIniKey {
  // The tests fill these by position, so the order must stay. The value is written to the file as
  // it stands, including any quotes.
  std::string section, key, value;
};

// Gives each test its own configuration folder, player and application font. A test first puts its
// "gui" or "skin" INI file in place with WriteIni, or with WriteCases and UseIni, and then calls
// NewPanel, because a panel takes its settings and skin when it is created. Changing a file later
// does not alter a panel that already exists.
class PlayerPanel : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The image folder is shared by all its tests, so a test that
  // points it elsewhere has to set it back.
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  void SetUp() override {
    // The application font is global, so it is saved here for TearDown. A fixed family and size
    // keep the measured panels independent of the desktop's font setting.
    fAppFont = QApplication::font();
    QApplication::setFont(QFont("DejaVu Sans", 9));
    fPlayer = MakeRef<test::TPanelTestPlayer>(fHost.Data());
  }
  void TearDown() override { QApplication::setFont(fAppFont); }

  // Writes INI files with Python's configparser, all in one run (its start is slow on a loaded
  // machine): for each file its path, then its keys.
  static void WriteInis(const std::vector<std::pair<fs::path, std::vector<TIniKey>>>& iFiles) {
    // The script reads its arguments in order: "@file" and a path start a new file, and anything
    // else is taken in threes as section, key and value. So "@file a.ini Player ButtonSize 50"
    // writes ButtonSize=50 under [Player]. A file is saved when the next marker comes, the last
    // one after the loop. Setting optionxform to str keeps the case of the keys, which
    // configparser would otherwise lower, and interpolation=None keeps percent signs as plain
    // text.
    std::vector<std::string> args = {
        "python3", "-c",
        "import configparser,sys\n"
        "def save(path, c):\n"
        "  with open(path,'w') as f: c.write(f, space_around_delimiters=False)\n"
        "a=sys.argv[1:]; i=0; path=None\n"
        "while i < len(a):\n"
        "  if a[i]=='@file':\n"
        "    if path: save(path, c)\n"
        "    path=a[i+1]; c=configparser.ConfigParser(interpolation=None); c.optionxform=str; i+=2; continue\n"
        "  if not c.has_section(a[i]): c.add_section(a[i])\n"
        "  c[a[i]][a[i+1]]=a[i+2]; i+=3\n"
        "if path: save(path, c)\n"};
    for (const auto& [path, keys] : iFiles) {
      // The marker is added even when there are no keys. That creates an empty file, which cases
      // testing the defaults need, since UseIni copies it.
      args.insert(args.end(), {"@file", path.string()});
      for (const TIniKey& k : keys) args.insert(args.end(), {k.section, k.key, k.value});
    }
    const test::TToolResult python = test::RunTool(args);
    // ASSERT macros return without a value, so they need a void function; WriteCases, which
    // returns the paths, leaves the checks to this one.
    ASSERT_TRUE(python.started) << "python3 is missing";
    ASSERT_EQ(python.exit_code, 0) << python.output;
  }
  fs::path ConfigFile(const std::string& iCategory) const { return fHost.root / "config" / (iCategory + ".ini"); }
  // The category's INI file in the configuration folder; the store reads it afresh.
  void WriteIni(const std::string& iCategory, const std::vector<TIniKey>& iKeys) {
    WriteInis({{ConfigFile(iCategory), iKeys}});
    fHost.instance->GetConfig()->ReleaseAllFiles();
  }
  // The files of a table's cases, written at once beside the configuration: case n's file is the
  // n-th path; UseIni puts one in place.
  std::vector<fs::path> WriteCases(const std::string& iCategory, const std::vector<std::vector<TIniKey>>& iCases) {
    // The files are named by category and case, such as skin0.ini and skin1.ini, directly under
    // the root and not in its config folder, so none takes effect before UseIni. A second call
    // with the same category would write over the first one's files.
    std::vector<std::pair<fs::path, std::vector<TIniKey>>> files;
    for (size_t n = 0; n < iCases.size(); ++n)
      files.emplace_back(fHost.root / (iCategory + std::to_string(n) + ".ini"), iCases[n]);
    WriteInis(files);
    std::vector<fs::path> paths;
    for (const auto& file : files) paths.push_back(file.first);
    return paths;
  }
  void UseIni(const std::string& iCategory, const fs::path& iFile) {
    // The previous case's file is already there, and copy_file would fail without this option.
    // Replacing the whole file also makes sure that no key of that case lives on in the next.
    fs::copy_file(iFile, ConfigFile(iCategory), fs::copy_options::overwrite_existing);
    fHost.instance->GetConfig()->ReleaseAllFiles();
  }

  // A shown panel, so that its resizes lay it out at once.
  std::unique_ptr<TTestPlayerForm> NewPanel() {
    // The form has no owner widget, so the unique_ptr alone deletes it. All panels of a test show
    // the same fPlayer.
    std::unique_ptr<TTestPlayerForm> panel(gui::MakeForm<TTestPlayerForm>(nullptr, fPlayer, fHost.Data()));
    panel->show();
    return panel;
  }

  // Declared first and therefore destroyed last, after the player that was made with its data.
  test::TInstanceOnRoot<test::TServicesTestInstance> fHost;
  TRef<test::TPanelTestPlayer> fPlayer;
  QFont fAppFont;
};

TEST_F(PlayerPanel, SettingsAreReadOverTheDescendantsDefaults) {
  // The keys cover three situations: the panel's own section, another player's section (Player1_0)
  // and the General section.
  WriteIni("gui", {{"Player0_0", "TruncateTime", "off"},
                   {"Player0_0", "SwapArtistTitle", "on"},
                   {"Player0_0", "ShowHookButton", "off"},
                   {"Player0_0", "ProgressBarRamp", "off"},
                   {"Player0_0", "PeakmeterVisible", "off"},
                   {"Player0_0", "TimeFormatRemain", "n:ss"},
                   {"Player1_0", "TimeFormatRamp", "nn:ss"},
                   {"General", "RampSeparator", "\" | \""}});
  std::unique_ptr<TTestPlayerForm> panel = NewPanel();
  // Of the five defaults in TTestPlayerForm, TruncateTime=off removes one and SwapArtistTitle=on
  // adds one, so five members remain.
  EXPECT_EQ(panel->Options(), (gui::TPlayerOptions{gui::poCueEditor, gui::poFlashEOFWarning, gui::poCueMode,
                                                   gui::poVolumeSlider, gui::poSwapArtistTitle}))
      << "one on/off key per member, the others keep the descendant's defaults";
  EXPECT_EQ(panel->UsedButtons(), gui::TPlayerButtons::All() - gui::TPlayerButtons{gui::btnHook});
  // A button that is switched off is not created at all, so code that asks for one must expect
  // null.
  EXPECT_EQ(panel->Button(gui::btnHook), nullptr);
  EXPECT_NE(panel->Button(gui::btnStart), nullptr);
  EXPECT_EQ(panel->ProgressBarOptions(), (gui::TProgressBarOptions{gui::pboEnabled, gui::pboSplit}));
  EXPECT_EQ(panel->PeakmeterOptions(), gui::TPeakmeterOptions{gui::pmoOverloadIndicator});
  EXPECT_TRUE(panel->PeakmeterPanel()->isHidden());
  EXPECT_EQ(panel->TimeFormatRemain(), "n:ss");
  EXPECT_EQ(panel->TimeFormatElapsed(), "nn:ss");
  EXPECT_EQ(panel->TimeFormatRamp(), "ss") << "another player's section is not ours";
  // The quotes in the file keep the blanks at both ends and are not part of the setting.
  EXPECT_EQ(panel->RampSeparator(), " | ");
  EXPECT_EQ(panel->RampPrefix(), "R ");
}

TEST_F(PlayerPanel, DisplayModeAndClickCommandFallBackOnUnknownKeys) {
  // The rows are an empty value, the exact name, the name in lower case and an unknown name. Case
  // does not matter, and both empty and unknown values give dmRemain and pcNone.
  struct TCase {
    const char* displayMode;
    const char* clickCommand;
    gui::TPlayerDisplayMode mode;
    TPlayerCommand command;
  } cases[] = {
      {"", "", gui::dmRemain, pcNone},
      {"Elapsed", "StartStop", gui::dmElapsed, pcStartStop},
      {"backtime", "pflonoff", gui::dmBacktime, pcPFLOnOff},
      {"Sideways", "Explode", gui::dmRemain, pcNone},
  };
  std::vector<std::vector<TIniKey>> files;
  for (const TCase& c : cases)
    files.push_back({{"Player0_0", "DisplayMode", c.displayMode}, {"Player0_0", "ClickCommand", c.clickCommand}});
  const std::vector<fs::path> paths = WriteCases("gui", files);
  for (size_t n = 0; n < std::size(cases); ++n) {
    const TCase& c = cases[n];
    UseIni("gui", paths[n]);
    std::unique_ptr<TTestPlayerForm> panel = NewPanel();
    EXPECT_EQ(panel->DisplayMode(), c.mode) << c.displayMode;
    EXPECT_EQ(panel->ClickCommand(), c.command) << c.clickCommand;
  }
}

TEST_F(PlayerPanel, SkinKeysCascadeOverThePanelsSections) {
  struct TCase {
    const char* name;
    std::vector<TIniKey> keys;
    // Expected colour in TColor byte order, the reverse of the skin text: "#445566" is 0x665544.
    TColor playing;
    // Title font size in the empty and in the playing state. In the last case the empty state
    // takes 20 from TitleFontSize, while playing takes 30 from PlayingTitleFontSize, although that
    // key stands in the weaker section Player.
    int titleSize, playingTitleSize;
  } cases[] = {
      {"defaults", {}, 0x0000FF, 12, 12},
      {"in Player only", {{"Player", "PlayingColor", "#112233"}}, 0x332211, 12, 12},
      {"PlaylistPlayer overrides Player",
       {{"Player", "PlayingColor", "#112233"}, {"PlaylistPlayer", "PlayingColor", "#445566"}},
       0x665544,
       12,
       12},
      {"the panel's own section wins",
       {{"Player", "PlayingColor", "#112233"},
        {"PlaylistPlayer", "PlayingColor", "#445566"},
        {"Player0_0", "PlayingColor", "#778899"}},
       0x998877,
       12,
       12},
      {"the state's font over the general font, whatever their sections",
       {{"Player", "PlayingTitleFontSize", "30"}, {"Player0_0", "TitleFontSize", "20"}},
       0x0000FF,
       20,
       30},
  };
  std::vector<std::vector<TIniKey>> files;
  for (const TCase& c : cases) files.push_back(c.keys);
  const std::vector<fs::path> paths = WriteCases("skin", files);
  for (size_t n = 0; n < std::size(cases); ++n) {
    const TCase& c = cases[n];
    UseIni("skin", paths[n]);
    std::unique_ptr<TTestPlayerForm> panel = NewPanel();
    EXPECT_EQ(panel->StateColor(psPlaying), c.playing) << c.name;
    // No case sets a key for the fading state, so its colour comes from the player itself.
    EXPECT_EQ(panel->StateColor(psFading), fPlayer->Color) << c.name << ": the other states keep their colours";
    EXPECT_EQ(panel->Font(gui::pfcTitle, psEmpty).Size, c.titleSize) << c.name;
    EXPECT_EQ(panel->Font(gui::pfcTitle, psPlaying).Size, c.playingTitleSize) << c.name;
    // The cases change sizes only, so the bold style of the title has to survive each of them.
    EXPECT_EQ(panel->Font(gui::pfcTitle, psPlaying).Style, fsBold) << c.name;
    EXPECT_EQ(panel->SkinLoads, 1) << c.name;
  }
}

TEST_F(PlayerPanel, BorderColorFramesThePanelAndButtonKeysReachTheirSkins) {
  // Start has a colour key of its own and Stop has none, so Stop shows the general ButtonColor.
  // Both greys have three equal bytes and read the same in either byte order.
  WriteIni("skin", {{"Player", "BorderColor", "#00FF00"},
                    {"Player", "EmptyColor", "#000080"},
                    {"PlaylistPlayer", "ButtonColor", "#101010"},
                    {"Player0_0", "StartButtonColor", "#202020"}});
  std::unique_ptr<TTestPlayerForm> panel = NewPanel();
  panel->resize(420, panel->OptimalHeight());
  const QImage shot = panel->grab().toImage();
  // The corner and the right edge show the frame, and the pixel at x = 1 below shows that it is
  // one pixel wide. Inside it is EmptyColor, because the player is in psEmpty.
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(0, 255, 0));
  EXPECT_EQ(shot.pixelColor(shot.width() - 1, shot.height() / 2), QColor(0, 255, 0));
  EXPECT_EQ(shot.pixelColor(1, shot.height() / 2), QColor(0, 0, 128)) << "the main panel inside the frame";
  EXPECT_EQ(panel->ButtonSkin(gui::btnStart).GetColor(gui::bsInactive), 0x202020);
  EXPECT_EQ(panel->ButtonSkin(gui::btnStop).GetColor(gui::bsInactive), 0x101010);
  EXPECT_EQ(panel->ButtonSkin(gui::btnStop).GetColor(gui::bsDisabled), 0x101010);
}

TEST_F(PlayerPanel, OptimalHeightCountsTheVisiblePartsAndTheLargestStatusFont) {
  std::unique_ptr<TTestPlayerForm> standard = NewPanel();
  // The height with no skin or settings file; every difference below is measured against it.
  const int height = standard->OptimalHeight();
  standard->resize(420, height);
  // Laid out at that height, the status line holds exactly the largest status font (48 points).
  EXPECT_EQ(standard->StatusLine()->height(), 2 + 64);
  // QRect::bottom() is the last row inside the rectangle, so height - 2 leaves one free row under
  // the button bar.
  EXPECT_EQ(standard->ButtonBar()->geometry().bottom(), standard->InnerPanel()->height() - 2);

  // Without pboEnabled the bar is hidden, whatever other options are set, and its 26 pixels and
  // two margins of 1 go with it.
  standard->SetProgressBarOptions({gui::pboRamp});
  EXPECT_EQ(height - standard->OptimalHeight(), 26 + 1 + 1) << "the bar and its margins";

  struct TCase {
    const char* name;
    std::vector<TIniKey> gui, skin;
    // Expected change against the standard height. Fonts convert as above: 96 points give 128
    // pixels and 60 give 80, each replacing the 64 of the largest standard font. A bar of 40
    // instead of 26 adds 14, and a margin of 5 instead of 1 adds 4 once, not on both sides. A
    // button size of 50 instead of 38 adds 12.
    int difference;
  } cases[] = {
      {"no buttons", {{"Player0_0", "ShowStartButton", "off"}, {"Player0_0", "ShowStopButton", "off"},
                      {"Player0_0", "ShowPauseButton", "off"}, {"Player0_0", "ShowCloseButton", "off"},
                      {"Player0_0", "ShowPFLButton", "off"}, {"Player0_0", "ShowLoopButton", "off"},
                      {"Player0_0", "ShowHookButton", "off"}, {"Player0_0", "ShowFadeOutButton", "off"},
                      {"Player0_0", "ShowResetButton", "off"}}, {}, -(38 + 1)},
      {"a larger time font of one state", {}, {{"PlaylistPlayer", "OffAirTimeFontSize", "96"}}, 128 - 64},
      {"a larger state font of one state", {}, {{"Player0_0", "RegionStateFontSize", "60"}}, 80 - 64},
      {"a larger title font counts only through the title line", {}, {{"Player", "OffAirTitleFontSize", "96"}}, 0},
      {"a taller bar", {}, {{"Player", "ProgressBarHeight", "40"}, {"Player", "ProgressBarMargin", "5"}}, 14 + 4},
      {"a larger button bar", {}, {{"Player", "ButtonSize", "50"}}, 12},
  };
  std::vector<std::vector<TIniKey>> guiFiles, skinFiles;
  for (const TCase& c : cases) {
    guiFiles.push_back(c.gui);
    skinFiles.push_back(c.skin);
  }
  // Each case gets a file of both categories, even an empty one, so that its gui and skin keys are
  // both replaced in every pass.
  const std::vector<fs::path> guiPaths = WriteCases("gui", guiFiles), skinPaths = WriteCases("skin", skinFiles);
  for (size_t n = 0; n < std::size(cases); ++n) {
    const TCase& c = cases[n];
    UseIni("gui", guiPaths[n]);
    UseIni("skin", skinPaths[n]);
    std::unique_ptr<TTestPlayerForm> panel = NewPanel();
    EXPECT_EQ(panel->OptimalHeight() - height, c.difference) << c.name;
    // Picks out the "no buttons" case by its nine Show...Button keys; no other case may have nine
    // gui keys. With no button left the whole bar is hidden, while the progress bar stays.
    if (c.gui.size() == 9) {
      EXPECT_TRUE(panel->ButtonBar()->isHidden()) << c.name;
      EXPECT_FALSE(panel->ProgressBar()->isHidden()) << c.name;
    }
  }
}

TEST_F(PlayerPanel, VolumeThumbFollowsTheSliderWidth) {
  struct TCase {
    std::vector<TIniKey> skin;
    // Without a key of its own the thumb is 15 pixels shorter than the slider is wide: 35 gives 20
    // and 40 gives 25. VolumeSliderThumbWidth overrides that.
    int width, thumb;
  } cases[] = {
      {{}, 35, 20},
      {{{"Player", "VolumeSliderWidth", "40"}}, 40, 25},
      {{{"Player", "VolumeSliderWidth", "40"}, {"Player0_0", "VolumeSliderThumbWidth", "12"}}, 40, 12},
  };
  std::vector<std::vector<TIniKey>> files;
  for (const TCase& c : cases) files.push_back(c.skin);
  const std::vector<fs::path> paths = WriteCases("skin", files);
  for (size_t n = 0; n < std::size(cases); ++n) {
    const TCase& c = cases[n];
    UseIni("skin", paths[n]);
    std::unique_ptr<TTestPlayerForm> panel = NewPanel();
    panel->resize(420, panel->OptimalHeight());
    EXPECT_EQ(panel->VolumeThumbLength(), c.thumb);
    EXPECT_EQ(panel->VolumeSlider()->width(), c.width);
    // The style has to report the same length, as this metric is what Qt uses for the size of a
    // slider's handle.
    EXPECT_EQ(panel->VolumeSlider()->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, panel->VolumeSlider()),
              c.thumb);
    // QRect::right() is the last column inside, so width - 1 means that the slider touches the
    // edge.
    EXPECT_EQ(panel->VolumeSlider()->geometry().right(), panel->MainPanel()->width() - 1) << "at the right edge";
  }
}

TEST_F(PlayerPanel, ButtonImagesAreBuiltOncePerSizeAndMissingOnesStayBlank) {
  // A broken picture in the program's image folder replaces the built-in Hook picture.
  test::TempDir folder;
  fs::create_directories(folder / "images");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the image folder is set.
  std::ofstream(folder / "images" / "button_hook.png") << "not a picture";
  gui::InitGuiImages(folder.Path().string());

  // Sizes 51 and 61 appear in no other test here. A size used before could already have its
  // images, and the number of builds would then be off.
  const std::vector<fs::path> sizes =
      WriteCases("skin", {{{"Player", "ButtonSize", "51"}}, {{"Player", "ButtonSize", "61"}}, {{"Player", "ButtonSize", "0"}}});
  UseIni("skin", sizes[0]);
  // The counter runs on across panels and tests, so only its growth from here on means anything.
  const int before = gui::player_form_detail::ButtonImageBuilds();
  // Both panels are alive at once and have the same button size, so they must share one image set:
  // one build, the same pointer.
  std::unique_ptr<TTestPlayerForm> first = NewPanel(), second = NewPanel();
  EXPECT_EQ(gui::player_form_detail::ButtonImageBuilds(), before + 1);
  ASSERT_NE(first->ButtonImages(), nullptr);
  EXPECT_EQ(first->ButtonImages(), second->ButtonImages());
  const gui::TPngImageList& enabled = first->ButtonImages()->EnabledImages;
  // The image is smaller than its button. The two sizes checked here match four fifths, rounded:
  // 51 gives 40.8 and so 41, 61 gives 48.8 and so 49.
  EXPECT_EQ(enabled.Size, 41);
  ASSERT_EQ(enabled.Images.size(), 9u);
  ASSERT_EQ(first->ButtonImages()->DisabledImages.Images.size(), 9u);
  // Images are looked up by the button's enum value. An unreadable picture must therefore leave a
  // blank in the list, or every later button would show its neighbour's picture.
  const QImage hook = enabled.Images[gui::btnHook].toImage(), fadeOut = enabled.Images[gui::btnFadeOut].toImage();
  // Pixel (20, 20) is the centre of a 41 pixel image; alpha 0 there means nothing was drawn.
  EXPECT_EQ(qAlpha(hook.pixel(20, 20)), 0) << "a blank in the Hook button's place";
  EXPECT_GT(qAlpha(fadeOut.pixel(20, 20)), 0) << "the next picture keeps its index";
  EXPECT_EQ(first->Button(gui::btnFadeOut)->GlyphIndex, static_cast<int>(gui::btnFadeOut));
  EXPECT_EQ(fHost.instance->LogTexts(lcError).size(), 1u) << "the missing picture is logged once";

  UseIni("skin", sizes[1]);
  std::unique_ptr<TTestPlayerForm> other = NewPanel();
  EXPECT_EQ(gui::player_form_detail::ButtonImageBuilds(), before + 2);
  ASSERT_NE(other->ButtonImages(), nullptr);
  EXPECT_EQ(other->ButtonImages()->EnabledImages.Size, 49);
  // Building the second size meets the same broken picture but adds no further log entry.
  EXPECT_EQ(fHost.instance->LogTexts(lcError).size(), 1u);

  UseIni("skin", sizes[2]);
  std::unique_ptr<TTestPlayerForm> tiny = NewPanel();
  // No image set exists for this panel, so callers of ButtonImages() must allow for null.
  EXPECT_EQ(tiny->ButtonImages(), nullptr) << "an image size below 1 pixel builds no image";
  EXPECT_EQ(gui::player_form_detail::ButtonImageBuilds(), before + 2);
  // Points the shared image folder back to the program's own before the temporary one is deleted.
  gui::InitGuiImages(GetExeFolder());
}

TEST_F(PlayerPanel, OptionsPlaceAndShowTheParts) {
  std::unique_ptr<TTestPlayerForm> panel = NewPanel();
  panel->resize(420, panel->OptimalHeight());
  EXPECT_LT(panel->TitleLabel()->y(), panel->ArtistLabel()->y());
  EXPECT_FALSE(panel->VolumeSlider()->isHidden());
  // Kept from before the slider is hidden, to compare with the width afterwards.
  const int innerWidth = panel->InnerPanel()->width();

  gui::TPlayerOptions options = panel->Options();
  panel->SetOptions(options.Include(gui::poSwapArtistTitle).Exclude(gui::poVolumeSlider));
  EXPECT_LT(panel->ArtistLabel()->y(), panel->TitleLabel()->y()) << "the artist line on top";
  EXPECT_TRUE(panel->VolumeSlider()->isHidden());
  // 35 is the slider's default width, all of which goes to the inner panel without another resize.
  EXPECT_EQ(panel->InnerPanel()->width(), innerWidth + 35) << "the inner panel takes the slider's place";

  panel->SetOptions(options.Include(gui::poTransparentButtons));
  EXPECT_TRUE(panel->Button(gui::btnStart)->Transparent);

  int changes = 0;
  // Counts the signal from here on, so the earlier SetOptions calls do not matter.
  QObject::connect(panel.get(), &TBasePlayerForm::OnAppearanceChanged, [&] { ++changes; });
  panel->SetProgressBarOptions(panel->ProgressBarOptions());
  EXPECT_EQ(changes, 0) << "no change, nothing raised";
  // The default set also has pboRamp, so this is a real change and raises the signal, although the
  // bar stays visible.
  panel->SetProgressBarOptions({gui::pboEnabled, gui::pboSplit});
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(panel->ProgressBar()->isHidden());
  panel->SetProgressBarOptions({gui::pboRamp});
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(panel->ProgressBar()->isHidden());
  // Resizing while the bar is hidden lays the panel out without it. Showing it again then has to
  // find its place between the status line and the buttons, which the checks below test.
  panel->resize(420, panel->OptimalHeight());
  panel->SetProgressBarOptions({gui::pboEnabled, gui::pboRamp});
  EXPECT_EQ(changes, 3);
  panel->resize(420, panel->OptimalHeight());
  const QRect status = panel->StatusLine()->geometry(), bar = panel->ProgressBar()->geometry(),
              buttons = panel->ButtonBar()->geometry();
  EXPECT_LT(status.bottom(), bar.top()) << "after a hide and a show the bar stands where it stood";
  EXPECT_LT(bar.bottom(), buttons.top());
  EXPECT_EQ(buttons.bottom(), panel->InnerPanel()->height() - 2) << "the button bar at the bottom";
}

TEST_F(PlayerPanel, BadSkinValuesKeepTheDefaults) {
  // Two kinds of bad value: text that is not a number leaves the default in place, while a font
  // size of 0 or below is accepted and adds no height.
  WriteIni("skin", {{"Player", "ButtonSize", "big"},
                    {"Player", "ProgressBarHeight", "26px"},
                    {"Player", "NameFontSize", "0"},
                    {"Player0_0", "TimeFontSize", "-5"}});
  // This panel has to be created before the file is removed; it keeps the bad values, while the
  // next one gets the plain defaults to compare with.
  std::unique_ptr<TTestPlayerForm> panel = NewPanel();
  fs::remove(ConfigFile("skin"));
  fHost.instance->GetConfig()->ReleaseAllFiles();
  std::unique_ptr<TTestPlayerForm> standard = NewPanel();
  panel->resize(420, panel->OptimalHeight());
  EXPECT_EQ(panel->ButtonBar()->height(), 38);
  EXPECT_EQ(panel->ProgressBar()->height(), 26);
  fPlayer->Caption = "Player 1";
  // Drawing the caption and the time with fonts of size 0 and below must still give a picture.
  panel->UpdateDisplay();
  EXPECT_FALSE(panel->grab().isNull());
  // The status line needs 64 pixels for its largest standard font, but only 27 for the state font
  // once the name and time fonts drop out.
  EXPECT_EQ(standard->OptimalHeight() - panel->OptimalHeight(), 64 - 27)
      << "the name and time fonts of size 0 and below count as no height; the state font remains";
}

TEST_F(PlayerPanel, IdlePanelScreenshot) {
  fPlayer->Caption = "Player 1";
  std::unique_ptr<TTestPlayerForm> panel = NewPanel();
  panel->resize(520, panel->OptimalHeight());
  panel->show();
  // Lets pending layout and paint events run before the panel is grabbed.
  QApplication::processEvents();
  // The picture goes to the build folder and not to a temporary one, so it can be looked at after
  // the run.
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
  fs::create_directories(folder);
  const QImage shot = panel->grab().toImage();
  EXPECT_TRUE(shot.save(QString::fromStdString((folder / "player_panel_idle.png").string()), "PNG"));
  // The nine buttons in their places: PFL, Loop and Hook from the left; Start at the right edge.
  int created = 0;
  // Button() returns null for a button that was not created, so this counts the real ones.
  for (int b = 0; b < TBasePlayerForm::kButtonCount; ++b) created += panel->Button(static_cast<gui::TPlayerButton>(b)) ? 1 : 0;
  EXPECT_EQ(created, 9);
  EXPECT_EQ(panel->Button(gui::btnPFL)->x(), 0);
  // Buttons are 38 pixels wide and stand without gaps, so the second from the left starts at 38.
  EXPECT_EQ(panel->Button(gui::btnLoop)->x(), 38);
  EXPECT_EQ(panel->Button(gui::btnStart)->geometry().right(), panel->ButtonBar()->width() - 1);
  EXPECT_EQ(panel->Button(gui::btnPause)->geometry().right(), panel->Button(gui::btnStart)->x() - 1);
  // Close starts six button widths, 228 pixels, before the right edge, which makes it the sixth
  // place counted from Start.
  EXPECT_EQ(panel->Button(gui::btnClose)->x(), panel->ButtonBar()->width() - 6 * 38);
  EXPECT_EQ(panel->Button(gui::btnStart)->toolTip(), "Start");
  // A click on a button must not take the keyboard focus away from the widget that has it.
  EXPECT_EQ(panel->Button(gui::btnStart)->focusPolicy(), Qt::NoFocus);
}

}  // namespace
}  // namespace tarvok
