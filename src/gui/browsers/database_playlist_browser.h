// TDatabasePlaylistBrowserForm: the hour playlists the databases hold for the broadcast day. A date
// picker, Previous/Next and an hour box choose the hour; the database box chooses the database and
// sub-playlist; the view shows a copy of that hour's playlist. The playlist is read on a worker, so
// that a slow database never stops the GUI; the latest request wins.
//
//   auto* browser = MakeForm<TDatabasePlaylistBrowserForm>(host, std::string(), instance);
//   browser->ShowSlot(EncodeDate(2026, 12, 17) + 9.0 / 24);      // 09:00 of that day
//   browser->LoadIntoPlaylist();                                    // the engine's first playlist
//
// The start hour is the current hour of the instance's corrected clock. GUI thread only.
#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "gui/browsers/playlist_browser.h"
#include "platform/datetime.h"
#include "playlist/database.h"

class QAction;
class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;
class QToolButton;

namespace tarvok::gui {

class TDatabasePlaylistBrowserForm : public TBasePlaylistBrowserForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDatabasePlaylistBrowserForm, ClassIDAttribute("DatabasePlaylistBrowser"),
                          ClassDescriptionAttribute("Database Playlists"))
 public:
  using TBasePlaylistBrowserForm::TBasePlaylistBrowserForm;
  ~TDatabasePlaylistBrowserForm() override;

  // The controls over the view, the database box, then the current hour.
  void AfterConstruction() override;
  TBrowserImage GetImage() override { return BI_DATABASE; }
  std::string GetColumnConfigSection() override { return "DatabasePlaylistBrowser"; }
  // The current slot again.
  void Reload() override;

  // Shows iSlot (an hour of 0 rounds it to the whole day) of the chosen database entry.
  void ShowSlot(TDateTime iSlot);
  TDateTime Slot() const { return fSlot; }
  // Whether a read of the database is under way.
  bool Loading() const { return fPending > 0; }
  // The database box anew from the instance's enabled databases.
  void FillDatabases();

  // The menu's commands.
  void LoadIntoPlaylist();
  void AppendToPlaylist();
  void CopyToClipboard();
  void InsertIntoPlaylist();
  void MergeIntoPlaylist();

  QDateEdit* dtpDate = nullptr;
  QToolButton* btnPrevious = nullptr;
  QToolButton* btnNext = nullptr;
  QComboBox* cbHour = nullptr;
  QToolButton* btnMenu = nullptr;
  QComboBox* cbDatabase = nullptr;
  QLabel* lblError = nullptr;
  QMenu* mnuPlaylist = nullptr;
  QAction* miLoad = nullptr;
  QAction* miAppend = nullptr;
  QAction* miCopy = nullptr;
  QAction* miInsert = nullptr;
  QAction* miMerge = nullptr;

 protected:
  // The engine's first playlist; null without one.
  virtual TRef<IPlaylist> EnginePlaylist();

 private:
  struct TEntry {
    TRef<IDatabase> Database;
    int32_t SubPlaylist = 0;
  };
  void ShowResult(uint64_t iRequest, const TRef<IPlaylist>& iPlaylist, const std::string& iError);
  // Date picker plus hour box.
  void ShowPickedSlot();

  TDateTime fSlot = 0;
  std::vector<TEntry> fEntries;
  // Each read has a number; only the latest one's answer is shown.
  uint64_t fRequest = 0;
  int fPending = 0;
  bool fUpdatingControls = false;
  // Shared with the workers: false once the form goes.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};

}  // namespace tarvok::gui
