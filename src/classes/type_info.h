// The run-time description of an enumeration or set type: what the configuration and persistence
// code needs to turn members into keys and back without knowing the C++ type.
//
// An enumeration describes itself once, with its TARVOK_ENUM line (enums.h); its description is then
// EnumTypeInfoOf<TCuePositionType>() and that of a set type SetTypeInfoOf<TCuePositionTypes>().
//
// Members have the ordinals 0, 1, 2, ... in table order; a set value is a 32-bit mask in which bit n
// stands for the member of ordinal n.
#pragma once

#include <string>
#include <vector>

namespace tarvok {

enum class TTypeKind { tkOther, tkEnumeration, tkSet };

struct TTypeInfo {
  TTypeKind Kind = TTypeKind::tkOther;
  std::string Name;
  // Enumerations: the member identifiers by ordinal, the prefix of the identifiers (empty when the
  // type has none) and the captions in declaration order (fewer than members is allowed).
  std::vector<std::string> Identifiers;
  std::string Prefix;
  std::vector<std::string> Captions;
  // Sets: the enumeration of their members.
  const TTypeInfo* ElementType = nullptr;

  static TTypeInfo Enumeration(std::string iName, std::string iPrefix, std::vector<std::string> iIdentifiers,
                               std::vector<std::string> iCaptions = {}) {
    TTypeInfo info;
    info.Kind = TTypeKind::tkEnumeration;
    info.Name = std::move(iName);
    info.Prefix = std::move(iPrefix);
    info.Identifiers = std::move(iIdentifiers);
    info.Captions = std::move(iCaptions);
    return info;
  }
  static TTypeInfo Set(std::string iName, const TTypeInfo& iElementType) {
    TTypeInfo info;
    info.Kind = TTypeKind::tkSet;
    info.Name = std::move(iName);
    info.ElementType = &iElementType;
    return info;
  }
  static TTypeInfo Other(std::string iName) {
    TTypeInfo info;
    info.Name = std::move(iName);
    return info;
  }
};

}  // namespace tarvok
