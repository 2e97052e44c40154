// "Import Files" (TDBImportFilesForm): copies audio files into one of the database's storages and
// registers them as library items, optionally converting each one first; with replace mode, the
// file of an existing item is exchanged. The conversion and the upload of each entry run on the
// connection's worker, one entry after the other; the rows show their progress in "Status".
//
//   auto* form = MakeForm<TDBImportFilesForm>(owner, instance, connection, files, false, folderID, "");
//   form->fOnRelease = [](TDBImportFilesForm* iForm) { Reload(); };   // the form then deletes itself
//   form->show();
//
// The settings live in "preferences", section "DBImportFiles <unique ID>" (plus " <suffix>").
#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "classes/strings.h"
#include "gui/database/db_forms.h"
#include "gui/items/text_playlist_view.h"
#include "playlist/playlist.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace tarvok {
class TDBImportFilesPlaylist;
class IFileEncoder;
class IFileEncoderSettings;
class IPersistentArray;
class TDummyProgressIndicator;
}  // namespace tarvok

namespace tarvok::gui {

class TDBRequestQueue;

// The list of the import: #, Title, Artist and Duration by default, and "Status" after them.
class TDBImportFilesTextPlaylistTreeView : public TTextPlaylistTreeView {
  Q_OBJECT
 public:
  TDBImportFilesTextPlaylistTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
      : TTextPlaylistTreeView(iOwner, iInstance, "ImportFilesPlaylist") {}

  int StatusColumn() const { return fStatusColumn; }

 protected:
  void CreateColumns() override;
  TTextPlaylistTreeViewColumns GetDefaultVisibleColumns() const override;
  QVariant NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const override;
  void ItemMetadataChanged(const TRef<IInterface>& iItem) override;

 private:
  int fStatusColumn = -1;
};

// The status text of a row: "", "Converting...", "Uploading...", "done", "Error: %s".
std::string ImportStatusText(int iState, const std::string& iError);
// "DBImportFiles <unique ID>", with " <suffix>" when there is one.
std::string DBImportFilesSection(const std::string& iUniqueID, const std::string& iSuffix);

class TDBImportFilesForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  TDBImportFilesForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                     const TRef<IPlaylist>& iPlaylist, bool iReplaceMode, const std::string& iDefaultFolder,
                     const std::string& iConfigSuffix);
  ~TDBImportFilesForm() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  // "Start import" / "Stop import".
  void StartStop();
  bool Running() const { return fRunning; }
  // Whether the folders and storages arrived from the worker.
  bool Loaded() const { return fLoaded; }
  const std::string& PreferencesSection() const { return fPreferencesSection; }
  TRef<IPlaylist> Playlist() const;
  TDBImportFilesTextPlaylistTreeView* TreeView() const { return fTreeview; }

  bool fDidAddSomething = false;
  std::function<void(TDBImportFilesForm*)> fOnRelease;

  QComboBox* cbItemType;
  QComboBox* cbeFolder;
  QComboBox* cbStorage;
  QCheckBox* cbConvert;
  QLabel* lblConvert;
  QPushButton* btnChange;
  QPushButton* btnStartStop;
  QPushButton* btnClose;

 protected:
  void done(int iResult) override;
  void showEvent(QShowEvent* iEvent) override;

 private:
  struct TEntryResult;
  void ImportNext();
  void EntryDone(int iIndex, const TEntryResult& iResult);
  void FinishRun();
  void SetState(int iIndex, int iState, const std::string& iError);
  void ChangeEncoderSettings();
  void UpdateControls();
  void Release();

  TRef<TDBImportFilesPlaylist> fPlaylist;
  bool fReplaceMode;
  std::string fDefaultFolder, fDefaultStorage, fConfigSuffix, fPreferencesSection;
  std::vector<std::pair<std::string, std::string>> fStorages;  // _id, Name
  TRef<IStrings> fFolders;
  TRef<IFileEncoder> fFileEncoder;
  TRef<IFileEncoderSettings> fFileEncoderSettings;
  bool fRunning = false, fStopRequested = false, fLoaded = false, fShown = false, fReleased = false;
  int fNext = 0;
  std::string fRunStorage, fRunFolder;
  int fRunType = 0;
  TRef<TDummyProgressIndicator> fCancel;
  std::shared_ptr<TDBRequestQueue> fQueue;
  TDBImportFilesTextPlaylistTreeView* fTreeview = nullptr;
};

// Opens the window for the database window's import commands (installed as its import window).
bool OpenDBImportFilesWindow(QWidget& iOwner, const TRef<IInstanceData>& iInstance,
                             const TRef<IDBConnection>& iDatabase, const TRef<IPlaylist>& iPlaylist,
                             const std::string& iDefaultFolder, const std::string& iConfigSuffix, bool iReplaceMode,
                             bool iModal, std::function<void()> iOnStored);

}  // namespace tarvok::gui
