// The rows of the field-kind table: what each kind of stored field does, built from small functions
// that the kinds of one storage (text, integer, floating point, set, list, nested object) share.
#include "classes/field_kinds.h"

#include <cmath>
#include <iterator>
#include <limits>

#include "classes/config_values.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

// The owner document is looked up on the first call and kept in fDocument, so savers that need it
// share one lookup and those that don't need it cause none. Element must be set before the first
// call, and the returned reference refers to the member itself.
const TRef<ISXMLDocument>& TXMLTarget::Document() {
  if (!fDocument) fDocument = Element->GetOwnerDocument();
  return fDocument;
}

namespace {

using K = TFieldKind;
using TObject = TSerializableObject;

// Time values are written in seconds; the 100-nanosecond form of old installations is read by the
// text functions but never written here.
constexpr bool kCompat3x = false;

// Strips spaces and tabs only; line breaks stay and make a number unreadable. The result is a view
// into the caller's text, not a copy, so it must not outlive that text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ---- the storage of one field ----------------------------------------------------------------------

int64_t GetInt(TObject& o, const TFieldInfo& f) { return f.GetInt(o, f.Access); }
// Like the other accessors here, this goes through the function pointer of the field description
// and passes f.Access on to it. Booleans, colours, ordinals and set masks all travel through this
// one int64_t form, so the table needs only one integer storage.
void SetInt(TObject& o, const TFieldInfo& f, int64_t v) { f.SetInt(o, f.Access, v); }
double GetFloat(TObject& o, const TFieldInfo& f) { return f.GetFloat(o, f.Access); }
// Single-precision fields also pass through double here; f.Single matters only when FloatText
// chooses how many digits to write.
void SetFloat(TObject& o, const TFieldInfo& f, double v) { f.SetFloat(o, f.Access, v); }
// Returns the object's own string by reference, so assigning to the result changes the field. It
// dereferences what f.Text returns, so it may be used only for kinds stored as text; LoadScalarXML
// tests f.Text for that reason.
std::string& Text(TObject& o, const TFieldInfo& f) { return *f.Text(o, f.Access); }
// May return null, and the list functions below test for it. The raw pointer leaves ownership with
// the object.
IStrings* Strings(TObject& o, const TFieldInfo& f) { return f.GetStrings(o, f.Access); }
// The nested object as it is: null for an on-demand part not made yet, which counts as empty.
ISerializable* Nested(TObject& o, const TFieldInfo& f) { return f.GetObject(o, f.Access); }
// The nested object, made when absent: for writing into it.
ISerializable* MadeNested(TObject& o, const TFieldInfo& f) { return f.MakeObject(o, f.Access); }

// ---- defaults ------------------------------------------------------------------------------------------

void DefaultText(TObject& o, const TFieldInfo& f) { Text(o, f) = f.DefaultText; }
// Also used for date and time kinds, whose defaults are held in DefaultFloat like any
// floating-point number.
void DefaultFloat(TObject& o, const TFieldInfo& f) { SetFloat(o, f, f.DefaultFloat); }
// For both set kinds DefaultInt is a bit mask that DeclareEnumSet or DeclareEnumSetList computes
// from DefaultText, so the Declare step has to run before this gives the declared default.
void DefaultInt(TObject& o, const TFieldInfo& f) { SetInt(o, f, f.DefaultInt); }
// Lists and nested objects are made by their class and keep their content.
void NoDefault(TObject&, const TFieldInfo&) {}

// A text equal to its default is left out by SaveScalarXML and SaveTextValue, so this comparison
// decides whether the field appears in the output at all.
bool TextIsDefault(TObject& o, const TFieldInfo& f) { return Text(o, f) == f.DefaultText; }
// Compares exactly, without a tolerance: with a default of 0.5, a value of 0.5000001 differs and
// is written.
bool FloatIsDefault(TObject& o, const TFieldInfo& f) { return GetFloat(o, f) == f.DefaultFloat; }
// Works on the stored number, so for flags, colours and enumerations it compares the ordinal or
// raw value and not the text form.
bool IntIsDefault(TObject& o, const TFieldInfo& f) { return GetInt(o, f) == f.DefaultInt; }
// A set list compares by its text, as it is written.
bool SetListIsDefault(TObject& o, const TFieldInfo& f) {
  // Comparing masks instead would need DefaultInt to be in step with DefaultText; the text
  // comparison relies on DefaultText alone.
  return SetToListText(*f.Type, static_cast<uint32_t>(GetInt(o, f))) == f.DefaultText;
}
// Fills the HoldsDefault column of the composite kinds, so that callers can call it without a null
// test. Those kinds decide in their own save functions whether there is something to write.
bool NeverDefault(TObject&, const TFieldInfo&) { return false; }

// ---- declarations --------------------------------------------------------------------------------------

void DeclareEnum(TFieldInfo& f) {
  // The type is checked first because the range check below reads f.Type->Identifiers.
  // FieldDeclarationError throws, so the second check is not reached with a null or foreign type.
  if (f.Type == nullptr || f.Type->Kind != TTypeKind::tkEnumeration) FieldDeclarationError(f.Key, "not an enumeration");
  // DefaultInt is an index into the identifiers: with three members, 0 to 2 pass and 3 is refused.
  // ReadEnum falls back to this default, so it has to name a real member.
  if (f.DefaultInt < 0 || f.DefaultInt >= static_cast<int64_t>(f.Type->Identifiers.size()))
    FieldDeclarationError(f.Key, "default is no member of the enumeration");
}

// Shared by both set declarations. It must run before they use f.Type or its ElementType, since
// both are dereferenced without another test.
void CheckSetType(const TFieldInfo& f) {
  if (f.Type == nullptr || f.Type->Kind != TTypeKind::tkSet || f.Type->ElementType == nullptr)
    FieldDeclarationError(f.Key, "not a set type");
}

// Turns the declared default text, a comma-separated list of member keys, into the mask in
// f.DefaultInt. A misspelt key stops the declaration with an error naming the field.
void DeclareEnumSet(TFieldInfo& f) {
  CheckSetType(f);
  std::vector<std::string> keys;
  TRef<IStrings> parts = NewStrings();
  parts->SetCommaText(f.DefaultText);
  // Each key is looked up only to prove that it exists; the ordinal is thrown away, because
  // KeyListToSet builds the mask from the whole list afterwards.
  for (const std::string& key : StringsToVector(parts)) {
    int ordinal = 0;
    if (!EnumKeyToValue(*f.Type->ElementType, key, ordinal)) FieldDeclarationError(f.Key, "default names no member");
    keys.push_back(key);
  }
  // SetDefault and the loaders use this mask as the fallback and do not parse DefaultText again.
  f.DefaultInt = KeyListToSet(*f.Type, NewStrings(keys));
}

void DeclareEnumSetList(TFieldInfo& f) {
  CheckSetType(f);
  // Here the default text is in the list form that SetToListText writes, not a comma-separated
  // list of keys, so it takes a different parser from DeclareEnumSet.
  f.DefaultInt = ListTextToSet(*f.Type, f.DefaultText, 0);
}

// The opposite of DeclareEnumSet: it turns a mask into the comma text that function parses. The
// two must keep the same form, or a default set from a mask could not be declared again.
std::string EnumSetDefaultText(const TTypeInfo& iSetType, uint32_t iMask) {
  // SetToKeyList needs this output argument; its result is of no interest here.
  bool all = false;
  return SetToKeyList(iSetType, iMask, all)->GetCommaText();
}

// Gives the same form that SetListIsDefault compares with, so a field holding exactly iMask is
// recognised as being at its default.
std::string EnumSetListDefaultText(const TTypeInfo& iSetType, uint32_t iMask) {
  return SetToListText(iSetType, iMask);
}

// ---- text forms --------------------------------------------------------------------------------------

std::string StringText(TObject& o, const TFieldInfo& f) { return Text(o, f); }
// The field holds the plain password and only the stored text is encoded. ReadPassword is the
// counterpart, so the two have to change together.
std::string PasswordText(TObject& o, const TFieldInfo& f) { return EncodePasswordValue(Text(o, f)); }
// Writes plain decimal digits with an optional minus sign, which is the form ReadInteger accepts.
std::string IntegerText(TObject& o, const TFieldInfo& f) { return std::to_string(GetInt(o, f)); }
// The integer storage counts anything other than 0 as true, so the text is the same for 1 and for
// any other non-zero number.
std::string BooleanText(TObject& o, const TFieldInfo& f) { return BoolToTrueFalse(GetInt(o, f) != 0); }
std::string OnOffText(TObject& o, const TFieldInfo& f) { return OnOffToStr(GetInt(o, f) != 0); }
std::string FloatText(TObject& o, const TFieldInfo& f) {
  // A single-precision field is converted back to float first, so that only the digits it really
  // has are written. The float nearest to 0.1 is 0.10000000149 as a double, and formatting it as a
  // double could expose those extra digits.
  return f.Single ? SingleToStrGeneral(static_cast<float>(GetFloat(o, f))) : FloatToStrGeneral(GetFloat(o, f));
}
std::string DateTimeText(TObject& o, const TFieldInfo& f) { return DateTimeToISO(GetFloat(o, f), true); }
std::string TimeText(TObject& o, const TFieldInfo& f) { return TimeToISO(GetFloat(o, f)); }
std::string TimeValueText(TObject& o, const TFieldInfo& f) { return TimeValueToStr(kCompat3x, GetFloat(o, f)); }
std::string ColorText(TObject& o, const TFieldInfo& f) { return ColorToHTML(static_cast<TColor>(GetInt(o, f))); }
// EnumToConfig uses this too, so the configuration holds the same member key as the stored object.
std::string EnumText(TObject& o, const TFieldInfo& f) {
  return EnumValueToKey(*f.Type, static_cast<int>(GetInt(o, f)));
}
std::string SetListText(TObject& o, const TFieldInfo& f) {
  return SetToListText(*f.Type, static_cast<uint32_t>(GetInt(o, f)));
}
// Stands in the ToText column for kinds that have no single text form, so the column is not null
// in any row.
std::string NoText(TObject&, const TFieldInfo&) { return {}; }

// Texts from files may hold characters a saved file cannot carry: they are kept visible instead.
void ReadString(TObject& o, const TFieldInfo& f, std::string_view iText) {
  if (IsStorableText(iText))
    Text(o, f).assign(iText);
  else
    Text(o, f) = StorableText(std::string(iText));
}
// Decodes the form PasswordText writes. Unlike ReadString it does not pass the text through
// IsStorableText, since the stored form is the encoded one.
void ReadPassword(TObject& o, const TFieldInfo& f, std::string_view iText) {
  Text(o, f) = DecodePasswordValue(iText);
}
// Decimal only: "$" text is no integer of a stored object.
void ReadInteger(TObject& o, const TFieldInfo& f, std::string_view iText) {
  // Surrounding blanks are allowed, but a blank inside the number is not: " 12 " gives 12, while
  // "1 2" fails at the blank and gives the default.
  const std::string_view t = Trim(iText);
  int64_t value = 0;
  // Skips one leading sign. Empty text, or a sign alone, leaves no digits, so ok starts out false
  // and t[0] is not read below.
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  bool ok = i < t.size();
  for (size_t k = i; ok && k < t.size(); ++k) {
    ok = t[k] >= '0' && t[k] <= '9';
    if (ok) value = value * 10 + (t[k] - '0');
    // The limit is one above the largest int32_t because the sign is applied later: 2147483648
    // must survive the loop for "-2147483648" to be read. Stopping here also keeps value far from
    // the int64_t limit, however many digits follow.
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) ok = false;
  }
  if (ok && t[0] == '-') value = -value;
  // The final range check after the sign is applied: "-2147483648" passes, while "2147483648"
  // without a sign got through the loop but is refused here and gives the default.
  ok = ok && value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
  SetInt(o, f, ok ? value : f.DefaultInt);
}
void ReadBoolean(TObject& o, const TFieldInfo& f, std::string_view iText) {
  // Starts from the default, so text that matches none of the words below leaves the default in
  // place. The comparison is exact: "True" or " true" is not recognised.
  bool value = f.DefaultInt != 0;
  if (iText == "true" || iText == "on" || iText == "1") value = true;
  if (iText == "false" || iText == "off") value = false;
  SetInt(o, f, value);
}
void ReadOnOff(TObject& o, const TFieldInfo& f, std::string_view iText) {
  // The conversion receives the field's default as its fallback, in Boolean form because the field
  // is stored as an integer.
  SetInt(o, f, StrToOnOffDef(iText, f.DefaultInt != 0));
}
void ReadFloat(TObject& o, const TFieldInfo& f, std::string_view iText) {
  const double value = StrToFloatDefAnySeparator(iText, f.DefaultFloat);
  // Infinity and NaN are replaced by the default, so reading a file does not put a non-finite
  // number into the field.
  SetFloat(o, f, std::isfinite(value) ? value : f.DefaultFloat);
}
// Zero is written as empty text, so empty text reads back as zero.
void ReadDateTime(TObject& o, const TFieldInfo& f, std::string_view iText) {
  SetFloat(o, f, iText.empty() ? 0.0 : ISOToDateTime(iText, f.DefaultFloat));
}
void ReadTime(TObject& o, const TFieldInfo& f, std::string_view iText) {
  // Unlike ReadDateTime, this trims blanks and gives empty text no meaning of its own: it goes to
  // the conversion together with the default.
  SetFloat(o, f, ISOToTime(Trim(iText), f.DefaultFloat));
}
void ReadTimeValue(TObject& o, const TFieldInfo& f, std::string_view iText) {
  // Set before the call because StrToTimeValue may throw EConvertError. The assignment is then
  // skipped and the default is what reaches SetFloat, so one unreadable time does not abort
  // loading the object.
  double value = f.DefaultFloat;
  try {
    value = StrToTimeValue(kCompat3x, iText, f.DefaultFloat);
  } catch (const EConvertError&) {
  }
  SetFloat(o, f, std::isfinite(value) ? value : f.DefaultFloat);
}
// No colour is written as empty text.
void ReadColor(TObject& o, const TFieldInfo& f, std::string_view iText) {
  SetInt(o, f, iText.empty() ? clNone : HTMLToColor(iText, static_cast<TColor>(f.DefaultInt)));
}
void ReadEnum(TObject& o, const TFieldInfo& f, std::string_view iText) {
  // The output of the lookup counts only when EnumKeyToValue returns true. An unknown key, such as
  // a member this program does not have, gives the default.
  int value = 0;
  SetInt(o, f, EnumKeyToValue(*f.Type, iText, value) ? value : f.DefaultInt);
}
void ReadSetList(TObject& o, const TFieldInfo& f, std::string_view iText) {
  // The default mask is passed along as the fallback argument. DeclareEnumSetList must have
  // computed it by then.
  SetInt(o, f, ListTextToSet(*f.Type, std::string(iText), static_cast<uint32_t>(f.DefaultInt)));
}
// The counterpart of NoText: text offered to a composite kind is ignored and the field stays as it
// is.
void ReadNoText(TObject&, const TFieldInfo&, std::string_view) {}

// An element without text is a Boolean that is set.
void ReadBooleanElement(TObject& o, const TFieldInfo& f, std::string_view iText) {
  // An element such as <Key/> thus reads as true, whereas an empty attribute value goes straight
  // to ReadBoolean and gives the default.
  ReadBoolean(o, f, iText.empty() ? std::string_view("true") : iText);
}

// ---- value-tree numbers and booleans -------------------------------------------------------------------

void IntegerFromNumber(TObject& o, const TFieldInfo& f, double iValue) {
  // The range is tested before rounding, since converting a NaN or a huge double to an integer has
  // no defined result. Rounding cannot leave the range afterwards because both limits are whole
  // numbers. For example 42.6 becomes 43, and 3000000000 gives the default.
  SetInt(o, f,
         std::isfinite(iValue) && iValue >= std::numeric_limits<int32_t>::min() &&
                 iValue <= std::numeric_limits<int32_t>::max()
             ? static_cast<int64_t>(std::llround(iValue))
             : f.DefaultInt);
}
void FloatFromNumber(TObject& o, const TFieldInfo& f, double iValue) {
  // Shared by fkFloat and fkTimeValue, whose values are both saved as numbers by SaveFloatValue.
  SetFloat(o, f, std::isfinite(iValue) ? iValue : f.DefaultFloat);
}
// Stores 0 or 1, not the number itself, so a flag read from 5 holds 1 and compares equal to a
// default of true.
void FlagFromNumber(TObject& o, const TFieldInfo& f, double iValue) { SetInt(o, f, iValue != 0); }
void FlagFromBoolean(TObject& o, const TFieldInfo& f, bool iValue) { SetInt(o, f, iValue); }

// ---- XML -----------------------------------------------------------------------------------------------

// A scalar that differs from its default, as an attribute or a child element.
void SaveScalarXML(TObject& o, const TFieldInfo& f, TXMLTarget& ioTarget) {
  // Looks up the row by the field's kind again, which lets this one function serve all scalar
  // kinds: only HoldsDefault and ToText differ between them.
  const TFieldKindRow& row = FieldKindRow(f.Kind);
  // Leaving out defaults keeps files small, but it means that the loading side has to supply the
  // value when the key is absent.
  if (row.HoldsDefault(o, f)) return;
  if (f.XMLAttribute)
    ioTarget.Element->SetAttribute(f.Key, row.ToText(o, f));
  else
    AddTextChild(ioTarget.Element, f.Key, row.ToText(o, f));
}

void LoadScalarXML(TObject& o, const TFieldInfo& f, const TRef<ISXMLNode>&, const TXMLChildren& iChildren) {
  const TFieldKindRow& row = FieldKindRow(f.Kind);
  // The texts are read where the document holds them; the buffer takes only pieced-together texts.
  std::string buffer;
  // May point into the document or into buffer, so buffer is declared first and must stay
  // unchanged until the text has been read.
  std::string_view text;
  if (f.XMLAttribute) {
    if (iChildren.Attribute(f.Key, buffer, text))
      row.FromText(o, f, text);
    else if (f.Text)
      Text(o, f).clear();
    else
      row.SetDefault(o, f);
    return;
  }
  // Children are found by key, so the order of elements in the file does not matter.
  const int index = iChildren.IndexOf(f.Key);
  // An element holding elements where text belongs is an unreadable value.
  if (index < 0 || !iChildren.TextView(index, buffer, text)) {
    row.SetDefault(o, f);
    return;
  }
  // Goes through the element reader and not FromText, because a Boolean gives an empty element a
  // meaning of its own. For the other scalar kinds both columns hold the same function.
  row.FromElementText(o, f, text);
}

// Expands a mask into the keys of its members, for both the XML and the value-tree form. KeysToSet
// does the reverse, so saving and loading agree on the names.
std::vector<std::string> SetKeys(const TFieldInfo& f, uint32_t iMask) {
  bool all = false;
  return StringsToVector(SetToKeyList(*f.Type, iMask, all));
}

// The type behind f.Type must have passed CheckSetType, as it is dereferenced without a test.
uint32_t KeysToSet(const TFieldInfo& f, const std::vector<std::string>& iKeys) {
  return KeyListToSet(*f.Type, NewStrings(iKeys));
}

// One child per member: named after the member, or an ItemTag element with "Name" and "Value".
void SaveEnumSetXML(TObject& o, const TFieldInfo& f, TXMLTarget& ioTarget) {
  const uint32_t mask = static_cast<uint32_t>(GetInt(o, f));
  if (mask == 0) return;
  // The members go below one element named after the field, so that loading can tell them from the
  // other fields of the object.
  TRef<ISXMLNode> set = ioTarget.Element->AddChild(f.Key, {});
  for (const std::string& key : SetKeys(f, mask)) {
    if (f.ItemTag.empty()) {
      AddTextChild(set, key, {});
    } else {
      TRef<ISXMLNode> item = set->AddChild(f.ItemTag, {});
      item->SetAttribute("Name", key);
      item->SetAttribute("Value", "on");
    }
  }
}

void LoadEnumSetXML(TObject& o, const TFieldInfo& f, const TRef<ISXMLNode>&, const TXMLChildren& iChildren) {
  // Only an absent element gives the default mask. An element that is present but names no members
  // leads to an empty key list instead.
  const int index = iChildren.IndexOf(f.Key);
  if (index < 0) {
    SetInt(o, f, f.DefaultInt);
    return;
  }
  std::vector<std::string> keys;
  // A second child index over the set's own element. It is built from the outer index and a
  // position, which is why the code needs IndexOf here and not Find.
  const TXMLChildren members(iChildren, index);
  for (int i = 0; i < members.Count(); ++i) {
    if (f.ItemTag.empty()) {
      keys.emplace_back(members.Name(i));
    } else if (members.Name(i) == f.ItemTag) {
      // An item without a "Name" gives empty text and is skipped, so it does not reach KeysToSet
      // as an empty key. Children with a different tag are passed over as well.
      std::string key = members.Node(i)->GetAttribute("Name");
      if (!key.empty()) keys.push_back(std::move(key));
    }
  }
  SetInt(o, f, KeysToSet(f, keys));
}

void SaveStringsXML(TObject& o, const TFieldInfo& f, TXMLTarget& ioTarget) {
  TRef<IStrings> list(Strings(o, f));
  // An absent list and an empty one are both written as nothing; LoadListXML clears the list when
  // it finds no element, so emptiness survives the round trip.
  if (!list || list->GetCount() == 0) return;
  ioTarget.Element->AppendChild(list->SaveToXML(ioTarget.Document(), f.Key, f.ItemTag));
}

void SaveStringsMapXML(TObject& o, const TFieldInfo& f, TXMLTarget& ioTarget) {
  TRef<IStrings> list(Strings(o, f));
  if (!list || list->GetCount() == 0) return;
  // Unlike SaveStringsXML, the list writes itself into the parent element and returns no node to
  // append. The tags and UseAttributes must be the same ones LoadListXML passes to LoadMapFromXML.
  list->SaveMapIntoXML(ioTarget.Element, f.Key, f.ItemTag, f.NameTag, f.ValueTag, f.UseAttributes);
}

void LoadListXML(TObject& o, const TFieldInfo& f, const TRef<ISXMLNode>&, const TXMLChildren& iChildren) {
  // One loader serves both list kinds, and f.Kind selects the call below. The list itself is
  // filled in place, because it belongs to the object and others may hold a reference to it.
  IStrings* list = Strings(o, f);
  if (list == nullptr) return;
  TRef<ISXMLNode> node = iChildren.Find(f.Key);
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
}

void SaveObjectXML(TObject& o, const TFieldInfo& f, TXMLTarget& ioTarget) {
  TRef<ISerializable> nested(Nested(o, f));
  // An on-demand part that was not made yet is skipped without making it, so saving an object does
  // not change it.
  if (!nested || (f.OmitIfEmpty && nested->IsEmpty())) return;
  // The nested object saves itself under the field's key instead of its own name, and gets the
  // same filter as its owner.
  TRef<ISXMLNode> node = nested->SaveAsXMLRenamed(ioTarget.Document(), f.Key, ioTarget.Filter);
  // A node without children is not attached. Loading then finds no node and clears the nested
  // object.
  if (node->GetChildNodes()->GetCount() > 0) ioTarget.Element->AppendChild(node);
}

void LoadObjectXML(TObject& o, const TFieldInfo& f, const TRef<ISXMLNode>&, const TXMLChildren& iChildren) {
  TRef<ISXMLNode> node = iChildren.Find(f.Key);
  if (node) {
    // Only data that is really present makes an on-demand part. The branch below asks Nested,
    // which makes nothing, so an absent part stays absent when the file has no element for it.
    if (ISerializable* nested = MadeNested(o, f)) nested->LoadFromXML(node);
  } else if (ISerializable* nested = Nested(o, f)) {
    nested->Clear();
  }
}

// ---- value trees -------------------------------------------------------------------------------------

// Numbers and booleans where the kind has them, text otherwise; only values that differ from the default.
void SaveTextValue(TObject& o, const TFieldInfo& f, IPersistentObject& ioObject) {
  // Used by kinds without a number or Boolean form in the value tree, such as text, dates, colours
  // and enumerations. The text is the same as in XML, so one reader serves both.
  const TFieldKindRow& row = FieldKindRow(f.Kind);
  if (!row.HoldsDefault(o, f)) ioObject.SetString(f.Key, row.ToText(o, f));
}
void SaveIntegerValue(TObject& o, const TFieldInfo& f, IPersistentObject& ioObject) {
  // A double holds any 32-bit integer exactly, so nothing is lost on the way to IntegerFromNumber.
  if (!IntIsDefault(o, f)) ioObject.SetNumber(f.Key, static_cast<double>(GetInt(o, f)));
}
void SaveFloatValue(TObject& o, const TFieldInfo& f, IPersistentObject& ioObject) {
  // Writes the number itself and not its text form. For fkTimeValue this means the value tree
  // holds a number where XML holds text; LoadScalarValue accepts either.
  if (!FloatIsDefault(o, f)) ioObject.SetNumber(f.Key, GetFloat(o, f));
}
void SaveFlagValue(TObject& o, const TFieldInfo& f, IPersistentObject& ioObject) {
  if (!IntIsDefault(o, f)) ioObject.SetBoolean(f.Key, GetInt(o, f) != 0);
}

// A string reads through the text form; a number or boolean only where the kind takes one.
void LoadScalarValue(TObject& o, const TFieldInfo& f, const TRef<IPersistentStorage>& iMember) {
  const TFieldKindRow& row = FieldKindRow(f.Kind);
  // A missing member is treated like a null one, and both end in SetDefault at the bottom.
  const TPersistentType type = iMember ? iMember->GetType() : TPersistentType::ptNull;
  // The member is read where it is, without a reference of its own (the caller holds one); a
  // value of another implementation goes through its own conversions.
  if (type == TPersistentType::ptString) {
    auto* text = InterfaceCast<IPersistentString>(iMember.Get());
    row.FromText(o, f, text ? text->GetValue() : iMember->AsString()->GetValue());
  } else if (type == TPersistentType::ptNumber && row.FromNumber) {
    // Reached only when the row has a FromNumber function. A number found for an enumeration or a
    // colour therefore gives the default and is not taken as an ordinal or a raw value.
    auto* number = InterfaceCast<IPersistentNumber>(iMember.Get());
    row.FromNumber(o, f, number ? number->GetValue() : iMember->AsNumber()->GetValue());
  } else if (type == TPersistentType::ptBoolean && row.FromBoolean) {
    auto* flag = InterfaceCast<IPersistentBoolean>(iMember.Get());
    row.FromBoolean(o, f, flag ? flag->GetValue() : iMember->AsBoolean()->GetValue());
  } else
    row.SetDefault(o, f);
}

void SaveEnumSetValue(TObject& o, const TFieldInfo& f, IPersistentObject& ioObject) {
  // The bits are taken as an unsigned 32-bit mask, the form the set functions expect, although the
  // accessor delivers a signed 64-bit number.
  const uint32_t mask = static_cast<uint32_t>(GetInt(o, f));
  if (mask == 0) return;
  TRef<IPersistentArray> array = ioObject.CreateArray(f.Key);
  for (const std::string& key : SetKeys(f, mask)) array->AddString(key);
}

void LoadEnumSetValue(TObject& o, const TFieldInfo& f, const TRef<IPersistentStorage>& iMember) {
  // A missing member or one of another type gives the default mask. An empty array is a real
  // value: it goes through the loop without adding keys.
  if (!iMember || iMember->GetType() != TPersistentType::ptArray) {
    SetInt(o, f, f.DefaultInt);
    return;
  }
  TRef<IPersistentArray> array = iMember->AsArray();
  std::vector<std::string> keys;
  for (int i = 0; i < array->GetCount(); ++i)
    if (TRef<IPersistentString> key = Supports<IPersistentString>(array->GetItem(i))) keys.push_back(key->GetValue());
  // The mask is built in one step from all keys and replaces the old one, so members that were set
  // before the load do not linger.
  SetInt(o, f, KeysToSet(f, keys));
}

void SaveStringsValue(TObject& o, const TFieldInfo& f, IPersistentObject& ioObject) {
  TRef<IStrings> list(Strings(o, f));
  if (list && list->GetCount() > 0) ioObject.SetValue(f.Key, list->Save());
}

// Lines without a name are left out, as the XML form leaves them out.
void SaveStringsMapValue(TObject& o, const TFieldInfo& f, IPersistentObject& ioObject) {
  TRef<IStrings> list(Strings(o, f));
  if (!list || list->GetCount() == 0) return;
  // SaveMap may hold an entry under the empty name, which is removed before the map is stored. A
  // list with only such lines is stored as an empty object, and LoadListValue clears the list for
  // that.
  TRef<IPersistentObject> map = list->SaveMap();
  map->DeleteValue("");
  ioObject.SetObject(f.Key, map);
}

// Only string items count; anything else in the member is an unreadable value.
void LoadListValue(TObject& o, const TFieldInfo& f, const TRef<IPersistentStorage>& iMember) {
  IStrings* list = Strings(o, f);
  if (list == nullptr) return;
  const TPersistentType type = iMember ? iMember->GetType() : TPersistentType::ptNull;
  // The two list kinds are told apart by the type of the member: an array holds lines and an
  // object holds name and value pairs. The wrong one of the two is not converted but empties the
  // list.
  const TPersistentType wanted = f.Kind == K::fkStrings ? TPersistentType::ptArray : TPersistentType::ptObject;
  if (type != wanted) {
    list->Clear();
    return;
  }
  // An empty member (most lists of most objects) empties the list without building lines first.
  TRef<IPersistentArray> array = f.Kind == K::fkStrings ? iMember->AsArray() : nullptr;
  // Exactly one of array and map is set from here on, depending on the kind. The code below relies
  // on this when it tests only array and uses map otherwise.
  TRef<IPersistentObject> map = f.Kind == K::fkStrings ? nullptr : iMember->AsObject();
  if ((array ? array->GetCount() : map->GetCount()) == 0) {
    list->Clear();
    return;
  }
  // The lines are gathered in a separate list and handed over with one Assign, so the object's
  // list is not seen half filled and its old lines are replaced as a whole.
  TRef<IStrings> lines = NewStrings();
  if (array) {
    for (int i = 0; i < array->GetCount(); ++i)
      if (TRef<IPersistentString> s = Supports<IPersistentString>(array->GetItem(i))) lines->Add(s->GetValue());
  } else if (const auto* object = dynamic_cast<const TPersistentObject*>(map.Get())) {
    // A member without a name is dropped, as an XML item without one is.
    object->ForEachValue([&](const std::string& iName, IPersistentStorage* iValue) {
      if (auto* s = InterfaceCast<IPersistentString>(iValue); s && !iName.empty()) lines->SetValue(iName, s->GetValue());
    });
  } else {
    // The general path for other implementations of IPersistentObject, which offer no ForEachValue
    // here: it asks for the names and then looks up each value. Both paths apply the same two
    // conditions, so they must be changed together.
    const TRef<IStrings> names = map->GetNames();
    for (int i = 0; i < names->GetCount(); ++i) {
      const std::string name = names->GetItem(i);
      if (TRef<IPersistentString> s = Supports<IPersistentString>(map->GetValue(name)); s && !name.empty())
        lines->SetValue(name, s->GetValue());
    }
  }
  list->Assign(lines);
}

void SaveObjectValue(TObject& o, const TFieldInfo& f, IPersistentObject& ioObject) {
  // Holds a reference while the object saves itself. As in SaveObjectXML, an absent part is
  // skipped and an empty one is skipped only when the field asks for it with OmitIfEmpty.
  TRef<ISerializable> nested(Nested(o, f));
  if (!nested || (f.OmitIfEmpty && nested->IsEmpty())) return;
  ioObject.SetValue(f.Key, nested->Save(0));
}

void LoadObjectValue(TObject& o, const TFieldInfo& f, const TRef<IPersistentStorage>& iMember) {
  if (iMember && iMember->GetType() == TPersistentType::ptObject) {
    // A member of type object is what makes an on-demand part. For any other type, or no member,
    // an existing part is cleared and an absent one is not made.
    if (ISerializable* nested = MadeNested(o, f)) nested->Load(iMember);
  } else if (ISerializable* nested = Nested(o, f)) {
    nested->Clear();
  }
}

// ---- copying ---------------------------------------------------------------------------------------------

void AssignText(TObject& o, const TFieldInfo& f, TObject& iSource, bool) { Text(o, f) = Text(iSource, f); }
// The same field description reads the source and writes the target, so both objects must have the
// field that f describes.
void AssignFloat(TObject& o, const TFieldInfo& f, TObject& iSource, bool) { SetFloat(o, f, GetFloat(iSource, f)); }
// Copies the stored number as it is, so it serves flags, colours, ordinals and masks alike,
// without a check against the type.
void AssignInt(TObject& o, const TFieldInfo& f, TObject& iSource, bool) { SetInt(o, f, GetInt(iSource, f)); }

// Copies the lines into the target's own list, so that the two objects do not end up sharing one
// list. A source without a list empties the target's.
void AssignList(TObject& o, const TFieldInfo& f, TObject& iSource, bool) {
  IStrings* target = Strings(o, f);
  TRef<IStrings> from(Strings(iSource, f));
  if (target == nullptr) return;
  if (from)
    target->Assign(from);
  else
    target->Clear();
}

// An absent on-demand part of the source counts as empty: the target's is cleared, or stays absent.
void AssignObject(TObject& o, const TFieldInfo& f, TObject& iSource, bool iCopy) {
  TRef<ISerializable> from(Nested(iSource, f));
  ISerializable* target = Nested(o, f);
  if (!from) {
    // Only on-demand parts are cleared here: for them an absent object means an empty one. A part
    // that is not on demand keeps its content when the source has none.
    if (target != nullptr && f.OnDemand) target->Clear();
    return;
  }
  if (target == nullptr) {
    // An empty source does not make the target's part, so copying an object does not fill it with
    // empty on-demand parts. Only content worth copying gets past this line.
    if (from->IsEmpty()) return;
    target = MadeNested(o, f);
    if (target == nullptr) return;
  }
  // iCopy only selects which of the nested object's two copy methods is called, so the caller's
  // choice carries on down to the nested levels.
  if (iCopy)
    target->AssignCopy(from);
  else
    target->Assign(from);
}

// ---- access by key -----------------------------------------------------------------------------------------

Variant GetText(TObject& o, const TFieldInfo& f) { return Variant(Text(o, f)); }
Variant GetInt32(TObject& o, const TFieldInfo& f) { return Variant(static_cast<int32_t>(GetInt(o, f))); }
// Gives a real Boolean variant, so callers see true or false and not the stored number.
Variant GetFlag(TObject& o, const TFieldInfo& f) { return Variant(GetInt(o, f) != 0); }
// An enumeration is handed out as its ordinal and not as its key; SetOrdinal takes the same form
// back.
Variant GetOrdinal(TObject& o, const TFieldInfo& f) { return Variant(static_cast<int64_t>(GetInt(o, f))); }
Variant GetMask(TObject& o, const TFieldInfo& f) { return Variant(static_cast<uint32_t>(GetInt(o, f))); }
Variant GetDouble(TObject& o, const TFieldInfo& f) { return Variant(GetFloat(o, f)); }
// Marks the number as a date in the variant, where GetDouble gives a plain floating-point one.
// SetDateTime reads it back with AsDateTime.
Variant GetDateTime(TObject& o, const TFieldInfo& f) { return Variant::DateTime(GetFloat(o, f)); }
Variant GetList(TObject& o, const TFieldInfo& f) { return Variant(TRef<IStrings>(Strings(o, f))); }
// Reading an on-demand part by key makes it, so that the caller gets an object to work with. The
// savers use Nested instead because they must not have this effect.
Variant GetObject(TObject& o, const TFieldInfo& f) { return Variant(TRef<ISerializable>(MadeNested(o, f))); }

// Integer-like fields change only when the stored number differs.
bool ChangeInt(TObject& o, const TFieldInfo& f, int64_t iValue) {
  // The result tells the caller whether the field really changed. The functions that set a field
  // by key follow the same rule, and an equal value is not written again.
  if (GetInt(o, f) == iValue) return false;
  SetInt(o, f, iValue);
  return true;
}
bool ChangeFloat(TObject& o, const TFieldInfo& f, double iValue) {
  // An exact comparison: the smallest difference counts as a change.
  if (GetFloat(o, f) == iValue) return false;
  SetFloat(o, f, iValue);
  return true;
}

bool SetText(TObject& o, const TFieldInfo& f, const Variant& iValue) {
  std::string value = iValue.AsString();
  if (Text(o, f) == value) return false;
  Text(o, f) = std::move(value);
  return true;
}
bool SetDouble(TObject& o, const TFieldInfo& f, const Variant& iValue) { return ChangeFloat(o, f, iValue.AsDouble()); }
bool SetDateTime(TObject& o, const TFieldInfo& f, const Variant& iValue) {
  return ChangeFloat(o, f, iValue.AsDateTime());
}
bool SetFlag(TObject& o, const TFieldInfo& f, const Variant& iValue) {
  // A Boolean variant is taken as it is; anything else is converted to a number, and any non-zero
  // number counts as true, so 0.5 does too.
  const bool value = iValue.Type() == TVarType::Boolean ? iValue.AsBoolean() : iValue.AsDouble() != 0;
  // Compares truth values and not numbers: a field that holds 5 already counts as true, so setting
  // true reports no change and leaves the 5 there.
  if ((GetInt(o, f) != 0) == value) return false;
  SetInt(o, f, value);
  return true;
}
bool SetOrdinal(TObject& o, const TFieldInfo& f, const Variant& iValue) {
  const int64_t value = iValue.AsInt64();
  // Unlike ReadEnum, which falls back to the default for unreadable files, setting by key refuses
  // a bad value with an exception. With three members, 3 and -1 both throw and the field keeps its
  // value.
  if (value < 0 || value >= static_cast<int64_t>(f.Type->Identifiers.size()))
    throw ERangeError(Format("Value %lld is no member of %s", static_cast<long long>(value), f.Type->Name.c_str()));
  return ChangeInt(o, f, value);
}
bool SetMask(TObject& o, const TFieldInfo& f, const Variant& iValue) { return ChangeInt(o, f, iValue.AsUInt32()); }
bool SetInt32(TObject& o, const TFieldInfo& f, const Variant& iValue) { return ChangeInt(o, f, iValue.AsInt32()); }
// Lists and nested objects belong to their owner: their content is copied, the reference stays.
bool SetList(TObject& o, const TFieldInfo& f, const Variant& iValue) {
  TRef<IStrings> value = Supports<IStrings>(iValue.AsInterface());
  // A null variant stands for an empty list. This has to come before the test below, which would
  // otherwise refuse it as not being a list.
  if (iValue.IsNull()) value = NewStrings();
  if (!value) throw EIntfCastError(Format("Field %s takes a string list", f.Key.c_str()));
  IStrings* target = Strings(o, f);
  // Setting a field to the very list it already holds is no change, and returning here also keeps
  // the list from being assigned to itself.
  if (target == nullptr || target == value.Get()) return false;
  // Compares line by line in order, so the same lines in another order count as a change.
  if (StringsToVector(TRef<IStrings>(target)) == StringsToVector(value)) return false;
  target->Assign(value);
  return true;
}
bool SetObject(TObject& o, const TFieldInfo& f, const Variant& iValue) {
  TRef<ISerializable> value = Supports<ISerializable>(iValue.AsInterface());
  // There is no counterpart to the null case of SetList: a value that yields no serializable
  // object throws, and the nested object is not touched or made.
  if (!value) throw EIntfCastError(Format("Field %s takes a serializable object", f.Key.c_str()));
  ISerializable* target = MadeNested(o, f);
  if (target == nullptr || target == value.Get()) return false;
  // The comparison is left to the nested object. Only a real difference leads to Assign and to a
  // result of true.
  if (target->Equals(value)) return false;
  target->Assign(value);
  return true;
}

// ---- configuration values -----------------------------------------------------------------------------------

void StringToConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) { v.WriteString(f.Key, Text(o, f)); }
void PasswordToConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) { v.WritePassword(f.Key, Text(o, f)); }
void IntegerToConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  v.WriteInteger(f.Key, static_cast<int32_t>(GetInt(o, f)));
}
void FloatToConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  // The configuration stores single precision only, so digits beyond float are not carried there.
  // FloatFromConfig makes up for this when it compares.
  v.WriteFloat(f.Key, static_cast<float>(GetFloat(o, f)));
}
void FlagToConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) { v.WriteOnOff(f.Key, GetInt(o, f) != 0); }
void ColorToConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  v.WriteColor(f.Key, static_cast<TColor>(GetInt(o, f)));
}
void EnumToConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) { v.WriteString(f.Key, EnumText(o, f)); }
void EnumSetToConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  // Writes one value per member and not one under f.Key, which is why EnumSetFromConfig does not
  // test Missing.
  SetToConfigValues(*f.Type, static_cast<uint32_t>(GetInt(o, f)), TRef<IConfigValues>(&v));
}
void SetListToConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) { v.WriteString(f.Key, SetListText(o, f)); }
void DateTimeToConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) { v.WriteString(f.Key, DateTimeText(o, f)); }
void TimeToConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) { v.WriteString(f.Key, TimeText(o, f)); }
void TimeValueToConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  // Passes the same form flag as TimeValueFromConfig, so what is written here can be read there.
  v.WriteString(f.Key, TimeValueToStr(false, GetFloat(o, f)));
}
// Lists and nested objects use this in both configuration columns: they are neither written to nor
// read from configuration values.
void NoConfig(TObject&, const TFieldInfo&, IConfigValues&) {}

// A value missing from the set leaves the field as it is; the readers take the current value as
// their default.
bool Missing(const TFieldInfo& f, IConfigValues& v) { return v.IndexOfName(f.Key) < 0; }

void StringFromConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  // The empty default has no effect, as the value is known to exist. A value that is present but
  // empty therefore clears the text.
  if (!Missing(f, v)) Text(o, f) = v.ReadString(f.Key, "");
}
void PasswordFromConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  if (!Missing(f, v)) Text(o, f) = v.ReadPassword(f.Key, Text(o, f));
}
void IntegerFromConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  if (!Missing(f, v)) SetInt(o, f, v.ReadInteger(f.Key, static_cast<int32_t>(GetInt(o, f))));
}
void FloatFromConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  if (Missing(f, v)) return;
  // The current value is rounded to float before comparing, because the configuration holds only
  // float. If the field is the double 0.1 and 0.1 comes back as float, both sides are equal and
  // the field keeps its double instead of becoming 0.10000000149.
  const float current = static_cast<float>(GetFloat(o, f));
  const float value = v.ReadFloat(f.Key, current);
  if (value != current && std::isfinite(value)) SetFloat(o, f, value);
}
void FlagFromConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  if (!Missing(f, v)) SetInt(o, f, v.ReadOnOff(f.Key, GetInt(o, f) != 0));
}
void ColorFromConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  if (!Missing(f, v)) SetInt(o, f, v.ReadColor(f.Key, static_cast<TColor>(GetInt(o, f))));
}
// An enumeration reads its default's key when the value is missing.
void EnumFromConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  // Here the fallback is the declared default and not the current value, so a missing value resets
  // the field. A value that is present but names no member makes the lookup fail and leaves the
  // field alone.
  const std::string key = v.ReadString(f.Key, EnumValueToKey(*f.Type, static_cast<int>(f.DefaultInt)));
  int value = 0;
  if (EnumKeyToValue(*f.Type, key, value)) SetInt(o, f, value);
}
// A set is one on/off value per member, each missing one keeping the member's current state.
void EnumSetFromConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  SetInt(o, f, SetFromConfigValues(*f.Type, TRef<IConfigValues>(&v), static_cast<uint32_t>(GetInt(o, f))));
}
void SetListFromConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  // The mask in the field is passed as the fallback, where ReadSetList passes the default mask.
  if (!Missing(f, v)) SetInt(o, f, ListTextToSet(*f.Type, v.ReadString(f.Key, ""), static_cast<uint32_t>(GetInt(o, f))));
}
// Zero is written as empty text.
void DateTimeFromConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  if (Missing(f, v)) return;
  const std::string text = v.ReadString(f.Key, "");
  // Text that is not empty is converted with the current value as the fallback, where ReadDateTime
  // uses the declared default.
  SetFloat(o, f, text.empty() ? 0.0 : ISOToDateTime(text, GetFloat(o, f)));
}
void TimeFromConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  if (!Missing(f, v)) SetFloat(o, f, ISOToTime(v.ReadString(f.Key, ""), GetFloat(o, f)));
}
void TimeValueFromConfig(TObject& o, const TFieldInfo& f, IConfigValues& v) {
  if (Missing(f, v)) return;
  double value = GetFloat(o, f);
  try {
    // If the conversion throws, value still holds the current number, so the field is set to what
    // it already has.
    value = StrToTimeValue(false, v.ReadString(f.Key, ""), value);
  } catch (const EConvertError&) {
  }
  if (std::isfinite(value)) SetFloat(o, f, value);
}

// ---- the table -------------------------------------------------------------------------------------------

// The columns shared by every row of a scalar kind.
constexpr TFieldKindRow Scalar(void (*iSetDefault)(TObject&, const TFieldInfo&),
                               bool (*iHoldsDefault)(TObject&, const TFieldInfo&),
                               std::string (*iToText)(TObject&, const TFieldInfo&),
                               void (*iFromText)(TObject&, const TFieldInfo&, std::string_view),
                               void (*iSaveValue)(TObject&, const TFieldInfo&, IPersistentObject&),
                               void (*iAssign)(TObject&, const TFieldInfo&, TObject&, bool),
                               Variant (*iGetField)(TObject&, const TFieldInfo&),
                               bool (*iSetField)(TObject&, const TFieldInfo&, const Variant&),
                               void (*iToConfig)(TObject&, const TFieldInfo&, IConfigValues&),
                               void (*iFromConfig)(TObject&, const TFieldInfo&, IConfigValues&)) {
  // The empty braces set all columns to null first. Declare, SetDefaultText, FromNumber and
  // FromBoolean stay null unless a row fills them in; LoadScalarValue tests the last two before
  // calling them.
  TFieldKindRow row{};
  row.Scalar = true;
  row.SetDefault = iSetDefault;
  row.HoldsDefault = iHoldsDefault;
  row.ToText = iToText;
  row.FromText = iFromText;
  // Element text is read like attribute text unless a row replaces this column, as fkBoolean does.
  row.FromElementText = iFromText;
  row.SaveXML = SaveScalarXML;
  row.LoadXML = LoadScalarXML;
  row.SaveValue = iSaveValue;
  row.LoadValue = LoadScalarValue;
  row.Assign = iAssign;
  row.GetField = iGetField;
  row.SetField = iSetField;
  row.ToConfig = iToConfig;
  row.FromConfig = iFromConfig;
  return row;
}

// Takes a finished row by value, lets iChange alter single columns and returns the result. This
// keeps the exceptions of a kind beside its row while the whole table can still be built at
// compile time.
template <class F>
constexpr TFieldKindRow With(TFieldKindRow iRow, F iChange) {
  iChange(iRow);
  return iRow;
}

// The columns shared by the kinds that are not scalars (sets of members, lists, nested objects).
constexpr TFieldKindRow Composite(void (*iSetDefault)(TObject&, const TFieldInfo&),
                                  void (*iSaveXML)(TObject&, const TFieldInfo&, TXMLTarget&),
                                  void (*iLoadXML)(TObject&, const TFieldInfo&, const TRef<ISXMLNode>&,
                                                   const TXMLChildren&),
                                  void (*iSaveValue)(TObject&, const TFieldInfo&, IPersistentObject&),
                                  void (*iLoadValue)(TObject&, const TFieldInfo&, const TRef<IPersistentStorage>&),
                                  void (*iAssign)(TObject&, const TFieldInfo&, TObject&, bool),
                                  Variant (*iGetField)(TObject&, const TFieldInfo&),
                                  bool (*iSetField)(TObject&, const TFieldInfo&, const Variant&),
                                  void (*iToConfig)(TObject&, const TFieldInfo&, IConfigValues&),
                                  void (*iFromConfig)(TObject&, const TFieldInfo&, IConfigValues&)) {
  TFieldKindRow row{};
  row.Scalar = false;
  row.SetDefault = iSetDefault;
  // The text columns of these kinds get functions that do nothing instead of null, so code that
  // walks over all fields need not ask whether a row is a scalar.
  row.HoldsDefault = NeverDefault;
  row.ToText = NoText;
  row.FromText = ReadNoText;
  row.FromElementText = ReadNoText;
  row.SaveXML = iSaveXML;
  row.LoadXML = iLoadXML;
  row.SaveValue = iSaveValue;
  row.LoadValue = iLoadValue;
  row.Assign = iAssign;
  row.GetField = iGetField;
  row.SetField = iSetField;
  row.ToConfig = iToConfig;
  row.FromConfig = iFromConfig;
  return row;
}

// One row per TFieldKind, in the order of its members.
constexpr TFieldKindRow kRows[] = {
    // fkString
    Scalar(DefaultText, TextIsDefault, StringText, ReadString, SaveTextValue, AssignText, GetText, SetText,
           StringToConfig, StringFromConfig),
    // fkInteger
    With(Scalar(DefaultInt, IntIsDefault, IntegerText, ReadInteger, SaveIntegerValue, AssignInt, GetInt32, SetInt32,
                IntegerToConfig, IntegerFromConfig),
         [](TFieldKindRow& r) { r.FromNumber = IntegerFromNumber; }),
    // fkBoolean
    With(Scalar(DefaultInt, IntIsDefault, BooleanText, ReadBoolean, SaveFlagValue, AssignInt, GetFlag, SetFlag,
                FlagToConfig, FlagFromConfig),
         [](TFieldKindRow& r) {
           // Must be set here, after Scalar has put ReadBoolean into the column. fkOnOff has no
           // such line, so an empty element goes to ReadOnOff there.
           r.FromElementText = ReadBooleanElement;
           r.FromNumber = FlagFromNumber;
           r.FromBoolean = FlagFromBoolean;
         }),
    // fkOnOff
    With(Scalar(DefaultInt, IntIsDefault, OnOffText, ReadOnOff, SaveFlagValue, AssignInt, GetFlag, SetFlag,
                FlagToConfig, FlagFromConfig),
         [](TFieldKindRow& r) {
           r.FromNumber = FlagFromNumber;
           r.FromBoolean = FlagFromBoolean;
         }),
    // fkFloat
    With(Scalar(DefaultFloat, FloatIsDefault, FloatText, ReadFloat, SaveFloatValue, AssignFloat, GetDouble, SetDouble,
                FloatToConfig, FloatFromConfig),
         [](TFieldKindRow& r) { r.FromNumber = FloatFromNumber; }),
    // fkDateTime
    Scalar(DefaultFloat, FloatIsDefault, DateTimeText, ReadDateTime, SaveTextValue, AssignFloat, GetDateTime,
           SetDateTime, DateTimeToConfig, DateTimeFromConfig),
    // fkTime
    Scalar(DefaultFloat, FloatIsDefault, TimeText, ReadTime, SaveTextValue, AssignFloat, GetDateTime, SetDateTime,
           TimeToConfig, TimeFromConfig),
    // fkTimeValue
    With(Scalar(DefaultFloat, FloatIsDefault, TimeValueText, ReadTimeValue, SaveFloatValue, AssignFloat, GetDouble,
                SetDouble, TimeValueToConfig, TimeValueFromConfig),
         [](TFieldKindRow& r) { r.FromNumber = FloatFromNumber; }),
    // fkColor
    Scalar(DefaultInt, IntIsDefault, ColorText, ReadColor, SaveTextValue, AssignInt, GetInt32, SetInt32, ColorToConfig,
           ColorFromConfig),
    // fkEnum
    With(Scalar(DefaultInt, IntIsDefault, EnumText, ReadEnum, SaveTextValue, AssignInt, GetOrdinal, SetOrdinal,
                EnumToConfig, EnumFromConfig),
         [](TFieldKindRow& r) { r.Declare = DeclareEnum; }),
    // fkEnumSet
    With(Composite(DefaultInt, SaveEnumSetXML, LoadEnumSetXML, SaveEnumSetValue, LoadEnumSetValue, AssignInt, GetMask,
                   SetMask, EnumSetToConfig, EnumSetFromConfig),
         [](TFieldKindRow& r) {
           // Declare and SetDefaultText belong together: one turns the default text into a mask
           // and the other turns a mask into that text. The pair for fkEnumSetList uses the list
           // form instead.
           r.Declare = DeclareEnumSet;
           r.SetDefaultText = EnumSetDefaultText;
         }),
    // fkEnumSetList
    With(Scalar(DefaultInt, SetListIsDefault, SetListText, ReadSetList, SaveTextValue, AssignInt, GetMask, SetMask,
                SetListToConfig, SetListFromConfig),
         [](TFieldKindRow& r) {
           r.Declare = DeclareEnumSetList;
           r.SetDefaultText = EnumSetListDefaultText;
         }),
    // fkPassword
    Scalar(DefaultText, TextIsDefault, PasswordText, ReadPassword, SaveTextValue, AssignText, GetText, SetText,
           PasswordToConfig, PasswordFromConfig),
    // fkStrings
    Composite(NoDefault, SaveStringsXML, LoadListXML, SaveStringsValue, LoadListValue, AssignList, GetList, SetList,
              NoConfig, NoConfig),
    // fkStringsMap
    Composite(NoDefault, SaveStringsMapXML, LoadListXML, SaveStringsMapValue, LoadListValue, AssignList, GetList,
              SetList, NoConfig, NoConfig),
    // fkObject
    Composite(NoDefault, SaveObjectXML, LoadObjectXML, SaveObjectValue, LoadObjectValue, AssignObject, GetObject,
              SetObject, NoConfig, NoConfig),
};

// Catches a kind added before fkObject without a row, as long as fkObject stays the last member.
// It compares only the counts: two rows in the wrong order still compile, and each kind would then
// use the functions of the other.
static_assert(std::size(kRows) == static_cast<size_t>(TFieldKind::fkObject) + 1, "one row per field kind");

}  // namespace

// The kind's number is the index into the table, without a range check, so iKind must be a
// declared member. The returned row is a constant that lives as long as the program, and callers
// may keep the reference.
const TFieldKindRow& FieldKindRow(TFieldKind iKind) { return kRows[static_cast<size_t>(iKind)]; }

// Does not return: it throws, and the Declare functions rely on that when they go on to use a type
// they have just checked. The message names the field's key, so the faulty declaration can be
// found.
void FieldDeclarationError(const std::string& iKey, const char* iWhat) {
  throw EAssertionFailed(Format("Stored field \"%s\": %s", iKey.c_str(), iWhat));
}

}  // namespace tarvok
