// The look of the playlist view as the skin ("skin" category, sections "Playlist" and "Playlist" +
// index) gives it: plain settings (overlay, progress bar, grid, columns) and the rules whose key names
// say for which rows a colour, padding or font applies.
//
//   [Playlist]
//   FontColor=#000080            ; every text of every row
//   PlayingFontColor=#FFFFFF     ; ... but white on the playing row (the last matching rule wins)
//   AlternateMusicRowColor=#F0F0F0
//   MusicTitleFontSize1=10       ; titles of music items one level deep
//
// A rule key is criteria + kind + optional level digits. The criteria are words taken from the front
// in a fixed order, each at most once: "Alternate", a player state, an item type, an item category,
// for fonts a text kind, and a level number. The words are the keys of the enumerations, so a new
// member is a new word. Matching is case-sensitive; a key whose criteria do not parse is ignored.
//
// The view reads its skin once (TPlaybackTreeView::LoadSkin) and keeps each row's colour, padding and
// fonts until the row is initialised again.
#pragma once

#include <QFont>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classes/configuration.h"
#include "classes/enums.h"
#include "engine/player_state.h"
#include "gui/base/gui_types.h"
#include "gui/base/tree_colors.h"
#include "playlist/playlist_item.h"

namespace tarvok::gui {

// The kinds of text in a row.
TARVOK_ENUM(TPlaylistFontCategory, "plfc",
            (plfcPlayerName, plfcBacktiming, plfcTitle, plfcArtist, plfcDuration, plfcRamp, plfcEnding, plfcAttribute,
             plfcComment, plfcWarning));

// What kind of item a row shows, by the interfaces it supports.
TARVOK_ENUM(TPlaylistItemCategory, "pic", (picFile, picStream, picBreak, picCommand, picContainer, picDummy, picOther));

// What a rule tests.
TARVOK_ENUM(TSkinCriterion, "sc", (scAlternate, scPlayerState, scItemType, scItemCategory, scFontCategory, scLevel));
using TSkinCriteria = TSet<TSkinCriterion>;

// The criteria of one rule; only the members named by Mask are compared.
struct TSkinMask {
  TSkinCriteria Mask;
  bool Alternate = false;
  TPlayerState PlayerState = psEmpty;
  TPlaylistItemType ItemType = pitUnknown;
  TPlaylistItemCategory ItemCategory = picOther;
  TPlaylistFontCategory FontCategory = plfcPlayerName;
  int32_t Level = 0;
};

struct TIntTableEntry {
  TSkinMask Mask;
  int32_t Value = 0;  // a colour, a padding in pixels, a size in points or style bits
};

struct TStringTableEntry {
  TSkinMask Mask;
  std::string Value;  // a font name
};

// What a rule is matched against: the facts of one row (and one text kind).
struct TSkinRowFacts {
  bool Alternate = false;
  TPlayerState State = psEmpty;
  TPlaylistItemType ItemType = pitUnknown;
  TPlaylistItemCategory ItemCategory = picOther;
  TPlaylistFontCategory FontCategory = plfcTitle;
  int32_t Level = 0;
};

// Parses the criteria part of a rule key. False when words are left over (the rule is ignored);
// an empty text gives an empty mask, which matches every row.
bool ParseSkinCriteria(std::string_view iText, bool iFontCategoryAllowed, TSkinMask& oMask);
bool SkinMaskMatches(const TSkinMask& iMask, const TSkinRowFacts& iFacts);
// Null item: picOther.
TPlaylistItemCategory ItemCategoryOf(const TRef<IPlaylistItem>& iItem);

// The six rule tables, each in the order its keys were read.
struct TPlaylistSkinRules {
  std::vector<TIntTableEntry> RowColorTable, RowPaddingTable, FontColorTable, FontSizeTable, FontStyleTable;
  std::vector<TStringTableEntry> FontNameTable;
  // Some rule tests scAlternate: only then does a row's index need looking up.
  bool UsesAlternate = false;

  void Clear() { *this = TPlaylistSkinRules(); }
  // iValue overwritten by every matching entry, so the last match wins.
  static int32_t Apply(const std::vector<TIntTableEntry>& iTable, const TSkinRowFacts& iFacts, int32_t iValue);
  static std::string Apply(const std::vector<TStringTableEntry>& iTable, const TSkinRowFacts& iFacts,
                           std::string iValue);
};

// A built font of one text kind: the Qt font, its colour and its size in points.
struct TPlaylistRowFont {
  QFont Font;
  TColor Color = 0;
  int32_t Size = 0;
};

// The default of a text kind, then the font-name, -size, -colour and -style rules in that order.
TPlaylistRowFont BuildFont(const TPlaylistSkinRules& iRules, const TSkinRowFacts& iFacts);

// A row's fonts and the facts its rules were matched with, made on first use, dropped when the row
// is initialised again.
struct TPlaylistRowFonts {
  std::array<std::optional<TPlaylistRowFont>, 10> Kinds;
  std::optional<TSkinRowFacts> Facts;
  void Clear() {
    for (auto& kind : Kinds) kind.reset();
    Facts.reset();
  }
};
static_assert(TEnum<TPlaylistFontCategory>::kCount == 10);

// How the skin sets the view's columns.
struct TSkinColumnLayout {
  // "ColWidths" was given: widths are manual and no column stretches unless one is "*".
  bool ManualWidths = false;
  int StretchColumn = -1;
  // Per column: > 0 a width, 0 hidden, -1 unchanged.
  std::vector<int> Widths;
  std::vector<int> Hidden;
  // Column k of the list goes to display position k.
  std::vector<int> Order;
};

// Everything LoadSkin reads, with the view's defaults.
struct TPlaylistViewSkin {
  TPlaylistSkinRules Rules;
  TProgressBarColors ProgressBarColors;
  // clNone: the view keeps its palette's colour.
  TColor BackgroundColor = clNone;
  TColor SelectedFontColor = 0xFFFFFF;
  TTreeColors TreeColors;
  // -2: not given; -1 or more: the tree column (-1 none).
  int32_t MainColumn = -2;
  bool SolidGridLines = false;
  bool GridLines = true;
  bool VertGridLines = false;
  bool HideSelection = false;
  TSkinColumnLayout Columns;
  int32_t ProgressBarHeight = 28;
  int32_t TitlePercentage = 50;
  int32_t FixedIconSize = 0;
  TFont OverlayFont{"Arial", 144, fsBold, 0x0000FF};
  TColor OverlayBackgroundColor = 0;
  bool OverlayBackgroundColorSet = false;
  TColor OverlayOutlineColor = 0xFFFFFF;
  int32_t OverlayOutlineWidth = 2;
  std::string OverlayPosition = "C";
  int32_t OverlayPaddingX = 0;
  int32_t OverlayPaddingY = 0;
  TColor DefaultRowColor = 0xFFFFFF;
  int32_t DefaultRowPadding = 1;
  TColor PlayerBorderColor = 0;

  // The view's starting colours: the progress bar's defaults (idle: the palette's button face).
  TPlaylistViewSkin();
};

// Reads the skin of iSections into ioSkin (the rules after clearing them; the plain keys with ioSkin's
// values as defaults). iColumnCount bounds the column settings. A non-numeric entry of "ColWidths",
// "HideColumns" or "ColumnOrder", or value of a FontSize or FontStyle rule, is skipped with a
// system-log warning that names the key; the rest loads.
void LoadPlaylistViewSkin(IConfiguration& iConfig, const TSectionNames& iSections, int iColumnCount,
                          TPlaylistViewSkin& ioSkin);

}  // namespace tarvok::gui
