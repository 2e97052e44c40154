// The data folders page and the modules page.
#include "gui/config/folder_module_pages.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "classes/log_hooks.h"
#include "gui/base/translated_text.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/module.h"
#include "services/service_lists.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Fills two read-only pages of the "Advanced" group: one shows the data and configuration folders
// and opens them, the other lists the instance's modules. The constructors only build the
// controls; AfterConstruction fills them from the instance, and without one the pages stay empty.
// Opening a folder goes through a hook shared by the whole process when one is set, and otherwise
// to the desktop. The hook lives in a function's static variable, so it exists at its first use,
// even during static initialization.
TExploreFolderHook& ExploreHook() {
  static TExploreFolderHook hook;
  return hook;
}

// A description on one line: the list shows one row per module.
QString OneLine(const std::string& iText) {
  QString text = QString::fromStdString(iText);
  // The pair goes first, so a Windows line end gives one blank; replaced singly, its two
  // characters would give two.
  text.replace(QLatin1String("\r\n"), QLatin1String(" "));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return text;
}

}  // namespace

// The hook replaces the desktop call for every data folders page until it is set again; an empty
// one brings the desktop call back.
void SetExploreFolderHook(TExploreFolderHook iHook) { ExploreHook() = std::move(iHook); }

// ---- TDataFoldersConfigPageForm --------------------------------------------------------------------

TDataFoldersConfigPageForm::TDataFoldersConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                       const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* group = new QGroupBox(TrQ("Data Folders"), pnlMain);
  auto* layout = new QVBoxLayout(group);
  auto* note = new QLabel(
      TrQ("The software stores its data and configuration files in two folders whose locations depend on the way "
          "you installed the software. The folder locations are determined automatically and are displayed here "
          "for reference only. We recommend that you do not open or edit data or configuration files unless you "
          "are an advanced user."),
      group);
  note->setObjectName("lblNote");
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* grid = new QGridLayout();
  // The edit and the button come back through references to the members, so each call both places
  // a row and sets the two pointers that the connections below use.
  auto addRow = [&](int iRow, const char* iLabel, const char* iEdit, const char* iButton, QLineEdit*& oEdit,
                    QPushButton*& oButton) {
    grid->addWidget(new QLabel(TrQ(iLabel), group), iRow, 0);
    oEdit = new QLineEdit(group);
    oEdit->setObjectName(iEdit);
    oEdit->setReadOnly(true);
    grid->addWidget(oEdit, iRow, 1);
    oButton = new QPushButton(TrQ("Explore Folder..."), group);
    oButton->setObjectName(iButton);
    grid->addWidget(oButton, iRow, 2);
  };
  addRow(0, "Data folder:", "edRootFolder", "btnOpenRootFolder", edRootFolder, btnOpenRootFolder);
  addRow(1, "Configuration folder:", "edConfigFolder", "btnOpenConfigFolder", edConfigFolder, btnOpenConfigFolder);
  layout->addLayout(grid);
  lytMain->addWidget(group);
  lytMain->addStretch(1);
  // The text is read at the click and not here, as the edits are still empty while the constructor
  // runs.
  connect(btnOpenRootFolder, &QPushButton::clicked, this, [this] { OpenFolder(edRootFolder->text()); });
  connect(btnOpenConfigFolder, &QPushButton::clicked, this, [this] { OpenFolder(edConfigFolder->text()); });
}

std::string TDataFoldersConfigPageForm::GetPath() { return std::string(Tr("Advanced")) + "\\" + Tr("Data Folders"); }

void TDataFoldersConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  std::string root = instance ? instance->GetRootFolder() : std::string();
  // "/srv/radio" is shown as "/srv/radio/", and the configuration folder, derived from it and not
  // asked of the instance, as "/srv/radio/config/".
  if (!root.empty() && root.back() != '/') root += '/';
  edRootFolder->setText(QString::fromStdString(root));
  // Without a root the edit stays empty; otherwise it would show "config/", a relative path that
  // the button would try to open.
  edConfigFolder->setText(root.empty() ? QString() : QString::fromStdString(root + "config/"));
}

void TDataFoldersConfigPageForm::OpenFolder(const QString& iFolder) {
  if (iFolder.isEmpty()) return;
  // fromLocalFile builds a proper file URL, so a "#" or "%" in a folder name is taken as part of
  // the path.
  const QUrl url = QUrl::fromLocalFile(iFolder);
  if (ExploreHook()) {
    ExploreHook()(url);
    return;
  }
  // A refusal by the desktop is only logged; the page shows no message.
  if (!QDesktopServices::openUrl(url))
    SystemLog(lcWarning, Format(Tr("The folder %s could not be opened"), iFolder.toStdString().c_str()));
}

// ---- TModulesConfigPageForm ------------------------------------------------------------------------

TModulesConfigPageForm::TModulesConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* tabs = new QTabWidget(pnlMain);
  tabs->setObjectName("pcModules");
  lvEnabledModules = new QTreeWidget(tabs);
  lvEnabledModules->setObjectName("lvEnabledModules");
  lvEnabledModules->setRootIsDecorated(false);
  lvEnabledModules->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvEnabledModules->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Equal row heights spare the view from measuring each row, which holds because descriptions are
  // put on one line.
  lvEnabledModules->setUniformRowHeights(true);
  lvEnabledModules->setTextElideMode(Qt::ElideRight);
  lvEnabledModules->setHeaderLabels({TrQ("Name"), TrQ("Description")});
  lvEnabledModules->setColumnWidth(0, 100);
  lvEnabledModules->header()->setStretchLastSection(true);
  tabs->addTab(lvEnabledModules, TrQ("Enabled Modules"));
  lytMain->addWidget(tabs);
}

std::string TModulesConfigPageForm::GetPath() { return std::string(Tr("Advanced")) + "\\" + Tr("Modules"); }

void TModulesConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IModuleList> modules = instance ? instance->GetModules() : nullptr;
  // A missing instance or module list counts as zero modules, so the loop is skipped and the list
  // stays empty.
  const int count = modules ? modules->GetCount() : 0;
  for (int i = 0; i < count; ++i) {
    TRef<IModule> module = modules->GetItem(i);
    if (!module) continue;
    auto* row =
        new QTreeWidgetItem(QStringList{QString::fromStdString(module->GetID()), OneLine(module->GetDescription())});
    // The column cuts long descriptions with an ellipsis, so the tooltip carries the text, limited
    // to its first 1000 characters.
    row->setToolTip(1, row->text(1).left(1000));
    // The row is created without a parent; adding it hands its ownership to the tree.
    lvEnabledModules->addTopLevelItem(row);
  }
  // Sorting is switched on after the rows are in, so they are not sorted again at each insertion.
  // The explicit call then sets name order, ascending, whatever the header's indicator said, and
  // the user can still click another column.
  lvEnabledModules->setSortingEnabled(true);
  lvEnabledModules->sortByColumn(0, Qt::AscendingOrder);
}

}  // namespace tarvok::gui
