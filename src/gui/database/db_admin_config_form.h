// "Database Configuration" (TDBAdminConfigForm): what the music database holds for every workstation
// - storages, stations, sub-playlists, the separation rules of the playlist generator, artist
// groups, the standard and playlist attributes - and "Edit Artist Group".
//
//   std::unique_ptr<TDBAdminConfigForm> form(MakeForm<TDBAdminConfigForm>(this, connection, instance));
//   RunDBDialog(form.get());
//
// Every read and write runs on the connection's worker (TDBRequestQueue); the pages are enabled when
// their data has arrived. Station and storage changes are sent at once; the rest waits for OK, which
// sends its steps in order and stops at the first failure, the dialog then staying open. Only an
// administrator changes anything; every other user sees the settings read-only.
#pragma once

#include <QDialog>
#include <QTableWidget>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "classes/standard_attributes.h"
#include "gui/base/instance_form.h"
#include "gui/database/db_forms.h"

class QGroupBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QComboBox;
class QSpinBox;
class QTabWidget;

namespace tarvok {
class IPersistentArray;
}

namespace tarvok::gui {

class TDBStorageTreeView;
class TEditStandardAttributesForm;

// "Edit Artist Group": one artist name per line. OK replaces the group's names by the non-empty
// lines, in order; Cancel leaves the group as it was.
class TDBAdminArtistGroupEditForm : public TBaseInstanceDialog {
  Q_OBJECT
 public:
  TDBAdminArtistGroupEditForm(QWidget* iOwner, const TRef<IPersistentArray>& iGroup,
                              const TRef<IInstanceData>& iInstance);

  QPlainTextEdit* memArtists;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 protected:
  void accept() override;

 private:
  TRef<IPersistentArray> fGroup;
};

// The grids of the dialog: tables whose cell edit can be asked about and ended.
class TDBAdminGrid : public QTableWidget {
  Q_OBJECT
 public:
  using QTableWidget::QTableWidget;
  // Whether a cell editor is open.
  bool Editing() const { return state() == QAbstractItemView::EditingState; }
  // Ends the open cell edit, keeping what was typed.
  void EndEdit();
};

// The separation settings: hours and penalty per kind, with the defaults of a database without them.
struct TSeparationSetting {
  const char* Key;
  int Default;
  int Maximum;
};
inline constexpr std::array<TSeparationSetting, 6> kSeparationSettings = {{
    {"TrackSeparation", 3, 168},
    {"TrackSeparationPenalty", 2, 1000},
    {"ArtistSeparation", 2, 168},
    {"ArtistSeparationPenalty", 1, 1000},
    {"TitleSeparation", 3, 168},
    {"TitleSeparationPenalty", 1, 1000},
}};

// A target duration as typed: seconds, minutes:seconds or hours:minutes:seconds, fractions allowed,
// truncated to whole seconds; 0 for any other text.
int ParseTargetDuration(const std::string& iText);

class TDBAdminConfigForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  static constexpr int kSubPlaylistCount = 65;

  TDBAdminConfigForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);
  ~TDBAdminConfigForm() override;

  // Whether the data of the pages has arrived (and the pages are enabled).
  bool Loaded() const { return fLoaded; }
  bool Writable() const { return fWritable; }
  // Whether OK or a station or storage request waits for the worker.
  bool Busy() const { return fBusy > 0; }

  // The buttons' actions, as the buttons run them.
  void AddStorage();
  void EditStorage();
  void RemoveStorage();
  void AddStation();
  void RemoveStation();
  void RenameStation();
  void AddArtistGroup();
  void EditArtistGroup();
  void DeleteArtistGroup();
  // OK: checks and sends the buffered changes; the dialog closes when all were sent.
  void Confirm();

  QTabWidget* pcMain;
  QWidget *tsStorages, *tsStations, *tsSubPlaylists, *tsMiniScheduler, *tsStandardAttributes, *tsPlaylistAttributes;
  TDBStorageTreeView* vstStorages;
  QPushButton *btnAddStorage, *btnRemoveStorage, *btnEditStorage;
  TDBAdminGrid* vstStations;
  QPushButton *btnAddStation, *btnRemoveStation, *btnRenameStation;
  TDBAdminGrid* vstSubPlaylists;
  QGroupBox* gbSeparation;
  std::array<QSpinBox*, 6> udSeparation;
  QGroupBox* gbOptions;
  QListWidget* clbOptions;
  TDBAdminGrid* vstArtistGroups;
  QPushButton *btnAddGroup, *btnEditGroup, *btnDeleteGroup;
  TEditStandardAttributesForm* fStandardAttributesPage;
  TEditStandardAttributesForm* fPlaylistAttributesPage;
  QComboBox* cbArchivedFilenamesAttribute;
  QPushButton* btnOk;
  QPushButton* btnCancel;

  const TRef<IStandardAttributeList>& StandardAttributes() const { return fStandardAttributes; }
  const TRef<IStandardAttributeList>& PlaylistAttributes() const { return fPlaylistAttributes; }

 protected:
  void accept() override;

 private:
  struct TLoaded;
  void DataArrived(TLoaded& ioData);
  // A request of the dialog started (1) or ended (-1); OK waits while any runs.
  void ChangeBusy(int iDelta);
  void FillStations();
  void FillSubPlaylists();
  void FillArtistGroups();
  void UpdateStationButtons();
  void UpdateArtistGroupButtons();
  void StationEdited(int iRow, int iColumn);
  void SubPlaylistEdited(int iRow, int iColumn);
  // Starts editing the focused cell of a grid once the selection's own work is done.
  void EditFocusedCellLater(TDBAdminGrid* iGrid);
  // The attribute list from its stored text; a text that does not load is logged and gives an empty
  // list whose own text oBaseline becomes, so that only a change by the user writes it back.
  TRef<IStandardAttributeList> LoadAttributes(const std::string& iName, const std::string& iXML,
                                              std::string& oBaseline);
  // The storage object of the focused row, a copy.
  TRef<IPersistentObject> FocusedStorage() const;
  // Runs a storage request on the worker, then reloads the list.
  void SendStorageRequest(const std::string& iMethod, const std::string& iURL,
                          const TRef<IPersistentObject>& iBody);

  bool fLoaded = false;
  bool fWritable = false;
  int fBusy = 0;
  bool fFilling = false;
  std::vector<std::pair<std::string, std::string>> fConfig;
  std::vector<std::pair<std::string, std::string>> fStations;
  std::array<std::string, kSubPlaylistCount> fSubPlaylistNames;
  std::array<std::string, kSubPlaylistCount> fSubPlaylistGroupNames;
  std::array<int, kSubPlaylistCount> fSubPlaylistDurations{};
  TRef<IPersistentArray> fArtistGroups;
  TRef<IStandardAttributeList> fStandardAttributes, fPlaylistAttributes;
  std::string fOrigStandardAttributesXML, fOrigPlaylistAttributesXML;
  bool fStoragesChanged = false, fStationsChanged = false, fSubPlaylistsChanged = false,
       fArtistGroupsChanged = false;
};

}  // namespace tarvok::gui
