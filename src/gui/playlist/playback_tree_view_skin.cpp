// The playlist view and its skin: reading it, applying its column and colour settings, and the
// per-row colours, paddings and fonts that the rules give.
#include <QHeaderView>

#include <cmath>

#include "gui/base/skinned_button.h"
#include "gui/playlist/playback_tree_view.h"
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The underrun row's background: red 192.
constexpr TColor kUnderrunRowColor = 0x0000C0;

}  // namespace

// Without a configuration fSkin keeps its present values, but they are still applied to the view.
// The rows come last because their cached colours, paddings and fonts are derived from fSkin.
void TPlaybackTreeView::LoadSkin(const TSectionNames& iSections) {
  TRef<IConfiguration> config = fTarvok ? fTarvok->GetConfig() : nullptr;
  if (config) LoadPlaylistViewSkin(*config, iSections, ListModel().columnCount(), fSkin);
  ApplySkinToView();
  ReinitAllRows();
}

void TPlaybackTreeView::ApplySkinToView() {
  if (fSkin.BackgroundColor != clNone) {
    QPalette colors = palette();
    colors.setColor(QPalette::Base, SkinColor(fSkin.BackgroundColor));
    setPalette(colors);
  }
  ApplyTreeColors(this, fSkin.TreeColors);
  // -1 is let through because Qt then draws the tree in whichever column is visually first.
  if (fSkin.MainColumn >= -1 && fSkin.MainColumn < ListModel().columnCount()) setTreePosition(fSkin.MainColumn);

  QHeaderView* head = header();
  const TSkinColumnLayout& columns = fSkin.Columns;
  const int count = ListModel().columnCount();
  if (columns.ManualWidths) {
    fManualColWidths = true;
    // Sections must be interactive before resizeSection, since Qt works out the size of stretched
    // or content-sized sections itself.
    for (int c = 0; c < count; ++c) head->setSectionResizeMode(c, QHeaderView::Interactive);
    for (int c = 0; c < count && c < int(columns.Widths.size()); ++c) {
      // A positive width is set, 0 hides the column, and -1, the loader's filler for columns
      // without a usable width, leaves it as it is.
      const int width = columns.Widths[size_t(c)];
      if (width > 0) head->resizeSection(c, width);
      if (width == 0) head->setSectionHidden(c, true);
    }
    // This follows the loop above, which would otherwise set the column back to Interactive. The
    // loader keeps the index below the column count.
    if (columns.StretchColumn >= 0) head->setSectionResizeMode(columns.StretchColumn, QHeaderView::Stretch);
  }
  for (int c : columns.Hidden) head->setSectionHidden(c, true);
  // Places are filled from the left, so a later move does not disturb columns already placed. With
  // columns 0,1,2 and Order {2,1}, the header becomes 2,0,1 and then 2,1,0. An entry out of range
  // still uses up its place.
  for (int place = 0; place < int(columns.Order.size()); ++place) {
    const int c = columns.Order[size_t(place)];
    if (c < 0 || c >= count) continue;
    head->moveSection(head->visualIndex(c), place);
  }
}

void TPlaybackTreeView::ReinitAllRows() {
  ForEachPlaylistNode(RootNode(), [this](TListTreeNode* iNode) { fModel->InitNodeCaches(iNode); });
  scheduleDelayedItemsLayout();
  RepaintAll();
}

// Region and underrun rows give only their state and the font category; the other facts keep their
// defaults. The font category is set on the copy at each call, so one cached set of facts serves
// all categories.
TSkinRowFacts TPlaybackTreeView::RowFacts(TListTreeNode* iNode, TPlaylistFontCategory iKind) {
  TSkinRowFacts facts;
  facts.FontCategory = iKind;
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data) return facts;
  if (data->NodeType != TPlaylistNodeType::ntItem) {
    facts.State = data->NodeType == TPlaylistNodeType::ntRegion ? psRegion : psUnderrun;
    return facts;
  }
  // An item row's facts are found once until the row is initialised again.
  if (!data->Fonts.Facts) {
    // The state must be current before it is copied into the cached facts.
    UpdateNodeState(iNode);
    TSkinRowFacts found;
    found.State = data->State;
    found.Level = NodeLevel(iNode);
    if (data->Item) {
      found.ItemType = data->Item->GetItemType();
      found.ItemCategory = ItemCategoryOf(data->Item);
    }
    // Only top-level rows alternate; the index is looked up only when some rule asks.
    if (fSkin.Rules.UsesAlternate && iNode->Parent == RootNode() && data->Item)
      found.Alternate = fPlaybackControl->IndexOf(TRef<IInterface>(data->Item.Get())) % 2 == 1;
    data->Fonts.Facts = found;
  }
  facts = *data->Fonts.Facts;
  facts.FontCategory = iKind;
  return facts;
}

// Table rules are applied on top of a base colour: white for regions, kUnderrunRowColor for
// underruns, and the item's own colour or else the skin default for items. Only item rows are
// cached.
TColor TPlaybackTreeView::GetRowColor(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data) return fSkin.DefaultRowColor;
  if (data->NodeType != TPlaylistNodeType::ntItem) {
    const TColor base = data->NodeType == TPlaylistNodeType::ntRegion ? TColor(0xFFFFFF) : kUnderrunRowColor;
    return TPlaylistSkinRules::Apply(fSkin.Rules.RowColorTable, RowFacts(iNode, plfcTitle), base);
  }
  if (data->ColorValid) return data->Color;
  const TColor own = data->Item ? data->Item->GetColor() : clNone;
  TColor color = own == clNone ? fSkin.DefaultRowColor : own;
  // With plgoFixedItemColors an item's own colour is final; items without one still go through the
  // rules.
  if (!(own != clNone && Options().Contains(TPlaylistGUIOption::plgoFixedItemColors)))
    color = TPlaylistSkinRules::Apply(fSkin.Rules.RowColorTable, RowFacts(iNode, plfcTitle), color);
  data->Color = color;
  data->ColorValid = true;
  return color;
}

int TPlaybackTreeView::GetRowPadding(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data) return fSkin.DefaultRowPadding;
  // Region and underrun rows start from 0, not from DefaultRowPadding, so only a matching rule
  // pads them.
  if (data->NodeType != TPlaylistNodeType::ntItem)
    return TPlaylistSkinRules::Apply(fSkin.Rules.RowPaddingTable, RowFacts(iNode, plfcTitle), 0);
  if (data->PaddingValid) return data->Padding;
  data->Padding = TPlaylistSkinRules::Apply(fSkin.Rules.RowPaddingTable, RowFacts(iNode, plfcTitle),
                                            fSkin.DefaultRowPadding);
  data->PaddingValid = true;
  return data->Padding;
}

// Item rows cache one font per category. The selection colour goes onto the returned copy only, so
// the cache stays valid when focus or selection changes.
TPlaylistRowFont TPlaybackTreeView::ApplyFont(TListTreeNode* iNode, TPlaylistFontCategory iKind,
                                              bool iUseSelectedColor) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  TPlaylistRowFont font;
  if (!data) {
    TSkinRowFacts facts;
    facts.FontCategory = iKind;
    return BuildFont(fSkin.Rules, facts);
  }
  if (data->NodeType == TPlaylistNodeType::ntItem) {
    UpdateNodeState(iNode);
    std::optional<TPlaylistRowFont>& cached = data->Fonts.Kinds[size_t(iKind)];
    if (!cached) cached = BuildFont(fSkin.Rules, RowFacts(iNode, iKind));
    font = *cached;
  } else {
    font = BuildFont(fSkin.Rules, RowFacts(iNode, iKind));
  }
  if (iUseSelectedColor && hasFocus() && IsNodeSelected(iNode)) font.Color = fSkin.SelectedFontColor;
  return font;
}

int TPlaybackTreeView::GetFontHeight(TListTreeNode* iNode, TPlaylistFontCategory iKind) {
  const int size = ApplyFont(iNode, iKind, false).Size;
  if (size <= 0) return 0;
  // Points become pixels at 72 points per inch: size 12 at 96 dpi gives 16.
  return int(std::lround(size * logicalDpiY() / 72.0));
}

}  // namespace tarvok::gui
