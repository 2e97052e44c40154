// The browser host's list of browsers, toolbar, Add menu, commands and desktop contents.
#include "gui/browsers/browser_host.h"

#include <QAction>
#include <QCloseEvent>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/sxml.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "gui/browsers/base_browser.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Runs the pane that holds the browsers: it builds the toolbar and the Add menu, creates browsers
// through registered factory classes, relays their insert events and carries the list to and from
// desktop XML. Menu entries, hot folders, desktop elements and the recycle bin all pass their new
// form to AddCreated, which hands it to AddBrowser. The host owns the forms in fBrowsers;
// DeleteBrowser removes and frees one, and BeforeDestruction clears the rest. BuildForm has to run
// first in AfterConstruction, because the menu and skin steps use the widgets it makes.
constexpr const char* kHostSection = "Browser";
constexpr const char* kToolbarSection = "BrowserToolbar";
// A registered class with this ID marks a separator in the Add menu and gets no action.
constexpr const char* kSeparatorClassID = "DummyObject";

// A missing store or a failed picture gives an empty icon, so the button still appears, just
// without its image.
QIcon BrowserHostIcon(const char* iName) {
  try {
    if (TPNGStore* store = PNGStore()) return QIcon(QPixmap::fromImage(store->GetPNG(iName, 16)));
  } catch (const std::exception&) {
  }
  return QIcon();
}

// One pattern per command, in declaration order, compiled on first use.
const std::vector<TRegExprPattern>& BrowserCommandPatterns() {
  // The position in this list is the command's ordinal, and ExecuteCommandText turns it back into
  // the command, so no entry may be left out or reordered.
  static const std::vector<TRegExprPattern> patterns = [] {
    std::vector<TRegExprPattern> list;
    // The outer group takes the blanks and the rest, the inner one the rest alone: after the
    // command name, "  a b" gives "a b" as group 2. Without parameters the optional part is
    // absent.
    for (int c = 0; c < TEnum<TBrowserCommand>::kCount; ++c)
      list.emplace_back("^BROWSER " + BrowserCommandToString(TEnum<TBrowserCommand>::FromOrd(c)) + R"((\s+(.*))?)");
    return list;
  }();
  return patterns;
}

// Null when the instance does not offer ITarvokInstance; callers must test the result or pass it
// to something that accepts null, as ReadBrowserOptions does.
TRef<IConfiguration> ConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : TRef<IConfiguration>();
}

}  // namespace

const char* BrowserImageName(TBrowserImage iImage) {
  switch (iImage) {
    case BI_REPOSITORY:
      return "nuvola__16x16__filesystems__trashcan_full";
    case BI_DIRECTORY:
      return "nuvola__16x16__filesystems__folder_yellow";
    case BI_FILE:
      return "nuvola__16x16__mimetypes__txt";
    case BI_CLOCK:
      return "nuvola__16x16__apps__clock";
    case BI_DATABASE:
      return "nuvola__16x16__filesystems__server";
  }
  // Reached only by a value outside the enumerators, which gets the same picture as BI_FILE.
  return "nuvola__16x16__mimetypes__txt";
}

// Drops one leading "+", the mark of a tree browser, and doubles each "&", since a single one in a
// Qt menu text marks the shortcut letter. "+R&D" becomes "R&&D" and shows as R&D.
std::string HotFolderCaption(const std::string& iHotFolder) {
  std::string caption;
  const size_t start = !iHotFolder.empty() && iHotFolder[0] == '+' ? 1 : 0;
  for (size_t i = start; i < iHotFolder.size(); ++i) {
    caption += iHotFolder[i];
    if (iHotFolder[i] == '&') caption += '&';
  }
  return caption;
}

// ---- creation ---------------------------------------------------------------------------------------

TBaseBrowserHostForm::TBaseBrowserHostForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance), fOptions(ReadBrowserOptions(ConfigOf(iInstance))) {
  setObjectName(QStringLiteral("BrowserHostForm"));
  setWindowTitle(TrQ("Browser"));
  resize(276, 480);
}

TBaseBrowserHostForm::~TBaseBrowserHostForm() = default;

void TBaseBrowserHostForm::AfterConstruction() {
  TBaseInstanceForm::AfterConstruction();
  BuildForm();
  if (fOptions.Contains(boSeparateWindow)) {
    // Starts from a bare window and not from the present flags, so only what is added below
    // applies.
    Qt::WindowFlags flags = Qt::Window;
    if (fOptions.Contains(boAlwaysOnTop)) flags |= Qt::WindowStaysOnTopHint;
    // Without the toolbar's Browser button nothing could bring the window back: it offers no Close.
    if (!fOptions.Contains(boToolbarButton))
      flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint;
    // Qt hides a visible widget when its window flags change, so a later change would need a new
    // show().
    setWindowFlags(flags);
    // The program ends with its main window, whatever this one shows.
    setAttribute(Qt::WA_QuitOnClose, false);
  } else {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  }
  // ReadHotFolders appends to the same menu that BuildAddMenu clears first, so swapping the two
  // would lose the hot folders.
  BuildAddMenu();
  ReadHotFolders();
  ReadToolbarSkin();
  // Without a remote controller the host simply observes nothing; fObserving records that there is
  // an observation to end.
  if (IObservable* remotes = RemoteControllerOf(fInstance).Get()) {
    fMessageQueue->BeginObserve(remotes);
    fObserving = true;
  }
}

// Ends the observation before the browsers are deleted, and only if one was begun. The controller
// is looked up again and not kept, so one that is no longer there is passed over. Resetting the
// flag keeps a second call from ending it twice.
void TBaseBrowserHostForm::BeforeDestruction() {
  if (fObserving && fMessageQueue)
    if (IObservable* remotes = RemoteControllerOf(fInstance).Get()) fMessageQueue->EndObserve(remotes);
  fObserving = false;
  Clear();
  TBaseInstanceForm::BeforeDestruction();
}

void TBaseBrowserHostForm::BuildForm() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tbMain = new QToolBar(this);
  tbMain->setObjectName(QStringLiteral("tbMain"));
  tbMain->setIconSize(QSize(16, 16));
  fRefresh = tbMain->addAction(BrowserHostIcon("nuvola__16x16__actions__reload"), TrQ("Refresh"));
  fRefresh->setObjectName(QStringLiteral("tbRefresh"));
  // Qt does not support exceptions leaving a slot, and handlers such as AddHotFolder can throw, so
  // a new action's handler should go through RunGuarded like these.
  connect(fRefresh, &QAction::triggered, this, [this] { RunGuarded([this] { RefreshActiveBrowser(); }, this); });
  mnuAdd = new QMenu(this);
  mnuAdd->setObjectName(QStringLiteral("mnuAdd"));
  fAdd = new QAction(BrowserHostIcon("nuvola__16x16__actions__edit_add"), TrQ("Add"), this);
  fAdd->setObjectName(QStringLiteral("tbAdd"));
  fAdd->setMenu(mnuAdd);
  connect(fAdd, &QAction::triggered, this, [this] { RunGuarded([this] { AddDefaultBrowser(); }, this); });
  tbMain->addAction(fAdd);
  // The toolbar creates the button when the action is added, so it can be asked for only after
  // addAction.
  fAddButton = qobject_cast<QToolButton*>(tbMain->widgetForAction(fAdd));
  // Splits the button: its main part triggers fAdd and so AddDefaultBrowser, while the arrow opens
  // mnuAdd.
  if (fAddButton) fAddButton->setPopupMode(QToolButton::MenuButtonPopup);
  fClose = tbMain->addAction(BrowserHostIcon("nuvola__16x16__actions__fileclose"), TrQ("Close"));
  fClose->setObjectName(QStringLiteral("tbClose"));
  connect(fClose, &QAction::triggered, this, [this] { RunGuarded([this] { CloseActiveBrowser(); }, this); });
  layout->addWidget(tbMain);

  pnlMain = new QWidget(this);
  pnlMain->setObjectName(QStringLiteral("pnlMain"));
  fMainLayout = new QVBoxLayout(pnlMain);
  fMainLayout->setContentsMargins(2, 2, 2, 2);
  fMainLayout->setSpacing(0);
  // The stretch of 1 gives the panel all the height the toolbar does not need.
  layout->addWidget(pnlMain, 1);

  mnuHeader = new QMenu(this);
  mnuHeader->setObjectName(QStringLiteral("mnuHeader"));
  QAction* rename = mnuHeader->addAction(TrQ("Rename"));
  rename->setObjectName(QStringLiteral("mnuRename"));
  connect(rename, &QAction::triggered, this, [this] { RunGuarded([this] { RenameActiveBrowser(); }, this); });
}

void TBaseBrowserHostForm::BuildAddMenu() {
  // The list is kept because the menu actions refer to it by index and LoadFromXML searches it by
  // class ID.
  fBrowserClasses = fInstance->GetFactory()->GetClasses(IBrowser::IID);
  TRef<IConfiguration> config = ConfigOf(fInstance);
  const std::string defaultClass = config ? config->ReadString(ccGUI, kHostSection, "DefaultClass", "") : "";
  fDefaultBrowserClass = nullptr;
  TRef<IBrowserClass> first;
  mnuAdd->clear();
  for (size_t i = 0; i < fBrowserClasses.size(); ++i) {
    const TRef<IFactoryClass>& c = fBrowserClasses[i];
    if (!c) continue;
    const std::string id = c->GetClassID();
    // Tested before the interface query, so a separator entry need not be a browser class.
    if (id == kSeparatorClassID) {
      mnuAdd->addSeparator();
      continue;
    }
    TRef<IBrowserClass> browserClass = Supports<IBrowserClass>(c);
    if (!browserClass) continue;
    if (!first) first = browserClass;
    // With duplicate IDs the first match stays the default.
    if (!defaultClass.empty() && id == defaultClass && !fDefaultBrowserClass) fDefaultBrowserClass = browserClass;
    QAction* item = mnuAdd->addAction(QString::fromStdString(c->GetClassDescription()));
    // This is the index in fBrowserClasses, not the menu row, and skipped entries still count: in
    // the list A, DummyObject, B the action for B holds 2. It is captured by value because the
    // action fires long after the loop.
    const int index = int(i);
    connect(item, &QAction::triggered, this, [this, index] { RunGuarded([&] { AddBrowserOfClass(index); }, this); });
  }
  // An unset or unknown default class falls back to the first usable one; with no usable class it
  // stays null and AddDefaultBrowser does nothing.
  if (!fDefaultBrowserClass) fDefaultBrowserClass = first;
}

void TBaseBrowserHostForm::ReadHotFolders() {
  fHotDirs.clear();
  TRef<IConfiguration> config = ConfigOf(fInstance);
  if (!config) return;
  TRef<IConfigValues> values = config->ReadSectionValues(ccGUI, "HotDirs");
  // Reads Item0, Item1 and so on up to the first missing number: with Item0, Item1 and Item3 only
  // the first two are read.
  for (int n = 0; values; ++n) {
    const int index = values->IndexOfName("Item" + std::to_string(n));
    if (index < 0) break;
    const std::string folder = values->GetValueFromIndex(index);
    // An entry without a folder is passed over, but unlike a missing number it does not end the
    // reading.
    if (folder.empty() || folder == "+") continue;
    fHotDirs.push_back(folder);
  }
  // Leaving here keeps the menu from ending in a separator with nothing below it.
  if (fHotDirs.empty()) return;
  mnuAdd->addSeparator();
  for (const std::string& folder : fHotDirs) {
    QAction* item = mnuAdd->addAction(QString::fromStdString(HotFolderCaption(folder)));
    // The action keeps its own copy of the entry, with the leading "+", because AddHotFolder needs
    // the mark to choose the class.
    connect(item, &QAction::triggered, this, [this, folder] { RunGuarded([&] { AddHotFolder(folder); }, this); });
  }
}

void TBaseBrowserHostForm::ReadToolbarSkin() {
  TRef<IConfiguration> config = ConfigOf(fInstance);
  if (!config) return;
  // Both sections in this order, each taking the value so far as its default: "Browser" wins.
  auto read = [&](const char* iKey, bool iDefault) {
    // For example, "List" on in "BrowserToolbar" and absent in "Browser" gives on; off in
    // "Browser" gives off whatever the toolbar section says.
    const bool value = config->ReadOnOff(ccSkin, kToolbarSection, iKey, iDefault);
    return config->ReadOnOff(ccSkin, kHostSection, iKey, value);
  };
  // Unlike the keys read through the helper, "Visible" comes from the toolbar section alone.
  tbMain->setVisible(config->ReadOnOff(ccSkin, kToolbarSection, "Visible", true));
  const QColor current = palette().color(QPalette::Window);
  // The present window colour is the fallback, packed with red in the low byte, then green, then
  // blue.
  const TColor background =
      config->ReadColor(ccSkin, kHostSection, "WindowBackgroundColor",
                        static_cast<TColor>(current.red() | (current.green() << 8) | (current.blue() << 16)));
  QPalette colors = palette();
  colors.setColor(QPalette::Window, SkinColor(background));
  setPalette(colors);
  // Inside another window the host would otherwise not paint the colour just set.
  setAutoFillBackground(true);
  fToolbarList = read("List", false);
  fToolbarCaptions = read("Captions", true);
  fToolbarAutoSize = read("AutoSize", false);
  // Hiding the action also hides its toolbar button, so the buttons need no handling of their own.
  fAdd->setVisible(read("ShowAdd", true));
  fRefresh->setVisible(read("ShowRefresh", true));
  fClose->setVisible(read("ShowClose", true));
  // Without captions "List" has no effect. With them it puts the text beside the icon, otherwise
  // below it; the defaults, captions on and list off, give text below.
  const Qt::ToolButtonStyle style = !fToolbarCaptions ? Qt::ToolButtonIconOnly
                                    : fToolbarList    ? Qt::ToolButtonTextBesideIcon
                                                      : Qt::ToolButtonTextUnderIcon;
  tbMain->setToolButtonStyle(style);
}

// ---- window -----------------------------------------------------------------------------------------

void TBaseBrowserHostForm::showEvent(QShowEvent* iEvent) {
  TBaseInstanceForm::showEvent(iEvent);
  // The sizes are settled once, on the first show; later shows leave the buttons as they are.
  if (!fFirstShow) return;
  fFirstShow = false;
  // An action whose toolbar widget is missing or is not a tool button is left out, so the loops
  // below need no null test.
  const std::vector<QToolButton*> buttons = [this] {
    std::vector<QToolButton*> list;
    for (QAction* a : tbMain->actions())
      if (auto* b = qobject_cast<QToolButton*>(tbMain->widgetForAction(a))) list.push_back(b);
    return list;
  }();
  if (!fToolbarAutoSize) {
    // Without auto-size the buttons share one width, that of the widest.
    int width = 0;
    // Size hints of 40, 52 and 38 give every button a minimum width of 52.
    for (QToolButton* b : buttons) width = std::max(width, b->sizeHint().width());
    for (QToolButton* b : buttons) b->setMinimumWidth(width);
  }
  // In an icon-only toolbar all buttons take the height of the Add button; captions leave the
  // heights to the style.
  if (!fToolbarCaptions && fAddButton)
    for (QToolButton* b : buttons) b->setFixedHeight(fAddButton->sizeHint().height());
}

// Refusing the event keeps the form and its browsers alive; a host inside another window does not
// react to it at all.
void TBaseBrowserHostForm::closeEvent(QCloseEvent* iEvent) {
  // A window of its own is only hidden, and only when the toolbar's Browser button can show it again.
  iEvent->ignore();
  if (isWindow() && fOptions.Contains(boToolbarButton)) hide();
}

// ---- the list of browsers ---------------------------------------------------------------------------

void TBaseBrowserHostForm::Clear() {
  while (!fBrowsers.empty()) DeleteBrowser(0);
}

void TBaseBrowserHostForm::AddBrowser(TBaseBrowserForm* iForm) {
  if (!iForm) return;
  // From here on the host owns the form. The handler holds a bare pointer to the host, which is
  // why DeleteBrowser removes it again.
  iForm->SetOnInsert([this](TBaseBrowserForm* iSender, const TRef<IPlaylist>& iItems, TInsertPosition iPosition) {
    RelayInsert(iSender, iItems, iPosition);
  });
  fBrowsers.push_back(iForm);
}

// An index out of range is ignored. Clear calls this with 0 until the list is empty, so each valid
// call has to take one entry out.
void TBaseBrowserHostForm::DeleteBrowser(int iIndex) {
  if (iIndex < 0 || iIndex >= GetCount()) return;
  TBaseBrowserForm* form = fBrowsers[size_t(iIndex)];
  // The entry goes before the form does, so code that runs during the deletion cannot reach a
  // dying browser through the list. The handler is cleared for the same reason: a late insert must
  // not come back to the host.
  fBrowsers.erase(fBrowsers.begin() + iIndex);
  form->SetOnInsert(nullptr);
  delete form;
}

TBaseBrowserForm* TBaseBrowserHostForm::ActiveBrowser() {
  const int index = GetIndex();
  // An index outside the list, such as a negative one when no browser is active, gives null, which
  // the callers take as nothing to do.
  return index >= 0 && index < GetCount() ? fBrowsers[size_t(index)] : nullptr;
}

void TBaseBrowserHostForm::RelayInsert(TBaseBrowserForm*, const TRef<IPlaylist>& iItems, TInsertPosition iPosition) {
  // The receiver sees the host as the sender; which browser raised the event is not passed on.
  if (fOnInsert) fOnInsert(this, iItems, iPosition);
}

void TBaseBrowserHostForm::AddCreated(QWidget* iForm) {
  // Null is a normal result here: the user may have cancelled an interactive creation.
  if (!iForm) return;
  auto* browser = dynamic_cast<TBaseBrowserForm*>(iForm);
  if (!browser) {
    // The creators return forms without owner, so a widget that is not a browser form has to be
    // freed here or it would leak.
    delete iForm;
    return;
  }
  AddBrowser(browser);
}

// ---- desktop files ----------------------------------------------------------------------------------

TRef<ISXMLNode> TBaseBrowserHostForm::SaveAsXML(const TRef<ISXMLDocument>& iDocument) {
  TRef<ISXMLNode> node = iDocument->CreateElement("Browsers");
  const int active = GetIndex();
  // The attribute is left out when no browser is active, and LoadFromXML then selects none itself.
  if (active >= 0) node->SetAttribute("ActivePage", std::to_string(active));
  for (TBaseBrowserForm* browser : fBrowsers) node->AppendChild(browser->SaveAsXML(iDocument));
  return node;
}

void TBaseBrowserHostForm::LoadFromXML(const TRef<ISXMLNode>& iXML) {
  // Loading replaces the list and does not add to it; a null element therefore just empties the
  // host.
  Clear();
  if (!iXML) return;
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  const int count = children ? children->GetCount() : 0;
  for (int i = 0; i < count; ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    const std::string name = child ? child->GetNodeName() : std::string();
    // Names starting with "#" belong to nodes that are not elements, such as "#text" between the
    // tags.
    if (name.empty() || name[0] == '#') continue;
    TRef<IBrowserClass> match;
    for (const TRef<IFactoryClass>& c : fBrowserClasses)
      if (c && c->GetClassID() == name) {
        match = Supports<IBrowserClass>(c);
        break;
      }
    // An element of an unregistered class is skipped without a message, and the others still load.
    if (!match) continue;
    // The guard surrounds one child at a time, so a browser that fails to open is logged and the
    // next ones still get their turn.
    try {
      AddCreated(match->CreateInstanceXML(fInstance, child));
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("The browser \"%s\" of the desktop could not be opened: %s"), name.c_str(), e.what()));
    }
  }
  int active = -1;
  try {
    const std::string text = iXML->GetAttribute("ActivePage");
    size_t end = 0;
    // Only a complete number counts: "2" gives 2, while "2x" stops after one of two characters and
    // gives -1. Text without a leading number makes stoi throw, which also gives -1.
    if (!text.empty()) active = std::stoi(text, &end);
    if (end != text.size()) active = -1;
  } catch (const std::exception&) {
    active = -1;
  }
  // Checked against the browsers actually opened, as there can be fewer than were saved.
  if (active >= 0 && active < GetCount()) SetIndex(active);
}

// Does nothing while a recycle bin is already in the list, so repeated calls do not pile up bins.
// Otherwise the first registered class that can create browsers is used.
void TBaseBrowserHostForm::AddRecycleBinBrowser() {
  for (TBaseBrowserForm* browser : fBrowsers)
    if (SupportsInterface<IRecycleBinBrowser>(browser)) return;
  const std::vector<TRef<IFactoryClass>> classes = fInstance->GetFactory()->GetClasses(IRecycleBinBrowser::IID);
  for (const TRef<IFactoryClass>& c : classes) {
    TRef<IBrowserClass> browserClass = Supports<IBrowserClass>(c);
    if (!browserClass) continue;
    AddCreated(browserClass->CreateInstanceDefault(fInstance));
    return;
  }
}

void TBaseBrowserHostForm::LoadDesktopContents(const TRef<ISXMLNode>& iXML) {
  if (iXML) {
    TRef<ISXMLNodeList> children = iXML->GetChildNodes();
    const int count = children ? children->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
      TRef<ISXMLNode> child = children->GetItem(i);
      // Each "Browsers" element clears the list before loading, so with several of them the last
      // one stands. Without one, the browsers already open stay.
      if (child && child->GetNodeName() == "Browsers") LoadFromXML(child);
    }
  }
  // Has to come after the loading, which would clear a bin added earlier; it runs even when there
  // is no XML.
  if (fOptions.Contains(boAlwaysShowRecycleBin)) AddRecycleBinBrowser();
}

void TBaseBrowserHostForm::SaveDesktopContents(const TRef<ISXMLDocument>& iDocument, const TRef<ISXMLNode>& iParentNode,
                                               bool iAsTemplate) {
  // Templates and ordinary desktop files each have their own option, so one can hold the browsers
  // while the other does not.
  const bool save = iAsTemplate ? fOptions.Contains(boSaveWithTemplate) : fOptions.Contains(boSaveWithDesktop);
  if (save && iParentNode) iParentNode->AppendChild(SaveAsXML(iDocument));
}

void TBaseBrowserHostForm::ClearDesktopContents() {
  // With boKeepOpen the browsers survive a new desktop; otherwise the bin goes with the rest and
  // is added again below.
  if (!fOptions.Contains(boKeepOpen)) Clear();
  if (fOptions.Contains(boAlwaysShowRecycleBin)) AddRecycleBinBrowser();
}

// ---- commands and the toolbar -----------------------------------------------------------------------

void TBaseBrowserHostForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // Other message types and messages without data are ignored; the count test must precede
  // GetData(0).
  if (iMessage->GetMessageType() != "EXECUTE" || iMessage->GetDataCount() < 1) return;
  ExecuteCommandText(iMessage->GetData(0).AsString());
}

void TBaseBrowserHostForm::ExecuteCommandText(const std::string& iCommand) {
  // Cheap refusal of every other command before the patterns run.
  if (iCommand.rfind("BROWSER ", 0) != 0) return;
  const std::vector<TRegExprPattern>& patterns = BrowserCommandPatterns();
  std::vector<std::string> groups;
  for (size_t c = 0; c < patterns.size(); ++c) {
    if (!patterns[c].Find(iCommand, groups)) continue;
    const TBrowserCommand command = TEnum<TBrowserCommand>::FromOrd(int(c));
    const std::string parameters = groups.size() > 2 ? groups[2] : std::string();
    // The host acts first, and the active browser is looked up only afterwards, because the
    // command may have closed or changed it. The browser that is active by then gets the same
    // command and parameters.
    ExecuteBrowserCommand(command, parameters);
    if (TBaseBrowserForm* browser = ActiveBrowser()) browser->ExecuteBrowserCommand(command, parameters);
  }
}

void TBaseBrowserHostForm::AddDefaultBrowser() {
  if (!fDefaultBrowserClass) return;
  AddCreated(fDefaultBrowserClass->CreateInstanceInteractive(fInstance));
}

void TBaseBrowserHostForm::AddBrowserOfClass(int iClassIndex) {
  if (iClassIndex < 0 || iClassIndex >= int(fBrowserClasses.size())) return;
  TRef<IBrowserClass> browserClass = Supports<IBrowserClass>(fBrowserClasses[size_t(iClassIndex)]);
  if (browserClass) AddCreated(browserClass->CreateInstanceInteractive(fInstance));
}

void TBaseBrowserHostForm::AddHotFolder(const std::string& iHotFolder) {
  // "+/music" opens a tree browser on "/music", while "/music" opens a plain folder browser.
  const bool tree = !iHotFolder.empty() && iHotFolder[0] == '+';
  const std::string folder = tree ? iHotFolder.substr(1) : iHotFolder;
  QWidget* form = nullptr;
  for (const TRef<IFactoryClass>& c :
       fInstance->GetFactory()->GetClasses(tree ? kDirectoryTreeBrowserClassKey : kDirectoryBrowserClassKey)) {
    if (TRef<IDirectoryBrowserClass> directoryClass = Supports<IDirectoryBrowserClass>(c)) {
      form = directoryClass->CreateInstanceDirectory(fInstance, folder);
      break;
    }
  }
  // Also reached when the class that was found returned no form, since the search stops at the
  // first directory class.
  if (!form) throw EMessage(Tr("No directory browser class found."));
  AddCreated(form);
}

void TBaseBrowserHostForm::CloseActiveBrowser() {
  const int index = GetIndex();
  if (index >= 0) DeleteBrowser(index);
}

void TBaseBrowserHostForm::RefreshActiveBrowser() {
  if (TBaseBrowserForm* browser = ActiveBrowser()) browser->Reload();
}

void TBaseBrowserHostForm::RenameActiveBrowser() {
  const int index = GetIndex();
  if (index < 0) return;
  TBaseBrowserForm* browser = fBrowsers[size_t(index)];
  // The box starts with the custom caption, so it is blank while the browser uses its default one.
  std::string name = browser->CustomCaption();
  if (!InputQuery(Tr("Rename browser"), Tr("Enter new name (blank=default):"), name, this)) return;
  // Only spaces count as blank too.
  if (name.find_first_not_of(" \t") == std::string::npos) name.clear();
  // An empty caption brings back the class description. Setting it notifies nobody, so the host
  // has to update the displayed caption itself.
  browser->SetCustomCaption(name);
  UpdateBrowserCaption(index);
}

}  // namespace tarvok::gui
