// Serializable objects: the base of every stored object, whose per-class field table drives XML and
// value-tree persistence, copying, comparison and access to a field by its key.
//
// How a stored class declares its fields: TARVOK_SERIALIZABLE(Class, Parent) in the class body and a
// static DeclareFields that states the class's own fields, one line each: kind, key, member (or an
// accessor lambda returning a reference), default, then options. The parent's fields follow the own
// ones by themselves; a class without own fields may leave DeclareFields out.
//
//   TARVOK_ENUM(TCuePositionType, "pt", (ptCueIn, ptFadeIn, ptRamp1));
//   TARVOK_ENUM(TCueGroup, "cg", (cgIntro, cgOutro, cgHook));
//
//   class TCueMarker : public TSerializableObject {
//     TARVOK_CLASS_ATTRIBUTES(TCueMarker, ClassIDAttribute("CueMarker"))
//     TARVOK_SERIALIZABLE(TCueMarker, TSerializableObject)
//    public:
//     static constexpr uint32_t cdName = 0x01, cdPosition = 0x02;
//     static constexpr uint32_t sfNoComments = 0x01;     // a save filter bit
//     using TSerializableObject::TSerializableObject;
//
//    private:
//     static void DeclareFields(TFieldDeclarations<TCueMarker>& f) {
//       f.NodeName("CueMarker");                                  // element name (else inherited)
//       f.String("Name", &TCueMarker::fName).Change(cdName);
//       f.TimeValue("Position", &TCueMarker::fPosition).Change(cdPosition);
//       f.Boolean("Locked", &TCueMarker::fLocked).XMLAttribute();
//       f.OnOff("Visible", &TCueMarker::fVisible, true);
//       f.Enum("Type", &TCueMarker::fType, ptCueIn);            // table from TARVOK_ENUM
//       f.EnumSet("Groups", &TCueMarker::fGroups, "Group", {cgIntro});
//       f.EnumSetList("Hooks", &TCueMarker::fHooks, TSet<TCueGroup>::All());
//       f.Strings("Comments", &TCueMarker::fComments, "Line").Filter(sfNoComments);
//       f.Object("Envelope", &TCueMarker::fEnvelope).OmitIfEmpty();
//       f.Object("Notes", &TCueMarker::fNotes, [](TCueMarker& o) { return o.Notes(); });   // on demand
//       f.Float("Gain", [](TCueMarker& o) -> double& { return o.fLevels.Gain; });
//     }
//     std::string fName;
//     TTimeValue fPosition = 0;
//     bool fLocked = false, fVisible = true;
//     TCuePositionType fType = ptCueIn;
//     TSet<TCueGroup> fGroups, fHooks;
//     TRef<IStrings> fComments = NewStrings();                // lists and nested objects: made by
//     TRef<TEnvelope> fEnvelope = MakeRef<TEnvelope>(fInstance);  // the class, never replaced
//     TOnDemand<TNoteList> fNotes;                            // made by Notes() on first use
//     TNoteList* Notes() { return OnDemand(fNotes, [&] { return MakeRef<TNoteList>(fInstance); }); }
//     TLevels fLevels;
//   };
//
// The member types are checked at compile time: String and Password take std::string, Integer and
// Color int32_t, Boolean and OnOff bool, Float double (or float), DateTime, Time and TimeValue double,
// Enum a TARVOK_ENUM type (or any enumeration with an explicit TTypeInfo), EnumSet and EnumSetList a
// TSet of a TARVOK_ENUM type (or an unsigned mask with an explicit set TTypeInfo), Strings and StringsMap a TRef
// of IStrings (or a descendant), Object a TRef of a serializable class or interface, or a TOnDemand
// of one with the function that makes it. An on-demand part that is absent is written as an empty
// one would be, and stays absent when what is read or copied into it is empty. Scalar, enum
// and set fields take their declared defaults when the object is made (in AfterConstruction, before
// a class's own AfterConstruction body), so constructors need not initialise them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "classes/enums.h"
#include "classes/type_info.h"
#include "classes/update_object.h"
#include "classes/variant.h"

namespace tarvok {

class IPersistentStorage;
class IPersistentObject;
class ISXMLDocument;
class ISXMLNode;
class TSerializableObject;
struct TFieldTable;

class ISerializable : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{19BA8DD8-E30C-47A5-B4C2-78058260718A}");
  virtual bool IsEmpty() = 0;
  // A missing source is ignored; else one update: the fields, Loaded, all change bits.
  virtual void Load(const TRef<IPersistentStorage>& iSource) = 0;
  // An object value with the fields that differ from their defaults and share no bit with iFilter,
  // then "Class" when the class uses class names.
  virtual TRef<IPersistentStorage> Save(uint32_t iFilter) = 0;
  // Writes the fields into iParent.
  virtual void SaveXMLData(const TRef<ISXMLNode>& iParent, uint32_t iFilter) = 0;
  // A new element (not attached) named by the class, with "Class" and the fields.
  virtual TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument, uint32_t iFilter) = 0;
  virtual TRef<ISXMLNode> SaveAsXMLRenamed(const TRef<ISXMLDocument>& iDocument, const std::string& iTagName,
                                           uint32_t iFilter) = 0;
  // One update: the fields from the element, Loaded, all change bits. Unreadable values take their
  // defaults; nothing of the element's name or "Class" is checked.
  virtual void LoadFromXML(const TRef<ISXMLNode>& iXML) = 0;
  // A new document whose root is SaveAsXML with filter 0, and its text.
  virtual TRef<ISXMLDocument> GetXMLDoc() = 0;
  virtual std::string GetXML(bool iIndent) = 0;
  // EMessage "Unknown field: %s" for a key the class does not store.
  virtual Variant GetField(const std::string& iName) = 0;
  virtual void SetField(const std::string& iName, const Variant& iValue) = 0;
  virtual void Clear() = 0;
  // Copies the fields of the nearest class both objects share; Assign shares (and runs Loaded),
  // AssignCopy copies nested objects deeply and does not run Loaded. EIntfCastError for a source
  // that is not a TSerializableObject.
  virtual void Assign(const TRef<ISerializable>& iSource) = 0;
  virtual void AssignCopy(const TRef<ISerializable>& iSource) = 0;
  virtual TRef<ISerializable> Clone() = 0;
  virtual TSerializableObject* GetImplementor() = 0;
  // The compact JSON of Save(0) of both objects is the same.
  virtual bool Equals(const TRef<ISerializable>& iOther) = 0;
};

// ---- the field table ---------------------------------------------------------------------------

enum class TFieldKind : uint8_t {
  fkString,
  fkInteger,
  fkBoolean,
  fkOnOff,
  fkFloat,
  fkDateTime,
  fkTime,
  fkTimeValue,
  fkColor,
  fkEnum,
  fkEnumSet,
  fkEnumSetList,
  fkPassword,
  fkStrings,
  fkStringsMap,
  fkObject
};

// How a field reaches its storage: a data-member pointer or a function returning a reference,
// kept as bytes and turned back by the thunks its declaration generated.
struct TFieldAccess {
  alignas(void*) unsigned char Bytes[2 * sizeof(void*)] = {};
};

// One stored field of a class. Text kinds (String, Password) go through Text; Integer, Boolean,
// OnOff, Color, Enum (ordinal) and the sets (mask) through GetInt/SetInt; Float, DateTime, Time and
// TimeValue through GetFloat/SetFloat; Strings and StringsMap through GetStrings; Object through
// GetObject.
struct TFieldInfo {
  std::string Key;
  TFieldKind Kind = TFieldKind::fkString;
  uint32_t Filter = 0;
  uint32_t Change = 0xFFFFFFFF;
  bool XMLAttribute = false;
  bool OmitIfEmpty = false;
  bool UseAttributes = false;
  bool OnDemand = false;  // Object: a TOnDemand part
  bool Single = false;    // Float: the member is a float, not a double
  std::string ItemTag, NameTag, ValueTag;
  const TTypeInfo* Type = nullptr;  // Enum: the enumeration; EnumSet, EnumSetList: the set type
  std::string DefaultText;
  int64_t DefaultInt = 0;
  double DefaultFloat = 0;

  TFieldAccess Access;
  std::string* (*Text)(TSerializableObject&, const TFieldAccess&) = nullptr;
  int64_t (*GetInt)(TSerializableObject&, const TFieldAccess&) = nullptr;
  void (*SetInt)(TSerializableObject&, const TFieldAccess&, int64_t) = nullptr;
  double (*GetFloat)(TSerializableObject&, const TFieldAccess&) = nullptr;
  void (*SetFloat)(TSerializableObject&, const TFieldAccess&, double) = nullptr;
  IStrings* (*GetStrings)(TSerializableObject&, const TFieldAccess&) = nullptr;
  // The nested object as it is (null for an on-demand part not made yet), and the nested object
  // made when absent.
  ISerializable* (*GetObject)(TSerializableObject&, const TFieldAccess&) = nullptr;
  ISerializable* (*MakeObject)(TSerializableObject&, const TFieldAccess&) = nullptr;
};

// The fields of one class, own fields first, then the ancestors'; built once per class and kept for
// the whole run.
struct TFieldTable {
  const TFieldTable* Parent = nullptr;
  std::string NodeName;  // own or inherited element name; empty: the class name
  std::vector<TFieldInfo> Fields;
  std::unordered_map<std::string, const TFieldInfo*> ByKey;

  const TFieldInfo* Find(const std::string& iKey) const {
    auto it = ByKey.find(iKey);
    return it == ByKey.end() ? nullptr : it->second;
  }
  bool DerivesFrom(const TFieldTable* iAncestor) const {
    for (const TFieldTable* t = this; t; t = t->Parent)
      if (t == iAncestor) return true;
    return false;
  }
};

namespace serializable_detail {

template <class C, class T, class A>
T& Resolve(TSerializableObject& iObject, const TFieldAccess& iAccess) {
  A access;
  std::memcpy(&access, iAccess.Bytes, sizeof(A));
  C& object = static_cast<C&>(iObject);
  if constexpr (std::is_member_object_pointer_v<A>)
    return object.*access;
  else
    return access(object);
}

template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<TRef<T>> : std::true_type {
  using Target = T;
};
template <class T>
struct IsOnDemand : std::false_type {};
template <class T>
struct IsOnDemand<TOnDemand<T>> : std::true_type {
  using Target = T;
};
// Whether T is a TRef (a TOnDemand) of a class deriving from I.
template <class T, class I>
struct IsRefOf : std::false_type {};
template <class U, class I>
struct IsRefOf<TRef<U>, I> : std::bool_constant<std::is_base_of_v<I, U>> {};
template <class T, class I>
struct IsOnDemandOf : std::false_type {};
template <class U, class I>
struct IsOnDemandOf<TOnDemand<U>, I> : std::bool_constant<std::is_base_of_v<I, U>> {};

// Builds a field record around one storage type T reached through accessor A of class C.
template <class C, class T, class A>
TFieldInfo MakeField(const char* iKey, TFieldKind iKind, A iAccess) {
  static_assert(sizeof(A) <= sizeof(TFieldAccess::Bytes) && std::is_trivially_copyable_v<A>,
                "An accessor must be a data-member pointer or a captureless lambda");
  TFieldInfo info;
  info.Key = iKey;
  info.Kind = iKind;
  std::memcpy(info.Access.Bytes, &iAccess, sizeof(A));
  if constexpr (std::is_same_v<T, std::string>) {
    info.Text = [](TSerializableObject& o, const TFieldAccess& a) { return &Resolve<C, T, A>(o, a); };
  } else if constexpr (std::is_floating_point_v<T>) {
    info.Single = std::is_same_v<T, float>;
    info.GetFloat = [](TSerializableObject& o, const TFieldAccess& a) {
      return static_cast<double>(Resolve<C, T, A>(o, a));
    };
    info.SetFloat = [](TSerializableObject& o, const TFieldAccess& a, double v) {
      Resolve<C, T, A>(o, a) = static_cast<T>(v);
    };
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    info.GetInt = [](TSerializableObject& o, const TFieldAccess& a) {
      return static_cast<int64_t>(Resolve<C, T, A>(o, a));
    };
    info.SetInt = [](TSerializableObject& o, const TFieldAccess& a, int64_t v) {
      if constexpr (std::is_same_v<T, bool>)
        Resolve<C, T, A>(o, a) = v != 0;
      else
        Resolve<C, T, A>(o, a) = static_cast<T>(v);
    };
  } else if constexpr (TarvokSet<T>) {
    info.GetInt = [](TSerializableObject& o, const TFieldAccess& a) {
      return static_cast<int64_t>(Resolve<C, T, A>(o, a).ToMask());
    };
    info.SetInt = [](TSerializableObject& o, const TFieldAccess& a, int64_t v) {
      Resolve<C, T, A>(o, a) = T::FromMask(static_cast<uint32_t>(v));
    };
  } else if constexpr (IsRefOf<T, IStrings>::value) {
    info.GetStrings = [](TSerializableObject& o, const TFieldAccess& a) -> IStrings* {
      return Resolve<C, T, A>(o, a).Get();
    };
  } else if constexpr (IsRefOf<T, ISerializable>::value) {
    info.GetObject = [](TSerializableObject& o, const TFieldAccess& a) -> ISerializable* {
      return Resolve<C, T, A>(o, a).Get();
    };
    info.MakeObject = info.GetObject;
  } else if constexpr (IsOnDemandOf<T, ISerializable>::value) {
    info.GetObject = [](TSerializableObject& o, const TFieldAccess& a) -> ISerializable* {
      return Resolve<C, T, A>(o, a).Peek();
    };
  } else {
    static_assert(sizeof(T) == 0, "No stored field kind takes this member type");
  }
  return info;
}

// The storage type an accessor of class C reaches: the member's type, or what the function returns.
template <class C, class A>
struct AccessedType {
  using Type = std::remove_reference_t<decltype(std::declval<A>()(std::declval<C&>()))>;
};
template <class C, class B, class T>
struct AccessedType<C, T B::*> {
  using Type = T;
};

// Lambdas become plain function pointers so that they fit the record.
template <class C, class A>
auto NormalizeAccess(A iAccess) {
  if constexpr (std::is_member_object_pointer_v<A>) {
    return iAccess;
  } else {
    using T = typename AccessedType<C, A>::Type;
    T& (*fn)(C&) = iAccess;
    return fn;
  }
}

}  // namespace serializable_detail

// The declared-default text of a set field of kind iKind holding iMask (the form BuildFieldTable reads).
std::string SetDefaultText(TFieldKind iKind, const TTypeInfo& iSetType, uint32_t iMask);

// Chained options of one declared field.
class TFieldOptions {
 public:
  explicit TFieldOptions(TFieldInfo& iInfo) : fInfo(iInfo) {}
  // Left out of a save whose filter shares a bit with iBits.
  TFieldOptions& Filter(uint32_t iBits) {
    fInfo.Filter = iBits;
    return *this;
  }
  // Marked by SetField (default: all bits).
  TFieldOptions& Change(uint32_t iBits) {
    fInfo.Change = iBits;
    return *this;
  }
  // Stored as an attribute of the object's element (scalar kinds only).
  TFieldOptions& XMLAttribute() {
    fInfo.XMLAttribute = true;
    return *this;
  }
  // A nested object that IsEmpty is not saved.
  TFieldOptions& OmitIfEmpty() {
    fInfo.OmitIfEmpty = true;
    return *this;
  }

 private:
  TFieldInfo& fInfo;
};

// What DeclareFields of class C fills: one call per stored field, in the order the fields are saved.
template <class C>
class TFieldDeclarations {
 public:
  using TClass = C;
  // The element name of the class (and of its descendants that name none).
  void NodeName(const char* iName) { fNodeName = iName; }

  template <class A>
  TFieldOptions String(const char* iKey, A iAccess, std::string iDefault = {}) {
    return Add<std::string>(iKey, TFieldKind::fkString, iAccess, [&](TFieldInfo& f) { f.DefaultText = iDefault; });
  }
  template <class A>
  TFieldOptions Password(const char* iKey, A iAccess, std::string iDefault = {}) {
    return Add<std::string>(iKey, TFieldKind::fkPassword, iAccess, [&](TFieldInfo& f) { f.DefaultText = iDefault; });
  }
  template <class A>
  TFieldOptions Integer(const char* iKey, A iAccess, int32_t iDefault = 0) {
    return Add<int32_t>(iKey, TFieldKind::fkInteger, iAccess, [&](TFieldInfo& f) { f.DefaultInt = iDefault; });
  }
  // Written "true"/"false".
  template <class A>
  TFieldOptions Boolean(const char* iKey, A iAccess, bool iDefault = false) {
    return Add<bool>(iKey, TFieldKind::fkBoolean, iAccess, [&](TFieldInfo& f) { f.DefaultInt = iDefault; });
  }
  // Written "on"/"off".
  template <class A>
  TFieldOptions OnOff(const char* iKey, A iAccess, bool iDefault = false) {
    return Add<bool>(iKey, TFieldKind::fkOnOff, iAccess, [&](TFieldInfo& f) { f.DefaultInt = iDefault; });
  }
  template <class A>
  TFieldOptions Float(const char* iKey, A iAccess, double iDefault = 0) {
    using T = typename serializable_detail::AccessedType<C, A>::Type;
    static_assert(std::is_floating_point_v<T>, "A Float field is a double or a float");
    return Add<T>(iKey, TFieldKind::fkFloat, iAccess, [&](TFieldInfo& f) { f.DefaultFloat = iDefault; });
  }
  // Days since 1899-12-30.
  template <class A>
  TFieldOptions DateTime(const char* iKey, A iAccess, double iDefault = 0) {
    return Add<double>(iKey, TFieldKind::fkDateTime, iAccess, [&](TFieldInfo& f) { f.DefaultFloat = iDefault; });
  }
  // A time of day as a date-time fraction.
  template <class A>
  TFieldOptions Time(const char* iKey, A iAccess, double iDefault = 0) {
    return Add<double>(iKey, TFieldKind::fkTime, iAccess, [&](TFieldInfo& f) { f.DefaultFloat = iDefault; });
  }
  // Seconds.
  template <class A>
  TFieldOptions TimeValue(const char* iKey, A iAccess, double iDefault = 0) {
    return Add<double>(iKey, TFieldKind::fkTimeValue, iAccess, [&](TFieldInfo& f) { f.DefaultFloat = iDefault; });
  }
  template <class A>
  TFieldOptions Color(const char* iKey, A iAccess, TColor iDefault = clNone) {
    return Add<TColor>(iKey, TFieldKind::fkColor, iAccess, [&](TFieldInfo& f) { f.DefaultInt = iDefault; });
  }
  // iType describes the member's enumeration; the default is a member of it.
  template <class A, class E>
  TFieldOptions Enum(const char* iKey, A iAccess, const TTypeInfo& iType, E iDefault) {
    using T = typename serializable_detail::AccessedType<C, A>::Type;
    static_assert(std::is_enum_v<T> && std::is_same_v<T, E>, "An Enum field and its default are of one enumeration");
    return Add<T>(iKey, TFieldKind::fkEnum, iAccess, [&](TFieldInfo& f) {
      f.Type = &iType;
      f.DefaultInt = static_cast<int64_t>(iDefault);
    });
  }
  // An enumeration with a TARVOK_ENUM table: the table describes it.
  template <class A, TarvokEnumeration E>
  TFieldOptions Enum(const char* iKey, A iAccess, E iDefault) {
    return Enum(iKey, iAccess, EnumTypeInfoOf<E>(), iDefault);
  }
  // A TSet member saved as EnumSet (below) with its type from the element's TARVOK_ENUM table.
  template <class A, class S = typename serializable_detail::AccessedType<C, A>::Type>
    requires TarvokSet<S>
  TFieldOptions EnumSet(const char* iKey, A iAccess, std::string iItemTag = {}, S iDefault = {}) {
    return AddTSet<S>(iKey, TFieldKind::fkEnumSet, iAccess, iDefault, [&](TFieldInfo& f) { f.ItemTag = iItemTag; });
  }
  // A TSet member saved as EnumSetList (below).
  template <class A, class S = typename serializable_detail::AccessedType<C, A>::Type>
    requires TarvokSet<S>
  TFieldOptions EnumSetList(const char* iKey, A iAccess, S iDefault = {}) {
    return AddTSet<S>(iKey, TFieldKind::fkEnumSetList, iAccess, iDefault, [](TFieldInfo&) {});
  }
  // A set saved as one child per member: named after the member when iItemTag is empty, else
  // iItemTag elements with "Name" and "Value" attributes. iSetType is the set's description; the
  // default lists member keys separated by commas.
  template <class A>
  TFieldOptions EnumSet(const char* iKey, A iAccess, const TTypeInfo& iSetType, std::string iItemTag = {},
                        const char* iDefault = "") {
    return AddSet(iKey, TFieldKind::fkEnumSet, iAccess, iSetType, [&](TFieldInfo& f) {
      f.ItemTag = iItemTag;
      f.DefaultText = iDefault;
    });
  }
  // A set saved as its list text ("All", "-" or the keys as comma text); the default in that form.
  template <class A>
  TFieldOptions EnumSetList(const char* iKey, A iAccess, const TTypeInfo& iSetType, const char* iDefault = "") {
    return AddSet(iKey, TFieldKind::fkEnumSetList, iAccess, iSetType, [&](TFieldInfo& f) { f.DefaultText = iDefault; });
  }
  // Lines saved as iItemTag children.
  template <class A>
  TFieldOptions Strings(const char* iKey, A iAccess, std::string iItemTag) {
    return AddRef<IStrings>(iKey, TFieldKind::fkStrings, iAccess, [&](TFieldInfo& f) { f.ItemTag = iItemTag; });
  }
  // name=value lines saved as iItemTag children holding iNameTag and iValueTag as attributes
  // (iUseAttributes) or as child elements.
  template <class A>
  TFieldOptions StringsMap(const char* iKey, A iAccess, std::string iItemTag, std::string iNameTag,
                           std::string iValueTag, bool iUseAttributes) {
    return AddRef<IStrings>(iKey, TFieldKind::fkStringsMap, iAccess, [&](TFieldInfo& f) {
      f.ItemTag = iItemTag;
      f.NameTag = iNameTag;
      f.ValueTag = iValueTag;
      f.UseAttributes = iUseAttributes;
    });
  }
  // A nested serializable object or list, saved under iKey.
  template <class A>
  TFieldOptions Object(const char* iKey, A iAccess) {
    return AddRef<ISerializable>(iKey, TFieldKind::fkObject, iAccess, [](TFieldInfo&) {});
  }
  // A nested object made on demand (a TOnDemand member) by iMake, a captureless function of the
  // object that makes the part when absent and returns it.
  template <class A, class M>
  TFieldOptions Object(const char* iKey, A iAccess, M iMake) {
    static_assert(std::is_empty_v<M> && std::is_default_constructible_v<M>,
                  "The maker of an on-demand part is a captureless lambda");
    auto access = serializable_detail::NormalizeAccess<C>(iAccess);
    using T = typename serializable_detail::AccessedType<C, decltype(access)>::Type;
    static_assert(serializable_detail::IsOnDemand<T>::value, "A field with a maker is a TOnDemand member");
    static_assert(std::is_base_of_v<ISerializable, typename serializable_detail::IsOnDemand<T>::Target>,
                  "The member's type does not fit the field kind");
    fFields.push_back(serializable_detail::MakeField<C, T>(iKey, TFieldKind::fkObject, access));
    fFields.back().OnDemand = true;
    fFields.back().MakeObject = [](TSerializableObject& o, const TFieldAccess&) -> ISerializable* {
      return M{}(static_cast<C&>(o));
    };
    return TFieldOptions(fFields.back());
  }

  std::vector<TFieldInfo>& Fields() { return fFields; }
  const std::string& GetNodeName() const { return fNodeName; }

 private:
  template <class T, class A, class Init>
  TFieldOptions Add(const char* iKey, TFieldKind iKind, A iAccess, Init iInit) {
    auto access = serializable_detail::NormalizeAccess<C>(iAccess);
    using Got = typename serializable_detail::AccessedType<C, decltype(access)>::Type;
    static_assert(std::is_same_v<Got, T>, "The member's type does not fit the field kind");
    fFields.push_back(serializable_detail::MakeField<C, T>(iKey, iKind, access));
    iInit(fFields.back());
    return TFieldOptions(fFields.back());
  }
  template <class A, class Init>
  TFieldOptions AddSet(const char* iKey, TFieldKind iKind, A iAccess, const TTypeInfo& iSetType, Init iInit) {
    using T = typename serializable_detail::AccessedType<C, A>::Type;
    static_assert(std::is_unsigned_v<T> && !std::is_same_v<T, bool>, "A set field is an unsigned mask");
    return Add<T>(iKey, iKind, iAccess, [&](TFieldInfo& f) {
      f.Type = &iSetType;
      iInit(f);
    });
  }
  template <class S, class A, class Init>
  TFieldOptions AddTSet(const char* iKey, TFieldKind iKind, A iAccess, const S& iDefault, Init iInit) {
    return Add<S>(iKey, iKind, iAccess, [&](TFieldInfo& f) {
      f.Type = &SetTypeInfoOf<S>();
      f.DefaultText = SetDefaultText(iKind, *f.Type, iDefault.ToMask());
      iInit(f);
    });
  }
  template <class I, class A, class Init>
  TFieldOptions AddRef(const char* iKey, TFieldKind iKind, A iAccess, Init iInit) {
    auto access = serializable_detail::NormalizeAccess<C>(iAccess);
    using T = typename serializable_detail::AccessedType<C, decltype(access)>::Type;
    static_assert(serializable_detail::IsRef<T>::value, "A list or nested-object field is a TRef");
    static_assert(std::is_base_of_v<I, typename serializable_detail::IsRef<T>::Target>,
                  "The member's type does not fit the field kind");
    fFields.push_back(serializable_detail::MakeField<C, T>(iKey, iKind, access));
    iInit(fFields.back());
    return TFieldOptions(fFields.back());
  }

  std::string fNodeName;
  std::vector<TFieldInfo> fFields;
};

// Joins a class's own declarations with its parent's table, checks them (keys unique, options
// fitting the kinds, defaults members of their types) and converts the set defaults. A faulty
// declaration raises EAssertionFailed when the table is first used.
TFieldTable BuildFieldTable(const TFieldTable* iParent, std::string iNodeName, std::vector<TFieldInfo> iOwn);

// ---- the base class ----------------------------------------------------------------------------

class TSerializableObject : public TUpdateObject, public virtual ISerializable {
 public:
  explicit TSerializableObject(const TRef<IInstanceData>& iInstance);
  TSerializableObject(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock);

  // Sets the declared defaults, then the base's step (the message queue).
  void AfterConstruction() override;

  // The table of the root: no fields.
  static const TFieldTable& ClassFieldTable();
  // The table of the object's own class (TARVOK_SERIALIZABLE overrides it).
  virtual const TFieldTable& GetFieldTable() const { return ClassFieldTable(); }
  // The element name: the nearest declared one, else the class name.
  std::string GetXMLNodeName() const;

  // ISerializable
  // False here; lists answer true when they hold no item.
  bool IsEmpty() override { return false; }
  void Load(const TRef<IPersistentStorage>& iSource) override;
  TRef<IPersistentStorage> Save(uint32_t iFilter) override;
  void SaveXMLData(const TRef<ISXMLNode>& iParent, uint32_t iFilter) override;
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument, uint32_t iFilter) override;
  TRef<ISXMLNode> SaveAsXMLRenamed(const TRef<ISXMLDocument>& iDocument, const std::string& iTagName,
                                   uint32_t iFilter) override;
  void LoadFromXML(const TRef<ISXMLNode>& iXML) override;
  TRef<ISXMLDocument> GetXMLDoc() override;
  std::string GetXML(bool iIndent) override;
  Variant GetField(const std::string& iName) override;
  void SetField(const std::string& iName, const Variant& iValue) override;
  void Clear() override;
  void Assign(const TRef<ISerializable>& iSource) override;
  void AssignCopy(const TRef<ISerializable>& iSource) override;
  TRef<ISerializable> Clone() override;
  TSerializableObject* GetImplementor() override { return this; }
  bool Equals(const TRef<ISerializable>& iOther) override;

 protected:
  // Whether saved forms carry "Class" with the class identifier.
  virtual bool PersistencyUseClassName() { return true; }
  virtual void DoLoadFromXML(const TRef<ISXMLNode>& iXML);
  virtual void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter);
  virtual void DoLoad(const TRef<IPersistentObject>& iSource);
  virtual TRef<IPersistentObject> DoSave(uint32_t iFilter);
  // Resets the content: nothing here (lists delete their items).
  virtual void DoClear() {}
  virtual void DoAssign(TSerializableObject& iSource, bool iCopy);
  // After loading or assigning, inside the update.
  virtual void Loaded() {}
  // A new object of the same class with this object's instance (TARVOK_SERIALIZABLE overrides it).
  virtual TRef<ISerializable> NewOfSameClass() const;
  // The type the object's field table was declared for, to tell a class that lacks its own
  // TARVOK_SERIALIZABLE line.
  virtual const std::type_info& FieldTableClass() const { return typeid(TSerializableObject); }

  // Sets every scalar, enumeration and set field to its default.
  void SetFieldDefaults();

 private:
  void AssignFrom(TSerializableObject& iSource, bool iCopy);
};

template <class T>
TRef<ISerializable> NewSerializableOfClass(const TRef<IInstanceData>& iInstance) {
  if constexpr (!std::is_abstract_v<T> && std::is_constructible_v<T, const TRef<IInstanceData>&>) {
    TRef<T> object = MakeRef<T>(iInstance);
    return TRef<ISerializable>(object.Get());
  } else {
    return nullptr;
  }
}

}  // namespace tarvok

// Declares Class as a stored class whose fields follow those of Parent (see the top of this file).
// Leaves the class body in the public section.
#define TARVOK_SERIALIZABLE(Class, Parent)                                                              \
 public:                                                                                                \
  static const ::tarvok::TFieldTable& ClassFieldTable() {                                               \
    static const ::tarvok::TFieldTable kTable = [] {                                                    \
      ::tarvok::TFieldDeclarations<Class> declarations;                                                 \
      [](auto& d) {                                                                                     \
        using TDeclared = typename std::remove_reference_t<decltype(d)>::TClass;                        \
        if constexpr (requires { TDeclared::DeclareFields(d); }) TDeclared::DeclareFields(d);           \
      }(declarations);                                                                                  \
      return ::tarvok::BuildFieldTable(&Parent::ClassFieldTable(), declarations.GetNodeName(),          \
                                       std::move(declarations.Fields()));                               \
    }();                                                                                                \
    return kTable;                                                                                      \
  }                                                                                                     \
  const ::tarvok::TFieldTable& GetFieldTable() const override { return ClassFieldTable(); }             \
                                                                                                        \
 protected:                                                                                             \
  ::tarvok::TRef<::tarvok::ISerializable> NewOfSameClass() const override {                             \
    return ::tarvok::NewSerializableOfClass<Class>(fInstance);                                          \
  }                                                                                                     \
  const std::type_info& FieldTableClass() const override { return typeid(Class); }                      \
                                                                                                        \
 public:
