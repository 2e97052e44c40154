// IMixEditorModule: the mark of the module that brings the mix editor. The playout and database
// windows offer the editor while a module with it is loaded:
//
//   if (FindModule<IMixEditorModule>(instance, false)) ... show the "Mix Editor" action
#pragma once

#include "services/module.h"

namespace tarvok {

class IMixEditorModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A89BE628-E375-410B-B522-F06BAB57F50A}");
};

}  // namespace tarvok
