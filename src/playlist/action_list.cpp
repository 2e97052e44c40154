// The action list an item gets when no engine has registered its own: it stores actions and
// refuses to run them.
#include "playlist/action_list.h"

#include "classes/exceptions.h"
#include "classes/factory.h"
#include "instance/instance_data.h"
#include "platform/translate.h"

namespace tarvok {
namespace {

class TStoringActionList : public TPersistentList, public virtual IActionList {
  TARVOK_CLASS_ATTRIBUTES(TStoringActionList, ClassIDAttribute("ActionList"))
  TARVOK_SERIALIZABLE(TStoringActionList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IActionList::IID, IAction::IID)
 public:
  explicit TStoringActionList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, false) {}

  TRef<IAction> GetItem(int iIndex) override { return Supports<IAction>(GetPersistentListItem(iIndex)); }
  void Execute(int32_t, int32_t) override { RefuseToRun(); }
  void ExecuteAsync(int32_t, int32_t) override { RefuseToRun(); }

 private:
  static void DeclareFields(TFieldDeclarations<TStoringActionList>& f) { f.NodeName("ActionList"); }
  // Running is the engine's business; an empty list has nothing to run.
  void RefuseToRun() {
    if (GetCount() > 0) throw EMessage(Tr("Actions cannot run without the engine"));
  }
};

}  // namespace

TRef<IActionList> CreateActionList(const TRef<IInstanceData>& iInstance) {
  if (IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr)
    if (TRef<IActionList> list = Supports<IActionList>(factory->TryCreateObject(IActionList::IID, 0))) return list;
  return TRef<IActionList>(MakeRef<TStoringActionList>(iInstance).Get());
}

}  // namespace tarvok
