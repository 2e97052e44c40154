// TEditCartwallPageForm, the dialog "Cartwall Page Properties": the page's play sequence for the
// NEXT function, arranged by dragging carts between the sequence and the carts that are not in it.
//
//   std::unique_ptr<TEditCartwallPageForm> form(MakeForm<TEditCartwallPageForm>(window, page, instance));
//   form->exec();     // OK and Apply store the sequence (SetSequence); Cancel stores nothing more
//
// Every entry of the two lists carries the index of its cart in the dialog's cart table, never only
// its caption: two carts with one caption stay apart.
#pragma once

#include <QDialog>
#include <QListWidget>

#include <string>
#include <vector>

#include "engine/cartwall/cartwall_interfaces.h"
#include "gui/base/instance_form.h"

class QGroupBox;
class QPushButton;
class QTabWidget;

namespace tarvok::gui {

class TEditCartwallPageForm;

// A list of the dialog that starts its drags itself and hands drops to the dialog.
class TCartwallSequenceListBox : public QListWidget {
  Q_OBJECT
 public:
  TCartwallSequenceListBox(QWidget* iParent, TEditCartwallPageForm* iForm);

 protected:
  void startDrag(Qt::DropActions iSupportedActions) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;

 private:
  TEditCartwallPageForm* fForm;
};

class TEditCartwallPageForm : public TBaseInstanceDialog {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TEditCartwallPageForm, ClassIDAttribute("EditCartwallPageForm"))

 public:
  // One cart of the page: its "ID" field and its caption.
  struct TCartEntry {
    std::string ID;
    std::string Caption;
  };

  TEditCartwallPageForm(QWidget* iOwner, const TRef<ICartwallPageControl>& iPageControl,
                        const TRef<IInstanceData>& iInstance);
  ~TEditCartwallPageForm() override;
  // The create step, then the carts and the two lists are read from the page.
  void AfterConstruction() override;

  // Whether a drag from iSource may be dropped on iTarget (one of the two lists).
  bool AcceptsDrop(QListWidget* iTarget, QObject* iSource) const;
  // A drop from iSource on iTarget at iPos (viewport coordinates of iTarget).
  void DropOn(QListWidget* iTarget, QObject* iSource, const QPoint& iPos);
  // Stores the sequence list's carts, in its order, as the page's sequence.
  void Apply();

  QListWidget* SequenceList() const { return lbSequence; }
  QListWidget* AvailableList() const { return lbAvailableItems; }
  QPushButton* OkButton() const { return btnOk; }
  QPushButton* ApplyButton() const { return btnApply; }
  QPushButton* CancelButton() const { return btnCancel; }
  const std::vector<TCartEntry>& CartwallItems() const { return fCartwallItems; }

 private:
  void FormCreate();
  void AddEntry(QListWidget* iList, int iCartIndex, int iRow = -1);
  // The row of iTarget under iPos; -1 below the last row or on empty space.
  static int RowAt(QListWidget* iTarget, const QPoint& iPos);

  TRef<ICartwallPageControl> fPageControl;
  std::vector<TCartEntry> fCartwallItems;

  QTabWidget* pcMain;
  QWidget* tsSequence;
  QGroupBox* gnNextItems;
  TCartwallSequenceListBox* lbSequence;
  QGroupBox* GroupBox1;
  TCartwallSequenceListBox* lbAvailableItems;
  QWidget* pnlButtons;
  QPushButton* btnOk;
  QPushButton* btnApply;
  QPushButton* btnCancel;
};

}  // namespace tarvok::gui
