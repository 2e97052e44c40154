// Configuration value lists, their text forms, and enumeration and set keys by type description.
#include "classes/config_values.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "classes/enums.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/ini_reader.h"
#include "platform/regexpr.h"

namespace tarvok {

// ---- text forms ----------------------------------------------------------------------------------

int32_t ConfigTextToInteger(const std::string& iText, int32_t iDefault) {
  // Returned before the sign test, which reads the first character.
  if (iText.empty()) return iDefault;
  // The text functions know "$" only; "0x" is the other hexadecimal mark files carry.
  const size_t sign = (iText[0] == '+' || iText[0] == '-') ? 1 : 0;
  // At least one character must follow the mark: "-0x1F" becomes "-$1F", while a bare "0x" goes on
  // unchanged and is judged by StrToIntSafe.
  if (iText.size() > sign + 2 && iText[sign] == '0' && (iText[sign + 1] == 'x' || iText[sign + 1] == 'X'))
    return StrToIntSafe(iText.substr(0, sign) + "$" + iText.substr(sign + 2), iDefault);
  return StrToIntSafe(iText, iDefault);
}

float ConfigTextToFloat(const std::string& iText, float iDefault) {
  if (iText.empty()) return iDefault;
  // NaN stands for "not a number" here because no caller's default could be told apart from a
  // value that was really read.
  const double value = StrToFloatDefAnySeparator(iText, std::numeric_limits<double>::quiet_NaN());
  // The range test must come before the cast: a double beyond the float range, such as 1e39
  // against a maximum of about 3.4e38, has no defined result when narrowed. Infinity fails the
  // same test.
  if (std::isnan(value) || std::fabs(value) > std::numeric_limits<float>::max()) return iDefault;
  return static_cast<float>(value);
}

std::string ConfigFloatToText(float iValue) { return SingleToStrGeneral(iValue); }

// Text other than these two, such as "On", "1" or an empty value, counts as off and not as
// missing.
bool ConfigTextToOnOff(const std::string& iText) { return iText == "on" || iText == "true"; }

// ---- TConfigStringList ---------------------------------------------------------------------------

bool TConfigStringList::DoRead(const std::string& iKey, std::string& oValue) const {
  // Expects the mutex to be held by the caller. When the key is missing, oValue keeps what it held
  // before; callers rely on the return value to tell a missing key from an empty one.
  const int index = DoIndexOfName(iKey);
  if (index < 0) return false;
  oValue = DoGetValueFromIndex(index);
  return true;
}

void TConfigStringList::DoWriteString(const std::string& iKey, const std::string& iValue) {
  if (!iValue.empty()) {
    DoSetValue(iKey, iValue);
    return;
  }
  // SetValue would delete the line; an empty value is a value all the same.
  DoSetValue(iKey, "");
  // The line is added after the removal: in the other order, a key not yet in the list would lose
  // the line it just got.
  DoAddObject(iKey + "=", 0);
}

std::string TConfigStringList::ReadString(const std::string& iKey, const std::string& iDefault) {
  // The calling thread may hold this lock already, as ReadFont does when it comes here, so the
  // mutex has to allow the same thread in again.
  TMutexLock lock(fMutex.Get());
  std::string value;
  return DoRead(iKey, value) ? value : iDefault;
}

std::string TConfigStringList::ReadPassword(const std::string& iKey, const std::string& iDefault) {
  // When the key is missing, the default passes through the decoding as well.
  return DecodePasswordValue(ReadString(iKey, iDefault));
}

int32_t TConfigStringList::ReadInteger(const std::string& iKey, int32_t iDefault) {
  // Reading with an empty default makes a missing key and an empty value look alike, and both end
  // as iDefault.
  return ConfigTextToInteger(ReadString(iKey, ""), iDefault);
}

float TConfigStringList::ReadFloat(const std::string& iKey, float iDefault) {
  return ConfigTextToFloat(ReadString(iKey, ""), iDefault);
}

bool TConfigStringList::ReadOnOff(const std::string& iKey, bool iDefault) {
  // The default travels as text and is judged like a stored value, but it counts just for a
  // missing key: "Enabled=" reads as off even when iDefault is true.
  return ConfigTextToOnOff(ReadString(iKey, OnOffToStr(iDefault)));
}

TColor TConfigStringList::ReadColor(const std::string& iKey, TColor iDefault) {
  // A missing key reaches HTMLToColor as empty text, with iDefault handed along as the fallback
  // colour.
  return HTMLToColor(ReadString(iKey, ""), iDefault);
}

void TConfigStringList::ReadFont(const std::string& iFontID, TFont& ioFont) {
  // One lock spans the four reads, so a WriteFont on another thread cannot leave a mix of old and
  // new properties in ioFont.
  TMutexLock lock(fMutex.Get());
  ioFont.Name = ReadString(iFontID + "FontName", ioFont.Name);
  ioFont.Size = ReadInteger(iFontID + "FontSize", ioFont.Size);
  // The style mask is stored as a signed decimal: bold (1) with underline (4) is "5", and a mask
  // with its top bit set is a negative number. The casts here and in WriteFont carry the bits
  // across unchanged.
  ioFont.Style = static_cast<uint32_t>(ReadInteger(iFontID + "FontStyle", static_cast<int32_t>(ioFont.Style)));
  ioFont.Color = ReadColor(iFontID + "FontColor", ioFont.Color);
}

TRef<IStrings> TConfigStringList::ReadList(const std::string& iKey) {
  TRef<IStrings> result = NewStrings();
  TMutexLock lock(fMutex.Get());
  std::string value;
  // DoRead and not ReadString, since an empty item belongs to the list and just a missing key ends
  // it. With Server0, Server1 and Server3 present, the result has two items.
  for (int i = 0; DoRead(iKey + std::to_string(i), value); ++i) result->Add(value);
  return result;
}

TRef<IStrings> TConfigStringList::ReadNameValueList(const std::string& iKey1, const std::string& iKey2) {
  TRef<IStrings> result = NewStrings();
  TMutexLock lock(fMutex.Get());
  for (int i = 0;; ++i) {
    std::string name, value;
    if (!DoRead(iKey1 + std::to_string(i), name) || name.empty()) break;
    // The result is ignored on purpose of the loop's rule: the name alone decides where the list
    // ends, and a missing value key leaves value empty.
    DoRead(iKey2 + std::to_string(i), value);
    // SetValue replaces a line of the same name, so a name that comes twice ends up with the value
    // of the later pair.
    result->SetValue(name, value);
  }
  return result;
}

TRef<IConfigValuesList> TConfigStringList::ReadSubSection(const std::string& iPrefix) {
  // The sets go into the result list once this list's lock is released; WriteSubSection reads a
  // list's sets outside its lock, so neither nests the list and a set.
  std::vector<TRef<IConfigValues>> sets;
  {
    TMutexLock lock(fMutex.Get());
    for (int i = 0;; ++i) {
      // The underscore closes the number: with prefix "Enc" and i = 1, "Enc1_Port" matches and
      // yields "Port", while "Enc10_Port" does not match.
      TTarvokRegExpr pattern("^" + iPrefix + std::to_string(i) + "_(.*)");
      TRef<IConfigValues> values = NewConfigValues();
      for (size_t k = 0; k < fStrings->items.size(); ++k) {
        const std::string& line = fStrings->items[k].text;
        const size_t eq = line.find('=');
        // The pattern sees the name alone, so text after the "=" cannot make a line match. Lines
        // without "=" are passed over.
        if (eq == std::string::npos || !pattern.Exec(std::string_view(line).substr(0, eq))) continue;
        // WriteString keeps an empty value as "name=", so a set made up of empty values still
        // counts as present in the test below.
        values->WriteString(pattern.GetMatch(1), line.substr(eq + 1));
      }
      // A round that finds no key ends the search, so numbers must run without a gap: sets 0 and 2
      // without a 1 give set 0 alone.
      if (values->GetCount() == 0) break;
      sets.push_back(values);
    }
  }
  TRef<IConfigValuesList> result = NewConfigValuesList();
  for (const auto& values : sets) result->Add(values);
  return result;
}

void TConfigStringList::WriteString(const std::string& iKey, const std::string& iValue) {
  TWriteLock lock(this);
  DoWriteString(iKey, iValue);
}

void TConfigStringList::WritePassword(const std::string& iKey, const std::string& iValue) {
  WriteString(iKey, EncodePasswordValue(iValue));
}

void TConfigStringList::WriteInteger(const std::string& iKey, int32_t iValue) {
  WriteString(iKey, std::to_string(iValue));
}

void TConfigStringList::WriteFloat(const std::string& iKey, float iValue) {
  WriteString(iKey, ConfigFloatToText(iValue));
}

void TConfigStringList::WriteOnOff(const std::string& iKey, bool iValue) { WriteString(iKey, OnOffToStr(iValue)); }

void TConfigStringList::WriteColor(const std::string& iKey, TColor iValue) { WriteString(iKey, ColorToHTML(iValue)); }

void TConfigStringList::WriteFont(const std::string& iFontID, const TFont& iFont) {
  // The lock covers all four lines, the counterpart of the lock in ReadFont; DoWriteString is used
  // because it expects the mutex to be held.
  TWriteLock lock(this);
  DoWriteString(iFontID + "FontName", iFont.Name);
  DoWriteString(iFontID + "FontSize", std::to_string(iFont.Size));
  DoWriteString(iFontID + "FontStyle", std::to_string(static_cast<int32_t>(iFont.Style)));
  DoWriteString(iFontID + "FontColor", ColorToHTML(iFont.Color));
}

void TConfigStringList::WriteList(const std::string& iKey, const TRef<IStrings>& iList) {
  // The items are copied before this list is locked, so the locks of the two lists are not nested
  // and iList may even be this list.
  const std::vector<std::string> items = StringsToVector(iList);
  TWriteLock lock(this);
  for (size_t i = 0; i < items.size(); ++i) DoWriteString(iKey + std::to_string(i), items[i]);
}

void TConfigStringList::WriteNameValueList(const std::string& iKey1, const std::string& iKey2,
                                           const TRef<IStrings>& iList) {
  const std::vector<std::string> lines = StringsToVector(iList);
  TWriteLock lock(this);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The split is at the first "=": "a=b=c" gives the name "a" and the value "b=c". A line
    // without "=" still uses up its number and writes both keys empty.
    const size_t eq = lines[i].find('=');
    DoWriteString(iKey1 + std::to_string(i), eq == std::string::npos ? std::string() : lines[i].substr(0, eq));
    DoWriteString(iKey2 + std::to_string(i), eq == std::string::npos ? std::string() : lines[i].substr(eq + 1));
  }
}

void TConfigStringList::WriteSubSection(const std::string& iPrefix, const TRef<IConfigValuesList>& iValues) {
  // The sets are taken from the list under its lock and read after it is released: a caller of
  // ReadSubSection may hold a set's lock while it adds to a list, so the two are never nested here.
  std::vector<TRef<IConfigValues>> items;
  // A null list gives no sets, and nothing is written.
  if (iValues) {
    iValues->Lock();
    // Lock and Unlock are plain calls with no guard object, so an exception from the list or the
    // vector has to release the lock here before it goes on.
    try {
      for (int i = 0; i < iValues->GetCount(); ++i) items.push_back(iValues->GetItem(i));
    } catch (...) {
      iValues->Unlock();
      throw;
    }
    iValues->Unlock();
  }
  std::vector<std::vector<std::string>> sets;
  for (const auto& values : items) sets.push_back(StringsToVector(values));
  // Taken once the texts of all sets have been copied, so no other object's lock is requested
  // while this one is held.
  TWriteLock lock(this);
  for (size_t i = 0; i < sets.size(); ++i) {
    for (const std::string& line : sets[i]) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      // With prefix "Enc", the line "Port=80" of set 1 becomes "Enc1_Port=80". Keys that the sets
      // do not name stay in the list, including those of numbers past the last set.
      DoSetValue(iPrefix + std::to_string(i) + "_" + line.substr(0, eq), line.substr(eq + 1));
    }
  }
}

void TConfigStringList::DeleteKey(const std::string& iKey) {
  TWriteLock lock(this);
  const int index = DoIndexOfName(iKey);
  // A later line of the same name stays and is the one read from then on.
  if (index >= 0) fStrings->items.erase(fStrings->items.begin() + index);
}

TRef<IConfigValues> TConfigStringListList::GetItem(int iIndex) { return Supports<IConfigValues>(Get(iIndex)); }

TRef<IConfigValues> NewConfigValues() { return MakeRef<TConfigStringList>(); }

TRef<IConfigValuesList> NewConfigValuesList() { return MakeRef<TConfigStringListList>(); }

// ---- enumerations and sets -------------------------------------------------------------------------

namespace {

const TTypeInfo& CheckEnumeration(const TTypeInfo& iType) {
  // The argument is handed back so that a check and the use of the type fit in one expression.
  if (iType.Kind != TTypeKind::tkEnumeration) throw EConvertError("Is not an enumeration");
  return iType;
}

const TTypeInfo& ElementOf(const TTypeInfo& iSetType) {
  // The element type is tested for null as well, because it is dereferenced on the next line.
  if (iSetType.Kind != TTypeKind::tkSet || iSetType.ElementType == nullptr) throw EConvertError("Is not a set");
  return CheckEnumeration(*iSetType.ElementType);
}

std::string KeyOf(const TTypeInfo& iEnum, size_t iOrdinal) {
  // The ordinal is not checked here; callers keep it below the number of identifiers.
  const std::string& identifier = iEnum.Identifiers[iOrdinal];
  // The prefix is cut by length without comparing it: with prefix "fs", "fsBold" gives "Bold". An
  // identifier no longer than the prefix gives an empty key.
  return identifier.size() > iEnum.Prefix.size() ? identifier.substr(iEnum.Prefix.size()) : std::string();
}

// Members that a 32-bit mask can hold.
size_t MaskMembers(const TTypeInfo& iEnum) { return std::min<size_t>(iEnum.Identifiers.size(), 32); }

uint32_t AllMembers(const TTypeInfo& iEnum) {
  const size_t n = MaskMembers(iEnum);
  // Shifting a 32-bit value by 32 is undefined, hence the separate case. Three members give (1 <<
  // 3) - 1 = 7.
  return n == 32 ? 0xFFFFFFFFu : ((uint32_t{1} << n) - 1);
}

}  // namespace

std::string EnumValueToKey(const TTypeInfo& iType, int iValue) {
  CheckEnumeration(iType);
  // The negative test comes first, as the cast would turn -1 into a huge index.
  if (iValue < 0 || static_cast<size_t>(iValue) >= iType.Identifiers.size())
    throw ERangeError("Enumeration value out of range: " + std::to_string(iValue));
  return KeyOf(iType, static_cast<size_t>(iValue));
}

bool EnumKeyToValue(const TTypeInfo& iType, std::string_view iKey, int& oValue) {
  CheckEnumeration(iType);
  // ASCII names are equal ignoring case exactly when they are as long and their letters match
  // (IniNamesEqual): the usual key is compared in place, without putting the prefix in front.
  const auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  const std::string_view prefix = iType.Prefix;
  // Either text holding a byte of 0x80 or above leads to the slower comparison at the end. In both
  // ways the first matching identifier wins, and oValue is left alone when none matches.
  if (ascii(prefix) && ascii(iKey)) {
    // Just A to Z are folded, by adding 32, so the result does not depend on the locale.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    const auto equal = [&](std::string_view a, std::string_view b) {
      // The loop runs over the length of a alone, so b must be at least as long; the size test in
      // the loop below sees to that.
      for (size_t k = 0; k < a.size(); ++k)
        if (fold(a[k]) != fold(b[k])) return false;
      return true;
    };
    for (size_t i = 0; i < iType.Identifiers.size(); ++i) {
      const std::string_view identifier = iType.Identifiers[i];
      // The size test must stay in front: it makes both substr calls valid and both pairs of
      // pieces equally long.
      if (identifier.size() == prefix.size() + iKey.size() && equal(identifier.substr(0, prefix.size()), prefix) &&
          equal(identifier.substr(prefix.size()), iKey)) {
        oValue = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  const std::string identifier = iType.Prefix + std::string(iKey);
  for (size_t i = 0; i < iType.Identifiers.size(); ++i) {
    if (IniNamesEqual(iType.Identifiers[i], identifier)) {
      oValue = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

std::string GetEnumPrefix(const TTypeInfo& iType) { return CheckEnumeration(iType).Prefix; }

TRef<IStrings> SetToKeyList(const TTypeInfo& iSetType, uint32_t iValue, bool& oAll) {
  const TTypeInfo& element = ElementOf(iSetType);
  TRef<IStrings> keys = NewStrings();
  // A type with more than 32 members can't be complete in a mask, so oAll starts as false for it.
  // With three members and the mask 5, the keys are those of members 0 and 2, and oAll ends as
  // false.
  oAll = element.Identifiers.size() <= 32;
  for (size_t i = 0; i < MaskMembers(element); ++i) {
    if (iValue & (uint32_t{1} << i))
      keys->Add(KeyOf(element, i));
    else
      oAll = false;
  }
  return keys;
}

uint32_t KeyListToSet(const TTypeInfo& iSetType, const TRef<IStrings>& iList) {
  const TTypeInfo& element = ElementOf(iSetType);
  uint32_t value = 0;
  // A null list counts as the empty set, but the type has been checked by then, so a wrong type
  // raises an error even without a list.
  if (!iList) return value;
  for (size_t i = 0; i < MaskMembers(element); ++i) {
    // The loop goes over the members and not over the list, so keys the type does not know are
    // ignored and repeated ones do no harm.
    if (iList->IndexOf(KeyOf(element, i)) >= 0) value |= uint32_t{1} << i;
  }
  return value;
}

std::string SetToListText(const TTypeInfo& iSetType, uint32_t iValue) {
  bool all = false;
  TRef<IStrings> keys = SetToKeyList(iSetType, iValue, all);
  if (all) return "All";
  // The dash keeps the empty set apart from empty text, which ListTextToSet answers with the
  // default.
  if (keys->GetCount() == 0) return "-";
  return keys->GetCommaText();
}

uint32_t ListTextToSet(const TTypeInfo& iSetType, const std::string& iText, uint32_t iDefault) {
  const TTypeInfo& element = ElementOf(iSetType);
  if (iText.empty()) return iDefault;
  // The comparison is exact: "all" is looked up as the key of a member instead.
  if (iText == "All") return AllMembers(element);
  TRef<IStrings> keys = NewStrings();
  keys->SetCommaText(iText);
  return KeyListToSet(iSetType, keys);
}

void SetToConfigValues(const TTypeInfo& iSetType, uint32_t iValue, const TRef<IConfigValues>& iValues) {
  const TTypeInfo& element = ElementOf(iSetType);
  // Members past ordinal 31 get a key too, always off. The i < 32 test guards the shift, which is
  // undefined from 32 on.
  for (size_t i = 0; i < element.Identifiers.size(); ++i)
    iValues->WriteOnOff(KeyOf(element, i), i < 32 && (iValue & (uint32_t{1} << i)) != 0);
}

uint32_t SetFromConfigValues(const TTypeInfo& iSetType, const TRef<IConfigValues>& iValues, uint32_t iDefault) {
  const TTypeInfo& element = ElementOf(iSetType);
  uint32_t value = 0;
  for (size_t i = 0; i < MaskMembers(element); ++i) {
    const uint32_t bit = uint32_t{1} << i;
    // The default decides member by member: a list that holds just one of the keys changes that
    // member and leaves the others as in iDefault.
    if (iValues->ReadOnOff(KeyOf(element, i), (iDefault & bit) != 0)) value |= bit;
  }
  return value;
}

// ---- the on/off form of enumeration sets (TEnumSet) ----------------------------------------------

namespace enum_detail {

namespace {

// The shift binds tighter than the "&", so this tests bit iOrdinal; the ordinal must lie between 0
// and 31.
bool HasOrdinal(uint32_t iMask, int iOrdinal) { return (iMask >> iOrdinal & 1) != 0; }

}  // namespace

void ToConfigValues(const TTypeInfo& iSetType, const TRef<IConfigValues>& iConfig, uint32_t iValue,
                    const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter) {
  const TTypeInfo& element = ElementOf(iSetType);
  // A member outside the filter gets no key at all, so what iConfig holds for it stays as it was.
  for (int i = 0; i < MaskMembers(element); ++i)
    if (HasOrdinal(iFilter, i)) iConfig->WriteOnOff(iPrefix + EnumValueToKey(element, i) + iPostfix, HasOrdinal(iValue, i));
}

uint32_t FromConfigValues(const TTypeInfo& iSetType, const TRef<IConfigValues>& iConfig, uint32_t iDefault,
                          const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter) {
  const TTypeInfo& element = ElementOf(iSetType);
  uint32_t value = 0;
  // Members outside the filter are absent from the result even when iDefault has them: filter 3
  // with default 4 and no keys present gives 0.
  for (int i = 0; i < MaskMembers(element); ++i)
    if (HasOrdinal(iFilter, i) && iConfig->ReadOnOff(iPrefix + EnumValueToKey(element, i) + iPostfix, HasOrdinal(iDefault, i)))
      value |= uint32_t{1} << i;
  return value;
}

}  // namespace enum_detail

}  // namespace tarvok
