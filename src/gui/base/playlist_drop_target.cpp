// The drop target of windows that take playlist items, and reading what a drag carries.
#include "gui/base/playlist_drop_target.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <map>

#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "classes/sxml.h"
#include "gui/base/clipboard.h"
#include "gui/base/playlist_file_dialogs.h"
#include "gui/base/progress.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/file_storage.h"
#include "playlist/item_creation.h"
#include "playlist/simple_items.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Turns the drag events of a watched widget into a playlist and offers it to the owner's
// callbacks. eventFilter passes each event on: DragEnter fills fDragItems from the program's own
// XML or from file names, DragOver puts that list to OnCanDrop, and Drop hands it to OnDrop. File
// names are kept in fDragFiles as well, because their items are only placeholders until Drop reads
// the files. DragOver and Drop work from these two fields, not from the event's data, so DragEnter
// must have run first. Leaving or dropping clears both.
const char* const kDropTargetProperty = "tarvokPlaylistDropTarget";

// Answers -1 for a character that is no hex digit; PercentDecoded relies on this to recognise a
// broken escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, byte by byte, so "%2520" becomes "%20" and is not decoded again, and a
// UTF-8 character written as several escapes comes out as its bytes. An incomplete or malformed
// escape stays as it is: "%41%2" gives "A%2", since the second "%" has only one character after
// it.
std::string PercentDecoded(const std::string& iText) {
  std::string result;
  result.reserve(iText.size());
  for (size_t i = 0; i < iText.size(); ++i) {
    if (iText[i] == '%' && i + 2 < iText.size() && HexDigit(iText[i + 1]) >= 0 && HexDigit(iText[i + 2]) >= 0) {
      result += char(HexDigit(iText[i + 1]) * 16 + HexDigit(iText[i + 2]));
      // Together with the loop's own step this passes the three characters of the escape.
      i += 2;
    } else {
      result += iText[i];
    }
  }
  return result;
}

// Only iText is lowered, so iPrefix must be given in lower case.
bool StartsWithNoCase(const std::string& iText, const std::string& iPrefix) {
  if (iText.size() < iPrefix.size()) return false;
  for (size_t i = 0; i < iPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(iText[i])) != iPrefix[i]) return false;
  return true;
}

// The local path of one "file:" URL; empty for another scheme or another host.
std::string LocalPathOfUrl(const std::string& iUrl) {
  if (!StartsWithNoCase(iUrl, "file:")) return std::string();
  std::string rest = iUrl.substr(5);
  if (rest.starts_with("//")) {
    // The search starts behind the two slashes, where the host begins. "///a" finds the slash at
    // 2, which gives an empty host and the path "/a"; "//localhost/a" finds it at 11, which gives
    // "localhost" and "/a". Without a further slash the rest is all host, and the empty path is
    // refused below.
    const size_t slash = rest.find('/', 2);
    const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (!host.empty() && host != "localhost") return std::string();
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  // A query or fragment is no part of a file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') return std::string();
  // Decoded last, after the cut at "?" and "#": a file name that holds such a character as "%3F"
  // or "%23" keeps it.
  return PercentDecoded(rest);
}

// Whether a file's extension is one of a playlist importer, asked once per extension.
class TPlaylistExtensions {
 public:
  explicit TPlaylistExtensions(const TRef<IInstanceData>& iInstance) : fInstance(iInstance) {}
  // Negative answers are remembered too, so a drag of many files with one extension walks the
  // factory's classes once. The key is the extension as spelled: "M3U" and "m3u" are looked up
  // separately.
  bool IsPlaylistFile(const std::string& iExtension) {
    auto found = fKnown.find(iExtension);
    if (found != fKnown.end()) return found->second;
    bool result = false;
    if (IFactory* factory = fInstance->GetFactory())
      for (const TRef<IFactoryClass>& c : factory->GetClasses(IPlaylistImporter::IID))
        if (TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(c))
          if (storage->SupportsExtension(iExtension)) {
            result = true;
            break;
          }
    fKnown.emplace(iExtension, result);
    return result;
  }

 private:
  TRef<IInstanceData> fInstance;
  std::map<std::string, bool> fKnown;
};

std::string LowerAscii(std::string iText) {
  for (char& c : iText) c = char(std::tolower(static_cast<unsigned char>(c)));
  return iText;
}

void LogError(const TRef<IInstanceData>& iInstance, const std::string& iText) {
  InstanceSystemLog(iInstance, lcError, iText);
}

}  // namespace

// ---- what a drag carries ----------------------------------------------------------------------------

std::vector<std::string> ParseUriList(const std::string& iText) {
  // The text is cut at LF and each line is then trimmed, which also removes the CR of a CR LF
  // ending.
  std::vector<std::string> names;
  size_t start = 0;
  while (start < iText.size()) {
    size_t end = iText.find('\n', start);
    if (end == std::string::npos) end = iText.size();
    std::string line = iText.substr(start, end - start);
    // For a last line without LF this puts start one past the size, which ends the loop.
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
    line.erase(0, first);
    if (line.empty() || line.front() == '#') continue;
    std::string path = LocalPathOfUrl(line);
    if (!path.empty()) names.push_back(std::move(path));
  }
  return names;
}

std::vector<std::string> DroppedFileNames(const QMimeData* iData) {
  if (iData == nullptr || !iData->hasFormat(QString::fromLatin1(kUriListMimeType))) return {};
  return ParseUriList(iData->data(QString::fromLatin1(kUriListMimeType)).toStdString());
}

bool IsOwnDrag(const QMimeData* iData) {
  // Data without this type yields empty bytes, which never equal a process id. The text compared
  // must stay the plain decimal form that MarkOwnDrag writes.
  return iData != nullptr && iData->data(QString::fromLatin1(kOwnDragMimeType)).toStdString() ==
                                 std::to_string(static_cast<long>(::getpid()));
}

void MarkOwnDrag(QMimeData& ioData) {
  ioData.setData(QString::fromLatin1(kOwnDragMimeType), QByteArray::number(static_cast<qlonglong>(::getpid())));
}

std::vector<TRef<IInterface>> InsertDroppedCopies(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                                                  int iIndex, const TRef<IPlaylist>& iDropped, bool iWrap) {
  std::vector<TRef<IInterface>> items;
  if (!iTarget || !iDropped || iDropped->GetCount() == 0) return items;
  TRef<IPlaylist> inserted;
  if (iWrap) {
    // The wrapped case goes through a one-entry playlist, so both branches end in a list that is
    // inserted the same way, and the caller gets back just the container.
    TRef<IContainerPlaylistItem> container = CreateContainerFromPlaylist(iInstance, iDropped, true);
    inserted = iInstance->GetFactory()->GetModelCreators()->CreatePlaylist(iInstance);
    inserted->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(container.Get())));
  } else {
    inserted = Supports<IPlaylist>(iDropped->CloneList());
  }
  // The entries are collected before InsertList receives the list, so the answer does not depend
  // on what that call does with it.
  for (int i = 0; i < inserted->GetCount(); ++i) items.push_back(inserted->GetListItem(i));
  // With four entries in the target, an index of -1 inserts at 0 and an index of 9 at 4, the end.
  iTarget->InsertList(std::clamp(iIndex, 0, iTarget->GetCount()), TRef<IBaseList>(inserted.Get()), true);
  return items;
}

TRef<IPlaylist> PlaylistOfFileNames(const TRef<IInstanceData>& iInstance, const std::vector<std::string>& iNames) {
  IModelCreators& creators = *iInstance->GetFactory()->GetModelCreators();
  TRef<IPlaylist> playlist = creators.CreatePlaylist(iInstance);
  TPlaylistExtensions playlistFiles(iInstance);
  // The update bracket must be closed on both ways out, hence the catch that calls EndUpdate and
  // throws on.
  playlist->BeginUpdate();
  try {
    for (const std::string& name : iNames) {
      std::string extension = ExtractFileExt(name);
      // Takes off the leading dot, as the comparison with "txt" and the importers' extensions do
      // without it.
      if (!extension.empty()) extension.erase(0, 1);
      TRef<IPlaylistItem> item;
      // Tested before the importers, so a ".txt" name becomes a dummy even if an importer supports
      // that extension.
      if (LowerAscii(extension) == "txt") {
        item = TRef<IPlaylistItem>(creators.CreateDummyPlaylistItem(iInstance).Get());
      } else if (!extension.empty() && playlistFiles.IsPlaylistFile(extension)) {
        item = TRef<IPlaylistItem>(creators.CreateContainerPlaylistItem(iInstance).Get());
      } else {
        // Only the name: no import step runs (they read the file, its side files and the settings).
        TRef<TFilePlaylistItem> file = MakeRef<TFilePlaylistItem>(iInstance);
        item = TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(file.Get()));
        item->BeginUpdate();
        file->SetFilename(name);
        item->SetTitle(ExtractFileNameWithoutExt(name));
        item->EndUpdate();
      }
      // File items were titled in their own branch, inside their update bracket; this covers the
      // dummies and containers.
      if (!Supports<IFilePlaylistItem>(item)) item->SetTitle(ExtractFileNameWithoutExt(name));
      playlist->Add(TRef<IInterface>(item.Get()));
    }
  } catch (...) {
    playlist->EndUpdate();
    throw;
  }
  playlist->EndUpdate();
  return playlist;
}

void PlaylistFromDroppedFiles(const TRef<IInstanceData>& iInstance, const std::vector<std::string>& iFiles,
                              const TFileImportTasks& iTasks, TRef<IPlaylist>& oPlaylist,
                              const TRef<IProgressIndicator>& iProgress) {
  TRef<IStrings> files = NewStrings();
  for (const std::string& name : iFiles) {
    // With an error code, status reports a failure here instead of throwing, so one bad name costs
    // only its own entry and the loop goes on.
    std::error_code error;
    const auto status = std::filesystem::status(name, error);
    if (error || !std::filesystem::exists(status)) {
      LogError(iInstance, Format(Tr("Dropped file not found: %s"), name.c_str()));
      continue;
    }
    // A folder needs the search permission besides read: reading lists its names, but reaching the
    // files in it takes both.
    const bool folder = std::filesystem::is_directory(status);
    if (::access(name.c_str(), folder ? R_OK | X_OK : R_OK) != 0) {
      LogError(iInstance, Format(Tr("Dropped file cannot be read: %s"), name.c_str()));
      continue;
    }
    files->Add(name);
  }
  TRef<IProgressIndicator> progress = iProgress;
  if (!progress) progress = TRef<IProgressIndicator>(MakeRef<TProgressFormWrapper>(iInstance, true).Get());
  CreatePlaylistFromFiles(iInstance, files, iTasks, oPlaylist, progress);
  // Whatever was imported before the cancel is dropped. Drop then sees a count of 0 and does not
  // call OnDrop.
  if (progress->WasCanceled())
    oPlaylist = iInstance->GetFactory()->GetModelCreators()->CreatePlaylist(iInstance);
}

// ---- TPlaylistDropTarget ----------------------------------------------------------------------------

TPlaylistDropTarget::TPlaylistDropTarget(const TRef<IInstanceData>& iInstance, QWidget* iWidget)
    : fInstance(iInstance), fWidget(iWidget) {
  // Both checks come before the widget is touched, so a constructor that throws leaves it
  // unchanged. The property is what a second target finds on the same widget.
  if (iWidget == nullptr) throw EMessage(Tr("No window to accept drops"));
  if (iWidget->property(kDropTargetProperty).toBool()) throw EMessage(Tr("The window accepts drops already"));
  ImportTasks = AllFileImportTasks();
  fDragItems = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  iWidget->setProperty(kDropTargetProperty, true);
  // Must be read before the next line overwrites it; the destructor restores this value.
  fOldAcceptDrops = iWidget->acceptDrops();
  iWidget->setAcceptDrops(true);
  iWidget->installEventFilter(this);
}

TPlaylistDropTarget::~TPlaylistDropTarget() {
  // The QPointer is null once the widget has been destroyed, and then there is nothing to undo.
  if (QWidget* widget = fWidget.data()) {
    widget->removeEventFilter(this);
    widget->setAcceptDrops(fOldAcceptDrops);
    // Setting an invalid QVariant removes the dynamic property, so a new target can be made for
    // the widget.
    widget->setProperty(kDropTargetProperty, QVariant());
  }
}

void TPlaylistDropTarget::ClearDragItems() {
  fDragFiles.clear();
  // Replaces the list rather than emptying it, so a callback that kept a reference to the items
  // still has them after the drop. An already empty list is reused.
  if (fDragItems->GetCount() > 0) fDragItems = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
}

bool TPlaylistDropTarget::DragEnter(const QMimeData* iData) {
  ClearDragItems();
  if (iData == nullptr) return false;
  const QString ownType = RegisterClipboardFormatName("Tarvok Playlist");
  // The program's own type wins: if it is present but cannot be loaded, the files in the same data
  // are not tried.
  if (iData->hasFormat(ownType)) {
    try {
      TRef<ISXMLDocument> document = CreateXMLDocFromXML(iData->data(ownType).toStdString());
      if (TRef<ISXMLNode> root = document->GetDocumentElement()) {
        // Loaded apart, so that a list that fails half-way leaves the drag empty.
        TRef<IPlaylist> loaded = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
        loaded->LoadFromXML(root);
        fDragItems = loaded;
      }
    } catch (const std::exception&) {
      // Data that is no playlist: an empty drag, refused.
    }
  } else {
    try {
      fDragFiles = DroppedFileNames(iData);
      if (!fDragFiles.empty()) fDragItems = PlaylistOfFileNames(fInstance, fDragFiles);
    } catch (const std::exception& e) {
      // fDragItems is still the empty list here, as it is assigned only after PlaylistOfFileNames
      // returns. Clearing the names keeps the two fields in step.
      fDragFiles.clear();
      LogError(fInstance, e.what());
    }
  }
  return DragOver();
}

bool TPlaylistDropTarget::DragOver() {
  // An empty list is refused without asking OnCanDrop, so the callback can count on at least one
  // item.
  if (fDragItems->GetCount() == 0 || !OnCanDrop) return false;
  bool accept = false;
  try {
    OnCanDrop(this, fDragItems, accept);
  } catch (const std::exception& e) {
    LogError(fInstance, e.what());
    // An exception refuses the drop even if the callback had already set accept.
    return false;
  }
  return accept;
}

void TPlaylistDropTarget::DragLeave() { ClearDragItems(); }

// Answers whether the drop was taken, not whether OnDrop succeeded: an exception while reading or
// in OnDrop is logged and the answer stays true.
bool TPlaylistDropTarget::Drop(const QMimeData*) {
  const bool accepted = DragOver();
  if (accepted && OnDrop) {
    try {
      // The items and the file names are held in locals, so a drag event handled during the
      // import, which would reset the fields, cannot take them away.
      TRef<IPlaylist> items = fDragItems;
      // Names are present only for a drag of files; a drag of own items goes to OnDrop as
      // DragEnter loaded it.
      if (!fDragFiles.empty()) {
        const std::vector<std::string> files = fDragFiles;
        PlaylistFromDroppedFiles(fInstance, files, ImportTasks, items, DropProgress);
      }
      if (items && items->GetCount() > 0) OnDrop(this, items);
    } catch (const std::exception& e) {
      LogError(fInstance, e.what());
    }
  }
  ClearDragItems();
  return accepted;
}

// Answering true keeps a handled drag event from the widget's own handlers; other events pass
// through.
bool TPlaylistDropTarget::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched != fWidget.data()) return false;
  switch (iEvent->type()) {
    case QEvent::DragEnter: {
      auto* event = static_cast<QDragEnterEvent*>(iEvent);
      // Always a copy: the source keeps what it handed over.
      if (DragEnter(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
      } else {
        event->ignore();
      }
      return true;
    }
    case QEvent::DragMove: {
      auto* event = static_cast<QDragMoveEvent*>(iEvent);
      if (DragOver()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
      } else {
        event->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      DragLeave();
      return true;
    case QEvent::Drop: {
      auto* event = static_cast<QDropEvent*>(iEvent);
      // Accepted before the files are read, so the source's drag ends while the progress runs.
      if (DragOver()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
      } else {
        event->ignore();
      }
      // Drop asks DragOver again, so OnCanDrop runs twice for one drop and must give the same
      // answer both times. It is also called after a refusal, to clear the drag items.
      Drop(event->mimeData());
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tarvok::gui
