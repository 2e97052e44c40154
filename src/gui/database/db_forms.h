// The base of the database windows and dialogs (TBaseDBForm, TBaseDBDialog: an instance form that
// also holds its connection) and the "Select Item" dialog.
//
//   std::unique_ptr<TDBSelectItemForm> form(MakeForm<TDBSelectItemForm>(parent, instance, connection));
//   if (form->exec() == QDialog::Accepted) UseItem(form->GetSelectedItem());
#pragma once

#include <QDialog>
#include <QWidget>

#include <string>

#include "gui/base/instance_form.h"
#include "playlist/db_connection.h"

class QEvent;
class QLineEdit;

namespace tarvok::gui {

class TDBSelectItemTreeView;

template <class TBase>
class TDBFormOf : public TInstanceForm<TBase> {
 public:
  TDBFormOf(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase)
      : TInstanceForm<TBase>(iOwner, iInstance), fDatabase(iDatabase) {}

  const TRef<IDBConnection>& Database() const { return fDatabase; }

 protected:
  TRef<IDBConnection> fDatabase;
};
using TBaseDBForm = TDBFormOf<QWidget>;
using TBaseDBDialog = TDBFormOf<QDialog>;

// "Select Item": a sizeable tool window with the item list above and the search field below. Enter
// in the search field lists the items the search finds; a double-click on a row answers OK; Escape
// anywhere in the dialog answers Cancel.
class TDBSelectItemForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  TDBSelectItemForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);

  // The "_id" of the focused row; empty when none.
  std::string GetSelectedItem() const;

  TDBSelectItemTreeView* TreeView() const { return fTreeView; }
  QLineEdit* SearchEdit() const { return fSearch; }
  // Lists the items the search for iText finds; nothing for an empty text.
  void Search(const QString& iText);

 protected:
  // The dialog sees the keys of its controls first.
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  QWidget* fPanel;
  TDBSelectItemTreeView* fTreeView;
  QLineEdit* fSearch;
};

}  // namespace tarvok::gui
