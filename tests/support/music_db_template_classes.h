// Small template classes of the three kinds the music database stores (hour, music, transition),
// registered with the class factory as the scheduler's classes will be, for the tests of the
// template routes. An hour template is a persistent list of titled items; the music and transition
// templates are serializable objects with "Name", "Description" and one "Rule".
//
//   test::RegisterMusicDBTemplateClasses(env.Factory());
//   hour->SetTitles({"News", "Song"});   // {"Items": [{"Title": "News", "Class": "TestTemplateItem"}, ..]}
#pragma once

#include <string>
#include <vector>

#include "classes/class_attributes.h"
#include "classes/factory.h"
#include "classes/factory_class.h"
#include "classes/persistent_list.h"
#include "classes/persistent_storage.h"
#include "classes/serializable.h"
#include "classes/sxml.h"
#include "playlist/db_connection.h"
#include "playlist/db_templates.h"

namespace tarvok::test {

// The items of the test hour template: a title each, under a GUID of their own.
inline constexpr TGUID kTestTemplateItemGUID = TGUID::Parse("{5E0A7C13-92B4-4F6D-8A21-C3D7E95B1046}");

class TTestTemplateItem : public TPersistentListItem {
  TARVOK_CLASS_ATTRIBUTES(TTestTemplateItem, ClassIDAttribute("TestTemplateItem"))
  TARVOK_SERIALIZABLE(TTestTemplateItem, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;
  static void DeclareFields(TFieldDeclarations<TTestTemplateItem>& f) {
    f.NodeName("Item");
    f.String("Title", &TTestTemplateItem::Title).XMLAttribute();
  }
  std::string Title;
};

class TTestHourTemplate : public TPersistentList, public virtual IDBTemplate {
  TARVOK_CLASS_ATTRIBUTES(TTestHourTemplate, ClassIDAttribute("TestHourTemplate"))
  TARVOK_SERIALIZABLE(TTestHourTemplate, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IDBTemplate::IID, kTestTemplateItemGUID)
 public:
  explicit TTestHourTemplate(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, false) {}
  static void DeclareFields(TFieldDeclarations<TTestHourTemplate>& f) {
    f.NodeName("HourTemplate");
    f.String("Name", &TTestHourTemplate::fName).XMLAttribute();
    f.String("Description", &TTestHourTemplate::fDescription).XMLAttribute();
  }

  std::string GetID() override { return GetValue(fID); }
  void SetID(const std::string& iValue) override { SetValue(fID, iValue); }
  std::string GetName() override { return GetValue(fName); }
  void SetName(const std::string& iValue) override { SetValue(fName, iValue); }
  std::string GetDescription() override { return GetValue(fDescription); }
  void SetDescription(const std::string& iValue) override { SetValue(fDescription, iValue); }
  // The test items are no template items of the scheduler.
  TRef<IDBTemplateItem> GetItem(int iIndex) override { return Supports<IDBTemplateItem>(GetPersistentListItem(iIndex)); }
  TRef<IDBTemplateItemMetadata> GetMetadata(int) override { return nullptr; }

  void SetTitles(const std::vector<std::string>& iTitles) {
    BeginUpdate();
    Clear();
    for (const std::string& title : iTitles) {
      TRef<TTestTemplateItem> item = MakeRef<TTestTemplateItem>(fInstance);
      item->Title = title;
      Add(TRef<IInterface>(static_cast<IPersistentListItem*>(item.Get())));
    }
    EndUpdate();
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (int i = 0; i < GetCount(); ++i)
      titles.push_back(dynamic_cast<TTestTemplateItem*>(GetPersistentListItem(i).Get())->Title);
    return titles;
  }

 private:
  std::string fID, fName, fDescription;
};

// The music and transition templates differ only in their interface; they have no blocks or rule
// lists to hand out.
template <class I>
class TTestFieldTemplate : public TSerializableObject, public virtual I {
 public:
  using TSerializableObject::TSerializableObject;
  std::string GetID() override { return GetValue(ID); }
  void SetID(const std::string& iID) override { SetValue(ID, iID); }

  std::string ID, Name, Description, Rule;

 protected:
  template <class T>
  static void DeclareTemplateFields(TFieldDeclarations<T>& f) {
    f.String("ID", &T::ID, "");
    f.String("Name", &T::Name, "");
    f.String("Description", &T::Description, "");
    f.String("Rule", &T::Rule, "");
  }
};

class TTestMusicTemplate : public TTestFieldTemplate<IDBMusicTemplate> {
  TARVOK_CLASS_ATTRIBUTES(TTestMusicTemplate, ClassIDAttribute("TestMusicTemplate"))
  TARVOK_SERIALIZABLE(TTestMusicTemplate, TSerializableObject)
 public:
  using TTestFieldTemplate::TTestFieldTemplate;
  static void DeclareFields(TFieldDeclarations<TTestMusicTemplate>& f) { DeclareTemplateFields(f); }
  TRef<IDBMusicBlockConfig> GetBlockConfig(int) override { return nullptr; }
};

class TTestTransitionTemplate : public TTestFieldTemplate<IDBTransitionTemplate> {
  TARVOK_CLASS_ATTRIBUTES(TTestTransitionTemplate, ClassIDAttribute("TestTransitionTemplate"))
  TARVOK_SERIALIZABLE(TTestTransitionTemplate, TSerializableObject)
 public:
  using TTestFieldTemplate::TTestFieldTemplate;
  static void DeclareFields(TFieldDeclarations<TTestTransitionTemplate>& f) { DeclareTemplateFields(f); }
  TRef<IDBTransitionRuleList> GetRules() override { return nullptr; }
};

inline void RegisterMusicDBTemplateClasses(IFactory& ioFactory) {
  ioFactory.RegisterClass(IDBTemplate::IID, CreateAdapter<TTestHourTemplate>(), 0);
  ioFactory.RegisterClass(kTestTemplateItemGUID, CreateAdapter<TTestTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBMusicTemplate::IID, CreateAdapter<TTestMusicTemplate>(), 0);
  ioFactory.RegisterClass(IDBTransitionTemplate::IID, CreateAdapter<TTestTransitionTemplate>(), 0);
}

}  // namespace tarvok::test
