// TMixEditorModule: the module "MixEditor" (description "Mix Editor"). It registers no class of its
// own; while it is loaded the main windows offer the mix editor, whose window the GUI adds through
// the module's registrations (AddModuleRegistration("MixEditor", ...)).
#pragma once

#include <string>

#include "services/mix_editor_module.h"

namespace tarvok {

class TMixEditorModule : public TBaseModule, public virtual IMixEditorModule {
 public:
  using TBaseModule::TBaseModule;

  std::string GetDescription() override;
  // Runs the registrations the GUI added for the module.
  void Initialize() override;
};

}  // namespace tarvok
