// Captions and the text and configuration forms of sets, on the run-time description of a type.
#include "classes/enums.h"

#include <algorithm>

#include "classes/config_values.h"
#include "classes/configuration.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

void RaiseEnumOrdinalError(const TTypeInfo& iType, int iOrdinal) {
  throw ERangeError(Format("Ordinal %d is no member of %s", iOrdinal, iType.Name.c_str()));
}

std::string EnumValueToCaption(const TTypeInfo& iType, int iValue) {
  std::string key = EnumValueToKey(iType, iValue);  // checks the kind and the ordinal
  if (static_cast<size_t>(iValue) < iType.Captions.size()) return Tr(iType.Captions[static_cast<size_t>(iValue)]);
  return key;
}

namespace enum_detail {

namespace {

const TTypeInfo& ElementOf(const TTypeInfo& iSetType) {
  if (iSetType.Kind != TTypeKind::tkSet || iSetType.ElementType == nullptr) throw EConvertError("Is not a set");
  return *iSetType.ElementType;
}

// Members a 32-bit mask can hold.
int MaskMembers(const TTypeInfo& iElement) { return std::min(static_cast<int>(iElement.Identifiers.size()), 32); }

bool Has(uint32_t iMask, int iOrdinal) { return (iMask >> iOrdinal & 1) != 0; }

}  // namespace

std::string KeyOf(const TTypeInfo& iType, int iValue) { return EnumValueToKey(iType, iValue); }

bool OrdinalOf(const TTypeInfo& iType, const std::string& iKey, int& oValue) {
  return EnumKeyToValue(iType, iKey, oValue);
}

TTypeInfo MakeEnumerationInfo(std::string_view iName, std::string_view iPrefix,
                              std::span<const std::string_view> iMembers, std::span<const char* const> iCaptions) {
  return TTypeInfo::Enumeration(std::string(iName), std::string(iPrefix),
                                std::vector<std::string>(iMembers.begin(), iMembers.end()),
                                std::vector<std::string>(iCaptions.begin(), iCaptions.end()));
}

std::string SetToString(const TTypeInfo& iSetType, uint32_t iValue) { return SetToListText(iSetType, iValue); }

bool SetFromString(const TTypeInfo& iSetType, std::string_view iText, uint32_t& oValue) {
  const TTypeInfo& element = ElementOf(iSetType);
  if (iText.empty()) return false;
  if (iText == "All") {
    oValue = 0;
    for (int i = 0; i < MaskMembers(element); ++i) oValue |= uint32_t{1} << i;
  } else if (iText == "-") {
    oValue = 0;
  } else {
    oValue = KeyListToSet(iSetType, RegExSplit(",\\s*", iText));
  }
  return true;
}

void CaptionsToStrings(const TTypeInfo& iSetType, uint32_t iFilter, const TRef<IStrings>& iStrings) {
  const TTypeInfo& element = ElementOf(iSetType);
  iStrings->BeginWrite();
  try {
    iStrings->Clear();
    for (int i = 0; i < MaskMembers(element); ++i)
      if (Has(iFilter, i)) iStrings->Add(EnumValueToCaption(element, i));
  } catch (...) {
    iStrings->EndWrite();
    throw;
  }
  iStrings->EndWrite();
}

void ToConfigValues(const TTypeInfo& iSetType, const TRef<IConfigValues>& iConfig, uint32_t iValue,
                    const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter) {
  const TTypeInfo& element = ElementOf(iSetType);
  for (int i = 0; i < MaskMembers(element); ++i)
    if (Has(iFilter, i)) iConfig->WriteOnOff(iPrefix + EnumValueToKey(element, i) + iPostfix, Has(iValue, i));
}

uint32_t FromConfigValues(const TTypeInfo& iSetType, const TRef<IConfigValues>& iConfig, uint32_t iDefault,
                          const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter) {
  const TTypeInfo& element = ElementOf(iSetType);
  uint32_t value = 0;
  for (int i = 0; i < MaskMembers(element); ++i)
    if (Has(iFilter, i) && iConfig->ReadOnOff(iPrefix + EnumValueToKey(element, i) + iPostfix, Has(iDefault, i)))
      value |= uint32_t{1} << i;
  return value;
}

void ToConfig(const TTypeInfo& iSetType, const TRef<IConfiguration>& iConfig, const std::string& iCategory,
              const std::string& iSection, const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter,
              uint32_t iValue) {
  TRef<IConfigValues> values = NewConfigValues();
  ToConfigValues(iSetType, values, iValue, iPrefix, iPostfix, iFilter);
  iConfig->AppendSectionValues(iCategory, iSection, values);
}

uint32_t FromConfig(const TTypeInfo& iSetType, const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                    const std::string& iSection, const std::string& iPrefix, const std::string& iPostfix,
                    uint32_t iFilter, uint32_t iDefault) {
  TRef<IConfigValues> values = iConfig->ReadSectionValues(iCategory, iSection);
  return FromConfigValues(iSetType, values, iDefault, iPrefix, iPostfix, iFilter);
}

}  // namespace enum_detail

}  // namespace tarvok
