// Small template classes of the three kinds the music database stores (hour, music, transition),
// registered with the class factory as the scheduler's classes will be, for the tests of the
// template routes. An hour template is a list of item names; the music and transition templates
// are serializable objects with "Name", "Description" and one "Rule".
//
//   test::RegisterMusicDBTemplateClasses(env.Factory());
#pragma once

#include <string>
#include <vector>

#include "classes/class_attributes.h"
#include "classes/factory.h"
#include "classes/factory_class.h"
#include "classes/persistent_storage.h"
#include "classes/serializable.h"
#include "classes/sxml.h"
#include "playlist/db_connection.h"

namespace tarvok::test {

class TTestHourTemplate : public TSerializableObject, public virtual IDBTemplate {
  TARVOK_CLASS_ATTRIBUTES(TTestHourTemplate, ClassIDAttribute("TestHourTemplate"))
  TARVOK_SERIALIZABLE(TTestHourTemplate, TSerializableObject)
 public:
  using TSerializableObject::TSerializableObject;

  // The items come from "Items" (an array of names); "Name" and "Description" beside them.
  void Load(const TRef<IPersistentStorage>& iSource) override {
    TRef<IPersistentObject> source = iSource->AsObject();
    Name = source->FindString("Name", "");
    Description = source->FindString("Description", "");
    Items.clear();
    TRef<IPersistentArray> items;
    if (source->FindArray("Items", items))
      for (int i = 0; i < items->GetCount(); ++i) Items.push_back(items->GetItem(i)->AsString()->GetValue());
  }
  TRef<IPersistentStorage> Save(uint32_t) override {
    TRef<IPersistentObject> result = MakeRef<TPersistentObject>();
    result->SetString("ID", ID);
    result->SetString("Name", Name);
    result->SetString("Description", Description);
    TRef<IPersistentArray> items = result->CreateArray("Items");
    for (const std::string& item : Items) items->AddString(item);
    return result;
  }
  // The XML holds the items only.
  void LoadFromXML(const TRef<ISXMLNode>& iXML) override {
    Items.clear();
    TRef<ISXMLNodeList> children = iXML->GetChildNodes();
    for (int i = 0; i < children->GetCount(); ++i)
      if (children->GetItem(i)->GetNodeName() == "Item") Items.push_back(children->GetItem(i)->GetNodeText());
  }
  std::string GetXML(bool iIndent) override {
    TRef<ISXMLDocument> document = CreateXMLDoc();
    TRef<ISXMLNode> root = document->CreateElement("HourTemplate");
    document->SetDocumentElement(root);
    for (const std::string& item : Items) root->AddChild("Item", item);
    return document->GetXML(iIndent);
  }
  void SetID(const std::string& iID) override { ID = iID; }
  std::string GetName() override { return Name; }
  void SetName(const std::string& iValue) override { Name = iValue; }
  std::string GetDescription() override { return Description; }
  void SetDescription(const std::string& iValue) override { Description = iValue; }

  std::string ID, Name, Description;
  std::vector<std::string> Items;
};

// The music and transition templates differ only in their interface.
template <class I>
class TTestFieldTemplate : public TSerializableObject, public virtual I {
 public:
  using TSerializableObject::TSerializableObject;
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
};

class TTestTransitionTemplate : public TTestFieldTemplate<IDBTransitionTemplate> {
  TARVOK_CLASS_ATTRIBUTES(TTestTransitionTemplate, ClassIDAttribute("TestTransitionTemplate"))
  TARVOK_SERIALIZABLE(TTestTransitionTemplate, TSerializableObject)
 public:
  using TTestFieldTemplate::TTestFieldTemplate;
  static void DeclareFields(TFieldDeclarations<TTestTransitionTemplate>& f) { DeclareTemplateFields(f); }
};

inline void RegisterMusicDBTemplateClasses(IFactory& ioFactory) {
  ioFactory.RegisterClass(IDBTemplate::IID, CreateAdapter<TTestHourTemplate>(), 0);
  ioFactory.RegisterClass(IDBMusicTemplate::IID, CreateAdapter<TTestMusicTemplate>(), 0);
  ioFactory.RegisterClass(IDBTransitionTemplate::IID, CreateAdapter<TTestTransitionTemplate>(), 0);
}

}  // namespace tarvok::test
