// The browser interfaces: a browser form, the recycle-bin browser, the factory classes of browsers and
// of folder browsers; the pictures a host shows for a browser, where a browser's items go, and the
// options every browser and the host read from "gui"/"Browser".
//
//   TBrowserOptions options = ReadBrowserOptions(*instanceConfig);
//   if (options.Contains(boFileDuration)) ...
#pragma once

#include <string>

#include "classes/enums.h"
#include "classes/factory_class.h"
#include "classes/interfaces.h"

class QWidget;

namespace tarvok {
class IConfiguration;
class IInstanceData;
class ISXMLNode;
}  // namespace tarvok

namespace tarvok::gui {

// Every browser form; browser classes are registered under this GUID, in menu order.
class IBrowser : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2E157EF2-D98D-4C5A-8C10-FD463B21C249}");
};

class IRecycleBinBrowser : public virtual IBrowser {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1D4C9130-6BC7-44AE-88FB-612B06817EF1}");
};

// A browser class as the factory holds it. Each method gives a new form without owner (the caller
// frees it) or null.
class IBrowserClass : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F3FAB9D8-70A3-4E7E-91B2-958717B8FAD5}");
  // A browser with default settings.
  virtual QWidget* CreateInstanceDefault(const TRef<IInstanceData>& iInstance) = 0;
  // A browser after asking the user what it should show; null when the user cancelled.
  virtual QWidget* CreateInstanceInteractive(const TRef<IInstanceData>& iInstance) = 0;
  // A browser as a desktop file's element describes it.
  virtual QWidget* CreateInstanceXML(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iXML) = 0;
};

class IDirectoryBrowserClass : public virtual IBrowserClass {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1E8AEB3B-9F0B-492F-AB77-4FDD3D14A1B7}");
  // A browser of the folder, with the default caption.
  virtual QWidget* CreateInstanceDirectory(const TRef<IInstanceData>& iInstance, const std::string& iDirectory) = 0;
};

// The kind of picture a host shows for a browser.
enum TBrowserImage { BI_REPOSITORY = 0, BI_DIRECTORY = 1, BI_FILE = 2, BI_CLOCK = 3, BI_DATABASE = 4 };

// Where the items a browser hands over are to go; ipDefault leaves it to the receiving window.
TARVOK_ENUM(TInsertPosition, "ip", (ipDefault));

TARVOK_ENUM(TBrowserOption, "bo",
            (boSeparateWindow, boVisibleAtStartup, boAlwaysOnTop, boToolbarButton, boSaveWithDesktop,
             boSaveWithTemplate, boKeepOpen, boAlwaysShowRecycleBin, boOldStyle, boResizablePanes, boFileDuration,
             boDirectoryAutoUpdate, boDirectoryReadOnly, boDisableExplorerColors, boSearchHistory,
             boSearchAutoComplete),
            "Use a separate window for the browser", "Visible at startup", "Separate browser window is always on top",
            "Show Browser button in toolbar", "Save within desktop files (.qzd)",
            "Save within desktop templates (.qzt)", "Keep open when starting a new desktop", "Always show Recycle Bin",
            "Show panes as tabs", "Allow stack of panes to be minimized", "Show file durations (may be slow)",
            "Auto update folder contents", "Folder browsers are read only", "Disable Windows Explorer colors",
            "Keep search history", "Enable autocompletion for search history");
using TBrowserOptions = TSet<TBrowserOption>;

// 0xDCF2.
inline const TBrowserOptions kDefaultBrowserOptions = {
    boVisibleAtStartup, boSaveWithDesktop, boSaveWithTemplate, boKeepOpen, boAlwaysShowRecycleBin,
    boFileDuration,     boDirectoryAutoUpdate, boDirectoryReadOnly, boSearchHistory, boSearchAutoComplete};

// Category "gui", section "Browser": one on/off key per member, named without "bo"; a missing key
// keeps the member's default bit.
TBrowserOptions ReadBrowserOptions(const TRef<IConfiguration>& iConfig);

}  // namespace tarvok::gui
