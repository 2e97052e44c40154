// "Select Playlist" (TDBSelectPlaylistForm): one week of hour playlists of one sub-playlist as a grid
// of 24 hours by 7 days. Each cell shows whether the hour has a playlist and, by the view tab, its
// length, the result of an error check or a playlist attribute. The user picks an hour for the
// database window, checks hours, days or the week for errors, or deletes an hour, a day or the week.
//
//   std::unique_ptr<TDBSelectPlaylistForm> form(MakeForm<TDBSelectPlaylistForm>(this, instance, db, sub, slot));
//   if (RunModalDialog(form.get()) == QDialog::Accepted) Show(form->SelectedSlot(), form->SubPlaylist());
//
// Every read goes to the connection's worker: the week's summary first (the grid is painted from it
// at once), then the attributes of the 168 hours, which fill the attribute tabs as they come. A newer
// week or sub-playlist drops what an older load still had pending.
#pragma once

#include <QDialog>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "gui/database/db_forms.h"
#include "gui/database/db_request_queue.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTabBar;
class QTableView;
class QToolButton;

namespace tarvok::gui {

class TSelectPlaylistModel;

// One hour of the week.
struct TDBSelectPlaylistData {
  int Count = 0;          // entries of the hour's playlist; 0: none
  double Duration = 0;    // seconds
  TRef<IStrings> Attributes;
  TRef<IStrings> Errors;  // null: not checked since the week was loaded
};

// "Week %d/%d" with the ISO week of iWeek and the year that week belongs to.
std::string SelectPlaylistWeekCaption(TDateTime iWeek);
// A playlist length as "h:nn:ss" ("1:00:00", "0:59:58").
std::string SelectPlaylistDurationText(double iSeconds);
// The widths of the hour column (50) and the seven day columns, which share iGridWidth - 66; the
// first (remainder) of them are one pixel wider.
std::array<int, 8> SelectPlaylistColumnWidths(int iGridWidth);
// Monday 00:00 of the week that holds iValue.
TDateTime SelectPlaylistWeekOf(TDateTime iValue);

class TDBSelectPlaylistForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  // The pictures of the cells.
  enum TCellImage { ciOK = 0, ciWarning = 1, ciNone = 2, ciUnchecked = 3 };
  // The first view tabs; the attribute tabs follow.
  enum TViewMode { vmDuration = 0, vmErrorCheck = 1, vmFirstAttribute = 2 };
  enum class TRange { Hour, Day, Week };

  TDBSelectPlaylistForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                        int iSubPlaylist, TDateTime iSlot);
  ~TDBSelectPlaylistForm() override;
  // Reads the sub-playlists and the standard attributes on the worker, then loads the week of the slot.
  void AfterConstruction() override;
  // Writes "ViewMode".
  void BeforeDestruction() override;

  // The results.
  TDateTime SelectedSlot() const { return fSelectedSlot; }
  int SubPlaylist() const { return fSubPlaylist; }

  TDateTime Week() const { return fWeek; }
  // Whether the opening lists arrived and no read of the week is pending.
  bool Loaded() const { return fOpened && fPending == 0; }
  bool Checking() const { return fCheckProgress.Get() != nullptr; }
  // The error check's progress window while a check runs.
  const TRef<IProgressIndicator>& CheckProgress() const { return fCheckProgress; }
  const TDBSelectPlaylistData& Data(int iWeekday, int iHour) const {
    return fData[size_t(iWeekday - 1)][size_t(iHour)];
  }
  int SubPlaylistCount() const { return fSubPlaylists ? fSubPlaylists->GetCount() : 0; }

  void LoadWeek(TDateTime iWeek);
  void PreviousWeek() { LoadWeek(fWeek - 7); }
  void NextWeek() { LoadWeek(fWeek + 7); }
  void SetSubPlaylist(int iIndex);
  int ViewMode() const;
  void SetViewMode(int iIndex);
  // Focuses a day cell (column 1..7); the hour column never takes the focus.
  void FocusCell(int iHour, int iColumn);
  // A double click on a cell of the grid.
  void CellDoubleClicked(int iHour, int iColumn);
  void CheckErrors(TRange iRange);
  void Delete(TRange iRange);

  // What a cell shows: text, picture (TCellImage) and background colour as "#rrggbb".
  std::string CellText(int iHour, int iColumn) const;
  int CellImage(int iHour, int iColumn) const;
  std::string CellColor(int iHour, int iColumn) const;

  QLabel* pnlTop;
  QToolButton* btnPrevWeek;
  QToolButton* btnNextWeek;
  QTabBar* tcSubPlaylist;
  QTableView* vstGrid;
  QTabBar* tsViewMode;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QMenu* pmGrid;
  QAction *acCheckHour, *acCheckDay, *acCheckWeek, *acDeleteHour, *acDeleteDay, *acDeleteWeek;

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void Repaint();
  void RepaintCell(int iWeekday, int iHour);
  void UpdateColumnWidths();
  void CurrentChanged(int iHour, int iColumn);
  // The focused day column (1..7), 0 when none.
  int FocusedColumn() const;
  int FocusedRow() const;
  void CheckStep();
  void EndCheck();
  // A failed read of the current load: shown once, the rest of that load dropped.
  void LoadFailed(unsigned iGeneration, std::exception_ptr iError);

  std::shared_ptr<TDBRequestQueue> fQueue;
  TSelectPlaylistModel* fModel = nullptr;
  bool fOpened = false;
  int fSubPlaylist;
  TDateTime fSelectedSlot;
  TDateTime fWeek = 0;
  TRef<IStrings> fSubPlaylists;
  TRef<IStandardAttributeList> fStandardAttributes;
  std::array<std::array<TDBSelectPlaylistData, 24>, 7> fData;
  int fSavedViewMode = 0;
  // Each load has its number; answers of an older one are dropped.
  unsigned fGeneration = 0;
  int fPending = 0;
  std::vector<TDBRequestHandle> fLoadRequests;
  // The error check in progress: its window, its requests and how many of them are unanswered.
  TRef<IProgressIndicator> fCheckProgress;
  std::vector<TDBRequestHandle> fCheckRequests;
  int fCheckOutstanding = 0;

  friend class TSelectPlaylistModel;
};

}  // namespace tarvok::gui
