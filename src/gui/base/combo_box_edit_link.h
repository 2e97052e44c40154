// The combo-box cell editor of item views: a delegate that opens a combo box over the edited cell,
// filled with the offered values. TComboBoxEditLink lets the user pick a value or type any text;
// TComboListBoxEditLink allows only the offered values and starts with the one equal to the cell's
// text selected (none when the text is not offered, which then writes an empty text).
//
//   view->setItemDelegateForColumn(2, new TComboBoxEditLink(values, view));   // values may be null
//
// The drop-down shows 24 rows and is 300 pixels wide. Enter writes the box's text through the
// model's setData (Qt::EditRole), Escape leaves the cell as it was.
#pragma once

#include <QComboBox>
#include <QStringList>
#include <QStyledItemDelegate>

#include "classes/strings.h"

namespace tarvok::gui {

// The editor the links place over the cell: its drop-down opens 300 pixels wide, and Enter and
// Escape are reported instead of being passed on.
class TEditLinkComboBox : public QComboBox {
  Q_OBJECT
 public:
  static constexpr int kVisibleRows = 24;
  static constexpr int kDropDownWidth = 300;

  explicit TEditLinkComboBox(QWidget* iParent);
  void showPopup() override;

 signals:
  void EnterPressed();
  void EscapePressed();

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;
  void keyPressEvent(QKeyEvent* iEvent) override;

 private:
  // True when the key was Enter or Escape and has been reported.
  bool HandleKey(QKeyEvent* iEvent);
};

class TComboBoxEditLink : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // iStrings null: nothing offered, free typing only. The values are copied.
  explicit TComboBoxEditLink(const TRef<IStrings>& iStrings, QObject* iParent = nullptr);

  QWidget* createEditor(QWidget* iParent, const QStyleOptionViewItem& iOption,
                        const QModelIndex& iIndex) const override;
  void setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const override;
  void setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const override;
  void updateEditorGeometry(QWidget* iEditor, const QStyleOptionViewItem& iOption,
                            const QModelIndex& iIndex) const override;

  const QStringList& Values() const { return fValues; }

 protected:
  // Enter and Escape are left to the box, which ends the edit itself (once).
  bool eventFilter(QObject* iEditor, QEvent* iEvent) override;
  // Makes the box a fixed list (TComboListBoxEditLink) or leaves it editable.
  virtual void PrepareEdit(TEditLinkComboBox* iBox, const QString& iCellText) const;

 private:
  QStringList fValues;
};

class TComboListBoxEditLink : public TComboBoxEditLink {
  Q_OBJECT
 public:
  using TComboBoxEditLink::TComboBoxEditLink;

 protected:
  void PrepareEdit(TEditLinkComboBox* iBox, const QString& iCellText) const override;
};

}  // namespace tarvok::gui
