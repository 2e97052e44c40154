// Serializable objects: field tables, the text forms of the field kinds, XML and value-tree
// persistence, assignment, comparison and access by key.
#include "classes/serializable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "classes/config_values.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {
namespace {

using K = TFieldKind;

bool IsScalar(K iKind) {
  return iKind != K::fkEnumSet && iKind != K::fkStrings && iKind != K::fkStringsMap && iKind != K::fkObject;
}
bool IsText(K iKind) { return iKind == K::fkString || iKind == K::fkPassword; }
bool IsFloat(K iKind) {
  return iKind == K::fkFloat || iKind == K::fkDateTime || iKind == K::fkTime || iKind == K::fkTimeValue;
}

// Time values are written in seconds; the 100-nanosecond form of old installations is read by the
// text functions but never written here.
constexpr bool kCompat3x = false;

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

[[noreturn]] void DeclarationError(const std::string& iKey, const char* iWhat) {
  throw EAssertionFailed(Format("Stored field \"%s\": %s", iKey.c_str(), iWhat));
}

// ---- values of one field -------------------------------------------------------------------------

int64_t GetInt(TSerializableObject& o, const TFieldInfo& f) { return f.GetInt(o, f.Access); }
void SetInt(TSerializableObject& o, const TFieldInfo& f, int64_t v) { f.SetInt(o, f.Access, v); }
double GetFloat(TSerializableObject& o, const TFieldInfo& f) { return f.GetFloat(o, f.Access); }
void SetFloat(TSerializableObject& o, const TFieldInfo& f, double v) { f.SetFloat(o, f.Access, v); }
std::string& Text(TSerializableObject& o, const TFieldInfo& f) { return *f.Text(o, f.Access); }
IStrings* Strings(TSerializableObject& o, const TFieldInfo& f) { return f.GetStrings(o, f.Access); }
ISerializable* Nested(TSerializableObject& o, const TFieldInfo& f) { return f.GetObject(o, f.Access); }

void SetDefault(TSerializableObject& o, const TFieldInfo& f) {
  if (IsText(f.Kind))
    Text(o, f) = f.DefaultText;
  else if (IsFloat(f.Kind))
    SetFloat(o, f, f.DefaultFloat);
  else if (f.SetInt)
    SetInt(o, f, f.DefaultInt);
}

// Scalars are compared with their defaults by value; set lists by their text, as they are written.
bool HoldsDefault(TSerializableObject& o, const TFieldInfo& f) {
  switch (f.Kind) {
    case K::fkString:
    case K::fkPassword: return Text(o, f) == f.DefaultText;
    case K::fkEnumSetList:
      return SetToListText(*f.Type, static_cast<uint32_t>(GetInt(o, f))) == f.DefaultText;
    case K::fkFloat:
    case K::fkDateTime:
    case K::fkTime:
    case K::fkTimeValue: return GetFloat(o, f) == f.DefaultFloat;
    default: return GetInt(o, f) == f.DefaultInt;
  }
}

// The text form of a scalar field, the same in XML elements, XML attributes and value-tree strings.
std::string ScalarText(TSerializableObject& o, const TFieldInfo& f) {
  switch (f.Kind) {
    case K::fkString: return Text(o, f);
    case K::fkPassword: return EncodePasswordValue(Text(o, f));
    case K::fkInteger: return std::to_string(GetInt(o, f));
    case K::fkBoolean: return BoolToTrueFalse(GetInt(o, f) != 0);
    case K::fkOnOff: return OnOffToStr(GetInt(o, f) != 0);
    case K::fkFloat: return FloatToStrGeneral(GetFloat(o, f));
    case K::fkDateTime: return DateTimeToISO(GetFloat(o, f), true);
    case K::fkTime: return TimeToISO(GetFloat(o, f));
    case K::fkTimeValue: return TimeValueToStr(kCompat3x, GetFloat(o, f));
    case K::fkColor: return ColorToHTML(static_cast<TColor>(GetInt(o, f)));
    case K::fkEnum: return EnumValueToKey(*f.Type, static_cast<int>(GetInt(o, f)));
    case K::fkEnumSetList: return SetToListText(*f.Type, static_cast<uint32_t>(GetInt(o, f)));
    default: return {};
  }
}

// Reads a present text with the kind's reader; what does not read gives the default.
void ReadScalarText(TSerializableObject& o, const TFieldInfo& f, const std::string& iText) {
  switch (f.Kind) {
    case K::fkString: Text(o, f) = iText; return;
    case K::fkPassword: Text(o, f) = DecodePasswordValue(iText); return;
    case K::fkInteger: {
      // Decimal only: "$" text is no integer of a stored object.
      const std::string t = Trim(iText);
      int64_t value = 0;
      size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
      bool ok = i < t.size();
      for (size_t k = i; ok && k < t.size(); ++k) {
        ok = t[k] >= '0' && t[k] <= '9';
        if (ok) value = value * 10 + (t[k] - '0');
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) ok = false;
      }
      if (ok && t[0] == '-') value = -value;
      ok = ok && value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
      SetInt(o, f, ok ? value : f.DefaultInt);
      return;
    }
    case K::fkBoolean: {
      bool value = f.DefaultInt != 0;
      if (iText == "true" || iText == "on" || iText == "1") value = true;
      if (iText == "false" || iText == "off") value = false;
      SetInt(o, f, value);
      return;
    }
    case K::fkOnOff: SetInt(o, f, StrToOnOffDef(iText, f.DefaultInt != 0)); return;
    case K::fkFloat: {
      const double value = StrToFloatDefAnySeparator(iText, f.DefaultFloat);
      SetFloat(o, f, std::isfinite(value) ? value : f.DefaultFloat);
      return;
    }
    // Zero is written as empty text, so empty text reads back as zero.
    case K::fkDateTime: SetFloat(o, f, iText.empty() ? 0.0 : ISOToDateTime(iText, f.DefaultFloat)); return;
    case K::fkTime: SetFloat(o, f, ISOToTime(Trim(iText), f.DefaultFloat)); return;
    case K::fkTimeValue: {
      double value = f.DefaultFloat;
      try {
        value = StrToTimeValue(kCompat3x, iText, f.DefaultFloat);
      } catch (const EConvertError&) {
      }
      SetFloat(o, f, std::isfinite(value) ? value : f.DefaultFloat);
      return;
    }
    // No colour is written as empty text.
    case K::fkColor: SetInt(o, f, iText.empty() ? clNone : HTMLToColor(iText, static_cast<TColor>(f.DefaultInt))); return;
    case K::fkEnum: {
      int value = 0;
      SetInt(o, f, EnumKeyToValue(*f.Type, iText, value) ? value : f.DefaultInt);
      return;
    }
    case K::fkEnumSetList:
      SetInt(o, f, ListTextToSet(*f.Type, iText, static_cast<uint32_t>(f.DefaultInt)));
      return;
    default: return;
  }
}

uint32_t KeysToSet(const TFieldInfo& f, const std::vector<std::string>& iKeys) {
  return KeyListToSet(*f.Type, NewStrings(iKeys));
}

std::vector<std::string> SetKeys(const TFieldInfo& f, uint32_t iMask) {
  bool all = false;
  return StringsToVector(SetToKeyList(*f.Type, iMask, all));
}

// The element children of a node by name, in document order.
struct TChildIndex {
  std::vector<std::pair<std::string, TRef<ISXMLNode>>> Children;

  explicit TChildIndex(const TRef<ISXMLNode>& iNode) {
    TRef<ISXMLNodeList> list = iNode->GetChildNodes();
    const int count = list->GetCount();
    Children.reserve(count);
    for (int i = 0; i < count; ++i) {
      TRef<ISXMLNode> child = list->GetItem(i);
      std::string name = child->GetNodeName();
      if (!name.empty() && name[0] != '#') Children.emplace_back(std::move(name), std::move(child));
    }
  }
  // The first child named iName exactly.
  TRef<ISXMLNode> Find(const std::string& iName) const {
    for (const auto& [name, node] : Children)
      if (name == iName) return node;
    return nullptr;
  }
};

TSerializableObject& Implementor(const TRef<ISerializable>& iSource) {
  TSerializableObject* object = iSource ? iSource->GetImplementor() : nullptr;
  if (object == nullptr) throw EIntfCastError("Invalid class typecast: the source is not a serializable object");
  return *object;
}

}  // namespace

// ---- the field table ---------------------------------------------------------------------------

std::string SetDefaultText(TFieldKind iKind, const TTypeInfo& iSetType, uint32_t iMask) {
  if (iKind == K::fkEnumSetList) return SetToListText(iSetType, iMask);
  bool all = false;
  return SetToKeyList(iSetType, iMask, all)->GetCommaText();
}

TFieldTable BuildFieldTable(const TFieldTable* iParent, std::string iNodeName, std::vector<TFieldInfo> iOwn) {
  TFieldTable table;
  table.Parent = iParent;
  table.NodeName = !iNodeName.empty() ? std::move(iNodeName) : (iParent ? iParent->NodeName : std::string());
  for (TFieldInfo& f : iOwn) {
    if (f.Key.empty()) DeclarationError(f.Key, "empty key");
    if (f.XMLAttribute && !IsScalar(f.Kind)) DeclarationError(f.Key, "only scalar kinds can be XML attributes");
    if (f.Kind == K::fkEnum) {
      if (f.Type == nullptr || f.Type->Kind != TTypeKind::tkEnumeration) DeclarationError(f.Key, "not an enumeration");
      if (f.DefaultInt < 0 || f.DefaultInt >= static_cast<int64_t>(f.Type->Identifiers.size()))
        DeclarationError(f.Key, "default is no member of the enumeration");
    }
    if (f.Kind == K::fkEnumSet || f.Kind == K::fkEnumSetList) {
      if (f.Type == nullptr || f.Type->Kind != TTypeKind::tkSet || f.Type->ElementType == nullptr)
        DeclarationError(f.Key, "not a set type");
      if (f.Kind == K::fkEnumSetList) {
        f.DefaultInt = ListTextToSet(*f.Type, f.DefaultText, 0);
      } else {
        std::vector<std::string> keys;
        TRef<IStrings> parts = NewStrings();
        parts->SetCommaText(f.DefaultText);
        for (const std::string& key : StringsToVector(parts)) {
          int ordinal = 0;
          if (!EnumKeyToValue(*f.Type->ElementType, key, ordinal)) DeclarationError(f.Key, "default names no member");
          keys.push_back(key);
        }
        f.DefaultInt = KeyListToSet(*f.Type, NewStrings(keys));
      }
    }
    table.Fields.push_back(std::move(f));
  }
  if (iParent) table.Fields.insert(table.Fields.end(), iParent->Fields.begin(), iParent->Fields.end());
  for (const TFieldInfo& f : table.Fields)
    if (!table.ByKey.emplace(f.Key, &f).second) DeclarationError(f.Key, "key declared twice");
  return table;
}

// ---- TSerializableObject -------------------------------------------------------------------------

TSerializableObject::TSerializableObject(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {}

TSerializableObject::TSerializableObject(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock)
    : TUpdateObject(iInstance, iSharedLock) {}

const TFieldTable& TSerializableObject::ClassFieldTable() {
  static const TFieldTable kTable;
  return kTable;
}

void TSerializableObject::AfterConstruction() {
  SetFieldDefaults();
  TUpdateObject::AfterConstruction();
}

void TSerializableObject::SetFieldDefaults() {
  for (const TFieldInfo& f : GetFieldTable().Fields) SetDefault(*this, f);
}

std::string TSerializableObject::GetXMLNodeName() const {
  const std::string& name = GetFieldTable().NodeName;
  return name.empty() ? ClassName() : name;
}

// ---- XML -------------------------------------------------------------------------------------------

void TSerializableObject::SaveXMLData(const TRef<ISXMLNode>& iParent, uint32_t iFilter) {
  TReadLock lock(*this);
  DoSaveXMLData(iParent, iFilter);
}

TRef<ISXMLNode> TSerializableObject::SaveAsXML(const TRef<ISXMLDocument>& iDocument, uint32_t iFilter) {
  return SaveAsXMLRenamed(iDocument, GetXMLNodeName(), iFilter);
}

TRef<ISXMLNode> TSerializableObject::SaveAsXMLRenamed(const TRef<ISXMLDocument>& iDocument,
                                                      const std::string& iTagName, uint32_t iFilter) {
  TReadLock lock(*this);
  TRef<ISXMLNode> element = iDocument->CreateElement(iTagName);
  if (PersistencyUseClassName()) element->SetAttribute("Class", GetObjectClassID());
  DoSaveXMLData(element, iFilter);
  return element;
}

void TSerializableObject::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TRef<ISXMLDocument> document;
  auto Document = [&]() -> const TRef<ISXMLDocument>& {
    if (!document) document = iElement->GetOwnerDocument();
    return document;
  };
  for (const TFieldInfo& f : GetFieldTable().Fields) {
    if ((f.Filter & iFilter) != 0) continue;
    switch (f.Kind) {
      case K::fkEnumSet: {
        const uint32_t mask = static_cast<uint32_t>(GetInt(*this, f));
        if (mask == 0) break;
        TRef<ISXMLNode> set = iElement->AddChild(f.Key, {});
        for (const std::string& key : SetKeys(f, mask)) {
          if (f.ItemTag.empty()) {
            set->AddChild(key, {});
          } else {
            TRef<ISXMLNode> item = set->AddChild(f.ItemTag, {});
            item->SetAttribute("Name", key);
            item->SetAttribute("Value", "on");
          }
        }
        break;
      }
      case K::fkStrings: {
        TRef<IStrings> list(Strings(*this, f));
        if (!list || list->GetCount() == 0) break;
        iElement->AppendChild(list->SaveToXML(Document(), f.Key, f.ItemTag));
        break;
      }
      case K::fkStringsMap: {
        TRef<IStrings> list(Strings(*this, f));
        if (!list || list->GetCount() == 0) break;
        iElement->AppendChild(list->SaveMapAsXML(Document(), f.Key, f.ItemTag, f.NameTag, f.ValueTag, f.UseAttributes));
        break;
      }
      case K::fkObject: {
        TRef<ISerializable> nested(Nested(*this, f));
        if (!nested || (f.OmitIfEmpty && nested->IsEmpty())) break;
        TRef<ISXMLNode> node = nested->SaveAsXMLRenamed(Document(), f.Key, iFilter);
        if (node->GetChildNodes()->GetCount() > 0) iElement->AppendChild(node);
        break;
      }
      default:
        if (HoldsDefault(*this, f)) break;
        if (f.XMLAttribute)
          iElement->SetAttribute(f.Key, ScalarText(*this, f));
        else
          iElement->AddChild(f.Key, ScalarText(*this, f));
    }
  }
}

void TSerializableObject::LoadFromXML(const TRef<ISXMLNode>& iXML) {
  InUpdate(*this, [&] {
    DoLoadFromXML(iXML);
    Loaded();
    fChanged = 0xFFFFFFFF;
  });
}

void TSerializableObject::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  const TChildIndex children(iXML);
  for (const TFieldInfo& f : GetFieldTable().Fields) {
    switch (f.Kind) {
      case K::fkEnumSet: {
        TRef<ISXMLNode> set = children.Find(f.Key);
        if (!set) {
          SetInt(*this, f, f.DefaultInt);
          break;
        }
        std::vector<std::string> keys;
        for (const auto& [name, item] : TChildIndex(set).Children) {
          if (f.ItemTag.empty()) {
            keys.push_back(name);
          } else if (name == f.ItemTag) {
            std::string key = item->GetAttribute("Name");
            if (!key.empty()) keys.push_back(std::move(key));
          }
        }
        SetInt(*this, f, KeysToSet(f, keys));
        break;
      }
      case K::fkStrings:
      case K::fkStringsMap: {
        IStrings* list = Strings(*this, f);
        if (list == nullptr) break;
        TRef<ISXMLNode> node = children.Find(f.Key);
        try {
          if (!node)
            list->Clear();
          else if (f.Kind == K::fkStrings)
            list->LoadFromXML(node, f.ItemTag);
          else
            list->LoadMapFromXML(node, f.ItemTag, f.NameTag, f.ValueTag, f.UseAttributes);
        } catch (const EXMLError&) {
          // Lines holding elements where text belongs: unreadable, so the list takes its default.
          list->Clear();
        }
        break;
      }
      case K::fkObject: {
        ISerializable* nested = Nested(*this, f);
        if (nested == nullptr) break;
        TRef<ISXMLNode> node = children.Find(f.Key);
        if (node)
          nested->LoadFromXML(node);
        else
          nested->Clear();
        break;
      }
      default: {
        if (f.XMLAttribute) {
          if (iXML->HasAttribute(f.Key))
            ReadScalarText(*this, f, iXML->GetAttribute(f.Key));
          else if (IsText(f.Kind))
            Text(*this, f).clear();
          else
            SetDefault(*this, f);
          break;
        }
        TRef<ISXMLNode> node = children.Find(f.Key);
        if (!node) {
          SetDefault(*this, f);
          break;
        }
        std::string text;
        try {
          text = node->GetNodeText();
        } catch (const EXMLError&) {
          // An element holding elements where text belongs is an unreadable value.
          SetDefault(*this, f);
          break;
        }
        if (text.empty() && f.Kind == K::fkBoolean) text = "true";
        ReadScalarText(*this, f, text);
      }
    }
  }
}

TRef<ISXMLDocument> TSerializableObject::GetXMLDoc() {
  TRef<ISXMLDocument> document = CreateXMLDoc();
  document->SetDocumentElement(SaveAsXML(document, 0));
  return document;
}

std::string TSerializableObject::GetXML(bool iIndent) { return GetXMLDoc()->GetXML(iIndent); }

// ---- value tree ------------------------------------------------------------------------------------

void TSerializableObject::Load(const TRef<IPersistentStorage>& iSource) {
  if (!iSource) return;
  TRef<IPersistentObject> object = iSource->AsObject();
  InUpdate(*this, [&] {
    DoLoad(object);
    Loaded();
    fChanged = 0xFFFFFFFF;
  });
}

TRef<IPersistentStorage> TSerializableObject::Save(uint32_t iFilter) {
  TReadLock lock(*this);
  TRef<IPersistentObject> object = DoSave(iFilter);
  if (PersistencyUseClassName()) object->SetString("Class", GetObjectClassID());
  return object;
}

TRef<IPersistentObject> TSerializableObject::DoSave(uint32_t iFilter) {
  TRef<IPersistentObject> object = MakeRef<TPersistentObject>();
  for (const TFieldInfo& f : GetFieldTable().Fields) {
    if ((f.Filter & iFilter) != 0) continue;
    switch (f.Kind) {
      case K::fkEnumSet: {
        const uint32_t mask = static_cast<uint32_t>(GetInt(*this, f));
        if (mask == 0) break;
        TRef<IPersistentArray> array = object->CreateArray(f.Key);
        for (const std::string& key : SetKeys(f, mask)) array->AddString(key);
        break;
      }
      case K::fkStrings: {
        TRef<IStrings> list(Strings(*this, f));
        if (list && list->GetCount() > 0) object->SetValue(f.Key, list->Save());
        break;
      }
      case K::fkStringsMap: {
        TRef<IStrings> list(Strings(*this, f));
        if (list && list->GetCount() > 0) object->SetObject(f.Key, list->SaveMap());
        break;
      }
      case K::fkObject: {
        TRef<ISerializable> nested(Nested(*this, f));
        if (!nested || (f.OmitIfEmpty && nested->IsEmpty())) break;
        object->SetValue(f.Key, nested->Save(0));
        break;
      }
      case K::fkInteger: if (!HoldsDefault(*this, f)) object->SetNumber(f.Key, static_cast<double>(GetInt(*this, f))); break;
      case K::fkFloat:
      case K::fkTimeValue: if (!HoldsDefault(*this, f)) object->SetNumber(f.Key, GetFloat(*this, f)); break;
      case K::fkBoolean:
      case K::fkOnOff: if (!HoldsDefault(*this, f)) object->SetBoolean(f.Key, GetInt(*this, f) != 0); break;
      default:
        if (!HoldsDefault(*this, f)) object->SetString(f.Key, ScalarText(*this, f));
    }
  }
  return object;
}

void TSerializableObject::DoLoad(const TRef<IPersistentObject>& iSource) {
  for (const TFieldInfo& f : GetFieldTable().Fields) {
    TRef<IPersistentStorage> member = iSource->FindValue(f.Key);
    const TPersistentType type = member ? member->GetType() : TPersistentType::ptNull;
    switch (f.Kind) {
      case K::fkEnumSet: {
        if (type != TPersistentType::ptArray) {
          SetInt(*this, f, f.DefaultInt);
          break;
        }
        TRef<IPersistentArray> array = member->AsArray();
        std::vector<std::string> keys;
        for (int i = 0; i < array->GetCount(); ++i)
          if (TRef<IPersistentString> key = Supports<IPersistentString>(array->GetItem(i))) keys.push_back(key->GetValue());
        SetInt(*this, f, KeysToSet(f, keys));
        break;
      }
      case K::fkStrings:
      case K::fkStringsMap: {
        IStrings* list = Strings(*this, f);
        if (list == nullptr) break;
        const TPersistentType wanted = f.Kind == K::fkStrings ? TPersistentType::ptArray : TPersistentType::ptObject;
        if (type != wanted) {
          list->Clear();
          break;
        }
        // Only string items count; anything else in the member is an unreadable value.
        TRef<IStrings> lines = NewStrings();
        if (f.Kind == K::fkStrings) {
          TRef<IPersistentArray> array = member->AsArray();
          for (int i = 0; i < array->GetCount(); ++i)
            if (TRef<IPersistentString> s = Supports<IPersistentString>(array->GetItem(i))) lines->Add(s->GetValue());
        } else {
          TRef<IPersistentObject> map = member->AsObject();
          for (const std::string& name : StringsToVector(map->GetNames()))
            if (TRef<IPersistentString> s = Supports<IPersistentString>(map->GetValue(name)))
              lines->SetValue(name, s->GetValue());
        }
        list->Assign(lines);
        break;
      }
      case K::fkObject: {
        ISerializable* nested = Nested(*this, f);
        if (nested == nullptr) break;
        if (type == TPersistentType::ptObject)
          nested->Load(member);
        else
          nested->Clear();
        break;
      }
      default: {
        if (type == TPersistentType::ptString) {
          ReadScalarText(*this, f, member->AsString()->GetValue());
        } else if (type == TPersistentType::ptNumber && !IsText(f.Kind) && f.Kind != K::fkEnum &&
                   f.Kind != K::fkEnumSetList && f.Kind != K::fkDateTime && f.Kind != K::fkTime &&
                   f.Kind != K::fkColor) {
          const double value = member->AsNumber()->GetValue();
          if (IsFloat(f.Kind))
            SetFloat(*this, f, std::isfinite(value) ? value : f.DefaultFloat);
          else if (f.Kind == K::fkInteger)
            SetInt(*this, f,
                   std::isfinite(value) && value >= std::numeric_limits<int32_t>::min() &&
                           value <= std::numeric_limits<int32_t>::max()
                       ? static_cast<int64_t>(std::llround(value))
                       : f.DefaultInt);
          else
            SetInt(*this, f, value != 0);
        } else if (type == TPersistentType::ptBoolean && (f.Kind == K::fkBoolean || f.Kind == K::fkOnOff)) {
          SetInt(*this, f, member->AsBoolean()->GetValue());
        } else {
          SetDefault(*this, f);
        }
      }
    }
  }
}

// ---- copying and comparing -------------------------------------------------------------------------

void TSerializableObject::Assign(const TRef<ISerializable>& iSource) {
  TSerializableObject& source = Implementor(iSource);
  InUpdate(*this, [&] {
    if (&source != this) DoAssign(source, false);
    Loaded();
    fChanged = 0xFFFFFFFF;
  });
}

void TSerializableObject::AssignCopy(const TRef<ISerializable>& iSource) {
  TSerializableObject& source = Implementor(iSource);
  InUpdate(*this, [&] {
    if (&source != this) DoAssign(source, true);
    fChanged = 0xFFFFFFFF;
  });
}

void TSerializableObject::DoAssign(TSerializableObject& iSource, bool iCopy) {
  const TFieldTable& sourceTable = iSource.GetFieldTable();
  const TFieldTable* common = &GetFieldTable();
  while (common && !sourceTable.DerivesFrom(common)) common = common->Parent;
  if (common == nullptr) return;
  for (const TFieldInfo& f : common->Fields) {
    switch (f.Kind) {
      case K::fkStrings:
      case K::fkStringsMap: {
        IStrings* target = Strings(*this, f);
        TRef<IStrings> from(Strings(iSource, f));
        if (target == nullptr) break;
        if (from)
          target->Assign(from);
        else
          target->Clear();
        break;
      }
      case K::fkObject: {
        ISerializable* target = Nested(*this, f);
        TRef<ISerializable> from(Nested(iSource, f));
        if (target == nullptr || !from) break;
        if (iCopy)
          target->AssignCopy(from);
        else
          target->Assign(from);
        break;
      }
      case K::fkString:
      case K::fkPassword: Text(*this, f) = Text(iSource, f); break;
      case K::fkFloat:
      case K::fkDateTime:
      case K::fkTime:
      case K::fkTimeValue: SetFloat(*this, f, GetFloat(iSource, f)); break;
      default: SetInt(*this, f, GetInt(iSource, f));
    }
  }
}

TRef<ISerializable> TSerializableObject::NewOfSameClass() const { return NewSerializableOfClass<TSerializableObject>(fInstance); }

TRef<ISerializable> TSerializableObject::Clone() {
  if (FieldTableClass() != typeid(*this))
    throw EAssertionFailed(Format("Class %s has no TARVOK_SERIALIZABLE line of its own", ClassName().c_str()));
  TRef<ISerializable> clone = NewOfSameClass();
  if (!clone) throw EAssertionFailed(Format("Class %s cannot be made from an instance alone", ClassName().c_str()));
  clone->AssignCopy(TRef<ISerializable>(this));
  return clone;
}

bool TSerializableObject::Equals(const TRef<ISerializable>& iOther) {
  if (!iOther) return false;
  return Save(0)->AsJSon(false, true) == iOther->Save(0)->AsJSon(false, true);
}

void TSerializableObject::Clear() {
  InUpdate(*this, [&] { DoClear(); });
}

// ---- field access by key -------------------------------------------------------------------------

Variant TSerializableObject::GetField(const std::string& iName) {
  const TFieldInfo* f = GetFieldTable().Find(iName);
  if (f == nullptr) throw EMessage(Format("Unknown field: %s", iName.c_str()));
  TReadLock lock(*this);
  switch (f->Kind) {
    case K::fkString:
    case K::fkPassword: return Variant(Text(*this, *f));
    case K::fkInteger:
    case K::fkColor: return Variant(static_cast<int32_t>(GetInt(*this, *f)));
    case K::fkBoolean:
    case K::fkOnOff: return Variant(GetInt(*this, *f) != 0);
    case K::fkEnum: return Variant(static_cast<int64_t>(GetInt(*this, *f)));
    case K::fkEnumSet:
    case K::fkEnumSetList: return Variant(static_cast<uint32_t>(GetInt(*this, *f)));
    case K::fkFloat:
    case K::fkTimeValue: return Variant(GetFloat(*this, *f));
    case K::fkDateTime:
    case K::fkTime: return Variant::DateTime(GetFloat(*this, *f));
    case K::fkStrings:
    case K::fkStringsMap: return Variant(TRef<IStrings>(Strings(*this, *f)));
    case K::fkObject: return Variant(TRef<ISerializable>(Nested(*this, *f)));
  }
  return {};
}

void TSerializableObject::SetField(const std::string& iName, const Variant& iValue) {
  const TFieldInfo* found = GetFieldTable().Find(iName);
  if (found == nullptr) throw EMessage(Format("Unknown field: %s", iName.c_str()));
  const TFieldInfo& f = *found;
  InUpdate(*this, [&] {
    bool changed = false;
    // Integer-like fields change only when the stored number differs.
    auto setInt = [&](int64_t value) {
      if (GetInt(*this, f) == value) return false;
      SetInt(*this, f, value);
      return true;
    };
    switch (f.Kind) {
      case K::fkString:
      case K::fkPassword: {
        std::string value = iValue.AsString();
        changed = Text(*this, f) != value;
        if (changed) Text(*this, f) = std::move(value);
        break;
      }
      case K::fkFloat:
      case K::fkTimeValue:
      case K::fkDateTime:
      case K::fkTime: {
        const double value = f.Kind == K::fkDateTime || f.Kind == K::fkTime ? iValue.AsDateTime() : iValue.AsDouble();
        changed = GetFloat(*this, f) != value;
        if (changed) SetFloat(*this, f, value);
        break;
      }
      case K::fkBoolean:
      case K::fkOnOff: {
        const bool value = iValue.Type() == TVarType::Boolean ? iValue.AsBoolean() : iValue.AsDouble() != 0;
        changed = (GetInt(*this, f) != 0) != value;
        if (changed) SetInt(*this, f, value);
        break;
      }
      case K::fkEnum: {
        const int64_t value = iValue.AsInt64();
        if (value < 0 || value >= static_cast<int64_t>(f.Type->Identifiers.size()))
          throw ERangeError(Format("Value %lld is no member of %s", static_cast<long long>(value), f.Type->Name.c_str()));
        changed = setInt(value);
        break;
      }
      case K::fkEnumSet:
      case K::fkEnumSetList: {
        const int64_t value = iValue.AsUInt32();
        changed = setInt(value);
        break;
      }
      case K::fkInteger:
      case K::fkColor: {
        const int64_t value = iValue.AsInt32();
        changed = setInt(value);
        break;
      }
      // Lists and nested objects belong to their owner: their content is copied, the reference stays.
      case K::fkStrings:
      case K::fkStringsMap: {
        TRef<IStrings> value = Supports<IStrings>(iValue.AsInterface());
        if (iValue.IsNull()) value = NewStrings();
        if (!value) throw EIntfCastError(Format("Field %s takes a string list", iName.c_str()));
        IStrings* target = Strings(*this, f);
        if (target == nullptr || target == value.Get()) break;
        changed = StringsToVector(TRef<IStrings>(target)) != StringsToVector(value);
        if (changed) target->Assign(value);
        break;
      }
      case K::fkObject: {
        TRef<ISerializable> value = Supports<ISerializable>(iValue.AsInterface());
        if (!value) throw EIntfCastError(Format("Field %s takes a serializable object", iName.c_str()));
        ISerializable* target = Nested(*this, f);
        if (target == nullptr || target == value.Get()) break;
        changed = !target->Equals(value);
        if (changed) target->Assign(value);
        break;
      }
    }
    if (changed) fChanged |= f.Change;
  });
}

}  // namespace tarvok
