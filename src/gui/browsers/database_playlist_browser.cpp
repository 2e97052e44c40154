// The hour-playlist browser: choosing the hour and database, reading the playlist on a worker, and
// handing it to the engine's first playlist, the clipboard or the merge view.
#include "gui/browsers/database_playlist_browser.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <memory>

#include "classes/factory.h"
#include "classes/strings.h"
#include "gui/base/gui_message_queue.h"
#include "playlist/model_creators.h"
#include "classes/text_functions.h"
#include "gui/base/clipboard.h"
#include "gui/base/png_store.h"
#include "gui/base/translated_text.h"
#include "gui/browsers/merge_playlist.h"
#include "gui/items/text_playlist_view.h"
#include "platform/datetime_format.h"
#include "platform/strformat.h"
#include "playlist/playback_control.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

using namespace text_playlist_view;

namespace {

// Turns a picked date, hour and database entry into one slot, reads its playlist on a worker and
// copies the answer into fPlaylist, which the menu commands then hand on. The arrow buttons, the
// pickers, the database box and Reload() all end in ShowSlot(), which numbers its requests;
// ShowResult() runs back on the GUI thread and shows just the newest one. While code sets the
// controls, fUpdatingControls keeps their signals from starting reads, and fAlive keeps late
// answers away from a destroyed form.
constexpr double kHour = 1.0 / 24;

// Without a store, or when GetPNG throws, the button gets an empty icon and the form is still
// built.
QIcon StoreIcon(const char* iName) {
  try {
    if (TPNGStore* store = PNGStore()) return QIcon(QPixmap::fromImage(store->GetPNG(iName, 16)));
  } catch (const std::exception&) {
  }
  return QIcon();
}

// Whole hours since the epoch of TDateTime: slot arithmetic without drift.
int64_t HourNumber(TDateTime iSlot) { return static_cast<int64_t>(std::floor(iSlot * 24 + 1e-6)); }
// The inverse of HourNumber(): 33 gives 1.375, 09:00 of day 1, and HourNumber(1.375) gives 33
// again. The 1e-6 there absorbs the rounding of hours that have no exact binary fraction.
TDateTime SlotOfHour(int64_t iHour) { return static_cast<double>(iHour) / 24; }

QDate ToQDate(TDateTime iValue) {
  int year = 0, month = 0, day = 0;
  DecodeDate(iValue, year, month, day);
  return QDate(year, month, day);
}
TDateTime FromQDate(const QDate& iDate) { return EncodeDate(iDate.year(), iDate.month(), iDate.day()); }

}  // namespace

// Pending reads hold their own reference to the flag, so it outlives the form. It is lowered
// before the widget part is destroyed, which is when the QPointer would clear.
TDatabasePlaylistBrowserForm::~TDatabasePlaylistBrowserForm() { *fAlive = false; }

void TDatabasePlaylistBrowserForm::AfterConstruction() {
  // fPlaylist is set before the base's step, and the view is fetched only after it; keep this
  // order.
  fPlaylist = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  TBasePlaylistBrowserForm::AfterConstruction();
  TTextPlaylistTreeView* view = PlaylistView();
  view->SetPlaylistOptions({poDragSource});
  TTextPlaylistTreeViewColumns columns = {colNumber, colTitle, colArtist, colDuration};
  view->UseColumns(columns);
  view->sortByColumn(colNumber, Qt::AscendingOrder);

  auto* top = new QWidget(this);
  top->setObjectName(QStringLiteral("pnlTop"));
  auto* grid = new QVBoxLayout(top);
  grid->setContentsMargins(2, 2, 2, 2);
  auto* row = new QHBoxLayout();
  dtpDate = new QDateEdit(top);
  dtpDate->setObjectName(QStringLiteral("dtpDate"));
  dtpDate->setCalendarPopup(true);
  btnPrevious = new QToolButton(top);
  btnPrevious->setObjectName(QStringLiteral("btnPrevious"));
  btnPrevious->setIcon(StoreIcon("nuvola__16x16__actions__1leftarrow"));
  btnPrevious->setToolTip(TrQ("Previous"));
  btnNext = new QToolButton(top);
  btnNext->setObjectName(QStringLiteral("btnNext"));
  btnNext->setIcon(StoreIcon("nuvola__16x16__actions__1rightarrow"));
  btnNext->setToolTip(TrQ("Next"));
  cbHour = new QComboBox(top);
  cbHour->setObjectName(QStringLiteral("cbHour"));
  const TFormatSettings& settings = UserFormatSettings();
  // The item index is the hour: ShowSlot() and ShowPickedSlot() both rely on it. Filling the box
  // before its signal is connected keeps the first item from starting a read.
  for (int h = 0; h < 24; ++h)
    cbHour->addItem(QString::fromStdString(FormatDateTime(settings.ShortTimeFormat, h * kHour, settings)));
  btnMenu = new QToolButton(top);
  btnMenu->setObjectName(QStringLiteral("btnMenu"));
  btnMenu->setIcon(StoreIcon("nuvola__16x16__actions__misc"));
  btnMenu->setPopupMode(QToolButton::InstantPopup);
  mnuPlaylist = new QMenu(this);
  miLoad = mnuPlaylist->addAction(TrQ("Load into playlist"), this, [this] { LoadIntoPlaylist(); });
  miAppend = mnuPlaylist->addAction(TrQ("Append to playlist"), this, [this] { AppendToPlaylist(); });
  miCopy = mnuPlaylist->addAction(TrQ("Copy to clipboard"), this, [this] { CopyToClipboard(); });
  miInsert = mnuPlaylist->addAction(TrQ("Insert into playlist"), this, [this] { InsertIntoPlaylist(); });
  miMerge = mnuPlaylist->addAction(TrQ("Merge into playlist"), this, [this] { MergeIntoPlaylist(); });
  miInsert->setVisible(false);
  miMerge->setVisible(false);
  btnMenu->setMenu(mnuPlaylist);
  row->addWidget(dtpDate, 1);
  row->addWidget(btnPrevious);
  row->addWidget(btnNext);
  row->addWidget(cbHour);
  row->addWidget(btnMenu);
  grid->addLayout(row);
  cbDatabase = new QComboBox(top);
  cbDatabase->setObjectName(QStringLiteral("cbDatabase"));
  grid->addWidget(cbDatabase);
  lblError = new QLabel(top);
  lblError->setObjectName(QStringLiteral("lblError"));
  lblError->setWordWrap(true);
  lblError->setVisible(false);
  grid->addWidget(lblError);
  if (auto* layout = qobject_cast<QVBoxLayout*>(this->layout())) layout->insertWidget(0, top);

  // Stepping in whole hours crosses midnight cleanly: Next from 23:00 gives hour 0 of the
  // following day, shown as the whole day, and Previous from there returns to 23:00.
  connect(btnPrevious, &QToolButton::clicked, this, [this] { ShowSlot(SlotOfHour(HourNumber(fSlot) - 1)); });
  connect(btnNext, &QToolButton::clicked, this, [this] { ShowSlot(SlotOfHour(HourNumber(fSlot) + 1)); });
  connect(dtpDate, &QDateEdit::dateChanged, this, [this] { ShowPickedSlot(); });
  connect(cbHour, &QComboBox::currentIndexChanged, this, [this] { ShowPickedSlot(); });
  connect(cbDatabase, &QComboBox::currentIndexChanged, this, [this] {
    if (!fUpdatingControls) Reload();
  });

  // Must come before the first ShowSlot(), which looks up its entry by the index of the database
  // box.
  FillDatabases();
  // The current hour of the corrected clock, as the databases count it.
  TDateTime now = 0;
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) now = instance->FakeNow();
  else now = LocalClockNow();
  ShowSlot(StartOfHour(now));
}

// Fills the box and fEntries in step, so that a box index is also an index into fEntries. The
// box's signals are ignored meanwhile, so a later caller needs Reload() to bring the view up to
// date.
void TDatabasePlaylistBrowserForm::FillDatabases() {
  fUpdatingControls = true;
  fEntries.clear();
  cbDatabase->clear();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr;
  const int count = databases ? databases->GetCount() : 0;
  for (int i = 0; i < count; ++i) {
    TRef<IDatabase> database = databases->GetItem(i);
    if (!database || !database->GetEnabled()) continue;
    TRef<IStrings> subPlaylists;
    try {
      subPlaylists = database->GetSubPlaylists();
    } catch (const std::exception&) {
      // A database that fails to list its sub-playlists is left out; the others are still offered.
      continue;
    }
    const int subCount = subPlaylists ? subPlaylists->GetCount() : 0;
    // A single sub-playlist needs no name of its own, so the database's caption stands for it.
    // With none, the database gets no entry.
    if (subCount == 1) {
      fEntries.push_back({database, 0});
      cbDatabase->addItem(QString::fromStdString(database->GetCaption()));
      continue;
    }
    for (int s = 0; s < subCount; ++s) {
      const std::string name = subPlaylists->GetItem(s);
      fEntries.push_back({database, s});
      // With one database in the list the entry reads "News", with more "Main - News". The count
      // includes disabled databases.
      cbDatabase->addItem(QString::fromStdString(
          count < 2 ? name : Format("%s - %s", database->GetCaption().c_str(), name.c_str())));
    }
  }
  if (count > 0 && cbDatabase->count() > 0) cbDatabase->setCurrentIndex(0);
  // With a single entry there is nothing to choose; the hidden box still holds index 0, which
  // ShowSlot() uses.
  cbDatabase->setVisible(cbDatabase->count() > 1);
  fUpdatingControls = false;
}

void TDatabasePlaylistBrowserForm::Reload() { ShowSlot(fSlot); }

void TDatabasePlaylistBrowserForm::ShowPickedSlot() {
  if (fUpdatingControls) return;
  // Item 15 adds 15/24 = 0.625 of a day to midnight of the date. A box without a selection (-1)
  // counts as hour 0, the whole day.
  ShowSlot(FromQDate(dtpDate->date()) + std::max(cbHour->currentIndex(), 0) * kHour);
}

void TDatabasePlaylistBrowserForm::ShowSlot(TDateTime iSlot) {
  // Any time within an hour is cut to its start: 09:36 becomes 09:00, and 00:30 the whole day.
  // Adding 24 before the second modulo keeps the hour in 0..23 for slots before the epoch too, so
  // -1 gives 23.
  int64_t hour = HourNumber(iSlot);
  // Hour 0 of a day: the whole day.
  if (((hour % 24) + 24) % 24 == 0) iSlot = std::floor(iSlot + 1e-9);
  else iSlot = SlotOfHour(hour);
  fSlot = iSlot;
  // setDate and setCurrentIndex emit the same signals as a user's choice; without the flag each
  // could start another ShowSlot() with date and hour only half set.
  fUpdatingControls = true;
  dtpDate->setDate(ToQDate(fSlot));
  cbHour->setCurrentIndex(static_cast<int>(((HourNumber(fSlot) % 24) + 24) % 24));
  fUpdatingControls = false;

  // Counted before the entry is checked, so that a read still under way cannot fill the view again
  // after it was cleared for want of an entry.
  const uint64_t request = ++fRequest;
  const int index = cbDatabase->currentIndex();
  if (index < 0 || index >= static_cast<int>(fEntries.size())) {
    fPlaylist->Clear();
    return;
  }
  // A copy, whose reference keeps the database while the worker reads, even if FillDatabases()
  // empties fEntries meanwhile.
  const TEntry entry = fEntries[static_cast<size_t>(index)];
  const TDateTime slot = fSlot;
  ++fPending;
  std::shared_ptr<bool> alive = fAlive;
  QPointer<TDatabasePlaylistBrowserForm> self(this);
  RunOnWorker([entry, slot, request, alive, self] {
    TRef<IPlaylist> playlist;
    std::string error;
    try {
      playlist = entry.Database->GetPlaylist(slot, entry.SubPlaylist);
    } catch (const std::exception& e) {
      error = e.what();
      // ShowResult() takes an empty text for success, so a failure must always carry some text.
      if (error.empty()) error = "Unknown error";
    }
    // The form is touched only here, on the GUI thread; the worker merely passes the pointer and
    // the flag along.
    RunOnGuiThread([playlist, error, request, alive, self] {
      if (*alive && self) self->ShowResult(request, playlist, error);
    });
  });
}

void TDatabasePlaylistBrowserForm::ShowResult(uint64_t iRequest, const TRef<IPlaylist>& iPlaylist,
                                              const std::string& iError) {
  // Outdated answers count down too, or Loading() would stay true. If requests 5, 6 and 7 are
  // under way, 5 and 6 only lower fPending, whatever order they arrive in.
  --fPending;
  if (iRequest != fRequest) return;
  if (!iError.empty()) {
    // The pickers already show the new slot, so the previous slot's items must not stay below
    // them.
    fPlaylist->Clear();
    lblError->setText(QString::fromStdString(Format("Error: %s", iError.c_str())));
    lblError->setVisible(true);
    return;
  }
  lblError->setVisible(false);
  // Copying keeps fPlaylist the same object. A null answer without an error means an empty slot.
  if (iPlaylist) fPlaylist->Copy(TRef<IPersistentList>(iPlaylist.Get()));
  else fPlaylist->Clear();
}

TRef<IPlaylist> TDatabasePlaylistBrowserForm::EnginePlaylist() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IEngine> engine = instance ? instance->GetEngine() : nullptr;
  // Without an instance, engine or playback control the result is null, and Load, Append and Merge
  // then do nothing.
  if (!engine || engine->GetPlaybackControlCount() < 1) return nullptr;
  return TRef<IPlaylist>(engine->GetPlaybackControl(0).Get());
}

void TDatabasePlaylistBrowserForm::LoadIntoPlaylist() {
  if (TRef<IPlaylist> target = EnginePlaylist()) target->Copy(TRef<IPersistentList>(fPlaylist.Get()));
}

// Hands over a clone, because fPlaylist itself is cleared or overwritten by the next answer.
void TDatabasePlaylistBrowserForm::AppendToPlaylist() {
  if (TRef<IPlaylist> target = EnginePlaylist())
    target->Append(TRef<IBaseList>(fPlaylist->CloneList().Get()), true);
}

void TDatabasePlaylistBrowserForm::CopyToClipboard() { CopyPlaylistToClipboard(fPlaylist); }

void TDatabasePlaylistBrowserForm::InsertIntoPlaylist() {
  RaiseInsert(Supports<IPlaylist>(fPlaylist->CloneList()), ipDefault);
}

void TDatabasePlaylistBrowserForm::MergeIntoPlaylist() {
  TRef<IPlaylist> target = EnginePlaylist();
  if (!target) return;
  // The form has this browser as parent, but the unique_ptr frees it as soon as exec() returns, so
  // closed merge views do not pile up.
  std::unique_ptr<TMergePlaylistForm> form(MakeForm<TMergePlaylistForm>(this, fPlaylist, target, fInstance));
  form->exec();
}

}  // namespace tarvok::gui
