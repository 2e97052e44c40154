// The playlist view: its rows, options, configuration and refresh.
#include "gui/playlist/playback_tree_view.h"

#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_set>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "engine/ordinary_player_control.h"
#include "gui/base/clipboard.h"
#include "gui/base/column_layout.h"
#include "gui/base/message_dialogs.h"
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

constexpr int kUpdateIntervalMs = 50;
constexpr TDateTime kOverflowTime = -2;
constexpr TDateTime kNoStartTime = -1;
// The item change bits that change a row's look: comment, colour, icon and 0x8000.
constexpr uint32_t kRowLookBits = 0x19400;
constexpr uint32_t kContentBit = 1;
constexpr uint32_t kTimesBit = 2;

std::string LowerText(std::string iText) {
  for (char& c : iText)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return iText;
}

std::string ReplaceAllText(std::string iText, const std::string& iFrom, const std::string& iTo) {
  for (size_t at = iText.find(iFrom); at != std::string::npos; at = iText.find(iFrom, at + iTo.size()))
    iText.replace(at, iFrom.size(), iTo);
  return iText;
}

// iVisit for each node below iNode, depth first, a node before its children.
void ForEachNode(TListTreeNode* iNode, const std::function<void(TListTreeNode*)>& iVisit) {
  for (const auto& child : iNode->Children) {
    iVisit(child.get());
    ForEachNode(child.get(), iVisit);
  }
}

int KindOf(TPlaylistNodeType iType) { return kListItemNodeKind + static_cast<int>(iType); }

TObjectID ObjectIDOf(const TRef<IInterface>& iObject) {
  TRef<IObservable> observable = Supports<IObservable>(iObject);
  return observable ? observable->GetObjectID() : 0;
}

// A locked read of the playlist that ends also when an error leaves.
class TControlRead {
 public:
  explicit TControlRead(IPlaybackControl& iControl) : fControl(iControl) { fControl.BeginRead(); }
  ~TControlRead() { fControl.EndRead(); }
  TControlRead(const TControlRead&) = delete;
  TControlRead& operator=(const TControlRead&) = delete;

 private:
  IPlaybackControl& fControl;
};

// An on/off key: "on"/"true" and "off"/"false" in any case; anything else, and a missing key, keeps
// the default.
bool ReadSwitch(IConfiguration& iConfig, const std::string& iSection, const std::string& iKey, bool iDefault) {
  const std::string value = LowerText(iConfig.ReadString(ccGUI, iSection, iKey, ""));
  if (value == "on" || value == "true") return true;
  if (value == "off" || value == "false") return false;
  return iDefault;
}

template <class S>
S ReadSwitches(IConfiguration& iConfig, const std::string& iSection, const std::string& iPrefix, const S& iDefault) {
  using T = typename S::TElement;
  S result;
  for (int i = 0; i < S::kCount; ++i) {
    const T member = static_cast<T>(i);
    if (ReadSwitch(iConfig, iSection, iPrefix + TEnum<T>::ToKey(member), iDefault.Contains(member)))
      result.Include(member);
  }
  return result;
}

}  // namespace

// ---- the model --------------------------------------------------------------------------------------

class TPlaybackTreeModel : public TListTreeModel {
 public:
  TPlaybackTreeModel(TPlaybackTreeView* iView) : TListTreeModel(iView), fView(iView) {}

 protected:
  QVariant NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const override {
    auto* node = const_cast<TListTreeNode*>(&iNode);
    if (iRole == Qt::DisplayRole) return QString::fromStdString(fView->CellText(node, iColumn));
    if (iRole == Qt::AccessibleTextRole && iColumn == pcTitleArtist) {
      if (TPlaylistNodeData* data = fView->GetPlaylistNodeData(node)) return QString::fromStdString(data->AccessibleName);
    }
    if (iRole == Qt::ToolTipRole && iColumn == pcTitleArtist) {
      if (TPlaylistNodeData* data = fView->GetPlaylistNodeData(node))
        if (!data->CommentText.empty()) return QString::fromStdString(data->CommentText);
    }
    return QVariant();
  }
  // Only item rows are dragged.
  Qt::ItemFlags NodeFlags(const TListTreeNode& iNode, int iColumn) const override {
    Qt::ItemFlags flags = TListTreeModel::NodeFlags(iNode, iColumn);
    if (iNode.Kind == KindOf(TPlaylistNodeType::ntItem)) flags |= Qt::ItemIsDragEnabled;
    return flags;
  }

 private:
  TPlaybackTreeView* fView;
};

// ---- construction -----------------------------------------------------------------------------------

TPlaybackTreeView::TPlaybackTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                     const TRef<IPlaybackControl>& iControl)
    : QTreeView(iOwner), fInstance(iInstance), fTarvok(Supports<ITarvokInstance>(iInstance)),
      fPlaybackControl(iControl) {
  if (!fPlaybackControl) throw EMessage("The playlist view needs a playlist");
  InstallPlaybackTreeViewAccessibility();
  const int index = fPlaybackControl->GetIndex();
  setAccessibleName(QString::fromStdString(Format(Tr("Playlist %d"), index + 1)));
  fRegions = fTarvok ? fTarvok->GetRegions() : nullptr;
  fClipboardFormat = RegisterClipboardFormatName("Tarvok Playlist").toStdString();
  if (TRef<IConfiguration> config = fTarvok ? fTarvok->GetConfig() : nullptr)
    fRampSeparator = config->ReadString(ccGUI, "General", "RampSeparator", "/");

  fModel = new TPlaybackTreeModel(this);
  setModel(fModel);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Each row is measured once (and again after it was initialised again).
  setUniformRowHeights(false);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAutoScrollMargin(0);

  CreateColumns();
  ReadConfiguration();
  InstallPainter();
  LoadSkin({"Playlist", "Playlist" + std::to_string(index)});
  // Cells follow the columns' places: every row again after a column moved.
  connect(header(), &QHeaderView::sectionMoved, this, [this] { ReinitAllRows(); });
  SetupDragAndDrop();
  FindModules();
  CreateRowMenu();

  fUpdateTimer = new QTimer(this);
  connect(fUpdateTimer, &QTimer::timeout, this, [this] {
    try {
      UpdateProgress();
    } catch (const std::exception& e) {
      SystemLog(lcError, e.what());
    }
  });
  fUpdateTimer->start(kUpdateIntervalMs);

  fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, nullptr);
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { HandleMessage(iMessage); });
  if (fTarvok) fAlbumArt = std::make_unique<TAlbumArtWorker>(fTarvok, fMessageQueue->GetHandle());
  Observe(true);
  RebuildRows();
  UpdateVisibility();
}

TPlaybackTreeView::~TPlaybackTreeView() {
  fAlbumArt.reset();
  fUpdateTimer->stop();
  Observe(false);
  if (fMessageQueue) fMessageQueue->SetOnMessage(nullptr);
  fMessageQueue.reset();
}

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
  if (TRef<IConfiguration> config = fTarvok ? fTarvok->GetConfig() : nullptr) {
    TRef<IStrings> names = config->ReadSectionItems(ccGUI, "PlaylistColumns" + std::to_string(index));
    for (int i = 0; names && i < names->GetCount(); ++i) fAttributeColumns.push_back(names->GetItem(i));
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
  for (const TColumn& c : columns) {
    fModel->AddColumn(QString::fromStdString(Tr(c.caption)));
    widths.push_back(c.width);
  }
  for (const std::string& name : fAttributeColumns) {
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
              if (fTarvok) DeleteColumnLayout(fTarvok->GetConfig(), ccPreferences, section, "");
              MessageDialogEx(Tr("The column layout will be reset upon next restart."), TMsgDlgType::Information,
                              Tr("Information"), 0, 0, {Tr("OK")}, this);
            });
  };
  connect(fHeaderMenu, &QMenu::aboutToShow, this, refill);
  refill();
  if (fTarvok)
    fManualColWidths = LoadColumnLayout(fTarvok->GetConfig(), ccPreferences, "Playlist" + std::to_string(index), "",
                                        header());
}

void TPlaybackTreeView::ShowHeaderMenu(const QPoint& iAt) { fHeaderMenu->popup(header()->mapToGlobal(iAt)); }

void TPlaybackTreeView::ReadConfiguration() {
  TRef<IConfiguration> config = fTarvok ? fTarvok->GetConfig() : nullptr;
  TPlaylistGUIOptions options = DefaultPlaylistGUIOptions();
  if (config) {
    const std::string section = "Playlist" + std::to_string(fPlaybackControl->GetIndex());
    options = ReadSwitches(*config, section, "", options);
    fProgressBarOptions = ReadSwitches(*config, section, "ProgressBar", fProgressBarOptions);
    fTimeFormatDuration = config->ReadStringSafe(ccGUI, section, "TimeFormatDuration", "nn:ss");
    fTimeFormatRamp = config->ReadStringSafe(ccGUI, section, "TimeFormatRamp", "ss");
    fTimeFormatRampOverlay = config->ReadStringSafe(ccGUI, section, "TimeFormatRampOverlay", fTimeFormatRamp);
    fTimeFormatEOFWarningOverlay =
        config->ReadStringSafe(ccGUI, section, "TimeFormatEOFWarningOverlay", fTimeFormatDuration);
    fAutoCommentFormat = ReplaceAllText(config->ReadString(ccGUI, section, "AutoCommentFormat", ""), "\\n", "\r");
    fClockFormat = config->ReadString(ccGUI, "General", "ClockFormat", "tt");
  } else {
    fTimeFormatRampOverlay = fTimeFormatRamp;
    fTimeFormatEOFWarningOverlay = fTimeFormatDuration;
  }
  SetOptions(options);
}

const std::string& TPlaybackTreeView::TimeFormat(int iWhich) const {
  switch (iWhich) {
    case 0: return fTimeFormatDuration;
    case 1: return fTimeFormatRamp;
    case 2: return fTimeFormatRampOverlay;
    default: return fTimeFormatEOFWarningOverlay;
  }
}

// ---- options ----------------------------------------------------------------------------------------

void TPlaybackTreeView::SetOptions(const TPlaylistGUIOptions& iValue) {
  const TPlaylistGUIOptions old = fOptions;
  fOptions = iValue;
  const bool expandChanged = old.Contains(TPlaylistGUIOption::plgoExpandContainers) !=
                             iValue.Contains(TPlaylistGUIOption::plgoExpandContainers);
  if (expandChanged) {
    if (iValue.Contains(TPlaylistGUIOption::plgoExpandContainers)) {
      RebuildRows();
    } else {
      // All child rows go at once.
      for (const auto& child : RootNode()->Children)
        if (!child->Children.empty()) fModel->RemoveNodes(child.get(), 0, int(child->Children.size()));
    }
  }
  if (old.Contains(TPlaylistGUIOption::plgoAlbumArt) != iValue.Contains(TPlaylistGUIOption::plgoAlbumArt))
    ForEachNode(RootNode(), [this](TListTreeNode* iNode) {
      if (TPlaylistNodeData* data = GetPlaylistNodeData(iNode))
        if (data->NodeType == TPlaylistNodeType::ntItem) data->IconCacheValid = false;
    });
  ApplyOptions();
  UpdateUnderrunRows();
  UpdateArtwork();
  if (fOnOptionsChange) fOnOptionsChange();
}

void TPlaybackTreeView::ApplyOptions() {
  header()->setVisible(fOptions.Contains(TPlaylistGUIOption::plgoColumnHeaders));
  if (!fManualColWidths) {
    const QFontMetrics metrics(ApplyFont(nullptr, plfcDuration, false).Font);
    setColumnWidth(pcTime, metrics.horizontalAdvance(QStringLiteral("00:00:00 AM")) + 8);
  }
  const bool tree = fOptions.Contains(TPlaylistGUIOption::plgoExpandContainers);
  setRootIsDecorated(tree);
  setItemsExpandable(tree);
  // Every row again: its caches, comment and comment button.
  ForEachNode(RootNode(), [this](TListTreeNode* iNode) { InitNodeCaches(iNode); });
  scheduleDelayedItemsLayout();
  UpdateVisibility();
  RepaintAll();
}

void TPlaybackTreeView::UpdateArtwork() {
  if (!fAlbumArt) return;
  // The rows waiting for album art, found before the work list is locked.
  std::vector<std::pair<TListTreeNode*, std::string>> waiting;
  std::set<std::string> wanted;
  if (fOptions.Contains(TPlaylistGUIOption::plgoIcons) && fOptions.Contains(TPlaylistGUIOption::plgoAlbumArt)) {
    ForEachNode(RootNode(), [&](TListTreeNode* iNode) {
      TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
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
    data->AlbumArtProcessed = true;
    data->AlbumArtFound = result->second.HasAlbumArt;
    if (!data->AlbumArtFound) continue;
    try {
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

TListTreeNode* TPlaybackTreeView::RootNode() const { return fModel->Root(); }

TPlaylistNodeData* TPlaybackTreeView::GetPlaylistNodeData(const TListTreeNode* iNode) const {
  if (iNode == nullptr) return nullptr;
  return static_cast<TPlaylistNodeData*>(iNode->Data.get());
}

void TPlaybackTreeView::RebuildRows() {
  ++fCounts.Rebuilds;
  {
    TControlRead read(*fPlaybackControl);
    SyncTreeNodesWithList(*fModel, *this, RootNode(), TRef<IBaseList>(fPlaybackControl.Get()));
    if (fOptions.Contains(TPlaylistGUIOption::plgoExpandContainers)) ExpandContainerNodes(RootNode());
  }
  UpdateArtwork();
}

void TPlaybackTreeView::ExpandContainerNodes(TListTreeNode* iNode) {
  for (size_t i = 0; i < iNode->Children.size(); ++i) {
    TListTreeNode* child = iNode->Children[i].get();
    TPlaylistNodeData* data = GetPlaylistNodeData(child);
    if (!data || data->NodeType != TPlaylistNodeType::ntItem || data->ContainerKind == 0) continue;
    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(data->Item)) {
      SyncTreeNodesWithList(*fModel, *this, child, TRef<IBaseList>(container->GetPlaylist().Get()));
      ExpandContainerNodes(child);
    } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(data->Item)) {
      const int count = fRegions ? fRegions->GetCount() : 0;
      if (child->Children.empty() && count > 1) {
        TRef<IPlaylistItem> item = data->Item;
        TRef<IPlaylistItemMetadata> metadata = data->Metadata;
        fModel->InsertNodes(child, 0, count - 1, [&](TListTreeNode& iRow, int k) {
          auto rowData = std::make_unique<TPlaylistNodeData>();
          rowData->NodeType = TPlaylistNodeType::ntRegion;
          rowData->Item = item;
          rowData->Metadata = metadata;
          rowData->ExtData = k + 1;
          iRow.Kind = KindOf(TPlaylistNodeType::ntRegion);
          iRow.Item = TRef<IInterface>(item.Get());
          iRow.Data = std::move(rowData);
        });
      }
      for (const auto& regionRow : child->Children) {
        TPlaylistNodeData* region = GetPlaylistNodeData(regionRow.get());
        if (!region || region->NodeType != TPlaylistNodeType::ntRegion) continue;
        const auto number = static_cast<uint8_t>(region->ExtData);
        if (regions->HasContent(number))
          SyncTreeNodesWithList(*fModel, *this, regionRow.get(), TRef<IBaseList>(regions->GetContent(number).Get()));
        else if (!regionRow->Children.empty())
          fModel->RemoveNodes(regionRow.get(), 0, int(regionRow->Children.size()));
      }
    }
  }
}

void TPlaybackTreeView::InitNodeCaches(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data) return;
  data->CacheValid = data->ColorValid = data->PaddingValid = data->IconCacheValid = false;
  data->Fonts.Clear();
  data->MeasuredHeight = 0;
  if (data->NodeType != TPlaylistNodeType::ntItem || !data->Item) return;
  data->CommentText = GetCommentText(data->Item);
  const bool buttons = fOptions.Contains(TPlaylistGUIOption::plgoCommentButtons);
  data->HasCommentButton = buttons && !data->CommentText.empty();
  data->CommentExpanded = data->HasCommentButton && fOptions.Contains(TPlaylistGUIOption::plgoExpandComments);
  const std::string artist = data->Item->GetArtist();
  data->AccessibleName = artist.empty() ? data->Item->GetTitle() : artist + " - " + data->Item->GetTitle();
}

void TPlaybackTreeView::ReinitNode(TListTreeNode* iNode, bool iRecursive) {
  InitNodeCaches(iNode);
  if (iRecursive) ForEachNode(iNode, [this](TListTreeNode* iChild) { InitNodeCaches(iChild); });
  NodeHeightChanged(iNode);
  RepaintNode(iNode);
}

std::string TPlaybackTreeView::GetCommentText(const TRef<IPlaylistItem>& iItem) {
  const std::string comment = iItem->GetComment();
  if (fAutoCommentFormat.empty() || !fTarvok) return comment;
  std::string text = ExpandTemplate(fAutoCommentFormat, fTarvok, iItem, "", fTarvok->FakeNow(), 0);
  if (!comment.empty()) text += "\r" + comment;
  return text;
}

// ---- IListTreeView ----------------------------------------------------------------------------------

void TPlaybackTreeView::BeginSync() {
  if (fSyncDepth++ == 0) setUpdatesEnabled(false);
}

void TPlaybackTreeView::EndSync() {
  if (fSyncDepth == 1) UpdateUnderrunRows();
  if (--fSyncDepth == 0) setUpdatesEnabled(true);
}

TRef<IInterface> TPlaybackTreeView::GetListItemOfNode(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  return data ? TRef<IInterface>(data->Item.Get()) : nullptr;
}

void TPlaybackTreeView::InitListItemNode(TListTreeNode* iNode, const TRef<IInterface>& iItem,
                                         const TRef<IInterface>& iMetadata) {
  if (!iMetadata) throw EAssertionFailed("InitNodeWithListItem: no metadata");
  auto data = std::make_unique<TPlaylistNodeData>();
  data->NodeType = TPlaylistNodeType::ntItem;
  data->Item = Supports<IPlaylistItem>(iItem);
  data->Metadata = Supports<IPlaylistItemMetadata>(iMetadata);
  data->InPlayer = -1;
  data->ContainerKind = Supports<IContainerPlaylistItem>(iItem)         ? 1
                        : Supports<IRegionContainerPlaylistItem>(iItem) ? 2
                                                                         : 0;
  iNode->Kind = KindOf(TPlaylistNodeType::ntItem);
  iNode->Item = iItem;
  iNode->Metadata = iMetadata;
  iNode->Data = std::move(data);
  GetPlaylistNodeData(iNode)->Accessible.Reset(NewPlaybackTreeViewItemAccessible(this, iNode));
  InitNodeCaches(iNode);
}

void TPlaybackTreeView::SetNodeMetadata(TListTreeNode* iNode, const TRef<IInterface>& iMetadata) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data) return;
  TRef<IPlaylistItemMetadata> metadata = Supports<IPlaylistItemMetadata>(iMetadata);
  if (data->Metadata.Get() == metadata.Get()) return;
  data->Metadata = metadata;
  iNode->Metadata = iMetadata;
  data->CacheValid = false;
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

void TPlaybackTreeView::FocusNode(TListTreeNode* iNode) {
  selectionModel()->setCurrentIndex(fModel->IndexOf(iNode), QItemSelectionModel::NoUpdate);
}

void TPlaybackTreeView::SetFocusedNode(TListTreeNode* iNode) {
  selectionModel()->setCurrentIndex(fModel->IndexOf(iNode),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// ---- state, times, parents --------------------------------------------------------------------------

TListTreeNode* TPlaybackTreeView::TopLevelNode(TListTreeNode* iNode) const {
  if (!iNode || iNode == RootNode()) return nullptr;
  while (iNode->Parent && iNode->Parent != RootNode()) iNode = iNode->Parent;
  return iNode;
}

void TPlaybackTreeView::UpdateNodeState(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data || data->CacheValid) return;
  if (data->NodeType == TPlaylistNodeType::ntUnderrun) {
    data->State = psEmpty;
    data->CacheValid = true;
    return;
  }
  if (data->NodeType == TPlaylistNodeType::ntItem && iNode->Parent == RootNode()) {
    TRef<IPlaylistPlayerControl> player;
    {
      TControlRead read(*fPlaybackControl);
      if (fPlaybackControl->IndexOf(TRef<IInterface>(data->Item.Get())) < 0) {
        data->State = psEmpty;
        data->InPlayer = -1;
        return;
      }
      data->InPlayer = fPlaybackControl->GetPlayerOfItem(data->Item);
      if (data->InPlayer >= 0) player = fPlaybackControl->GetPlayer(data->InPlayer);
    }
    const TPlaylistItemState state = data->Metadata ? data->Metadata->GetState() : pisNormal;
    if (state == pisHistory) {
      data->State = psHistory;
    } else if (!player) {
      const TPlaylistItemStatusFlags flags = data->Metadata ? data->Metadata->GetStatusFlags() : TPlaylistItemStatusFlags{};
      data->State = flags.Contains(pisfError) || flags.Contains(pisfPrebufferError) ? psError
                    : flags.Contains(pisfOverflow)                                     ? psOverflow
                                                                                       : psEmpty;
    } else {
      data->State = player->GetState();
      if (player->GetIsNext()) data->State = psNext;
      if (player->GetPFL()) data->State = psPFL;
    }
    data->CacheValid = true;
    return;
  }
  TPlaylistNodeData* top = GetPlaylistNodeData(TopLevelNode(iNode));
  data->State = top && top->Metadata && top->Metadata->GetState() == pisHistory ? psHistory : psEmpty;
  data->CacheValid = true;
}

TDateTime TPlaybackTreeView::GetNodeTimeValue(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data) return kNoStartTime;
  if (iNode->Parent == RootNode()) {
    if (!data->Metadata) return kNoStartTime;
    if (data->Metadata->GetStatusFlags().Contains(pisfOverflow)) return kOverflowTime;
    const TDateTime start = data->Metadata->GetStartTime(sttCalculated);
    return start < 0 ? kNoStartTime : start;
  }
  TDateTime value = GetNodeTimeValue(iNode->Parent);
  if (value >= 0 && data->NodeType == TPlaylistNodeType::ntItem && data->Metadata)
    value += data->Metadata->GetStartTime(sttCalculated);
  return value;
}

TRef<IPlaylist> TPlaybackTreeView::GetParentList(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data || iNode == RootNode() || data->NodeType != TPlaylistNodeType::ntItem) return nullptr;
  TListTreeNode* parent = iNode->Parent;
  if (parent == RootNode()) return TRef<IPlaylist>(fPlaybackControl.Get());
  TPlaylistNodeData* parentData = GetPlaylistNodeData(parent);
  if (parentData && parentData->NodeType == TPlaylistNodeType::ntItem)
    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(parentData->Item))
      return container->GetPlaylist();
  if (parentData && parentData->NodeType == TPlaylistNodeType::ntRegion)
    if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(parentData->Item))
      return regions->GetContent(static_cast<uint8_t>(parentData->ExtData));
  throw EMessage(Tr("Invalid parent."));
}

// ---- visibility and underruns -----------------------------------------------------------------------

bool TPlaybackTreeView::IsNodeHidden(TListTreeNode* iNode) const {
  if (!iNode || iNode->Parent == nullptr) return false;
  return isRowHidden(iNode->Row, fModel->IndexOf(iNode->Parent));
}

void TPlaybackTreeView::UpdateVisibility() {
  const bool hide = fOptions.Contains(TPlaylistGUIOption::plgoHidePlayedItems);
  const bool topOnly = fOptions.Contains(TPlaylistGUIOption::plgoHidePlayedItemsTop);
  bool metVisible = false;
  for (const auto& child : RootNode()->Children) {
    TPlaylistNodeData* data = GetPlaylistNodeData(child.get());
    bool visible = true;
    if (hide && data) {
      const bool history = data->Metadata && data->Metadata->GetState() == pisHistory;
      visible = !history || (topOnly && metVisible);
    }
    if (visible) metVisible = true;
    if (isRowHidden(child->Row, QModelIndex()) == visible) setRowHidden(child->Row, QModelIndex(), !visible);
  }
}

void TPlaybackTreeView::UpdateUnderrunRows() {
  TListTreeNode* root = RootNode();
  for (const auto& child : root->Children)
    if (TPlaylistNodeData* data = GetPlaylistNodeData(child.get()))
      data->Marked = data->NodeType == TPlaylistNodeType::ntUnderrun;
  if (fOptions.Contains(TPlaylistGUIOption::plgoUnderruns)) {
    for (size_t row = 0; row < root->Children.size(); ++row) {
      TListTreeNode* node = root->Children[row].get();
      TPlaylistNodeData* data = GetPlaylistNodeData(node);
      if (!data || data->NodeType != TPlaylistNodeType::ntItem || !data->Metadata) continue;
      if (data->Metadata->GetCalculatedDuration(cdtUnderrun) <= 0) continue;
      TPlaylistNodeData* previous = row > 0 ? GetPlaylistNodeData(root->Children[row - 1].get()) : nullptr;
      if (previous && previous->NodeType == TPlaylistNodeType::ntUnderrun) {
        previous->Item = data->Item;
        previous->Metadata = data->Metadata;
        previous->Marked = false;
        RepaintNode(root->Children[row - 1].get());
        continue;
      }
      TRef<IPlaylistItem> item = data->Item;
      TRef<IPlaylistItemMetadata> metadata = data->Metadata;
      fModel->InsertNodes(root, int(row), 1, [&](TListTreeNode& iRow, int) {
        auto rowData = std::make_unique<TPlaylistNodeData>();
        rowData->NodeType = TPlaylistNodeType::ntUnderrun;
        rowData->Item = item;
        rowData->Metadata = metadata;
        iRow.Kind = KindOf(TPlaylistNodeType::ntUnderrun);
        iRow.Data = std::move(rowData);
      });
      ++row;
    }
  }
  for (int row = int(root->Children.size()) - 1; row >= 0; --row) {
    TPlaylistNodeData* data = GetPlaylistNodeData(root->Children[size_t(row)].get());
    if (data && data->NodeType == TPlaylistNodeType::ntUnderrun && data->Marked) fModel->RemoveNodes(root, row, 1);
  }
}

// ---- notifications ----------------------------------------------------------------------------------

TListTreeNode* TPlaybackTreeView::NodeOfItem(const TRef<IPlaylistItem>& iItem) const {
  if (!iItem) return nullptr;
  for (const auto& child : RootNode()->Children) {
    TPlaylistNodeData* data = GetPlaylistNodeData(child.get());
    if (data && data->NodeType == TPlaylistNodeType::ntItem && data->Item.Get() == iItem.Get()) return child.get();
  }
  return nullptr;
}

TListTreeNode* TPlaybackTreeView::NodeOfObjectID(TObjectID iID) const {
  if (iID == 0) return nullptr;
  for (const auto& child : RootNode()->Children) {
    TPlaylistNodeData* data = GetPlaylistNodeData(child.get());
    if (data && data->NodeType == TPlaylistNodeType::ntItem && ObjectIDOf(TRef<IInterface>(data->Item.Get())) == iID)
      return child.get();
  }
  return nullptr;
}

void TPlaybackTreeView::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "PLAYLIST_CHANGE") {
    if (iMessage->GetSender() != ObjectIDOf(TRef<IInterface>(fPlaybackControl.Get()))) return;
    const uint32_t bits = iMessage->GetDataCount() > 0 ? iMessage->GetData(0).AsUInt32() : kContentBit;
    if (bits == kTimesBit) {
      RepaintColumn(pcTime);
      return;
    }
    // Players added since the last change are observed from now on.
    if (int(fObservedPlayers.size()) < fPlaybackControl->GetPlayerCount()) {
      for (int p = int(fObservedPlayers.size()); p < fPlaybackControl->GetPlayerCount(); ++p) {
        TRef<IInterface> player(fPlaybackControl->GetPlayer(p).Get());
        fMessageQueue->BeginObserve(Supports<IObservable>(player).Get());
        fObservedPlayers.push_back(player);
      }
    }
    if (bits & kContentBit) RebuildRows();
    RepaintColumn(pcTime);
    UpdateVisibility();
    UpdateUnderrunRows();
    UpdateProgress();
  } else if (type == "PLAYERCONTROL_CHANGE") {
    if (iMessage->GetDataCount() < 3) return;
    if (iMessage->GetData(0).AsInt32() == ptErrorCheck) return;
    if (iMessage->GetData(1).AsInt32() != fPlaybackControl->GetIndex()) return;
    const int index = iMessage->GetData(2).AsInt32();
    if (index < 0 || index >= fPlaybackControl->GetPlayerCount()) return;
    TRef<IPlaylistItem> current = fPlaybackControl->GetPlayer(index)->GetItem();
    for (const auto& child : RootNode()->Children) {
      TPlaylistNodeData* data = GetPlaylistNodeData(child.get());
      if (!data || data->NodeType != TPlaylistNodeType::ntItem) continue;
      if (data->InPlayer == index || (current && data->Item.Get() == current.Get())) ReinitNode(child.get(), true);
    }
  } else if (type == "PLAYERCONTROL_START") {
    if (fOptions.Contains(TPlaylistGUIOption::plgoScrollIntoView)) {
      for (int p = 0; p < fPlaybackControl->GetPlayerCount(); ++p) {
        TRef<IPlaylistPlayerControl> player = fPlaybackControl->GetPlayer(p);
        if (ObjectIDOf(TRef<IInterface>(player.Get())) != iMessage->GetSender()) continue;
        if (TListTreeNode* node = NodeOfItem(player->GetItem()))
          scrollTo(fModel->IndexOf(node), QAbstractItemView::PositionAtCenter);
        break;
      }
    }
    UpdateProgress();
  } else if (type == "PLAYLIST_ITEMCHANGE") {
    if (iMessage->GetDataCount() < 1) return;
    TListTreeNode* node = NodeOfObjectID(iMessage->GetData(0).AsInt64());
    if (!node) return;
    const uint32_t bits = iMessage->GetDataCount() > 1 ? iMessage->GetData(1).AsUInt32() : 0;
    if (bits & kRowLookBits) ReinitNode(node, true);
    RepaintNode(node);
    TPlaylistNodeData* data = GetPlaylistNodeData(node);
    if (data && (Supports<IContainerPlaylistItem>(data->Item) || Supports<IRegionContainerPlaylistItem>(data->Item)))
      RebuildRows();
  } else if (type == "PLAYLIST_METADATACHANGE") {
    if (iMessage->GetDataCount() < 1) return;
    if (TListTreeNode* node = NodeOfObjectID(iMessage->GetData(0).AsInt64())) ReinitNode(node, true);
    UpdateVisibility();
    UpdateUnderrunRows();
  } else if (type == "ALBUMART_WORKDONE") {
    UpdateArtwork();
  } else if (type == "EXECUTE") {
    if (iMessage->GetDataCount() < 1) return;
    // A remote's line: what fails goes to the system log, not into a box nobody asked for.
    try {
      ExecuteCommand(iMessage->GetData(0).AsString());
    } catch (const std::exception& e) {
      SystemLog(lcError, e.what());
    }
  }
}

// ---- the tick ---------------------------------------------------------------------------------------

void TPlaybackTreeView::UpdateProgress() {
  std::string overlay;
  auto append = [&overlay](const std::string& iPart) {
    if (!overlay.empty()) overlay += " / ";
    overlay += iPart;
  };
  std::vector<std::pair<TListTreeNode*, int>> cells;
  const bool any = fProgressBarOptions.Contains(pboEnabled) || fOptions.Contains(TPlaylistGUIOption::plgoShowPosition) ||
                   fOptions.Contains(TPlaylistGUIOption::plgoRampOverlay) ||
                   fOptions.Contains(TPlaylistGUIOption::plgoEOFWarningOverlay);
  if (any) {
    const bool truncate = fOptions.Contains(TPlaylistGUIOption::plgoTruncateTime);
    TControlRead read(*fPlaybackControl);
    const auto locked = std::chrono::steady_clock::now();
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
      if (fOptions.Contains(TPlaylistGUIOption::plgoEOFWarningOverlay) && state == psEOF) {
        append("EOF");
      } else if (state == psPlaying || state == psFading) {
        TRef<IAudioSource> source = player->GetSource();
        const bool cueable = item && item->IsCueable() && source;
        if (fOptions.Contains(TPlaylistGUIOption::plgoRampOverlay) && cueable) {
          const std::string ramp = FormatRampDurations(item, source, fTimeFormatRampOverlay, fRampSeparator, false,
                                                       truncate, fOptions.Contains(TPlaylistGUIOption::plgoNearestRamp));
          if (!ramp.empty()) append(ramp);
        }
        if (fOptions.Contains(TPlaylistGUIOption::plgoEOFWarningOverlay) && cueable && player->GetEOFWarning() > 0) {
          const TTimeValue end = item->GetEffectiveDisplayEnd();
          const TTimeValue position = player->GetPosition();
          if (position > end - player->GetEOFWarning())
            append(position > end ? std::string("EOF")
                                  : "-" + FormatTimeValue(fTimeFormatEOFWarningOverlay, truncate, end - position));
        }
        if (fOptions.Contains(TPlaylistGUIOption::plgoShowPosition) && item && item->IsCueable()) {
          if (TListTreeNode* node = NodeOfItem(item)) {
            cells.emplace_back(node, pcDuration);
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
    fOverlayString = overlay;
    RepaintAll();
    return;
  }
  for (const auto& [node, column] : cells) RepaintCell(node, column);
}

// ---- cell texts -------------------------------------------------------------------------------------

std::string TPlaybackTreeView::CellText(TListTreeNode* iNode, int iColumn) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data) return std::string();
  const bool truncate = fOptions.Contains(TPlaylistGUIOption::plgoTruncateTime);
  if (data->NodeType == TPlaylistNodeType::ntUnderrun) {
    if (iColumn == pcTitleArtist) return Tr("Underrun");
    if (iColumn == pcDuration && data->Metadata)
      return FormatTimeValue(fTimeFormatDuration, truncate, data->Metadata->GetCalculatedDuration(cdtUnderrun));
    return std::string();
  }
  if (data->NodeType == TPlaylistNodeType::ntRegion) {
    if (iColumn != pcTitleArtist) return std::string();
    if (fRegions && data->ExtData < fRegions->GetCount()) return fRegions->GetItem(data->ExtData);
    return Format(Tr("Region %d"), data->ExtData);
  }
  if (!data->Item) return std::string();
  TRef<IPlaylistItem> item = data->Item;
  switch (iColumn) {
    case pcTime:
      return fOptions.Contains(TPlaylistGUIOption::plgoBacktiming) ? StartTimeText(iNode) : std::string();
    case pcTitleArtist: {
      const std::string title = item->GetTitle(), artist = item->GetArtist();
      if (fOptions.Contains(TPlaylistGUIOption::plgoExtended)) {
        const bool swap = fOptions.Contains(TPlaylistGUIOption::plgoSwapArtistTitle);
        const std::string& first = swap ? artist : title;
        const std::string& second = swap ? title : artist;
        return second.empty() ? first : first + "\n" + second;
      }
      return artist.empty() ? title : artist + " - " + title;
    }
    case pcDuration: {
      TTimeValue duration = item->GetEffectiveDisplayDuration();
      UpdateNodeState(iNode);
      if (fOptions.Contains(TPlaylistGUIOption::plgoShowPosition) && data->InPlayer >= 0 &&
          (data->State == psPlaying || data->State == psFading || data->State == psPaused)) {
        TRef<IPlaylistPlayerControl> player = fPlaybackControl->GetPlayer(data->InPlayer);
        duration = std::max<TTimeValue>(0, item->GetEffectiveDisplayEnd() - player->GetPosition());
      }
      if (duration <= 0 && !fOptions.Contains(TPlaylistGUIOption::plgoAlwaysShowDuration)) return std::string();
      return FormatTimeValue(fTimeFormatDuration, truncate, std::max<TTimeValue>(0, duration));
    }
    case pcRamp: {
      TRef<IAudioSource> source;
      UpdateNodeState(iNode);
      if (data->InPlayer >= 0 && fOptions.Contains(TPlaylistGUIOption::plgoShowPosition))
        source = fPlaybackControl->GetPlayer(data->InPlayer)->GetSource();
      return FormatRampDurations(item, source, fTimeFormatRamp, fRampSeparator,
                                 fOptions.Contains(TPlaylistGUIOption::plgoAlwaysShowRamp), truncate,
                                 fOptions.Contains(TPlaylistGUIOption::plgoNearestRamp));
    }
    case pcEnd:
      return item->GetEndType();
    case pcLink:
      return data->Metadata && data->Metadata->GetStatusFlags().Contains(pisfInLinkChain) ? Tr("Link") : std::string();
    default: {
      const size_t k = size_t(iColumn - pcFirstAttribute);
      if (k >= fAttributeColumns.size()) return std::string();
      TRef<IStrings> attributes = item->GetAttributes();
      return attributes ? attributes->GetValue(fAttributeColumns[k]) : std::string();
    }
  }
}

// ---- selection --------------------------------------------------------------------------------------

std::vector<TListTreeNode*> TPlaybackTreeView::SelectedNodes() const {
  std::vector<TListTreeNode*> nodes;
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
  if (!data || data->NodeType != TPlaylistNodeType::ntItem || node->Parent != RootNode()) return -1;
  return fPlaybackControl->IndexOf(TRef<IInterface>(data->Item.Get()));
}

int TPlaybackTreeView::TopLevelIndex(TListTreeNode* iNode) const {
  TPlaylistNodeData* data = GetPlaylistNodeData(TopLevelNode(iNode));
  return data && data->Item ? fPlaybackControl->IndexOf(TRef<IInterface>(data->Item.Get())) : -1;
}

// A list that does not own its entries: the selected items stay their playlist's, under its lock.
// (An owning list would switch each live item to the new list's lock, tying the player threads that
// read the items to whoever holds that list, and waiting for them while it reads their entries.)
TRef<IPlaylist> TPlaybackTreeView::NewItemReferenceList() {
  TRef<IPlaylist> result = Supports<IPlaylist>(Supports<IBaseList>(fPlaybackControl)->CreateEmpty());
  if (!result) result = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  return result;
}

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
  return nodes.empty() ? nullptr : GetParentList(nodes.front());
}

namespace {
// The nearest item row among iNode's siblings in direction iStep (skipping underrun and region rows).
TListTreeNode* NeighbourItemRow(TPlaybackTreeView& iView, TListTreeNode* iNode, int iStep) {
  const auto& siblings = iNode->Parent->Children;
  for (int row = iNode->Row + iStep; row >= 0 && row < int(siblings.size()); row += iStep) {
    TPlaylistNodeData* data = iView.GetPlaylistNodeData(siblings[size_t(row)].get());
    if (data && data->NodeType == TPlaylistNodeType::ntItem) return siblings[size_t(row)].get();
  }
  return nullptr;
}
}  // namespace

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
  TRef<IPlaylist> result = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  const std::vector<TListTreeNode*> nodes = SelectedNodes();
  if (nodes.empty()) return result;
  TRef<IPlaylist> list;
  for (TListTreeNode* node : nodes)
    if ((list = GetParentList(node))) break;
  if (!list) return result;
  // The items, taken before the rows go.
  std::vector<std::pair<TRef<IPlaylistItem>, TRef<IPlaylistItemMetadata>>> items;
  for (TListTreeNode* node : nodes) {
    TPlaylistNodeData* data = GetPlaylistNodeData(node);
    if (data && data->NodeType == TPlaylistNodeType::ntItem) items.emplace_back(data->Item, data->Metadata);
  }
  list->BeginUpdate();
  try {
    for (const auto& [item, metadata] : items) {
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
  viewport()->update(QRect(x, 0, columnWidth(iColumn), viewport()->height()));
}

void TPlaybackTreeView::RepaintNode(TListTreeNode* iNode) {
  ++fCounts.RowRepaints;
  const QRect rect = visualRect(fModel->IndexOf(iNode, 0));
  if (rect.isValid()) viewport()->update(QRect(0, rect.top(), viewport()->width(), rect.height()));
}

void TPlaybackTreeView::RepaintCell(TListTreeNode* iNode, int iColumn) {
  fCounts.Cells.emplace_back(TopLevelIndex(iNode), iColumn);
  const QRect rect = visualRect(fModel->IndexOf(iNode, iColumn));
  if (rect.isValid()) viewport()->update(rect);
}

}  // namespace tarvok::gui
