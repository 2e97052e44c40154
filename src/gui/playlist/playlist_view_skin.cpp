// The playlist view's skin: parsing rule keys, matching them against rows, building fonts and
// reading the skin's sections.
#include "gui/playlist/playlist_view_skin.h"

#include <limits>
#include <map>
#include <tuple>

#include "classes/log_hooks.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "gui/base/button_skin.h"
#include "platform/regexpr.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/simple_items.h"
#include "playlist/stream_items.h"

namespace tarvok::gui {

namespace {

// The words of an enumeration as rule keys spell them, in ordinal order.
template <class T>
const std::vector<std::string>& SkinWordsOf() {
  // Built on first use, once per enumeration type. The cast needs ordinals that run from 0 to
  // kCount - 1 without gaps.
  static const std::vector<std::string> kWords = [] {
    std::vector<std::string> words;
    for (int i = 0; i < TEnum<T>::kCount; ++i) words.push_back(TEnum<T>::ToKey(static_cast<T>(i)));
    return words;
  }();
  return kWords;
}

// The first word (in ordinal order) that the text starts with, taken off the text.
template <class T>
bool TakeSkinWord(std::string_view& ioText, T& oValue) {
  // If one word is the beginning of another, the one with the lower ordinal wins and the rest
  // stays in the text. Without a match, text and value are left untouched, so callers can try the
  // next enumeration on the same text.
  const std::vector<std::string>& words = SkinWordsOf<T>();
  for (size_t i = 0; i < words.size(); ++i) {
    if (ioText.starts_with(words[i])) {
      ioText.remove_prefix(words[i].size());
      oValue = static_cast<T>(i);
      return true;
    }
  }
  return false;
}

// A whole text as a 32-bit integer: optional sign, then decimal digits, or "$" / "0x" and hexadecimal
// digits. Blanks around count as nothing.
bool SkinTextToInteger(std::string_view iText, int32_t& oValue) {
  while (!iText.empty() && (iText.front() == ' ' || iText.front() == '\t')) iText.remove_prefix(1);
  while (!iText.empty() && (iText.back() == ' ' || iText.back() == '\t')) iText.remove_suffix(1);
  // The sign comes before the base prefix: "-$10" is -16, while "$-10" fails at the minus. On
  // failure oValue is not written.
  bool negative = false;
  if (!iText.empty() && (iText.front() == '-' || iText.front() == '+')) {
    negative = iText.front() == '-';
    iText.remove_prefix(1);
  }
  int base = 10;
  if (iText.starts_with("$")) {
    base = 16;
    iText.remove_prefix(1);
  } else if (iText.starts_with("0x") || iText.starts_with("0X")) {
    base = 16;
    iText.remove_prefix(2);
  }
  // A lone sign or prefix, such as "-" or "$", is no number.
  if (iText.empty()) return false;
  int64_t value = 0;
  for (char c : iText) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    value = value * base + digit;
    // Checking after each digit keeps value below 2^36 at its largest, so the 64-bit sum cannot
    // overflow however long the text is.
    if (value > int64_t(std::numeric_limits<uint32_t>::max())) return false;
  }
  // Hexadecimal text may fill all 32 bits ("$FFFFFFFF" is -1); decimal text must fit.
  if (base == 10 && value > (negative ? int64_t(1) << 31 : std::numeric_limits<int32_t>::max())) return false;
  const auto bits = static_cast<int32_t>(static_cast<uint32_t>(value));
  oValue = negative ? -bits : bits;
  return true;
}

void WarnSkinEntry(const std::string& iKey, const std::string& iText) {
  SystemLog(lcWarning, "Skin: the value \"" + iText + "\" of \"" + iKey + "\" is not a number; it is skipped");
}

// The comma list of a column key, split at commas with the blanks around them.
std::vector<std::string> SkinListEntries(const std::string& iText) {
  // The pattern removes blanks only next to commas, so the outer ends are trimmed separately: " 10
  // , 20 " splits into " 10" and "20 " and ends as "10" and "20". An end entry of blanks only
  // becomes empty, because npos erases everything at the front and npos + 1 is 0 at the back.
  std::vector<std::string> entries;
  TRef<IStrings> parts = RegExSplit("\\s*,\\s*", iText);
  for (int i = 0; parts && i < parts->GetCount(); ++i) entries.push_back(parts->GetItem(i));
  if (!entries.empty()) {
    std::string& first = entries.front();
    first.erase(0, first.find_first_not_of(" \t"));
    std::string& last = entries.back();
    last.erase(last.find_last_not_of(" \t") + 1);
  }
  return entries;
}

// The rule kinds in the order their patterns are tried.
enum class TSkinRuleKind { DefaultRowColor, RowColor, RowPadding, FontColor, FontSize, FontName, FontStyle };

struct TSkinRulePattern {
  TSkinRuleKind Kind;
  const char* Pattern;
  // Tells ParseSkinCriteria whether a font category word may stand in the key; row colours and
  // paddings apply to the whole row and take none.
  bool FontCategoryAllowed;
};

// Group 1 holds the criteria in front of the rule word, group 2 an optional level behind it.
// DefaultRowColor must come first, since the RowColor pattern fits that name too. AddSkinRule uses
// the same index here and in the compiled list, so both must keep the same order.
constexpr TSkinRulePattern kSkinRulePatterns[] = {
    {TSkinRuleKind::DefaultRowColor, "^DefaultRowColor$", false},
    {TSkinRuleKind::RowColor, "^(\\S*)RowColor(\\d*)$", false},
    {TSkinRuleKind::RowPadding, "^(\\S*)RowPadding(\\d*)$", false},
    {TSkinRuleKind::FontColor, "^(\\S*)FontColor(\\d*)$", true},
    {TSkinRuleKind::FontSize, "^(\\S*)FontSize(\\d*)$", true},
    {TSkinRuleKind::FontName, "^(\\S*)FontName(\\d*)$", true},
    {TSkinRuleKind::FontStyle, "^(\\S*)FontStyle(\\d*)$", true},
};

const std::vector<TRegExprPattern>& SkinRuleRegExprs() {
  static const std::vector<TRegExprPattern> kCompiled = [] {
    std::vector<TRegExprPattern> compiled;
    for (const TSkinRulePattern& p : kSkinRulePatterns) compiled.emplace_back(p.Pattern);
    return compiled;
  }();
  return kCompiled;
}

// Files one name=value line into the tables; lines that are no rule are left alone.
void AddSkinRule(TPlaylistViewSkin& ioSkin, const std::string& iName, const std::string& iValue) {
  // The first pattern that fits the name and whose criteria parse decides the table. The entry is
  // appended, which keeps the skin's line order that Apply depends on.
  const std::vector<TRegExprPattern>& regexprs = SkinRuleRegExprs();
  std::vector<std::string> groups;
  TPlaylistSkinRules& rules = ioSkin.Rules;
  for (size_t p = 0; p < regexprs.size(); ++p) {
    if (!regexprs[p].Find(iName, groups)) continue;
    const TSkinRulePattern& pattern = kSkinRulePatterns[p];
    if (pattern.Kind == TSkinRuleKind::DefaultRowColor) {
      ioSkin.DefaultRowColor = HTMLToColor(iValue, ioSkin.DefaultRowColor);
      return;
    }
    TSkinMask mask;
    // This check also keeps ordinary keys out of the tables: "SelectedFontColor" fits the
    // FontColor pattern and is no rule only as long as "Selected" does not parse as criteria.
    if (!ParseSkinCriteria(groups[1], pattern.FontCategoryAllowed, mask)) continue;
    int32_t level = 0;
    // A level behind the rule word replaces one given in the criteria: "1RowColor2" applies to
    // level 2. Digits too large for 32 bits are ignored, and the rule is filed without this level.
    if (!groups[2].empty() && SkinTextToInteger(groups[2], level)) {
      mask.Level = level;
      mask.Mask.Include(scLevel);
    }
    int32_t number = 0;
    // Unusable values are treated differently by kind: a padding counts as 0, whereas a font size
    // or style is reported and its rule dropped, so the earlier value stands.
    switch (pattern.Kind) {
      case TSkinRuleKind::RowColor:
        rules.RowColorTable.push_back({mask, HTMLToColor(iValue, 0)});
        break;
      case TSkinRuleKind::RowPadding:
        rules.RowPaddingTable.push_back({mask, SkinTextToInteger(iValue, number) ? number : 0});
        break;
      case TSkinRuleKind::FontColor:
        rules.FontColorTable.push_back({mask, HTMLToColor(iValue, 0)});
        break;
      case TSkinRuleKind::FontSize:
      case TSkinRuleKind::FontStyle:
        if (!SkinTextToInteger(iValue, number)) {
          WarnSkinEntry(iName, iValue);
          return;
        }
        (pattern.Kind == TSkinRuleKind::FontSize ? rules.FontSizeTable : rules.FontStyleTable).push_back({mask, number});
        break;
      case TSkinRuleKind::FontName:
        rules.FontNameTable.push_back({mask, iValue});
        break;
      case TSkinRuleKind::DefaultRowColor:
        break;
    }
    // RowFacts looks up a row's index only when this is set; without it an Alternate rule would
    // never match.
    if (mask.Mask.Contains(scAlternate)) rules.UsesAlternate = true;
    return;
  }
}

// The entries of a column list key as numbers; those that are none are skipped with a warning.
std::vector<int32_t> SkinColumnNumbers(IConfiguration& iConfig, const TSectionNames& iSections,
                                       const std::string& iKey) {
  // Skipped entries leave no gap, so later numbers move up: "2,x,0" gives {2, 0}. Range and
  // duplicates are left to the callers.
  std::vector<int32_t> numbers;
  const std::string text = iConfig.ReadStringEx(ccSkin, iSections, iKey, "");
  if (text.empty()) return numbers;
  for (const std::string& entry : SkinListEntries(text)) {
    int32_t number = 0;
    if (SkinTextToInteger(entry, number))
      numbers.push_back(number);
    else
      WarnSkinEntry(iKey, entry);
  }
  return numbers;
}

// The Qt font of a skin font, made once per name, size and style (fonts are built for every row).
// GUI thread only.
const QFont& SkinQFont(const TFont& iFont) {
  // Map nodes do not move on insertion, so returned references stay valid as more fonts are added.
  // Colour is not part of the key because a QFont has none; BuildFont passes it on separately.
  static std::map<std::tuple<std::string, int32_t, uint32_t>, QFont> made;
  const auto key = std::make_tuple(iFont.Name, iFont.Size, iFont.Style);
  if (auto found = made.find(key); found != made.end()) return found->second;
  QFont font(QString::fromStdString(iFont.Name));
  // Sizes of 0 or below give the smallest font Qt draws; the row measures them as 0 high.
  if (iFont.Size > 0)
    font.setPointSize(iFont.Size);
  else
    font.setPixelSize(1);
  font.setBold((iFont.Style & fsBold) != 0);
  font.setItalic((iFont.Style & fsItalic) != 0);
  font.setUnderline((iFont.Style & fsUnderline) != 0);
  font.setStrikeOut((iFont.Style & fsStrikeOut) != 0);
  return made.emplace(key, font).first->second;
}

}  // namespace

// Criteria are read in one fixed order: Alternate, player state, item type, item category, font
// category, level. Words in another order leave a remainder that is no number, and the key is
// refused. An empty text succeeds with an empty mask, so a plain "RowColor" applies to every row.
// oMask is written only on success.
bool ParseSkinCriteria(std::string_view iText, bool iFontCategoryAllowed, TSkinMask& oMask) {
  TSkinMask mask;
  if (iText.starts_with("Alternate")) {
    // 9 is the length of "Alternate".
    iText.remove_prefix(9);
    mask.Mask.Include(scAlternate);
    mask.Alternate = true;
  }
  if (TakeSkinWord(iText, mask.PlayerState)) mask.Mask.Include(scPlayerState);
  if (TakeSkinWord(iText, mask.ItemType)) mask.Mask.Include(scItemType);
  if (TakeSkinWord(iText, mask.ItemCategory)) mask.Mask.Include(scItemCategory);
  if (iFontCategoryAllowed && TakeSkinWord(iText, mask.FontCategory)) mask.Mask.Include(scFontCategory);
  if (!iText.empty()) {
    // Whatever the words leave must be a number as a whole: the "3" left of "Alternate3" sets
    // level 3.
    if (!SkinTextToInteger(iText, mask.Level)) return false;
    mask.Mask.Include(scLevel);
  }
  oMask = mask;
  return true;
}

// A criterion missing from the mask accepts any value, and those present must all hold. Only
// alternate rows can be asked for; iMask.Alternate is not read, so no mask selects just the
// others.
bool SkinMaskMatches(const TSkinMask& iMask, const TSkinRowFacts& iFacts) {
  const TSkinCriteria& m = iMask.Mask;
  return (!m.Contains(scAlternate) || iFacts.Alternate) && (!m.Contains(scPlayerState) || iFacts.State == iMask.PlayerState) &&
         (!m.Contains(scItemType) || iFacts.ItemType == iMask.ItemType) &&
         (!m.Contains(scItemCategory) || iFacts.ItemCategory == iMask.ItemCategory) &&
         (!m.Contains(scFontCategory) || iFacts.FontCategory == iMask.FontCategory) &&
         (!m.Contains(scLevel) || iFacts.Level == iMask.Level);
}

// The first supported interface decides, so the order of the tests matters for an item that
// supports several. A null item counts as picOther.
TPlaylistItemCategory ItemCategoryOf(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return picOther;
  if (Supports<IFilePlaylistItem>(iItem)) return picFile;
  if (Supports<IStreamPlaylistItem>(iItem)) return picStream;
  if (Supports<IBreakPlaylistItem>(iItem)) return picBreak;
  if (Supports<ICommandPlaylistItem>(iItem)) return picCommand;
  if (Supports<IContainerPlaylistItem>(iItem)) return picContainer;
  if (Supports<IDummyPlaylistItem>(iItem)) return picDummy;
  return picOther;
}

// The whole table is walked and the last match wins, so general rules belong before specific ones.
// With a rule for every row giving 4 and then one for level 1 giving 8, level 1 rows get 8 and
// others 4; in reverse order all get 4. Without a match iValue comes back unchanged.
int32_t TPlaylistSkinRules::Apply(const std::vector<TIntTableEntry>& iTable, const TSkinRowFacts& iFacts,
                                  int32_t iValue) {
  for (const TIntTableEntry& entry : iTable)
    if (SkinMaskMatches(entry.Mask, iFacts)) iValue = entry.Value;
  return iValue;
}

// Follows the same last-match rule as the integer tables.
std::string TPlaylistSkinRules::Apply(const std::vector<TStringTableEntry>& iTable, const TSkinRowFacts& iFacts,
                                      std::string iValue) {
  for (const TStringTableEntry& entry : iTable)
    if (SkinMaskMatches(entry.Mask, iFacts)) iValue = entry.Value;
  return iValue;
}

// Built-in values are set first and then passed through the rule tables, so a skin needs to name
// only what differs. The tables are independent: a rule for the size leaves name, colour and style
// alone.
TPlaylistRowFont BuildFont(const TPlaylistSkinRules& iRules, const TSkinRowFacts& iFacts) {
  TFont skin;
  skin.Name = "Arial";
  skin.Color = iFacts.State == psHistory ? 0x808080 : iFacts.State == psUnderrun ? 0xFFFFFF : 0x202020;
  const TPlaylistFontCategory kind = iFacts.FontCategory;
  // Backtiming and comment texts are 12 at any level; other categories are 16 on top-level rows
  // and 12 on nested ones.
  skin.Size = kind == plfcBacktiming || kind == plfcComment ? 12 : iFacts.Level <= 0 ? 16 : 12;
  skin.Style = kind == plfcPlayerName || kind == plfcBacktiming || kind == plfcTitle ? fsBold : 0;
  skin.Name = TPlaylistSkinRules::Apply(iRules.FontNameTable, iFacts, skin.Name);
  skin.Size = TPlaylistSkinRules::Apply(iRules.FontSizeTable, iFacts, skin.Size);
  skin.Color = TPlaylistSkinRules::Apply(iRules.FontColorTable, iFacts, skin.Color);
  // The rule value replaces the whole set of style bits, so a rule giving only fsItalic also
  // removes the built-in bold.
  skin.Style = static_cast<uint32_t>(TPlaylistSkinRules::Apply(iRules.FontStyleTable, iFacts, int32_t(skin.Style)));

  TPlaylistRowFont font;
  font.Color = skin.Color;
  // The raw size is kept beside the QFont because GetFontHeight measures sizes of 0 or below as 0,
  // although SkinQFont has to give Qt a positive one.
  font.Size = skin.Size;
  font.Font = SkinQFont(skin);
  return font;
}

// These are the values that remain for keys a skin leaves out. Colours hold red in the lowest
// byte, so the ramp goes from red (0x0000FF) through orange (0x0066FF) to yellow (0x00FFFF).
TPlaylistViewSkin::TPlaylistViewSkin() {
  ProgressBarColors.Idle = ButtonFaceColor();
  ProgressBarColors.Border = 0;
  ProgressBarColors.IdleBorder = 0x808080;
  ProgressBarColors.Elapsed = 0x808080;
  ProgressBarColors.Remain = 0x00FF00;
  ProgressBarColors.Outro = 0x008000;
  ProgressBarColors.Ramp1 = 0x0000FF;
  ProgressBarColors.Ramp2 = 0x0066FF;
  ProgressBarColors.Ramp3 = 0x00FFFF;
  ProgressBarColors.ElapsedRamp = 0x808080;
  TreeColors.GridLineColor = 0xC0C0C0;
}

// Most reads pass the present value as the default, so a missing key keeps what ioSkin already
// holds. iColumnCount must be the count of the view that later applies the skin, since the column
// indexes are limited by it here.
void LoadPlaylistViewSkin(IConfiguration& iConfig, const TSectionNames& iSections, int iColumnCount,
                          TPlaylistViewSkin& ioSkin) {
  TPlaylistViewSkin& s = ioSkin;
  s.ProgressBarColors = LoadProgressBarColorsFromSections(iConfig, ccSkin, iSections, s.ProgressBarColors);
  s.BackgroundColor = iConfig.ReadColorEx(ccSkin, iSections, "BackgroundColor", s.BackgroundColor);
  s.SelectedFontColor = iConfig.ReadColorEx(ccSkin, iSections, "SelectedFontColor", s.SelectedFontColor);
  LoadTreeColors(iConfig, iSections, s.TreeColors);
  s.MainColumn = iConfig.ReadIntegerEx(ccSkin, iSections, "MainColumn", s.MainColumn);
  // The default here is a fixed word, not the present value: without the key the lines become
  // dotted, and any word other than "solid" does the same.
  s.SolidGridLines = iConfig.ReadStringEx(ccSkin, iSections, "GridLineStyle", "dotted") == "solid";
  s.ProgressBarHeight = iConfig.ReadIntegerEx(ccSkin, iSections, "ProgressBarHeight", s.ProgressBarHeight);
  s.GridLines = iConfig.ReadOnOffEx(ccSkin, iSections, "GridLines", s.GridLines);
  s.VertGridLines = iConfig.ReadOnOffEx(ccSkin, iSections, "VertGridLines", s.VertGridLines);
  s.HideSelection = iConfig.ReadOnOffEx(ccSkin, iSections, "HideSelection", s.HideSelection);

  TSkinColumnLayout& columns = s.Columns;
  const std::string widths = iConfig.ReadStringEx(ccSkin, iSections, "ColWidths", "");
  if (!widths.empty()) {
    // The layout starts afresh when widths are given. For five columns "40,*,0,60" yields Widths
    // {40, -1, 0, 60, -1} and StretchColumn 1; ApplySkinToView then hides column 2 and leaves the
    // width of column 4 alone.
    columns.ManualWidths = true;
    columns.StretchColumn = -1;
    columns.Widths.assign(size_t(std::max(iColumnCount, 0)), -1);
    int column = 0;
    for (const std::string& entry : SkinListEntries(widths)) {
      // Surplus entries are dropped, which keeps both the write into Widths and StretchColumn in
      // range.
      if (column >= iColumnCount) break;
      int32_t width = 0;
      if (entry == "*")
        columns.StretchColumn = column;
      else if (!SkinTextToInteger(entry, width))
        WarnSkinEntry("ColWidths", entry);
      else if (width >= 0)
        columns.Widths[size_t(column)] = width;
      // The position advances for unusable entries too, so the widths after them still meet their
      // own columns.
      ++column;
    }
  }
  // The range is checked here because ApplySkinToView hides these columns without a check of its
  // own.
  for (int32_t c : SkinColumnNumbers(iConfig, iSections, "HideColumns"))
    if (c >= 0 && c < iColumnCount) columns.Hidden.push_back(c);
  columns.Order.clear();
  for (int32_t c : SkinColumnNumbers(iConfig, iSections, "ColumnOrder")) {
    // The limit keeps target places within the header. Column numbers are not checked here, as
    // ApplySkinToView passes over those out of range while keeping their places.
    if (int(columns.Order.size()) >= iColumnCount) break;
    columns.Order.push_back(c);
  }

  s.TitlePercentage = iConfig.ReadIntegerEx(ccSkin, iSections, "TitlePercentage", s.TitlePercentage);
  s.FixedIconSize = iConfig.ReadIntegerEx(ccSkin, iSections, "IconSize", s.FixedIconSize);
  iConfig.ReadFontEx(ccSkin, iSections, "Overlay", s.OverlayFont);
  // The key is read as text first because the colour alone cannot tell a configured value from the
  // default; the flag records that the skin named one.
  if (!iConfig.ReadStringEx(ccSkin, iSections, "OverlayBackgroundColor", "").empty()) {
    s.OverlayBackgroundColor =
        iConfig.ReadColorEx(ccSkin, iSections, "OverlayBackgroundColor", s.OverlayBackgroundColor);
    s.OverlayBackgroundColorSet = true;
  }
  s.OverlayOutlineWidth = iConfig.ReadIntegerEx(ccSkin, iSections, "OverlayOutlineWidth", s.OverlayOutlineWidth);
  s.OverlayOutlineColor = iConfig.ReadColorEx(ccSkin, iSections, "OverlayOutlineColor", s.OverlayOutlineColor);
  s.OverlayPosition = iConfig.ReadStringEx(ccSkin, iSections, "OverlayPosition", s.OverlayPosition);
  s.OverlayPaddingX = iConfig.ReadIntegerEx(ccSkin, iSections, "OverlayPaddingX", s.OverlayPaddingX);
  s.OverlayPaddingY = iConfig.ReadIntegerEx(ccSkin, iSections, "OverlayPaddingY", s.OverlayPaddingY);

  // The rules, section by section in list order; a second load starts from empty tables.
  s.Rules.Clear();
  // Lines for the plain keys read above come through here as well, and AddSkinRule ignores names
  // that form no rule. Section order matters: a rule from a later section overrides an earlier one
  // wherever both match.
  TRef<IStrings> lines = iConfig.ReadSectionValuesEx(ccSkin, iSections);
  for (int i = 0; lines && i < lines->GetCount(); ++i) AddSkinRule(s, lines->GetName(i), lines->GetValueFromIndex(i));
}

}  // namespace tarvok::gui
