// The playlist view: its rows, options, configuration, refresh, and the frame of its painting (row
// backgrounds, the painters of the columns, the countdown overlay).
#include "gui/playlist/playback_tree_view.h"

#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>
#include <unordered_set>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "engine/ordinary_player_control.h"
#include "gui/base/clipboard.h"
#include "gui/base/column_layout.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/skinned_button.h"
#include "gui/playlist/album_art_worker.h"
#include "gui/playlist/playback_tree_view_accessible.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"
#include "playlist/playlist.h"
#include "playlist/templates.h"
#include "services/bug_report.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Twenty ticks a second move the position, ramp and warning displays. A tick that finds the
// playlist held does nothing, so this is also how long the display waits for its next try.
constexpr int kUpdateIntervalMs = 50;
// The rows a rebuild brought by the queue makes in one pass of the event loop.
constexpr size_t kRowsPerPass = 2000;
// How soon the window looks again at a playlist that another thread held.
constexpr int kBusyRetryMs = 15;
constexpr TDateTime kOverflowTime = -2;
constexpr TDateTime kNoStartTime = -1;
// The item change bits that change a row's look: comment, colour, icon and 0x8000.
constexpr uint32_t kRowLookBits = 0x19400;
// Bits of the first value of a PLAYLIST_CHANGE message. The content bit makes the rows follow the
// list again; a message that brings no value is taken as a content change. A value of exactly
// kTimesBit costs no more than a repaint of the Time column.
constexpr uint32_t kContentBit = 1;
constexpr uint32_t kTimesBit = 2;

// Messages name their sender by object ID, so senders are compared through this. An object that is
// not observable gives 0.
TObjectID ObjectIDOf(const TRef<IInterface>& iObject) {
  TRef<IObservable> observable = Supports<IObservable>(iObject);
  return observable ? observable->GetObjectID() : 0;
}

}  // namespace

// ---- construction -----------------------------------------------------------------------------------

TPlaybackTreeView::TPlaybackTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                     const TRef<IPlaybackControl>& iControl)
    : QTreeView(iOwner), fInstance(iInstance), fTarvok(Supports<ITarvokInstance>(iInstance)),
      fPlaybackControl(iControl) {
  // Checked before anything else because the next lines already ask the playlist for its index.
  if (!fPlaybackControl) throw EMessage("The playlist view needs a playlist");
  InstallPlaybackTreeViewAccessibility();
  // The index counts from 0. Spoken names count from 1, so playlist 0 is read out as "Playlist 1",
  // while its configuration and skin sections keep the plain index, "Playlist0".
  const int index = fPlaybackControl->GetIndex();
  setAccessibleName(QString::fromStdString(Format(Tr("Playlist %d"), index + 1)));
  fClipboardFormat = RegisterClipboardFormatName("Tarvok Playlist").toStdString();

  fModel = new TPlaybackTreeModel(this, fInstance, fPlaybackControl);
  setModel(fModel);
  // An invalid parent index stands for the top level. The flag makes the next RefreshUnderrunRows
  // look for underrun rows that no longer stand before their entry, even when no row was noted as
  // changed.
  connect(fModel, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& iParent) {
    if (!iParent.isValid()) fRootRowsRemoved = true;
  });
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Each row is measured once (and again after it was initialised again).
  setUniformRowHeights(false);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAutoScrollMargin(0);

  // The columns come first: ReadConfiguration ends in ApplyOptions, which sets the width of the
  // Time column unless CreateColumns found a saved layout. The album art worker does not exist yet
  // at this point, so the UpdateArtwork in SetOptions returns at once.
  CreateColumns();
  ReadConfiguration();
  InstallPainter();
  LoadSkin({"Playlist", "Playlist" + std::to_string(index)});
  // Cells follow the columns' places: every row again after a column moved.
  connect(header(), &QHeaderView::sectionMoved, this, [this] { ReinitAllRows(); });
  SetupDragAndDrop();
  FindModules();
  CreateRowMenu();

  // The tick calls UpdateProgress without waiting for the playlist. What it throws is logged here,
  // because an exception must not pass through Qt's event loop.
  fUpdateTimer = new QTimer(this);
  connect(fUpdateTimer, &QTimer::timeout, this, [this] {
    try {
      UpdateProgress(false);
    } catch (const std::exception& e) {
      SystemLog(lcError, e.what());
    }
  });
  fUpdateTimer->start(kUpdateIntervalMs);

  // The callback is set before observing starts, and observing starts before the first
  // RebuildRows. A change made while the rows are being built is thus noted and handled by a later
  // pass instead of being lost. The album art worker gets the queue's handle, so it has to be made
  // after the queue.
  fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, nullptr);
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { DeliverMessage(iMessage); });
  if (fTarvok) fAlbumArt = std::make_unique<TAlbumArtWorker>(fTarvok, fMessageQueue->GetHandle());
  Observe(true);
  RebuildRows();
  UpdateVisibility();
}

// The album art worker goes first because it was given the handle of the queue. Observe(false)
// needs the queue still standing, and the callback is taken off before the queue goes, so no
// message reaches a view that is half gone.
TPlaybackTreeView::~TPlaybackTreeView() {
  fAlbumArt.reset();
  fUpdateTimer->stop();
  Observe(false);
  if (fMessageQueue) fMessageQueue->SetOnMessage(nullptr);
  fMessageQueue.reset();
}

// Starts or ends the queue's observation of the remote controller, the playlist and its players.
// fObservedPlayers is filled in player order, and PlayersNotObserved relies on that: its size is
// the index of the first player not yet observed. Ending works from this list and not from the
// playlist, so what was begun is ended even if the playlist's players have changed since.
void TPlaybackTreeView::Observe(bool iOn) {
  if (!fMessageQueue) return;
  IObservable* remotes = RemoteControllerOf(fInstance).Get();
  IObservable* control = Supports<IObservable>(fPlaybackControl).Get();
  if (iOn) {
    if (remotes) fMessageQueue->BeginObserve(remotes);
    fMessageQueue->BeginObserve(control);
    fObservedPlayers.clear();
    for (int p = 0; p < fPlaybackControl->GetPlayerCount(); ++p) {
      TRef<IInterface> player(fPlaybackControl->GetPlayer(p).Get());
      fMessageQueue->BeginObserve(Supports<IObservable>(player).Get());
      fObservedPlayers.push_back(player);
    }
    return;
  }
  for (const auto& player : fObservedPlayers) fMessageQueue->EndObserve(Supports<IObservable>(player).Get());
  fObservedPlayers.clear();
  fMessageQueue->EndObserve(control);
  if (remotes) fMessageQueue->EndObserve(remotes);
}

void TPlaybackTreeView::CreateColumns() {
  const int index = fPlaybackControl->GetIndex();
  // Without a Tarvok instance there is no configuration, and the view has just its six fixed
  // columns. Each name in the section becomes an attribute column, in the order of the section.
  if (TRef<IConfiguration> config = fTarvok ? fTarvok->GetConfig() : nullptr) {
    TRef<IStrings> names = config->ReadSectionItems(ccGUI, "PlaylistColumns" + std::to_string(index));
    for (int i = 0; names && i < names->GetCount(); ++i) fModel->AttributeColumns().push_back(names->GetItem(i));
  }
  // Widths in the default fonts of the texts the columns show.
  auto width = [this](TPlaylistFontCategory iKind, const char* iText) {
    return QFontMetrics(ApplyFont(nullptr, iKind, false).Font).horizontalAdvance(QString::fromLatin1(iText));
  };
  struct TColumn {
    const char* caption;
    int width;
  };
  const TColumn columns[] = {{"Time", width(plfcBacktiming, "@@0:00:00") + 8},
                             {"Title/Artist", 200},
                             {"Duration", width(plfcDuration, "0:00:00") + 16},
                             {"Ramp", width(plfcRamp, "0:00") + 16},
                             {"End", width(plfcRamp, "CF") + 8},
                             {"Link", 32}};
  std::vector<int> widths;
  // The place in this table is the column's number: it has to follow TPlaylistColumn from pcTime
  // (0) to pcLink (5), with the attribute columns starting at pcFirstAttribute (6). A column put
  // in here but not in the enumeration would shift the cells after it.
  for (const TColumn& c : columns) {
    fModel->AddColumn(QString::fromStdString(Tr(c.caption)));
    widths.push_back(c.width);
  }
  for (const std::string& name : fModel->AttributeColumns()) {
    fModel->AddColumn(QString::fromStdString(name));
    widths.push_back(100);
  }
  for (size_t c = 0; c < widths.size(); ++c) setColumnWidth(int(c), widths[c]);
  // The Title/Artist column carries the tree and takes the remaining width.
  setTreePosition(pcTitleArtist);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(pcTitleArtist, QHeaderView::Stretch);

  fHeaderMenu = new QMenu(this);
  header()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& iAt) { ShowHeaderMenu(iAt); });
  // Filled anew each time the menu is about to show, since columns may have been hidden or shown
  // since. The check mark is set before toggled is connected; the other way round, filling the
  // menu would itself call setSectionHidden.
  auto refill = [this] {
    fHeaderMenu->clear();
    for (int c = 0; c < fModel->columnCount(); ++c) {
      QAction* action = fHeaderMenu->addAction(fModel->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
      action->setCheckable(true);
      action->setChecked(!header()->isSectionHidden(c));
      connect(action, &QAction::toggled, this, [this, c](bool iOn) { header()->setSectionHidden(c, !iOn); });
    }
    fHeaderMenu->addSeparator();
    const std::string section = "Playlist" + std::to_string(fPlaybackControl->GetIndex());
    connect(fHeaderMenu->addAction(QString::fromStdString(Tr("Save column layout"))), &QAction::triggered, this,
            [this, section] {
              if (fTarvok) SaveColumnLayout(fTarvok->GetConfig(), ccPreferences, section, "", header());
            });
    connect(fHeaderMenu->addAction(QString::fromStdString(Tr("Reset column layout"))), &QAction::triggered, this,
            [this, section] {
              // Removes the stored layout and leaves the header as it is. The layout is loaded
              // when the columns are made, which is why the message speaks of the next restart.
              if (fTarvok) DeleteColumnLayout(fTarvok->GetConfig(), ccPreferences, section, "");
              MessageDialogEx(Tr("The column layout will be reset upon next restart."), TMsgDlgType::Information,
                              Tr("Information"), 0, 0, {Tr("OK")}, this);
            });
  };
  connect(fHeaderMenu, &QMenu::aboutToShow, this, refill);
  refill();
  // Comes after the default widths so that a saved layout replaces them. The result is kept in
  // fManualColWidths and stops ApplyOptions from setting the width of the Time column over the
  // user's.
  if (fTarvok)
    fManualColWidths = LoadColumnLayout(fTarvok->GetConfig(), ccPreferences, "Playlist" + std::to_string(index), "",
                                        header());
}

void TPlaybackTreeView::ShowHeaderMenu(const QPoint& iAt) { fHeaderMenu->popup(header()->mapToGlobal(iAt)); }

// The model keeps the text formats, fProgressBarOptions is filled through the reference, and the
// returned options go through SetOptions so that rows, header and artwork follow them.
void TPlaybackTreeView::ReadConfiguration() { SetOptions(fModel->ReadConfiguration(fProgressBarOptions)); }

// Picks a format by number: 0 duration, 1 ramp, 2 ramp overlay, any other number the EOF warning.
// The reference points into the model's formats, so it must not outlive them.
const std::string& TPlaybackTreeView::TimeFormat(int iWhich) const {
  switch (iWhich) {
    case 0: return fModel->Formats().Duration;
    case 1: return fModel->Formats().Ramp;
    case 2: return fModel->Formats().RampOverlay;
    default: return fModel->Formats().EOFWarningOverlay;
  }
}

// ---- options ----------------------------------------------------------------------------------------

void TPlaybackTreeView::SetOptions(const TPlaylistGUIOptions& iValue) {
  // A copy, not a reference: the next line overwrites the model's options, and the comparisons
  // below need the former ones to find out which costly steps the change calls for.
  const TPlaylistGUIOptions old = fModel->Options();
  fModel->SetOptions(iValue);
  const bool expandChanged = old.Contains(TPlaylistGUIOption::plgoExpandContainers) !=
                             iValue.Contains(TPlaylistGUIOption::plgoExpandContainers);
  // Switching expansion on needs the playlist read, so the rows are synchronised again and
  // SyncRows opens the containers. Switching it off needs no read: taking the children of the
  // top-level rows takes the deeper rows with them.
  if (expandChanged) {
    if (iValue.Contains(TPlaylistGUIOption::plgoExpandContainers)) {
      RebuildRows();
    } else {
      // All child rows go at once.
      for (const auto& child : RootNode()->Children)
        if (!child->Children.empty()) fModel->RemoveNodes(child.get(), 0, int(child->Children.size()));
    }
  }
  // The cached icon of a row may be its album art, so it depends on this option. The caches are
  // marked here and built again later with the new options.
  if (old.Contains(TPlaylistGUIOption::plgoAlbumArt) != iValue.Contains(TPlaylistGUIOption::plgoAlbumArt))
    ForEachPlaylistNode(RootNode(), [this](TListTreeNode* iNode) {
      if (TPlaylistNodeData* data = GetPlaylistNodeData(iNode))
        if (data->NodeType == TPlaylistNodeType::ntItem) data->IconCacheValid = false;
    });
  ApplyOptions();
  UpdateUnderrunRows();
  UpdateArtwork();
  if (fOnOptionsChange) fOnOptionsChange();
}

void TPlaybackTreeView::ApplyOptions() {
  header()->setVisible(Options().Contains(TPlaylistGUIOption::plgoColumnHeaders));
  // The Time column is made wide enough for a long clock text plus 8 pixels, measured in the
  // Duration font. A width that came with a saved layout is left alone.
  if (!fManualColWidths) {
    const QFontMetrics metrics(ApplyFont(nullptr, plfcDuration, false).Font);
    setColumnWidth(pcTime, metrics.horizontalAdvance(QStringLiteral("00:00:00 AM")) + 8);
  }
  const bool tree = Options().Contains(TPlaylistGUIOption::plgoExpandContainers);
  setRootIsDecorated(tree);
  setItemsExpandable(tree);
  // Every row again: its caches, comment and comment button.
  ForEachPlaylistNode(RootNode(), [this](TListTreeNode* iNode) { fModel->InitNodeCaches(iNode); });
  // Comments and their buttons, made again just above, can change the height of rows, so the tree
  // has to lay them out again. One delayed layout serves the whole pass.
  scheduleDelayedItemsLayout();
  UpdateVisibility();
  RepaintAll();
}

// Works in two steps: first it collects the file names of the rows that still wait for album art,
// then it hands the set to the worker and takes back what is done so far. With icons or album art
// switched off the set is empty, but Update is still called, so the worker learns that nothing is
// wanted any more. Rows whose file is not done yet stay unprocessed and are asked for again by the
// next call.
void TPlaybackTreeView::UpdateArtwork() {
  if (!fAlbumArt) return;
  // The rows waiting for album art, found before the work list is locked.
  std::vector<std::pair<TListTreeNode*, std::string>> waiting;
  std::set<std::string> wanted;
  if (Options().Contains(TPlaylistGUIOption::plgoIcons) && Options().Contains(TPlaylistGUIOption::plgoAlbumArt)) {
    ForEachPlaylistNode(RootNode(), [&](TListTreeNode* iNode) {
      TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
      // A row is passed over once it had its answer, when its item is no file item or has no file
      // name, and when the item names an icon of its own, which makes album art needless.
      if (!data || data->NodeType != TPlaylistNodeType::ntItem || data->AlbumArtProcessed || !data->Item) return;
      TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(data->Item);
      if (!file || !data->Item->GetIconFilename().empty()) return;
      std::string name = file->GetFilename();
      if (name.empty()) return;
      wanted.insert(name);
      waiting.emplace_back(iNode, std::move(name));
    });
  }
  std::map<std::string, TAlbumArtInfo> done;
  fAlbumArt->Update(wanted, done);
  for (const auto& [node, name] : waiting) {
    const auto result = done.find(name);
    if (result == done.end()) continue;
    TPlaylistNodeData* data = GetPlaylistNodeData(node);
    // Set for every answer, also for "no album art" and for a picture that fails below, so the row
    // is not asked for again on each call.
    data->AlbumArtProcessed = true;
    data->AlbumArtFound = result->second.HasAlbumArt;
    if (!data->AlbumArtFound) continue;
    try {
      // Throws for a picture that cannot be used. The row then goes without album art and the
      // failure is logged, while the loop goes on with the other rows.
      CheckAlbumArtPicture(result->second.MimeType, result->second.Data);
      data->AlbumArtMimeType = result->second.MimeType;
      data->AlbumArtData = result->second.Data;
      data->IconCacheValid = false;
      RepaintNode(node);
    } catch (const std::exception& e) {
      data->AlbumArtFound = false;
      InstanceSystemLog(fInstance, lcWarning, Format(Tr("Error loading album art for %s: %s"), name.c_str(), e.what()));
      SaveBugReport(fTarvok);
    }
  }
}

std::set<std::string> TPlaybackTreeView::AlbumArtWorkFiles() const {
  return fAlbumArt ? fAlbumArt->Files() : std::set<std::string>();
}

void TPlaybackTreeView::SetAlbumArtService(const TRef<IAlbumArtService>& iService) {
  if (fAlbumArt) fAlbumArt->SetService(iService);
}

void TPlaybackTreeView::ForceUpdate() {
  RebuildRows();
  UpdateVisibility();
}

// ---- rows -------------------------------------------------------------------------------------------

void TPlaybackTreeView::RebuildRows() {
  // No limit on the rows, so the sync finishes within this call, and it waits for the playlist's
  // read lock. FlushPending uses SyncRows with a limit instead, to keep the window answering.
  SyncRows(std::numeric_limits<size_t>::max());
  UpdateArtwork();
}

// Brings the rows in line with the playlist, making no more than iMostInserted new ones in the
// top-level sync. False means that entries are still without a row and the caller has to call
// again. FlushPending calls this while it already holds the read lock, so the lock is taken a
// second time on the same thread; the two reads have to nest.
bool TPlaybackTreeView::SyncRows(size_t iMostInserted) {
  ++fCounts.Rebuilds;
  TPlaybackControlRead read(*fPlaybackControl);
  const bool complete =
      SyncTreeNodesWithList(*fModel, *this, RootNode(), TRef<IBaseList>(fPlaybackControl.Get()), iMostInserted);
  if (Options().Contains(TPlaylistGUIOption::plgoExpandContainers)) ExpandContainerNodes(RootNode());
  return complete;
}

// Goes down the tree and gives container rows their children. A container's own list is
// synchronised straight below its row and then searched for further containers. A region container
// gets a row for each region first, and each region's entries stand below that row. The caller
// holds the playlist's read lock. ContainerKind 0 skips ordinary items without a cast.
void TPlaybackTreeView::ExpandContainerNodes(TListTreeNode* iNode) {
  for (size_t i = 0; i < iNode->Children.size(); ++i) {
    TListTreeNode* child = iNode->Children[i].get();
    TPlaylistNodeData* data = GetPlaylistNodeData(child);
    if (!data || data->NodeType != TPlaylistNodeType::ntItem || data->ContainerKind == 0) continue;
    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(data->Item)) {
      SyncTreeNodesWithList(*fModel, *this, child, TRef<IBaseList>(container->GetPlaylist().Get()));
      ExpandContainerNodes(child);
    } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(data->Item)) {
      const int count = fModel->Regions() ? fModel->Regions()->GetCount() : 0;
      // The region rows are made once, when the container has no children yet; later passes just
      // bring their contents up to date. The first name of the list gets no row: with 4 names, 3
      // rows are made, k runs from 0 to 2, and ExtData holds the regions 1, 2 and 3.
      if (child->Children.empty() && count > 1) {
        TRef<IPlaylistItem> item = data->Item;
        TRef<IPlaylistItemMetadata> metadata = data->Metadata;
        fModel->InsertNodes(child, 0, count - 1, [&](TListTreeNode& iRow, int k) {
          auto rowData = std::make_unique<TPlaylistNodeData>();
          rowData->NodeType = TPlaylistNodeType::ntRegion;
          rowData->Item = item;
          rowData->Metadata = metadata;
          rowData->ExtData = k + 1;
          iRow.Kind = PlaylistNodeKind(TPlaylistNodeType::ntRegion);
          iRow.Item = TRef<IInterface>(item.Get());
          iRow.Data = std::move(rowData);
        });
      }
      for (const auto& regionRow : child->Children) {
        TPlaylistNodeData* region = GetPlaylistNodeData(regionRow.get());
        if (!region || region->NodeType != TPlaylistNodeType::ntRegion) continue;
        const auto number = static_cast<uint8_t>(region->ExtData);
        // A region without content keeps its row but loses the entries below it. Without the
        // removal, entries of a region that has been emptied would stay in view.
        if (regions->HasContent(number))
          SyncTreeNodesWithList(*fModel, *this, regionRow.get(), TRef<IBaseList>(regions->GetContent(number).Get()));
        else if (!regionRow->Children.empty())
          fModel->RemoveNodes(regionRow.get(), 0, int(regionRow->Children.size()));
      }
    }
  }
}

// Makes the caches of a row again and has it measured and painted. ForEachPlaylistNode visits the
// rows below a node but not the node itself, so iNode gets its own call first.
void TPlaybackTreeView::ReinitNode(TListTreeNode* iNode, bool iRecursive) {
  fModel->InitNodeCaches(iNode);
  if (iRecursive) ForEachPlaylistNode(iNode, [this](TListTreeNode* iChild) { fModel->InitNodeCaches(iChild); });
  NodeHeightChanged(iNode);
  RepaintNode(iNode);
}

// ---- IListTreeView ----------------------------------------------------------------------------------

void TPlaybackTreeView::BeginSync() {
  // Syncs may nest: the depth counts them, and painting is switched off by the outermost alone, so
  // the user does not see rows half made.
  if (fSyncDepth++ == 0) setUpdatesEnabled(false);
}

void TPlaybackTreeView::EndSync() {
  // Only the top-level rows the sync made or gave new metadata, and the places where rows went, are
  // looked at again.
  if (fSyncDepth == 1) {
    // Runs while the depth is still 1, that is with painting off, so that underrun rows and hidden
    // rows are settled before the view shows the result. If it throws, the list, the depth and
    // painting are put back first; otherwise the view would stay frozen.
    try {
      RefreshRows(std::move(fSyncRows));
    } catch (...) {
      fSyncRows.clear();
      --fSyncDepth;
      setUpdatesEnabled(true);
      throw;
    }
    // The list was moved from, which leaves its content unspecified; clearing it makes sure that
    // the next sync starts with none.
    fSyncRows.clear();
  }
  if (--fSyncDepth == 0) setUpdatesEnabled(true);
}

TRef<IInterface> TPlaybackTreeView::GetListItemOfNode(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  return data ? TRef<IInterface>(data->Item.Get()) : nullptr;
}

void TPlaybackTreeView::InitListItemNode(TListTreeNode* iNode, const TRef<IInterface>& iItem,
                                         const TRef<IInterface>& iMetadata) {
  // InitItemNode comes first because it makes the row's data, which the next line reads without a
  // check. Top-level rows are also noted in fSyncRows, for EndSync to settle their underrun rows
  // and visibility.
  fModel->InitItemNode(iNode, iItem, iMetadata);
  GetPlaylistNodeData(iNode)->Accessible.Reset(NewPlaybackTreeViewItemAccessible(this, iNode));
  fModel->InitNodeCaches(iNode);
  if (iNode->Parent == RootNode()) fSyncRows.push_back(iNode);
}

void TPlaybackTreeView::SetNodeMetadata(TListTreeNode* iNode, const TRef<IInterface>& iMetadata) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  // The same metadata as before (the usual case) needs no cast.
  if (!data || iNode->Metadata.Get() == iMetadata.Get()) return;
  TRef<IPlaylistItemMetadata> metadata = Supports<IPlaylistItemMetadata>(iMetadata);
  if (data->Metadata.Get() == metadata.Get()) return;
  // New metadata can change the played state and the underrun of an entry, so a top-level row is
  // noted for EndSync as a new one would be. Text already made from the former metadata is dropped
  // through CacheValid.
  data->Metadata = metadata;
  iNode->Metadata = iMetadata;
  data->CacheValid = false;
  if (iNode->Parent == RootNode()) fSyncRows.push_back(iNode);
  RepaintNode(iNode);
}

bool TPlaybackTreeView::IsItemNode(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  return data && data->NodeType == TPlaylistNodeType::ntItem;
}

bool TPlaybackTreeView::IsNodeSelected(TListTreeNode* iNode) {
  return selectionModel()->isSelected(fModel->IndexOf(iNode));
}

void TPlaybackTreeView::SelectNode(TListTreeNode* iNode) {
  selectionModel()->select(fModel->IndexOf(iNode), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

TListTreeNode* TPlaybackTreeView::FocusedNode() {
  const QModelIndex current = currentIndex();
  return current.isValid() ? fModel->Node(current) : nullptr;
}

// Moves the focus and leaves the selection as it is, whereas SetFocusedNode also makes the row the
// only one selected.
void TPlaybackTreeView::FocusNode(TListTreeNode* iNode) {
  selectionModel()->setCurrentIndex(fModel->IndexOf(iNode), QItemSelectionModel::NoUpdate);
}

void TPlaybackTreeView::SetFocusedNode(TListTreeNode* iNode) {
  selectionModel()->setCurrentIndex(fModel->IndexOf(iNode),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// ---- state, times, parents --------------------------------------------------------------------------

// ---- visibility and underruns -----------------------------------------------------------------------

bool TPlaybackTreeView::IsNodeHidden(TListTreeNode* iNode) const {
  // No row and the root count as shown. The answer comes from Qt and concerns the row itself: a
  // child row below a hidden top-level row is not reported as hidden on that account.
  if (!iNode || iNode->Parent == nullptr) return false;
  return isRowHidden(iNode->Row, fModel->IndexOf(iNode->Parent));
}

void TPlaybackTreeView::UpdateVisibility() {
  std::vector<TListTreeNode*> rows;
  rows.reserve(RootNode()->Children.size());
  for (const auto& child : RootNode()->Children) rows.push_back(child.get());
  RefreshVisibility(rows);
}

// Keeps three things in step: the row's Hidden flag, the count fHiddenRows and Qt's own hidden
// state. A row that is already as asked is left alone, which keeps the count right and spares Qt
// the call. The invalid parent index means that this works for top-level rows only.
void TPlaybackTreeView::ShowRow(TListTreeNode* iNode, bool iVisible) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data || data->Hidden == !iVisible) return;
  data->Hidden = !iVisible;
  fHiddenRows += iVisible ? -1 : 1;
  setRowHidden(iNode->Row, QModelIndex(), !iVisible);
}

void TPlaybackTreeView::RefreshVisibility(const std::vector<TListTreeNode*>& iRows) {
  TListTreeNode* root = RootNode();
  // plgoHidePlayedItems decides whether anything is hidden at all; plgoHidePlayedItemsTop narrows
  // that to the played rows at the top and has no effect without it.
  const bool hide = Options().Contains(TPlaylistGUIOption::plgoHidePlayedItems);
  const bool topOnly = Options().Contains(TPlaylistGUIOption::plgoHidePlayedItemsTop);
  if (!hide) {
    // Rows come shown; only rows hidden earlier have to be shown again.
    if (fHiddenRows <= 0) return;
    for (const auto& child : root->Children) ShowRow(child.get(), true);
    // Set outright because hidden rows that left the model in the meantime may still have been
    // counted.
    fHiddenRows = 0;
    return;
  }
  // The played state of the rows named and of their underrun rows, which follow their entry's.
  std::vector<TListTreeNode*> changed;
  // Room for twice the rows, as each item row can bring the one underrun row before it.
  changed.reserve(iRows.size() * 2);
  for (TListTreeNode* node : iRows) {
    TPlaylistNodeData* data = GetPlaylistNodeData(node);
    if (!data || node->Parent != root) continue;
    data->History = data->Metadata && data->Metadata->GetState() == pisHistory;
    changed.push_back(node);
    if (data->NodeType != TPlaylistNodeType::ntItem || node->Row == 0) continue;
    TListTreeNode* before = root->Children[size_t(node->Row - 1)].get();
    TPlaylistNodeData* underrun = GetPlaylistNodeData(before);
    if (underrun && underrun->NodeType == TPlaylistNodeType::ntUnderrun && underrun->Item.Get() == data->Item.Get()) {
      underrun->History = data->History;
      changed.push_back(before);
    }
  }
  if (!topOnly) {
    // Here a row's visibility depends on nothing but its own played state, so the rows that
    // changed are enough.
    for (TListTreeNode* node : changed) ShowRow(node, !GetPlaylistNodeData(node)->History);
    return;
  }
  // Only played rows at the top are hidden: the run of played rows from the first row on. The rows
  // hidden before form such a run too, so the walk past the new run ends once none is left.
  size_t row = 0;
  // Reads the History flags kept from earlier passes, so metadata is read for the named rows
  // alone. For example, rows 0 to 2 were hidden and row 2 is no longer played: the loop stops at
  // row 2, the run is 2 and the count 3, so the second loop shows row 2, the count falls to 2, and
  // the walk ends there.
  for (; row < root->Children.size(); ++row) {
    TPlaylistNodeData* data = GetPlaylistNodeData(root->Children[row].get());
    if (data && !data->History) break;
    ShowRow(root->Children[row].get(), false);
  }
  const int run = int(row);
  for (; row < root->Children.size() && fHiddenRows > run; ++row) ShowRow(root->Children[row].get(), true);
  // Hidden rows that went with their rows are no longer counted.
  if (row == root->Children.size()) fHiddenRows = run;
}

// Looks at the whole top level again, as a change of the underrun option needs. The flag makes the
// search for misplaced underrun rows run even if the list of rows is empty.
void TPlaybackTreeView::UpdateUnderrunRows() {
  std::vector<TListTreeNode*> rows;
  rows.reserve(RootNode()->Children.size());
  for (const auto& child : RootNode()->Children) rows.push_back(child.get());
  fRootRowsRemoved = true;
  RefreshUnderrunRows(rows);
}

void TPlaybackTreeView::RefreshUnderrunRows(std::vector<TListTreeNode*>& ioRows) {
  TListTreeNode* root = RootNode();
  const bool shown = Options().Contains(TPlaylistGUIOption::plgoUnderruns);
  if (!shown && !fUnderrunRowsMade) return;
  // An underrun row stands right before its entry's row. One that a change left elsewhere goes, and
  // its entry is looked at again; rows only go where rows went or came.
  if (fUnderrunRowsMade && (fRootRowsRemoved || !ioRows.empty() || !shown)) {
    std::unordered_set<const IPlaylistItem*> orphaned;
    // Runs from the last row up, so that removing a row does not shift the ones still to be looked
    // at.
    for (int row = int(root->Children.size()) - 1; row >= 0; --row) {
      TPlaylistNodeData* data = GetPlaylistNodeData(root->Children[size_t(row)].get());
      if (!data || data->NodeType != TPlaylistNodeType::ntUnderrun) continue;
      TPlaylistNodeData* next =
          size_t(row) + 1 < root->Children.size() ? GetPlaylistNodeData(root->Children[size_t(row) + 1].get()) : nullptr;
      if (shown && next && next->NodeType == TPlaylistNodeType::ntItem && next->Item.Get() == data->Item.Get()) continue;
      orphaned.insert(data->Item.Get());
      // The row goes for good and cannot be counted down through ShowRow, so the count is
      // corrected by hand.
      if (data->Hidden) --fHiddenRows;
      fModel->RemoveNodes(root, row, 1);
    }
    if (shown && !orphaned.empty())
      for (const auto& child : root->Children) {
        TPlaylistNodeData* data = GetPlaylistNodeData(child.get());
        if (data && data->NodeType == TPlaylistNodeType::ntItem && orphaned.contains(data->Item.Get()))
          ioRows.push_back(child.get());
      }
  }
  // Reset after the removals above and not before them: RemoveNodes raises rowsRemoved, whose
  // handler in the constructor sets this flag again.
  fRootRowsRemoved = false;
  fUnderrunRowsMade = shown;
  if (!shown) return;
  // An entry can be listed twice, once by the caller and once as the owner of an orphaned underrun
  // row. The set lets it through the first time only, so that it is not given a second underrun
  // row.
  std::unordered_set<TListTreeNode*> seen;
  std::vector<TListTreeNode*> made;
  for (TListTreeNode* node : ioRows) {
    TPlaylistNodeData* data = GetPlaylistNodeData(node);
    if (!data || node->Parent != root || data->NodeType != TPlaylistNodeType::ntItem || !seen.insert(node).second) continue;
    // An entry gets an underrun row when its calculated underrun is above 0; an entry without
    // metadata gets none.
    const bool wanted = data->Metadata && data->Metadata->GetCalculatedDuration(cdtUnderrun) > 0;
    TListTreeNode* before = node->Row > 0 ? root->Children[size_t(node->Row - 1)].get() : nullptr;
    TPlaylistNodeData* previous = GetPlaylistNodeData(before);
    const bool standing = previous && previous->NodeType == TPlaylistNodeType::ntUnderrun;
    // What is wanted is compared with what stands: both, and the row takes the new metadata;
    // wanted but missing, and it is made; standing but unwanted, and it goes. An underrun row
    // found right before the entry can be taken as the entry's own, because the search above has
    // removed the strays.
    if (wanted && standing) {
      previous->Metadata = data->Metadata;
      RepaintNode(before);
    } else if (wanted) {
      TRef<IPlaylistItem> item = data->Item;
      TRef<IPlaylistItemMetadata> metadata = data->Metadata;
      // Inserted at the entry's own row number, so it lands right before it: an entry in row 5
      // moves to row 6 and its underrun row takes row 5.
      fModel->InsertNodes(root, node->Row, 1, [&](TListTreeNode& iRow, int) {
        auto rowData = std::make_unique<TPlaylistNodeData>();
        rowData->NodeType = TPlaylistNodeType::ntUnderrun;
        rowData->Item = item;
        rowData->Metadata = metadata;
        iRow.Kind = PlaylistNodeKind(TPlaylistNodeType::ntUnderrun);
        iRow.Data = std::move(rowData);
        made.push_back(&iRow);
      });
    } else if (standing) {
      if (previous->Hidden) --fHiddenRows;
      fModel->RemoveNodes(root, before->Row, 1);
    }
  }
  // New underrun rows are shown or hidden with their entries.
  ioRows.insert(ioRows.end(), made.begin(), made.end());
}

void TPlaybackTreeView::RefreshRows(std::vector<TListTreeNode*> iRows) {
  // Underrun rows come first because RefreshUnderrunRows appends the rows it makes to iRows. In
  // the other order, a new underrun row would stay visible before a hidden entry.
  RefreshUnderrunRows(iRows);
  RefreshVisibility(iRows);
}

// ---- notifications ----------------------------------------------------------------------------------

void TPlaybackTreeView::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  // The direct way: on return the rows reflect the message, at the price of waiting for the
  // playlist's lock. Messages from the queue take DeliverMessage instead, which notes them and
  // returns.
  NoteMessage(iMessage);
  FlushPending(false);
}

void TPlaybackTreeView::DeliverMessage(const TRef<IBaseMessage>& iMessage) {
  NoteMessage(iMessage);
  SchedulePending();
}

// Queues at most one pass at a time. FlushPending clears the flag by starting a fresh fPending, so
// work noted during a pass can queue the next one. The view is the context of the call, so Qt
// drops it if the view is gone by then.
void TPlaybackTreeView::SchedulePending() {
  if (fPending.Scheduled) return;
  fPending.Scheduled = true;
  // After the messages already waiting: a burst is handled once.
  QMetaObject::invokeMethod(
      this,
      [this] {
        try {
          FlushPending(true);
        } catch (const std::exception& e) {
          SystemLog(lcError, e.what());
        }
      },
      Qt::QueuedConnection);
}

// Shares the Scheduled flag with SchedulePending. While the timer runs, further messages add their
// work but bring no earlier pass, which keeps a burst from knocking at a held lock over and over.
void TPlaybackTreeView::RetryPendingLater() {
  if (fPending.Scheduled) return;
  fPending.Scheduled = true;
  QTimer::singleShot(kBusyRetryMs, this, [this] {
    try {
      FlushPending(true);
    } catch (const std::exception& e) {
      SystemLog(lcError, e.what());
    }
  });
}

// Counts on players being added at the end. With 2 players observed and 4 in the playlist, it
// returns the players 2 and 3.
std::vector<TRef<IInterface>> TPlaybackTreeView::PlayersNotObserved() {
  std::vector<TRef<IInterface>> players;
  const int count = fPlaybackControl->GetPlayerCount();
  for (int p = int(fObservedPlayers.size()); p < count; ++p) players.emplace_back(fPlaybackControl->GetPlayer(p).Get());
  return players;
}

void TPlaybackTreeView::FlushPending(bool iInSteps) {
  // The noted work is taken away whole and fPending starts empty. What the pass itself asks for,
  // such as a layout for a row out of sight, is thus collected for a later pass and not mixed into
  // the lists being gone through.
  TPendingWork work = std::move(fPending);
  fPending = TPendingWork();
  // Between messages the window does not wait for the playlist: while another thread holds it (a long
  // load, a step of the automation) the work waits for a later pass, and the window goes on answering.
  // A caller that needs the rows at once (a command line) waits.
  if (!iInSteps) {
    // Begun here but ended by the adopting TPlaybackControlRead below, as is the read that
    // TryBeginRead began.
    fPlaybackControl->BeginRead();
  } else if (!fPlaybackControl->TryBeginRead()) {
    // The work goes back untouched. Scheduled came along as true from the pass now running; if it
    // were not cleared, RetryPendingLater would return without starting its timer and the work
    // would lie there for good.
    fPending = std::move(work);
    fPending.Scheduled = false;
    RetryPendingLater();
    return;
  }
  std::vector<TRef<IInterface>> newPlayers;
  std::vector<TListTreeNode*> scrolled;
  {
    // One hold of the read lock for everything the burst left that reads the playlist.
    TPlaybackControlRead read(*fPlaybackControl, std::adopt_lock);
    if (work.NewPlayers) newPlayers = PlayersNotObserved();
    // After the sync, as the rows handled below are looked up in the model. With 5000 new entries,
    // stepped passes add 2000, 2000 and then 1000 top-level rows, and the window can answer in
    // between.
    if (work.Rebuild && !SyncRows(iInSteps ? kRowsPerPass : std::numeric_limits<size_t>::max())) {
      // The rest on the next pass, after what else waits.
      fPending.Rebuild = true;
      SchedulePending();
    }
    std::vector<TListTreeNode*> refresh;
    // A long burst (a whole playlist's metadata) goes a pass's share at a time, as the rebuild does.
    const size_t rowsNow = iInSteps ? std::min(work.Rows.size(), kRowsPerPass) : work.Rows.size();
    fCounts.MostRowsInAPass = std::max(fCounts.MostRowsInAPass, rowsNow);
    for (size_t r = 0; r < rowsNow; ++r) {
      const TPendingWork::TRowWork& row = work.Rows[r];
      // Looked up again by entry, because the row noted when the message came may have gone with
      // the sync just done. An entry that has no row any more is passed over.
      TListTreeNode* node = NodeOfItem(row.Item);
      if (!node) continue;
      if (row.Reinit) ReinitNode(node, true);
      if (row.Repaint) RepaintNode(node);
      if (row.Refresh) refresh.push_back(node);
    }
    if (rowsNow < work.Rows.size()) {
      for (size_t r = rowsNow; r < work.Rows.size(); ++r) {
        TPendingWork::TRowWork& row = work.Rows[r];
        // Rows over this pass's share move to the next one. If the pass has already noted the same
        // entry again, the requests are joined, so that an entry keeps a single place in the list.
        const auto [found, added] = fPending.RowOfItem.try_emplace(row.Item.Get(), fPending.Rows.size());
        if (added) {
          fPending.Rows.push_back(std::move(row));
        } else {
          TPendingWork::TRowWork& left = fPending.Rows[found->second];
          left.Reinit |= row.Reinit;
          left.Repaint |= row.Repaint;
          left.Refresh |= row.Refresh;
        }
      }
      SchedulePending();
    }
    const int players = fPlaybackControl->GetPlayerCount();
    std::unordered_set<TListTreeNode*> reinitialised;
    for (int index : work.Players) {
      // A player named by an earlier message may be gone by now, so its index is checked against
      // the present count.
      if (index >= players) continue;
      // The rows the player had and the row of what it has now.
      std::vector<TListTreeNode*> rows = fModel->NodesInPlayer(index);
      if (TListTreeNode* node = NodeOfItem(fPlaybackControl->GetPlayer(index)->GetItem())) rows.push_back(node);
      // An entry that moved from one player to another turns up under both; the set makes sure its
      // row is initialised once.
      for (TListTreeNode* node : rows)
        if (reinitialised.insert(node).second) ReinitNode(node, true);
    }
    if (!refresh.empty()) RefreshRows(std::move(refresh));
    // A start message names the player by its object ID alone, so the players are searched for it
    // and the row is found through the player's present item. Scrolling itself waits until the
    // lock is released.
    for (TObjectID sender : work.Started)
      for (int p = 0; p < players; ++p) {
        TRef<IPlaylistPlayerControl> player = fPlaybackControl->GetPlayer(p);
        if (ObjectIDOf(TRef<IInterface>(player.Get())) != sender) continue;
        if (TListTreeNode* node = NodeOfItem(player->GetItem())) scrolled.push_back(node);
        break;
      }
  }
  // Observed after the read has ended, in player order, which keeps the size of fObservedPlayers
  // the index of the next new player.
  for (const TRef<IInterface>& player : newPlayers) {
    fMessageQueue->BeginObserve(Supports<IObservable>(player).Get());
    fObservedPlayers.push_back(player);
  }
  if (work.TimeColumn) RepaintColumn(pcTime);
  for (TListTreeNode* node : scrolled) scrollTo(fModel->IndexOf(node), QAbstractItemView::PositionAtCenter);
  // Rows out of sight that this pass initialised again are measured by one layout.
  if (work.Layout || std::exchange(fPending.Layout, false)) scheduleDelayedItemsLayout();
  // New rows may want album art, and a finished work list has results to fetch.
  if (work.Rebuild || work.Artwork) UpdateArtwork();
  // A caller that waited for the rows gets a progress display that waits too; a stepped pass
  // leaves it to the next tick when the playlist is held.
  if (work.Progress) UpdateProgress(!iInSteps);
}

// Gives the one work entry of an item, made on first use, so that many messages about an item end
// in one refresh. The map's key is a bare pointer; the reference held in Rows keeps the item
// alive, so its address cannot pass to another item meanwhile. The node must have data. Set the
// flags on the result at once: a further NoteRow may move the vector.
TPlaybackTreeView::TPendingWork::TRowWork& TPlaybackTreeView::NoteRow(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  const auto [found, added] = fPending.RowOfItem.try_emplace(data->Item.Get(), fPending.Rows.size());
  if (added) fPending.Rows.push_back({data->Item});
  return fPending.Rows[found->second];
}

// Only notes what the message asks for, reading nothing of the playlist: a thread that holds its lock
// may be posting a long burst meanwhile.
void TPlaybackTreeView::NoteMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "PLAYLIST_CHANGE") {
    // The queue delivers the messages of everything it observes, so changes of other playlists are
    // sorted out by the sender.
    if (iMessage->GetSender() != ObjectIDOf(TRef<IInterface>(fPlaybackControl.Get()))) return;
    const uint32_t bits = iMessage->GetDataCount() > 0 ? iMessage->GetData(0).AsUInt32() : kContentBit;
    fPending.TimeColumn = true;
    // Bits 2 alone end here with the Time column noted. Bits 3, content and times together, go on
    // and also bring a rebuild, a look for new players and a new progress display.
    if (bits == kTimesBit) return;
    fPending.NewPlayers = true;
    if (bits & kContentBit) fPending.Rebuild = true;
    fPending.Progress = true;
  } else if (type == "PLAYERCONTROL_CHANGE") {
    // The three values are read as a player kind, the playlist's index and the player's index.
    // Messages about ptErrorCheck players or another playlist change no row here and are dropped,
    // as is a negative player index.
    if (iMessage->GetDataCount() < 3) return;
    if (iMessage->GetData(0).AsInt32() == ptErrorCheck) return;
    if (iMessage->GetData(1).AsInt32() != fPlaybackControl->GetIndex()) return;
    const int index = iMessage->GetData(2).AsInt32();
    if (index < 0) return;
    if (std::find(fPending.Players.begin(), fPending.Players.end(), index) == fPending.Players.end())
      fPending.Players.push_back(index);
  } else if (type == "PLAYERCONTROL_START") {
    if (Options().Contains(TPlaylistGUIOption::plgoScrollIntoView) &&
        std::find(fPending.Started.begin(), fPending.Started.end(), iMessage->GetSender()) == fPending.Started.end())
      fPending.Started.push_back(iMessage->GetSender());
    fPending.Progress = true;
  } else if (type == "PLAYLIST_ITEMCHANGE") {
    if (iMessage->GetDataCount() < 1) return;
    TListTreeNode* node = fModel->NodeOfObjectID(iMessage->GetData(0).AsInt64());
    if (!node) return;
    const uint32_t bits = iMessage->GetDataCount() > 1 ? iMessage->GetData(1).AsUInt32() : 0;
    TPendingWork::TRowWork& row = NoteRow(node);
    // A change of comment, colour or icon drops the row's caches; other bits, or none, repaint the
    // row from the caches it has.
    if (bits & kRowLookBits) row.Reinit = true;
    row.Repaint = true;
    TPlaylistNodeData* data = GetPlaylistNodeData(node);
    // A change in a container may concern the entries inside it, and it takes a sync to bring its
    // child rows in line.
    if (data && data->ContainerKind != 0) fPending.Rebuild = true;
  } else if (type == "PLAYLIST_METADATACHANGE") {
    if (iMessage->GetDataCount() < 1) return;
    TListTreeNode* node = fModel->NodeOfObjectID(iMessage->GetData(0).AsInt64());
    if (!node) return;
    // Its look, underrun row and visibility, once for the burst.
    TPendingWork::TRowWork& row = NoteRow(node);
    // Reinit renews the caches, and Refresh settles the underrun row and the visibility, both of
    // which hang on the metadata.
    row.Reinit = row.Refresh = true;
  } else if (type == "ALBUMART_WORKDONE") {
    fPending.Artwork = true;
  } else if (type == "EXECUTE") {
    if (iMessage->GetDataCount() < 1) return;
    // The line acts on the rows as the messages before it left them.
    FlushPending(false);
    // A remote's line: what fails goes to the system log, not into a box nobody asked for.
    try {
      ExecuteCommand(iMessage->GetData(0).AsString());
    } catch (const std::exception& e) {
      SystemLog(lcError, e.what());
    }
  }
}

// ---- the tick ---------------------------------------------------------------------------------------

void TPlaybackTreeView::UpdateProgress(bool iWait) {
  // The text is built up from nothing on each tick, player by player, with " / " between the
  // parts. Cells to repaint are gathered on the way and painted after the lock is released, so the
  // playlist is held no longer than the reading takes.
  std::string overlay;
  auto append = [&overlay](const std::string& iPart) {
    if (!overlay.empty()) overlay += " / ";
    overlay += iPart;
  };
  std::vector<std::pair<TListTreeNode*, int>> cells;
  // With none of these options on, the playlist is not locked at all. The overlay text then stays
  // empty, and the comparison at the end clears one that was left from before.
  const bool any = fProgressBarOptions.Contains(pboEnabled) || Options().Contains(TPlaylistGUIOption::plgoShowPosition) ||
                   Options().Contains(TPlaylistGUIOption::plgoRampOverlay) ||
                   Options().Contains(TPlaylistGUIOption::plgoEOFWarningOverlay);
  if (any) {
    const bool truncate = Options().Contains(TPlaylistGUIOption::plgoTruncateTime);
    if (!iWait) {
      if (!fPlaybackControl->TryBeginRead()) return;
    } else {
      fPlaybackControl->BeginRead();
    }
    TPlaybackControlRead read(*fPlaybackControl, std::adopt_lock);
    const auto locked = std::chrono::steady_clock::now();
    // Measures how long the tick holds the lock. It is declared after the read, so it is destroyed
    // before it and takes its time just before the lock is given back, on an early exit too.
    struct TLockClock {
      std::chrono::steady_clock::time_point Since;
      int64_t& Out;
      ~TLockClock() {
        Out = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - Since).count();
      }
    } lockClock{locked, fCounts.TickLockNanoseconds};
    for (int p = 0; p < fPlaybackControl->GetPlayerCount(); ++p) {
      TRef<IPlaylistPlayerControl> player = fPlaybackControl->GetPlayer(p);
      const TPlayerState state = player->GetState();
      TRef<IPlaylistItem> item = player->GetItem();
      if (Options().Contains(TPlaylistGUIOption::plgoEOFWarningOverlay) && state == psEOF) {
        append("EOF");
      } else if (state == psPlaying || state == psFading) {
        TRef<IAudioSource> source = player->GetSource();
        const bool cueable = item && item->IsCueable() && source;
        if (Options().Contains(TPlaylistGUIOption::plgoRampOverlay) && cueable) {
          const std::string ramp = FormatRampDurations(item, source, fModel->Formats().RampOverlay, fModel->Formats().RampSeparator, false,
                                                       truncate, Options().Contains(TPlaylistGUIOption::plgoNearestRamp));
          if (!ramp.empty()) append(ramp);
        }
        if (Options().Contains(TPlaylistGUIOption::plgoEOFWarningOverlay) && cueable && player->GetEOFWarning() > 0) {
          // With an end at 180 s and a warning of 10 s, the countdown starts past 170 s: at 172 s
          // the overlay shows a minus sign and 8 s in the warning's format, and past 180 s it
          // shows "EOF".
          const TTimeValue end = item->GetEffectiveDisplayEnd();
          const TTimeValue position = player->GetPosition();
          if (position > end - player->GetEOFWarning())
            append(position > end ? std::string("EOF")
                                  : "-" + FormatTimeValue(fModel->Formats().EOFWarningOverlay, truncate, end - position));
        }
        if (Options().Contains(TPlaylistGUIOption::plgoShowPosition) && item && item->IsCueable()) {
          if (TListTreeNode* node = NodeOfItem(item)) {
            cells.emplace_back(node, pcDuration);
            // The ramp cell counts down only where a first ramp is set, so the others are spared
            // the repaint.
            if (item->GetCuePosition(ptRamp1) > 0) cells.emplace_back(node, pcRamp);
          }
        }
      }
      if (fProgressBarOptions.Contains(pboEnabled) &&
          (player->GetPFL() || state == psPlaying || state == psFading || state == psEOF))
        if (TListTreeNode* node = NodeOfItem(item)) cells.emplace_back(node, pcTitleArtist);
    }
  }
  // Repaints after the lock.
  if (overlay != fOverlayString) {
    // The overlay lies across rows and columns, and its size changes with the text, so the whole
    // viewport is painted again. That covers the gathered cells as well, which is why the function
    // returns here.
    fOverlayString = overlay;
    RepaintAll();
    return;
  }
  for (const auto& [node, column] : cells) RepaintCell(node, column);
}

// ---- selection --------------------------------------------------------------------------------------

std::vector<TListTreeNode*> TPlaybackTreeView::SelectedNodes() const {
  std::vector<TListTreeNode*> nodes;
  // Asked for column 0, so a selected row comes up once and not once per column. Qt promises no
  // order for these rows: they need not come as they stand in the playlist.
  for (const QModelIndex& index : selectionModel()->selectedRows(0)) nodes.push_back(fModel->Node(index));
  return nodes;
}

TRef<IPlaylistItem> TPlaybackTreeView::GetFocusedItem() {
  TListTreeNode* node = const_cast<TPlaybackTreeView*>(this)->FocusedNode();
  TPlaylistNodeData* data = GetPlaylistNodeData(node);
  return data && data->NodeType == TPlaylistNodeType::ntItem ? data->Item : nullptr;
}

int TPlaybackTreeView::FocusedIndex() {
  TListTreeNode* node = FocusedNode();
  TPlaylistNodeData* data = GetPlaylistNodeData(node);
  // A row below a container has its entry in the container's list, so it has no index in the
  // playlist and gives -1, as do underrun and region rows.
  if (!data || data->NodeType != TPlaylistNodeType::ntItem || node->Parent != RootNode()) return -1;
  return fPlaybackControl->IndexOf(TRef<IInterface>(data->Item.Get()));
}

// A list that does not own its entries: the selected items stay their playlist's, under its lock.
// (An owning list would switch each live item to the new list's lock, tying the player threads that
// read the items to whoever holds that list, and waiting for them while it reads their entries.)
TRef<IPlaylist> TPlaybackTreeView::NewItemReferenceList() {
  TRef<IPlaylist> result = Supports<IPlaylist>(Supports<IBaseList>(fPlaybackControl)->CreateEmpty());
  if (!result) result = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  return result;
}

// Gathers the selected items with their metadata, in the order SelectedNodes gives them. Underrun
// and region rows may be selected too but are left out, as they stand for no entry of their own.
TRef<IPlaylist> TPlaybackTreeView::GetSelection() {
  TRef<IPlaylist> result = NewItemReferenceList();
  for (TListTreeNode* node : SelectedNodes()) {
    TPlaylistNodeData* data = GetPlaylistNodeData(node);
    if (data && data->NodeType == TPlaylistNodeType::ntItem && data->Item)
      result->AddWithMetadata(TRef<IInterface>(data->Item.Get()), TRef<IInterface>(data->Metadata.Get()));
  }
  return result;
}

TRef<IPlaylist> TPlaybackTreeView::GetSelectionParent() {
  const std::vector<TListTreeNode*> nodes = SelectedNodes();
  // Decided by the first selected row alone; null when nothing is selected or when that row is not
  // an item row.
  return nodes.empty() ? nullptr : GetParentList(nodes.front());
}

namespace {
// The nearest item row among iNode's siblings in direction iStep (skipping underrun and region rows).
TListTreeNode* NeighbourItemRow(TPlaybackTreeView& iView, TListTreeNode* iNode, int iStep) {
  // Needs a row that has a parent, so not the root. With an item in row 3, an underrun row in 4
  // and the focus in row 5, a step of -1 skips row 4 and gives row 3.
  const auto& siblings = iNode->Parent->Children;
  for (int row = iNode->Row + iStep; row >= 0 && row < int(siblings.size()); row += iStep) {
    TPlaylistNodeData* data = iView.GetPlaylistNodeData(siblings[size_t(row)].get());
    if (data && data->NodeType == TPlaylistNodeType::ntItem) return siblings[size_t(row)].get();
  }
  return nullptr;
}
}  // namespace

// Gives two entries in list order or none: when the focus is on no item row, or there is no item
// before it, the list comes back empty.
TRef<IPlaylist> TPlaybackTreeView::GetFocusedAndPrevious() {
  TRef<IPlaylist> result = NewItemReferenceList();
  TListTreeNode* node = FocusedNode();
  if (!IsItemNode(node)) return result;
  if (TListTreeNode* previous = NeighbourItemRow(*this, node, -1)) {
    for (TListTreeNode* n : {previous, node}) {
      TPlaylistNodeData* data = GetPlaylistNodeData(n);
      result->AddWithMetadata(TRef<IInterface>(data->Item.Get()), TRef<IInterface>(data->Metadata.Get()));
    }
  }
  return result;
}

// The counterpart of GetFocusedAndPrevious: the focused entry and the one after it, or an empty
// list.
TRef<IPlaylist> TPlaybackTreeView::GetFocusedAndNext() {
  TRef<IPlaylist> result = NewItemReferenceList();
  TListTreeNode* node = FocusedNode();
  if (!IsItemNode(node)) return result;
  if (TListTreeNode* next = NeighbourItemRow(*this, node, 1)) {
    for (TListTreeNode* n : {node, next}) {
      TPlaylistNodeData* data = GetPlaylistNodeData(n);
      result->AddWithMetadata(TRef<IInterface>(data->Item.Get()), TRef<IInterface>(data->Metadata.Get()));
    }
  }
  return result;
}

TRef<IPlaylist> TPlaybackTreeView::DeleteSelectedItems() {
  // A playlist of its own and not one from NewItemReferenceList, since the deleted items leave the
  // list they were in.
  TRef<IPlaylist> result = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  const std::vector<TListTreeNode*> nodes = SelectedNodes();
  if (nodes.empty()) return result;
  TRef<IPlaylist> list;
  // The first selected row that has a list decides which list is worked on. Selected items of
  // other lists are not found there and stay where they are.
  for (TListTreeNode* node : nodes)
    if ((list = GetParentList(node))) break;
  if (!list) return result;
  // The items, taken before the rows go.
  std::vector<std::pair<TRef<IPlaylistItem>, TRef<IPlaylistItemMetadata>>> items;
  for (TListTreeNode* node : nodes) {
    TPlaylistNodeData* data = GetPlaylistNodeData(node);
    if (data && data->NodeType == TPlaylistNodeType::ntItem) items.emplace_back(data->Item, data->Metadata);
  }
  // Brackets the deletions into one update. EndUpdate has to follow on the way out through an
  // exception too, or the list would stay in its update.
  list->BeginUpdate();
  try {
    for (const auto& [item, metadata] : items) {
      // Looked up anew for each item, because every deletion moves the entries behind it. An item
      // goes into the result once the list confirms that it was deleted.
      const int index = list->IndexOf(TRef<IInterface>(item.Get()));
      if (index >= 0 && list->Delete(index))
        result->AddWithMetadata(TRef<IInterface>(item.Get()), TRef<IInterface>(metadata.Get()));
    }
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
  return result;
}

void TPlaybackTreeView::SelectNodes(TListTreeNode* iStart, TListTreeNode* iEnd, bool iAddOnly) {
  if (!iStart || !iEnd) return;
  // A block from the first cell of one row to the last cell of the other. Qt needs both corners
  // below the same parent, so the two rows must be siblings.
  const QItemSelection range(fModel->IndexOf(iStart, 0), fModel->IndexOf(iEnd, fModel->columnCount() - 1));
  selectionModel()->select(range, (iAddOnly ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                                      QItemSelectionModel::Rows);
}

// ---- repaints ---------------------------------------------------------------------------------------

void TPlaybackTreeView::RepaintAll() {
  ++fCounts.FullRepaints;
  viewport()->update();
}

void TPlaybackTreeView::RepaintColumn(int iColumn) {
  ++fCounts.ColumnRepaints;
  const int x = columnViewportPosition(iColumn);
  // Marks the strip from top to bottom in one go, without looking up the place of a single row.
  viewport()->update(QRect(x, 0, columnWidth(iColumn), viewport()->height()));
}

bool TPlaybackTreeView::MaybeOnScreen(TListTreeNode* iNode) const {
  // Finding a row's place walks the rows between it and the top row shown, measuring each: a row
  // far away is left alone. Per item, the scroll bar counts rows shown; a top-level row stands at
  // most as many rows away as rows are hidden before it, or further by child rows when containers
  // open. No row is lower than 4 pixels.
  if (verticalScrollMode() != QAbstractItemView::ScrollPerItem) return true;
  TListTreeNode* top = fModel->TopLevelNode(iNode);
  if (!top) return true;
  const int first = verticalScrollBar()->value();
  // An upper bound on the rows that fit, at 4 pixels a row. In a viewport of 400 pixels that is
  // 102; with the scroll bar at 10 and 5 rows hidden, row 120 is ruled out (115 is above 112) and
  // row 110 is not.
  const int shown = viewport()->height() / 4 + 2;
  if (top->Row - std::max(fHiddenRows, 0) > first + shown) return false;
  // Child rows also count in the scroll bar's value, so the limit upwards holds only without
  // expanded containers. A wrong "true" costs a measurement, but a wrong "false" would lose a
  // repaint, hence the one row of slack.
  if (!Options().Contains(TPlaylistGUIOption::plgoExpandContainers) && top->Row < first - 1) return false;
  return true;
}

void TPlaybackTreeView::RepaintNode(TListTreeNode* iNode) {
  ++fCounts.RowRepaints;
  if (!MaybeOnScreen(iNode)) return;
  const QRect rect = visualRect(fModel->IndexOf(iNode, 0));
  // The rectangle of column 0 gives the height and place of the row; the update is widened to the
  // whole viewport to take in the other columns.
  if (rect.isValid()) viewport()->update(QRect(0, rect.top(), viewport()->width(), rect.height()));
}

void TPlaybackTreeView::RepaintCell(TListTreeNode* iNode, int iColumn) {
  fCounts.Cells.emplace_back(fModel->TopLevelIndex(iNode), iColumn);
  if (!MaybeOnScreen(iNode)) return;
  const QRect rect = visualRect(fModel->IndexOf(iNode, iColumn));
  if (rect.isValid()) viewport()->update(rect);
}

// ---- painting ---------------------------------------------------------------------------------------

void TPlaybackTreeView::InstallPainter() { fPainters = InstallPlaylistCellDelegates(*this, *this); }

void TPlaybackTreeView::PaintCell(QPainter& iPainter, TListTreeNode* iNode, int iColumn, const QRect& iCell) {
  if (fPainters.empty() || iColumn < 0) return;
  // Columns past the last painter share the last one, so the number of attribute columns need not
  // be known to the painters.
  fPainters[std::min(size_t(iColumn), fPainters.size() - 1)]->PaintCell(iPainter, iNode, iColumn, iCell);
}

void TPlaybackTreeView::BuildIconCache(TListTreeNode* iNode, int iSize) {
  if (TPlaylistNodeData* data = GetPlaylistNodeData(iNode)) BuildPlaylistRowIcon(*data, Options(), iSize);
}

// Leaves a request for a layout and comes back after the retry time instead of queueing a pass at
// once, which would likely meet the same held lock.
void TPlaybackTreeView::MeasureHeldBack() {
  // Measured again by a layout once the pending work can read the playlist.
  fPending.Layout = true;
  RetryPendingLater();
}

void TPlaybackTreeView::NodeHeightChanged(TListTreeNode* iNode) {
  if (!iNode || iNode == RootNode()) return;
  // A row out of sight is measured again by one layout of all rows after the burst.
  if (!MaybeOnScreen(iNode)) {
    fPending.Layout = true;
    SchedulePending();
    return;
  }
  const QModelIndex index = ListModel().IndexOf(iNode, 0);
  // Calls the view's own handler for this one row, which makes the tree measure it again without
  // the model telling its other listeners.
  if (index.isValid()) dataChanged(index, index);
}

void TPlaybackTreeView::drawRow(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const {
  auto* self = const_cast<TPlaybackTreeView*>(this);
  TListTreeNode* node = ListModel().Node(iIndex);
  // The erase colour under the whole row (the tree's lines and buttons included), then the selection.
  iPainter->fillRect(iOption.rect, SkinColor(self->GetRowColor(node)));
  // Without the focus the selection is drawn in the inactive colour, or not at all when the skin
  // hides it. Both fills come before the base class paints, so that the cells lie on top of them.
  const bool focused = hasFocus();
  if (selectionModel()->isSelected(iIndex) && (focused || !fSkin.HideSelection))
    iPainter->fillRect(iOption.rect,
                       palette().color(focused ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
  QTreeView::drawRow(iPainter, iOption, iIndex);
}

// ---- overlay ----------------------------------------------------------------------------------------

void TPlaybackTreeView::PaintOverlay(QPainter& p) {
  if (fOverlayString.empty()) return;
  TPlaylistRowFont font;
  font.Size = fSkin.OverlayFont.Size;
  font.Color = fSkin.OverlayFont.Color;
  font.Font = SkinFont(fSkin.OverlayFont);
  const QString text = QString::fromStdString(fOverlayString);
  const QFontMetrics metrics(font.Font);
  const int width = metrics.horizontalAdvance(text), height = metrics.height();
  const QPoint origin = OverlayOrigin(fSkin.OverlayPosition, viewport()->size(), QSize(width, height),
                                     fSkin.OverlayPaddingX, fSkin.OverlayPaddingY);
  const int x = origin.x(), y = origin.y();
  // On a background box the text needs no outline and is cheap enough to draw each time, so the
  // cached image below is not used.
  if (fSkin.OverlayBackgroundColorSet) {
    p.save();
    p.setFont(font.Font);
    p.fillRect(QRect(x, y, width, height), SkinColor(fSkin.OverlayBackgroundColor));
    p.setPen(SkinColor(font.Color));
    p.drawText(QRect(x, y, width, height), Qt::AlignLeft | Qt::AlignTop, text);
    p.restore();
    return;
  }
  // The outline reaches half its width beyond the glyphs on every side.
  const int margin = int(std::ceil(std::max(0.0, double(fSkin.OverlayOutlineWidth)))) + 1;
  const qreal ratio = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
  // Holds everything the picture depends on, so the costly outline is drawn again only when one of
  // these changes, and repaints or scrolling reuse the image. The null characters keep
  // neighbouring parts from running together into the same key.
  const QString key = text + QChar(0) + font.Font.key() + QChar(0) +
                      QString::number(SkinColor(font.Color).rgba()) + QChar(0) +
                      QString::number(SkinColor(fSkin.OverlayOutlineColor).rgba()) + QChar(0) +
                      QString::number(fSkin.OverlayOutlineWidth) + QChar(0) + QString::number(ratio);
  if (key != fOverlayImageKey || fOverlayImage.isNull()) {
    // The margin stands on both sides for the outline to reach into. The image is made in device
    // pixels: a size of 100 by 20 at a ratio of 2 gives 200 by 40, and setDevicePixelRatio lets
    // the drawing go on in the view's own units.
    const QSize size(width + 2 * margin, height + 2 * margin);
    fOverlayImage = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
    fOverlayImage.setDevicePixelRatio(ratio);
    fOverlayImage.fill(Qt::transparent);
    QPainter image(&fOverlayImage);
    image.setFont(font.Font);
    image.setRenderHint(QPainter::Antialiasing, true);
    image.setBrush(SkinColor(font.Color));
    image.setPen(QPen(SkinColor(fSkin.OverlayOutlineColor), fSkin.OverlayOutlineWidth));
    DrawTextOutlined(image, margin, margin, text);
    image.end();
    fOverlayImageKey = key;
  }
  // The text starts at the margin inside the image, so moving the image back by the margin puts
  // the glyphs exactly at the origin.
  p.drawImage(QPoint(x - margin, y - margin), fOverlayImage);
}

// Reads the position by its letters: W or E for the side, N or S for the edge. W wins over E and N
// over S, and an axis without a letter is centred and ignores its padding. For "SE" with an area
// of 800 by 600, a text of 100 by 20 and paddings of 10 and 5, the origin is 690, 575; for "N" it
// is 350, 5.
QPoint OverlayOrigin(const std::string& iPosition, const QSize& iArea, const QSize& iText, int iPaddingX, int iPaddingY) {
  const auto has = [&](char iLetter) { return iPosition.find(iLetter) != std::string::npos; };
  const int x = has('W') ? iPaddingX : has('E') ? iArea.width() - iText.width() - iPaddingX
                                                : (iArea.width() - iText.width()) / 2;
  const int y = has('N') ? iPaddingY : has('S') ? iArea.height() - iText.height() - iPaddingY
                                                : (iArea.height() - iText.height()) / 2;
  return QPoint(x, y);
}

void TPlaybackTreeView::paintEvent(QPaintEvent* iEvent) {
  // The rows are painted first, so the overlay lies on top of them.
  QTreeView::paintEvent(iEvent);
  if (fOverlayString.empty()) return;
  QPainter painter(viewport());
  PaintOverlay(painter);
}

void TPlaybackTreeView::scrollContentsBy(int iDX, int iDY) {
  // Qt may move pixels already painted instead of painting them again, and the overlay's would
  // move along with the rows.
  QTreeView::scrollContentsBy(iDX, iDY);
  // The overlay stays where it is: what scrolled under it is painted again whole.
  if (!fOverlayString.empty()) viewport()->update();
}


}  // namespace tarvok::gui
