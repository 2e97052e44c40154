// The file tagger's main window: browsers on the left, the embedded item editor on the right.
#include "gui/playout/tag_files_form.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/sxml.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/browsers/browser_host_forms.h"
#include "gui/items/edit_item_form.h"
#include "gui/playout/system_log_viewer.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/logging.h"

namespace tarvok::gui {

namespace {

// Runs a window in which items chosen in the browser panel or dropped on the right panel open in
// an embedded editor. Both sources lead to OpenItems, which closes the open item editors and edits
// the first item it is given. The browsers are read from an XML file at construction, with a
// desktop folder browser as the fallback, and are written back in the destructor. The hint label
// and the editor take turns in the right panel.
constexpr const char* kPositionName = "TagMain";
constexpr int kRightPanelWidth = 780;

}  // namespace

std::string TaggerDesktopFolder() {
  std::error_code error;
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // The error-code form does not throw; a desktop folder that is missing or cannot be read leads
  // to the home folder.
  if (!desktop.isEmpty() && std::filesystem::is_directory(desktop.toStdString(), error)) return desktop.toStdString();
  return QDir::homePath().toStdString();
}

TTagFilesForm::TTagFilesForm(const TRef<ITarvokInstance>& iInstance) : fInstance(iInstance) {
  setObjectName("TagFilesForm");
  setWindowTitle(QString::fromStdString(std::string(kProductName) + " " + Tr("File Tagger")));
  resize(1008, 621);
  setWindowState(windowState() | Qt::WindowMaximized);

  auto* central = new QWidget(this);
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnlBrowser = new QWidget(central);
  pnlBrowser->setObjectName("pnlBrowser");
  fBrowserLayout = new QVBoxLayout(pnlBrowser);
  fBrowserLayout->setContentsMargins(0, 0, 0, 0);
  pnlRight = new QWidget(central);
  pnlRight->setObjectName("pnlRight");
  pnlRight->setFixedWidth(kRightPanelWidth);
  fRightLayout = new QVBoxLayout(pnlRight);
  fRightLayout->setContentsMargins(0, 0, 0, 0);
  lblHint = new QLabel(QString::fromStdString(Tr("Double click an audio file to start tagging.")), pnlRight);
  lblHint->setAlignment(Qt::AlignCenter);
  lblHint->setWordWrap(true);
  fRightLayout->addWidget(lblHint);
  // Only this panel stretches: at the initial width of 1008 it gets 1008 - 780 = 228 pixels, and a
  // wider window gives it all the rest.
  layout->addWidget(pnlBrowser, 1);
  layout->addWidget(pnlRight);
  setCentralWidget(central);

  // Playlist drags of the program's own views and files from other programs.
  const TRef<IInstanceData> data(fInstance.Get());
  fDropTarget = std::make_unique<TPlaylistDropTarget>(data, pnlRight);
  fDropTarget->OnCanDrop = [](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems, bool& oAccept) {
    // Refuses a drag without items while it is still over the panel, before OnDrop is reached.
    oAccept = iItems && iItems->GetCount() > 0;
  };
  fDropTarget->OnDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems) {
    RunGuarded([&] { OpenItems(iItems); }, this);
  };

  MakeBrowserHost();
  // A file that loads but holds no browsers also brings the desktop browser, so closing them all
  // lasts only until the next start.
  if (!LoadBrowsers() || fBrowserHost->GetCount() == 0) AddDesktopBrowser();
}

TTagFilesForm::~TTagFilesForm() {
  // Must come before the host is deleted below, since the browsers are saved from it.
  SaveBrowsers();
  SaveWindowPosition(TRef<IInstanceData>(fInstance.Get()), kPositionName, this);
  // Done here, while the form's members still exist: the editor's destroyed handler uses fEditor
  // and lblHint, and would otherwise run during the base class's clean-up.
  CloseItemEditors();
  fDropTarget.reset();
  delete fBrowserHost;
  fBrowserHost = nullptr;
}

std::string TTagFilesForm::BrowserFile() const {
  return (std::filesystem::path(fInstance->GetRootFolder()) / kTagBrowserFileName).string();
}

void TTagFilesForm::Log(TLogCategory iCategory, const std::string& iText) {
  // The instance's own logger comes first; the global SystemLog takes the entry when there is
  // none.
  if (TRef<ILogger> logger = fInstance->GetLogger())
    logger->SystemLog(iCategory, iText);
  else
    SystemLog(iCategory, iText);
}

// ---- browsers -------------------------------------------------------------------------------------

void TTagFilesForm::MakeBrowserHost() {
  fBrowserHost = gui::CreateBrowserHost(pnlBrowser, TRef<IInstanceData>(fInstance.Get()));
  fBrowserHost->setParent(pnlBrowser);
  fBrowserHost->setWindowFlags(Qt::Widget);
  fBrowserLayout->addWidget(fBrowserHost);
  fBrowserHost->SetOnInsert([this](TBaseBrowserHostForm*, const TRef<IPlaylist>& iItems, TInsertPosition) {
    RunGuarded([&] { OpenItems(iItems); }, this);
  });
  // setParent and setWindowFlags both hide a widget, so it has to be shown again.
  fBrowserHost->show();
}

bool TTagFilesForm::LoadBrowsers() {
  const std::string file = BrowserFile();
  std::error_code error;
  // No file is the normal case at a first start, so it gives no warning.
  if (!std::filesystem::exists(file, error)) return false;
  try {
    // This form throws on failure, which the handler below turns into a warning and the default
    // browser. The size is tested before parsing, so an oversized file is not loaded.
    const std::uintmax_t size = std::filesystem::file_size(file);
    if (size > kMaxTagBrowserFileSize)
      throw EMessage(Format(Tr("the file is larger than %d KB"), int(kMaxTagBrowserFileSize / 1024)));
    TRef<ISXMLDocument> document = CreateXMLDocFromFile(file);
    TRef<ISXMLNode> root = document ? document->GetDocumentElement() : nullptr;
    if (!root || root->GetNodeName() != "Browsers") throw EMessage(Tr("the root element is not \"Browsers\""));
    fBrowserHost->LoadFromXML(root);
    return true;
  } catch (const std::exception& e) {
    Log(lcWarning, Format(Tr("The browser file %s could not be read, the default browser is used: %s"), file.c_str(),
                          e.what()));
    // Loading may have failed halfway; clearing drops the browsers made so far, so the default one
    // starts in an empty host.
    fBrowserHost->Clear();
    return false;
  }
}

void TTagFilesForm::AddDesktopBrowser() {
  // Without a folder-browser class the host stays empty.
  if (fInstance->GetFactory()->GetClasses(kDirectoryBrowserClassKey).empty()) return;
  try {
    fBrowserHost->AddHotFolder(TaggerDesktopFolder());
  } catch (const std::exception& e) {
    // The window still opens, without a folder browser.
    Log(lcError, e.what());
  }
}

void TTagFilesForm::SaveBrowsers() {
  if (!fBrowserHost) return;
  const std::string file = BrowserFile();
  // This runs from the destructor, where an exception that got out would end the program; a failed
  // save is logged instead.
  try {
    TRef<ISXMLDocument> document = CreateXMLDoc();
    document->SetDocumentElement(fBrowserHost->SaveAsXML(document));
    // An atomic replacement: a failed or interrupted save leaves the old file whole.
    document->SaveToFile(file, true);
  } catch (const std::exception& e) {
    Log(lcError, Format(Tr("The browsers could not be saved to %s: %s"), file.c_str(), e.what()));
  }
}

// ---- the item editor ------------------------------------------------------------------------------

TEditPlaylistItemForm* TTagFilesForm::Editor() const { return static_cast<TEditPlaylistItemForm*>(fEditor.data()); }

void TTagFilesForm::CloseItemEditors() {
  // Walks a copy of the list, so that editors can leave the original while they are being deleted.
  for (TEditPlaylistItemForm* editor : std::vector<TEditPlaylistItemForm*>(OpenItemEditors())) delete editor;
}

void TTagFilesForm::OpenItems(const TRef<IPlaylist>& iItems) {
  // An empty playlist leaves the current editor open. A first item that is no playlist item is
  // noticed only after the editors are closed, so the panel then shows the hint.
  if (!iItems || iItems->GetCount() == 0) return;
  CloseItemEditors();
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iItems->GetItem(0));
  if (!item) return;
  auto* editor = MakeForm<TEditPlaylistItemForm>(pnlRight, TRef<IInstanceData>(fInstance.Get()), item, nullptr,
                                                 omPlayback, false, false, false);
  // Embedded: a frameless child filling the panel.
  editor->setWindowFlags(Qt::Widget);
  // Lifts width limits the form may carry from its use as a window, so it can fill the fixed
  // panel.
  editor->setMinimumWidth(0);
  editor->setMaximumWidth(QWIDGETSIZE_MAX);
  fRightLayout->addWidget(editor);
  fEditor = editor;
  lblHint->hide();
  // The hint returns only if no newer editor has taken the place of the one destroyed. The
  // captured pointer is compared, not used to reach the object.
  connect(editor, &QObject::destroyed, this, [this, editor] {
    if (!fEditor || fEditor.data() == static_cast<QWidget*>(editor)) lblHint->show();
  });
  editor->Show();
}

// ---- first show -----------------------------------------------------------------------------------

void TTagFilesForm::showEvent(QShowEvent* iEvent) {
  QMainWindow::showEvent(iEvent);
  // Show events come again whenever the window was hidden; the stored placement and the start-up
  // errors are for the first one only.
  if (!fFirstShow) return;
  fFirstShow = false;
  FirstShow();
  // The start-up's errors come from the event loop, over the window.
  QTimer::singleShot(0, this, [this] { ShowStartupErrors(this, fInstance); });
}

void TTagFilesForm::FirstShow() {
  const TRef<IInstanceData> data(fInstance.Get());
  // The first start opens maximized; later the stored placement, maximized or not, holds.
  if (fInstance->GetConfig()->SectionExists(ccPosition, kPositionName)) {
    // The constructor's maximized state is taken off first, so that the stored placement alone
    // decides.
    setWindowState(windowState() & ~Qt::WindowMaximized);
    RestoreWindowPosition(data, kPositionName, this, false);
  }
}

}  // namespace tarvok::gui
