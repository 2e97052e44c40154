// What the playback engine asks of its cartwall beyond ICartwallControl: making it, observing it and
// the desktop file's pages. The engine owns this interface; the cartwall (engine/cartwall, a layer
// above the engine) implements it, and the class factory makes it under IEngineCartwall::IID.
//
//   TRef<IEngineCartwall> cartwall = TryCreateFactoryObject<IEngineCartwall>(factory);  // null: none
//   std::vector<TRef<ICartwallPageControl>> pages = cartwall->ReadPageList(xml);     // no lock taken
//   for (auto& old : cartwall->ReplacePages(pages)) retired.push_back(...);          // let go later
#pragma once

#include <cstdint>
#include <vector>

#include "classes/interfaces.h"
#include "engine/cartwall_interfaces.h"

namespace tarvok {

class IObservable;

class IEngineCartwall : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{27C005B9-FE8C-4BED-A90A-C99B2AEC8445}");
  // The cartwall as the engine hands it out.
  virtual TRef<ICartwallControl> GetCartwallControl() = 0;
  // What the engine's message queue observes of it.
  virtual IObservable* GetObservable() = 0;
  // New pages for each "CartwallPage" of iXML, loaded from their files, not yet listed.
  virtual std::vector<TRef<ICartwallPageControl>> ReadPageList(const TRef<ISXMLNode>& iXML) = 0;
  // The pages listed now are cleared and iPages listed; returns the cleared ones, to be let go with
  // no lock held (their cart players wait for loads in hand as they go).
  [[nodiscard]] virtual std::vector<TRef<ICartwallPageControl>> ReplacePages(
      const std::vector<TRef<ICartwallPageControl>>& iPages) = 0;
  // Waits up to iTimeout ms for the cart loads queued so far; whether they ended.
  virtual bool WaitForCartLoads(int64_t iTimeout) = 0;
};

}  // namespace tarvok
