// Running a script file through whichever module of the instance runs scripts.
#include "services/scripting_module.h"

namespace tarvok {

void RunScriptFile(const TRef<ITarvokInstance>& iInstance, const std::string& iFilename) {
  FindModule<IScriptingModule>(iInstance, true)->RunScript(iFilename);
}

}  // namespace tarvok
