// An instance that loads only the modules a test chooses, in the order given.
//
//   auto instance = test::TChosenModulesInstance::Create(root, {test::Module<TDBLiteModule>()});
//   instance->Initialize();
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "instance/instance.h"
#include "instance/modules.h"

namespace tarvok::test {

class TChosenModulesInstance : public TTarvokInstance {
 public:
  static TRef<TChosenModulesInstance> Create(const std::string& iRoot, std::vector<TModuleCreator> iModules) {
    return TRef<TChosenModulesInstance>::Adopt(new TChosenModulesInstance(iRoot, std::move(iModules)));
  }

 protected:
  TChosenModulesInstance(const std::string& iRoot, std::vector<TModuleCreator> iModules)
      : TTarvokInstance(iRoot, ""), fModules(std::move(iModules)) {}
  void CreateModules() override {
    for (const TModuleCreator& create : fModules) AddModule(create(TRef<IInstanceData>(this)));
  }

 private:
  std::vector<TModuleCreator> fModules;
};

template <class T>
TModuleCreator Module() {
  return [](const TRef<IInstanceData>& i) { return TRef<IModule>(MakeRef<T>(i).Get()); };
}

}  // namespace tarvok::test
