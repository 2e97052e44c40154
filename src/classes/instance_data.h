// IInstanceData: what every instance object needs of the running instance.
//
// Only what the object framework itself uses is declared here, as the framework's interface to its
// host; the full set of the instance's services is ITarvokInstance (services/tarvok_instance.h).
#pragma once

#include "classes/interfaces.h"
#include "classes/messages.h"

namespace tarvok {

class IFactory;

class IInstanceData : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B53DF081-12FE-4446-821F-C72D15725906}");
  // The dispatcher lives from the creation of the instance to its end.
  virtual TRef<IMessageDispatcher> GetMessageDispatcher() = 0;
  // The class factory, owned by the instance; null for an instance without one (tools, tests).
  virtual IFactory* GetFactory() { return nullptr; }
};

}  // namespace tarvok
