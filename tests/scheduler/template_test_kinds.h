// Small hour-template item kinds for the scheduler's tests: the class IDs of the real kinds, the
// base's fields only, and the starting values the timeline cases need (a fill is infinite, the hour
// markers are hard fixed times). A title field stands for a kind's own fields.
//
//   test::RegisterTemplateTestKinds(env.Factory());
//   TRef<IDBTemplateItem> item = test::NewTemplateItem<test::TTestRandomItem>(env.Data());
#pragma once

#include <string>

#include "classes/factory.h"
#include "classes/factory_class.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_item.h"

namespace tarvok::test {

// A kind with an "ItemTitle" field of its own.
class TTestTitledItem : public TBaseDBTemplateItem {
  TARVOK_SERIALIZABLE(TTestTitledItem, TBaseDBTemplateItem)
 public:
  using TBaseDBTemplateItem::TBaseDBTemplateItem;
  static void DeclareFields(TFieldDeclarations<TTestTitledItem>& f) {
    f.String("ItemTitle", &TTestTitledItem::fItemTitle).XMLAttribute();
  }
  std::string fItemTitle;
};

#define TARVOK_TEST_TEMPLATE_KIND(Class, ID, Start)                                          \
  class Class : public TTestTitledItem {                                                      \
    TARVOK_CLASS_ATTRIBUTES(Class, ClassIDAttribute(ID), ClassDescriptionAttribute(ID))       \
    TARVOK_SERIALIZABLE(Class, TTestTitledItem)                                               \
   public:                                                                                    \
    explicit Class(const TRef<IInstanceData>& iInstance) : TTestTitledItem(iInstance) {}      \
    void AfterConstruction() override {                                                       \
      TTestTitledItem::AfterConstruction();                                                   \
      Start;                                                                                  \
    }                                                                                         \
  }

TARVOK_TEST_TEMPLATE_KIND(TTestRandomItem, "Random", {});
TARVOK_TEST_TEMPLATE_KIND(TTestRandomFillItem, "RandomFill", fInfinite = true);
TARVOK_TEST_TEMPLATE_KIND(TTestStartOfHourItem, "StartOfHour", (fItemTitle = "Start of hour", fTiming = timHard));
TARVOK_TEST_TEMPLATE_KIND(TTestEndOfHourItem, "EndOfHour",
                          (fItemTitle = "End of hour", fTiming = timHard, fFixTime = 1.0 / 24));
TARVOK_TEST_TEMPLATE_KIND(TTestSubPlaylistContainerItem, "SubPlaylistContainer", {});
#undef TARVOK_TEST_TEMPLATE_KIND

inline void RegisterTemplateTestKinds(IFactory& ioFactory) {
  ioFactory.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TTestRandomItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TTestRandomFillItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TTestStartOfHourItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TTestEndOfHourItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TTestSubPlaylistContainerItem>(), 0);
}

template <class T>
TRef<IDBTemplateItem> NewTemplateItem(const TRef<IInstanceData>& iInstance) {
  TRef<T> item = MakeRef<T>(iInstance);
  return TRef<IDBTemplateItem>(static_cast<IDBTemplateItem*>(item.Get()));
}

}  // namespace tarvok::test
