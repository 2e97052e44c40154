// The cue editors' common window: tool bar, marker lists, cue-data page, exports and PFL commands.
#include "gui/cueing/cue_editor_base.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>

#include "classes/configuration.h"
#include "classes/message_queue.h"
#include "classes/messages.h"
#include "classes/text_functions.h"
#include "engine/source_control.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "gui/cueing/cue_marker_tree_view.h"
#include "gui/cueing/edit_cue_data_page.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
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

constexpr const char* kEditorTimeFormat = "hh:nn:ss.zzz";
constexpr int kToolButtonHeight = 35;
constexpr int kGlyphSize = 24;
// Below the top panel the pages keep at least this much of the window.
constexpr int kMinPagesHeight = 100;

// The glyph list's pictures, by index.
constexpr const char* kGlyphNames[] = {"button_pause", "button_start", "button_reset", "button_jump", "button_loop"};
// These values are indexes into kGlyphNames and so into both glyph lists. The order here and there
// must stay the same, or buttons show each other's pictures.
enum { giPause, giPlay, giReset, giEndMon, giLoop };

// Adds exactly one picture per name, whether or not the store can deliver it, because buttons find
// their glyph by position in the list.
void AddGlyphs(TPngImageList& ioList, bool iDisabled) {
  ioList.Size = kGlyphSize;
  for (const char* name : kGlyphNames) {
    try {
      AddPngToImageList(ioList, PNGStore()->GetPNG(name, kGlyphSize, iDisabled, iDisabled));
    } catch (const EMessage&) {
      // Without the picture store (or the picture) the button stands without a glyph.
      QPixmap blank(kGlyphSize, kGlyphSize);
      // A new QPixmap has undefined content, so it is cleared before use. The placeholder also
      // holds the index: without it a missing "button_reset" would move "button_jump" from 3 to 2.
      blank.fill(Qt::transparent);
      ioList.Images.push_back(blank);
    }
  }
}

// Exports work on this copy, so the worker writes from an object of its own while the presenter
// goes on editing fItem on the GUI thread.
TRef<IPlaylistItem> CloneForExport(const TRef<IPlaylistItem>& iItem) {
  return Supports<IPlaylistItem>(Supports<ISerializable>(iItem)->Clone());
}

}  // namespace

// Builds the plain widgets only. The marker lists, the cue-data page and the settings follow in
// AfterConstruction, which must have run before SetItem is called, since that uses all three
// views.
TBaseCueEditorForm::TBaseCueEditorForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  setObjectName("CueEditorForm");
  setWindowTitle("Cue Editor");
  resize(kDesignWidth, kDesignHeight);
  // A window of its own keeps the width of its design; embedded, the host's page sizes it.
  if (iOwner == nullptr) {
    setFixedWidth(kDesignWidth);
    setMinimumHeight(kDesignHeight);
  }
  CreateControls();
}

TBaseCueEditorForm::~TBaseCueEditorForm() = default;

TALGraphicButton* TBaseCueEditorForm::AddToolButton(const char* iName, int iWidth, const char* iHint, int iGlyph,
                                                    bool iWhite) {
  auto* button = new TALGraphicButton(pnlToolbar);
  button->setObjectName(iName);
  button->setFixedSize(iWidth, kToolButtonHeight);
  button->setToolTip(TrQ(iHint));
  button->GlyphIndex = iGlyph;
  button->GlyphLayout = TGlyphLayout::Left;
  // Runs before each paint and asks for the state at that moment, so a state change needs just an
  // update() of the button. The members are compared when painting, not now, which matters because
  // btnPlay and the others are assigned only after this method has returned.
  button->SetOnBeforePaint([this, iWhite](TALGraphicButton& iButton) {
    bool active = false;
    if (&iButton == btnPlay) active = PlayActive();
    if (&iButton == btnPause) active = PauseActive();
    if (&iButton == btnLoopMode) active = fLoopMode;
    fButtonSkin.HandleButton(iButton, active, &fDisabledGlyphs, &fEnabledGlyphs);
    // Comes after HandleButton so that it overrides the colour and glyph the skin chose. The white
    // buttons serve as text fields for the times, which Tick fills.
    if (iWhite) {
      iButton.Color = 0xFFFFFF;
      iButton.GlyphIndex = -1;
    }
  });
  pnlToolbarLayout->addWidget(button);
  return button;
}

void TBaseCueEditorForm::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pnlTop = new QWidget(this);
  pnlTop->setObjectName("pnlTop");
  pnlTop->setMinimumHeight(kTopPanelMinHeight);
  pnlTopLayout = new QVBoxLayout(pnlTop);
  pnlTopLayout->setContentsMargins(0, 0, 0, 0);
  pnlTopLayout->setSpacing(0);
  // The stretch takes the spare height above the tool bar, which keeps the bar at the bottom edge
  // of the top panel when the splitter makes the panel taller.
  pnlTopLayout->addStretch(1);
  pnlToolbar = new QWidget(pnlTop);
  pnlToolbar->setObjectName("pnlToolbar");
  pnlToolbar->setFixedHeight(kToolbarHeight);
  pnlToolbarLayout = new QHBoxLayout(pnlToolbar);
  pnlToolbarLayout->setContentsMargins(3, 3, 3, 3);
  pnlToolbarLayout->setSpacing(2);
  pnlTopLayout->addWidget(pnlToolbar);

  btnPause = AddToolButton("btnPause", 50, "Pause playback", giPause);
  btnPlay = AddToolButton("btnPlay", 50, "Start playback", giPlay);
  btnReset = AddToolButton("btnReset", 50, "Play from beginning", giReset);
  btnElapsed = AddToolButton("btnElapsed", 150, "Elapsed Time", -1, true);
  btnRemain = AddToolButton("btnRemain", 150, "Remaining Time", -1, true);
  btnEndMon = AddToolButton("btnEndMon", 50, "END MON", giEndMon);
  btnLoopMode = AddToolButton("btnLoopMode", 30, "Loop", giLoop);
  btnRamp = AddToolButton("btnRamp", 50, "Ramp", -1, true);
  // Pushes the buttons to the left. A button added after this point, for example by a derived
  // editor, lands to the right of the gap.
  pnlToolbarLayout->addStretch(1);
  // The click handlers can throw, for instance when GetPFLSourceControl finds no control.
  // RunGuarded keeps the exception from escaping into Qt's event loop.
  connect(btnPause, &QAbstractButton::clicked, this, [this] { RunGuarded([this] { PauseClick(); }, this); });
  connect(btnPlay, &QAbstractButton::clicked, this, [this] { RunGuarded([this] { PlayClick(); }, this); });
  connect(btnReset, &QAbstractButton::clicked, this, [this] { RunGuarded([this] { ResetClick(); }, this); });
  connect(btnEndMon, &QAbstractButton::clicked, this, [this] { RunGuarded([this] { EndMonClick(); }, this); });
  connect(btnLoopMode, &QAbstractButton::clicked, this, [this] { RunGuarded([this] { LoopClick(); }, this); });

  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  tsFavoriteMarkers = new QWidget(pcMain);
  tsFavoriteMarkers->setObjectName("tsFavoriteMarkers");
  tsAllMarkers = new QWidget(pcMain);
  tsAllMarkers->setObjectName("tsAllMarkers");
  tsOther = new QWidget(pcMain);
  tsOther->setObjectName("tsOther");
  pcMain->addTab(tsFavoriteMarkers, "Favorites");
  pcMain->addTab(tsAllMarkers, "All");
  pcMain->addTab(tsOther, "Other");

  fSplitter = new QSplitter(Qt::Vertical, this);
  fSplitter->setObjectName("Splitter");
  fSplitter->setChildrenCollapsible(false);
  fSplitter->addWidget(pnlTop);
  fSplitter->addWidget(pcMain);
  // With stretch factors 0 and 1, extra window height goes to the pages, and the top panel keeps
  // the height the user gave it.
  fSplitter->setStretchFactor(0, 0);
  fSplitter->setStretchFactor(1, 1);
  // Qt emits this when the handle is moved, not for setSizes, so fTopPanelHeight follows the
  // user's own choice. BeforeDestruction saves it.
  connect(fSplitter, &QSplitter::splitterMoved, this, [this] { fTopPanelHeight = fSplitter->sizes().value(0); });
  layout->addWidget(fSplitter, 1);

  pnlExport = new QWidget(this);
  pnlExport->setObjectName("pnlExport");
  auto* exportLayout = new QHBoxLayout(pnlExport);
  exportLayout->setContentsMargins(3, 3, 3, 3);
  exportLayout->addWidget(new QLabel("Export:", pnlExport));
  const char* const names[ekCount] = {"btnExportTag", "btnExportMMD", "btnExportDatabase"};
  const char* const captions[ekCount] = {"File Tag", "MMD", "Database"};
  // The index doubles as the TExportKind, so names and captions must be listed in the order of
  // that enum. It is captured by value because the loop variable is gone when a click arrives.
  for (int k = 0; k < ekCount; ++k) {
    fExportButtons[k] = new QPushButton(captions[k], pnlExport);
    fExportButtons[k]->setObjectName(names[k]);
    exportLayout->addWidget(fExportButtons[k]);
    connect(fExportButtons[k], &QPushButton::clicked, this, [this, k] { ExportClick(static_cast<TExportKind>(k)); });
  }
  exportLayout->addStretch(1);
  pnlExport->hide();
  layout->addWidget(pnlExport);

  timTimer = new QTimer(this);
  // Only prepared here. The timer starts at the end of AfterConstruction, when everything Tick
  // reads exists.
  timTimer->setInterval(100);
  connect(timTimer, &QTimer::timeout, this, [this] { Tick(); });
}

// Null when the instance is no ITarvokInstance. Callers test the result and then keep the default
// settings or save nothing.
TRef<IConfiguration> TBaseCueEditorForm::Config() const {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// The order matters: settings are read first because the favourites list is built from
// fFavoriteMarkers, then the views are made and wired, and only then can SetItem and the timer use
// them.
void TBaseCueEditorForm::AfterConstruction() {
  TBaseInstanceForm::AfterConstruction();
  fBaseCaption = windowTitle().toStdString();
  fShownCaption = windowTitle();
  AddGlyphs(fEnabledGlyphs, false);
  AddGlyphs(fDisabledGlyphs, true);

  if (TRef<IConfiguration> config = Config()) {
    fOptions = TEnumSet<TCueEditorOptions>::FromConfig(config, ccGUI, kCueEditorSection, "", "", TCueEditorOptions());
    fFavoriteMarkers = TEnumSet<TCuePositionTypes>::FromString(
        config->ReadString(ccGUI, kCueEditorSection, "FavoriteMarkers", ""), TCuePositionTypes());
    // At the design height of 447 the accepted range is 141 to 347 (447 - 100). A value outside it
    // leaves fTopPanelHeight at its default of 191.
    const int height = config->ReadInteger(ccPreferences, kCueEditorSection, "TopPanelHeight", kTopPanelHeight);
    // A height that leaves the pages no room (or hides the tool bar) is a stale or damaged value.
    if (height >= kTopPanelMinHeight && height <= this->height() - kMinPagesHeight) fTopPanelHeight = height;
  }
  fSplitter->setSizes({fTopPanelHeight, std::max(kMinPagesHeight, height() - fTopPanelHeight)});

  // Both lists get the same handlers, so a marker's action reaches the same source control
  // whichever page it is started from.
  const auto wire = [this](TCueMarkerTreeView* iView) {
    iView->OnGetPosition = [this] { return GetPosition(); };
    iView->OnSetPosition = [this](double t) { SetPosition(t); };
    iView->OnCueModeOn = [this](double t) { CueModeOn(t); };
    iView->OnSetLoopMode = [this] { SetLoopMode(true); };
    iView->OnPlayFromPosition = [this](double t) { PlayFromPosition(t); };
  };
  const auto fill = [](QWidget* iTab, QWidget* iContent) {
    auto* tabLayout = new QVBoxLayout(iTab);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->addWidget(iContent);
  };
  fFavoritesCueMarkerTreeView = new TCueMarkerTreeView(tsFavoriteMarkers, fFavoriteMarkers, fInstance);
  fFavoritesCueMarkerTreeView->setObjectName("FavoritesCueMarkerTreeView");
  fAllCueMarkerTreeView = new TCueMarkerTreeView(tsAllMarkers, TCuePositionTypes::All(), fInstance);
  fAllCueMarkerTreeView->setObjectName("AllCueMarkerTreeView");
  wire(fFavoritesCueMarkerTreeView);
  wire(fAllCueMarkerTreeView);
  fill(tsFavoriteMarkers, fFavoritesCueMarkerTreeView);
  fill(tsAllMarkers, fAllCueMarkerTreeView);
  fEditCueDataForm = MakeForm<TEditCueDataForm>(tsOther, true, fInstance);
  fill(tsOther, fEditCueDataForm);
  fEditCueDataForm->show();

  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // The features decide which export buttons exist for the user at all. Whether a visible one can
  // be pressed depends on the item and is left to UpdateExportButtons.
  const TTarvokFeatures features = instance ? instance->GetFeatures() : kDefaultFeatures;
  fExportButtons[ekTag]->setVisible((features & Bit(mfSaveToTag)) != 0);
  fExportButtons[ekMMD]->setVisible((features & Bit(mfSaveToMMD)) != 0);
  fExportButtons[ekDatabase]->setVisible((features & Bit(mfSaveToDatabase)) != 0);

  // Without configured favourites their page would be empty. The tab is hidden rather than
  // removed, and the full list, now the only marker page, is renamed and brought to the front.
  if (fFavoriteMarkers.Empty()) {
    pcMain->setTabVisible(pcMain->indexOf(tsFavoriteMarkers), false);
    pcMain->setTabText(pcMain->indexOf(tsAllMarkers), TrQ("Markers"));
    pcMain->setCurrentWidget(tsAllMarkers);
  }
  // Remote command lines arrive through this observation as "EXECUTE" messages in
  // DoProcessMessage. BeforeDestruction ends it again.
  if (IObservable* remotes = RemoteControllerOf(fInstance).Get()) fMessageQueue->BeginObserve(remotes);
  // Puts the displays, buttons and caption into their state for no item. It needs the marker lists
  // and the cue-data page created above.
  SetItem(nullptr);
  timTimer->start();
}

// Clearing the flag comes first: an export still on its worker shares it and, once it is false,
// leaves the form alone when its result arrives. The timer and the observations end before the
// item and the views' lists are released, so no late callback meets a half-emptied form.
void TBaseCueEditorForm::BeforeDestruction() {
  *fAlive = false;
  timTimer->stop();
  if (TRef<IConfiguration> config = Config())
    config->WriteInteger(ccPreferences, kCueEditorSection, "TopPanelHeight", fTopPanelHeight);
  if (fMessageQueue) {
    if (IObservable* remotes = RemoteControllerOf(fInstance).Get()) fMessageQueue->EndObserve(remotes);
  }
  DropSourceControl();
  fFavoritesCueMarkerTreeView->SetItem(nullptr);
  fAllCueMarkerTreeView->SetItem(nullptr);
  fEditCueDataForm->SetList(nullptr);
  fItem = nullptr;
  TBaseInstanceForm::BeforeDestruction();
}

// ---- item, source control, exports -------------------------------------------------------------------

void TBaseCueEditorForm::SetItem(const TRef<IPlaylistItem>& iItem) {
  fItem = iItem;
  fFavoritesCueMarkerTreeView->SetItem(iItem);
  fAllCueMarkerTreeView->SetItem(iItem);
  TRef<IBaseList> cueData;
  if (iItem && iItem->IsCueable()) {
    try {
      cueData = TRef<IBaseList>(iItem->GetCueData().Get());
    } catch (const EMessage&) {
      // An item that only claims to be cueable: its markers show, its cue-data page stays empty.
    }
  }
  // The list is still null for no item or one that is not cueable, which takes the previous item's
  // entries off the page.
  fEditCueDataForm->SetList(cueData);
  for (TALGraphicButton* button : {btnPause, btnPlay, btnReset, btnEndMon}) button->setEnabled(fItem != nullptr);
  // The old control belongs to the previous item, so a host has to call SetItem first and
  // SetSourceControl after it. In the other order the new control would be dropped here.
  DropSourceControl();
  // Cleared before the lookup, so an item without a database cannot be exported to the one of its
  // predecessor. UpdateExportButtons below relies on the new value.
  fDatabase = nullptr;
  if (fItem && !fItem->GetDatabase().empty())
    if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
      if (TRef<IDatabaseList> databases = instance->GetDatabases())
        fDatabase = databases->FindByUniqueID(fItem->GetDatabase());
  UpdateCaption();
  UpdateExportButtons();
  UpdateButtons();
  Tick();
}

void TBaseCueEditorForm::UpdateCaption() {
  // A host that set a caption of its own ("PFL Cue Editor") made that the base.
  if (windowTitle() != fShownCaption) fBaseCaption = windowTitle().toStdString();
  // The title is built from the base caption each time, not from the current title, so item names
  // do not pile up when the item changes.
  if (fItem)
    setWindowTitle(QString::fromStdString(fBaseCaption + " - " + FormatArtistTitle(fItem)));
  else
    setWindowTitle(QString::fromStdString(fBaseCaption));
  // Kept for the comparison at the top of this method: a title that differs at the next call was
  // set by someone else and becomes the new base.
  fShownCaption = windowTitle();
}

// Tag and MMD exports need a local file, and the tag export also a file type handler that can
// write tags. The database export needs a database that can update items. While one export runs
// all three are off, so two never overlap.
void TBaseCueEditorForm::UpdateExportButtons() {
  bool tag = false, mmd = false;
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(fItem);
  if (file && GetFilenameKind(file->GetFilename()) == fltLocal) {
    mmd = true;
    try {
      TRef<IFileTypeHandler> handler = file->GetFileTypeHandler();
      tag = handler && handler->GetCapabilities().Contains(fthcWriteTags);
    } catch (const EMessage&) {
      tag = false;  // no handler for the file's type
    }
  }
  const bool database = fDatabase && fDatabase->GetCapabilities().Contains(dcUpdateItem);
  fExportButtons[ekTag]->setEnabled(tag && !fExporting);
  fExportButtons[ekMMD]->setEnabled(mmd && !fExporting);
  fExportButtons[ekDatabase]->setEnabled(database && !fExporting);
}

void TBaseCueEditorForm::SetExportButtons(bool iValue) { pnlExport->setVisible(iValue); }

// Asks isHidden because isVisible would also be false while the window itself is not shown yet.
bool TBaseCueEditorForm::GetExportButtons() const { return !pnlExport->isHidden(); }

void TBaseCueEditorForm::ExportClick(TExportKind iKind) {
  // The button's state is checked here too, since this method is public and can be called without
  // a click. That also stops a second export while one is running.
  if (!fItem || !fExportButtons[iKind]->isEnabled()) return;
  TRef<IPlaylistItem> copy;
  // A failed clone ends the export before fExporting is set, so the buttons are not left disabled.
  if (!RunGuarded([&] { copy = CloneForExport(fItem); }, this) || !copy) return;
  TRef<IDatabase> database = fDatabase;
  fExporting = true;
  UpdateExportButtons();
  std::shared_ptr<bool> alive = fAlive;
  TBaseCueEditorForm* form = this;
  // Qt's pool hands the task over out of ThreadSanitizer's sight; the token is a fixed address.
  static const char sToWorker = 0;
  // Everything the worker needs is captured by value. The form pointer is only passed on: it is
  // used in the GUI-thread part, after the alive flag has been checked.
  std::function<void()> task = [copy, database, iKind, alive, form] {
    ReceiveHandOver(&sToWorker);
    std::string error;
    try {
      switch (iKind) {
        case ekTag:
          Supports<IFilePlaylistItem>(copy)->GetFileTypeHandler()->WriteTags();
          break;
        case ekMMD:
          Supports<IFilePlaylistItem>(copy)->SaveMMD();
          break;
        case ekDatabase:
          database->SavePlaylistItem(copy);
          break;
        case ekCount:
          break;
      }
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      // Every exception has to end here as text. One that escaped would not be handled by the
      // thread pool, and fExporting would never be reset.
      error = "Unknown error";
    }
    // The form's widgets and fExporting belong to the GUI thread, and so does the flag's change in
    // BeforeDestruction. The check and the work after it therefore cannot be split by the form's
    // destruction starting.
    RunOnGuiThread([alive, form, error] {
      if (!*alive) return;
      form->fExporting = false;
      form->UpdateExportButtons();
      if (!error.empty()) MessageDialogEx(error, TMsgDlgType::Error, "", 0, 0, {Tr("OK")}, form);
    });
  };
  // Has to come before start(), because the worker may reach its ReceiveHandOver at once.
  PublishHandOver(&sToWorker);
  QThreadPool::globalInstance()->start(std::move(task));
}

// Ends the observation while the reference is still held, then gives up the control together with
// its source. The two are set and cleared as a pair, though a control may have no source.
void TBaseCueEditorForm::DropSourceControl() {
  if (fSourceControl && fMessageQueue)
    if (TRef<IObservable> observable = Supports<IObservable>(fSourceControl))
      fMessageQueue->EndObserve(observable.Get());
  fSourceControl = nullptr;
  fSource = nullptr;
}

void TBaseCueEditorForm::SetSourceControl(const TRef<ISourceControl>& iControl) {
  // The same control again must not be observed a second time, so only the buttons are refreshed.
  if (iControl == fSourceControl) {
    UpdateButtons();
    return;
  }
  DropSourceControl();
  fSourceControl = iControl;
  if (fSourceControl) {
    if (TRef<IObservable> observable = Supports<IObservable>(fSourceControl))
      if (fMessageQueue) fMessageQueue->BeginObserve(observable.Get());
    fSource = fSourceControl->GetSource();
  }
  UpdateButtons();
}

void TBaseCueEditorForm::ReleaseFile() { fCurrentPosition = -1.0; }

// Returns a control or throws, never null, so callers use the result unchecked. It also fills
// fSource as a side effect, which is why they fetch the control before they look at fSource.
TRef<ISourceControl> TBaseCueEditorForm::GetPFLSourceControl() {
  if (fSourceControl) return fSourceControl;
  if (!fOnGetPFLSourceControl) throw EMessage("Unable to get PFL source control");
  TRef<ISourceControl> control = fOnGetPFLSourceControl();
  if (!control) throw EMessage("Unable to get PFL source control");
  // The host normally hands it over itself; one that only returns it is served the same.
  if (control != fSourceControl) SetSourceControl(control);
  UpdateButtons();
  return control;
}

void TBaseCueEditorForm::Locked(const TRef<ISourceControl>& iControl, const std::function<void()>& iWork) {
  // The control's own operations take its item before it; so does this, or the two orders could
  // deadlock against an engine thread.
  TRef<IPlaylistItem> item = iControl->GetItem();
  if (!item) {
    InUpdate(*iControl, iWork);
    return;
  }
  // The lock is held until the method returns and so encloses the whole update, which gives the
  // order item first, control second.
  TReadLock itemLock(*item);
  InUpdate(*iControl, iWork);
}

// ---- positions ---------------------------------------------------------------------------------------

double TBaseCueEditorForm::GetPosition() {
  if (fSource) return fSource->GetPosition();
  return fCurrentPosition;
}

// The control is preferred when it is cueable, then the bare source. With neither, the value is
// kept in fCurrentPosition, where PlayClick picks it up. Tick shows the new time without waiting
// for the timer.
void TBaseCueEditorForm::SetPosition(double iValue) {
  if (fSourceControl && fSourceControl->IsCueable())
    fSourceControl->SetPosition(iValue);
  else if (fSource)
    fSource->SetPosition(iValue);
  else
    fCurrentPosition = iValue;
  Tick();
}

void TBaseCueEditorForm::PlayFromPosition(double iValue) {
  TRef<ISourceControl> control = GetPFLSourceControl();
  // Leaving cue mode, seeking and starting happen in one locked update. The control is fetched
  // before the lock, since that may call the host's handler.
  Locked(control, [&] {
    if (fSource) fSource->CueModeOff();
    if (control->IsCueable()) control->SetPosition(iValue);
    control->Play();
  });
  UpdateButtons();
}

void TBaseCueEditorForm::CueModeOn(double iValue) {
  // Does nothing without the stutter option, and nothing without a source: cueing alone does not
  // fetch a control.
  if (fOptions.Contains(ceoStutter) && fSource) fSource->CueModeOn(iValue);
}

void TBaseCueEditorForm::SelectCueMarker(TCuePositionType iType) {
  fFavoritesCueMarkerTreeView->SelectPositionType(iType);
  fAllCueMarkerTreeView->SelectPositionType(iType);
}

// ---- buttons -----------------------------------------------------------------------------------------

void TBaseCueEditorForm::PlayClick() {
  if (!fItem) return;
  // Read before the control is fetched, because a new control brings its own position. If 12.5 was
  // set without a source, playback starts at 12.5. With an existing control the value is -1 and it
  // goes on from where it is.
  const double position = fSourceControl ? -1.0 : fCurrentPosition;
  TRef<ISourceControl> control = GetPFLSourceControl();
  Locked(control, [&] {
    if (fSource) fSource->CueModeOff();
    if (position >= 0 && control->IsCueable()) control->SetPosition(position);
    control->Play();
  });
  UpdateButtons();
}

void TBaseCueEditorForm::PauseClick() {
  GetPFLSourceControl()->Pause();
  UpdateButtons();
}

void TBaseCueEditorForm::ResetClick() {
  TRef<ISourceControl> control = GetPFLSourceControl();
  control->Stop();
  control->Play();
  UpdateButtons();
}

void TBaseCueEditorForm::EndMonClick() {
  TRef<ISourceControl> control = GetPFLSourceControl();
  if (fSource) fSource->CueModeOff();
  control->EndMon(-1);
  UpdateButtons();
}

void TBaseCueEditorForm::LoopClick() { SetLoopMode(!fLoopMode); }

void TBaseCueEditorForm::SetLoopMode(bool iValue) {
  // Fetched before fLoopMode changes: if no control can be had, the exception leaves the mode and
  // its button as they were.
  TRef<ISourceControl> control = GetPFLSourceControl();
  fLoopMode = iValue;
  // The options are read, changed in one flag and written back, so the control's other options
  // survive.
  TSourceControlOptions options = control->GetOptions();
  if (iValue)
    options.Include(scoLoop);
  else
    options.Exclude(scoLoop);
  control->SetOptions(options);
  UpdateButtons();
}

bool TBaseCueEditorForm::PlayActive() {
  if (!fSourceControl) return false;
  const TSourceControlState state = fSourceControl->GetState();
  // A fading control is still playing, so Play stays lit until the fade is over.
  return state == scsPlaying || state == scsFading;
}

bool TBaseCueEditorForm::PauseActive() {
  // No control yet counts as paused, and so does a control that has reached the end.
  if (!fSourceControl) return true;
  const TSourceControlState state = fSourceControl->GetState();
  return state == scsPaused || state == scsEOF;
}

void TBaseCueEditorForm::UpdateButtons() {
  // This has the last word over the state SetItem gives the button: without a control there is
  // nothing to pause, even when an item is loaded.
  btnPause->setEnabled(fSourceControl != nullptr);
  for (TALGraphicButton* button : {btnPause, btnPlay, btnLoopMode}) button->update();
}

void TBaseCueEditorForm::closeEvent(QCloseEvent* iEvent) {
  TBaseInstanceForm::closeEvent(iEvent);
  // The base class handles the event first and may refuse it. The host is told only about a close
  // that really takes place.
  if (iEvent->isAccepted() && fOnClose) fOnClose();
}

// ---- timer -------------------------------------------------------------------------------------------

void TBaseCueEditorForm::Tick() {
  // A negative position means none is known, and the three displays are blanked.
  const double position = fItem ? GetPosition() : -1.0;
  if (position < 0) {
    btnElapsed->setText("");
    btnRemain->setText("");
    btnRamp->setText("");
    return;
  }
  btnElapsed->setText(QString::fromStdString(FormatTimeValue(kEditorTimeFormat, false, position)));
  // With a duration of 200 s and a position of 80.5 s this shows 119.5 s, as 00:01:59.500.
  btnRemain->setText(QString::fromStdString(FormatTimeValue(kEditorTimeFormat, false, fItem->GetDuration() - position)));
  btnRamp->setText(QString::fromStdString(FormatRampTime(fItem, true, "ss", "", position)));
}

std::string TBaseCueEditorForm::ElapsedText() const { return btnElapsed->text().toStdString(); }
std::string TBaseCueEditorForm::RemainText() const { return btnRemain->text().toStdString(); }
std::string TBaseCueEditorForm::RampText() const { return btnRamp->text().toStdString(); }

// ---- commands ----------------------------------------------------------------------------------------

void TBaseCueEditorForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // Any message from the observed control may mean a new state, so the buttons are repainted
  // whatever it says. Only messages from other senders are looked at as commands.
  if (fSourceControl && iMessage->GetSender() == fSourceControl->GetObjectID()) {
    UpdateButtons();
  } else if (iMessage->GetMessageType() == "EXECUTE" && iMessage->GetDataCount() > 0) {
    ExecuteCommand(iMessage->GetData(0).AsString());
  }
}

bool TBaseCueEditorForm::ExecuteCommand(const std::string& iCommand) {
  // The PFL commands go first and claim every line with their prefix, so DoExecuteCommand of a
  // derived editor sees only the others.
  if (ExecutePFLCommand(iCommand)) return true;
  return DoExecuteCommand(iCommand);
}

bool TBaseCueEditorForm::ExecutePFLCommand(const std::string& iCommand) {
  constexpr std::string_view kPrefix = "PFL ";
  // The blank is part of the prefix, so a bare "PFL" is not claimed. From here on every path
  // returns true, also for a command that is unknown or has no effect.
  if (iCommand.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  // An editor without an item has nothing to listen to: its playback buttons are off as well.
  if (!fItem) return true;
  const std::string rest = iCommand.substr(kPrefix.size());
  if (rest == "PLAY") {
    GetPFLSourceControl()->Play();
  } else if (rest == "PAUSE") {
    GetPFLSourceControl()->Pause();
  } else if (rest == "0") {
    // Called for its side effect: it sets fSource, which the next line needs.
    GetPFLSourceControl();
    if (fSource) fSource->Reset(false);
  } else if (rest == "END MON") {
    EndMonClick();
  } else {
    const size_t blank = rest.find(' ');
    // Splits at the first blank. Without one, the whole rest is the word and there is no action.
    const std::string word = rest.substr(0, blank);
    for (int p = 0; p < TEnum<TCuePositionType>::kCount; ++p) {
      const auto type = static_cast<TCuePositionType>(p);
      if (word != UpperAscii(TEnum<TCuePositionType>::ToKey(type))) continue;
      // ExecuteButton is given no marker, so the selection must be made before it. A marker's name
      // alone, or with an unknown action, only selects it.
      SelectCueMarker(type);
      static const std::pair<const char*, TCueButtonType> kActions[] = {
          {"SET", btSet}, {"PLUS", btPlus}, {"MINUS", btMinus}, {"TEST", btTest}, {"DELETE", btClear}};
      const std::string action = blank == std::string::npos ? "" : rest.substr(blank + 1);
      for (const auto& [name, button] : kActions)
        if (action == name) fAllCueMarkerTreeView->ExecuteButton(button, Qt::NoModifier);
      UpdateButtons();
      return true;
    }
    // The whole rest must be the jump; a number beyond the integer range is no command.
    TTarvokRegExpr expression;
    if (!expression.Matches("^JUMP ((-?)\\d+)$", rest)) return true;
    // Group 1 includes the minus sign, so "JUMP -1500" gives -1500. A plus sign does not match the
    // pattern.
    const std::string digits = expression.GetMatch(1);
    int32_t milliseconds = 0;
    // from_chars reports overflow instead of throwing: 3000000000 does not fit 32 bits and the
    // line is dropped without effect.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
    if (error != std::errc() || end != digits.data() + digits.size()) return true;
    TRef<ISourceControl> control = GetPFLSourceControl();
    if (!control->IsCueable()) return true;
    // The jump is relative and in milliseconds: from 12.0 s, -1500 leads to 10.5 s. The control
    // has been fetched above, so the position is that of its source.
    SetPosition(GetPosition() + milliseconds / 1000.0);
    control->Play();
  }
  UpdateButtons();
  return true;
}

}  // namespace tarvok::gui
