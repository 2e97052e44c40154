// IFactoryClass and TFactoryClassAdapter: a class of instance objects as the class factory sees it.
//
//   TRef<IFactoryClass> c = CreateAdapter<TPlaylist>();   // what a module registers
//   TRef<IInterface> object = c->CreateInstance(instance);
//
// A class family returns its own adapter subclass by giving its base class a static
// CreateAdapter(const TObjectClass&) returning it (found through the class like any static member),
// or, when the adapter needs class-level members of the concrete class, a static member template
// CreateClassAdapter<T>().
#pragma once

#include <string>
#include <type_traits>
#include <typeinfo>

#include "classes/class_attributes.h"
#include "classes/instance_object.h"
#include "classes/interfaces.h"
#include "classes/variant.h"

namespace tarvok {

class IInstanceData;

// A class reference: what the factory needs of a class without an object of it.
struct TObjectClass {
  const std::type_info* Type;
  const TClassAttributes& (*Attributes)();
  std::string (*TypeDescription)();
  void (*Initialize)(const TRef<IInstanceData>& iInstance);
  TRef<IInterface> (*Create)(const TRef<IInstanceData>& iInstance);
  TRef<IInterface> (*CreateWithParameters)(const TRef<IInstanceData>& iInstance, const TVariantArray& iParameters);

  std::string ClassName() const { return ClassNameOf(*Type); }
};

template <class T>
const TObjectClass& ClassOf() {
  static const TObjectClass kClass{
      &typeid(T),
      [] () -> const TClassAttributes& { return ClassAttributesOf<T>(); },
      [] { return T::GetClassTypeDescription(ClassNameOf(typeid(T))); },
      [](const TRef<IInstanceData>& iInstance) { T::InitializeClass(iInstance); },
      [](const TRef<IInstanceData>& iInstance) -> TRef<IInterface> {
        TRef<T> object = MakeRef<T>(iInstance);
        return TRef<IInterface>(object.Get());
      },
      [](const TRef<IInstanceData>& iInstance, const TVariantArray& iParameters) -> TRef<IInterface> {
        if constexpr (std::is_constructible_v<T, const TRef<IInstanceData>&, const TVariantArray&>) {
          TRef<T> object = MakeRef<T>(iInstance, iParameters);
          return TRef<IInterface>(object.Get());
        } else {
          TRef<T> object = MakeRef<T>(iInstance);
          return TRef<IInterface>(object.Get());
        }
      }};
  return kClass;
}

class IFactoryClass : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{34435683-11C6-4D53-9AEF-8CB3E4B00AA5}");
  virtual std::string GetClassID() = 0;
  virtual std::string GetClassDescription() = 0;
  virtual std::string GetClassTypeDescription() = 0;
  virtual std::string GetClassCategory() = 0;
  virtual int32_t GetClassPriority() = 0;
  virtual TColor GetClassColor() = 0;
  virtual void InitializeClass(const TRef<IInstanceData>& iInstance) = 0;
  virtual TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) = 0;
  virtual TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                        const TVariantArray& iParameters) = 0;
};

class TFactoryClassAdapter : public TInterfacedObject, public virtual IFactoryClass {
 public:
  explicit TFactoryClassAdapter(const TObjectClass& iClass) : fClass(&iClass) {}

  const TObjectClass& Class() const { return *fClass; }

  std::string GetClassID() override { return fClass->Attributes().ID; }
  std::string GetClassDescription() override { return fClass->Attributes().Description; }
  std::string GetClassTypeDescription() override { return fClass->TypeDescription(); }
  std::string GetClassCategory() override { return fClass->Attributes().Category; }
  int32_t GetClassPriority() override { return fClass->Attributes().Priority; }
  TColor GetClassColor() override { return fClass->Attributes().Color; }
  void InitializeClass(const TRef<IInstanceData>& iInstance) override { fClass->Initialize(iInstance); }
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override { return fClass->Create(iInstance); }
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray& iParameters) override {
    return fClass->CreateWithParameters(iInstance, iParameters);
  }

 protected:
  const TObjectClass* fClass;
};

// The factory's view of class T: T::CreateClassAdapter<T>() or T::CreateAdapter(ClassOf<T>()) when
// the class family has one, else a TFactoryClassAdapter.
template <class T>
TRef<IFactoryClass> CreateAdapter() {
  if constexpr (requires { T::template CreateClassAdapter<T>(); })
    return T::template CreateClassAdapter<T>();
  else if constexpr (requires { T::CreateAdapter(ClassOf<T>()); })
    return T::CreateAdapter(ClassOf<T>());
  else
    return MakeRef<TFactoryClassAdapter>(ClassOf<T>());
}

}  // namespace tarvok
