// TTextPlaylistTreeView: a playlist as a plain table of text, one row per entry with up to eight
// columns (#, Time, ID, Ext. ID, Title, Artist, Duration, Filename), optionally the content of
// containers and region containers as child rows and "Underrun" rows before entries that start late.
// It is the table of the item editor's container page, the mass editor and the database windows,
// which derive their own views from it.
//
//   auto* view = MakeForm<TTextPlaylistTreeView>(page, instance, "ContainerContent", playlist);
//   view->SetPlaylistOptions(view->PlaylistOptions() | TTextPlaylistTreeViewOptions{TTextPlaylistTreeViewOption::poEditItem});
//   view->UseColumns({TTextPlaylistTreeViewColumn::colNumber, TTextPlaylistTreeViewColumn::colTitle});
//
// Views are made with MakeForm: AfterConstruction makes the columns (descendants choose them through
// their overrides), reads the column layout from "preferences"/section (none with an empty section)
// and the clock format from "gui"/"General"/"ClockFormat"; BeforeDestruction writes the layout back.
//
// The view follows its playlist through the list view's queue on the GUI thread. Cell texts are
// made when they are painted; each row keeps its entry's title, artist and time until the entry, its
// metadata or the playlist changes, so that lists of thousands of entries scroll and sort quickly.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classes/enums.h"
#include "gui/base/list_view.h"
#include "gui/items/text_playlist_view_drop.h"
#include "playlist/playlist.h"

class QMimeData;

namespace tarvok {
class IPlaylist;
class IPlaylistItem;
class IPlaylistItemMetadata;
class IStrings;
}  // namespace tarvok

namespace tarvok::gui {

// The members live in a namespace of their own, so that their short names meet no other view's.
namespace text_playlist_view {
TARVOK_ENUM(TTextPlaylistTreeViewColumn, "col",
            (colNumber, colTime, colID, colExternalID, colTitle, colArtist, colDuration, colFilename));
TARVOK_ENUM(TTextPlaylistTreeViewOption, "po",
            (poDragSource, poDragDestination, poSorting, poEditItem, poUnderruns, poExpandContainers));
}  // namespace text_playlist_view
using text_playlist_view::TTextPlaylistTreeViewColumn;
using text_playlist_view::TTextPlaylistTreeViewOption;
using TTextPlaylistTreeViewColumns = TSet<TTextPlaylistTreeViewColumn>;
using TTextPlaylistTreeViewOptions = TSet<TTextPlaylistTreeViewOption>;

// Row kinds beside the item rows (kListItemNodeKind): an underrun row before the entry that starts
// late, and one row per region of a region container.
inline constexpr int kTextUnderrunNodeKind = 2;
inline constexpr int kTextRegionNodeKind = 3;

// What a row of the view keeps. Underrun and region rows hold their entry here only (the tree's own
// item stays empty, so that selecting them never selects the entry).
struct TTextPlaylistNodeData : TListTreeNodeData {
  TRef<IPlaylistItem> Item;
  TRef<IPlaylistItemMetadata> Metadata;
  // Region rows: the region number, 1 to 255.
  int Region = 0;
  // Underrun rows not yet confirmed by the refresh under way.
  bool Stale = false;
  // The item is a container (1) or a region container (2), found when the row is made.
  int8_t ContainerKind = 0;
  // Caches: title and artist until the entry changes; the time and the entry's number while the
  // view's generation is the one they were taken in.
  bool TextValid = false;
  std::string Title, Artist;
  uint64_t TimeGeneration = 0;
  double Time = -1;
  uint64_t NumberGeneration = 0;
  int Number = -1;
};

class TTextPlaylistTreeView : public TPersistentListTreeView, public ITextPlaylistDropSite {
  Q_OBJECT
 public:
  // Asked for the time of a top-level item row instead of its calculated start.
  using TGetTimeValueEvent =
      std::function<void(TTextPlaylistTreeView* iSender, const TRef<IPlaylistItem>& iItem, double& ioValue)>;

  // iColumnConfigSection: the section of "preferences" that keeps the column layout; empty keeps none.
  TTextPlaylistTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const std::string& iColumnConfigSection);
  // The same, showing iPlaylist.
  TTextPlaylistTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const std::string& iColumnConfigSection,
                        const TRef<IPlaylist>& iPlaylist);
  ~TTextPlaylistTreeView() override;

  // Run by MakeForm: columns, layout, clock format, options, then the playlist given to the constructor.
  virtual void AfterConstruction();
  // Run by MakeForm's object before it goes: writes the column layout.
  virtual void BeforeDestruction();

  // Shows the list (null: none); the playlist functions see it when it is a playlist.
  void AssignList(const TRef<IBaseList>& iList);
  TRef<IPlaylist> GetPlaylist() const { return fPlaylist; }

  const TTextPlaylistTreeViewOptions& PlaylistOptions() const { return fPlaylistOptions; }
  virtual void SetPlaylistOptions(const TTextPlaylistTreeViewOptions& iValue);
  // Shows exactly these columns.
  void UseColumns(const TTextPlaylistTreeViewColumns& iColumns);
  const std::string& ClockFormat() const { return fClockFormat; }
  const std::string& ColumnConfigSection() const { return fColumnConfigSection; }

  // The hook that decides the time of top-level item rows; the times are taken again.
  void SetOnGetTimeValue(TGetTimeValueEvent iHandler);
  const TGetTimeValueEvent& OnGetTimeValue() const { return fOnGetTimeValue; }

  // Rows. Nodes belong to the view's tree; null stands for no row.
  TListTreeNode* RootNode() const;
  TTextPlaylistNodeData* TextNodeData(const TListTreeNode* iNode) const;
  TListTreeNode* NodeOfRow(const QModelIndex& iRow) const;
  QModelIndex RowOfNode(const TListTreeNode* iNode, int iColumn = 0) const;
  // The item of an item row (null for other rows).
  TRef<IPlaylistItem> PlaylistItemOfNode(TListTreeNode* iNode) const;
  // The title; with an artist and the "Artist" column hidden, title, " - " and artist.
  std::string TitleOf(const TRef<IPlaylistItem>& iItem) const;
  // The text a cell shows.
  std::string CellText(TListTreeNode* iNode, int iColumn);
  // The time of a row: -2 the entry overflows, -1 it has no planned start, else the time.
  virtual void GetNodeTimeValue(TListTreeNode* iNode, double& ioValue);

  // The list that holds an item row's item: the shown list at the top, a container's playlist or a
  // region's content below; null for no row, the root or another kind of row. EMessage "Invalid
  // parent." below a row of a kind that holds no list.
  virtual TRef<IPlaylist> GetListOfNode(TListTreeNode* iNode);
  // Where items put at iRow with iMode go: the list, the index in it and the row that shows that
  // list (null for the shown list). False without a list, or above a region row.
  virtual bool GetInsertionPoint(TListTreeNode* iNode, TDropMode iMode, TListTreeNode*& oNodeOfList, int& oIndex,
                                 TRef<IPlaylist>& oList);
  bool GetInsertionPoint(const QModelIndex& iRow, TDropMode iMode, TListTreeNode*& oNodeOfList, int& oIndex,
                         TRef<IPlaylist>& oList) override;
  // Inserts copies of iSource's items at iIndex of iTarget (with Shift one new container titled
  // "Container" holding them) and selects them.
  void InsertDroppedList(const TRef<IPlaylist>& iTarget, int iIndex, bool iShift, const TRef<IPlaylist>& iSource) override;

  // A new playlist with the focused item row and the item row before (after) it, with metadata;
  // empty when the focused row is no item row or has no such neighbour.
  TRef<IPlaylist> GetFocusedAndPrevious();
  TRef<IPlaylist> GetFocusedAndNext();
  // The playlist holding the first selected row; null without one.
  TRef<IPlaylist> GetSelectionParent();

  // The popup commands of this view.
  void CheckForErrors();
  virtual void PopupPropertiesClick();
  QAction* ErrorCheckItem() const { return fMIErrorCheck; }
  QAction* PropertiesItem() const { return fMIProperties; }

  // Drops (text_playlist_view_drop.h) and what they ask of the view.
  bool DragOver(QObject* iSource, const QModelIndex& iRow) override;
  void DragDrop(QObject* iSource, const QModelIndex& iRow, TDropMode iMode) override;
  QObject* DropSiteObject() override { return this; }
  TRef<IInstanceData> DropSiteInstance() override { return fInstance; }
  bool AcceptsDrops() override;
  bool AcceptsFiles() override;
  bool RowOrParentSelected(const QModelIndex& iRow) override;
  void DroppedListChanged(const TRef<IPlaylist>& iList) override { ListItemChanged(TRef<IBaseList>(iList.Get())); }

  // The generation of cached times; each sync and option change starts a new one.
  uint64_t Generation() const { return fGeneration; }

 protected:
  // Adds the eight columns and shows GetDefaultVisibleColumns.
  virtual void CreateColumns();
  // #, Time, Title, Artist and Duration.
  virtual TTextPlaylistTreeViewColumns GetDefaultVisibleColumns() const;
  // Hooks around the item editor: before it opens, and after it closed with its result (1 OK).
  virtual void BeforeEditItem(const TRef<IPlaylistItem>& iItem) {}
  virtual void ItemCreated(const TRef<IPlaylistItem>& iItem, int iModalResult) {}

  QVariant NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const override;
  int CompareNodes(const TListTreeNode& iNode1, const TListTreeNode& iNode2, int iColumn) const override;
  void SyncNodesWithList() override;
  void BeginSync() override;
  void EndSync() override;
  void InitListItemNode(TListTreeNode* iNode, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) override;
  void SetNodeMetadata(TListTreeNode* iNode, const TRef<IInterface>& iMetadata) override;
  void ItemChanged(const TRef<IInterface>& iItem) override;
  void ItemMetadataChanged(const TRef<IInterface>& iItem) override;
  void UpdatePopupMenu() override;
  bool CopyToClipboard(const TRef<IPersistentList>& iList) override;
  TRef<IPersistentList> GetClipboardList(const QMimeData* iData) override;

  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
  // The indentation of nested rows takes the row's colour too.
  void drawBranches(QPainter* iPainter, const QRect& iRect, const QModelIndex& iIndex) const override;

  // Refreshes the "Underrun" rows before entries that start late (poUnderruns), reusing the rows there.
  void UpdateUnderrunRows();
  // Makes the rows below iNode show the content of containers and region containers.
  void ExpandContainerNodes(TListTreeNode* iNode);
  // Moves the selected item rows of one list to iIndex of iTarget.
  void MoveSelectionTo(const TRef<IPlaylist>& iTarget, int iIndex) override;
  // Selects the item rows of the items, wherever they stand, the first of them focused.
  void SelectItemRows(const std::vector<TRef<IInterface>>& iItems);

  TRef<IPlaylist> fPlaylist;
  TRef<IStrings> fRegions;
  std::string fClockFormat = "tt";
  QAction* fMIErrorCheck = nullptr;
  QAction* fMIProperties = nullptr;

 private:
  void ValidateText(TTextPlaylistNodeData& ioData) const;
  void Renumber();
  int NumberOf(TListTreeNode* iNode);
  void NewGeneration();
  void RowsChanged(const QModelIndex& iFirst, const QModelIndex& iLast);
  // The selected rows' nodes, in the order of the rows.
  std::vector<TListTreeNode*> SelectedNodes() const;
  TTextPlaylistNodeData* EnsureData(TListTreeNode* iNode);

  std::string fColumnConfigSection;
  TRef<IPlaylist> fInitialPlaylist;
  TGetTimeValueEvent fOnGetTimeValue;
  TTextPlaylistTreeViewOptions fPlaylistOptions;
  bool fConstructed = false;
  bool fLayoutSaved = false;
  uint64_t fGeneration = 1;
  int fTextSyncDepth = 0;
  int fUnderrunRowCount = 0;
  bool fUnderrunRefreshPending = false;
  // What the drag under way carries and whether Shift is down, kept while the base's handlers run.
  const QMimeData* fDragData = nullptr;
  bool fDragShift = false;
};

}  // namespace tarvok::gui
