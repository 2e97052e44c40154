// Two pages of "Miscellaneous": "File Repository", the files of the hook items (section
// "Repository"), and "Default Directories", the folders the file dialogs remember (category
// "defaultdirectories"). Both write only in SavePermanently; paths go through EncodeConfigPath, so
// that a name with a line break reads back as it was.
#pragma once

#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <string>

#include "gui/base/config_dialog.h"

class QLineEdit;
class QTableWidget;
class QToolButton;
class QTreeWidget;

namespace tarvok::gui {

class TRepositoryConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TRepositoryConfigPageForm, ClassIDAttribute("RepositoryConfigPageForm"))

 public:
  TRepositoryConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  // Erases the section "Repository", then writes every row under its item's key.
  void SavePermanently() override;

  // The open dialog "Select File" at the row's value; OK puts the file into the row.
  void vleRepositoryEditButtonClick(int iRow);

  // Column 0 the caption, column 1 the file, column 2 the "..." button.
  QTableWidget* Repository() const { return vleRepository; }

 private:
  QTableWidget* vleRepository;
};

// The in-place editor of a folder cell: an edit filling the cell and a "..." button 24 pixels wide
// at its right that opens the folder dialog titled iCaption. Focus leaving the editor for a widget
// outside it ends the edit, keeping the text.
class TFolderEditLink : public QWidget {
  Q_OBJECT
 public:
  TFolderEditLink(QWidget* iParent, const QString& iCaption);
  QLineEdit* Edit() const { return fEdit; }
  QToolButton* Button() const { return fButton; }

 signals:
  void EditingDone();

 protected:
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  void ButtonClick();

  QLineEdit* fEdit;
  QToolButton* fButton;
  QString fCaption;
  bool fInDialog = false;
};

class TFolderEditDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* iParent, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override;
  void setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const override;
  void setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const override;
  void updateEditorGeometry(QWidget* iEditor, const QStyleOptionViewItem& iOption,
                            const QModelIndex& iIndex) const override;
  void destroyEditor(QWidget* iEditor, const QModelIndex& iIndex) const override;
  // The open editor, if any.
  TFolderEditLink* OpenEditor() const { return fEditor; }
  // Writes the open editor's text to its cell and closes it.
  void EndEdit();

 private:
  mutable QPointer<TFolderEditLink> fEditor;
};

class TDefaultDirectoriesConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDefaultDirectoriesConfigPageForm, ClassIDAttribute("DefaultDirectoriesConfigPageForm"))

 public:
  TDefaultDirectoriesConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  // Ends an open edit, then writes all 19 folders.
  void SavePermanently() override;

  // Column 0 the key ("Action"), column 1 the folder ("Directory"); only column 1 edits.
  QTreeWidget* Directories() const { return vstDirectories; }
  TFolderEditDelegate* Delegate() const { return fDelegate; }

 private:
  QTreeWidget* vstDirectories;
  TFolderEditDelegate* fDelegate;
};

}  // namespace tarvok::gui
