// The shared routines of the database forms.
#include "gui/database/db_routines.h"

#include <QAction>
#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "gui/base/playlist_drop_target.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/database_icons.h"
#include "gui/database/db_forms.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_tree_view.h"
#include "musicdb/db_functions.h"

namespace tarvok::gui {

namespace {

// Fills the combo boxes and item edits of the database forms and keeps the IDs behind what they
// show. A folder box carries the ID and depth of its entries as item data, which FolderComboID and
// the indent delegate read back. An item edit shows the bare ID at once while the connection's
// worker looks up the caption. Picking and clearing both end in ShowItemInEdit, so the text, the
// stored ID and the clear action change together.
constexpr int kFolderIDRole = Qt::UserRole + 1;
constexpr int kFolderDepthRole = Qt::UserRole + 2;
constexpr int kIndentPixels = 12;
const char* const kClearActionName = "clearItem";
// The ID an item edit was last given, so that a late caption of an earlier one is dropped.
const char* const kItemIDProperty = "tarvokItemID";

// Indents the entries of a folder box's list by their depth.
class TFolderIndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    QStyleOptionViewItem option = iOption;
    // Moves only the left edge, on a copy of the option: depth 2 starts 24 pixels further right,
    // and an entry without a depth reads as 0.
    option.rect.setLeft(option.rect.left() + kIndentPixels * iIndex.data(kFolderDepthRole).toInt());
    QStyledItemDelegate::paint(iPainter, option, iIndex);
  }
};

}  // namespace

void FillFolderCombo(const TRef<IStrings>& iFolders, QComboBox* iComboBox, const std::string& iSelectedID) {
  iComboBox->clear();
  iComboBox->setIconSize(QSize(DatabaseImageList().Size, DatabaseImageList().Size));
  // A box that is filled again keeps its delegate; setItemDelegate does not delete the previous
  // one, so they would pile up as children of the box.
  if (dynamic_cast<TFolderIndentDelegate*>(iComboBox->itemDelegate()) == nullptr)
    iComboBox->setItemDelegate(new TFolderIndentDelegate(iComboBox));
  const QIcon folder(DatabaseIcon(diFolder));
  int selected = -1;
  const int count = iFolders ? iFolders->GetCount() : 0;
  for (int i = 0; i < count; ++i) {
    const std::string id = iFolders->GetName(i);
    iComboBox->addItem(folder, QString::fromStdString(iFolders->GetValueFromIndex(i)));
    iComboBox->setItemData(i, QString::fromStdString(id), kFolderIDRole);
    iComboBox->setItemData(i, static_cast<int>(iFolders->GetData(i)), kFolderDepthRole);
    // With duplicate IDs the first entry wins.
    if (selected < 0 && id == iSelectedID) selected = i;
  }
  // Without a match this takes the last entry; in an empty box count() - 1 is -1, which selects
  // nothing.
  iComboBox->setCurrentIndex(selected >= 0 ? selected : iComboBox->count() - 1);
}

std::string FolderComboID(QComboBox* iComboBox, int iIndex) {
  if (iIndex < 0 || iIndex >= iComboBox->count()) return {};
  return iComboBox->itemData(iIndex, kFolderIDRole).toString().toStdString();
}

void FillComboFromStrings(const TRef<IStrings>& iStrings, QComboBox* iComboBox, int iIndex) {
  const int count = iStrings ? iStrings->GetCount() : 0;
  for (int i = 0; i < count; ++i) iComboBox->addItem(QString::fromStdString(iStrings->GetItem(i)));
  // The limit counts entries the box already had. With three entries, 5 becomes 3 and selects
  // nothing, while -2 becomes 0.
  const int index = std::clamp(iIndex, 0, iComboBox->count());
  iComboBox->setCurrentIndex(index < iComboBox->count() ? index : -1);
}

QAction* ItemEditClearAction(QLineEdit* iEdit) {
  // Found by object name, so the owner that connects the action and ShowItemInEdit that shows or
  // hides it get the same one.
  for (QAction* action : iEdit->actions())
    if (action->objectName() == QLatin1String(kClearActionName)) return action;
  QAction* action = iEdit->addAction(QIcon(DatabaseIcon(diDisabled)), QLineEdit::TrailingPosition);
  action->setObjectName(QLatin1String(kClearActionName));
  action->setVisible(false);
  return action;
}

void ShowItemInEdit(const TRef<IDBConnection>& iConnection, QLineEdit* iEdit, const std::string& iItemID) {
  QAction* clear = ItemEditClearAction(iEdit);
  // Set before the lookup is posted, and for an empty ID too: the reply compares against it, so
  // clearing the edit also discards a caption still under way.
  iEdit->setProperty(kItemIDProperty, QString::fromStdString(iItemID));
  iEdit->setText(QString::fromStdString(iItemID));
  clear->setVisible(!iItemID.empty());
  if (iItemID.empty() || !iConnection) return;
  // The queue object is a temporary; the worker stays until the posted call has run. The edit is
  // the context, so the raw pointer in the reply is used only while the edit exists.
  TDBRequestQueue::Of(iConnection)
      ->Post<std::string>(
          iEdit,
          [iItemID](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
            return FormatDBItemCaption(iDB, iItemID);
          },
          [iEdit, iItemID](std::string& iCaption) {
            // If the edit went from 17 to 18 in the meantime, the caption of 17 finds 18 here and
            // is dropped.
            if (iEdit->property(kItemIDProperty).toString().toStdString() == iItemID)
              iEdit->setText(QString::fromStdString(iCaption));
          },
          // A caption that cannot be had leaves the ID.
          [](std::exception_ptr) {});
}

bool PickItemIntoEdit(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iConnection, QLineEdit* iEdit,
                      std::string& ioItemID) {
  std::unique_ptr<TDBSelectItemForm> form(MakeForm<TDBSelectItemForm>(iEdit->window(), iInstance, iConnection));
  if (RunModalDialog(form.get()) != QDialog::Accepted) return false;
  ioItemID = form->GetSelectedItem();
  ShowItemInEdit(iConnection, iEdit, ioItemID);
  return true;
}

void ClearItemEdit(const TRef<IDBConnection>& iConnection, QLineEdit* iEdit, std::string& ioItemID) {
  ioItemID.clear();
  ShowItemInEdit(iConnection, iEdit, ioItemID);
}

TRef<IStrings> GetDroppedFilenames(const QMimeData* iData) {
  TRef<IStrings> names = NewStrings();
  for (const std::string& name : DroppedFileNames(iData)) names->Add(name);
  return names;
}

}  // namespace tarvok::gui
