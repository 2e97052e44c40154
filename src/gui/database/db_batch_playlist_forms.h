// The batch playlist dialogs of the database window's hour-playlist page:
// - "Playlist Import" (TDBBatchPlaylistImportForm) cuts playlists loaded from files into consecutive
//   hours by a split rule (SplitIntoHours), previews them and saves them hour by hour;
// - "Import Playlist Contents" (TDBPlaylistImportSelectFilesForm) chooses the files, the import
//   filter, the file style and the hour split for the page's contents import;
// - "Import Playlist Contents - Preview" (TDBPlaylistImportPreviewForm) shows the hours that import
//   made and chooses the sub-playlist they go to;
// - "Export Playlists" (TDBBatchPlaylistExportForm) writes the hours of a range of days into files.
//
//   std::unique_ptr<TDBBatchPlaylistImportForm> form(
//       MakeForm<TDBBatchPlaylistImportForm>(this, instance, connection, playlists, slot, sub));
//   if (RunDBDialog(form.get()) == QDialog::Accepted) Reload();
//
// Saving and exporting run on the connection's worker (TDBRequestQueue), one hour per call, under a
// progress window whose Cancel stops after the hour in hand: what was saved or written stays, and the
// dialog stays open.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/progress_indicator.h"
#include "gui/database/db_batch_playlist_split.h"
#include "gui/database/db_forms.h"
#include "playlist/file_storage.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTimeEdit;
class QToolButton;

namespace tarvok::gui {

class TDBRequestQueue;
class TDBTextPlaylistTreeView;

// Makes the progress window of a long operation (null: a self-closing TProgressFormWrapper).
using TBatchProgressFactory = std::function<TRef<IProgressIndicator>(int64_t iMax, const std::string& iTitle)>;

// "SplitDuration" as stored: "hh:nn:ss", locale-free. Reading takes that form or the user's; false
// for a text that is neither (the caller keeps its value).
std::string BatchSplitDurationText(int iSeconds);
bool ReadBatchSplitDuration(const std::string& iText, int& oSeconds);

class TDBBatchPlaylistImportForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  // EMessage "No playlists." for an empty list.
  TDBBatchPlaylistImportForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                             const std::vector<TRef<IPlaylist>>& iPlaylists, TDateTime iFirstSlot, int iSubPlaylist);
  ~TDBBatchPlaylistImportForm() override;
  // Reads the settings and asks the worker for the sub-playlists.
  void AfterConstruction() override;

  // "Apply/Generate".
  void Generate();
  const std::vector<TOutputPlaylistInfo>& Outputs() const { return fOutputs; }
  void ShowInput(int iIndex);
  void ShowOutput(int iIndex);
  // Whether a save or the sub-playlists' request is under way.
  bool Busy() const { return fBusy > 0; }
  TBatchProgressFactory CreateProgress;

  QTabWidget* pcPages;
  QLabel* lblLoaded;
  QComboBox* cbInput;
  QToolButton *btnInputPrevious, *btnInputNext;
  TDBTextPlaylistTreeView* vInput;
  QDateEdit* dtpFirstDay;
  QComboBox* cbFirstHour;
  QComboBox* cbSplit;
  QTimeEdit* tedSplitDuration;
  QLineEdit* edSplitText;
  QPushButton* btnGenerate;
  QComboBox* cbOutput;
  QToolButton *btnOutputPrevious, *btnOutputNext;
  TDBTextPlaylistTreeView* vOutput;
  QLabel* lblStatus;
  QLabel* lblSubPlaylist;
  QComboBox* cbSubPlaylist;
  QPushButton* btnOk;

 public slots:
  // Writes the settings and saves the hours; closes with OK once every hour is stored.
  void accept() override;
  // Not while saving: the progress window's Cancel stops a save.
  void reject() override {
    if (!Busy()) QDialog::reject();
  }

 private:
  void UpdateSplitControls();
  void UpdateButtons();
  void SaveNext(size_t iIndex, TRef<IProgressIndicator> iProgress, int iSub);

  std::vector<TRef<IPlaylist>> fInputs;
  TDateTime fFirstSlot;
  int fSubPlaylist;
  std::vector<TOutputPlaylistInfo> fOutputs;
  TRef<IPlaylist> fInputCopy;
  std::shared_ptr<TDBRequestQueue> fQueue;
  int fBusy = 0;
};

class TDBPlaylistImportSelectFilesForm : public TBaseInstanceDialog {
  Q_OBJECT
 public:
  TDBPlaylistImportSelectFilesForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;

  // "Select...": the open dialog of every importer's filter lines; the chosen files fill the list.
  void SelectFiles();
  // The filter entry (from 1); the class it selects, null outside the list.
  void SetFilterIndex(int iIndex);
  int FilterIndex() const { return fFilterIndex; }
  TRef<IFactoryClass> FilterClass() const;

  std::vector<std::string> GetFilenames() const;
  // A new importer of the chosen filter; EMessage "Invalid file format." without one.
  TRef<IPlaylistImporter> GetImporter() const;
  TPlaylistImportStyle GetImportStyle() const;
  TPlaylistSplitMode GetHourSplitMode() const;
  std::string GetHourSplitParameter() const;

  QListWidget* lbFiles;
  QPushButton* btnSelect;
  QLabel* lblFileFormat;
  QComboBox* cbImportStyle;
  QComboBox* cbHourSplitMode;
  QLineEdit* edHourSplitParameter;
  QPushButton* btnOk;

 public slots:
  void accept() override;

 private:
  void UpdateButtons();

  std::vector<std::string> fFilters;
  std::vector<TRef<IFactoryClass>> fClasses;
  int fFilterIndex = 1;
};

class TDBPlaylistImportPreviewForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  TDBPlaylistImportPreviewForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                               int iSubPlaylist, const std::vector<TRef<IPlaylist>>& iPlaylists);
  ~TDBPlaylistImportPreviewForm() override;
  void AfterConstruction() override;

  void ShowSlot(int iIndex);
  int GetSubPlaylist() const;
  bool Busy() const { return fBusy; }

  QListWidget* lbSlots;
  TDBTextPlaylistTreeView* vPlaylist;
  QComboBox* cbSubPlaylist;
  QPushButton* btnOk;

 private:
  std::vector<TRef<IPlaylist>> fPlaylists;
  int fSubPlaylist;
  std::shared_ptr<TDBRequestQueue> fQueue;
  bool fBusy = false;
};

class TDBBatchPlaylistExportForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  TDBBatchPlaylistExportForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                             TDateTime iFirstSlot, int iSubPlaylist);
  ~TDBBatchPlaylistExportForm() override;
  void AfterConstruction() override;

  // "Export": checks the input, then writes every checked hour of the range; closes with OK when all
  // were written.
  void Export();
  bool Busy() const { return fBusy > 0; }
  std::string SettingsSection() const;
  std::vector<std::string> FormatExtensions() const { return fExtensions; }
  TBatchProgressFactory CreateProgress;

  QDateEdit* dtpFirstDay;
  QDateEdit* dtpLastDay;
  std::array<QCheckBox*, 24> cbHours{};
  QComboBox* cbSubPlaylist;
  QLabel* lblSubPlaylist;
  QLineEdit* edOutputFolder;
  QToolButton* btnOutputFolder;
  QLineEdit* edFilenameFormat;
  QComboBox* cbFileFormat;
  QPushButton* btnExport;

 public slots:
  void accept() override { Export(); }
  // Not while exporting: the progress window's Cancel stops an export.
  void reject() override {
    if (!Busy()) QDialog::reject();
  }

 private:
  struct TRun;
  void ExportNext(const std::shared_ptr<TRun>& iRun);
  void Finish(const std::shared_ptr<TRun>& iRun, bool iDone);
  void WriteSettings();

  TDateTime fFirstSlot;
  int fSubPlaylist;
  std::vector<TRef<IFactoryClass>> fClasses;
  std::vector<std::string> fExtensions;
  std::shared_ptr<TDBRequestQueue> fQueue;
  int fBusy = 0;
};

}  // namespace tarvok::gui
