// Captions and the text forms of sets, on the run-time description of a type (their configuration
// forms are the configuration store's: config_values.cpp, configuration.cpp).
#include "classes/enums.h"

#include <algorithm>

#include "classes/config_values.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

// Turns enumeration ordinals into captions, and 32-bit set masks into text and back, working from
// a TTypeInfo instead of a compile-time type. The templates of enums.h pass their masks to
// enum_detail, where ElementOf rejects a type that is no set and MaskMembers bounds the loops over
// ordinals. Nothing here keeps state between calls.
void RaiseEnumOrdinalError(const TTypeInfo& iType, int iOrdinal) {
  throw ERangeError(Format("Ordinal %d is no member of %s", iOrdinal, iType.Name.c_str()));
}

// The key is fetched even when a caption exists, because that call rejects a bad ordinal before
// the cast to size_t. With three members and two captions, ordinal 2 falls through to its key.
std::string EnumValueToCaption(const TTypeInfo& iType, int iValue) {
  std::string key = EnumValueToKey(iType, iValue);  // checks the kind and the ordinal
  if (static_cast<size_t>(iValue) < iType.Captions.size()) return Tr(iType.Captions[static_cast<size_t>(iValue)]);
  return key;
}

namespace enum_detail {

namespace {

bool Has(uint32_t iMask, int iOrdinal) { return (iMask >> iOrdinal & 1) != 0; }

}  // namespace

const TTypeInfo& ElementOf(const TTypeInfo& iSetType) {
  if (iSetType.Kind != TTypeKind::tkSet || iSetType.ElementType == nullptr) throw EConvertError("Is not a set");
  return *iSetType.ElementType;
}

// The cap keeps shifts within the mask: 40 identifiers give 32.
int MaskMembers(const TTypeInfo& iElement) { return std::min(static_cast<int>(iElement.Identifiers.size()), 32); }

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
  // Comes before the empty test, so a type that is no set raises even for an empty text.
  const TTypeInfo& element = ElementOf(iSetType);
  if (iText.empty()) return false;
  if (iText == "All") {
    oValue = 0;
    // Three members give 1 | 2 | 4 = 7.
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
    // Balances BeginWrite when a caption or Add raises; the error then goes on to the caller.
    iStrings->EndWrite();
    throw;
  }
  iStrings->EndWrite();
}

}  // namespace enum_detail

}  // namespace tarvok
