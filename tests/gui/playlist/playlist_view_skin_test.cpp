// The playlist view's skin: which keys become which rules, which rule wins, the default fonts, the
// plain settings and the column keys, bad values, and the colours of rows in a real view. Skin
// files are written by Python's configparser, as a station's tools would write them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QHeaderView>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "engine/playback_engine.h"
#include "gui/playlist/playback_tree_view.h"
#include "gui/playlist/playlist_view_skin.h"
#include "playback_view_fixture.h"
#include "playlist/container_item.h"
#include "playlist/playback_control.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TPlaylistViewSkin;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Writes <folder>/skin.ini from a Python dict literal of sections.
void WriteSkinIni(const fs::path& iFolder, const std::string& iSections) {
  // iSections is pasted into the program as Python source, so it must be a valid dict literal.
  // optionxform=str keeps the case of the keys, which the skin's rules depend on, and
  // interpolation=None lets a "%" through as it is.
  const test::TProgramResult written = test::RunProgram(
      {"python3", "-c",
       "import configparser,sys\n"
       "c=configparser.ConfigParser(interpolation=None); c.optionxform=str; c.read_dict(" +
           iSections +
           ")\n"
           "f=open(sys.argv[1]+'/skin.ini','w'); c.write(f); f.close()\n",
       iFolder.string()});
  ASSERT_TRUE(written.started) << "python3 is missing (scripts/install-deps installs it)";
  ASSERT_EQ(written.exitCode, 0) << written.err;
}

// A skin read into fresh view defaults, with the warnings it logged.
struct TLoadedSkin {
  TPlaylistViewSkin Skin;
  std::vector<std::string> Warnings;
};

// iColumns stands for the view's number of columns, which limits what the column keys can give.
// The sections are read in the order Playlist, Playlist0, so what the second one says comes later
// and wins.
TLoadedSkin LoadSkinOf(const std::string& iSections, int iColumns = 6) {
  test::TempDir dir;
  WriteSkinIni(dir.Path(), iSections);
  TRef<IConfiguration> config = MakeRef<TIniFileConfiguration>(dir.Path().string());
  TLoadedSkin loaded;
  // Warnings may come from another thread that logs while the hook is set, so appending to the
  // vector takes this lock.
  std::mutex guard;
  SetSystemLogHook([&](TLogCategory iCategory, const std::string& iText) {
    std::lock_guard lock(guard);
    if (iCategory == lcWarning) loaded.Warnings.push_back(iText);
  });
  gui::LoadPlaylistViewSkin(*config, {"Playlist", "Playlist0"}, iColumns, loaded.Skin);
  // The hook holds references to guard and loaded, which are locals of this call, so it has to be
  // taken off before the return.
  SetSystemLogHook(nullptr);
  return loaded;
}

// A mask as text: "Alternate State=Playing Type=Music Category=File Font=Title Level=1".
std::string MaskText(const gui::TSkinMask& iMask) {
  std::string text;
  auto add = [&](const std::string& iPart) { text += (text.empty() ? "" : " ") + iPart; };
  // Only criteria that the mask contains are printed, as the other fields say nothing about the
  // rule. The parts come in the order in which a key must name them, so the text reads like the
  // key.
  const gui::TSkinCriteria& m = iMask.Mask;
  if (m.Contains(gui::scAlternate)) add("Alternate");
  if (m.Contains(gui::scPlayerState)) add("State=" + TEnum<TPlayerState>::ToKey(iMask.PlayerState));
  if (m.Contains(gui::scItemType)) add("Type=" + TEnum<TPlaylistItemType>::ToKey(iMask.ItemType));
  if (m.Contains(gui::scItemCategory)) add("Category=" + TEnum<gui::TPlaylistItemCategory>::ToKey(iMask.ItemCategory));
  if (m.Contains(gui::scFontCategory)) add("Font=" + TEnum<gui::TPlaylistFontCategory>::ToKey(iMask.FontCategory));
  if (m.Contains(gui::scLevel)) add("Level=" + std::to_string(iMask.Level));
  return text.empty() ? "(any)" : text;
}

gui::TSkinRowFacts Facts(TPlayerState iState, gui::TPlaylistFontCategory iKind = gui::plfcTitle, int iLevel = 0) {
  gui::TSkinRowFacts facts;
  facts.State = iState;
  facts.FontCategory = iKind;
  facts.Level = iLevel;
  return facts;
}

// ---- rule keys --------------------------------------------------------------------------------------

TEST(PlaylistViewSkin, RuleKeysBecomeRulesOfTheirTableOrAreIgnored) {
  struct Case {
    const char* key;
    const char* table;  // "row", "font" (colour), "size", or "" for ignored
    const char* mask;
  };
  // Words count only in their fixed order (Alternate before Music) and in exact case, and a font
  // category such as Title only in font keys. The level may stand before or after the suffix; with
  // both, as in "Music1RowColor2", the last number holds. A single "Stream" is the item type, a
  // second one the category.
  const Case cases[] = {
      {"HistoryFontColor", "font", "State=History"},
      {"AlternateMusicRowColor1", "row", "Alternate Type=Music Level=1"},
      {"FontColor", "font", "(any)"},
      {"MusicAlternateRowColor", "", ""},
      {"TitleRowColor", "", ""},
      {"rowcolor1", "", ""},
      {"Music1RowColor", "row", "Type=Music Level=1"},
      {"MusicRowColor1", "row", "Type=Music Level=1"},
      {"Music1RowColor2", "row", "Type=Music Level=2"},
      {"StreamRowColor", "row", "Type=Stream"},
      {"StreamStreamRowColor", "row", "Type=Stream Category=Stream"},
      {"PlayingMusicFileTitleFontSize1", "size", "State=Playing Type=Music Category=File Font=Title Level=1"},
      {"PFLCommentFontColor", "font", "State=PFL Font=Comment"},
      {"OverlayFontColor", "", ""},
  };
  // Each key's value is its number in the table, so that its entry can be found.
  std::string section;
  // 1000 + i makes every value unique: entry 3, "MusicAlternateRowColor", gets 1003, and the
  // search for 1003 has to fail in all three tables. A key that lands in the wrong table is found
  // there by its number.
  for (size_t i = 0; i < std::size(cases); ++i)
    section += std::string("'") + cases[i].key + "':'" + std::to_string(1000 + i) + "',";
  const TLoadedSkin loaded = LoadSkinOf("{'Playlist':{" + section + "}}");
  const gui::TPlaylistSkinRules& rules = loaded.Skin.Rules;
  auto find = [](const std::vector<gui::TIntTableEntry>& iTable, int iValue) -> std::optional<std::string> {
    for (const auto& entry : iTable)
      if (entry.Value == iValue) return MaskText(entry.Mask);
    return std::nullopt;
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const int value = int(1000 + i);
    const std::optional<std::string> row = find(rules.RowColorTable, value), font = find(rules.FontColorTable, value),
                                     size = find(rules.FontSizeTable, value);
    const std::string table = std::string(c.table);
    EXPECT_EQ(row.has_value(), table == "row") << c.key;
    EXPECT_EQ(font.has_value(), table == "font") << c.key;
    EXPECT_EQ(size.has_value(), table == "size") << c.key;
    // An ignored key ends up at size, which is expected to be empty, so no mask is compared for
    // it.
    const std::optional<std::string>& found = table == "row" ? row : table == "font" ? font : size;
    if (found) {
      EXPECT_EQ(*found, c.mask) << c.key;
    }
  }
  // Set by "AlternateMusicRowColor1", the one accepted key here with Alternate in it. The ignored
  // keys are no error and log nothing.
  EXPECT_TRUE(rules.UsesAlternate);
  EXPECT_TRUE(loaded.Warnings.empty());
}

TEST(PlaylistViewSkin, CriteriaWordsComeFromTheEnumerationsInTheirOrder) {
  struct Case {
    const char* text;
    bool fonts;
    const char* mask;  // nullptr: does not parse
  };
  // The text is what stands before a suffix such as RowColor; the flag says whether font
  // categories are allowed, so "Warning" parses only with true. Equal words are taken in turn: in
  // "DummyDummy" the first is the type, the second the category. "MusicPlaying" fails because the
  // state has to come before the type.
  const Case cases[] = {
      {"", false, "(any)"},
      {"OffAir", false, "State=OffAir"},
      {"EOFCustom4", false, "State=EOF Type=Custom4"},
      {"NextFile", false, "State=Next Category=File"},
      {"DummyDummy", false, "Type=Dummy Category=Dummy"},
      {"Warning", true, "Font=Warning"},
      {"Warning", false, nullptr},
      {"-3", false, "Level=-3"},
      {"MusicPlaying", false, nullptr},
      {"alternate", false, nullptr},
  };
  for (const Case& c : cases) {
    gui::TSkinMask mask;
    const bool parsed = gui::ParseSkinCriteria(c.text, c.fonts, mask);
    EXPECT_EQ(parsed, c.mask != nullptr) << c.text;
    if (parsed && c.mask) {
      EXPECT_EQ(MaskText(mask), c.mask) << c.text;
    }
  }
}

TEST(PlaylistViewSkin, TheLastMatchingRuleWinsAndThePlaylistSectionComesLast) {
  const TLoadedSkin shared =
      LoadSkinOf("{'Playlist':{'FontColor':'#0000FF','PlayingFontColor':'#FFFFFF'}}");
  // Skin files write #RRGGBB, while a TColor holds the bytes as 0xBBGGRR: '#0000FF' comes out as
  // 0xFF0000. White and this green read the same both ways.
  const TColor blue = 0xFF0000, white = 0xFFFFFF, green = 0x00FF00;
  // A playing row matches both rules, and the later one in the file, PlayingFontColor, decides.
  // The dict literal keeps the order of its keys, so their order in the test is their order in the
  // file.
  EXPECT_EQ(gui::BuildFont(shared.Skin.Rules, Facts(psPlaying)).Color, white);
  EXPECT_EQ(gui::BuildFont(shared.Skin.Rules, Facts(psNext)).Color, blue);
  EXPECT_EQ(gui::BuildFont(shared.Skin.Rules, Facts(psHistory, gui::plfcComment)).Color, blue);

  // The playlist's own section follows: its rule is the last to match a playing row.
  const TLoadedSkin own = LoadSkinOf(
      "{'Playlist':{'FontColor':'#0000FF','PlayingFontColor':'#FFFFFF'},'Playlist0':{'FontColor':'#00FF00'}}");
  // Place decides, not precision: the plain FontColor of Playlist0 beats the more exact
  // PlayingFontColor of Playlist because it is read after it.
  EXPECT_EQ(gui::BuildFont(own.Skin.Rules, Facts(psPlaying)).Color, green);
}

TEST(PlaylistViewSkin, DefaultFontsByStateLevelAndKind) {
  struct Case {
    TPlayerState state;
    gui::TPlaylistFontCategory kind;
    int level;
    TColor color;
    int size;
    bool bold;
  };
  // The colour follows the state (grey for history, white for underruns, dark grey for the others
  // here) and bold follows the kind. The size is 16 at the top level and 12 for nested rows, but
  // backtiming and comment are 12 at level 0 already, and level -1 counts like level 0.
  const Case cases[] = {
      {psHistory, gui::plfcArtist, 0, 0x808080, 16, false},
      {psUnderrun, gui::plfcTitle, 0, 0xFFFFFF, 16, true},
      {psPlaying, gui::plfcPlayerName, 0, 0x202020, 16, true},
      {psEmpty, gui::plfcBacktiming, 0, 0x202020, 12, true},
      {psEmpty, gui::plfcComment, 0, 0x202020, 12, false},
      {psEmpty, gui::plfcTitle, 1, 0x202020, 12, true},
      {psEmpty, gui::plfcDuration, 2, 0x202020, 12, false},
      {psEmpty, gui::plfcRamp, -1, 0x202020, 16, false},
  };
  const gui::TPlaylistSkinRules none;
  for (const Case& c : cases) {
    const gui::TPlaylistRowFont font = gui::BuildFont(none, Facts(c.state, c.kind, c.level));
    const std::string name = TEnum<TPlayerState>::ToKey(c.state) + "/" + TEnum<gui::TPlaylistFontCategory>::ToKey(c.kind);
    EXPECT_EQ(font.Color, c.color) << name;
    EXPECT_EQ(font.Font.pointSize(), c.size) << name;
    EXPECT_EQ(font.Font.bold(), c.bold) << name;
    EXPECT_EQ(font.Font.family(), "Arial") << name;
  }
  // Rules for name, size and style apply on top.
  const TLoadedSkin loaded = LoadSkinOf(
      "{'Playlist':{'TitleFontName':'DejaVu Sans','TitleFontSize':'20','TitleFontStyle':'6','ArtistFontSize1':'9'}}");
  // Style 6 is a set of flags, here italic and underline without bold. Name and size come from
  // their own keys, so three rules build this one font.
  const gui::TPlaylistRowFont title = gui::BuildFont(loaded.Skin.Rules, Facts(psEmpty, gui::plfcTitle));
  EXPECT_EQ(title.Font.family(), "DejaVu Sans");
  EXPECT_EQ(title.Font.pointSize(), 20);
  EXPECT_FALSE(title.Font.bold()) << "the style replaces the default";
  EXPECT_TRUE(title.Font.italic());
  EXPECT_TRUE(title.Font.underline());
  // The digit in the key limits the rule to level 1; the artist at level 0 keeps the default 16.
  EXPECT_EQ(gui::BuildFont(loaded.Skin.Rules, Facts(psEmpty, gui::plfcArtist, 1)).Font.pointSize(), 9);
  EXPECT_EQ(gui::BuildFont(loaded.Skin.Rules, Facts(psEmpty, gui::plfcArtist, 0)).Font.pointSize(), 16);
}

// ---- plain keys -------------------------------------------------------------------------------------

TEST(PlaylistViewSkin, PlainKeysAreReadAndASkinWithoutPlaylistSectionsKeepsEveryDefault) {
  // The same key names under a section that LoadPlaylistViewSkin() is not asked for must have no
  // effect here.
  const TLoadedSkin none = LoadSkinOf("{'Player':{'FontColor':'#FF0000','ColWidths':'1,2'}}");
  const TPlaylistViewSkin defaults;
  EXPECT_TRUE(none.Skin.Rules.FontColorTable.empty());
  EXPECT_FALSE(none.Skin.Columns.ManualWidths);
  EXPECT_EQ(none.Skin.OverlayFont, defaults.OverlayFont);
  EXPECT_EQ(none.Skin.OverlayFont, (TFont{"Arial", 144, fsBold, 0x0000FF}));
  EXPECT_FALSE(none.Skin.OverlayBackgroundColorSet);
  EXPECT_EQ(none.Skin.ProgressBarColors.Ramp2, 0x0066FF);
  EXPECT_EQ(none.Skin.ProgressBarHeight, 28);
  EXPECT_EQ(none.Skin.DefaultRowColor, 0xFFFFFF);
  EXPECT_EQ(none.Skin.TreeColors.GridLineColor, 0xC0C0C0);

  const TLoadedSkin set = LoadSkinOf(
      "{'Playlist':{'OverlayFontName':'DejaVu Sans','OverlayFontSize':'72','OverlayBackgroundColor':'',"
      "'OverlayOutlineWidth':'4','OverlayOutlineColor':'#000000','OverlayPosition':'SE','OverlayPaddingX':'10',"
      "'OverlayPaddingY':'20','ProgressBarHeight':'12','ProgressBarRemainColor':'#0000FF','TitlePercentage':'60',"
      "'IconSize':'24','GridLines':'off','VertGridLines':'on','GridLineStyle':'solid','DefaultRowColor':'#EEEEEE'},"
      "'Playlist0':{'OverlayPosition':'NW','OverlayBackgroundColor':'#102030'}}");
  const TPlaylistViewSkin& s = set.Skin;
  // The file gives only name and size, so style and colour are still the default ones: each key
  // changes its own part of the font.
  EXPECT_EQ(s.OverlayFont, (TFont{"DejaVu Sans", 72, fsBold, 0x0000FF}));
  EXPECT_TRUE(s.OverlayBackgroundColorSet) << "the playlist's own section gives it";
  EXPECT_EQ(s.OverlayBackgroundColor, 0x302010);
  EXPECT_EQ(s.OverlayOutlineWidth, 4);
  EXPECT_EQ(s.OverlayOutlineColor, 0);
  EXPECT_EQ(s.OverlayPosition, "NW");
  EXPECT_EQ(s.OverlayPaddingX, 10);
  EXPECT_EQ(s.OverlayPaddingY, 20);
  EXPECT_EQ(s.ProgressBarHeight, 12);
  EXPECT_EQ(s.ProgressBarColors.Remain, 0xFF0000);
  EXPECT_EQ(s.TitlePercentage, 60);
  EXPECT_EQ(s.FixedIconSize, 24);
  EXPECT_FALSE(s.GridLines);
  EXPECT_TRUE(s.VertGridLines);
  EXPECT_TRUE(s.SolidGridLines);
  EXPECT_EQ(s.DefaultRowColor, 0xEEEEEE);

  const TLoadedSkin empty = LoadSkinOf("{'Playlist':{'OverlayBackgroundColor':''}}");
  EXPECT_FALSE(empty.Skin.OverlayBackgroundColorSet) << "an empty text leaves it unset";
}

TEST(PlaylistViewSkin, ColumnKeysAndBadNumbersAreSkippedWithAWarningNamingTheKey) {
  // With six columns the seventh width, 99, is dropped. The star sets StretchColumn to 1 and
  // leaves -1 as that column's width; blanks around the entries do not matter.
  const TLoadedSkin good = LoadSkinOf("{'Playlist':{'ColWidths':'60, * ,70,50,30,32,99','HideColumns':'4, 9',"
                                      "'ColumnOrder':'2,1,0,77,3,4,5,6'}}");
  EXPECT_TRUE(good.Skin.Columns.ManualWidths);
  EXPECT_EQ(good.Skin.Columns.StretchColumn, 1);
  EXPECT_THAT(good.Skin.Columns.Widths, ElementsAre(60, -1, 70, 50, 30, 32)) << "only as many as there are columns";
  EXPECT_THAT(good.Skin.Columns.Hidden, ElementsAre(4)) << "columns that do not exist are skipped";
  // Cut to six entries without a look at the numbers: 77 stays and uses up a place, so 5 and 6
  // fall off the end.
  EXPECT_THAT(good.Skin.Columns.Order, ElementsAre(2, 1, 0, 77, 3, 4));
  EXPECT_TRUE(good.Warnings.empty());

  const TLoadedSkin bad = LoadSkinOf(
      "{'Playlist':{'ColWidths':'60,wide,70','HideColumns':'x,5','ColumnOrder':'1,?,0','TitleFontSize':'big',"
      "'ArtistFontStyle':'bold','CommentFontSize':'10','RowColor':'not a colour','RowPadding':'lots',"
      "'HistoryRowPadding':'3','OverlayPosition':'SW'}}");
  // A bad width leaves -1 in its place, so that 70 still belongs to column 2, and columns the list
  // does not reach get -1 too. In the other two lists a bad entry is left out altogether.
  EXPECT_THAT(bad.Skin.Columns.Widths, ElementsAre(60, -1, 70, -1, -1, -1));
  EXPECT_THAT(bad.Skin.Columns.Hidden, ElementsAre(5));
  EXPECT_THAT(bad.Skin.Columns.Order, ElementsAre(1, 0));
  ASSERT_EQ(bad.Skin.Rules.FontSizeTable.size(), 1u) << "the bad size is skipped, the good one kept";
  EXPECT_EQ(bad.Skin.Rules.FontSizeTable[0].Value, 10);
  EXPECT_TRUE(bad.Skin.Rules.FontStyleTable.empty());
  // Unlike a bad size or style, which adds no rule, a bad colour or padding adds one with the
  // value 0.
  ASSERT_EQ(bad.Skin.Rules.RowColorTable.size(), 1u);
  EXPECT_EQ(bad.Skin.Rules.RowColorTable[0].Value, 0) << "a bad colour is black";
  ASSERT_EQ(bad.Skin.Rules.RowPaddingTable.size(), 2u);
  EXPECT_EQ(bad.Skin.Rules.RowPaddingTable[0].Value, 0) << "a bad padding is 0";
  EXPECT_EQ(bad.Skin.Rules.RowPaddingTable[1].Value, 3);
  EXPECT_EQ(bad.Skin.OverlayPosition, "SW") << "keys after the bad ones are read";
  std::string warnings;
  for (const std::string& w : bad.Warnings) warnings += w + "\n";
  for (const char* key : {"ColWidths", "HideColumns", "ColumnOrder", "TitleFontSize", "ArtistFontStyle"})
    EXPECT_THAT(warnings, HasSubstr(std::string("\"") + key + "\"")) << key;
  // Exactly five, one for each key above: the unreadable colour and padding fall back to 0 without
  // a warning.
  EXPECT_EQ(bad.Warnings.size(), 5u) << warnings;
}

// ---- in the view ------------------------------------------------------------------------------------

class PlaylistViewSkinInView : public test::TPlaybackViewTest {
 protected:
  // The skin has to be in the config folder before MakeView() creates the instance and the view
  // over it.
  void Make(const std::string& iSkin) {
    WriteSkinIni(Root.Path("config"), iSkin);
    MakeView();
  }
  size_t CountRows(gui::TListTreeNode* iNode) {
    size_t n = iNode->Children.size();
    for (const auto& child : iNode->Children) n += CountRows(child.get());
    return n;
  }
};

TEST_F(PlaylistViewSkinInView, OddTopLevelRowsAlternateAndItemColoursWinOnlyWithTheOption) {
  const TColor shade = 0xF0F0F0, own = 0x00FFFF, ruled = 0x808000;
  // The level 1 rule is there for the nested rows: if they could alternate, it would paint one of
  // them 0x800000, so finding them all white shows that they do not.
  Make("{'Playlist':{'AlternateRowColor':'#F0F0F0'},'Playlist0':{'AlternateRowColor1':'#000080'}}");
  TRef<IContainerPlaylistItem> container = Creators().CreateContainerPlaylistItem(Data());
  container->SetTitle("Block");
  for (const char* title : {"In 0", "In 1"}) container->GetPlaylist()->Add(TRef<IInterface>(Dummy(title).Get()));
  for (int i = 0; i < 6; ++i)
    Control->Add(TRef<IInterface>(i == 1 ? static_cast<IPlaylistItem*>(container.Get()) : Dummy(std::to_string(i)).Get()));
  // No RebuildRows() here: the rows come through the event queue. Six top-level rows and the two
  // inside the container make 8.
  ASSERT_TRUE(Until([&] { return CountRows(View->RootNode()) == 8u; }));
  gui::TListTreeNode* root = View->RootNode();
  std::vector<bool> alternate;
  for (const auto& child : root->Children) alternate.push_back(View->GetRowColor(child.get()) == shade);
  EXPECT_THAT(alternate, ElementsAre(false, true, false, true, false, true));
  for (const auto& nested : root->Children[1]->Children)
    EXPECT_EQ(View->GetRowColor(nested.get()), 0xFFFFFF) << "nested rows never alternate";

  // An item's own colour against a rule that matches every row; a second load starts from empty
  // tables and initialises every row again.
  Control->GetItem(0)->SetColor(own);
  // Rows 0 and 2, the ones checked below, are even, so no Alternate rule matches them and the new
  // RowColor alone decides. '#008080' is 0x808000 as a TColor.
  World->Instance->GetConfig()->WriteString(gui::ccSkin, "Playlist", "RowColor", "#008080");
  View->LoadSkin({"Playlist"});
  EXPECT_EQ(View->GetRowColor(root->Children[0].get()), ruled) << "without the option the rules win";
  gui::TPlaylistGUIOptions options = View->Options();
  options.Include(gui::TPlaylistGUIOption::plgoFixedItemColors);
  View->SetOptions(options);
  EXPECT_EQ(View->GetRowColor(root->Children[0].get()), own);
  EXPECT_EQ(View->GetRowColor(root->Children[2].get()), ruled) << "an item without a colour follows the rules";
}

TEST_F(PlaylistViewSkinInView, ColumnKeysActOnTheHeader) {
  // Entries 12 and 40 name no column of the view; they are expected to do nothing while the rest
  // still applies.
  Make("{'Playlist':{'ColWidths':'60,*,70,50,30,32','HideColumns':'5,12','ColumnOrder':'2,1,0,40'}}");
  QHeaderView* header = View->header();
  EXPECT_EQ(header->sectionResizeMode(gui::pcTitleArtist), QHeaderView::Stretch);
  EXPECT_EQ(header->sectionResizeMode(gui::pcTime), QHeaderView::Interactive);
  EXPECT_EQ(header->sectionSize(gui::pcTime), 60);
  EXPECT_EQ(header->sectionSize(gui::pcDuration), 70);
  EXPECT_TRUE(header->isSectionHidden(gui::pcLink));
  // Visual positions that follow from "2,1,0": column 2 comes first, 1 stays in the middle and 0,
  // the time, goes third.
  EXPECT_EQ(header->visualIndex(gui::pcDuration), 0);
  EXPECT_EQ(header->visualIndex(gui::pcTitleArtist), 1);
  EXPECT_EQ(header->visualIndex(gui::pcTime), 2);
}

TEST_F(PlaylistViewSkinInView, AFirstWidthOfZeroHidesTheTimeColumnAndRowsOfUnderrunsAreRed) {
  Make("{'Playlist':{'ColWidths':'0,*'}}");
  EXPECT_TRUE(View->header()->isSectionHidden(gui::pcTime));
  EXPECT_FALSE(View->header()->isSectionHidden(gui::pcTitleArtist));
  // Without a row: the default row colour and padding, the kind's default font.
  EXPECT_EQ(View->GetRowColor(nullptr), 0xFFFFFF);
  EXPECT_EQ(View->GetRowPadding(nullptr), 1);
  // Points become pixels: at 96 dpi, 16 * 96 / 72 = 21.33, rounded to 21. Taking the view's own
  // dpi keeps the check independent of the screen.
  EXPECT_EQ(View->GetFontHeight(nullptr, gui::plfcTitle), std::lround(16 * View->logicalDpiY() / 72.0));
  // An underrun row: red 192 and no padding, white text.
  gui::TListTreeNode underrun;
  // Made by hand on the stack: the node knows its parent but is not among the parent's Children,
  // so the view does not own it and the model has no row for it.
  underrun.Parent = View->RootNode();
  auto data = std::make_unique<gui::TPlaylistNodeData>();
  data->NodeType = gui::TPlaylistNodeType::ntUnderrun;
  underrun.Data = std::move(data);
  // 192 is 0xC0, and red is the lowest byte of a TColor.
  EXPECT_EQ(View->GetRowColor(&underrun), 0x0000C0);
  EXPECT_EQ(View->GetRowPadding(&underrun), 0);
  EXPECT_EQ(View->ApplyFont(&underrun, gui::plfcTitle, false).Color, 0xFFFFFF);
}

}  // namespace
}  // namespace tarvok
