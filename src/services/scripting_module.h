// IScriptingModule: the module that runs script files, as the rest of the program finds it among
// the instance's modules.
#pragma once

#include <string>

#include "services/module.h"

namespace tarvok {

class ITarvokInstance;

class IScriptingModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{18C5E1CB-273C-44EE-B9E9-02779A6EF0B9}");
  // Runs the script file to its end on the calling thread; its errors reach the caller.
  virtual void RunScript(const std::string& iFilename) = 0;
};

// Runs the script file through the scripting module; EMessage "Module not found" without one.
void RunScriptFile(const TRef<ITarvokInstance>& iInstance, const std::string& iFilename);

}  // namespace tarvok
