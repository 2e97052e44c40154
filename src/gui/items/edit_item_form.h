// TEditPlaylistItemForm, the "Edit Playlist Item" window: every property of one playlist item on the
// pages registered for it, a preview on the "CueEditor" output, and the export of the item's data to
// its file tag, its MMD file or its database (and the re-reads from there). The window edits clones
// of the item and its metadata; only OK (or Previous/Next) assigns them back, and then broadcasts
// "AFTEREDITPLAYLISTITEM" [item].
//
//   auto* editor = MakeForm<TEditPlaylistItemForm>(parent, instance, item, metadata, omDefault, false, false, true);
//   editor->OnLoadNext = [&](TEditPlaylistItemForm& e) { e.LoadItem(next, nextMetadata); };
//   editor->Show();                                       // frees itself when closed
//   OpenExtraPFL(parent, instance, item, nullptr, false);  // the player panels' PFL window
//
// Database exports and re-reads, and re-reads of files that are not local, run on a worker over a
// copy of the clone; the window stays responsive and takes the result when it comes. GUI thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/serializable.h"
#include "gui/base/instance_form.h"

class QAction;
class QMenu;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;
class QToolButton;
class QWidget;

namespace tarvok {
class IDatabase;
class IPlaylistItem;
class ISourceControl;
class ITarvokInstance;
}  // namespace tarvok

namespace tarvok::gui {

class TBaseEditPlaylistItemPageForm;

enum class TEditPlaylistItemOpenMode { omDefault, omFirst, omPlayback };
using enum TEditPlaylistItemOpenMode;

// Declares the preview output "CueEditor" (default "DefaultPFL", regions added) in the instance's
// device assignment, once; the item editor's preview plays there and never on the default output.
void DeclareCueEditorOutput(const TRef<ITarvokInstance>& iInstance);

class TEditPlaylistItemForm : public TBaseInstanceDialog {
  Q_OBJECT

 public:
  // The entries of the export menu.
  enum TExportEntry { eeTag, eeMMD, eeDatabase, eeReReadTag, eeReReadMMD, eeReReadDatabase, eeCount };

  TEditPlaylistItemForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iInitialItem,
                        const TRef<ISerializable>& iInitialMetadata, TEditPlaylistItemOpenMode iOpenMode, bool iEndMon,
                        bool iReadOnly, bool iAllowPrevNext);
  ~TEditPlaylistItemForm() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Shows another item in the open window.
  void LoadItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata);
  // Non-modal: the window frees itself when closed.
  void Show();
  // Modal: 1 for OK, 0 for Cancel; the caller frees the window.
  int ShowModal();

  // Writes the pages into the clone, checks it and assigns it to the item; false when the user
  // cancelled at the warnings (nothing applied then).
  bool ApplyChanges();
  // What the buttons and commands do.
  void OkClick();
  void CancelClick();
  void PreviousClick();
  void NextClick();
  // Runs the entry's work when it is enabled.
  void RunExport(TExportEntry iEntry);
  void PlayPauseClick();
  void EndMonClick();

  const TRef<IPlaylistItem>& Item() const { return fItem; }
  const TRef<IPlaylistItem>& ClonedItem() const { return fClonedItem; }
  const TRef<ISerializable>& ClonedMetadata() const { return fClonedMetadata; }
  const TRef<ISourceControl>& PreviewSourceControl() const { return fSourceControl; }
  const TRef<IDatabase>& Database() const { return fDatabase; }
  TEditPlaylistItemOpenMode OpenMode() const { return fOpenMode; }
  bool ReadOnly() const { return fReadOnly; }
  const std::vector<TBaseEditPlaylistItemPageForm*>& Pages() const { return fPages; }
  QTabWidget* PageControl() const { return pcMain; }
  QAction* ExportAction(TExportEntry iEntry) const { return fExportActions[iEntry]; }
  QPushButton* ExportButton() const { return btnExport; }
  QPushButton* OkButton() const { return btnOK; }
  QSlider* TrackBar() const { return tbPosition; }
  QWidget* PlaybackPanel() const { return pnlPlayback; }
  QWidget* PrevNextPanel() const { return pnlPrevNext; }
  QToolButton* EndMonButton() const { return btnEndMon; }
  // Whether a worker's export or re-read is under way.
  bool WorkerBusy() const { return fWorkerBusy; }
  // The preview's track bar moved by the user to iPosition (0..1001).
  void SeekTo(int iPosition);
  // One tick of the preview timer.
  void PlaybackTick();

  // Handlers of the opener.
  std::function<void(TEditPlaylistItemForm&, bool& ioSuccess)> OnSave;
  std::function<void(TEditPlaylistItemForm&)> OnRelease, OnLoadPrevious, OnLoadNext;
  void* ExtData = nullptr;

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void showEvent(QShowEvent* iEvent) override;
  void reject() override;

 private:
  struct TPageClass {
    std::string ID, Description;
    int32_t Priority = 0;
  };

  void CreatePages();
  void ShowPages();
  void UpdateCaption();
  void UpdateExportEntries();
  void UpdatePlaybackControls();
  void WritePagesToClone();
  void EnsurePFLSourceControl();
  void ReleasePFLSourceControl();
  void FlashExportDone();
  void Close();
  void ExportToTag();
  void ExportToMMD();
  void ReReadTag();
  void ReReadMMD();
  // Runs iWork on a worker over a copy of the clone; iDone takes the copy back on the GUI thread
  // when the window still exists. Errors are shown then.
  void RunOnWorker(std::function<void(const TRef<IPlaylistItem>& ioCopy)> iWork,
                   std::function<void(const TRef<IPlaylistItem>& iCopy)> iDone);
  bool IsLocalFileItem() const;

  TRef<IPlaylistItem> fInitialItem;
  TRef<ISerializable> fInitialMetadata;
  TRef<IPlaylistItem> fItem;
  TRef<ISerializable> fMetadata;
  TRef<IPlaylistItem> fClonedItem;
  TRef<ISerializable> fClonedMetadata;
  TRef<ISourceControl> fSourceControl;
  std::vector<TBaseEditPlaylistItemPageForm*> fPages;
  std::vector<TPageClass> fPageClasses;
  std::vector<QWidget*> fSheets;
  TRef<IDatabase> fDatabase;
  bool fDontSeek = false;
  TEditPlaylistItemOpenMode fOpenMode;
  bool fEndMon, fReadOnly, fAllowPrevNext;
  int fActivePage = 0;
  bool fFirstShow = true;
  bool fWorkerBusy = false;
  // Shared with the workers: cleared when the window goes, so a late result is dropped.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);

  QTabWidget* pcMain = nullptr;
  QWidget* pnlPlayback = nullptr;
  QToolButton* btnPlay = nullptr;
  QSlider* tbPosition = nullptr;
  QToolButton* btnEndMon = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnExport = nullptr;
  QWidget* pnlPrevNext = nullptr;
  QToolButton* btnPrevious = nullptr;
  QToolButton* btnNext = nullptr;
  QMenu* mnuExport = nullptr;
  QAction* fExportActions[eeCount] = {};
  QTimer* timExportButton = nullptr;
  QTimer* timPlayback = nullptr;
};

// The open item editors, oldest first (GUI thread only).
const std::vector<TEditPlaylistItemForm*>& OpenItemEditors();

// A non-modal editor in omPlayback for the item (not read-only, no previous/next); nothing when
// goSinglePropertiesDialog is set and any editor is open. A window that fails to show is freed.
void OpenExtraPFL(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                  const TRef<ISerializable>& iMetadata, bool iEndMon);
// Frees the first open editor of the item, if any.
void CloseExtraPFL(const TRef<IPlaylistItem>& iItem);
// Closes the item's editor when one is open, else opens one.
void ToggleExtraPFL(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                    const TRef<ISerializable>& iMetadata, bool iEndMon);

}  // namespace tarvok::gui
