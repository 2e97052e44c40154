// "Import Preview" (TDBImportPreviewForm): what a library import filter read from its file, as the
// items of the database it would change ("Modified Items") and those it found no match for
// ("Unidentified Items"), with the choice whether and where the unidentified ones are added.
//
//   std::unique_ptr<TDBImportPreviewForm> form(
//       MakeForm<TDBImportPreviewForm>(this, instance, connection, modified, added, folders));
//   if (RunDBDialog(form.get()) == QDialog::Accepted && form->GetAddNew()) Add(form->GetAddFolder());
//
// The choices are kept in "preferences", section "DBImportPreview <unique ID>", and written when
// the dialog goes, whether it was confirmed or not.
#pragma once

#include <string>

#include "gui/database/db_forms.h"
#include "gui/items/text_playlist_view.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabBar;

namespace tarvok::gui {

// The preview's list: a text playlist view without a column layout of its own, showing ID, Ext. ID,
// Title, Artist, Duration and Filename.
class TPreviewTextPlaylistTreeView : public TTextPlaylistTreeView {
  Q_OBJECT
 public:
  TPreviewTextPlaylistTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
      : TTextPlaylistTreeView(iOwner, iInstance, "") {}

 protected:
  TTextPlaylistTreeViewColumns GetDefaultVisibleColumns() const override;
};

class TDBImportPreviewForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  // iFolders: the connection's folders as "id=name" lines with the unsorted folder (depth as
  // number); null reads them from the connection.
  TDBImportPreviewForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                       const TRef<IPlaylist>& iPlaylistModified, const TRef<IPlaylist>& iPlaylistNew,
                       const TRef<IStrings>& iFolders = nullptr);

  void AfterConstruction() override;
  void BeforeDestruction() override;

  bool GetAddNew() const;
  // The chosen folder's ID; empty for none.
  std::string GetAddFolder() const;
  // pitUnknown: each item keeps its type.
  TPlaylistItemType GetAddType() const;
  // 0 "Modified Items", 1 "Unidentified Items".
  void ShowTab(int iIndex);

  const std::string& PreferencesSection() const { return fPreferencesSection; }
  TPreviewTextPlaylistTreeView* TreeView() const { return fTreeView; }
  QTabBar* tcLists;
  QCheckBox* cbAddNew;
  QComboBox* cbFolder;
  QComboBox* cbType;
  QPushButton *btnOK, *btnCancel;

 private:
  void UpdateControls();

  TRef<IPlaylist> fPlaylistModified, fPlaylistNew;
  TRef<IStrings> fFolders;
  TPreviewTextPlaylistTreeView* fTreeView = nullptr;
  std::string fPreferencesSection;
};

}  // namespace tarvok::gui
