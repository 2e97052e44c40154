// The combo-box cell editors.
#include "gui/base/combo_box_edit_link.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>

namespace tarvok::gui {

// ---- TEditLinkComboBox ------------------------------------------------------------------------------

TEditLinkComboBox::TEditLinkComboBox(QWidget* iParent) : QComboBox(iParent) {
  setObjectName(QStringLiteral("EditLinkComboBox"));
  setMaxVisibleItems(kVisibleRows);
  // Otherwise Enter in an editable box would add the typed text to the list of offered values.
  setInsertPolicy(QComboBox::NoInsert);
}

void TEditLinkComboBox::showPopup() {
  // Equal minimum and maximum fix the list's width whatever the width of the cell. They are set
  // before the base call, which lays out and opens the list.
  view()->setMinimumWidth(kDropDownWidth);
  view()->setMaximumWidth(kDropDownWidth);
  QComboBox::showPopup();
}

bool TEditLinkComboBox::HandleKey(QKeyEvent* iEvent) {
  switch (iEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      emit EnterPressed();
      return true;
    case Qt::Key_Escape:
      emit EscapePressed();
      return true;
    default:
      return false;
  }
}

// PrepareEdit installs the box as a filter on its line edit, which has the focus while the user
// types. A box that is not editable has no line edit, so its keys arrive in keyPressEvent instead.
bool TEditLinkComboBox::eventFilter(QObject* iWatched, QEvent* iEvent) {
  // The line edit of an editable box has the keys first.
  if (iWatched == lineEdit() && iEvent->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent*>(iEvent)))
    return true;
  return QComboBox::eventFilter(iWatched, iEvent);
}

void TEditLinkComboBox::keyPressEvent(QKeyEvent* iEvent) {
  if (HandleKey(iEvent)) {
    // An accepted key does not travel on to the parent widget, so the view does not act on the
    // same Enter or Escape.
    iEvent->accept();
    return;
  }
  QComboBox::keyPressEvent(iEvent);
}

// ---- TComboBoxEditLink ------------------------------------------------------------------------------

TComboBoxEditLink::TComboBoxEditLink(const TRef<IStrings>& iStrings, QObject* iParent)
    : QStyledItemDelegate(iParent) {
  if (iStrings) {
    for (int i = 0; i < iStrings->GetCount(); ++i) fValues << QString::fromStdString(iStrings->GetItem(i));
  }
}

// Only fills the box; the cell's text is put in afterwards by setEditorData. The const_cast is
// needed because this method is const and the signals it emits later are not.
QWidget* TComboBoxEditLink::createEditor(QWidget* iParent, const QStyleOptionViewItem&, const QModelIndex&) const {
  auto* box = new TEditLinkComboBox(iParent);
  box->setEditable(true);
  box->addItems(fValues);
  auto* self = const_cast<TComboBoxEditLink*>(this);
  connect(box, &TEditLinkComboBox::EnterPressed, self, [self, box] {
    // The commit comes first: it makes the view call setModelData, which reads the box, and
    // closing then gives the box up.
    emit self->commitData(box);
    emit self->closeEditor(box, QAbstractItemDelegate::NoHint);
  });
  // No commitData here, so setModelData is not run and the typed text is dropped.
  connect(box, &TEditLinkComboBox::EscapePressed, self,
          [self, box] { emit self->closeEditor(box, QAbstractItemDelegate::RevertModelCache); });
  return box;
}

// The view installs the delegate as a filter on its editor, and the base class would end the edit
// on these keys itself. Returning false passes them on to the box; other keys, such as Tab, and
// other events keep the base handling.
bool TComboBoxEditLink::eventFilter(QObject* iEditor, QEvent* iEvent) {
  if (iEvent->type() == QEvent::KeyPress && qobject_cast<TEditLinkComboBox*>(iEditor) != nullptr) {
    switch (static_cast<QKeyEvent*>(iEvent)->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Escape:
        return false;
      default:
        break;
    }
  }
  return QStyledItemDelegate::eventFilter(iEditor, iEvent);
}

void TComboBoxEditLink::setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const {
  auto* box = qobject_cast<TEditLinkComboBox*>(iEditor);
  if (box == nullptr) return;
  PrepareEdit(box, iIndex.data(Qt::EditRole).toString());
}

void TComboBoxEditLink::PrepareEdit(TEditLinkComboBox* iBox, const QString& iCellText) const {
  iBox->setEditable(true);
  // For a text that is not offered, findText gives -1, which clears the edit field; setEditText
  // must therefore come after this line.
  iBox->setCurrentIndex(iBox->findText(iCellText, Qt::MatchExactly | Qt::MatchCaseSensitive));
  // The cell's text shows even when it is not offered.
  iBox->setEditText(iCellText);
  if (iBox->lineEdit()) {
    // The line edit exists only once the box is editable, so this follows setEditable. Calling it
    // again for the same box does not double the filter.
    iBox->lineEdit()->installEventFilter(iBox);
    iBox->lineEdit()->selectAll();
  }
}

void TComboListBoxEditLink::PrepareEdit(TEditLinkComboBox* iBox, const QString& iCellText) const {
  iBox->setEditable(false);
  // The match is exact and case-sensitive: "red" does not select "Red" but leaves the box without
  // a selection.
  iBox->setCurrentIndex(iBox->findText(iCellText, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void TComboBoxEditLink::setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const {
  auto* box = qobject_cast<TEditLinkComboBox*>(iEditor);
  if (box == nullptr) return;
  // For an editable box this is the text in the edit field, so typed text is written even when it
  // is not in the list.
  iModel->setData(iIndex, box->currentText(), Qt::EditRole);
}

void TComboBoxEditLink::updateEditorGeometry(QWidget* iEditor, const QStyleOptionViewItem& iOption,
                                             const QModelIndex&) const {
  iEditor->setGeometry(iOption.rect);
}

}  // namespace tarvok::gui
