// The interfaces of tool windows (the screen objects of the playout window): a form made by the
// factory, a tool window as the factory and the configuration store see it, the list of them, and
// what a tool-window class can do.
#pragma once

#include "classes/enums.h"
#include "classes/interfaces.h"
#include "classes/persistent_list.h"

class QWidget;

namespace tarvok::gui {

// An object that owns a form made for it.
class IFactoryForm : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{EABCE4F2-1C26-48DB-B74F-64371CA2350F}");
  // The owned form; it lives as long as the object.
  virtual QWidget* GetForm() = 0;
};

// One configured tool window; tool-window form classes are registered under this GUID.
class IToolWindow : public virtual IFactoryForm {
 public:
  static constexpr TGUID IID = TGUID::Parse("{044C6005-9F54-4E4A-9B4C-9D1E35CD09AB}");
};

class IToolWindowList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{072672A7-7CFC-42E0-98A4-119CA4957F4A}");
};

// twcAutoHide: the window may hide itself while it has nothing to show; twcExecuteCommand: it takes
// the command lines that begin with its remote ID.
TARVOK_ENUM(TToolWindowCapability, "twc", (twcAutoHide, twcExecuteCommand));
using TToolWindowCapabilities = TSet<TToolWindowCapability>;

}  // namespace tarvok::gui
