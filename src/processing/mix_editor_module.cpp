// The module that brings the mix editor.
#include "processing/mix_editor_module.h"

#include "platform/translate.h"

namespace tarvok {

std::string TMixEditorModule::GetDescription() { return Tr("Mix Editor"); }

void TMixEditorModule::Initialize() {
  TBaseModule::Initialize();
  RunModuleRegistrations(GetID(), *Factory());
}

}  // namespace tarvok
