// The item editor window and the extra-PFL windows of the players.
#include "gui/items/edit_item_form.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/messages.h"
#include "classes/remote_controller.h"
#include "engine/source_control.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/base/translated_text.h"
#include "gui/items/edit_item_page.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/sync_annotations.h"
#include "platform/translate.h"
#include "playlist/database.h"
#include "playlist/file_playlist_item.h"
#include "playlist/file_type_handlers.h"
#include "playlist/playlist_item.h"
#include "playlist/templates.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Edits a playlist item in a tabbed window that works on clones. LoadItem clones the item and its
// metadata, the pages edit the clones, and ApplyChanges copies them back to the originals on OK,
// previous or next. Exports and re-reads act on the clone too, the slower ones on a worker thread
// with a further copy whose outcome is handled on the GUI thread. Preview playback runs through
// one source control, made on demand, shared with the pages and dropped before tags are written or
// another item is loaded. DoProcessMessage reacts to the clone, the source control and remote
// commands. Open windows are kept in one list, which the extra-PFL functions search by item.
constexpr const char* kDialogSection = "EditPlaylistItemDialog";
// DeclareCueEditorOutput adds the playback node under this ID and EnsurePFLSourceControl asks for
// the device by it, so both must use the same text.
constexpr const char* kCueEditorOutput = "CueEditor";

// The pointers do not own the forms. A form enters the list near the end of AfterConstruction and
// leaves it in BeforeDestruction, so one whose setup failed earlier is not found here.
std::vector<TEditPlaylistItemForm*>& EditorList() {
  static std::vector<TEditPlaylistItemForm*> list;
  return list;
}

TRef<IConfiguration> ItemEditorConfig(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (!instance) throw EMessage("The item editor needs the instance's configuration");
  return instance->GetConfig();
}

// The item must support ISerializable, because the result of that query is used without a check.
TRef<IPlaylistItem> CloneItem(const TRef<IPlaylistItem>& iItem) {
  return Supports<IPlaylistItem>(Supports<ISerializable>(iItem)->Clone());
}

void SetIcon(QToolButton* iButton, const char* iName) {
  try {
    SetPngSpeedButtonImage(iButton, iName);
  } catch (const EMessage&) {
    // Without the image store the button keeps its text.
  }
}

}  // namespace

// Can be called again at no cost: a node that is already there is left with its present settings.
// Without an instance or a device configuration it does nothing.
void DeclareCueEditorOutput(const TRef<ITarvokInstance>& iInstance) {
  TRef<IAudioDeviceConfig> config = iInstance ? iInstance->GetDeviceConfig() : nullptr;
  if (!config) return;
  for (int32_t i = 0, n = config->GetNodeCount(); i < n; ++i) {
    const TAudioDeviceNodeInfo node = config->GetNode(i);
    if (node.DeviceType == TAudioDeviceType::adtPlayback && node.ID == kCueEditorOutput) return;
  }
  config->AddNode(TAudioDeviceType::adtPlayback, kCueEditorOutput, "DefaultPFL", "PFL\\Cue Editor",
                  IPlaybackDevice::IID, true);
}

const std::vector<TEditPlaylistItemForm*>& OpenItemEditors() { return EditorList(); }

// ---- construction --------------------------------------------------------------------------------

TEditPlaylistItemForm::TEditPlaylistItemForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                             const TRef<IPlaylistItem>& iInitialItem,
                                             const TRef<ISerializable>& iInitialMetadata,
                                             TEditPlaylistItemOpenMode iOpenMode, bool iEndMon, bool iReadOnly,
                                             bool iAllowPrevNext)
    : TBaseInstanceDialog(iOwner, iInstance),
      fInitialItem(iInitialItem),
      fInitialMetadata(iInitialMetadata),
      fOpenMode(iOpenMode),
      fEndMon(iEndMon),
      fReadOnly(iReadOnly),
      fAllowPrevNext(iAllowPrevNext) {
  setObjectName("EditPlaylistItemForm");
  setWindowTitle("Edit Playlist Item");
  setFixedWidth(764);
  setMinimumHeight(532);
  resize(764, 532);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(4, 4, 4, 4);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  main->addWidget(pcMain, 1);

  auto* bottom = new QHBoxLayout();
  main->addLayout(bottom);
  pnlPlayback = new QWidget(this);
  auto* playback = new QHBoxLayout(pnlPlayback);
  playback->setContentsMargins(0, 0, 0, 0);
  btnPlay = new QToolButton(pnlPlayback);
  btnPlay->setToolTip("Start/Pause playback");
  tbPosition = new QSlider(Qt::Horizontal, pnlPlayback);
  // The slider counts thousandths of the duration. PlaybackTick writes positions up to 1000 and
  // SeekTo caps its input at 1000, so the extra last step also means the end.
  tbPosition->setRange(0, 1001);
  tbPosition->setPageStep(10);
  tbPosition->setTickInterval(10);
  tbPosition->setTickPosition(QSlider::TicksBelow);
  tbPosition->setMinimumWidth(220);
  btnEndMon = new QToolButton(pnlPlayback);
  btnEndMon->setText("END MON");
  btnEndMon->setToolTip("END MON");
  playback->addWidget(btnPlay);
  playback->addWidget(tbPosition, 1);
  playback->addWidget(btnEndMon);
  bottom->addWidget(pnlPlayback, 1);

  btnOK = new QPushButton("OK", this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnExport = new QPushButton("Export...", this);
  for (QPushButton* b : {btnOK, btnCancel, btnExport}) {
    b->setFixedSize(90, 25);
    // Without auto-default, Enter stays with OK instead of following the focus to one of the other
    // buttons.
    b->setAutoDefault(false);
    bottom->addWidget(b);
  }
  btnOK->setDefault(true);

  pnlPrevNext = new QWidget(this);
  auto* prevNext = new QHBoxLayout(pnlPrevNext);
  prevNext->setContentsMargins(0, 0, 0, 0);
  btnPrevious = new QToolButton(pnlPrevNext);
  btnNext = new QToolButton(pnlPrevNext);
  auto* alPrevious = new QAction(this);
  alPrevious->setToolTip("Save and go to previous item");
  alPrevious->setShortcut(QKeySequence("Ctrl+P"));
  auto* alNext = new QAction(this);
  alNext->setToolTip("Save and go to next item");
  alNext->setShortcut(QKeySequence("Ctrl+N"));
  // Adding the actions to the form makes their shortcuts work in the window. The two buttons
  // trigger the same actions, so keys and clicks take one path.
  addAction(alPrevious);
  addAction(alNext);
  btnPrevious->setToolTip(alPrevious->toolTip());
  btnNext->setToolTip(alNext->toolTip());
  prevNext->addWidget(btnPrevious);
  prevNext->addWidget(btnNext);
  bottom->addWidget(pnlPrevNext);

  mnuExport = new QMenu(this);
  // The captions must keep the order of TExportEntry, since the loop index is both the place in
  // fExportActions and the entry handed to RunExport.
  const char* const captions[eeCount] = {"Export to File Tag", "Export to MMD File", "Export to Database",
                                         "Re-read File Tag",   "Re-read MMD File",   "Re-read from Database"};
  for (int e = 0; e < eeCount; ++e) {
    if (e == eeReReadTag) mnuExport->addSeparator();
    fExportActions[e] = mnuExport->addAction(captions[e]);
    connect(fExportActions[e], &QAction::triggered, this, [this, e] { RunExport(static_cast<TExportEntry>(e)); });
  }

  timExportButton = new QTimer(this);
  timExportButton->setInterval(1000);
  connect(timExportButton, &QTimer::timeout, this, [this] {
    // The timer repeats by nature, so it is stopped after one tick; FlashExportDone starts it
    // again when the caption next changes.
    timExportButton->stop();
    btnExport->setText(TrQ("Export..."));
  });
  timPlayback = new QTimer(this);
  timPlayback->setInterval(100);
  connect(timPlayback, &QTimer::timeout, this, [this] { PlaybackTick(); });

  connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded([this] { OkClick(); }, this); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
  connect(btnExport, &QPushButton::clicked, this,
          [this] { mnuExport->popup(btnExport->mapToGlobal(QPoint(0, btnExport->height()))); });
  connect(alPrevious, &QAction::triggered, this, [this] { RunGuarded([this] { PreviousClick(); }, this); });
  connect(alNext, &QAction::triggered, this, [this] { RunGuarded([this] { NextClick(); }, this); });
  connect(btnPrevious, &QToolButton::clicked, alPrevious, &QAction::trigger);
  connect(btnNext, &QToolButton::clicked, alNext, &QAction::trigger);
  connect(btnPlay, &QToolButton::clicked, this, [this] { RunGuarded([this] { PlayPauseClick(); }, this); });
  connect(btnEndMon, &QToolButton::clicked, this, [this] { RunGuarded([this] { EndMonClick(); }, this); });
  // valueChanged also fires when the code moves the slider, which is why SeekTo looks at
  // fDontSeek.
  connect(tbPosition, &QSlider::valueChanged, this, [this](int iValue) { RunGuarded([&] { SeekTo(iValue); }, this); });
}

TEditPlaylistItemForm::~TEditPlaylistItemForm() = default;

// The order matters: the pages must exist before LoadItem can fill them, and the clone made by
// LoadItem must exist before playback can start. The form joins the list of open editors after
// that.
void TEditPlaylistItemForm::AfterConstruction() {
  TBaseInstanceDialog::AfterConstruction();
  SetIcon(btnEndMon, "player_end");
  SetIcon(btnPrevious, "1leftarrow");
  SetIcon(btnNext, "1rightarrow");
  SetIcon(btnPlay, "player_play");
  IConfiguration& config = *ItemEditorConfig(fInstance);
  const std::string remembered = config.ReadString(ccPreferences, kDialogSection, "ActivePage", "");

  CreatePages();
  // The remembered tab is matched by page class ID, not by index, so it survives added or
  // reordered pages. If that class is gone, the selection stays as it is.
  for (size_t i = 0; i < fPages.size(); ++i)
    if (fOpenMode == omDefault && fPageClasses[i].ID == remembered) pcMain->setCurrentIndex(static_cast<int>(i));

  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  const TTarvokFeatures features = instance ? instance->GetFeatures() : kDefaultFeatures;
  fExportActions[eeTag]->setVisible((features & Bit(mfSaveToTag)) != 0);
  fExportActions[eeMMD]->setVisible((features & Bit(mfSaveToMMD)) != 0);
  fExportActions[eeDatabase]->setVisible((features & Bit(mfSaveToDatabase)) != 0);
  // Without a single export feature the whole button goes, and the re-read entries of its menu
  // with it.
  btnExport->setVisible((features & (Bit(mfSaveToTag) | Bit(mfSaveToMMD) | Bit(mfSaveToDatabase))) != 0);
  pnlPrevNext->setVisible(fAllowPrevNext);
  for (QWidget* w : {static_cast<QWidget*>(btnOK), static_cast<QWidget*>(btnPrevious), static_cast<QWidget*>(btnNext)})
    w->setEnabled(!fReadOnly);
  // Disabling the buttons is not enough in read-only mode, because the shortcuts belong to the
  // actions.
  for (QAction* a : actions()) a->setEnabled(!fReadOnly);

  LoadItem(fInitialItem, fInitialMetadata);

  // Playback uses the clone. A failure to start it is reported in a message and the window still
  // opens for editing.
  if (fOpenMode == omPlayback && fClonedItem && fClonedItem->IsPlayable()) {
    try {
      EnsurePFLSourceControl();
      if (fClonedItem->GetCapabilities().Contains(picCueable) && fEndMon)
        fSourceControl->EndMon(10);
      else
        fSourceControl->Play();
      // Brings up the first visible page that declares itself fit for playback; if there is none,
      // the current tab stays.
      for (size_t i = 0; i < fPages.size(); ++i)
        if (pcMain->isTabVisible(static_cast<int>(i)) &&
            dynamic_cast<IDefaultPlaybackEditPlaylistItemPage*>(fPages[i]) != nullptr) {
          pcMain->setCurrentIndex(static_cast<int>(i));
          break;
        }
    } catch (const std::exception& e) {
      MessageDialogEx(Format(Tr("Error starting playback: %s"), e.what()), TMsgDlgType::Error, "", 0, 0,
                      {Tr("OK")}, this);
    }
  }

  UpdatePlaybackControls();
  // The width is fixed, so the height alone is remembered. With nothing stored, the present height
  // is kept.
  resize(width(), config.ReadInteger(ccPreferences, kDialogSection, "Height", height()));
  EditorList().push_back(this);
  if (instance)
    if (TRef<IRemoteController> remotes = instance->GetRemoteController()) fMessageQueue->BeginObserve(remotes.Get());
  // showEvent selects this tab once more on the first show.
  fActivePage = pcMain->currentIndex();
  fFirstShow = true;
  timPlayback->start();
}

void TEditPlaylistItemForm::CreatePages() {
  for (const TRef<IFactoryClass>& c : fInstance->GetFactory()->GetClasses(IEditPlaylistItemPageAdapter::IID)) {
    TRef<IEditPlaylistItemPageAdapter> adapter = Supports<IEditPlaylistItemPageAdapter>(c);
    if (!adapter) continue;
    // The widget has no parent yet, so one that turns out not to be an editor page must be deleted
    // here.
    QWidget* widget = adapter->CreateForm(nullptr, fInstance);
    auto* page = dynamic_cast<TBaseEditPlaylistItemPageForm*>(widget);
    if (page == nullptr) {
      delete widget;
      continue;
    }
    const TPageClass info{c->GetClassID(), c->GetClassDescription(), c->GetClassPriority()};
    // Inserts by rising priority, and equal priorities keep the factory's order. Priorities 10,
    // 30, 20 arriving in turn end as 10, 20, 30, because the third stops in front of the 30.
    // fPages and fPageClasses get the same position and must stay parallel.
    size_t at = 0;
    while (at < fPages.size() && fPageClasses[at].Priority < info.Priority) ++at;
    fPages.insert(fPages.begin() + static_cast<std::ptrdiff_t>(at), page);
    fPageClasses.insert(fPageClasses.begin() + static_cast<std::ptrdiff_t>(at), info);
  }
  // Tabs are added once the sorting is finished, so that tab i shows fPages[i]. ShowPages and the
  // saving of the active page depend on that match.
  for (size_t i = 0; i < fPages.size(); ++i) {
    TBaseEditPlaylistItemPageForm* page = fPages[i];
    auto* sheet = new QWidget();
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    page->setParent(sheet);
    layout->addWidget(page);
    pcMain->addTab(sheet, QString::fromStdString(Tr(fPageClasses[i].Description)));
    fSheets.push_back(sheet);
    page->OnWantSourceControl = [this] { EnsurePFLSourceControl(); };
    // Makes the preview on first use. The result is still null when no item is loaded, since
    // EnsurePFLSourceControl then creates nothing.
    page->OnGetPFLSourceControl = [this] {
      if (!fSourceControl) EnsurePFLSourceControl();
      return fSourceControl;
    };
    page->show();
  }
}

// Clearing fAlive first tells a worker result still waiting for the GUI thread that the form is
// gone. The preview is then released before the pages, the pages let go of the item before they
// are deleted, and the base step comes last.
void TEditPlaylistItemForm::BeforeDestruction() {
  *fAlive = false;
  timPlayback->stop();
  // Runs while the pages, the item and the preview still exist, so the handler can use the form.
  if (OnRelease) OnRelease(*this);
  IConfiguration& config = *ItemEditorConfig(fInstance);
  config.WriteInteger(ccPreferences, kDialogSection, "Height", height());
  const int current = pcMain->currentIndex();
  // Other open modes choose their own tab, so they do not overwrite the page remembered for normal
  // editing.
  if (fOpenMode == omDefault && current >= 0 && current < static_cast<int>(fPageClasses.size()))
    config.WriteString(ccPreferences, kDialogSection, "ActivePage", fPageClasses[current].ID);
  ReleasePFLSourceControl();
  for (TBaseEditPlaylistItemPageForm* page : fPages) page->ReleaseItem();
  // The page is a child of its sheet and goes with it, which is why fPages is just cleared
  // afterwards.
  for (QWidget* sheet : fSheets) delete sheet;
  fPages.clear();
  fSheets.clear();
  auto& list = EditorList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (fMessageQueue) {
    if (fClonedItem) fMessageQueue->EndObserve(Supports<IObservable>(fClonedItem).Get());
    if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
      if (TRef<IRemoteController> remotes = instance->GetRemoteController()) fMessageQueue->EndObserve(remotes.Get());
  }
  TBaseInstanceDialog::BeforeDestruction();
}

void TEditPlaylistItemForm::showEvent(QShowEvent* iEvent) {
  TBaseInstanceDialog::showEvent(iEvent);
  // Later shows leave the tab the user has chosen.
  if (fFirstShow) {
    fFirstShow = false;
    pcMain->setCurrentIndex(fActivePage);
  }
}

void TEditPlaylistItemForm::Show() {
  // From here the form frees itself when closed. Close and CancelClick test this attribute to tell
  // this use from a modal one, where the caller keeps the form.
  setAttribute(Qt::WA_DeleteOnClose);
  show();
}

int TEditPlaylistItemForm::ShowModal() { return exec() == QDialog::Accepted ? 1 : 0; }

// ---- the item ------------------------------------------------------------------------------------

void TEditPlaylistItemForm::LoadItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) {
  // The preview plays the old clone, so it has to go first. EnsurePFLSourceControl keeps an
  // existing control, and leaving it would make the next item play the previous one.
  ReleasePFLSourceControl();
  if (fClonedItem) {
    // Observation ends while the reference is still held, since the observable is reached through
    // it.
    fMessageQueue->EndObserve(Supports<IObservable>(fClonedItem).Get());
    fClonedItem = nullptr;
  }
  if (fClonedMetadata) {
    if (TRef<IObservable> observable = Supports<IObservable>(fClonedMetadata))
      fMessageQueue->EndObserve(observable.Get());
    fClonedMetadata = nullptr;
  }
  fItem = iItem;
  fMetadata = iMetadata;
  // With a null item there is no clone: the pages are hidden, playback is hidden and ApplyChanges
  // returns false.
  if (fItem) {
    fClonedItem = CloneItem(fItem);
    fMessageQueue->BeginObserve(Supports<IObservable>(fClonedItem).Get());
  }
  if (fMetadata) {
    fClonedMetadata = fMetadata->Clone();
    // Metadata need not be observable, unlike the item, whose observable is used without a check.
    if (TRef<IObservable> observable = Supports<IObservable>(fClonedMetadata))
      fMessageQueue->BeginObserve(observable.Get());
  }
  ShowPages();
  fDatabase = nullptr;
  // The lookup uses the ID stored in the item. An item without one, or one whose database is not
  // in the list, leaves fDatabase null, which disables the database entries.
  if (fItem && !fItem->GetDatabase().empty())
    if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
      if (TRef<IDatabaseList> databases = instance->GetDatabases())
        fDatabase = databases->FindByUniqueID(fItem->GetDatabase());
  UpdateExportEntries();
  pnlPlayback->setVisible(fItem && fItem->IsPlayable());
  UpdateCaption();
  UpdatePlaybackControls();
}

// Also called after a re-read, so that the pages show the changed clone. Whether a page fits is
// asked about the originals; it is then given the clones to edit and the originals beside them.
void TEditPlaylistItemForm::ShowPages() {
  const int current = pcMain->currentIndex();
  for (size_t i = 0; i < fPages.size(); ++i) {
    TBaseEditPlaylistItemPageForm* page = fPages[i];
    const bool supported = fItem && page->SupportsItem(fItem, fMetadata);
    pcMain->setTabVisible(static_cast<int>(i), supported);
    if (supported)
      page->LoadItem(fClonedItem, fClonedMetadata, fItem, fMetadata);
    else
      page->ReleaseItem();
  }
  // If the current tab has just been hidden, the first tab is selected instead.
  if (current < 0 || !pcMain->isTabVisible(current)) pcMain->setCurrentIndex(0);
}

// Decides whether ReReadTag and ReReadMMD read directly or on a worker. An item that is not a file
// gives false.
bool TEditPlaylistItemForm::IsLocalFileItem() const {
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(fClonedItem);
  return file && GetFilenameKind(file->GetFilename()) == fltLocal;
}

void TEditPlaylistItemForm::UpdateExportEntries() {
  bool tag = false, mmd = false;
  if (IsLocalFileItem()) {
    mmd = true;
    try {
      TRef<IFileTypeHandler> handler = Supports<IFilePlaylistItem>(fClonedItem)->GetFileTypeHandler();
      // Finding the handler can fail with an EMessage, for instance from the lookup itself; the
      // tag entry is then disabled and the window goes on.
      tag = handler && handler->GetCapabilities().Contains(fthcWriteTags);
    } catch (const EMessage&) {
      tag = false;
    }
  }
  const bool isFile = fClonedItem && fClonedItem->IsFile();
  const bool updatable = fDatabase && fDatabase->GetCapabilities().Contains(dcUpdateItem);
  fExportActions[eeTag]->setEnabled(tag);
  fExportActions[eeMMD]->setEnabled(mmd);
  // fWorkerBusy disables the entries that could start a second worker, and below also the button.
  // RunOnWorker calls this method when it sets the flag and again after clearing it.
  fExportActions[eeDatabase]->setEnabled(updatable && !fWorkerBusy);
  fExportActions[eeReReadTag]->setEnabled(isFile && !fWorkerBusy);
  fExportActions[eeReReadMMD]->setEnabled(isFile && !fWorkerBusy);
  fExportActions[eeReReadDatabase]->setEnabled(fDatabase && !fWorkerBusy);
  bool any = false;
  for (QAction* a : fExportActions) any = any || a->isEnabled();
  btnExport->setEnabled(any && !fWorkerBusy);
}

void TEditPlaylistItemForm::UpdateCaption() {
  setWindowTitle(fClonedItem ? QString::fromStdString(FormatArtistTitle(fClonedItem)) : TrQ("Edit Playlist Item"));
}

// Uses the same test as ShowPages, so pages that were released and hold no item are not asked to
// save.
void TEditPlaylistItemForm::WritePagesToClone() {
  for (TBaseEditPlaylistItemPageForm* page : fPages)
    if (fItem && page->SupportsItem(fItem, fMetadata)) page->SaveItem();
}

bool TEditPlaylistItemForm::ApplyChanges() {
  if (!fItem) return false;
  // Page input goes into the clone first, so the check below judges what is on the screen and a
  // cancelled warning leaves the originals unchanged.
  WritePagesToClone();
  TRef<IStrings> warnings = fClonedItem->ConsistencyCheck();
  if (warnings && warnings->GetCount() > 0) {
    std::string text;
    for (int i = 0; i < warnings->GetCount(); ++i) text += (i > 0 ? "\n" : "") + warnings->GetItem(i);
    // The result is the index of the chosen button: 0 is Ignore, and anything else stops the save.
    if (MessageDialogEx(text, TMsgDlgType::Warning, Tr("Warnings"), 1, 1, {Tr("Ignore"), Tr("Cancel")}, this) != 0)
      return false;
  }
  // Assigns into the existing objects rather than replacing them, so whoever else holds the item
  // sees the new content.
  Supports<ISerializable>(fItem)->Assign(Supports<ISerializable>(fClonedItem));
  if (fMetadata && fClonedMetadata) fMetadata->Assign(fClonedMetadata);
  // Without an OnSave handler the save counts as successful. A handler that clears the flag keeps
  // the window open, but the originals have been changed by then and the message below is still
  // sent.
  bool success = true;
  if (OnSave) OnSave(*this, success);
  fInstance->GetMessageDispatcher()->BroadcastMessage(
      MakeRef<TBaseMessage>("AFTEREDITPLAYLISTITEM", TObjectID(0), std::initializer_list<Variant>{Variant(fItem)}));
  return success;
}

// ---- buttons -------------------------------------------------------------------------------------

void TEditPlaylistItemForm::Close() {
  if (isModal() || !testAttribute(Qt::WA_DeleteOnClose)) {
    QDialog::accept();
  } else {
    QDialog::accept();
    // The deletion waits for the event loop, so the click or message handler that led here can
    // finish on a live form.
    deleteLater();
  }
}

void TEditPlaylistItemForm::OkClick() {
  // The disabled button is not the sole way in: the remote command EXTRAPFL SAVE calls this
  // directly, so read-only has to be checked here too.
  if (fReadOnly) return;
  if (ApplyChanges()) Close();
}

void TEditPlaylistItemForm::CancelClick() {
  // Names the base class on purpose. A plain reject() would reach the override below, which calls
  // CancelClick again without end.
  QDialog::reject();
  if (!isModal() && testAttribute(Qt::WA_DeleteOnClose)) deleteLater();
}

// Escape and the window's close button end in QDialog's reject, so both take the same path as
// Cancel.
void TEditPlaylistItemForm::reject() { CancelClick(); }

void TEditPlaylistItemForm::PreviousClick() {
  if (fReadOnly) return;
  // The handler runs only after a successful save, so a cancelled warning or a failed OnSave stays
  // on this item.
  if (ApplyChanges() && OnLoadPrevious) OnLoadPrevious(*this);
}

void TEditPlaylistItemForm::NextClick() {
  if (fReadOnly) return;
  if (ApplyChanges() && OnLoadNext) OnLoadNext(*this);
}

// ---- export and re-read --------------------------------------------------------------------------

void TEditPlaylistItemForm::RunExport(TExportEntry iEntry) {
  // Remote commands come here without going through the menu, so a disabled entry has to be
  // refused here as well.
  if (!fExportActions[iEntry]->isEnabled() || !fClonedItem) return;
  RunGuarded(
      [&] {
        switch (iEntry) {
          case eeTag:
            ExportToTag();
            break;
          case eeMMD:
            // Writes the page input first, so the export holds what the user sees although the
            // original item has not been saved.
            WritePagesToClone();
            Supports<IFilePlaylistItem>(fClonedItem)->SaveMMD();
            FlashExportDone();
            break;
          case eeDatabase: {
            WritePagesToClone();
            // A local reference is captured, so the worker keeps this database even if LoadItem
            // changes fDatabase meanwhile.
            TRef<IDatabase> database = fDatabase;
            RunOnWorker([database](const TRef<IPlaylistItem>& ioCopy) { database->SavePlaylistItem(ioCopy); },
                        [this](const TRef<IPlaylistItem>&) { FlashExportDone(); });
            break;
          }
          case eeReReadTag:
            ReReadTag();
            break;
          case eeReReadMMD:
            ReReadMMD();
            break;
          case eeReReadDatabase: {
            TRef<IDatabase> database = fDatabase;
            // Read here on the GUI thread and passed along as a string, so the worker does not
            // touch the item.
            const std::string id = fItem->GetDatabaseID();
            RunOnWorker(
                [database, id](const TRef<IPlaylistItem>& ioCopy) {
                  Supports<ISerializable>(ioCopy)->Assign(Supports<ISerializable>(database->CreatePlaylistItem(id)));
                },
                [this](const TRef<IPlaylistItem>& iCopy) {
                  // The result goes into the clone, not the original, so Cancel can still discard
                  // a re-read.
                  Supports<ISerializable>(fClonedItem)->Assign(Supports<ISerializable>(iCopy));
                  ShowPages();
                });
            break;
          }
          case eeCount:
            break;
        }
      },
      this);
}

void TEditPlaylistItemForm::ExportToTag() {
  WritePagesToClone();
  // State and position are read before the release, because they are gone with the control. A
  // preview that was paused or fading is not started again afterwards.
  const bool wasPlaying = fSourceControl && fSourceControl->GetState() == scsPlaying;
  const bool cueable = fSourceControl && fSourceControl->IsCueable();
  const TTimeValue position = cueable ? fSourceControl->GetPosition() : 0;
  // Also makes the pages let go of the file, so that the editor does not hold it open during the
  // write.
  ReleasePFLSourceControl();
  const auto resume = [&] {
    if (!wasPlaying) return;
    // The old control was dropped, so a new one is made. The position is set before Play,
    // otherwise the start of the file would be heard first.
    EnsurePFLSourceControl();
    if (cueable) fSourceControl->SetPosition(position);
    fSourceControl->Play();
    UpdatePlaybackControls();
  };
  try {
    Supports<IFilePlaylistItem>(fClonedItem)->GetFileTypeHandler()->WriteTags();
  } catch (...) {
    // Playback comes back after a failed write too, and the error then goes on to the caller.
    resume();
    throw;
  }
  FlashExportDone();
  resume();
}

// Reads the tags into iItem, keeping its database reference.
static void ReadTagsInto(const TRef<IPlaylistItem>& iItem) {
  const std::string database = iItem->GetDatabase(), id = iItem->GetDatabaseID();
  TRef<IFileTypeHandler> handler = Supports<IFilePlaylistItem>(iItem)->GetFileTypeHandler();
  const TFileTypeHandlerCapabilities capabilities = handler->GetCapabilities();
  bool read = false;
  // Native tags are the fallback: they are read when the handler cannot read the normal ones or
  // when ReadTags returns false.
  if (capabilities.Contains(fthcReadTags)) read = handler->ReadTags();
  if (!read && capabilities.Contains(fthcReadNativeTags)) handler->ReadNativeTags();
  iItem->SetDatabase(database);
  iItem->SetDatabaseID(id);
}

// Loading can overwrite the database reference, so it is saved first and put back afterwards, as
// in ReadTagsInto.
static void ReadMMDInto(const TRef<IPlaylistItem>& iItem) {
  const std::string database = iItem->GetDatabase(), id = iItem->GetDatabaseID();
  Supports<IFilePlaylistItem>(iItem)->LoadMMD();
  iItem->SetDatabase(database);
  iItem->SetDatabaseID(id);
}

void TEditPlaylistItemForm::ReReadTag() {
  // A local file is read at once on the GUI thread, straight into the clone. Other files go to a
  // worker, so that a slow source does not block the window.
  if (IsLocalFileItem()) {
    ReadTagsInto(fClonedItem);
    ShowPages();
    return;
  }
  RunOnWorker([](const TRef<IPlaylistItem>& ioCopy) { ReadTagsInto(ioCopy); },
              [this](const TRef<IPlaylistItem>& iCopy) {
                Supports<ISerializable>(fClonedItem)->Assign(Supports<ISerializable>(iCopy));
                ShowPages();
              });
}

void TEditPlaylistItemForm::ReReadMMD() {
  // Makes the same choice as ReReadTag: local files directly, others on a worker whose copy is
  // then assigned to the clone.
  if (IsLocalFileItem()) {
    ReadMMDInto(fClonedItem);
    ShowPages();
    return;
  }
  RunOnWorker([](const TRef<IPlaylistItem>& ioCopy) { ReadMMDInto(ioCopy); },
              [this](const TRef<IPlaylistItem>& iCopy) {
                Supports<ISerializable>(fClonedItem)->Assign(Supports<ISerializable>(iCopy));
                ShowPages();
              });
}

void TEditPlaylistItemForm::RunOnWorker(std::function<void(const TRef<IPlaylistItem>& ioCopy)> iWork,
                                        std::function<void(const TRef<IPlaylistItem>& iCopy)> iDone) {
  // The worker gets its own copy, so the pages can go on using the clone in the meantime. iWork
  // runs on the pool thread with that copy, and iDone later on the GUI thread with the same one.
  TRef<IPlaylistItem> copy = CloneItem(fClonedItem);
  fWorkerBusy = true;
  UpdateExportEntries();
  // The shared flag outlives the form. The raw form pointer beside it may be used only after the
  // flag has been read on the GUI thread.
  std::shared_ptr<bool> alive = fAlive;
  TEditPlaylistItemForm* form = this;
  // Qt's pool hands the task over out of ThreadSanitizer's sight, so the hand-over is declared once
  // the task is built. The token is a fixed address: reading one out of the task would itself race
  // with the hand-over.
  static const char sToWorker = 0;
  std::function<void()> task = [copy, alive, form, work = std::move(iWork), done = std::move(iDone)] {
    ReceiveHandOver(&sToWorker);
    std::string error;
    // No exception may leave a pool task, so the error travels to the GUI thread as text. An empty
    // text means success.
    try {
      work(copy);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "Unknown error";
    }
    RunOnGuiThread([copy, alive, form, error, done] {
      // Checked on the GUI thread, where the form is also destroyed, so the form cannot vanish
      // between this test and the lines after it.
      if (!*alive) return;
      // Reset before the error message and before done, so the entries come back whichever way the
      // work ended.
      form->fWorkerBusy = false;
      form->UpdateExportEntries();
      if (!error.empty()) {
        MessageDialogEx(error, TMsgDlgType::Error, "", 0, 0, {Tr("OK")}, form);
        return;
      }
      RunGuarded([&] { done(copy); }, form);
    });
  };
  // Must come before start, since a pool thread may pick up the task immediately.
  PublishHandOver(&sToWorker);
  QThreadPool::globalInstance()->start(std::move(task));
}

void TEditPlaylistItemForm::FlashExportDone() {
  btnExport->setText(TrQ("Done"));
  // Starting a running timer restarts it, so a second export shows its caption for a full second
  // again.
  timExportButton->start();
}

// ---- preview -------------------------------------------------------------------------------------

void TEditPlaylistItemForm::EnsurePFLSourceControl() {
  // An existing control is kept, which lets callers use this freely before playing. Without an
  // item nothing is made, so callers test fSourceControl afterwards.
  if (!fSourceControl && fClonedItem) {
    TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
    if (!instance) throw EMessage("No instance");
    // The node has to be declared before the device is requested by its ID in the lines below.
    DeclareCueEditorOutput(instance);
    TRef<IAudioDeviceConfig> config = instance->GetDeviceConfig();
    TRef<IPlaybackDevice> device = config ? config->GetPlaybackDevice(kCueEditorOutput) : nullptr;
    if (!device) throw EMessage(Tr("No playback device for the cue editor"));
    TRef<ISourceControl> control(
        MakeSourceControl<TExtPFLSourceControl>(fInstance, fClonedItem, device,
                                                config->GetRegionDevices(kCueEditorOutput))
            .Get());
    // The two options are added to those the control already has, so its other defaults stay in
    // force.
    TSourceControlOptions options = control->GetOptions();
    options.Include(scoAutoFadeOut).Include(scoAutoCueOut);
    control->SetOptions(options);
    fSourceControl = control;
    // Observing the control lets DoProcessMessage refresh the buttons when playback changes by
    // itself, for example at the end of the item.
    fMessageQueue->BeginObserve(fSourceControl.Get());
    for (TBaseEditPlaylistItemPageForm* page : fPages) page->SetSourceControl(fSourceControl);
  }
  UpdatePlaybackControls();
}

void TEditPlaylistItemForm::ReleasePFLSourceControl() {
  if (!fSourceControl) return;
  if (fMessageQueue) fMessageQueue->EndObserve(fSourceControl.Get());
  // The pages drop the control and the file before the control is stopped, so none of them goes on
  // using it.
  for (TBaseEditPlaylistItemPageForm* page : fPages) {
    page->SetSourceControl(nullptr);
    page->ReleaseFile();
  }
  // The local reference keeps the control alive until Stop returns, while fSourceControl is
  // already null for any code that runs during the stop.
  TRef<ISourceControl> control = fSourceControl;
  fSourceControl = nullptr;
  control->Stop();
}

void TEditPlaylistItemForm::PlayPauseClick() {
  // A fade still counts as running, so the button pauses it. In other states the control is made
  // if needed and played.
  if (fSourceControl && (fSourceControl->GetState() == scsPlaying || fSourceControl->GetState() == scsFading)) {
    fSourceControl->Pause();
  } else {
    EnsurePFLSourceControl();
    if (fSourceControl) fSourceControl->Play();
  }
  UpdatePlaybackControls();
}

void TEditPlaylistItemForm::EndMonClick() {
  EnsurePFLSourceControl();
  if (fSourceControl) fSourceControl->EndMon(10);
  UpdatePlaybackControls();
}

void TEditPlaylistItemForm::PlaybackTick() {
  // Moving the slider fires valueChanged; without the flag every tick would seek and start
  // playback.
  fDontSeek = true;
  if (fSourceControl && fSourceControl->IsCueable()) {
    const TTimeValue duration = fSourceControl->GetDuration();
    // A duration of zero is skipped to avoid dividing by it. Position 30 of 240 gives 30 / 240 *
    // 1000 = 125 on the slider.
    if (duration > 0)
      tbPosition->setValue(static_cast<int>(std::ceil(fSourceControl->GetPosition() / duration * 1000)));
  }
  fDontSeek = false;
}

void TEditPlaylistItemForm::SeekTo(int iPosition) {
  if (fDontSeek || !fSourceControl || !fSourceControl->IsCueable()) return;
  // The slider can reach 1001, which counts as 1000. Position 250 in a duration of 240 gives 240 *
  // 250 / 1000 = 60.
  const int p = std::min(iPosition, 1000);
  fSourceControl->SetPosition(std::trunc(fSourceControl->GetDuration() * p / 1000));
  // Moving the slider also starts a preview that was paused.
  fSourceControl->Play();
}

void TEditPlaylistItemForm::UpdatePlaybackControls() {
  bool playing = false;
  // Setting the slider to 0 below would otherwise reach SeekTo.
  fDontSeek = true;
  if (fSourceControl) {
    tbPosition->setEnabled(fSourceControl->IsCueable());
    playing = fSourceControl->GetState() == scsPlaying || fSourceControl->GetState() == scsFading;
  } else {
    tbPosition->setEnabled(false);
    tbPosition->setValue(0);
  }
  fDontSeek = false;
  SetIcon(btnPlay, playing ? "player_pause" : "player_play");
  btnPlay->setProperty("playing", playing);
  btnEndMon->setEnabled(fClonedItem && fClonedItem->GetCapabilities().Contains(picCueable));
}

// ---- notifications -------------------------------------------------------------------------------

void TEditPlaylistItemForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  // Comparing the sender with the clone's ID keeps changes of other items, and of the original,
  // from refreshing this window.
  if (fClonedItem && type == "PLAYLISTITEM_CHANGE" &&
      iMessage->GetSender() == Supports<IObservable>(fClonedItem)->GetObjectID()) {
    UpdateCaption();
    // A message without data passes 0 as the change details.
    const int32_t details = iMessage->GetDataCount() > 0 ? iMessage->GetData(0).AsInt32() : 0;
    for (TBaseEditPlaylistItemPageForm* page : fPages) page->ItemChange(details);
    return;
  }
  if (fSourceControl && iMessage->GetSender() == fSourceControl->GetObjectID()) {
    UpdatePlaybackControls();
    return;
  }
  // What is left are commands from the remote controller. They name no item, so each open editor
  // that gets one acts on it; unknown commands are ignored.
  if (type != "EXECUTE" || iMessage->GetDataCount() < 1) return;
  const std::string command = iMessage->GetData(0).AsString();
  if (command == "EXTRAPFL CLOSE")
    CancelClick();
  else if (command == "EXTRAPFL SAVE")
    RunGuarded([this] { OkClick(); }, this);
  else if (command == "EXTRAPFL SAVE TAG")
    RunExport(eeTag);
  else if (command == "EXTRAPFL SAVE MMD")
    RunExport(eeMMD);
  else if (command == "EXTRAPFL SAVE DATABASE")
    RunExport(eeDatabase);
}

// ---- extra PFL -----------------------------------------------------------------------------------

void OpenExtraPFL(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                  const TRef<ISerializable>& iMetadata, bool iEndMon) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  // With this option set, a request is dropped without notice while an item editor of either kind
  // is open.
  if (instance && (instance->GetOptions() & Bit(goSinglePropertiesDialog)) != 0 && !EditorList().empty()) return;
  TEditPlaylistItemForm* form =
      MakeForm<TEditPlaylistItemForm>(iOwner, iInstance, iItem, iMetadata, omPlayback, iEndMon, false, false);
  // Until Show has succeeded nothing else frees the form; after that it deletes itself on closing.
  try {
    form->Show();
  } catch (...) {
    delete form;
    throw;
  }
}

void CloseExtraPFL(const TRef<IPlaylistItem>& iItem) {
  // Items are compared by identity, so an equal copy does not match. Deleting the form skips
  // ApplyChanges, and unsaved edits are dropped.
  for (TEditPlaylistItemForm* form : EditorList())
    if (form->Item().Get() == iItem.Get()) {
      delete form;
      // The loop must end here, because BeforeDestruction takes the form out of the list being
      // walked.
      return;
    }
}

void ToggleExtraPFL(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                    const TRef<ISerializable>& iMetadata, bool iEndMon) {
  // A window already open for this very item is closed without saving. If there is none, the call
  // goes to OpenExtraPFL, where the single-dialog option can still refuse it.
  for (TEditPlaylistItemForm* form : EditorList())
    if (form->Item().Get() == iItem.Get()) {
      delete form;
      return;
    }
  OpenExtraPFL(iOwner, iInstance, iItem, iMetadata, iEndMon);
}

}  // namespace tarvok::gui
