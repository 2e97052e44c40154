// Dropping playlist items and files onto windows that are no playlist view (player panels, the
// cartwall and its pages, the PFL window, the item editor's region page): TPlaylistDropTarget, and the
// helpers that read what a drag carries.
//
// A drag carries playlist items under the program's playlist type ("application/x-tarvok-playlist",
// the playlist XML in UTF-8) or files as a "text/uri-list" (only "file:" URLs count). While a drag
// moves, nothing is read from disk: file names become items by their extension alone, enough to count
// them and ask whether they can be played. The drop reads the files with the import tasks, under a
// progress window.
//
//   fDropTarget = std::make_unique<TPlaylistDropTarget>(instance, panel);
//   fDropTarget->OnCanDrop = [](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems, bool& oAccept) {
//     oAccept = iItems->GetCount() == 1;
//   };
//   fDropTarget->OnDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems) { Load(iItems); };
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "classes/interfaces.h"
#include "classes/progress_indicator.h"
#include "playlist/playlist.h"

class QMimeData;
class QWidget;

namespace tarvok {
class IInstanceData;
}  // namespace tarvok

namespace tarvok::gui {

// The MIME type of the files of a drag.
inline constexpr const char* kUriListMimeType = "text/uri-list";
// Set on the drags this program starts (the process id as its value), so that a drop whose source
// widget went away meanwhile is not taken for a drag from another program.
inline constexpr const char* kOwnDragMimeType = "application/x-tarvok-drag-source";

// The local files of a uri-list text, in order: "file:" URLs only ("file:///a", "file:/a",
// "file://localhost/a"), percent-decoded, whole however long; lines end in CR LF or LF; empty lines,
// comment lines ("#...") and other schemes are skipped.
std::vector<std::string> ParseUriList(const std::string& iText);
// ParseUriList of the data's "text/uri-list"; nothing when it has none.
std::vector<std::string> DroppedFileNames(const QMimeData* iData);
// Whether the data is of a drag this process started.
bool IsOwnDrag(const QMimeData* iData);
// Marks data as of a drag this process started.
void MarkOwnDrag(QMimeData& ioData);

// A playlist with one item per name, made without reading any file: a file item for each name
// (items of ".txt" files are dummies, items of playlist files containers), titled by the name.
TRef<IPlaylist> PlaylistOfFileNames(const TRef<IInstanceData>& iInstance, const std::vector<std::string>& iNames);
// Inserts copies of the dropped items into iTarget at iIndex (clamped to the list), or with iWrap one
// new container holding them, and answers the entries inserted. Copies, since the dropped list may
// hold another view's live items, which their playlist keeps.
std::vector<TRef<IInterface>> InsertDroppedCopies(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                                                  int iIndex, const TRef<IPlaylist>& iDropped, bool iWrap);

// The dropped files, in their order, read with iTasks into a new playlist under a progress window
// (iProgress null: a self-closing one). Names of files that are missing or cannot be read are written to
// the system log and left out. Cancelling the progress leaves oPlaylist empty.
void PlaylistFromDroppedFiles(const TRef<IInstanceData>& iInstance, const std::vector<std::string>& iFiles,
                              const TFileImportTasks& iTasks, TRef<IPlaylist>& oPlaylist,
                              const TRef<IProgressIndicator>& iProgress = nullptr);

class TPlaylistDropTarget : public QObject {
 public:
  // Asked while a drag with items moves over the widget; oAccept starts false.
  using TCanDropEvent = std::function<void(TPlaylistDropTarget* iSender, const TRef<IPlaylist>& iItems, bool& oAccept)>;
  // The dropped items, files read.
  using TDropEvent = std::function<void(TPlaylistDropTarget* iSender, const TRef<IPlaylist>& iItems)>;

  // Makes iWidget accept drops. The creator owns the target; it may outlive the widget. EMessage
  // "The window accepts drops already" when another target serves iWidget.
  TPlaylistDropTarget(const TRef<IInstanceData>& iInstance, QWidget* iWidget);
  // Lets the widget go, refusing drops again.
  ~TPlaylistDropTarget() override;
  TPlaylistDropTarget(const TPlaylistDropTarget&) = delete;
  TPlaylistDropTarget& operator=(const TPlaylistDropTarget&) = delete;

  // Without OnCanDrop nothing is ever dropped.
  TCanDropEvent OnCanDrop;
  TDropEvent OnDrop;

  QWidget* Widget() const { return fWidget.data(); }
  // The items of the drag in progress; empty between drags.
  const TRef<IPlaylist>& DragItems() const { return fDragItems; }
  // Tasks that the drop reads files with; all of them unless changed.
  TFileImportTasks ImportTasks;
  // The progress of the drop's file import; null: a self-closing progress window (tests set one).
  TRef<IProgressIndicator> DropProgress;

  // The drag protocol, as the widget's drag events call it. DragEnter fills the drag items from the data
  // (own type first, else files) and answers like DragOver; DragOver: whether a drop would be taken;
  // DragLeave empties the items; Drop: OnDrop with the items when taken (files read first), then the
  // items are emptied. Errors go to the system log and refuse.
  bool DragEnter(const QMimeData* iData);
  bool DragOver();
  void DragLeave();
  bool Drop(const QMimeData* iData);

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void ClearDragItems();

  TRef<IInstanceData> fInstance;
  QPointer<QWidget> fWidget;
  bool fOldAcceptDrops = false;
  TRef<IPlaylist> fDragItems;
  // The file names of the drag in progress; empty for a drag of own items.
  std::vector<std::string> fDragFiles;
};

}  // namespace tarvok::gui
