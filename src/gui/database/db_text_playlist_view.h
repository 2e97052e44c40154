// The text playlist views of the database windows. TDBTextPlaylistTreeView marks each entry by where
// it comes from (another database, customized against the library, or the library's own), shows the
// timing and item-type images and bold fixed times, and marks an own entry customized once its
// properties were changed. TDBMainTextPlaylistTreeView, the hour playlist of the database window,
// adds one column per standard attribute, never reorders its rows, and offers the mix editor when
// its module is loaded.
//
//   auto* view = MakeForm<TDBMainTextPlaylistTreeView>(page, instance, "DBMainPlaylist " + db->GetUniqueID(), db);
//   view->AssignList(TRef<IBaseList>(hourPlaylist.Get()));
//   view->OnMixEditor = [&](auto*, const TRef<IPlaylist>& iItems, bool iZoom) { OpenMixEditor(iItems, iZoom); };
#pragma once

#include <functional>
#include <string>

#include "classes/standard_attributes.h"
#include "gui/items/text_playlist_view.h"
#include "playlist/db_connection.h"

class QAction;

namespace tarvok::gui {

class TDBTextPlaylistTreeView : public TTextPlaylistTreeView {
  Q_OBJECT
 public:
  // A double-click on a cell of iColumn; while set, it replaces the properties dialog.
  using TColumnDblClickEvent = std::function<void(TDBTextPlaylistTreeView* iSender, int iColumn)>;

  TDBTextPlaylistTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const std::string& iColumnConfigSection,
                          const TRef<IDBConnection>& iDatabase);

  // Row height, the widths of "#" and "Time", and the options of a database playlist.
  void AfterConstruction() override;

  const TRef<IDBConnection>& Database() const { return fDatabase; }
  TColumnDblClickEvent OnColumnDblClick;

 protected:
  // The images of the columns and the bold time of fixed entries, over the base's cells.
  QVariant NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const override;
  // OK in the properties of an entry of this database marks it customized.
  void ItemCreated(const TRef<IPlaylistItem>& iItem, int iModalResult) override;
  // An edit in place marks the top-level entry holding the row customized.
  void commitData(QWidget* iEditor) override;
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
  // Horizontal grid lines below each row.
  void drawRow(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override;

  // Whether the item came from this connection's database.
  bool IsOwnItem(const TRef<IPlaylistItem>& iItem) const;

  TRef<IDBConnection> fDatabase;
  std::string fDatabaseUniqueID;
};

class TDBMainTextPlaylistTreeView : public TDBTextPlaylistTreeView {
  Q_OBJECT
 public:
  // The mix editor for iItems, zoomed to their first mix point or not.
  using TMixEditorEvent =
      std::function<void(TDBMainTextPlaylistTreeView* iSender, const TRef<IPlaylist>& iItems, bool iZoomToFirstMixpoint)>;

  TDBMainTextPlaylistTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                              const std::string& iColumnConfigSection, const TRef<IDBConnection>& iDatabase);

  // Sorting stays off whatever is asked: the rows always follow the playlist.
  void SetPlaylistOptions(const TTextPlaylistTreeViewOptions& iValue) override;

  int FirstAttributeColumn() const { return fFirstAttributeColumn; }
  const TRef<IStandardAttributeList>& Attributes() const { return fAttributes; }

  // The mix-editor module found when the view was made; a new one (or none) adds (removes) the menu's
  // mix-editor entries.
  void SetMixEditorModule(const TRef<IInterface>& iModule);
  QAction* MixEditorSelectionItem() const { return fMIMixEditorSelection; }
  QAction* MixEditorThisAndPreviousItem() const { return fMIMixEditorThisAndPrevious; }
  QAction* MixEditorThisAndNextItem() const { return fMIMixEditorThisAndNext; }
  TMixEditorEvent OnMixEditor;

 protected:
  // The base's columns, then one hidden column per standard attribute.
  void CreateColumns() override;
  // The base's, with "ID" and "Ext. ID".
  TTextPlaylistTreeViewColumns GetDefaultVisibleColumns() const override;
  // The attribute columns show the entry's value in the attribute's form.
  QVariant NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const override;
  void UpdatePopupMenu() override;

 private:
  void MixEditorClick(QAction* iItem);

  TRef<IStandardAttributeList> fAttributes;
  int fFirstAttributeColumn = 0;
  TRef<IInterface> fMixEditorModule;
  QAction* fMIMixEditorSelection = nullptr;
  QAction* fMIMixEditorThisAndPrevious = nullptr;
  QAction* fMIMixEditorThisAndNext = nullptr;
  QAction* fMIMixEditorSeparator = nullptr;
};

}  // namespace tarvok::gui
