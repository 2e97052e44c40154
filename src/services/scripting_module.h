// IScriptingModule: the module that runs script files, as the rest of the program finds it among
// the instance's modules.
#pragma once

#include <string>

#include "instance/module.h"

namespace tarvok {

class IScriptingModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{18C5E1CB-273C-44EE-B9E9-02779A6EF0B9}");
  // Runs the script file to its end on the calling thread; its errors reach the caller.
  virtual void RunScript(const std::string& iFilename) = 0;
};

}  // namespace tarvok
