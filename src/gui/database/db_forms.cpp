// The "Select Item" dialog.
#include "gui/database/db_forms.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "classes/factory.h"
#include "classes/strings.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_tree_view.h"

namespace tarvok::gui {

// Lets the user pick one database item from a searchable tree in a modal dialog. The search field
// and its icon both lead to Search, which points the tree at the search request; a double-click
// accepts, and Escape is caught in eventFilter. The answer is not stored: GetSelectedItem reads
// the tree's current row, so the form must still exist when the caller asks.
TDBSelectItemForm::TDBSelectItemForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                     const TRef<IDBConnection>& iDatabase)
    : TBaseDBDialog(iOwner, iInstance, iDatabase) {
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Select Item"));
  setSizeGripEnabled(true);
  resize(420, 480);
  auto* layout = new QVBoxLayout(this);
  fPanel = new QWidget(this);
  fPanel->setObjectName(QStringLiteral("pnlTreeView"));
  auto* panelLayout = new QVBoxLayout(fPanel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  fTreeView = new TDBSelectItemTreeView(fPanel, iInstance, iDatabase);
  panelLayout->addWidget(fTreeView);
  layout->addWidget(fPanel, 1);
  fSearch = new QLineEdit(this);
  fSearch->setObjectName(QStringLiteral("edSearch"));
  fSearch->setPlaceholderText(QStringLiteral("Search..."));
  QAction* search = fSearch->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::TrailingPosition);
  layout->addWidget(fSearch);
  connect(fSearch, &QLineEdit::returnPressed, this, [this] { Search(fSearch->text()); });
  connect(search, &QAction::triggered, this, [this] { Search(fSearch->text()); });
  connect(fTreeView, &QAbstractItemView::doubleClicked, this, [this] {
    // GetSelectedItem depends on the current index, so OK is answered only when there is one.
    if (fTreeView->currentIndex().isValid()) accept();
  });
  for (QWidget* control : {static_cast<QWidget*>(fTreeView), static_cast<QWidget*>(fSearch), fTreeView->viewport()})
    control->installEventFilter(this);
  // Enter belongs to the search field, never to a default button.
  setModal(true);
}

void TDBSelectItemForm::Search(const QString& iText) {
  // An empty text leaves the rows as they are.
  if (iText.isEmpty()) return;
  TRef<IStrings> parameters = fInstance->GetFactory()->CreateStrings();
  // toStdString yields UTF-8, so a term with accents or non-Latin letters keeps its characters.
  parameters->AddValue("term", iText.toStdString());
  fTreeView->SetURLAndParameters("/search", parameters);
}

std::string TDBSelectItemForm::GetSelectedItem() const { return fTreeView->GetDatabaseID(fTreeView->currentIndex()); }

bool TDBSelectItemForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  // Returning true ends the key here, so the tree or the search field never handles Escape itself.
  // Other events go on to the base class.
  if (iEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(iEvent)->key() == Qt::Key_Escape) {
    reject();
    return true;
  }
  return TBaseDBDialog::eventFilter(iWatched, iEvent);
}

}  // namespace tarvok::gui
