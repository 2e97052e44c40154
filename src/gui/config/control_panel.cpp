// The control panel dialog.
#include "gui/config/control_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>
#include <string>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/config_dialog.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "instance/instance.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// The page index a tree node holds; -1 for a node without page.
constexpr int kPageRole = Qt::UserRole;

// Relies on PlaceInTree having set the role on each node it creates: an unset role converts to 0,
// which is the index of the first page and not "no page".
int PageIndexOf(const QTreeWidgetItem* iNode) { return iNode->data(0, kPageRole).toInt(); }

// Cuts at each backslash and keeps empty parts, so the result has at least one entry:
// "Miscellaneous\Settings" gives two parts, an empty path gives one empty part. In the last round
// end is npos, and the oversized length makes substr run to the end of the text.
std::vector<std::string> SplitPath(const std::string& iPath) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = iPath.find('\\', start);
    parts.push_back(iPath.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Removes the nodes below iParent (the tree's top level when null) that hold neither a page nor,
// after their own clean-up, any child.
void RemoveEmptyNodes(QTreeWidget* iTree, QTreeWidgetItem* iParent) {
  int count = iParent ? iParent->childCount() : iTree->topLevelItemCount();
  // Backwards, because deleting a node takes it out of its parent and moves the later ones down;
  // the indexes still to be visited stay valid.
  for (int i = count - 1; i >= 0; --i) {
    QTreeWidgetItem* node = iParent ? iParent->child(i) : iTree->topLevelItem(i);
    // Children first: a node that loses its last child here is empty by the time it is tested
    // itself.
    RemoveEmptyNodes(iTree, node);
    if (node->childCount() == 0 && PageIndexOf(node) < 0) delete node;
  }
}

}  // namespace

// Builds the widgets, the pages and the tree, but leaves the choice of the default page to the
// first show, so that SetDefaultPage can still be called in between. The auto-save option is read
// once and holds for the life of the dialog.
TControlPanelForm::TControlPanelForm(QWidget* iOwner, const TRef<ITarvokInstance>& iInstance)
    : QDialog(iOwner),
      fInstance(iInstance),
      fDefaultPage(kDefaultControlPanelPageGUID),
      fAutoSave((iInstance->GetOptions() & Bit(goControlPanelAutoSave)) != 0) {
  setWindowTitle(QString::fromUtf8("J&T BRENLO ") + TrQ("Control Panel"));
  resize(760, 520);

  auto* layout = new QVBoxLayout(this);
  auto* client = new QHBoxLayout();
  tvMenu = new QTreeWidget(this);
  tvMenu->setObjectName("tvMenu");
  tvMenu->setHeaderHidden(true);
  tvMenu->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvMenu->setSelectionMode(QAbstractItemView::SingleSelection);
  tvMenu->setFixedWidth(200);
  pcConfig = new QStackedWidget(this);
  pcConfig->setObjectName("pcConfig");
  client->addWidget(tvMenu);
  client->addWidget(pcConfig, 1);
  layout->addLayout(client, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnOk = new QPushButton(TrQ("OK"), this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(TrQ("Cancel"), this);
  btnCancel->setObjectName("btnCancel");
  btnSaveConfig = new QPushButton(TrQ("Save Configuration"), this);
  btnSaveConfig->setObjectName("btnSaveConfig");
  btnApply = new QPushButton(TrQ("Apply"), this);
  btnApply->setObjectName("btnApply");
  // Push buttons in a dialog are auto-default unless told otherwise, and would take over the Enter
  // key while focused; this leaves it with OK.
  for (QPushButton* b : {btnCancel, btnSaveConfig, btnApply}) b->setAutoDefault(false);
  for (QPushButton* b : {btnOk, btnCancel, btnSaveConfig, btnApply}) buttons->addWidget(b);
  // With auto-save on, OK already stores permanently, so the separate button is not offered.
  btnSaveConfig->setVisible(!fAutoSave);
  layout->addLayout(buttons);

  connect(btnOk, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(btnSaveConfig, &QPushButton::clicked, this, [this] { SaveConfigClick(); });
  connect(btnApply, &QPushButton::clicked, this, [this] { ApplyClick(); });
  connect(tvMenu, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* iCurrent, QTreeWidgetItem*) { NodeChanged(iCurrent); });

  if (IFactory* factory = fInstance->GetFactory()) {
    for (const TRef<IFactoryClass>& c : factory->GetClasses(kControlPanelPageGUID)) {
      TRef<IConfigPageAdapter> adapter = Supports<IConfigPageAdapter>(c);
      // Skipped before a sheet is made, so that sheets and fPages grow in step. NodeChanged uses
      // an index into fPages as an index into pcConfig, which holds only while each sheet has
      // exactly one entry in fPages, in the same order.
      if (!adapter) continue;
      auto* sheet = new QWidget(pcConfig);
      auto* sheetLayout = new QVBoxLayout(sheet);
      sheetLayout->setContentsMargins(0, 0, 0, 0);
      pcConfig->addWidget(sheet);
      TBaseConfigPageForm* page = adapter->CreateForm(sheet, TRef<IInstanceData>(fInstance.Get()), true);
      sheetLayout->addWidget(page);
      AddPage(page, adapter->GetPath());
    }
  }
  RemoveEmptyNodes(tvMenu, nullptr);
  tvMenu->expandAll();
}

TControlPanelForm::~TControlPanelForm() = default;

void TControlPanelForm::AddPage(TBaseConfigPageForm* iPage, const std::string& iPath) {
  fPages.push_back(iPage);
  // A page without path stays reachable through Apply and OK, but the tree offers it no node.
  if (!iPath.empty()) PlaceInTree(iPath, static_cast<int>(fPages.size()) - 1);
}

// Walks the path from the top level, reusing nodes with the same caption and creating the missing
// ones. With "Miscellaneous\File Import" in the tree, "Miscellaneous\Settings" reuses the first
// node and adds one child. A node made as a mere parent takes the page if a later path ends on it.
void TControlPanelForm::PlaceInTree(const std::string& iPath, int iPageIndex) {
  const std::vector<std::string> parts = SplitPath(iPath);
  QTreeWidgetItem* node = nullptr;
  for (size_t i = 0; i < parts.size(); ++i) {
    const QString text = QString::fromStdString(parts[i]);
    const bool last = i + 1 == parts.size();
    const int count = node ? node->childCount() : tvMenu->topLevelItemCount();
    QTreeWidgetItem* found = nullptr;
    for (int c = 0; c < count && found == nullptr; ++c) {
      QTreeWidgetItem* child = node ? node->child(c) : tvMenu->topLevelItem(c);
      if (child->text(0) == text) found = child;
    }
    // A second page with the same full path gets a sibling of its own.
    if (found != nullptr && (!last || PageIndexOf(found) < 0)) {
      node = found;
      continue;
    }
    QTreeWidgetItem* created = node ? new QTreeWidgetItem(node) : new QTreeWidgetItem(tvMenu);
    created->setText(0, text);
    created->setData(0, kPageRole, -1);
    node = created;
  }
  // The path has at least one part, so node is set here, and it is the node of the last part.
  node->setData(0, kPageRole, iPageIndex);
}

void TControlPanelForm::showEvent(QShowEvent* iEvent) {
  QDialog::showEvent(iEvent);
  if (!fFirstShow) return;
  // Cleared before selecting, so that hiding and showing the dialog again keeps the page the user
  // was on.
  fFirstShow = false;
  SelectDefaultPage();
}

// Searches depth first, a node before its children, in tree order rather than creation order.
// Without a match nothing is selected here. Pages without a path have no node and cannot be found
// this way.
void TControlPanelForm::SelectDefaultPage() {
  std::function<QTreeWidgetItem*(QTreeWidgetItem*)> find = [&](QTreeWidgetItem* iNode) -> QTreeWidgetItem* {
    const int index = PageIndexOf(iNode);
    if (index >= 0 && fPages[index]->HasInterface(fDefaultPage)) return iNode;
    for (int c = 0; c < iNode->childCount(); ++c)
      if (QTreeWidgetItem* hit = find(iNode->child(c))) return hit;
    return nullptr;
  };
  for (int i = 0; i < tvMenu->topLevelItemCount(); ++i) {
    if (QTreeWidgetItem* hit = find(tvMenu->topLevelItem(i))) {
      tvMenu->scrollToItem(hit);
      // Emits currentItemChanged, and NodeChanged then brings up the page; the stack is not
      // switched here directly.
      tvMenu->setCurrentItem(hit);
      tvMenu->setFocus();
      return;
    }
  }
}

// A node without a page leaves the shown page alone and flips between expanded and collapsed
// instead. The current item can also become null, for which there is nothing to show.
void TControlPanelForm::NodeChanged(QTreeWidgetItem* iNode) {
  if (iNode == nullptr) return;
  const int index = PageIndexOf(iNode);
  if (index >= 0)
    pcConfig->setCurrentIndex(index);
  else
    iNode->setExpanded(!iNode->isExpanded());
}

// Exceptions go through to the caller's RunGuarded. Pages before the failing one keep what they
// saved: if the second of three throws, the first is saved and the third is not asked.
void TControlPanelForm::SavePages(bool iPermanently) {
  for (TBaseConfigPageForm* page : fPages) {
    TRef<IConfigPage> configPage = Supports<IConfigPage>(page);
    if (!configPage) continue;
    // Must come before SavePermanently, as pages may store what the running system reports rather
    // than what their controls show; TFileManagementConfigPageForm does so.
    configPage->Save();
    if (iPermanently) configPage->SavePermanently();
  }
  if (iPermanently) fInstance->GetConfig()->Flush();
}

// Hands the settings to the running system only, even with auto-save on, and leaves the dialog
// open.
void TControlPanelForm::ApplyClick() {
  RunGuarded([this] { SavePages(false); }, this);
}

void TControlPanelForm::OkClick() {
  // A failing page keeps the panel open, so that the user can mend the setting.
  if (RunGuarded([this] { SavePages(fAutoSave); }, this)) accept();
}

void TControlPanelForm::SaveConfigClick() {
  const int answer = MessageDialogEx(Tr("Permanently save the current configuration?"), TMsgDlgType::Confirmation,
                                     Tr("Confirmation"), 1, 1, {Tr("OK"), Tr("Cancel")}, this);
  // The answer is compared with the place in the caption list: 0 is OK, and anything else stores
  // nothing.
  if (answer == 0) RunGuarded([this] { SavePages(true); }, this);
}

// Nothing is compared with the saved state, so the question comes even when no setting was
// touched. OkClick closes through accept and does not pass here.
void TControlPanelForm::reject() {
  if (ConfirmYesNo(Tr("Discard all changes and close?"), false, this)) QDialog::reject();
}

}  // namespace tarvok::gui
