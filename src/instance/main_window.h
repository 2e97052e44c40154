// IMainWindowClass: the factory class of one mode's main window, registered by the GUI modules;
// its class identifier is the mode word ("playout", "layout", "designer", "config", "tag", "db",
// "dbserver", "vt").
#pragma once

#include "classes/factory_class.h"
#include "classes/strings.h"

namespace tarvok {

class ITarvokInstance;

class IMainWindowClass : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F1B4F65B-1B71-44F9-A829-FBD3EF49A2AA}");
  // Runs the mode with the free command-line parameters; returns when its GUI has ended.
  virtual void Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>& iParameters) = 0;
};

}  // namespace tarvok
