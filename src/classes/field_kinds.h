// The behaviour of each kind of stored field, one row of functions per TFieldKind: its default, its
// text form, its XML and value-tree forms, copying, access by key and its configuration values.
// The serializable objects and the configuration objects walk their field tables through these rows.
//
//   const TFieldKindRow& row = FieldKindRow(f.Kind);
//   if (!row.HoldsDefault(object, f)) row.SaveValue(object, f, *tree);
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classes/serializable.h"

namespace tarvok {

class IConfigValues;
class TXMLChildren;

// What a field's XML writer needs: the element it writes into, the save filter, and the element's
// document, asked for only when a field needs it.
class TXMLTarget {
 public:
  TXMLTarget(const TRef<ISXMLNode>& iElement, uint32_t iFilter) : Element(iElement), Filter(iFilter) {}
  const TRef<ISXMLDocument>& Document();

  const TRef<ISXMLNode>& Element;
  const uint32_t Filter;

 private:
  TRef<ISXMLDocument> fDocument;
};

struct TFieldKindRow {
  using TObject = TSerializableObject;
  // Scalar kinds have one text form and may be XML attributes.
  bool Scalar;
  // Checks the declaration of a field of the kind and converts its declared default; raises
  // EAssertionFailed naming the field for a faulty one. Null: nothing to check.
  void (*Declare)(TFieldInfo& ioField);
  // Set kinds: the declared-default text of a set holding iMask, in the form Declare reads.
  std::string (*SetDefaultText)(const TTypeInfo& iSetType, uint32_t iMask);
  void (*SetDefault)(TObject& o, const TFieldInfo& f);
  // Whether the field holds its declared default, which is then not saved (scalar kinds).
  bool (*HoldsDefault)(TObject& o, const TFieldInfo& f);
  // The text form, the same in XML elements, XML attributes and value-tree strings (scalar kinds).
  std::string (*ToText)(TObject& o, const TFieldInfo& f);
  // Reads a present text; what does not read gives the default.
  void (*FromText)(TObject& o, const TFieldInfo& f, std::string_view iText);
  // Reads the text of the field's own element (an empty element of a Boolean means "true").
  void (*FromElementText)(TObject& o, const TFieldInfo& f, std::string_view iText);
  // Value-tree numbers and booleans the kind accepts besides its text form; null: not accepted.
  void (*FromNumber)(TObject& o, const TFieldInfo& f, double iValue);
  void (*FromBoolean)(TObject& o, const TFieldInfo& f, bool iValue);
  void (*SaveXML)(TObject& o, const TFieldInfo& f, TXMLTarget& ioTarget);
  // iChildren are iElement's named children (TXMLChildren(iElement)); attributes are read through them too.
  void (*LoadXML)(TObject& o, const TFieldInfo& f, const TRef<ISXMLNode>& iElement, const TXMLChildren& iChildren);
  void (*SaveValue)(TObject& o, const TFieldInfo& f, IPersistentObject& ioObject);
  // iMember is null when the object has no member of the field's key.
  void (*LoadValue)(TObject& o, const TFieldInfo& f, const TRef<IPersistentStorage>& iMember);
  // Copies the field of iSource; nested objects deeply with iCopy.
  void (*Assign)(TObject& o, const TFieldInfo& f, TObject& iSource, bool iCopy);
  Variant (*GetField)(TObject& o, const TFieldInfo& f);
  // Whether the field changed.
  bool (*SetField)(TObject& o, const TFieldInfo& f, const Variant& iValue);
  // The configuration values of configuration objects; lists and nested objects have none.
  void (*ToConfig)(TObject& o, const TFieldInfo& f, IConfigValues& ioValues);
  void (*FromConfig)(TObject& o, const TFieldInfo& f, IConfigValues& iValues);
};

const TFieldKindRow& FieldKindRow(TFieldKind iKind);

// Raises the error of a field table that contradicts itself (a programming error, found at start).
[[noreturn]] void FieldDeclarationError(const std::string& iKey, const char* iWhat);

}  // namespace tarvok
