// What the GUI adds to the "CoreGUI" module: the classes of the core GUI in the order the module
// registers them, and the GUI's part of the command vocabulary.
//
//   InstallCoreGUIModule();            // at program start, before the instance loads its modules
//   // TCoreGUIModule::Initialize then runs RegisterCoreGUIClasses on the instance's factory, and
//   // its GetCommandList appends AddCoreGUICommands for the instance's engine information.
//
// The registrations are one ordered table (CoreGUIRegistrationTable), one row per class and key. The
// order within a key is the order in which menus and lists offer the classes, since the factory's
// GetClasses keeps registration order. A row whose class is not part of the program yet has no
// adapter and is passed over, so the classes that are there keep their places relative to each
// other.
#pragma once

#include <string>
#include <vector>

#include "classes/factory_class.h"
#include "classes/instance_object.h"
#include "gui/toolwindows/tool_window.h"

namespace tarvok {
class IEngineInfo;
class IFactory;
class IStrings;
}  // namespace tarvok

namespace tarvok::gui {

// Tool-window form classes, by their factory classes (CreateAdapter of the form class).
inline constexpr TGUID kToolWindowKey = IToolWindow::IID;
// The keys of the table that no interface of the program declares yet.
inline constexpr TGUID kNotificationScriptPluginKey = TGUID::Parse("{ACB9E607-206A-4DF7-8D22-FD8E625A7FE0}");
inline constexpr TGUID kBrowserKey = TGUID::Parse("{2E157EF2-D98D-4C5A-8C10-FD463B21C249}");
inline constexpr TGUID kRecycleBinBrowserKey = TGUID::Parse("{1D4C9130-6BC7-44AE-88FB-612B06817EF1}");
// The browser host opens a hot folder in the first class under the tree key when its text begins
// with "+", else in the first class under the directory key.
inline constexpr TGUID kDirectoryBrowserKey = TGUID::Parse("{C48BF3EC-7D3E-49E0-87E9-C0B58435AC9D}");
inline constexpr TGUID kDirectoryTreeBrowserKey = TGUID::Parse("{C349A942-09D4-4EC1-A030-9593EEF94BB3}");

// The placeholder that stands between groups of a list of classes: the browser host's menu of
// browsers shows it as a separating line.
class TDummyObject : public TInstanceObject {
  TARVOK_CLASS_ATTRIBUTES(TDummyObject, ClassIDAttribute("DummyObject"))

 public:
  using TInstanceObject::TInstanceObject;
};

struct TCoreGUIRegistration {
  TGUID Key;
  // The C++ class of the row.
  const char* ClassName;
  // Makes the factory class of the row; null while the class is not part of the program.
  TRef<IFactoryClass> (*Adapter)();
};

// Every row in registration order, with and without a class.
const std::vector<TCoreGUIRegistration>& CoreGUIRegistrationTable();

// Registers the rows that have a class, each with priority 0.
void RegisterCoreGUIClasses(IFactory& iFactory);

// For each playlist of iInfo (counted from 1): the playlist view's GUI options and progress-bar
// options, then for each of its players the load and extra-PFL commands, the player panel's GUI
// options and progress-bar options (each option ON, OFF and ON/OFF); then the browser host's
// commands. Appended to ioList in that order.
void AddCoreGUICommands(IEngineInfo& iInfo, IStrings& ioList);

// Makes the "CoreGUI" module run RegisterCoreGUIClasses when it initialises and add
// AddCoreGUICommands to its command list, makes the "AdvancedCoreGUI" module register the event
// countdown and the talk timer, and lets a double-click on a time window open the clock adjustment
// dialog. Installing twice adds nothing more.
void InstallCoreGUIModule();

}  // namespace tarvok::gui
