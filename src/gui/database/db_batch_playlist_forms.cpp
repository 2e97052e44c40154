/*
 * Lets the user move playlists between files and the station database through four dialogs:
 * splitting loaded playlists into hours and storing them, picking files and an importer,
 * previewing playlists by slot, and exporting a range of hours to files. The constructors build
 * and connect the widgets, then AfterConstruction restores preferences and, in the dialogs that
 * work on a database, requests the sub-playlist names through the request queue. fBusy marks a
 * request or job in progress and holds back the next action. Storing and exporting are chains: the
 * completion callback of one hour starts the next, which gives cancelling a place between two
 * hours. Preferences are written on confirmation, for an export after its last hour.
 */
#include "gui/database/db_batch_playlist_forms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "classes/configuration.h"
#include "classes/enums.h"
#include "classes/factory.h"
#include "classes/set_of_byte.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/progress.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_text_playlist_view.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_dialog_filters.h"
#include "playlist/templates.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

QString BatchQ(const std::string& iText) { return QString::fromStdString(iText); }

// Gives nullptr when the instance is not an ITarvokInstance; callers then skip reading or writing
// preferences and the controls keep their initial values.
TRef<IConfiguration> BatchConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// Adds the captions in ordinal order, so an item's index is the ordinal of its value. BatchEnumOf
// and the code restoring preferences depend on this, so the items must not be sorted or extended.
template <class T>
void BatchFillEnum(QComboBox* iCombo) {
  for (int i = 0; i < TEnum<T>::kCount; ++i) iCombo->addItem(BatchQ(Tr(TEnum<T>::ToCaption(TEnum<T>::FromOrd(i)))));
}

// The clamp turns -1, a box without a selection, into the first value of the enumeration.
template <class T>
T BatchEnumOf(const QComboBox* iCombo) {
  return TEnum<T>::FromOrd(std::clamp(iCombo->currentIndex(), 0, TEnum<T>::kCount - 1));
}

// The time of day is dropped, since QDate holds a day alone.
QDate BatchQDate(TDateTime iValue) {
  int y = 0, m = 0, d = 0;
  DecodeDate(iValue, y, m, d);
  return QDate(y, m, d);
}

// Gives midnight of the day; callers add the hour as a fraction of a day.
TDateTime BatchFromQDate(const QDate& iDate) { return EncodeDate(iDate.year(), iDate.month(), iDate.day()); }

// A read-only database playlist view with its own column layout.
TDBTextPlaylistTreeView* BatchReadOnlyView(QWidget* iParent, const TRef<IInstanceData>& iInstance,
                                         const std::string& iLayout, const TRef<IDBConnection>& iDatabase) {
  auto* view = MakeForm<TDBTextPlaylistTreeView>(iParent, iInstance, iLayout, iDatabase);
  // The layout name also gives the object name: "DBBatchImportInput" becomes
  // "vDBBatchImportInput".
  view->setObjectName(BatchQ("v" + iLayout));
  view->SetPlaylistOptions({TTextPlaylistTreeViewOption::poUnderruns, TTextPlaylistTreeViewOption::poExpandContainers});
  return view;
}

QToolButton* BatchArrow(QWidget* iParent, Qt::ArrowType iArrow, const char* iName) {
  auto* b = new QToolButton(iParent);
  b->setArrowType(iArrow);
  b->setObjectName(iName);
  return b;
}

// The sub-playlists' names fill the box (hidden with its label when there is only one); iSelect is
// clamped.
void BatchFillSubPlaylists(QComboBox* iBox, QLabel* iLabel, const TRef<IStrings>& iNames, int iSelect) {
  // Clearing and filling move the current index, so the box stays silent until its final state is
  // set.
  const QSignalBlocker block(iBox);
  iBox->clear();
  const int count = iNames ? iNames->GetCount() : 0;
  for (int i = 0; i < count; ++i) iBox->addItem(BatchQ(iNames->GetItem(i)));
  // One empty item keeps the box from being empty. Without it the upper bound of the clamp below
  // would be -1, less than the lower bound, which std::clamp does not allow.
  if (count == 0) iBox->addItem(QString());
  iBox->setCurrentIndex(std::clamp(iSelect, 0, iBox->count() - 1));
  iBox->setVisible(count > 1);
  // The label is optional because the preview dialog passes none and makes the box visible again
  // itself.
  if (iLabel) iLabel->setVisible(count > 1);
}

TRef<IProgressIndicator> BatchProgress(const TBatchProgressFactory& iFactory, const TRef<IInstanceData>& iInstance,
                                     int64_t iMax, const std::string& iTitle) {
  // A factory set on the dialog takes the place of the progress window and receives the same
  // maximum and title.
  if (iFactory) return iFactory(iMax, iTitle);
  return TRef<IProgressIndicator>(MakeRef<TProgressFormWrapper>(iInstance, true, iMax, iTitle).Get());
}

// Two sections, because the import dialog and the file selection each keep a split mode of their
// own with a different default.
constexpr const char* kImportSection = "PlaylistImport";
constexpr const char* kSelectFilesSection = "DBPlaylistImport";

}  // namespace

// ---- the split duration's text -----------------------------------------------------------------------

std::string BatchSplitDurationText(int iSeconds) {
  // Limits the value to one day, 86399 being 23:59:59. For example, 5025 gives 01:23:45: 5025 /
  // 3600 is 1, 83 minutes modulo 60 is 23, and 45 seconds remain.
  iSeconds = std::clamp(iSeconds, 0, 86399);
  return Format("%.2d:%.2d:%.2d", iSeconds / 3600, iSeconds / 60 % 60, iSeconds % 60);
}

// Reads numbers separated by colons from left to right and writes oSeconds on success alone, so a
// caller's value survives a text that cannot be read. "1:30" gives 5400 and "1:2:3" gives 3723.
bool ReadBatchSplitDuration(const std::string& iText, int& oSeconds) {
  // "h:mm:ss" or "h:mm", the form every time format of ours writes a time of day in.
  int parts[3] = {0, 0, 0};
  int count = 0;
  const char* p = iText.data();
  const char* end = p + iText.size();
  while (p < end && count < 3) {
    int value = 0;
    auto [next, error] = std::from_chars(p, end, value);
    // from_chars skips no spaces and stops at the first character that is not part of the number.
    // A part longer than two characters is refused, as in "100:00".
    if (error != std::errc() || next == p || next - p > 2) return false;
    parts[count++] = value;
    p = next;
    if (p < end) {
      if (*p != ':') return false;
      ++p;
      // A colon must be followed by another part, so "1:30:" is refused.
      if (p == end) return false;
    }
  }
  // Text left over after the third part, a single number without minutes, and a time of 24:00 or
  // later all fail here.
  if (p != end || count < 2 || parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return false;
  oSeconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return true;
}

// ---- "Playlist Import" -------------------------------------------------------------------------------

TDBBatchPlaylistImportForm::TDBBatchPlaylistImportForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                       const TRef<IDBConnection>& iDatabase,
                                                       const std::vector<TRef<IPlaylist>>& iPlaylists,
                                                       TDateTime iFirstSlot, int iSubPlaylist)
    : TBaseDBDialog(iOwner, iInstance, iDatabase), fInputs(iPlaylists), fFirstSlot(iFirstSlot), fSubPlaylist(iSubPlaylist) {
  // An empty list is refused before a widget is built, so the rest of the dialog can count on at
  // least one input.
  if (fInputs.empty()) throw EMessage(Tr("No playlists."));
  setObjectName("DBBatchPlaylistImportForm");
  setWindowTitle(TrQ("Playlist Import"));
  resize(760, 560);
  auto* layout = new QVBoxLayout(this);
  pcPages = new QTabWidget(this);
  pcPages->setObjectName("pcPages");
  layout->addWidget(pcPages, 1);

  // "Input"
  auto* input = new QWidget(pcPages);
  auto* inputLayout = new QVBoxLayout(input);
  lblLoaded = new QLabel(BatchQ(Format(Tr("%d playlists have been loaded"), static_cast<int>(fInputs.size()))), input);
  inputLayout->addWidget(lblLoaded);
  auto* inputRow = new QHBoxLayout();
  cbInput = new QComboBox(input);
  cbInput->setObjectName("cbInput");
  for (size_t i = 0; i < fInputs.size(); ++i) cbInput->addItem(BatchQ(Format(Tr("Playlist %d"), static_cast<int>(i + 1))));
  btnInputPrevious = BatchArrow(input, Qt::LeftArrow, "btnInputPrevious");
  btnInputNext = BatchArrow(input, Qt::RightArrow, "btnInputNext");
  inputRow->addWidget(cbInput, 1);
  inputRow->addWidget(btnInputPrevious);
  inputRow->addWidget(btnInputNext);
  inputLayout->addLayout(inputRow);
  vInput = BatchReadOnlyView(input, fInstance, "DBBatchImportInput", fDatabase);
  inputLayout->addWidget(vInput, 1);
  pcPages->addTab(input, TrQ("Input"));

  // "Output"
  auto* output = new QWidget(pcPages);
  auto* outputLayout = new QVBoxLayout(output);
  auto* form = new QFormLayout();
  auto* firstRow = new QHBoxLayout();
  dtpFirstDay = new QDateEdit(BatchQDate(iFirstSlot), output);
  dtpFirstDay->setObjectName("dtpFirstDay");
  dtpFirstDay->setCalendarPopup(true);
  cbFirstHour = new QComboBox(output);
  cbFirstHour->setObjectName("cbFirstHour");
  // The item's index is the hour itself, and Generate turns it back into a time by dividing by 24.
  // The caption is made from the same fraction of a day: 6 / 24 is 0.25, six o'clock.
  for (int h = 0; h < 24; ++h) cbFirstHour->addItem(BatchQ(FormatDateTime("t", h / 24.0)));
  {
    int hour = 0, minute = 0, second = 0, ms = 0;
    DecodeTime(iFirstSlot, hour, minute, second, ms);
    // Minutes and seconds of the first slot are dropped, so 14:37 selects hour 14.
    cbFirstHour->setCurrentIndex(hour);
  }
  firstRow->addWidget(dtpFirstDay, 1);
  firstRow->addWidget(cbFirstHour, 1);
  form->addRow(TrQ("First day and hour:"), firstRow);
  auto* splitRow = new QHBoxLayout();
  cbSplit = new QComboBox(output);
  cbSplit->setObjectName("cbSplit");
  BatchFillEnum<TPlaylistSplitMode>(cbSplit);
  tedSplitDuration = new QTimeEdit(QTime(1, 0, 0), output);
  tedSplitDuration->setObjectName("tedSplitDuration");
  tedSplitDuration->setDisplayFormat("HH:mm:ss");
  edSplitText = new QLineEdit(output);
  edSplitText->setObjectName("edSplitText");
  btnGenerate = new QPushButton(TrQ("Apply/Generate"), output);
  btnGenerate->setObjectName("btnGenerate");
  splitRow->addWidget(cbSplit, 1);
  splitRow->addWidget(tedSplitDuration, 1);
  splitRow->addWidget(edSplitText, 1);
  splitRow->addWidget(btnGenerate);
  form->addRow(TrQ("Split input playlist by:"), splitRow);
  outputLayout->addLayout(form);
  auto* outputRow = new QHBoxLayout();
  cbOutput = new QComboBox(output);
  cbOutput->setObjectName("cbOutput");
  btnOutputPrevious = BatchArrow(output, Qt::LeftArrow, "btnOutputPrevious");
  btnOutputNext = BatchArrow(output, Qt::RightArrow, "btnOutputNext");
  outputRow->addWidget(cbOutput, 1);
  outputRow->addWidget(btnOutputPrevious);
  outputRow->addWidget(btnOutputNext);
  outputLayout->addLayout(outputRow);
  vOutput = BatchReadOnlyView(output, fInstance, "DBBatchImportOutput", fDatabase);
  outputLayout->addWidget(vOutput, 1);
  lblStatus = new QLabel(output);
  lblStatus->setObjectName("lblStatus");
  outputLayout->addWidget(lblStatus);
  auto* subRow = new QHBoxLayout();
  lblSubPlaylist = new QLabel(TrQ("Load into subplaylist"), output);
  cbSubPlaylist = new QComboBox(output);
  cbSubPlaylist->setObjectName("cbSubPlaylist");
  subRow->addWidget(lblSubPlaylist);
  subRow->addWidget(cbSubPlaylist, 1);
  outputLayout->addLayout(subRow);
  // The label and box stay hidden until the names arrive; BatchFillSubPlaylists then shows them if
  // there is more than one.
  lblSubPlaylist->setVisible(false);
  cbSubPlaylist->setVisible(false);
  pcPages->addTab(output, TrQ("Output"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  btnOk = buttons->button(QDialogButtonBox::Ok);
  btnOk->setObjectName("btnOk");
  layout->addWidget(buttons);
  // OK runs this class's accept, which starts the saving and leaves the window open; SaveNext
  // closes it after the last hour.
  connect(buttons, &QDialogButtonBox::accepted, this, &TDBBatchPlaylistImportForm::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // Connected after cbInput was filled, because the first item added becomes current and would
  // already call ShowInput from the constructor.
  connect(cbInput, &QComboBox::currentIndexChanged, this, [this](int i) { ShowInput(i); });
  connect(btnInputPrevious, &QToolButton::clicked, this, [this] { ShowInput(cbInput->currentIndex() - 1); });
  connect(btnInputNext, &QToolButton::clicked, this, [this] { ShowInput(cbInput->currentIndex() + 1); });
  connect(cbOutput, &QComboBox::currentIndexChanged, this, [this](int i) { ShowOutput(i); });
  connect(btnOutputPrevious, &QToolButton::clicked, this, [this] { ShowOutput(cbOutput->currentIndex() - 1); });
  connect(btnOutputNext, &QToolButton::clicked, this, [this] { ShowOutput(cbOutput->currentIndex() + 1); });
  connect(cbSplit, &QComboBox::currentIndexChanged, this, [this] { UpdateSplitControls(); });
  connect(btnGenerate, &QPushButton::clicked, this, [this] { RunGuarded([this] { Generate(); }, this); });
}

TDBBatchPlaylistImportForm::~TDBBatchPlaylistImportForm() = default;

void TDBBatchPlaylistImportForm::AfterConstruction() {
  TBaseDBDialog::AfterConstruction();
  if (TRef<IConfiguration> config = BatchConfigOf(fInstance)) {
    // The mode is stored by its key instead of its ordinal, so a changed order of the values does
    // not change what a stored preference means. smNone applies when nothing is stored.
    cbSplit->setCurrentIndex(static_cast<int>(TEnum<TPlaylistSplitMode>::FromKey(
        config->ReadString(ccPreferences, kImportSection, "Split", TEnum<TPlaylistSplitMode>::ToKey(smNone)), smNone)));
    edSplitText->setText(BatchQ(config->ReadString(ccPreferences, kImportSection, "SplitText", "")));
    int seconds = 0;
    // A text that cannot be read leaves the one hour set in the constructor.
    if (ReadBatchSplitDuration(config->ReadString(ccPreferences, kImportSection, "SplitDuration", "01:00:00"), seconds))
      tedSplitDuration->setTime(QTime(0, 0).addSecs(seconds));
  }
  // Called directly, because restoring a mode that was already current sends no index change and
  // the parameter fields would keep their first state.
  UpdateSplitControls();
  ShowInput(0);
  UpdateButtons();
  fQueue = TDBRequestQueue::Of(fDatabase);
  // The dialog counts as busy until the names have arrived or failed, so Generate and accept
  // return without doing anything. The callbacks for success and failure each lower the count
  // once.
  ++fBusy;
  fQueue->Post<TRef<IStrings>>(
      this, [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) { return iDB->GetSubPlaylists(); },
      [this](TRef<IStrings>& iNames) {
        --fBusy;
        // The sub-playlist given to the constructor is selected here, as the box has no items
        // before this.
        BatchFillSubPlaylists(cbSubPlaylist, lblSubPlaylist, iNames, fSubPlaylist);
        UpdateButtons();
      },
      [this](std::exception_ptr iError) {
        --fBusy;
        UpdateButtons();
        ShowRequestError(iError, this);
      });
}

// The duration belongs to smDuration and the text to the two title modes; the other modes show no
// parameter.
void TDBBatchPlaylistImportForm::UpdateSplitControls() {
  const auto mode = BatchEnumOf<TPlaylistSplitMode>(cbSplit);
  tedSplitDuration->setVisible(mode == smDuration);
  edSplitText->setVisible(mode == smTitle || mode == smExactTitle);
}

void TDBBatchPlaylistImportForm::UpdateButtons() {
  // OK needs generated hours as well as an idle queue, because accept stores fOutputs and not the
  // inputs.
  btnOk->setEnabled(!fOutputs.empty() && fBusy == 0);
  btnGenerate->setEnabled(fBusy == 0);
  const int in = cbInput->currentIndex();
  btnInputPrevious->setEnabled(in > 0);
  btnInputNext->setEnabled(in + 1 < cbInput->count());
  const int out = cbOutput->currentIndex();
  btnOutputPrevious->setEnabled(out > 0);
  btnOutputNext->setEnabled(out >= 0 && out + 1 < cbOutput->count());
}

void TDBBatchPlaylistImportForm::ShowInput(int iIndex) {
  // The arrow buttons pass the current index plus or minus one without a check; an index past
  // either end is ignored here.
  if (iIndex < 0 || iIndex >= static_cast<int>(fInputs.size())) return;
  // A call from an arrow button moves the box first. The box's signal then calls this method again
  // with matching indexes, so the list is assigned once and box and view agree.
  if (cbInput->currentIndex() != iIndex) {
    cbInput->setCurrentIndex(iIndex);  // comes back here
    return;
  }
  // The view shows a clone, kept in fInputCopy, so the list in the view is not the one in fInputs
  // that Generate splits.
  fInputCopy = Supports<IPlaylist>(fInputs[size_t(iIndex)]->CloneList());
  vInput->AssignList(TRef<IBaseList>(fInputCopy.Get()));
  UpdateButtons();
}

void TDBBatchPlaylistImportForm::ShowOutput(int iIndex) {
  // Unlike ShowInput, an index outside the list empties the view, so no playlist of an earlier run
  // stays visible.
  if (iIndex < 0 || iIndex >= static_cast<int>(fOutputs.size())) {
    vOutput->AssignList(nullptr);
    UpdateButtons();
    return;
  }
  // The same detour as in ShowInput: the box moves first and its signal brings the call back.
  if (cbOutput->currentIndex() != iIndex) {
    cbOutput->setCurrentIndex(iIndex);
    return;
  }
  // This is the playlist object itself and not a clone; SaveNext stores the same object.
  vOutput->AssignList(TRef<IBaseList>(fOutputs[size_t(iIndex)].Playlist.Get()));
  UpdateButtons();
}

// Drops the earlier result, splits all inputs by the chosen rule starting at the chosen hour, and
// shows the first hour. It can be repeated with another rule, since fInputs stays as it was
// loaded.
void TDBBatchPlaylistImportForm::Generate() {
  if (fBusy) return;
  TBatchSplitRule rule;
  rule.Mode = BatchEnumOf<TPlaylistSplitMode>(cbSplit);
  rule.Text = edSplitText->text().toStdString();
  // Counting from midnight turns the time shown into a length in seconds: 00:30:00 gives 1800.
  rule.Duration = QTime(0, 0).secsTo(tedSplitDuration->time());
  // Tested before the old result is dropped, so a missing text leaves the hours generated earlier
  // in place.
  if ((rule.Mode == smTitle || rule.Mode == smExactTitle) && rule.Text.empty()) {
    MessageDialogEx(Tr("Please enter some text to be used for splitting."), TMsgDlgType::Information,
                    Tr("Information"), 0, 0, {Tr("OK")}, this);
    edSplitText->setFocus();
    return;
  }
  // The list, the box and the view are emptied together before the split. If SplitIntoHours
  // throws, nothing of the earlier result is left and accept finds no outputs to store.
  fOutputs.clear();
  {
    // Clearing the box would otherwise signal index -1 and call ShowOutput in the middle of the
    // change.
    const QSignalBlocker block(cbOutput);
    cbOutput->clear();
  }
  vOutput->AssignList(nullptr);
  // Days are whole numbers and hours are fractions of them, so 18 o'clock adds 18 / 24 = 0.75 to
  // the day.
  const TDateTime first = BatchFromQDate(dtpFirstDay->date()) + cbFirstHour->currentIndex() / 24.0;
  fOutputs = SplitIntoHours(fInstance, fInputs, first, rule);
  {
    const QSignalBlocker block(cbOutput);
    // Items are added in the order of fOutputs, because ShowOutput uses the box's index to find
    // the playlist.
    for (const TOutputPlaylistInfo& o : fOutputs) cbOutput->addItem(BatchQ(FormatDateTime("dddddd t", o.Slot)));
  }
  lblStatus->setText(BatchQ(Format(Tr("%d playlists have been generated"), static_cast<int>(fOutputs.size()))));
  if (!fOutputs.empty()) {
    // The first item added is already current, and its signal was blocked. Setting index 0 again
    // therefore signals nothing, and ShowOutput has to be called directly.
    cbOutput->setCurrentIndex(0);
    ShowOutput(0);
  }
  UpdateButtons();
}

// Writes the preferences and starts the chain of saves instead of closing. The preferences are
// therefore kept even if the saving is cancelled or fails afterwards.
void TDBBatchPlaylistImportForm::accept() {
  if (fBusy || fOutputs.empty()) return;
  RunGuarded([this] {
    if (TRef<IConfiguration> config = BatchConfigOf(fInstance)) {
      config->WriteString(ccPreferences, kImportSection, "Split",
                          TEnum<TPlaylistSplitMode>::ToKey(BatchEnumOf<TPlaylistSplitMode>(cbSplit)));
      config->WriteString(ccPreferences, kImportSection, "SplitText", edSplitText->text().toStdString());
      config->WriteString(ccPreferences, kImportSection, "SplitDuration",
                          BatchSplitDurationText(QTime(0, 0).secsTo(tedSplitDuration->time())));
    }
    TRef<IProgressIndicator> progress =
        BatchProgress(CreateProgress, fInstance, static_cast<int64_t>(fOutputs.size()), Tr("Saving playlists"));
    // One count covers the whole chain. SaveNext takes it back at whichever end it reaches: all
    // stored, cancelled, or failed.
    ++fBusy;
    UpdateButtons();
    // A box without items has index -1, which becomes sub-playlist 0.
    SaveNext(0, progress, std::max(cbSubPlaylist->currentIndex(), 0));
  }, this);
}

// One hour per call, so that a cancel stops between two hours and the dialog knows what was stored.
void TDBBatchPlaylistImportForm::SaveNext(size_t iIndex, TRef<IProgressIndicator> iProgress, int iSub) {
  // The end of the list is tested together with the cancel, and `done` tells them apart. After a
  // cancel, the hours already stored stay in the database and the window stays open.
  if (iIndex >= fOutputs.size() || iProgress->WasCanceled()) {
    const bool done = iIndex >= fOutputs.size();
    iProgress->StopProgress();
    iProgress = nullptr;
    --fBusy;
    UpdateButtons();
    // The base class method has to be named: fBusy is 0 again by now, so this class's accept would
    // start the whole saving from the beginning.
    if (done) QDialog::accept();
    return;
  }
  // The request takes its own copy of the entry, so the worker does not read fOutputs, which
  // belongs to the dialog.
  const TOutputPlaylistInfo output = fOutputs[iIndex];
  fQueue->Post<bool>(
      this,
      [output, iSub](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        iDB->SavePlaylist(output.Slot, iSub, output.Playlist);
        return true;
      },
      [this, iIndex, iProgress, iSub](bool) {
        // The next hour is posted after this one has been stored, so a single save is pending at a
        // time and WasCanceled is asked again in between.
        iProgress->StepIt();
        SaveNext(iIndex + 1, iProgress, iSub);
      },
      [this, iProgress](std::exception_ptr iError) {
        // A failure ends the chain; hours stored before it remain. The window keeps its outputs,
        // and another OK starts again from the first hour.
        iProgress->StopProgress();
        --fBusy;
        UpdateButtons();
        ShowRequestError(iError, this);
      });
}

// ---- "Import Playlist Contents" -----------------------------------------------------------------------

TDBPlaylistImportSelectFilesForm::TDBPlaylistImportSelectFilesForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance) {
  setObjectName("DBPlaylistImportSelectFilesForm");
  setWindowTitle(TrQ("Import Playlist Contents"));
  resize(560, 420);
  // Every importer's filter lines, without the "All supported files" and "All files" entries.
  std::vector<TRef<IFactoryClass>> classes;
  std::vector<std::string> lines = SplitFileFilter(GetPlaylistImportFilter(fInstance, classes));
  for (size_t i = 0; i < classes.size() && i + 1 < lines.size(); ++i) {
    fFilters.push_back(lines[i + 1]);
    fClasses.push_back(classes[i]);
  }

  auto* layout = new QVBoxLayout(this);
  auto* filesRow = new QHBoxLayout();
  lbFiles = new QListWidget(this);
  lbFiles->setObjectName("lbFiles");
  btnSelect = new QPushButton(TrQ("Select..."), this);
  btnSelect->setObjectName("btnSelect");
  auto* side = new QVBoxLayout();
  side->addWidget(btnSelect);
  side->addStretch(1);
  filesRow->addWidget(lbFiles, 1);
  filesRow->addLayout(side);
  layout->addLayout(filesRow, 1);
  auto* form = new QFormLayout();
  lblFileFormat = new QLabel(this);
  lblFileFormat->setObjectName("lblFileFormat");
  form->addRow(TrQ("File format:"), lblFileFormat);
  cbImportStyle = new QComboBox(this);
  cbImportStyle->setObjectName("cbImportStyle");
  BatchFillEnum<TPlaylistImportStyle>(cbImportStyle);
  form->addRow(TrQ("File style:"), cbImportStyle);
  auto* splitRow = new QHBoxLayout();
  cbHourSplitMode = new QComboBox(this);
  cbHourSplitMode->setObjectName("cbHourSplitMode");
  BatchFillEnum<TPlaylistSplitMode>(cbHourSplitMode);
  edHourSplitParameter = new QLineEdit(this);
  edHourSplitParameter->setObjectName("edHourSplitParameter");
  splitRow->addWidget(cbHourSplitMode, 1);
  splitRow->addWidget(edHourSplitParameter, 1);
  form->addRow(TrQ("Split hour by:"), splitRow);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  btnOk = buttons->button(QDialogButtonBox::Ok);
  btnOk->setObjectName("btnOk");
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &TDBPlaylistImportSelectFilesForm::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(btnSelect, &QPushButton::clicked, this, [this] { RunGuarded([this] { SelectFiles(); }, this); });
}

void TDBPlaylistImportSelectFilesForm::AfterConstruction() {
  TBaseInstanceDialog::AfterConstruction();
  if (TRef<IConfiguration> config = BatchConfigOf(fInstance)) {
    // The index counts from 1, as the file dialog's filter index does. It is assigned without
    // SetFilterIndex, so the format label stays empty until files have been selected.
    fFilterIndex = config->ReadInteger(ccPreferences, kSelectFilesSection, "FilterIndex", 1);
    cbImportStyle->setCurrentIndex(static_cast<int>(TEnum<TPlaylistImportStyle>::FromKey(
        config->ReadString(ccPreferences, kSelectFilesSection, "ImportStyle", TEnum<TPlaylistImportStyle>::ToKey(isDay)),
        isDay)));
    // The split mode starts as smAutomatic here, while the batch import dialog starts with smNone.
    cbHourSplitMode->setCurrentIndex(static_cast<int>(TEnum<TPlaylistSplitMode>::FromKey(
        config->ReadString(ccPreferences, kSelectFilesSection, "HourSplitMode",
                           TEnum<TPlaylistSplitMode>::ToKey(smAutomatic)),
        smAutomatic)));
    edHourSplitParameter->setText(BatchQ(config->ReadString(ccPreferences, kSelectFilesSection, "HourSplitParameter", "")));
  }
  UpdateButtons();
}

// Keeps the index and the format label together; an index without a class empties the label.
void TDBPlaylistImportSelectFilesForm::SetFilterIndex(int iIndex) {
  fFilterIndex = iIndex;
  TRef<IFactoryClass> c = FilterClass();
  lblFileFormat->setText(c ? BatchQ(Tr(c->GetClassDescription())) : QString());
}

// Turns the index counted from 1 into a position in fClasses: 1 gives the first class. Zero, a
// negative number or an index past the end gives nullptr, which can happen when the stored index
// comes from a longer list of importers.
TRef<IFactoryClass> TDBPlaylistImportSelectFilesForm::FilterClass() const {
  if (fFilterIndex < 1 || fFilterIndex > static_cast<int>(fClasses.size())) return nullptr;
  return fClasses[size_t(fFilterIndex - 1)];
}

void TDBPlaylistImportSelectFilesForm::SelectFiles() {
  TFileDialogRequest request;
  request.MultiSelect = true;
  request.Title = Tr("Import Playlist Contents");
  request.Filters = fFilters;
  // The inner maximum keeps the upper bound at 1 or more, so the clamp is valid even without
  // filters. A stored index of 9 with four filters opens the dialog on the fourth.
  request.FilterIndex = std::clamp(fFilterIndex, 1, std::max(1, static_cast<int>(fFilters.size())));
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  // Cancelling keeps the files and the format chosen before.
  if (!answer.Accepted) return;
  lbFiles->clear();
  for (const std::string& f : answer.Files) lbFiles->addItem(BatchQ(f));
  // The filter the user left selected decides which importer GetImporter creates, whatever the
  // extensions of the chosen files.
  SetFilterIndex(answer.FilterIndex);
  UpdateButtons();
}

// Depends on the number of files alone, so it has to be called whenever lbFiles changes.
void TDBPlaylistImportSelectFilesForm::UpdateButtons() { btnOk->setEnabled(lbFiles->count() > 0); }

std::vector<std::string> TDBPlaylistImportSelectFilesForm::GetFilenames() const {
  std::vector<std::string> files;
  for (int i = 0; i < lbFiles->count(); ++i) files.push_back(lbFiles->item(i)->text().toStdString());
  return files;
}

// Creates a new importer on each call. A filter index without a class and a class whose object is
// no IPlaylistImporter end in the same message, so the result is not null.
TRef<IPlaylistImporter> TDBPlaylistImportSelectFilesForm::GetImporter() const {
  TRef<IFactoryClass> c = FilterClass();
  if (!c) throw EMessage(Tr("Invalid file format."));
  TRef<IPlaylistImporter> importer = Supports<IPlaylistImporter>(c->CreateInstance(fInstance));
  if (!importer) throw EMessage(Tr("Invalid file format."));
  return importer;
}

TPlaylistImportStyle TDBPlaylistImportSelectFilesForm::GetImportStyle() const {
  return BatchEnumOf<TPlaylistImportStyle>(cbImportStyle);
}
TPlaylistSplitMode TDBPlaylistImportSelectFilesForm::GetHourSplitMode() const {
  return BatchEnumOf<TPlaylistSplitMode>(cbHourSplitMode);
}
std::string TDBPlaylistImportSelectFilesForm::GetHourSplitParameter() const {
  return edHourSplitParameter->text().toStdString();
}

void TDBPlaylistImportSelectFilesForm::accept() {
  // Holds the same condition as the OK button, for a call that does not come through the button.
  if (lbFiles->count() == 0) return;
  if (TRef<IConfiguration> config = BatchConfigOf(fInstance)) {
    config->WriteInteger(ccPreferences, kSelectFilesSection, "FilterIndex", fFilterIndex);
    config->WriteString(ccPreferences, kSelectFilesSection, "ImportStyle",
                        TEnum<TPlaylistImportStyle>::ToKey(GetImportStyle()));
    config->WriteString(ccPreferences, kSelectFilesSection, "HourSplitMode",
                        TEnum<TPlaylistSplitMode>::ToKey(GetHourSplitMode()));
    config->WriteString(ccPreferences, kSelectFilesSection, "HourSplitParameter", GetHourSplitParameter());
  }
  QDialog::accept();
}

// ---- "Import Playlist Contents - Preview" ----------------------------------------------------------------

TDBPlaylistImportPreviewForm::TDBPlaylistImportPreviewForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                           const TRef<IDBConnection>& iDatabase, int iSubPlaylist,
                                                           const std::vector<TRef<IPlaylist>>& iPlaylists)
    : TBaseDBDialog(iOwner, iInstance, iDatabase), fPlaylists(iPlaylists), fSubPlaylist(iSubPlaylist) {
  setObjectName("DBPlaylistImportPreviewForm");
  setWindowTitle(TrQ("Import Playlist Contents - Preview"));
  resize(760, 520);
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  lbSlots = new QListWidget(this);
  lbSlots->setObjectName("lbSlots");
  lbSlots->setMaximumWidth(220);
  // Rows are added in the order of fPlaylists, because ShowSlot uses the row to find the playlist.
  for (const TRef<IPlaylist>& p : fPlaylists) lbSlots->addItem(BatchQ(FormatDateTime("ddddd t", p->GetBaseTime())));
  vPlaylist = BatchReadOnlyView(this, fInstance, "DBPlaylistImportInput", fDatabase);
  row->addWidget(lbSlots);
  row->addWidget(vPlaylist, 1);
  layout->addLayout(row, 1);
  auto* subRow = new QHBoxLayout();
  subRow->addWidget(new QLabel(TrQ("Sub-Playlist"), this));
  cbSubPlaylist = new QComboBox(this);
  cbSubPlaylist->setObjectName("cbSubPlaylist");
  subRow->addWidget(cbSubPlaylist, 1);
  layout->addLayout(subRow);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  btnOk = buttons->button(QDialogButtonBox::Ok);
  btnOk->setObjectName("btnOk");
  // The sub-playlist is chosen from the database's list, so OK waits for it.
  btnOk->setEnabled(false);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(lbSlots, &QListWidget::currentRowChanged, this, [this](int i) { ShowSlot(i); });
}

TDBPlaylistImportPreviewForm::~TDBPlaylistImportPreviewForm() = default;

void TDBPlaylistImportPreviewForm::AfterConstruction() {
  TBaseDBDialog::AfterConstruction();
  // Selecting the row signals the change, which shows the first playlist through ShowSlot. For
  // that, the connection has to exist before this call.
  if (!fPlaylists.empty()) lbSlots->setCurrentRow(0);
  fQueue = TDBRequestQueue::Of(fDatabase);
  fBusy = true;
  fQueue->Post<TRef<IStrings>>(
      this, [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) { return iDB->GetSubPlaylists(); },
      [this](TRef<IStrings>& iNames) {
        fBusy = false;
        BatchFillSubPlaylists(cbSubPlaylist, nullptr, iNames, fSubPlaylist);
        // BatchFillSubPlaylists hides a box with a single name. The label of this dialog is not
        // hidden with it, so the box is shown again to keep the row complete.
        cbSubPlaylist->setVisible(true);
        btnOk->setEnabled(true);
      },
      [this](std::exception_ptr iError) {
        // OK stays disabled after a failure, which leaves cancelling as the way out.
        fBusy = false;
        ShowRequestError(iError, this);
      });
}

void TDBPlaylistImportPreviewForm::ShowSlot(int iIndex) {
  // The list reports row -1 when no row is current; the view then keeps what it shows.
  if (iIndex < 0 || iIndex >= static_cast<int>(fPlaylists.size())) return;
  vPlaylist->AssignList(TRef<IBaseList>(fPlaylists[size_t(iIndex)].Get()));
}

// Before the names have arrived the box is empty, and the sub-playlist given to the constructor is
// returned, raised to 0 if negative.
int TDBPlaylistImportPreviewForm::GetSubPlaylist() const {
  if (cbSubPlaylist->count() == 0) return std::max(fSubPlaylist, 0);
  return std::clamp(cbSubPlaylist->currentIndex(), 0, cbSubPlaylist->count() - 1);
}

// ---- "Export Playlists" ---------------------------------------------------------------------------------

struct TDBBatchPlaylistExportForm::TRun {
  TRef<IProgressIndicator> Progress;
  TRef<IPlaylistExporter> Exporter;
  // Counted from day zero of TDateTime, 60 to the hour and 1440 to the day. Whole numbers keep the
  // steps exact, where adding 1 / 24 repeatedly would gather rounding errors.
  int64_t Slot = 0;  // minutes
  // The first minute that is no longer exported.
  int64_t End = 0;
  // Copied from the check boxes at the start, so changing a box during the run has no effect on
  // it.
  std::array<bool, 24> Hours{};
  int Sub = 0;
  // Folder ends in a slash once Export has prepared it, so the file name can be appended directly.
  std::string Folder, Format, Extension;
};

TDBBatchPlaylistExportForm::TDBBatchPlaylistExportForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                       const TRef<IDBConnection>& iDatabase, TDateTime iFirstSlot,
                                                       int iSubPlaylist)
    : TBaseDBDialog(iOwner, iInstance, iDatabase), fFirstSlot(iFirstSlot), fSubPlaylist(iSubPlaylist) {
  setObjectName("DBBatchPlaylistExportForm");
  setWindowTitle(TrQ("Export Playlists"));
  // Fills fClasses and fExtensions along with the filter lines. The index of the format box is
  // later used for both, so the three lists have to keep the same order.
  const std::vector<std::string> lines = SplitFileFilter(GetPlaylistExportFilter(fInstance, fClasses, fExtensions));

  auto* layout = new QVBoxLayout(this);
  auto* days = new QFormLayout();
  // Builds one row with a date field and its buttons. The field is returned through a reference to
  // the member pointer, which the button actions read when they are clicked.
  auto dayRow = [&](const char* iCaption, QDateEdit*& oEdit, const char* iName,
                    const std::vector<std::pair<const char*, std::function<void()>>>& iButtons) {
    auto* row = new QHBoxLayout();
    oEdit = new QDateEdit(BatchQDate(iFirstSlot), this);
    oEdit->setObjectName(iName);
    oEdit->setCalendarPopup(true);
    row->addWidget(oEdit, 1);
    for (const auto& [caption, action] : iButtons) {
      auto* b = new QPushButton(TrQ(caption), this);
      connect(b, &QPushButton::clicked, this, action);
      row->addWidget(b);
    }
    days->addRow(TrQ(iCaption), row);
  };
  // The clock is read at the click, so a window left open past midnight still gets the right day.
  auto today = [] { return BatchQDate(LocalClockNow()); };
  dayRow("First Day", dtpFirstDay, "dtpFirstDay",
         {{"Today", [this, today] { dtpFirstDay->setDate(today()); }},
          {"Tomorrow", [this, today] { dtpFirstDay->setDate(today().addDays(1)); }},
          {"Next Monday", [this, today] {
             const QDate d = today();
             // Qt numbers the days from 1 for Monday to 7 for Sunday. A Sunday adds 1 day, and a
             // Monday adds 7, giving the Monday of the following week and not the same day.
             dtpFirstDay->setDate(d.addDays(8 - d.dayOfWeek()));
           }}});
  // The last day is itself exported, so one week adds 6 days: from a Monday to the Sunday after
  // it.
  dayRow("Last Day", dtpLastDay, "dtpLastDay",
         {{"One Day", [this] { dtpLastDay->setDate(dtpFirstDay->date()); }},
          {"One Week", [this] { dtpLastDay->setDate(dtpFirstDay->date().addDays(6)); }}});
  connect(dtpFirstDay, &QDateEdit::dateChanged, this, [this](const QDate& d) {
    // Moving the first day past the last one takes the last day along. The opposite case, a last
    // day set before the first, is settled in Export.
    if (d > dtpLastDay->date()) dtpLastDay->setDate(d);
  });
  layout->addLayout(days);

  auto* hours = new QGridLayout();
  for (int h = 0; h < 24; ++h) {
    cbHours[size_t(h)] = new QCheckBox(QString::number(h), this);
    cbHours[size_t(h)]->setObjectName(QString("cbHour%1").arg(h));
    // Fills four columns of six hours from top to bottom: hour 13 stands in row 1, column 2.
    // Column 4 is left for the two buttons.
    hours->addWidget(cbHours[size_t(h)], h % 6, h / 6);
  }
  auto* all = new QPushButton(TrQ("All"), this);
  auto* none = new QPushButton(TrQ("None"), this);
  connect(all, &QPushButton::clicked, this, [this] { for (QCheckBox* c : cbHours) c->setChecked(true); });
  connect(none, &QPushButton::clicked, this, [this] { for (QCheckBox* c : cbHours) c->setChecked(false); });
  hours->addWidget(all, 0, 4);
  hours->addWidget(none, 1, 4);
  auto* hoursRow = new QFormLayout();
  hoursRow->addRow(TrQ("Hours"), hours);
  layout->addLayout(hoursRow);

  auto* form = new QFormLayout();
  lblSubPlaylist = new QLabel(TrQ("Sub-Playlist"), this);
  cbSubPlaylist = new QComboBox(this);
  cbSubPlaylist->setObjectName("cbSubPlaylist");
  form->addRow(lblSubPlaylist, cbSubPlaylist);
  lblSubPlaylist->setVisible(false);
  cbSubPlaylist->setVisible(false);
  auto* folderRow = new QHBoxLayout();
  edOutputFolder = new QLineEdit(this);
  edOutputFolder->setObjectName("edOutputFolder");
  btnOutputFolder = new QToolButton(this);
  btnOutputFolder->setText("...");
  btnOutputFolder->setObjectName("btnOutputFolder");
  folderRow->addWidget(edOutputFolder, 1);
  folderRow->addWidget(btnOutputFolder);
  form->addRow(TrQ("Output folder: "), folderRow);
  edFilenameFormat = new QLineEdit(this);
  edFilenameFormat->setObjectName("edFilenameFormat");
  form->addRow(TrQ("File name format:"), edFilenameFormat);
  cbFileFormat = new QComboBox(this);
  cbFileFormat->setObjectName("cbFileFormat");
  for (const std::string& line : lines) cbFileFormat->addItem(BatchQ(line));
  form->addRow(TrQ("File format:"), cbFileFormat);
  layout->addLayout(form);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  // The accept role makes this button send accepted, which is connected to Export; the window
  // closes in Finish.
  btnExport = buttons->addButton(TrQ("Export"), QDialogButtonBox::AcceptRole);
  btnExport->setObjectName("btnExport");
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { RunGuarded([this] { Export(); }, this); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(btnOutputFolder, &QToolButton::clicked, this, [this] {
    TFileDialogRequest request;
    request.Folder = true;
    request.Title = Tr("Output folder");
    request.Directory = edOutputFolder->text().toStdString();
    const TFileDialogAnswer answer = RunFileDialog(request, this);
    if (answer.Accepted && !answer.Files.empty()) edOutputFolder->setText(BatchQ(answer.Files.front()));
  });
}

TDBBatchPlaylistExportForm::~TDBBatchPlaylistExportForm() = default;

// The database's unique ID is part of the section name, so every database keeps its own hours,
// folder, name format and file format.
std::string TDBBatchPlaylistExportForm::SettingsSection() const {
  return "DBPlaylistExport " + fDatabase->GetUniqueID();
}

void TDBBatchPlaylistExportForm::AfterConstruction() {
  TBaseDBDialog::AfterConstruction();
  // These values apply when there is no configuration and are also the defaults for single entries
  // that are not stored.
  std::string hours = "0-23", folder, format = "%Y-%M-%D-%h";
  int fileFormat = 0;
  if (TRef<IConfiguration> config = BatchConfigOf(fInstance)) {
    const std::string section = SettingsSection();
    hours = config->ReadString(ccPreferences, section, "Hours", hours);
    folder = config->ReadString(ccPreferences, section, "OutputFolder", folder);
    format = config->ReadString(ccPreferences, section, "FilenameFormat", format);
    fileFormat = config->ReadInteger(ccPreferences, section, "FileFormat", 0);
  }
  // A text that cannot be read checks no hour rather than a guess.
  TSetOfByte set;
  if (!TryStringToSetOfByte(hours, SetOfByteRange(0, 23), set)) set.reset();
  for (int h = 0; h < 24; ++h) cbHours[size_t(h)]->setChecked(set.test(size_t(h)));
  edOutputFolder->setText(BatchQ(folder));
  edFilenameFormat->setText(BatchQ(format));
  // Without any exporter the upper bound would be -1, which the clamp does not allow. A stored
  // index beyond the list selects its last format.
  if (cbFileFormat->count() > 0) cbFileFormat->setCurrentIndex(std::clamp(fileFormat, 0, cbFileFormat->count() - 1));

  fQueue = TDBRequestQueue::Of(fDatabase);
  // Export returns at once until the names have arrived or the request has failed.
  ++fBusy;
  fQueue->Post<TRef<IStrings>>(
      this, [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) { return iDB->GetSubPlaylists(); },
      [this](TRef<IStrings>& iNames) {
        --fBusy;
        BatchFillSubPlaylists(cbSubPlaylist, lblSubPlaylist, iNames, fSubPlaylist);
      },
      [this](std::exception_ptr iError) {
        --fBusy;
        ShowRequestError(iError, this);
      });
}

// Called from Finish after a complete run, so a cancelled or failed export leaves the stored
// settings as they were.
void TDBBatchPlaylistExportForm::WriteSettings() {
  TRef<IConfiguration> config = BatchConfigOf(fInstance);
  if (!config) return;
  const std::string section = SettingsSection();
  TSetOfByte set;
  for (int h = 0; h < 24; ++h) set.set(size_t(h), cbHours[size_t(h)]->isChecked());
  config->WriteString(ccPreferences, section, "Hours", SetOfByteToString(set));
  config->WriteString(ccPreferences, section, "OutputFolder", edOutputFolder->text().toStdString());
  config->WriteString(ccPreferences, section, "FilenameFormat", edFilenameFormat->text().toStdString());
  config->WriteInteger(ccPreferences, section, "FileFormat", std::max(cbFileFormat->currentIndex(), 0));
}

// Checks the input, gathers it into a TRun and starts the chain. A failed check shows its message,
// puts the focus on the control concerned and returns before anything has been started.
void TDBBatchPlaylistExportForm::Export() {
  if (fBusy) return;
  auto fail = [this](const char* iText, QWidget* iFocus) {
    MessageDialogEx(Tr(iText), TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")}, this);
    if (iFocus) iFocus->setFocus();
  };
  auto run = std::make_shared<TRun>();
  run->Folder = edOutputFolder->text().toStdString();
  run->Format = edFilenameFormat->text().toStdString();
  if (run->Folder.empty()) return fail("Please choose an output folder.", edOutputFolder);
  if (run->Format.empty()) return fail("Please enter a filename format.", edFilenameFormat);
  bool any = false;
  // The assignment inside the expression copies each check box into the run. The operator |=
  // evaluates its right side every time, so all 24 hours are copied even after the first checked
  // one.
  for (int h = 0; h < 24; ++h) any |= (run->Hours[size_t(h)] = cbHours[size_t(h)]->isChecked());
  if (!any) return fail("Please select at least one hour.", cbHours[0]);
  const int format = cbFileFormat->currentIndex();
  if (format < 0 || format >= static_cast<int>(fClasses.size())) return fail("Invalid file format.", cbFileFormat);
  // One exporter serves the whole run; the requests use it one after another.
  run->Exporter = Supports<IPlaylistExporter>(fClasses[size_t(format)]->CreateInstance(fInstance));
  if (!run->Exporter) return fail("Invalid file format.", cbFileFormat);
  run->Extension = fExtensions[size_t(format)];
  if (run->Folder.back() != '/') run->Folder += '/';
  run->Sub = std::max(cbSubPlaylist->currentIndex(), 0);
  // Rounding to the whole day first makes the product an exact number of minutes: day 45000 gives
  // 64800000.
  const int64_t first = static_cast<int64_t>(std::llround(BatchFromQDate(dtpFirstDay->date()))) * 1440;
  const int64_t last = static_cast<int64_t>(std::llround(BatchFromQDate(dtpLastDay->date()))) * 1440;
  run->Slot = first;
  // One day is added because the last day is included. A last day before the first is raised to
  // the first, which exports that single day.
  run->End = std::max(last, first) + 1440;
  // One step for each hour of the range, checked or not: 24 for a day, 168 for a week.
  run->Progress = BatchProgress(CreateProgress, fInstance, (run->End - run->Slot) / 60, Tr("Export Playlists"));
  ++fBusy;
  ExportNext(run);
}

// One checked hour per worker call; hours that are not checked only step the progress.
void TDBBatchPlaylistExportForm::ExportNext(const std::shared_ptr<TRun>& iRun) {
  // Passes over unchecked hours inside the loop, so they cost no request. At a checked hour it
  // posts the work and returns, and the success callback calls this method again for the rest.
  while (iRun->Slot < iRun->End) {
    // Asked before every hour, checked or not. Files written before the cancel stay on disk.
    if (iRun->Progress->WasCanceled()) return Finish(iRun, false);
    iRun->Progress->StepIt();
    const int64_t slot = iRun->Slot;
    // Moved on before the hour is tested or posted. Both the continue below and the callback then
    // go on with the next hour; otherwise the loop would stay on the same one.
    iRun->Slot += 60;
    // Whole hours since day zero, modulo 24, give the hour of the day: 64800780 / 60 is 1080013,
    // which leaves 13.
    if (!iRun->Hours[size_t(slot / 60 % 24)]) continue;
    // Minutes back to days, the unit of TDateTime.
    const TDateTime when = static_cast<double>(slot) / 1440.0;
    const std::string file =
        iRun->Folder +
        ExpandTemplate(iRun->Format, Supports<ITarvokInstance>(fInstance), nullptr, "", when, 0, SanitizeFileNameValue) +
        iRun->Extension;
    iRun->Progress->SetCurrentItem(file);
    // The worker's part holds nothing of the GUI (the run holds the progress window).
    const TRef<IInstanceData> instance = fInstance;
    fQueue->Post<bool>(
        this,
        [exporter = iRun->Exporter, sub = iRun->Sub, when, file, instance](const TRef<IDBConnection>& iDB,
                                                                          const TRef<IProgressIndicator>&) {
          // An hour without a stored playlist gets a newly created one, so every checked hour that
          // is reached is still handed to the exporter. The base time is set in both cases, since
          // a new playlist does not come from the slot.
          TRef<IPlaylist> playlist = iDB->GetPlaylist(when, sub);
          if (!playlist) playlist = instance->GetFactory()->GetModelCreators()->CreatePlaylist(instance);
          playlist->SetBaseTime(when);
          exporter->SavePlaylist(playlist, file, nullptr);
          return true;
        },
        [this, iRun](bool) { ExportNext(iRun); },
        [this, iRun](std::exception_ptr iError) {
          // The run is finished before the error is shown, so the progress is already stopped when
          // the message appears.
          Finish(iRun, false);
          ShowRequestError(iError, this);
        });
    return;
  }
  Finish(iRun, true);
}

// The single end of a run, reached once whether it completed, was cancelled or failed, so fBusy
// goes down once for the increment in Export.
void TDBBatchPlaylistExportForm::Finish(const std::shared_ptr<TRun>& iRun, bool iDone) {
  if (iRun->Progress) {
    iRun->Progress->StopProgress();
    // A callback may still hold the run at this point; clearing the pointer releases the run's
    // hold on the progress without waiting for it.
    iRun->Progress = nullptr;
  }
  --fBusy;
  // After a cancel or an error the window stays open with its input, ready for another attempt.
  if (!iDone) return;
  WriteSettings();
  QDialog::accept();
}

}  // namespace tarvok::gui
