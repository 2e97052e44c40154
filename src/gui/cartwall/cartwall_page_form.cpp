// The page dialog with the NEXT sequence: the cart table, the two lists, dragging between them and
// storing the sequence.
#include "gui/cartwall/cartwall_page_form.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <set>

#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"

namespace tarvok::gui {

namespace {

// The entry's cart: its index in the dialog's cart table.
constexpr int kCartIndexRole = Qt::UserRole + 1;

// Only AddEntry stores this role. An entry made any other way would read as 0 here and pass for
// the first cart of the table.
int CartIndexOf(const QListWidgetItem* iEntry) { return iEntry->data(kCartIndexRole).toInt(); }

}  // namespace

// ---- TCartwallSequenceListBox -----------------------------------------------------------------------

TCartwallSequenceListBox::TCartwallSequenceListBox(QWidget* iParent, TEditCartwallPageForm* iForm)
    : QListWidget(iParent), fForm(iForm) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
}

void TCartwallSequenceListBox::startDrag(Qt::DropActions) {
  const QList<QListWidgetItem*> selected = selectedItems();
  if (selected.isEmpty()) return;
  // The drop moves the entries; the drag itself removes nothing, whatever action it ends with.
  auto* drag = new QDrag(this);
  // DropOn never reads this data. It takes the cart from the source list's selection, so the data
  // only lets the drag run.
  drag->setMimeData(mimeData(selected));
  // exec returns after the drop has been handled. By then DropOn may have deleted the dragged
  // entry, so the pointers in selected must not be used below this call.
  drag->exec(Qt::MoveAction);
}

// The source widget decides, not the dragged data. A drag from another program has a null source,
// which matches neither list and is refused.
void TCartwallSequenceListBox::dragEnterEvent(QDragEnterEvent* iEvent) {
  if (fForm->AcceptsDrop(this, iEvent->source()))
    iEvent->acceptProposedAction();
  else
    iEvent->ignore();
}

void TCartwallSequenceListBox::dragMoveEvent(QDragMoveEvent* iEvent) {
  if (fForm->AcceptsDrop(this, iEvent->source()))
    iEvent->acceptProposedAction();
  else
    iEvent->ignore();
}

void TCartwallSequenceListBox::dropEvent(QDropEvent* iEvent) {
  if (!fForm->AcceptsDrop(this, iEvent->source())) {
    iEvent->ignore();
    return;
  }
  fForm->DropOn(this, iEvent->source(), iEvent->position().toPoint());
  iEvent->acceptProposedAction();
}

// ---- TEditCartwallPageForm --------------------------------------------------------------------------

TEditCartwallPageForm::TEditCartwallPageForm(QWidget* iOwner, const TRef<ICartwallPageControl>& iPageControl,
                                             const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance), fPageControl(iPageControl) {
  setObjectName("EditCartwallPageForm");
  setWindowTitle("Cartwall Page Properties");
  resize(473, 547);
  auto* layout = new QVBoxLayout(this);

  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  layout->addWidget(pcMain, 1);
  tsSequence = new QWidget(pcMain);
  tsSequence->setObjectName("tsSequence");
  pcMain->addTab(tsSequence, "Sequence");
  auto* sequence = new QVBoxLayout(tsSequence);

  gnNextItems = new QGroupBox("Item sequence for NEXT function", tsSequence);
  gnNextItems->setObjectName("gnNextItems");
  gnNextItems->setFixedHeight(196);
  // The list's parent is the group box, so the dialog that decides about drops is passed
  // separately.
  lbSequence = new TCartwallSequenceListBox(gnNextItems, this);
  lbSequence->setObjectName("lbSequence");
  (new QVBoxLayout(gnNextItems))->addWidget(lbSequence);
  sequence->addWidget(gnNextItems);

  GroupBox1 = new QGroupBox("Available items", tsSequence);
  GroupBox1->setObjectName("GroupBox1");
  lbAvailableItems = new TCartwallSequenceListBox(GroupBox1, this);
  lbAvailableItems->setObjectName("lbAvailableItems");
  (new QVBoxLayout(GroupBox1))->addWidget(lbAvailableItems);
  sequence->addWidget(GroupBox1, 1);

  pnlButtons = new QWidget(this);
  pnlButtons->setObjectName("pnlButtons");
  auto* buttons = new QHBoxLayout(pnlButtons);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addStretch(1);
  btnOk = new QPushButton("OK", pnlButtons);
  btnOk->setObjectName("btnOk");
  // With auto-default off on the other two buttons, Enter still presses OK while Apply or Cancel
  // has the focus.
  btnOk->setDefault(true);
  btnApply = new QPushButton("Apply", pnlButtons);
  btnApply->setObjectName("btnApply");
  btnApply->setAutoDefault(false);
  btnCancel = new QPushButton("Cancel", pnlButtons);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  for (QPushButton* button : {btnOk, btnApply, btnCancel}) buttons->addWidget(button);
  layout->addWidget(pnlButtons);

  connect(btnOk, &QPushButton::clicked, this, [this] {
    // The dialog closes only when RunGuarded returns true; otherwise it stays open with both lists
    // as arranged.
    if (RunGuarded([this] { Apply(); }, this)) accept();
  });
  connect(btnApply, &QPushButton::clicked, this, [this] { RunGuarded([this] { Apply(); }, this); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TEditCartwallPageForm::~TEditCartwallPageForm() = default;

void TEditCartwallPageForm::AfterConstruction() {
  TBaseInstanceDialog::AfterConstruction();
  FormCreate();
}

void TEditCartwallPageForm::FormCreate() {
  // Without a page both lists stay empty, and Apply does nothing either.
  if (!fPageControl) return;
  TRef<IStrings> sequence;
  {
    // Carts and sequence are read under one lock, so that the IDs are matched against the carts of
    // the same moment. The cart table is filled only here and must keep its order afterwards,
    // because the list entries refer to it by index.
    TReadLock lock(*fPageControl);
    const TRef<ICartwallItemList> carts = fPageControl->GetItems();
    for (int i = 0; i < carts->GetCount(); ++i) {
      const TRef<ICartwallItem> cart = carts->GetItem(i);
      fCartwallItems.push_back({cart->GetField("ID").AsString(), cart->GetCaption()});
    }
    sequence = fPageControl->GetSequence();
  }
  auto indexOfID = [this](const std::string& iID) {
    for (size_t i = 0; i < fCartwallItems.size(); ++i)
      if (fCartwallItems[i].ID == iID) return static_cast<int>(i);
    return -1;
  };
  // IDs of carts that are gone are left out; a cart named twice is shown once, where it comes first.
  std::set<int> inSequence;
  // With carts A, B, C and the stored sequence C, X, A, C the indices are 2, -1, 0, 2. The
  // sequence list then shows C, A and the available list gets B.
  for (int i = 0; i < sequence->GetCount(); ++i) {
    const int index = indexOfID(sequence->GetItem(i));
    if (index >= 0 && inSequence.insert(index).second) AddEntry(lbSequence, index);
  }
  for (int i = 0; i < static_cast<int>(fCartwallItems.size()); ++i)
    if (!inSequence.contains(i)) AddEntry(lbAvailableItems, i);
}

void TEditCartwallPageForm::AddEntry(QListWidget* iList, int iCartIndex, int iRow) {
  auto* entry = new QListWidgetItem(QString::fromStdString(fCartwallItems[static_cast<size_t>(iCartIndex)].Caption));
  entry->setData(kCartIndexRole, iCartIndex);
  // A negative row or one past the end appends the entry.
  if (iRow < 0 || iRow > iList->count()) iRow = iList->count();
  iList->insertItem(iRow, entry);
}

// The sequence list takes its own entries, which reorders them. The available list does not, since
// its order is never stored.
bool TEditCartwallPageForm::AcceptsDrop(QListWidget* iTarget, QObject* iSource) const {
  if (iTarget == lbAvailableItems) return iSource == lbSequence;
  if (iTarget == lbSequence) return iSource == lbSequence || iSource == lbAvailableItems;
  return false;
}

int TEditCartwallPageForm::RowAt(QListWidget* iTarget, const QPoint& iPos) {
  QListWidgetItem* entry = iTarget->itemAt(iPos);
  return entry ? iTarget->row(entry) : -1;
}

void TEditCartwallPageForm::DropOn(QListWidget* iTarget, QObject* iSource, const QPoint& iPos) {
  if (!AcceptsDrop(iTarget, iSource)) return;
  // The cast holds because AcceptsDrop lets only the dialog's two lists through as source.
  auto* source = static_cast<QListWidget*>(iSource);
  const QList<QListWidgetItem*> selected = source->selectedItems();
  if (selected.isEmpty()) return;
  const int from = source->row(selected.first());
  // The cart index must be read before the entry is deleted below; it is all that carries over to
  // the new entry.
  const int cart = CartIndexOf(selected.first());
  // Into the available list always at its end; into the sequence at the entry under the mouse,
  // at the end below the last one.
  const int to = iTarget == lbAvailableItems ? -1 : RowAt(iTarget, iPos);
  // Dropping an entry on itself changes nothing. A drop below the last entry gives -1, which never
  // equals from, so the entry moves to the end.
  if (source == iTarget && from == to) return;
  // takeItem gives up ownership, hence the delete. The target row was found before the removal, so
  // the entry ends up at the row it was dropped on: in A, B, C, D, dragging A onto C gives B, C,
  // A, D, and dragging D onto B gives A, D, B, C.
  delete source->takeItem(from);
  AddEntry(iTarget, cart, to);
  iTarget->setCurrentRow(to < 0 ? iTarget->count() - 1 : to);
}

// The stored sequence is replaced as a whole, and an empty list stores an empty one. IDs that
// FormCreate left out, of missing or repeated carts, are dropped from the page even when nothing
// was dragged.
void TEditCartwallPageForm::Apply() {
  if (!fPageControl) return;
  TRef<IStrings> sequence = NewStrings();
  for (int i = 0; i < lbSequence->count(); ++i)
    sequence->Add(fCartwallItems[static_cast<size_t>(CartIndexOf(lbSequence->item(i)))].ID);
  fPageControl->SetSequence(sequence);
}

}  // namespace tarvok::gui
