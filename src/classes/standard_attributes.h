// Standard attributes: the attribute names offered for playlist items and database entries, each
// with the kind of field its value is edited in and, for list kinds, the values to choose from.
//
// How the instance keeps its list (created with the instance, loaded once the modules are in):
//
//   TRef<TStandardAttributeList> list = MakeRef<TStandardAttributeList>(instance);
//   list->LoadAtStart(configFolder, config);   // "StandardAttributes.xml", else the "Attributes"
//                                              // section of "gui"
//   TRef<IStandardAttribute> genre = list->FindByName("Genre");   // case counts; null when absent
//   genre->SetKind(akDropDownList);
//   genre->GetValues()->Add("Jazz");                 // the attribute's own list, edited in place
//   list->SaveToFile(configFolder + "/" + kStandardAttributesFileName);
//
// Where the attributes of a database (an IStandardAttributeList too) are wanted as well, a clone
// takes them in:
//
//   TRef<IStandardAttributeList> all = Supports<IStandardAttributeList>(list->Clone());
//   all->Merge(databaseAttributes);   // adds the names not present in any letter case
//
// A list whose file failed to load keeps what it held and is marked partial (IsPartial); saving it
// over that file raises until the user agreed to replace the file (AcceptPartial), because the file
// may still hold attributes the list never got.
#pragma once

#include <string>

#include "classes/attribute_kind.h"
#include "classes/persistent_list.h"

namespace tarvok {

class IConfiguration;

inline constexpr const char* kStandardAttributesFileName = "StandardAttributes.xml";

class IStandardAttribute : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{66EBCB86-54DD-4026-9ED2-3D9787363018}");
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& iValue) = 0;
  virtual TAttributeKind GetKind() = 0;
  virtual void SetKind(TAttributeKind iValue) = 0;
  // The attribute's own value list (not a copy): callers edit it in place.
  virtual TRef<IStrings> GetValues() = 0;
};

class IStandardAttributeList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3306EE71-7768-4EC9-832D-54DDCA62D173}");
  // ERangeError for an index outside the list.
  virtual TRef<IStandardAttribute> GetItem(int iIndex) = 0;
  // A new string list of all names in list order.
  virtual TRef<IStrings> GetNames() = 0;
  // The first attribute named exactly iName (case counts); null when there is none.
  virtual TRef<IStandardAttribute> FindByName(const std::string& iName) = 0;
  // In one update: appends a clone of each attribute of iOtherList, in its order, whose name is not
  // yet in this list in any letter case; the first of equal names wins.
  virtual void Merge(const TRef<IStandardAttributeList>& iOtherList) = 0;

  // The partial mark (after the operations above, which scripts see in that order). True while the
  // list holds less than the file of its last failed LoadFromFile.
  virtual bool IsPartial() = 0;
  // The error of that load; empty when the list is not partial.
  virtual std::string GetPartialLoadError() = 0;
  // The user agreed that the list may replace that file: clears the mark.
  virtual void AcceptPartial() = 0;
};

class TStandardAttribute : public TPersistentListItem, public virtual IStandardAttribute {
  TARVOK_CLASS_ATTRIBUTES(TStandardAttribute, ClassIDAttribute("StandardAttribute"),
                          ClassDescriptionAttribute("Standard Attribute"))
  TARVOK_SERIALIZABLE(TStandardAttribute, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;

  std::string GetName() override { return GetValue(fName); }
  void SetName(const std::string& iValue) override { SetValue(fName, iValue); }
  TAttributeKind GetKind() override { return GetValue(fKind); }
  void SetKind(TAttributeKind iValue) override { SetValue(fKind, iValue); }
  TRef<IStrings> GetValues() override { return GetValue(fValues); }

 protected:
  bool PersistencyUseClassName() override { return false; }

 private:
  static void DeclareFields(TFieldDeclarations<TStandardAttribute>& f) {
    f.NodeName("StandardAttribute");
    f.String("Name", &TStandardAttribute::fName).XMLAttribute();
    f.Enum("Kind", &TStandardAttribute::fKind, akSingleLine).XMLAttribute();
    f.Strings("Values", &TStandardAttribute::fValues, "Value");
  }

  std::string fName;
  TAttributeKind fKind = akSingleLine;
  TRef<IStrings> fValues = NewStrings();
};

class TStandardAttributeList : public TPersistentList, public virtual IStandardAttributeList {
  TARVOK_CLASS_ATTRIBUTES(TStandardAttributeList, ClassIDAttribute("StandardAttributeList"))
  TARVOK_SERIALIZABLE(TStandardAttributeList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IStandardAttributeList::IID, IStandardAttribute::IID)
 public:
  explicit TStandardAttributeList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance) {}

  // A new attribute (empty name, single line, no values): the factory's "StandardAttribute" class
  // when one is registered, else a TStandardAttribute.
  TRef<IStandardAttribute> NewAttribute();

  // IStandardAttributeList
  TRef<IStandardAttribute> GetItem(int iIndex) override;
  TRef<IStrings> GetNames() override;
  TRef<IStandardAttribute> FindByName(const std::string& iName) override;
  void Merge(const TRef<IStandardAttributeList>& iOtherList) override;
  bool IsPartial() override;
  std::string GetPartialLoadError() override;
  void AcceptPartial() override;

  // The loading at start: when iConfigFolder holds "StandardAttributes.xml", the list is loaded
  // from it and a failure is logged as a warning (the list keeps what it held, marked partial);
  // otherwise one attribute per line of section "Attributes" of category "gui" is appended: a value
  // of exactly "check:" is a checkbox, "select:a;b" an option list of a and b, other text a
  // drop-down field with the values split at ";", and an empty value a single-line field.
  void LoadAtStart(const std::string& iConfigFolder, const TRef<IConfiguration>& iConfig);

  // A failed load leaves the list as it was and, when the file exists, marks it partial (then
  // raises); a complete load of the marked file clears the mark.
  void LoadFromFile(const std::string& iFilename) override;
  // EMessage when the list is partial and iFilename is the file it failed to load.
  void SaveToFile(const std::string& iFilename) override;

 protected:
  // Every child element is an attribute, whatever its name and attributes.
  std::string DoGetClassNameFromXML(const TRef<ISXMLNode>&) override { return "StandardAttribute"; }
  TRef<IPersistentListItem> CreateItem(const std::vector<TRef<IFactoryClass>>& iClasses,
                                       const std::string& iClassID) override;

 private:
  static void DeclareFields(TFieldDeclarations<TStandardAttributeList>& f) { f.NodeName("StandardAttributes"); }

  // Guarded by the list's lock; empty when the list is complete.
  std::string fPartialFile;
  std::string fPartialError;
};

}  // namespace tarvok
