// "Select Playlist": the week grid, its loads on the connection's worker, the error checks and the
// deletions.
#include "gui/database/db_select_playlist_form.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "classes/configuration.h"
#include "classes/persistent_storage.h"
#include "classes/text_functions.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/base/progress.h"
#include "gui/base/translated_text.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The grid's shape, shared by the model, the loads and the checks: rows are hours 0 to 23, columns
// 1 to 7 are days, and column 0 shows the hour.
constexpr int kSelectHours = 24;
constexpr int kSelectDays = 7;

// Null when the instance does not support ITarvokInstance; the callers test for that and then go
// without a saved view mode.
TRef<IConfiguration> SelectPlaylistConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// The hour of a week slot: whole days plus the hour, so that midnights stay exact.
TDateTime SelectHourSlot(TDateTime iWeek, int iWeekday, int iHour) {
  // iWeekday counts from 1, so day 3 at 06:00 is iWeek + 2 + 0.25. Hour 24 is also accepted and
  // gives the next day's midnight, which Delete uses as the end of the last hour.
  return iWeek + double(iWeekday - 1) + double(iHour) / 24.0;
}

// The database's unique ID is part of the section name, so the view mode is remembered separately
// for each database.
std::string SelectPlaylistSection(const TRef<IDBConnection>& iDB) { return "DBSelectPlaylist " + iDB->GetUniqueID(); }

// The four pictures of the cells; a picture that cannot be loaded leaves the cell without one.
const QPixmap& SelectCellPixmap(int iImage) {
  // Function statics, so that the pixmaps are first built when a cell is painted: a QPixmap needs
  // the running GUI application.
  static std::array<QPixmap, 4> pixmaps;
  static bool loaded = false;
  if (!loaded) {
    // Set before the loading starts, so a picture that fails is not tried again at every repaint.
    loaded = true;
    const char* names[] = {"prebuffer_ok", "logicon_warning", "", "icon_dummy"};
    for (int i = 0; i < 4; ++i) {
      if (*names[i] == '\0') continue;
      // The try is inside the loop so that one missing picture does not keep the later ones from
      // loading.
      try {
        pixmaps[size_t(i)] = QPixmap::fromImage(PNGStore()->GetPNG(names[i], 16));
      } catch (const std::exception&) {
      }
    }
  }
  // iImage must be from 0 to 3, as it is not checked here; the model filters out ciNone before it
  // calls.
  return pixmaps[size_t(iImage)];
}

}  // namespace

// ---- the pure parts ---------------------------------------------------------------------------------

std::string SelectPlaylistWeekCaption(TDateTime iWeek) {
  // The year is the one the ISO week belongs to, which can differ from the calendar year: Monday
  // 30 December 2024 gives week 1 of 2025.
  int year = 0, week = 0, day = 0;
  DecodeISOWeek(iWeek, year, week, day);
  return Format(Tr("Week %d/%d"), week, year);
}

std::string SelectPlaylistDurationText(double iSeconds) { return FormatTimeValue("h!h:nn:ss", true, iSeconds); }

std::array<int, 8> SelectPlaylistColumnWidths(int iGridWidth) {
  std::array<int, 8> widths{};
  widths[0] = 50;
  // What is left after the fixed part is split in whole pixels, and the remainder goes to the
  // first days. A width of 860 leaves 794, which is 7 times 113 plus 3: three columns of 114 and
  // four of 113. Below 66 the day columns get 0 instead of a negative width.
  const int share = std::max(iGridWidth - 66, 0);
  for (int i = 0; i < kSelectDays; ++i) widths[size_t(i + 1)] = share / kSelectDays + (i < share % kSelectDays ? 1 : 0);
  return widths;
}

TDateTime SelectPlaylistWeekOf(TDateTime iValue) {
  // Drops the time, then steps back to the day numbered 1. For 45000.75 the day is 45000, a
  // Wednesday (3), so the result is 44998.
  const TDateTime day = std::floor(iValue);
  return day - double(DayOfTheWeek(day) - 1);
}

// ---- the grid's model -------------------------------------------------------------------------------

class TSelectPlaylistModel : public QAbstractTableModel {
 public:
  // The form is also the QObject parent, so Qt deletes the model along with the form's other
  // children.
  explicit TSelectPlaylistModel(TDBSelectPlaylistForm* iForm) : QAbstractTableModel(iForm), fForm(iForm) {}
  // Cells have no children, so a valid parent has no rows; Qt expects this of table models.
  int rowCount(const QModelIndex& iParent) const override { return iParent.isValid() ? 0 : kSelectHours; }
  int columnCount(const QModelIndex& iParent) const override { return iParent.isValid() ? 0 : kSelectDays + 1; }
  Qt::ItemFlags flags(const QModelIndex& iIndex) const override {
    // Hour cells stay enabled and can therefore become current by click or keyboard;
    // CurrentChanged then moves the focus on to the first day.
    return iIndex.column() == 0 ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }
  QVariant data(const QModelIndex& iIndex, int iRole) const override {
    if (!iIndex.isValid()) return {};
    // The form's CellText, CellImage and CellColor take the hour first and the column second,
    // while Data, RepaintCell and fData put the day first. Mixing them up compiles without a
    // complaint.
    const int row = iIndex.row(), column = iIndex.column();
    switch (iRole) {
      case Qt::DisplayRole:
        return QString::fromStdString(fForm->CellText(row, column));
      case Qt::DecorationRole: {
        const int image = fForm->CellImage(row, column);
        // ciNone has to be sorted out before the call below, which uses the value as an array
        // index without checking it.
        if (image == TDBSelectPlaylistForm::ciNone) return {};
        const QPixmap& picture = SelectCellPixmap(image);
        return picture.isNull() ? QVariant() : QVariant(picture);
      }
      case Qt::BackgroundRole:
        return QColor(QString::fromStdString(fForm->CellColor(row, column)));
      default:
        return {};
    }
  }
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override {
    if (iOrientation != Qt::Horizontal || iRole != Qt::DisplayRole || iSection == 0) return {};
    // Section 1 is the first day of the week, hence the minus 1. The label is computed from fWeek
    // on request, so a change of fWeek needs HeaderChanged to become visible.
    return QString::fromStdString(FormatDateTime("ddd ddddd", fForm->fWeek + double(iSection - 1)));
  }
  // No roles are named, so views read text, picture and colour again for the whole grid.
  void Changed() { emit dataChanged(index(0, 0), index(kSelectHours - 1, kSelectDays)); }
  void CellChanged(int iRow, int iColumn) { emit dataChanged(index(iRow, iColumn), index(iRow, iColumn)); }
  void HeaderChanged() { emit headerDataChanged(Qt::Horizontal, 1, kSelectDays); }

 private:
  TDBSelectPlaylistForm* fForm;
};

// ---- the form ---------------------------------------------------------------------------------------

TDBSelectPlaylistForm::TDBSelectPlaylistForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                             const TRef<IDBConnection>& iDatabase, int iSubPlaylist, TDateTime iSlot)
    : TBaseDBDialog(iOwner, iInstance, iDatabase), fSubPlaylist(iSubPlaylist), fSelectedSlot(iSlot) {
  setObjectName("DBSelectPlaylistForm");
  setWindowTitle("Select Playlist");
  auto* main = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  btnPrevWeek = new QToolButton(this);
  btnPrevWeek->setObjectName("btnPrevWeek");
  btnPrevWeek->setArrowType(Qt::LeftArrow);
  btnNextWeek = new QToolButton(this);
  btnNextWeek->setObjectName("btnNextWeek");
  btnNextWeek->setArrowType(Qt::RightArrow);
  pnlTop = new QLabel(this);
  pnlTop->setObjectName("pnlTop");
  pnlTop->setAlignment(Qt::AlignCenter);
  QFont bold = pnlTop->font();
  bold.setBold(true);
  pnlTop->setFont(bold);
  top->addWidget(btnPrevWeek);
  top->addWidget(pnlTop, 1);
  top->addWidget(btnNextWeek);
  main->addLayout(top);

  tcSubPlaylist = new QTabBar(this);
  tcSubPlaylist->setObjectName("tcSubPlaylist");
  // Stays hidden until the lists arrive and turn out to hold more than one sub-playlist.
  tcSubPlaylist->setVisible(false);
  main->addWidget(tcSubPlaylist);

  vstGrid = new QTableView(this);
  vstGrid->setObjectName("vstGrid");
  // The model must be set before the selection model is connected further down, because setModel
  // gives the view a new selection model.
  fModel = new TSelectPlaylistModel(this);
  vstGrid->setModel(fModel);
  vstGrid->verticalHeader()->setVisible(false);
  vstGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  vstGrid->verticalHeader()->setDefaultSectionSize(20);
  // Fixed, so that the widths come from UpdateColumnWidths alone and the user cannot drag them.
  vstGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  vstGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  vstGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vstGrid->setIconSize(QSize(16, 16));
  vstGrid->setContextMenuPolicy(Qt::CustomContextMenu);
  // Lets eventFilter see the grid's resize events and share out the column widths again.
  vstGrid->installEventFilter(this);
  main->addWidget(vstGrid, 1);

  tsViewMode = new QTabBar(this);
  tsViewMode->setObjectName("tsViewMode");
  tsViewMode->setShape(QTabBar::RoundedSouth);
  // A tab's index is the view mode itself (see ViewMode), so these two must keep the order of
  // vmDuration and vmErrorCheck. The attribute tabs are appended behind them once their names are
  // known.
  tsViewMode->addTab("Duration");
  tsViewMode->addTab("Error Check");
  main->addWidget(tsViewMode);

  auto* buttons = new QHBoxLayout;
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  main->addLayout(buttons);

  pmGrid = new QMenu(this);
  pmGrid->setObjectName("pmGrid");
  acCheckHour = pmGrid->addAction("Check this playlist for errors");
  acCheckDay = pmGrid->addAction("Check whole day for errors");
  acCheckWeek = pmGrid->addAction("Check whole week for errors");
  pmGrid->addSeparator()->setObjectName("acDeleteSeparator");
  acDeleteHour = pmGrid->addAction("Delete this playlist");
  acDeleteDay = pmGrid->addAction("Delete whole day");
  acDeleteWeek = pmGrid->addAction("Delete whole week");
  resize(860, 680);

  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnPrevWeek, &QToolButton::clicked, this, [this] { PreviousWeek(); });
  connect(btnNextWeek, &QToolButton::clicked, this, [this] { NextWeek(); });
  // This also fires when code changes the tab, so code that has already set fSubPlaylist blocks
  // the signal around the change.
  connect(tcSubPlaylist, &QTabBar::currentChanged, this, [this](int iIndex) { SetSubPlaylist(iIndex); });
  // Changing the view needs no request: durations, attributes and check results are kept side by
  // side in the cells, and a repaint picks the right one.
  connect(tsViewMode, &QTabBar::currentChanged, this, [this](int) { Repaint(); });
  connect(vstGrid, &QTableView::doubleClicked, this, [this](const QModelIndex& iIndex) {
    RunGuarded([&] { CellDoubleClicked(iIndex.row(), iIndex.column()); }, this);
  });
  connect(
      vstGrid->selectionModel(), &QItemSelectionModel::currentChanged, this,
      [this](const QModelIndex& iCurrent, const QModelIndex&) { CurrentChanged(iCurrent.row(), iCurrent.column()); });
  // For a scroll area the position is relative to the viewport, not to the widget. It only places
  // the menu; the actions work on the focused cell.
  connect(vstGrid, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& iPos) { pmGrid->popup(vstGrid->viewport()->mapToGlobal(iPos)); });
  connect(acCheckHour, &QAction::triggered, this, [this] { RunGuarded([this] { CheckErrors(TRange::Hour); }, this); });
  connect(acCheckDay, &QAction::triggered, this, [this] { RunGuarded([this] { CheckErrors(TRange::Day); }, this); });
  connect(acCheckWeek, &QAction::triggered, this, [this] { RunGuarded([this] { CheckErrors(TRange::Week); }, this); });
  connect(acDeleteHour, &QAction::triggered, this, [this] { RunGuarded([this] { Delete(TRange::Hour); }, this); });
  connect(acDeleteDay, &QAction::triggered, this, [this] { RunGuarded([this] { Delete(TRange::Day); }, this); });
  connect(acDeleteWeek, &QAction::triggered, this, [this] { RunGuarded([this] { Delete(TRange::Week); }, this); });
}

TDBSelectPlaylistForm::~TDBSelectPlaylistForm() {
  // The grid is a child and goes only after this form's members: its model reads them, so the grid
  // lets its model go first.
  vstGrid->setModel(nullptr);
}

void TDBSelectPlaylistForm::AfterConstruction() {
  TBaseDBDialog::AfterConstruction();
  if (TRef<IConfiguration> config = SelectPlaylistConfigOf(fInstance))
    fSavedViewMode = config->ReadInteger(ccPreferences, SelectPlaylistSection(fDatabase), "ViewMode", 0);
  // Users up to ulStudio do not see the delete actions. Delete tests the level again, so hiding
  // them is not the only barrier.
  const bool deleting = fDatabase->GetUserLevel() > ulStudio;
  for (QAction* a : {acDeleteHour, acDeleteDay, acDeleteWeek}) a->setVisible(deleting);
  // The separator goes too, otherwise the menu would end in a line with nothing below it.
  for (QAction* a : pmGrid->actions())
    if (a->isSeparator()) a->setVisible(deleting);
  // Caption and day headers are right from the start, although the cells stay empty until the
  // lists have arrived and LoadWeek can run.
  fWeek = SelectPlaylistWeekOf(fSelectedSlot);
  pnlTop->setText(QString::fromStdString(SelectPlaylistWeekCaption(fWeek)));
  UpdateColumnWidths();

  // Carries both lists back in one answer, so the window is set up in a single step.
  struct TOpening {
    TRef<IStrings> SubPlaylists;
    TRef<IStandardAttributeList> Attributes;
  };
  fQueue = TDBRequestQueue::Of(fDatabase);
  ++fPending;
  // The first function runs on the worker and may use only the connection it is given; the other
  // two run for the window and may touch the widgets.
  fQueue->Post<TOpening>(
      this,
      [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        return TOpening{iDB->GetSubPlaylists(), iDB->GetPlaylistStandardAttributes()};
      },
      [this](TOpening& iOpening) {
        --fPending;
        // A missing list becomes an empty one, so the code below can count it without a null test.
        fSubPlaylists = iOpening.SubPlaylists ? iOpening.SubPlaylists : NewStrings();
        fStandardAttributes = iOpening.Attributes;
        // The caller's index may not exist in this database: with three sub-playlists, 5 becomes
        // 2. With none, the inner max keeps the upper bound at 0.
        fSubPlaylist = std::clamp(fSubPlaylist, 0, std::max(fSubPlaylists->GetCount() - 1, 0));
        if (fSubPlaylists->GetCount() > 1) {
          // The first addTab makes tab 0 current. Without the blocker that signal would reach
          // SetSubPlaylist and overwrite the requested fSubPlaylist with 0.
          const QSignalBlocker block(tcSubPlaylist);
          for (int i = 0; i < fSubPlaylists->GetCount(); ++i)
            tcSubPlaylist->addTab(QString::fromStdString(fSubPlaylists->GetItem(i)));
          tcSubPlaylist->setCurrentIndex(fSubPlaylist);
          tcSubPlaylist->setVisible(true);
        }
        {
          const QSignalBlocker block(tsViewMode);
          for (int i = 0; fStandardAttributes && i < fStandardAttributes->GetCount(); ++i)
            tsViewMode->addTab(QString::fromStdString(fStandardAttributes->GetItem(i)->GetName()));
          // The saved mode may point at an attribute that no longer exists; it then falls back to
          // the last tab. With only the two fixed tabs, a saved 4 becomes 1.
          tsViewMode->setCurrentIndex(std::clamp(fSavedViewMode, 0, tsViewMode->count() - 1));
        }
        // Must come before LoadWeek, which does nothing until it is set, and after the view tab is
        // restored, because BeforeDestruction saves the current tab once this is true.
        fOpened = true;
        LoadWeek(SelectPlaylistWeekOf(fSelectedSlot));
        // Times of day are binary fractions, so 13:00 times 24 may land just below 13; rounding
        // gives row 13 where truncation could give 12.
        FocusCell(int(std::llround((fSelectedSlot - std::floor(fSelectedSlot)) * 24.0)) % kSelectHours,
                  DayOfTheWeek(std::floor(fSelectedSlot)));
      },
      [this](std::exception_ptr iError) {
        // fOpened stays false here, so later LoadWeek calls return at once and closing keeps the
        // saved view mode.
        --fPending;
        ShowRequestError(iError, this);
      });
}

void TDBSelectPlaylistForm::BeforeDestruction() {
  for (const TDBRequestHandle& r : fLoadRequests) r->Cancel();
  for (const TDBRequestHandle& r : fCheckRequests) r->Cancel();
  fCheckProgress = nullptr;
  // Before the opening succeeded the attribute tabs are missing and the current tab says nothing
  // about the user's choice, so the value that was read is written back unchanged.
  if (TRef<IConfiguration> config = SelectPlaylistConfigOf(fInstance))
    config->WriteInteger(ccPreferences, SelectPlaylistSection(fDatabase), "ViewMode",
                         fOpened ? ViewMode() : fSavedViewMode);
  TBaseDBDialog::BeforeDestruction();
}

// ---- loading ----------------------------------------------------------------------------------------

void TDBSelectPlaylistForm::LoadWeek(TDateTime iWeek) {
  // Until the sub-playlists are known the week of the slot is the one to load.
  if (!fQueue || !fOpened) return;
  // What an older load still has pending is dropped, answered or not.
  for (const TDBRequestHandle& r : fLoadRequests) r->Cancel();
  fLoadRequests.clear();
  // Cancelling may come too late for an answer already on its way. Each answer compares the number
  // it was posted with and is dropped when a newer load has begun.
  const unsigned generation = ++fGeneration;
  // Starting again from 0 is right because dropped answers do not count down. The same holds for a
  // Delete in progress, which compares the generation too.
  fPending = 0;
  // iWeek may be any moment of the week; the first day's midnight is what gets stored.
  fWeek = SelectPlaylistWeekOf(iWeek);
  for (auto& day : fData)
    for (TDBSelectPlaylistData& cell : day) {
      // Emptied before the answers come, so the new week does not show the old one's figures. A
      // null Errors means not checked yet, as opposed to an empty list, which means no errors.
      cell.Count = 0;
      cell.Duration = 0;
      cell.Errors = nullptr;
      cell.Attributes = nullptr;
    }
  // Copies for the worker: its functions must not read the form's fields, which the window may
  // change meanwhile.
  const TDateTime week = fWeek;
  const int sub = fSubPlaylist;
  ++fPending;
  fLoadRequests.push_back(fQueue->Post<TRef<IPersistentStorage>>(
      this,
      [week, sub](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        // One request brings the counts and durations of the whole week; the attributes are asked
        // for hour by hour further down.
        TRef<IStrings> parameters = NewStrings();
        parameters->AddValue("subplaylist", std::to_string(sub));
        parameters->AddValue("from", DateTimeToISO(week));
        parameters->AddValue("to", DateTimeToISO(week + 7));
        return iDB->ProcessRequest("GET", "/playlists/", nullptr, parameters, nullptr);
      },
      [this, generation](TRef<IPersistentStorage>& iReply) {
        if (generation != fGeneration) return;
        --fPending;
        TRef<IPersistentArray> list = iReply ? iReply->AsArray() : nullptr;
        for (int i = 0; list && i < list->GetCount(); ++i) {
          TRef<IPersistentObject> entry = list->GetItem(i)->AsObject();
          if (!entry) continue;
          // The fallback of -1 is caught by the time < 0 test below, which skips the entry.
          const TDateTime time = ISOToDateTime(entry->FindString("Time", ""), -1);
          // Rounding removes the noise of the day fractions; the conversions to size_t below would
          // otherwise turn 53.9999 into 53.
          const double hours = std::round((time - fWeek) * 24.0);
          // An hour outside the week shown is not this grid's.
          if (time < 0 || hours < 0 || hours >= kSelectDays * kSelectHours) continue;
          // The hour number within the week splits into day and hour: the third day at 06:00 is
          // 54, so 54 / 24 = 2 is the zero-based day and 54 % 24 = 6 the hour.
          TDBSelectPlaylistData& cell = fData[size_t(hours) / kSelectHours][size_t(hours) % kSelectHours];
          cell.Count = static_cast<int>(entry->FindInteger("ItemCount", 0));
          cell.Duration = entry->FindNumber("Duration", 0);
        }
        Repaint();
      },
      [this, generation](std::exception_ptr iError) { LoadFailed(generation, iError); }));
  // 168 small requests, one for each hour, so the cells fill in one after another. A newer load
  // cancels those still waiting.
  for (int day = 1; day <= kSelectDays; ++day)
    for (int hour = 0; hour < kSelectHours; ++hour) {
      const TDateTime slot = SelectHourSlot(week, day, hour);
      ++fPending;
      fLoadRequests.push_back(fQueue->Post<TRef<IStrings>>(
          this,
          [slot](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
            return iDB->GetPlaylistAttributes(slot);
          },
          [this, generation, day, hour](TRef<IStrings>& iAttributes) {
            if (generation != fGeneration) return;
            --fPending;
            fData[size_t(day - 1)][size_t(hour)].Attributes = iAttributes;
            // The other views do not show attributes, so they are spared the repaint; a later
            // change of tab repaints the whole grid anyway.
            if (ViewMode() >= vmFirstAttribute) RepaintCell(day, hour);
          },
          [this, generation](std::exception_ptr iError) { LoadFailed(generation, iError); }));
    }
  pnlTop->setText(QString::fromStdString(SelectPlaylistWeekCaption(fWeek)));
  fModel->HeaderChanged();
  // Shows the emptied cells at once, without waiting for the first answer.
  Repaint();
}

void TDBSelectPlaylistForm::LoadFailed(unsigned iGeneration, std::exception_ptr iError) {
  // A load can have up to 169 requests outstanding. The first failure raises the generation, so
  // the others return here and the user gets one message, not one for each.
  if (iGeneration != fGeneration) return;
  // The data read so far stays; the rest of this load is not asked for.
  for (const TDBRequestHandle& r : fLoadRequests) r->Cancel();
  fLoadRequests.clear();
  fPending = 0;
  // Makes answers still under way count as outdated; otherwise they would take fPending, just set
  // to 0, below zero.
  ++fGeneration;
  Repaint();
  // Last, when the form's state is settled and the grid is repainted behind the message.
  ShowRequestError(iError, this);
}

void TDBSelectPlaylistForm::SetSubPlaylist(int iIndex) {
  const int count = SubPlaylistCount();
  // Nothing to choose before the lists have arrived, or when the database has no sub-playlists.
  if (count == 0) return;
  fSubPlaylist = std::clamp(iIndex, 0, count - 1);
  // With a single sub-playlist the bar has no tabs. When the call comes from the bar itself the
  // index already matches; otherwise the blocker keeps the change from coming back here and
  // loading the week twice.
  if (tcSubPlaylist->count() > 0 && tcSubPlaylist->currentIndex() != fSubPlaylist) {
    const QSignalBlocker block(tcSubPlaylist);
    tcSubPlaylist->setCurrentIndex(fSubPlaylist);
  }
  LoadWeek(fWeek);
}

// A tab bar without a current tab reports -1, which counts as the first view.
int TDBSelectPlaylistForm::ViewMode() const { return std::max(tsViewMode->currentIndex(), 0); }

void TDBSelectPlaylistForm::SetViewMode(int iIndex) {
  // When the tab really changes, its signal repaints the grid, so callers need not.
  tsViewMode->setCurrentIndex(std::clamp(iIndex, 0, tsViewMode->count() - 1));
}

// ---- cells ------------------------------------------------------------------------------------------

std::string TDBSelectPlaylistForm::CellText(int iHour, int iColumn) const {
  if (iColumn == 0) return Format("%d:00", iHour);
  const TDBSelectPlaylistData& cell = Data(iColumn, iHour);
  const int view = ViewMode();
  if (view == vmDuration) return cell.Count > 0 ? SelectPlaylistDurationText(cell.Duration) : "";
  if (view == vmErrorCheck) {
    // An unchecked hour stays blank, while a checked one without errors says "OK".
    if (cell.Count == 0 || !cell.Errors) return "";
    return cell.Errors->GetCount() > 0 ? Format(Tr("%d errors"), cell.Errors->GetCount()) : Tr("OK");
  }
  const int attribute = view - vmFirstAttribute;
  // Attributes is null until the hour's own answer arrives, and stays so when the load failed
  // first.
  if (!fStandardAttributes || attribute >= fStandardAttributes->GetCount() || !cell.Attributes) return "";
  TRef<IStandardAttribute> standard = fStandardAttributes->GetItem(attribute);
  const std::string value = cell.Attributes->GetValue(standard->GetName());
  // For this kind any non-empty value counts as set, and the cell shows the attribute's name
  // instead of the value.
  if (standard->GetKind() == akCheck) return value.empty() ? "" : standard->GetName();
  return FormatAttributeValue(standard->GetKind(), value);
}

int TDBSelectPlaylistForm::CellImage(int iHour, int iColumn) const {
  if (iColumn == 0) return ciNone;
  const TDBSelectPlaylistData& cell = Data(iColumn, iHour);
  const int view = ViewMode();
  if (view == vmDuration) {
    if (cell.Count == 0) return ciNone;
    // The sub-playlist's data value serves as its target length, in the same unit as Duration.
    // With a target of 3600, an hour of 3500 gets the warning and one of exactly 3600 is fine.
    // Without a list the target is 0 and a filled hour passes.
    const double target = fSubPlaylists && fSubPlaylist < fSubPlaylists->GetCount()
                              ? double(fSubPlaylists->GetData(fSubPlaylist))
                              : 0.0;
    return target > cell.Duration ? ciWarning : ciOK;
  }
  if (view == vmErrorCheck) {
    if (cell.Count == 0) return ciNone;
    if (!cell.Errors) return ciUnchecked;
    return cell.Errors->GetCount() > 0 ? ciWarning : ciOK;
  }
  const int attribute = view - vmFirstAttribute;
  if (!fStandardAttributes || attribute >= fStandardAttributes->GetCount() || !cell.Attributes) return ciNone;
  TRef<IStandardAttribute> standard = fStandardAttributes->GetItem(attribute);
  // Only a set check attribute gets a picture; other kinds show their value as text.
  return standard->GetKind() == akCheck && !cell.Attributes->GetValue(standard->GetName()).empty() ? ciOK : ciNone;
}

std::string TDBSelectPlaylistForm::CellColor(int iHour, int iColumn) const {
  if (iColumn == 0) {
    // The hour cell stands in for a row marker. It depends on the focus, which is why
    // CurrentChanged reports column 0 as changed.
    const QPalette::ColorRole role = iHour == FocusedRow() ? QPalette::Highlight : QPalette::Button;
    return palette().color(role).name().toStdString();
  }
  // Tells filled hours from empty ones by Count alone, so the colours are the same in every view
  // mode.
  return Data(iColumn, iHour).Count > 0 ? "#d0f5a9" : "#f5a9a9";
}

void TDBSelectPlaylistForm::Repaint() {
  fModel->Changed();
  vstGrid->viewport()->update();
}

// The arguments change places here: the weekday is the model's column and the hour its row.
void TDBSelectPlaylistForm::RepaintCell(int iWeekday, int iHour) { fModel->CellChanged(iHour, iWeekday); }

void TDBSelectPlaylistForm::UpdateColumnWidths() {
  const std::array<int, 8> widths = SelectPlaylistColumnWidths(vstGrid->width());
  for (int i = 0; i < 8; ++i) vstGrid->setColumnWidth(i, widths[size_t(i)]);
}

bool TDBSelectPlaylistForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  // Only listens; the event is passed on below, so the grid still handles its own resize.
  if (iWatched == vstGrid && iEvent->type() == QEvent::Resize) UpdateColumnWidths();
  return TBaseDBDialog::eventFilter(iWatched, iEvent);
}

int TDBSelectPlaylistForm::FocusedColumn() const {
  const QModelIndex current = vstGrid->currentIndex();
  // No focus is reported as column 0, so the callers' test for a column below 1 covers both cases.
  return current.isValid() ? current.column() : 0;
}

int TDBSelectPlaylistForm::FocusedRow() const {
  const QModelIndex current = vstGrid->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void TDBSelectPlaylistForm::FocusCell(int iHour, int iColumn) {
  // The column starts at 1, so this method does not put the focus on the hour column even if asked
  // to.
  const QModelIndex index = fModel->index(std::clamp(iHour, 0, kSelectHours - 1), std::clamp(iColumn, 1, kSelectDays));
  // Emits currentChanged when the cell differs, and CurrentChanged then updates fSelectedSlot.
  vstGrid->setCurrentIndex(index);
  vstGrid->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

void TDBSelectPlaylistForm::CurrentChanged(int iHour, int iColumn) {
  // An invalid index has row -1; it comes when the grid loses its current cell.
  if (iHour < 0) return;
  if (iColumn < 1) {
    // The hour column never keeps the focus: it goes to the first day of the row.
    FocusCell(iHour, 1);
    // FocusCell has already led back into this method with column 1, which set the slot and
    // repainted the hour column.
    return;
  }
  fSelectedSlot = SelectHourSlot(fWeek, iColumn, iHour);
  // The hour column marks the focused row.
  fModel->dataChanged(fModel->index(0, 0), fModel->index(kSelectHours - 1, 0));
}

void TDBSelectPlaylistForm::CellDoubleClicked(int iHour, int iColumn) {
  if (iColumn < 1 || iColumn > kSelectDays || iHour < 0 || iHour >= kSelectHours) return;
  // Has to come first: CheckErrors further down works on the focused cell, not on the arguments.
  FocusCell(iHour, iColumn);
  if (ViewMode() != vmErrorCheck) {
    accept();
    return;
  }
  const TDBSelectPlaylistData& cell = Data(iColumn, iHour);
  if (cell.Count == 0) {
    MessageDialogEx(Tr("The selected playlist is empty."), TMsgDlgType::Information, Tr("Information"), 0, 0,
                    {Tr("OK")}, this);
  } else if (!cell.Errors) {
    CheckErrors(TRange::Hour);
  } else if (cell.Errors->GetCount() > 0) {
    MessageDialogEx(cell.Errors->GetText(), TMsgDlgType::Warning, Tr("Warning"), 0, 0, {Tr("OK")}, this);
  } else {
    MessageDialogEx(Tr("There are no errors in this playlist."), TMsgDlgType::Information, Tr("Information"), 0, 0,
                    {Tr("OK")}, this);
  }
}

// ---- error check ------------------------------------------------------------------------------------

void TDBSelectPlaylistForm::CheckErrors(TRange iRange) {
  // One check at a time, since fCheckProgress, fCheckRequests and fCheckOutstanding describe a
  // single run.
  if (!fQueue || Checking()) return;
  const int column = FocusedColumn();
  if (iRange != TRange::Week && column < 1) return;
  const int firstDay = iRange == TRange::Week ? 1 : column, lastDay = iRange == TRange::Week ? kSelectDays : column;
  // An hour check without a focused row gives -1 and is stopped by the test below; day and week
  // run over hours 0 to 23.
  const int firstHour = iRange == TRange::Hour ? FocusedRow() : 0;
  const int lastHour = iRange == TRange::Hour ? FocusedRow() : kSelectHours - 1;
  if (firstHour < 0) return;
  // Brings up the view in which the results appear as they come in.
  SetViewMode(vmErrorCheck);
  // The total counts empty hours too: 1 for an hour, 24 for a day, 168 for a week.
  fCheckProgress = TRef<IProgressIndicator>(
      MakeRef<TProgressFormWrapper>(fInstance, true, int64_t(lastDay - firstDay + 1) * (lastHour - firstHour + 1),
                                    Tr("Check playlist for errors"))
          .Get());
  fCheckRequests.clear();
  fCheckOutstanding = 0;
  // Not raised here: a check belongs to the load whose cells it reads, and only a new load makes
  // its results obsolete.
  const unsigned generation = fGeneration;
  const int sub = fSubPlaylist;
  const std::string station = fDatabase->GetStation();
  // Each answer holds this reference and compares it with fCheckProgress, which tells whether its
  // run is still the current one.
  const TRef<IProgressIndicator> progress = fCheckProgress;
  for (int day = firstDay; day <= lastDay; ++day)
    for (int hour = firstHour; hour <= lastHour; ++hour) {
      // Nothing to check, but the step is taken so that the bar still reaches its total. An hour
      // whose count has not arrived yet is treated the same way.
      if (fData[size_t(day - 1)][size_t(hour)].Count <= 0) {
        progress->StepIt();
        continue;
      }
      const TDateTime slot = SelectHourSlot(fWeek, day, hour);
      ++fCheckOutstanding;
      fCheckRequests.push_back(fQueue->Post<TRef<IStrings>>(
          this,
          [slot, station, sub](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
            // Made before the playlist is read, so the answer is a list even when no playlist
            // comes back, and the cell counts as checked.
            TRef<IStrings> errors = NewStrings();
            TRef<IPlaylist> playlist = iDB->GetPlaylistEx(slot, station, sub);
            if (playlist) playlist->ErrorCheck(errors, nullptr);
            return errors;
          },
          [this, generation, day, hour, slot, progress](TRef<IStrings>& iErrors) {
            --fCheckOutstanding;
            if (progress != fCheckProgress) return;
            // If another week or sub-playlist was loaded meanwhile, this cell now stands for a
            // different hour; the result is dropped, but the progress goes on.
            if (generation == fGeneration) {
              fData[size_t(day - 1)][size_t(hour)].Errors = iErrors;
              RepaintCell(day, hour);
            }
            progress->AddMessage(FormatDateTime("dddddd t", slot));
            progress->StepIt();
            CheckStep();
          },
          [this, progress](std::exception_ptr iError) {
            --fCheckOutstanding;
            if (progress != fCheckProgress) return;
            // The first failure ends the whole check before the message appears; results already
            // stored in the cells remain.
            EndCheck();
            ShowRequestError(iError, this);
          }));
    }
  // Ends the run at once when every hour in the range was empty, as no answer would come to do it.
  CheckStep();
}

void TDBSelectPlaylistForm::CheckStep() {
  if (!fCheckProgress) return;
  // The user's cancel is noticed here, so it takes effect when the next hour's answer arrives.
  if (fCheckOutstanding == 0 || fCheckProgress->WasCanceled()) EndCheck();
}

void TDBSelectPlaylistForm::EndCheck() {
  // The hours not yet checked stay so.
  for (const TDBRequestHandle& r : fCheckRequests) r->Cancel();
  fCheckRequests.clear();
  fCheckOutstanding = 0;
  // From now on the answers of this run no longer match and are ignored.
  fCheckProgress = nullptr;
  Repaint();
}

// ---- deleting ---------------------------------------------------------------------------------------

void TDBSelectPlaylistForm::Delete(TRange iRange) {
  if (!fQueue || fDatabase->GetUserLevel() <= ulStudio) return;
  const int column = FocusedColumn();
  if (iRange != TRange::Week && column < 1) return;
  // Matters only for the week, which does not use the hour; for the other ranges a valid column
  // means that a row is focused as well.
  const int hour = std::max(FocusedRow(), 0);
  TDateTime from = 0, to = 0;
  std::string question;
  switch (iRange) {
    case TRange::Hour:
      from = SelectHourSlot(fWeek, column, hour);
      // For row 23 this is hour 24, the next day's midnight.
      to = SelectHourSlot(fWeek, column, hour + 1);
      question = Format(Tr("Delete playlist for %s?"), FormatDateTime("dddd ddddd hh:00", from).c_str());
      break;
    case TRange::Day:
      from = SelectHourSlot(fWeek, column, 0);
      to = from + 1;
      question = Format(Tr("Delete all playlists for %s?"), FormatDateTime("dddd ddddd", from).c_str());
      break;
    case TRange::Week:
      from = fWeek;
      to = fWeek + 7;
      question = Tr("Delete all playlists for the current week?");
      break;
  }
  if (!ConfirmYesNo(question, false, this)) return;
  // Read after the question, while the range was fixed before it, so what is deleted is the range
  // the user confirmed.
  const int sub = fSubPlaylist;
  ++fPending;
  const unsigned generation = fGeneration;
  fQueue->Post<bool>(
      this,
      [sub, from, to](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TRef<IStrings> parameters = NewStrings();
        parameters->AddValue("subplaylist", std::to_string(sub));
        parameters->AddValue("from", DateTimeToISO(from));
        parameters->AddValue("to", DateTimeToISO(to));
        iDB->ProcessRequest("DELETE", "/playlists/", nullptr, parameters, nullptr);
        return true;
      },
      [this, generation](bool&) {
        // A load started meanwhile has set fPending back to 0 and no longer counts this request.
        if (generation == fGeneration) --fPending;
        // Reloads the week on display now, which need not be the one the deletion was for.
        LoadWeek(fWeek);
      },
      [this, generation](std::exception_ptr iError) {
        // No reload on failure; the cells keep what they showed.
        if (generation == fGeneration) --fPending;
        ShowRequestError(iError, this);
      });
}

}  // namespace tarvok::gui
