// Forms as factory classes: the adapter that registers a form class with the factory, and MakeForm,
// the one way forms are created.
#pragma once

#include <string>
#include <typeinfo>
#include <utility>

#include "classes/factory_class.h"

namespace tarvok::gui {

// Creates a form and then runs its AfterConstruction step (loading controls and other work that
// needs the finished object, which a constructor cannot call virtually). The caller (or the Qt
// owner given to the constructor) frees the form.
template <class T, class... Args>
T* MakeForm(Args&&... args) {
  T* form = new T(std::forward<Args>(args)...);
  if constexpr (requires { form->AfterConstruction(); }) {
    try {
      form->AfterConstruction();
    } catch (...) {
      delete form;
      throw;
    }
  }
  return form;
}

// IFactoryClass over a form class: identifier, description, category, priority and colour come
// from the class attributes; forms are made by the subclasses' CreateForm-style calls, never by
// CreateInstance, which raises "Use CreateForm.".
class TBaseInstanceFormAdapter : public TInterfacedObject, public virtual IFactoryClass {
 public:
  TBaseInstanceFormAdapter(const std::type_info& iType, const TClassAttributes& (*iAttributes)())
      : fType(&iType), fAttributes(iAttributes) {}

  std::string GetClassID() override { return fAttributes().ID; }
  std::string GetClassDescription() override { return fAttributes().Description; }
  std::string GetClassTypeDescription() override;
  std::string GetClassCategory() override { return fAttributes().Category; }
  int32_t GetClassPriority() override { return fAttributes().Priority; }
  TColor GetClassColor() override { return fAttributes().Color; }
  void InitializeClass(const TRef<IInstanceData>&) override {}
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override;
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray& iParameters) override;

 private:
  const std::type_info* fType;
  const TClassAttributes& (*fAttributes)();
};

}  // namespace tarvok::gui
