// The link from the cartwall's pages and cart players back to the cartwall, which they may outlive.
//
//   auto link = std::make_shared<TCartwallControlLink>(cartwall);   // made by the cartwall
//   { TReadLock lock(*page); if (ICartwallControl* c = link->Get()) c->GetGridWidth(); }
//   link->Clear();   // the cartwall, under its lock, before it lets its pages go
#pragma once

#include <atomic>
#include <memory>

namespace tarvok {

class ICartwallControl;

// A message in flight can hold a page (or the page list) after the cartwall is gone: the page must
// then see no cartwall rather than a dead one. Read and cleared under the cartwall's shared lock, so
// a cartwall read from it lives until that lock is let go.
class TCartwallControlLink {
 public:
  explicit TCartwallControlLink(ICartwallControl* iControl) : fControl(iControl) {}
  ICartwallControl* Get() const { return fControl.load(std::memory_order_acquire); }
  void Clear() { fControl.store(nullptr, std::memory_order_release); }

 private:
  std::atomic<ICartwallControl*> fControl;
};

using TCartwallControlLinkPtr = std::shared_ptr<TCartwallControlLink>;

}  // namespace tarvok
