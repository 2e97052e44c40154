// The folder browsers over QFileSystemModel, their filter and duration column, and the worker that
// reads the durations.
#include "gui/browsers/directory_browser.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "classes/factory.h"
#include "classes/strings.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/list_view.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/playlist_file_dialogs.h"
#include "gui/base/translated_text.h"
#include "platform/ascii_text.h"
#include "platform/strformat.h"
#include "playlist/file_playlist_item.h"
#include "playlist/model_creators.h"
#include "services/default_directories.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Counts requests that really start: cache hits and paths already in flight leave it alone.
std::atomic<int> gDurationRequests{0};

// Column 1 is QFileSystemModel's size column. The filter puts its own text there, so no column has
// to be added to the source model.
constexpr int kDurationColumn = 1;
constexpr int kDurationWidth = 54;
constexpr int kHeaderHeight = 17;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be as a signed char.
std::string Lower(std::string iText) {
  std::transform(iText.begin(), iText.end(), iText.begin(), [](unsigned char c) { return std::tolower(c); });
  return iText;
}

}  // namespace

// 3725 gives 1 hour, 3725 / 60 % 60 = 2 minutes and 5 seconds, so "1:02:05"; 3599 stays below the
// hour and gives "59:59". A negative value is shown as "00:00".
std::string FormatBrowserDuration(int iSeconds) {
  if (iSeconds < 0) iSeconds = 0;
  const int hours = iSeconds / 3600;
  const int minutes = iSeconds / 60 % 60;
  const int seconds = iSeconds % 60;
  if (hours > 0) return Format("%d:%02d:%02d", hours, minutes, seconds);
  return Format("%02d:%02d", minutes, seconds);
}

int DirectoryDurationRequestCount() { return gDurationRequests.load(); }

// ---- TDirectoryDurations ----------------------------------------------------------------------

TDirectoryDurations::TDirectoryDurations(const TRef<IInstanceData>& iInstance, QObject* iParent)
    : QObject(iParent), fInstance(iInstance) {
  // One thread, so the files are opened one after another however many rows ask at once.
  fPool.setMaxThreadCount(1);
}

TDirectoryDurations::~TDirectoryDurations() {
  // The queue is emptied first, so the wait lasts only for the file being read. Without the wait
  // the worker could go on using this object after its members are gone.
  fPool.clear();
  fPool.waitForDone();
}

int TDirectoryDurations::Duration(const std::string& iPath) {
  if (auto found = fCache.find(iPath); found != fCache.end()) return found->second;
  // A failed insert means that the path is already being read. Views ask for a cell at every
  // repaint, so without this check one slow file would queue many requests.
  if (!fInFlight.insert(iPath).second) return -1;
  ++gDurationRequests;
  const TRef<IInstanceData> instance = fInstance;
  // Taken on the GUI thread when the request starts; the answer is compared with the value that
  // holds when it arrives.
  const int generation = fGeneration;
  RunOnWorker([this, instance, iPath, generation] {
    int seconds = 0;
    try {
      TFileImportTasks tasks = TFileImportTasks::All();
      tasks.Exclude(fitAutoCue);
      TRef<IFilePlaylistItem> item =
          instance->GetFactory()->GetModelCreators()->CreateFilePlaylistItem(instance, iPath, tasks);
      // No item counts as duration 0, the same as an unreadable file.
      const double duration = item ? Supports<IPlaylistItem>(item)->GetDuration() : 0;
      // NaN and infinity have to be ruled out before the cast, which is undefined for them. The
      // fraction is cut off: 245.9 gives 245, and 0.4 gives 0, which counts as no duration.
      if (std::isfinite(duration) && duration > 0) seconds = static_cast<int>(duration);
    } catch (...) {
      // An unreadable file keeps an empty cell; nothing is reported.
      seconds = 0;
    }
    // fCache and fInFlight have no lock, so the worker leaves them alone and hands its result to
    // the GUI thread.
    RunOnGuiThread(this, [this, iPath, seconds, generation] {
      if (generation == fGeneration) Done(iPath, seconds);
      else fInFlight.erase(iPath);
    });
  }, &fPool);
  return -1;
}

void TDirectoryDurations::Done(const std::string& iPath, int iSeconds) {
  fInFlight.erase(iPath);
  // No signal for a result of 0: it is not cached, so a repaint caused by it would ask Duration
  // again, which would start the next request, and so on without end.
  if (iSeconds <= 0) return;
  // Cached before the signal, because the repaint that follows calls Duration again and has to
  // find the value.
  fCache[iPath] = iSeconds;
  emit DurationReady(QString::fromStdString(iPath));
}

// Requests already queued are not cancelled; they still run, but their answers carry the old
// generation and are not cached. A request begun at generation 0 that ends after one Clear meets
// generation 1.
void TDirectoryDurations::Clear() {
  fCache.clear();
  fInFlight.clear();
  ++fGeneration;
}

// ---- TDirectoryFilterModel --------------------------------------------------------------------

TDirectoryFilterModel::TDirectoryFilterModel(const TRef<IInstanceData>& iInstance, TDirectoryDurations* iDurations,
                                             QObject* iParent)
    : QSortFilterProxyModel(iParent), fInstance(iInstance), fDurations(iDurations) {
  // QFileSystemModel reads folders in the background and adds rows later, so sorting and filtering
  // have to follow the changes of the source.
  setDynamicSortFilter(true);
  // Turns the path into the row's duration cell and announces only that cell as changed; the view
  // then calls data again, which finds the cached value. The index is invalid when the filter
  // hides the file.
  connect(fDurations, &TDirectoryDurations::DurationReady, this, [this](const QString& iPath) {
    QFileSystemModel* model = FileModel();
    if (!model) return;
    const QModelIndex index = mapFromSource(model->index(iPath, kDurationColumn));
    if (index.isValid()) emit dataChanged(index, index, {Qt::DisplayRole});
  });
}

QFileSystemModel* TDirectoryFilterModel::FileModel() const { return qobject_cast<QFileSystemModel*>(sourceModel()); }

// The entries need their leading dot, since filterAcceptsRow looks up "." plus the suffix. The
// filter is not run again here, so call this before SetRoot.
void TDirectoryFilterModel::SetExtensions(std::vector<std::string> iExtensions) {
  fExtensions.clear();
  for (std::string& extension : iExtensions) fExtensions.insert(Lower(std::move(extension)));
}

// iRoot has to be a cleaned path without a trailing slash, because filterAcceptsRow compares it as
// text with the model's paths.
void TDirectoryFilterModel::SetRoot(const QString& iRoot, bool iExists) {
  fRoot = iRoot;
  fExists = iExists;
  invalidateFilter();
}

// With the root "/srv/music", the rows "/srv" and "/srv/music" pass as beginnings of the root,
// while "/srv/other" does not. If a folder on the way down were refused, the root could not be
// mapped to an index of this model and the view could not be set to it.
bool TDirectoryFilterModel::filterAcceptsRow(int iSourceRow, const QModelIndex& iSourceParent) const {
  if (!fExists) return false;
  QFileSystemModel* model = FileModel();
  const QModelIndex index = model->index(iSourceRow, 0, iSourceParent);
  const QString path = model->filePath(index);
  // Everything on the way down to the root folder, and the root itself.
  if (!path.startsWith(fRoot) || path.size() <= fRoot.size()) return fRoot.startsWith(path);
  // In a flat list, refusing the folders directly under the root also keeps out everything below
  // them.
  if (model->isDir(index)) return !(fFlat && model->filePath(iSourceParent) == fRoot);
  // The suffix is what follows the last dot: "Song.MP3" is looked up as ".mp3". A name without a
  // suffix is refused.
  const QString suffix = QFileInfo(model->fileName(index)).suffix();
  if (suffix.isEmpty()) return false;
  return fExtensions.count(Lower("." + suffix.toStdString())) > 0;
}

// The column asked for plays no part: folders come before files, and within both the names are
// compared without regard to case.
bool TDirectoryFilterModel::lessThan(const QModelIndex& iLeft, const QModelIndex& iRight) const {
  QFileSystemModel* model = FileModel();
  const QModelIndex left = iLeft.siblingAtColumn(0);
  const QModelIndex right = iRight.siblingAtColumn(0);
  const bool leftDir = model->isDir(left);
  if (leftDir != model->isDir(right)) return leftDir;
  return QString::compare(model->fileName(left), model->fileName(right), Qt::CaseInsensitive) < 0;
}

QVariant TDirectoryFilterModel::data(const QModelIndex& iIndex, int iRole) const {
  if (iIndex.column() == kDurationColumn) {
    if (iRole == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    // The other roles are answered with nothing, so that nothing belonging to the file size shows
    // through.
    if (iRole != Qt::DisplayRole) return {};
    QFileSystemModel* model = FileModel();
    const QModelIndex source = mapToSource(iIndex);
    // Tested before Duration is called, so that no file is opened for a folder or while durations
    // are off.
    if (!fShowDurations || model->isDir(source)) return QString();
    // Asking for the text is what starts the request. Until the answer comes Duration gives -1 and
    // the cell stays empty; DurationReady then brings the view back here.
    const int seconds = fDurations->Duration(model->filePath(source).toStdString());
    return seconds > 0 ? QString::fromStdString(FormatBrowserDuration(seconds)) : QString();
  }
  return QSortFilterProxyModel::data(iIndex, iRole);
}

QVariant TDirectoryFilterModel::headerData(int iSection, Qt::Orientation iOrientation, int iRole) const {
  if (iOrientation == Qt::Horizontal && iRole == Qt::DisplayRole) {
    if (iSection == 0) return TrQ("Name");
    if (iSection == kDurationColumn) return TrQ("Duration");
  }
  if (iOrientation == Qt::Horizontal && iRole == Qt::TextAlignmentRole && iSection == kDurationColumn)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return QSortFilterProxyModel::headerData(iSection, iOrientation, iRole);
}

QStringList TDirectoryFilterModel::mimeTypes() const {
  // The playlist is made only to learn its clipboard format name; mimeData has to write under the
  // same name.
  TRef<IPlaylist> playlist = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  return {ListMimeType(playlist->GetClipboardFormatName()), kUriListMimeType};
}

QMimeData* TDirectoryFilterModel::mimeData(const QModelIndexList& iIndexes) const {
  // The inherited data holds the files as URLs. They stay in it, and the playlist is added beside
  // them, so a target can take either form. The caller owns the result.
  QMimeData* data = QSortFilterProxyModel::mimeData(iIndexes);
  if (!data) return nullptr;
  std::vector<std::string> names;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) names.push_back(url.toLocalFile().toStdString());
  TRef<IPlaylist> playlist = PlaylistOfFileNames(fInstance, names);
  data->setData(ListMimeType(playlist->GetClipboardFormatName()), QByteArray::fromStdString(playlist->GetXML(true)));
  MarkOwnDrag(*data);
  return data;
}

// ---- TDirectoryBrowserAdapter -----------------------------------------------------------------

TDirectoryBrowserAdapter::TDirectoryBrowserAdapter(const std::type_info& iType,
                                                   const TClassAttributes& (*iAttributes)(),
                                                   const TCreators& iCreators, TCreateDirectory iDirectory)
    : TBaseBrowserAdapter(iType, iAttributes, iCreators), fCreateDirectory(iDirectory) {}

QWidget* TDirectoryBrowserAdapter::CreateInstanceDirectory(const TRef<IInstanceData>& iInstance,
                                                           const std::string& iDirectory) {
  // The function pointer is the CreateInstanceDirectory of the concrete form, bound in
  // CreateClassAdapter. The form is made without an owner.
  return fCreateDirectory(nullptr, iDirectory, iInstance);
}

// ---- TBaseDirectoryBrowserForm ----------------------------------------------------------------

TBaseDirectoryBrowserForm::TBaseDirectoryBrowserForm(QWidget* iOwner, const std::string& iDirectory,
                                                     const std::string& iCustomCaption,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseVTBrowserForm(iOwner, iCustomCaption, iInstance), fDirectory(iDirectory) {}

TBaseDirectoryBrowserForm::TBaseDirectoryBrowserForm(QWidget* iOwner, const std::string& iCustomCaption,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseDirectoryBrowserForm(iOwner, std::string(), iCustomCaption, iInstance) {}

TBaseDirectoryBrowserForm::TBaseDirectoryBrowserForm(QWidget* iOwner, const TRef<ISXMLNode>& iXML,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseVTBrowserForm(iOwner, iXML, iInstance), fDirectory(iXML ? iXML->GetAttribute("Directory") : "") {}

TBaseDirectoryBrowserForm::~TBaseDirectoryBrowserForm() {
  // The view stops asking the filter, the filter stops asking the durations, and the durations wait
  // for their worker, all before the children go.
  if (Tree()) Tree()->setModel(nullptr);
  delete fFilter;
  fFilter = nullptr;
  // Made without a parent, so nothing else deletes it. This blocks until the file being read is
  // finished.
  delete fDurations;
  fDurations = nullptr;
}

// The cast holds because SetTree is given only what CreateTree returns, which is a QTreeView.
QTreeView* TBaseDirectoryBrowserForm::View() const { return static_cast<QTreeView*>(Tree()); }

// This work cannot be done in the constructor: CreateTree, FilesOnly and SetUpColumns are pure
// virtual here and reach the derived form only once it is fully constructed.
void TBaseDirectoryBrowserForm::AfterConstruction() {
  TBaseVTBrowserForm::AfterConstruction();
  // Comes before the filter, whose constructor connects to its signal.
  fDurations = new TDirectoryDurations(fInstance);
  QTreeView* view = CreateTree();
  SetTree(view);
  LoadSkin();
  view->header()->setFixedHeight(kHeaderHeight);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setDragEnabled(true);
  view->setDragDropMode(QAbstractItemView::DragOnly);
  // Renaming starts by key or by a click on a selected row; double-click is left out because it
  // inserts.
  view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  fFilter = new TDirectoryFilterModel(fInstance, fDurations, this);
  fFilter->SetFlat(FilesOnly());
  // The tree form passes false whatever the option says, so it opens no files for durations.
  fFilter->SetShowDurations(FilesOnly() && fOptions.Contains(boFileDuration));
  std::vector<std::string> extensions;
  // Without this interface the extension list stays empty, so the filter lets only folders through
  // and there is no context menu.
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) {
    TRef<IStrings> list = instance->GetSupportedFileExtensions();
    for (int i = 0; list && i < list->GetCount(); ++i) extensions.push_back(list->GetItem(i));
    if (instance->GetFeatures() & Bit(mfDirectoryContextMenu)) {
      view->setContextMenuPolicy(Qt::CustomContextMenu);
      connect(view, &QWidget::customContextMenuRequested, this, &TBaseDirectoryBrowserForm::ShowContextMenu);
    }
  }
  fFilter->SetExtensions(std::move(extensions));
  connect(view, &QAbstractItemView::doubleClicked, this, &TBaseDirectoryBrowserForm::DoubleClicked);
  // Comes last, since it needs the view and a filter that already knows its extensions and flags.
  SetRoot();
}

void TBaseDirectoryBrowserForm::SetRoot() {
  QFileSystemModel* old = fModel;
  // A new model for every call, so that the folder is read from disk again instead of from what
  // the old model remembers.
  fModel = new QFileSystemModel(this);
  fModel->setOption(QFileSystemModel::DontWatchForChanges, !fOptions.Contains(boDirectoryAutoUpdate));
  fModel->setOption(QFileSystemModel::DontUseCustomDirectoryIcons, true);
  fModel->setReadOnly(fOptions.Contains(boDirectoryReadOnly));
  fModel->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
  // "/srv/music/" and "/srv/a/../music" both become "/srv/music", the form in which the model
  // reports its paths.
  const QString root = QDir::cleanPath(QString::fromStdString(fDirectory));
  const bool exists = !fDirectory.empty() && QFileInfo(root).isDir();
  // Set before the source model, so that the first rows are already judged against the right root.
  fFilter->SetRoot(root, exists);
  fFilter->setSourceModel(fModel);
  // Deleted only after the filter has moved to the new model, so the filter does not lose its
  // source in between.
  delete old;
  QTreeView* view = View();
  view->setModel(fFilter);
  if (exists) {
    const QModelIndex source = fModel->setRootPath(root);
    view->setRootIndex(fFilter->mapFromSource(source));
  }
  fFilter->sort(0);
  // The header has sections to hide and size only once a model with columns is set.
  SetUpColumns();
}

void TBaseDirectoryBrowserForm::Reload() {
  // Done before the new model is shown, so that its rows start fresh requests.
  fDurations->Clear();
  SetRoot();
}

std::string TBaseDirectoryBrowserForm::GetCaption() {
  return CustomCaption().empty() ? fDirectory : CustomCaption();
}

std::vector<std::string> TBaseDirectoryBrowserForm::SelectedPaths() const {
  std::vector<std::string> paths;
  QTreeView* view = View();
  QItemSelectionModel* selection = view->selectionModel();
  if (!selection || !fModel) return paths;
  // Walks the rows from top to bottom, which gives view order instead of the order of selecting,
  // and names a row once although it has several columns. Rows inside collapsed folders are not
  // visited.
  for (QModelIndex row = view->model()->index(0, 0, view->rootIndex()); row.isValid(); row = view->indexBelow(row))
    if (selection->isRowSelected(row.row(), row.parent()))
      paths.push_back(fModel->filePath(fFilter->mapToSource(row)).toStdString());
  return paths;
}

TRef<IPlaylist> TBaseDirectoryBrowserForm::GetSelection() {
  const std::vector<std::string> paths = SelectedPaths();
  TRef<IStrings> files = NewStrings();
  for (const std::string& path : paths) files->Add(path);
  TRef<IPlaylist> playlist;
  // With nothing selected the inherited answer is given and no file is read.
  if (paths.empty()) return TBaseVTBrowserForm::GetSelection();
  CreatePlaylistFromFiles(fInstance, files, TFileImportTasks::All(), playlist);
  return playlist;
}

TRef<ISXMLNode> TBaseDirectoryBrowserForm::SaveAsXML(const TRef<ISXMLDocument>& iDocument) {
  TRef<ISXMLNode> node = TBaseVTBrowserForm::SaveAsXML(iDocument);
  // Read back by the constructor that takes an XML element. The folder is written as it was given,
  // not in its cleaned form.
  node->SetAttribute("Directory", fDirectory);
  return node;
}

// oFolder is written only when the result is true.
bool TBaseDirectoryBrowserForm::AskFolder(const TRef<IInstanceData>& iInstance, std::string& oFolder) {
  TFileDialogRequest request;
  request.Folder = true;
  request.Title = Tr("Add Folder");
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance))
    request.Directory = GetDefaultDirectory(instance, ddAddDirectoryBrowser);
  const TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted || answer.Files.empty()) return false;
  oFolder = answer.Files.front();
  return true;
}

void TBaseDirectoryBrowserForm::DoubleClicked(const QModelIndex& iIndex) {
  if (!iIndex.isValid() || fModel->isDir(fFilter->mapToSource(iIndex))) return;
  const std::vector<std::string> paths = SelectedPaths();
  // The first selected path in view order need not be the row clicked; if it is a folder, nothing
  // is inserted.
  if (paths.empty() || QFileInfo(QString::fromStdString(paths.front())).isDir()) return;
  DoInsert(ipDefault);
}

void TBaseDirectoryBrowserForm::ShowContextMenu(const QPoint& iPos) {
  QTreeView* view = View();
  const QModelIndex index = view->indexAt(iPos);
  if (!index.isValid()) return;
  // The actions keep a copy of the path, so they do not have to ask the model for it after the
  // menu has been open.
  const QString path = fModel->filePath(fFilter->mapToSource(index));
  QMenu menu(this);
  menu.addAction(TrQ("Open"), [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
  menu.addAction(TrQ("Copy Path"), [path] {
    auto* data = new QMimeData;
    data->setText(path);
    SetClipboardMimeData(data);
  });
  // The same option makes the model read-only in SetRoot, so the menu offers no change that the
  // view would refuse.
  if (!fOptions.Contains(boDirectoryReadOnly)) {
    menu.addAction(TrQ("Rename"), [view, index] { view->edit(index); });
    menu.addAction(TrQ("Move to Trash"), [this, path] {
      // This goes past the model, so the row disappears by itself only while the model watches the
      // folder; otherwise it stays until Reload.
      if (!QFile::moveToTrash(path))
        InstanceSystemLog(fInstance, lcError, Format("Could not move \"%s\" to the trash", path.toStdString().c_str()));
    });
  }
  // The position is relative to the viewport, not to the view with its header. The call returns
  // after the menu closes, so the menu can live on the stack.
  menu.exec(view->viewport()->mapToGlobal(iPos));
}

// ---- the two browsers -------------------------------------------------------------------------

QTreeView* TDirectoryBrowserForm::CreateTree() {
  auto* view = new QTreeView(this);
  view->setObjectName("tvDirectory");
  // Without branch marks, expanding and indentation, the tree view looks like a plain list.
  view->setRootIsDecorated(false);
  view->setItemsExpandable(false);
  view->setIndentation(0);
  view->setExpandsOnDoubleClick(false);
  return view;
}

void TDirectoryBrowserForm::SetUpColumns() {
  QTreeView* view = View();
  // Columns 2 and 3 are the model's type and modification date.
  view->setColumnHidden(2, true);
  view->setColumnHidden(3, true);
  view->setColumnHidden(kDurationColumn, !fOptions.Contains(boFileDuration));
  // Off, so that the name column takes the spare width and the duration keeps its fixed one.
  view->header()->setStretchLastSection(false);
  view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  view->header()->setSectionResizeMode(kDurationColumn, QHeaderView::Fixed);
  view->header()->resizeSection(kDurationColumn, kDurationWidth);
}

QTreeView* TDirectoryTreeBrowserForm::CreateTree() {
  auto* view = new QTreeView(this);
  view->setObjectName("tvDirectoryTree");
  view->setHeaderHidden(true);
  return view;
}

void TDirectoryTreeBrowserForm::SetUpColumns() {
  QTreeView* view = View();
  // Only the name remains; columns 1 to 3 are hidden.
  for (int column = 1; column < 4; ++column) view->setColumnHidden(column, true);
}

std::string TDirectoryTreeBrowserForm::GetHintCaption() {
  std::string text = Tr("%s (Tree)");
  // Replaced by hand, so a translation without "%s" is returned unchanged. "/srv/music" gives
  // "/srv/music (Tree)" with the untranslated text.
  const std::string::size_type at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, GetCaption());
  return text;
}

}  // namespace tarvok::gui
