// TBaseBrowserHostForm: the window part that holds the user's browsers. It keeps the list of browsers
// (and frees them), offers the toolbar (Refresh, Add with its menu of browser classes and hot folders,
// Close) and the header menu (Rename), keeps the browsers in desktop files as the engine's desktop
// plug-in, passes the remote commands "BROWSER <word> [text]" to itself and to the active browser, and
// relays the browsers' insert requests to its owner. How the browsers are laid out (a stack of panes,
// or tabs) is left to the hosts that derive from it (browser_host_forms.h).
//
//   TBaseBrowserHostForm* host = MakeForm<TNewBrowserHostForm>(owner, instance);
//   host->SetOnInsert([](TBaseBrowserHostForm*, const TRef<IPlaylist>& iItems, TInsertPosition) { ... });
//   engine->AddDesktopPlugin(TRef<IEngineDesktopPlugin>(host));
//
// In desktop files the browsers are one element "Browsers" with "ActivePage" (the active index, only
// when one is active) and one child per browser, named after its class ID and written by the browser:
//
//   <Browsers ActivePage="1"><DirectoryBrowser Directory="/srv/music"/><DirectoryTreeBrowser .../></Browsers>
//
// GUI thread only; commands arrive through the form's queue.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "classes/class_attributes.h"
#include "gui/base/gui_types.h"
#include "gui/base/instance_form.h"
#include "gui/browsers/browser.h"
#include "services/services.h"

class QMenu;
class QToolBar;
class QToolButton;
class QAction;
class QVBoxLayout;

namespace tarvok {
class IPlaylist;
}  // namespace tarvok

namespace tarvok::gui {

class TBaseBrowserForm;

// The classes a hot folder opens in: the first class registered under the key.
inline constexpr TGUID kDirectoryBrowserClassKey = TGUID::Parse("{C48BF3EC-7D3E-49E0-87E9-C0B58435AC9D}");
inline constexpr TGUID kDirectoryTreeBrowserClassKey = TGUID::Parse("{C349A942-09D4-4EC1-A030-9593EEF94BB3}");

// The PNG-store picture of a browser image.
const char* BrowserImageName(TBrowserImage iImage);
// The Add menu's caption of a hot folder: without a leading "+", every "&" doubled.
std::string HotFolderCaption(const std::string& iHotFolder);

class TBaseBrowserHostForm : public TBaseInstanceForm, public TSemiInterfacedObject, public virtual IEngineDesktopPlugin {
 public:
  using TBrowserInsertEvent =
      std::function<void(TBaseBrowserHostForm* iSender, const TRef<IPlaylist>& iItems, TInsertPosition iPosition)>;

  // Reads the options from "gui"/"Browser"; the form is built by the create step.
  TBaseBrowserHostForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseBrowserHostForm() override;

  // The create step: toolbar, Add menu, hot folders, skin, window kind, observing the remote controller.
  void AfterConstruction() override;
  // Stops observing and deletes every browser (through DeleteBrowser, while the pages exist).
  void BeforeDestruction() override;

  // ---- what the layouts decide ----
  // The host's part of a browser command; the base does nothing.
  virtual void ExecuteBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) {}
  // Shows the browser's caption (and hint) on its page; the base does nothing.
  virtual void UpdateBrowserCaption(int iIndex) {}
  // Deletes the browsers with DeleteBrowser(0) until none is left.
  virtual void Clear();
  // The active browser's index; -1 when none is active.
  virtual int GetIndex() = 0;
  virtual void SetIndex(int iIndex) = 0;
  // Takes the browser (the host frees it) and relays its insert requests; the layouts add its page.
  virtual void AddBrowser(TBaseBrowserForm* iForm);
  // Frees the browser at the index; the layouts remove its page first.
  virtual void DeleteBrowser(int iIndex);

  TBaseBrowserForm* GetBrowser(int iIndex) const { return fBrowsers.at(size_t(iIndex)); }
  int GetCount() const { return int(fBrowsers.size()); }
  TBaseBrowserForm* ActiveBrowser();
  const TBrowserOptions& Options() const { return fOptions; }
  void SetOnInsert(TBrowserInsertEvent iHandler) { fOnInsert = std::move(iHandler); }

  // ---- desktop files ----
  // The "Browsers" element.
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument);
  // Clear, then a browser per child whose name is a class ID ("ActivePage" activates one when in
  // range). A child no class knows is skipped; a browser that fails to load is logged and skipped.
  void LoadFromXML(const TRef<ISXMLNode>& iXML);
  // Unless a browser is a recycle bin already, adds one of the first recycle-bin class.
  void AddRecycleBinBrowser();
  void LoadDesktopContents(const TRef<ISXMLNode>& iXML) override;
  void SaveDesktopContents(const TRef<ISXMLDocument>& iDocument, const TRef<ISXMLNode>& iParentNode,
                           bool iAsTemplate) override;
  void ClearDesktopContents() override;

  // ---- commands and the toolbar ----
  // A command line as the remote controller sends it: every "BROWSER <word>" it matches goes to the
  // host, then to the active browser.
  void ExecuteCommandText(const std::string& iCommand);
  // Add: a browser of the default class, asking the user.
  void AddDefaultBrowser();
  // A browser of the class at the index of the class list, asking the user.
  void AddBrowserOfClass(int iClassIndex);
  // A browser of the hot folder (a leading "+": a folder tree); raises "No directory browser class
  // found." when no class makes one.
  void AddHotFolder(const std::string& iHotFolder);
  void CloseActiveBrowser();
  void RefreshActiveBrowser();
  // The Rename prompt for the active browser.
  void RenameActiveBrowser();

  QToolBar* Toolbar() const { return tbMain; }
  QMenu* AddMenu() const { return mnuAdd; }
  QMenu* HeaderMenu() const { return mnuHeader; }
  QAction* RefreshAction() const { return fRefresh; }
  QAction* CloseAction() const { return fClose; }
  QToolButton* AddButton() const { return fAddButton; }
  const std::vector<std::string>& HotFolders() const { return fHotDirs; }
  // The class behind Add; null when no browser class is registered.
  const TRef<IBrowserClass>& DefaultBrowserClass() const { return fDefaultBrowserClass; }

 protected:
  // The panel the layouts fill.
  QWidget* MainPanel() const { return pnlMain; }
  QVBoxLayout* MainLayout() const { return fMainLayout; }
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void showEvent(QShowEvent* iEvent) override;
  void closeEvent(QCloseEvent* iEvent) override;

  TBrowserOptions fOptions;

 private:
  void BuildForm();
  void BuildAddMenu();
  void ReadHotFolders();
  void ReadToolbarSkin();
  void RelayInsert(TBaseBrowserForm* iSender, const TRef<IPlaylist>& iItems, TInsertPosition iPosition);
  // Adds the form the class made (a browser form); anything else is freed.
  void AddCreated(QWidget* iForm);

  std::vector<TBaseBrowserForm*> fBrowsers;
  std::vector<TRef<IFactoryClass>> fBrowserClasses;
  TRef<IBrowserClass> fDefaultBrowserClass;
  std::vector<std::string> fHotDirs;
  bool fToolbarList = false;
  bool fToolbarCaptions = true;
  bool fToolbarAutoSize = false;
  bool fFirstShow = true;
  bool fObserving = false;
  TBrowserInsertEvent fOnInsert;

  QToolBar* tbMain = nullptr;
  QToolButton* fAddButton = nullptr;
  QAction* fRefresh = nullptr;
  QAction* fAdd = nullptr;
  QAction* fClose = nullptr;
  QMenu* mnuAdd = nullptr;
  QMenu* mnuHeader = nullptr;
  QWidget* pnlMain = nullptr;
  QVBoxLayout* fMainLayout = nullptr;
};

}  // namespace tarvok::gui
