// The playlist-file and recycle-bin browsers.
#include "gui/browsers/playlist_browsers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>

#include "classes/factory.h"
#include "classes/progress_indicator.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/items/text_playlist_view.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/database.h"
#include "playlist/file_dialog_filters.h"
#include "playlist/model_creators.h"
#include "playlist/recycle_bin.h"
#include "services/default_directories.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {
// A time the playlist view leaves blank (it marks -1 with "?" and -2 with "-").
constexpr double kNoTimeShown = -3.0;
}  // namespace

// ---- TPlaylistFileBrowserForm -------------------------------------------------------------------

TPlaylistFileBrowserForm::TPlaylistFileBrowserForm(QWidget* iOwner, const std::string& iFilename,
                                                   const std::string& iCustomCaption,
                                                   const TRef<IInstanceData>& iInstance)
    : TBasePlaylistBrowserForm(iOwner, iCustomCaption, iInstance), fFilename(iFilename) {
  // With a single thread the loads run one after another, so a reload starts reading only when the
  // cancelled load before it has returned.
  fPool.setMaxThreadCount(1);
}

TPlaylistFileBrowserForm::TPlaylistFileBrowserForm(QWidget* iOwner, const std::string& iCustomCaption,
                                                   const TRef<IInstanceData>& iInstance)
    : TPlaylistFileBrowserForm(iOwner, std::string(), iCustomCaption, iInstance) {}

// A null element gives an empty file name and caption, which makes a browser of no file.
TPlaylistFileBrowserForm::TPlaylistFileBrowserForm(QWidget* iOwner, const TRef<ISXMLNode>& iXML,
                                                   const TRef<IInstanceData>& iInstance)
    : TPlaylistFileBrowserForm(iOwner, iXML ? iXML->GetAttribute("Filename") : std::string(),
                               iXML ? iXML->GetAttribute("Caption") : std::string(), iInstance) {}

// The order matters: the running load is told to stop, loads still queued are removed, and only
// then does the form wait. The wait must finish before the members go, because the worker's code
// uses this form.
TPlaylistFileBrowserForm::~TPlaylistFileBrowserForm() {
  ++fGeneration;
  if (fProgress) fProgress->Cancel();
  fPool.clear();
  fPool.waitForDone();
}

void TPlaylistFileBrowserForm::AfterConstruction() {
  fPlaylist = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  TBasePlaylistBrowserForm::AfterConstruction();
  using namespace text_playlist_view;
  PlaylistView()->UseColumns({colNumber, colTitle, colArtist, colDuration});
  fLoadingLabel = new QLabel(TrQ("Loading…"), PlaylistView()->viewport());
  fLoadingLabel->setAlignment(Qt::AlignCenter);
  // Clicks and wheel turns pass through the label to the list beneath it.
  fLoadingLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  fLoadingLabel->hide();
  PlaylistView()->viewport()->installEventFilter(this);
  // Comes last because Reload shows the label over the view, so both must exist by now.
  Reload();
}

bool TPlaylistFileBrowserForm::AskFile(const TRef<IInstanceData>& iInstance, std::string& oFilename) {
  TFileDialogRequest request;
  request.Title = Tr("Open Playlist");
  request.Filters = SplitFileFilter(GetPlaylistImportFilterString(iInstance));
  // An instance that is not an ITarvokInstance leaves the request's directory as it was.
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance))
    request.Directory = GetDefaultDirectory(instance, ddAddPlaylistBrowser);
  const TFileDialogAnswer answer = RunFileDialog(request);
  // An accepted dialog without a file counts as cancelled, and oFilename stays untouched.
  if (!answer.Accepted || answer.Files.empty()) return false;
  oFilename = answer.Files.front();
  return true;
}

void TPlaylistFileBrowserForm::Reload() {
  if (fFilename.empty()) return;
  // Each load takes the next number: if load 1 is still reading when Reload runs again,
  // fGeneration becomes 2, and LoadDone ignores the answer that carries 1.
  const int generation = ++fGeneration;
  // A load still under way is told to stop; its answer carries an old generation and is dropped.
  if (fProgress) fProgress->Cancel();
  // Every load has an indicator of its own, so cancelling the earlier one does not stop this one.
  fProgress = MakeRef<TDummyProgressIndicator>();
  // The worker fills a separate playlist that no view shows, so the GUI thread never displays a
  // list that is being changed on another thread.
  TRef<IPlaylist> content = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  SetLoading(true);
  TRef<IProgressIndicator> progress(fProgress.Get());
  // The worker gets its own copies of the name and the indicator reference, and so does not read
  // members that the GUI thread may change meanwhile.
  const std::string filename = fFilename;
  RunOnWorker([this, generation, content, progress, filename] {
    std::string error;
    try {
      content->LoadFromFileEx(filename, nullptr, progress);
    } catch (const std::exception& e) {
      error = e.what();
      // LoadDone takes an empty text as success, so an exception without a message needs some text
      // to count as a failure.
      if (error.empty()) error = Tr("Unknown error");
    }
    // The form waits for this worker before it goes, so it is still there; a call for a form that has
    // gone meanwhile is dropped.
    RunOnGuiThread(this, [this, generation, content, error] { LoadDone(generation, content, error); });
  }, &fPool);
}

void TPlaylistFileBrowserForm::LoadDone(int iGeneration, const TRef<IPlaylist>& iContent, const std::string& iError) {
  // Leaves before touching fProgress or the label, which by now belong to the newer load.
  if (iGeneration != fGeneration) return;
  fProgress = nullptr;
  SetLoading(false);
  if (!iError.empty()) {
    fPlaylist->Clear();
    const std::string text = Format(Tr("The playlist file \"%s\" could not be loaded:\n%s"), fFilename.c_str(),
                                    iError.c_str());
    // Emitted before the dialog opens, so listeners hear of the failure first.
    emit loaded(QString::fromStdString(text));
    MessageDialogEx(text, TMsgDlgType::Error, "", 0, 0, {Tr("OK")}, this);
    return;
  }
  // The loaded playlist becomes the one shown: nobody else holds either, and copying a large list
  // into the old one would stall the GUI thread.
  fPlaylist = iContent;
  // The view still refers to the previous playlist, so it has to be given the new one explicitly.
  PlaylistView()->AssignList(TRef<IBaseList>(fPlaylist.Get()));
  emit loaded(QString());
}

void TPlaylistFileBrowserForm::SetLoading(bool iValue) {
  fLoading = iValue;
  // The flag is set even while there is no label yet; only the display part is skipped.
  if (!fLoadingLabel) return;
  if (iValue) {
    fLoadingLabel->setGeometry(PlaylistView()->viewport()->rect());
    fLoadingLabel->show();
    // Puts the label above any other child of the viewport.
    fLoadingLabel->raise();
  } else {
    fLoadingLabel->hide();
  }
}

bool TPlaylistFileBrowserForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  // "Loading…" covers the list however it is sized.
  if (fLoadingLabel && iEvent->type() == QEvent::Resize && iWatched == PlaylistView()->viewport())
    fLoadingLabel->setGeometry(PlaylistView()->viewport()->rect());
  // The resize is only observed, not consumed, so the viewport still handles it.
  return TBasePlaylistBrowserForm::eventFilter(iWatched, iEvent);
}

TRef<ISXMLNode> TPlaylistFileBrowserForm::SaveAsXML(const TRef<ISXMLDocument>& iDocument) {
  TRef<ISXMLNode> node = TBasePlaylistBrowserForm::SaveAsXML(iDocument);
  // Stored under the attribute name that the XML constructor reads, so a saved browser opens the
  // same file again.
  node->SetAttribute("Filename", fFilename);
  return node;
}

// ---- TRecycleBinBrowserForm ---------------------------------------------------------------------

void TRecycleBinBrowserForm::AfterConstruction() {
  TRef<IRecycleBinPlaylist> bin;
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) bin = instance->GetRecycleBin();
  // The bin itself is shown, not a copy. Without one, an empty playlist stands in, so the base
  // still has a list to assign.
  if (bin)
    fPlaylist = TRef<IPlaylist>(bin.Get());
  else
    fPlaylist = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  TBasePlaylistBrowserForm::AfterConstruction();
  using namespace text_playlist_view;
  TTextPlaylistTreeView* view = PlaylistView();
  // Must follow the inherited step, which sets options that include item editing; this call
  // replaces them.
  view->SetPlaylistOptions({poDragSource, poSorting});
  view->UseColumns({colTime, colTitle});
  // The callback holds its own reference to the playlist and so does not need to reach through the
  // form.
  TRef<IPlaylist> list = fPlaylist;
  view->SetOnGetTimeValue([list](TTextPlaylistTreeView*, const TRef<IPlaylistItem>& iItem, double& ioValue) {
    TRef<IPlaylistItemMetadata> metadata = list->GetMetadataOfItem(iItem);
    const double started = metadata ? metadata->GetStartTime(sttStarted) : -1.0;
    // An item without metadata counts as -1.0 and so becomes -3.0, which shows as blank. A start
    // time of exactly 0 is not negative and is shown as a time.
    ioValue = started < 0 ? kNoTimeShown : started;
  });
}

}  // namespace tarvok::gui
