// Enumerations as text: the per-type member table, TEnum (keys, captions, ordinals), TSet (a set of
// members) and TEnumSet (the text and on/off forms of sets).
//
// How an enumeration declares itself: one TARVOK_ENUM line at namespace scope gives the type, the
// prefix its members carry, the members in ordinal order (in parentheses) and, when the type is
// shown to users, one English caption per member in the same order (fewer captions are allowed: a
// member without one shows its key). The captions are translated when read.
//
//   TARVOK_ENUM(TCuePositionType, "pt",
//               (ptCueIn, ptFadeIn, ptRamp1),
//               "Cue In", "Fade In", "Ramp 1");
//   using TCuePositionTypes = TSet<TCuePositionType>;
//
// This declares `enum TCuePositionType : int { ptCueIn, ptFadeIn, ptRamp1 };` and its table. Members
// take no explicit values: ordinals run from 0 without gaps. A type without prefix passes "". An
// enumeration that is declared elsewhere gets the same table with TARVOK_ENUM_TABLE, which checks at
// compile time that the listed members are the type's members in ordinal order:
//
//   TARVOK_ENUM_TABLE(TLogCategory, "lc", (lcInfo, lcError, lcWarning, lcStatus, lcPlaylist, lcDebug, lcUnknown));
//
// Then:
//   TEnum<TCuePositionType>::ToKey(ptFadeIn)                 "FadeIn"
//   TEnum<TCuePositionType>::FromKey("fadein", ptCueIn)      ptFadeIn (case does not count)
//   TEnum<TCuePositionType>::ToCaption(ptFadeIn)             the translation of "Fade In"
//   TEnumSet<TCuePositionTypes>::ToString({ptCueIn, ptRamp1}) "CueIn,Ramp1"
//   TEnumSet<TCuePositionTypes>::FromConfig(config, "gui", "Player", "", "", {ptCueIn})
//                                                            one on/off key per member
//
// The table is found by argument-dependent lookup, so the line must stand in the namespace of the
// type, and TEnum or TSet of a type without a table does not compile. EnumTypeInfoOf<T>() and
// SetTypeInfoOf<TSet<T>>() give the run-time descriptions (TTypeInfo, type_info.h) that the
// configuration value lists and the attribute-driven persistence work on; TEnum and TEnumSet use
// those same conversions.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "classes/interfaces.h"
#include "classes/type_info.h"

namespace tarvok {

class IStrings;
class IConfigValues;
class IConfiguration;

[[noreturn]] void RaiseEnumOrdinalError(const TTypeInfo& iType, int iOrdinal);

namespace enum_detail {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text of a parenthesised member list as the preprocessor writes it: "(ptCueIn, ptFadeIn)".
constexpr std::string_view StripParens(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = s.substr(1, s.size() - 2);
  return s;
}

constexpr std::size_t CountNames(std::string_view iList) {
  std::string_view s = StripParens(iList);
  std::size_t n = 1;
  for (char c : s)
    if (c == ',') ++n;
  return n;
}

template <std::size_t N>
constexpr std::array<std::string_view, N> SplitNames(std::string_view iList) {
  std::array<std::string_view, N> names{};
  std::string_view s = StripParens(iList);
  for (std::size_t i = 0; i < N; ++i) {
    std::size_t comma = s.find(',');
    std::string_view part = s.substr(0, comma);
    while (!part.empty() && IsBlank(part.front())) part.remove_prefix(1);
    while (!part.empty() && IsBlank(part.back())) part.remove_suffix(1);
    names[i] = part;
    s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
  }
  return names;
}

template <class T, std::size_t N>
constexpr bool InOrdinalOrder(const T (&iValues)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<std::size_t>(iValues[i]) != i) return false;
  return true;
}

// The element type of a set type; EConvertError "Is not a set" for another type.
const TTypeInfo& ElementOf(const TTypeInfo& iSetType);
// The members of an element type that a 32-bit mask can hold.
int MaskMembers(const TTypeInfo& iElement);

// EnumValueToKey and EnumKeyToValue (config_values.h), kept out of this header.
std::string KeyOf(const TTypeInfo& iType, int iValue);
bool OrdinalOf(const TTypeInfo& iType, const std::string& iKey, int& oValue);

TTypeInfo MakeEnumerationInfo(std::string_view iName, std::string_view iPrefix,
                              std::span<const std::string_view> iMembers, std::span<const char* const> iCaptions);

// The set conversions on 32-bit masks (bit n: the member of ordinal n); iSetType is a set type.
std::string SetToString(const TTypeInfo& iSetType, uint32_t iValue);
// False for an empty text (the caller keeps its default).
bool SetFromString(const TTypeInfo& iSetType, std::string_view iText, uint32_t& oValue);
void CaptionsToStrings(const TTypeInfo& iSetType, uint32_t iFilter, const TRef<IStrings>& iStrings);
// The configuration forms, defined with the configuration store (config_values.cpp, configuration.cpp)
// so that the store may use enumerations.
void ToConfigValues(const TTypeInfo& iSetType, const TRef<IConfigValues>& iConfig, uint32_t iValue,
                    const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter);
uint32_t FromConfigValues(const TTypeInfo& iSetType, const TRef<IConfigValues>& iConfig, uint32_t iDefault,
                          const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter);
void ToConfig(const TTypeInfo& iSetType, const TRef<IConfiguration>& iConfig, const std::string& iCategory,
              const std::string& iSection, const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter,
              uint32_t iValue);
uint32_t FromConfig(const TTypeInfo& iSetType, const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                    const std::string& iSection, const std::string& iPrefix, const std::string& iPostfix,
                    uint32_t iFilter, uint32_t iDefault);

}  // namespace enum_detail

// The caption of the member of ordinal iValue: its caption translated, or its key when the type has
// fewer captions. ERangeError for an ordinal the type lacks, EConvertError for a type that is no
// enumeration.
std::string EnumValueToCaption(const TTypeInfo& iType, int iValue);

// True for a type that has a TARVOK_ENUM table.
template <class T>
concept TarvokEnumeration = requires(T v) { TarvokEnumTable(v); };

// The run-time description of enumeration T, built once from its table.
template <class T>
const TTypeInfo& EnumTypeInfoOf() {
  static_assert(TarvokEnumeration<T>, "Is not an enumeration");
  using TTable = decltype(TarvokEnumTable(T{}));
  static_assert(TTable::kCaptionCount <= TTable::kCount, "More captions than members");
  static const TTypeInfo kInfo = enum_detail::MakeEnumerationInfo(
      TTable::kName, TTable::kPrefix, TTable::kMembers,
      std::span<const char* const>(TTable::kCaptions, TTable::kCaptionCount));
  return kInfo;
}

// Keys, captions and ordinals of the members of enumeration T.
template <class T>
class TEnum {
  static_assert(TarvokEnumeration<T>, "Is not an enumeration");
  using TTable = decltype(TarvokEnumTable(T{}));

 public:
  static constexpr int kCount = static_cast<int>(TTable::kCount);

  static const TTypeInfo& Info() { return EnumTypeInfoOf<T>(); }
  static std::string ToKey(T iValue) { return enum_detail::KeyOf(Info(), ToOrd(iValue)); }
  static std::string ToCaption(T iValue) { return EnumValueToCaption(Info(), ToOrd(iValue)); }
  // Case does not count; iDefault for an empty or unrecognised key.
  static T FromKey(const std::string& iKey, T iDefault) {
    int ordinal = 0;
    if (iKey.empty() || !enum_detail::OrdinalOf(Info(), iKey, ordinal)) return iDefault;
    return static_cast<T>(ordinal);
  }
  static constexpr int ToOrd(T iValue) { return static_cast<int>(iValue); }
  // ERangeError for an ordinal that names no member.
  static T FromOrd(int iValue) {
    if (iValue < 0 || iValue >= kCount) RaiseEnumOrdinalError(Info(), iValue);
    return static_cast<T>(iValue);
  }
};

// A set of members of enumeration T. Any number of members is held; the text and configuration
// forms (TEnumSet) take element types of at most 32 members.
template <class T>
class TSet {
 public:
  using TElement = T;
  static constexpr int kCount = TEnum<T>::kCount;
  static constexpr std::size_t kWords = kCount == 0 ? 1 : (kCount + 63) / 64;

  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<T> iMembers) {
    for (T m : iMembers) Include(m);
  }
  static constexpr TSet All() {
    TSet s;
    for (int i = 0; i < kCount; ++i) s.fWords[i / 64] |= uint64_t(1) << (i % 64);
    return s;
  }

  constexpr bool Contains(T iValue) const {
    int i = static_cast<int>(iValue);
    return i >= 0 && i < kCount && (fWords[i / 64] >> (i % 64) & 1) != 0;
  }
  // Values outside the type are ignored.
  constexpr TSet& Include(T iValue) {
    int i = static_cast<int>(iValue);
    if (i >= 0 && i < kCount) fWords[i / 64] |= uint64_t(1) << (i % 64);
    return *this;
  }
  constexpr TSet& Exclude(T iValue) {
    int i = static_cast<int>(iValue);
    if (i >= 0 && i < kCount) fWords[i / 64] &= ~(uint64_t(1) << (i % 64));
    return *this;
  }
  constexpr bool Empty() const {
    for (uint64_t w : fWords)
      if (w != 0) return false;
    return true;
  }
  constexpr int Size() const {
    int n = 0;
    for (uint64_t w : fWords) n += std::popcount(w);
    return n;
  }

  // The 32-bit mask of the run-time conversions (bit n: the member of ordinal n).
  constexpr uint32_t ToMask() const {
    static_assert(kCount <= 32, "Sets are handled as 32-bit masks");
    return static_cast<uint32_t>(fWords[0]);
  }
  static constexpr TSet FromMask(uint32_t iMask) {
    static_assert(kCount <= 32, "Sets are handled as 32-bit masks");
    TSet s;
    s.fWords[0] = iMask & All().fWords[0];
    return s;
  }

  constexpr TSet& operator|=(const TSet& o) {
    for (std::size_t i = 0; i < kWords; ++i) fWords[i] |= o.fWords[i];
    return *this;
  }
  constexpr TSet& operator&=(const TSet& o) {
    for (std::size_t i = 0; i < kWords; ++i) fWords[i] &= o.fWords[i];
    return *this;
  }
  constexpr TSet& operator-=(const TSet& o) {
    for (std::size_t i = 0; i < kWords; ++i) fWords[i] &= ~o.fWords[i];
    return *this;
  }
  friend constexpr TSet operator|(TSet a, const TSet& b) { return a |= b; }
  friend constexpr TSet operator&(TSet a, const TSet& b) { return a &= b; }
  friend constexpr TSet operator-(TSet a, const TSet& b) { return a -= b; }
  friend constexpr bool operator==(const TSet& a, const TSet& b) = default;

 private:
  std::array<uint64_t, kWords> fWords{};
};

template <class S>
concept TarvokSet = requires { typename S::TElement; } && std::is_same_v<S, TSet<typename S::TElement>>;

// The run-time description of set type S.
template <class S>
const TTypeInfo& SetTypeInfoOf() {
  static_assert(TarvokSet<S>, "Is not a set");
  static const TTypeInfo kInfo = TTypeInfo::Set(
      "TSet<" + EnumTypeInfoOf<typename S::TElement>().Name + ">", EnumTypeInfoOf<typename S::TElement>());
  return kInfo;
}

// The text and configuration forms of set type S (a TSet over at most 32 members).
template <class S>
class TEnumSet {
  static_assert(TarvokSet<S>, "Is not a set");
  static_assert(S::kCount <= 32, "Sets are handled as 32-bit masks: the element type has too many members");

 public:
  static const TTypeInfo& Info() { return SetTypeInfoOf<S>(); }
  static S AllValues() { return S::All(); }

  // One caption per member, in ordinal order; clears the list first.
  static void CaptionsToStrings(const TRef<IStrings>& iStrings) { CaptionsToStringsFiltered(iStrings, AllValues()); }
  // The captions of the members in iFilter, in ordinal order (line k: the k-th member of the filter);
  // clears the list first.
  static void CaptionsToStringsFiltered(const TRef<IStrings>& iStrings, const S& iFilter) {
    enum_detail::CaptionsToStrings(Info(), iFilter.ToMask(), iStrings);
  }

  // "-" for the empty set, "All" for every member, else the keys joined by "," in ordinal order.
  static std::string ToString(const S& iValue) { return enum_detail::SetToString(Info(), iValue.ToMask()); }
  // iDefault for an empty text; exactly "All" gives every member and exactly "-" none; otherwise the
  // members whose keys (case does not count) occur among the pieces split at ",\s*" (others ignored).
  static S FromString(std::string_view iString, const S& iDefault) {
    uint32_t mask = 0;
    if (!enum_detail::SetFromString(Info(), iString, mask)) return iDefault;
    return S::FromMask(mask);
  }

  // One "on"/"off" value per member of iFilter under iPrefix + key + iPostfix.
  static void ToConfigValuesFiltered(const TRef<IConfigValues>& iConfig, const S& iValue, const std::string& iPrefix,
                                     const std::string& iPostfix, const S& iFilter) {
    enum_detail::ToConfigValues(Info(), iConfig, iValue.ToMask(), iPrefix, iPostfix, iFilter.ToMask());
  }
  static void ToConfigValues(const TRef<IConfigValues>& iConfig, const S& iValue, const std::string& iPrefix,
                             const std::string& iPostfix) {
    ToConfigValuesFiltered(iConfig, iValue, iPrefix, iPostfix, AllValues());
  }
  // The members of iFilter whose value reads as on, each read with its presence in iDefault as
  // default; members outside iFilter are never in the result.
  static S FromConfigValuesFiltered(const TRef<IConfigValues>& iConfig, const S& iDefault, const std::string& iPrefix,
                                    const std::string& iPostfix, const S& iFilter) {
    return S::FromMask(
        enum_detail::FromConfigValues(Info(), iConfig, iDefault.ToMask(), iPrefix, iPostfix, iFilter.ToMask()));
  }
  static S FromConfigValues(const TRef<IConfigValues>& iConfig, const S& iDefault, const std::string& iPrefix,
                            const std::string& iPostfix) {
    return FromConfigValuesFiltered(iConfig, iDefault, iPrefix, iPostfix, AllValues());
  }

  // Writes the on/off values of iFilter's members into the section, replacing those keys and keeping
  // every other key of the section.
  static void ToConfigFiltered(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                               const std::string& iSection, const std::string& iPrefix, const std::string& iPostfix,
                               const S& iFilter, const S& iValue) {
    enum_detail::ToConfig(Info(), iConfig, iCategory, iSection, iPrefix, iPostfix, iFilter.ToMask(), iValue.ToMask());
  }
  static void ToConfig(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                       const std::string& iPrefix, const std::string& iPostfix, const S& iValue) {
    ToConfigFiltered(iConfig, iCategory, iSection, iPrefix, iPostfix, AllValues(), iValue);
  }
  static S FromConfigFiltered(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                              const std::string& iSection, const std::string& iPrefix, const std::string& iPostfix,
                              const S& iFilter, const S& iDefault) {
    return S::FromMask(enum_detail::FromConfig(Info(), iConfig, iCategory, iSection, iPrefix, iPostfix,
                                               iFilter.ToMask(), iDefault.ToMask()));
  }
  static S FromConfig(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                      const std::string& iPrefix, const std::string& iPostfix, const S& iDefault) {
    return FromConfigFiltered(iConfig, iCategory, iSection, iPrefix, iPostfix, AllValues(), iDefault);
  }
};

}  // namespace tarvok

#define TARVOK_ENUM_DETAIL_UNPAREN(...) __VA_ARGS__

// Declares enumeration Type with its members (a parenthesised list) and its table; see the top of
// this file.
#define TARVOK_ENUM(Type, Prefix, Members, ...)    \
  enum Type : int { TARVOK_ENUM_DETAIL_UNPAREN Members }; \
  TARVOK_ENUM_TABLE(Type, Prefix, Members __VA_OPT__(, ) __VA_ARGS__)

// The table of an enumeration declared elsewhere; Members must be its members in ordinal order.
#define TARVOK_ENUM_TABLE(Type, Prefix, Members, ...)                                                      \
  struct Type##_EnumTable {                                                                                \
    static constexpr std::string_view kName = #Type;                                                       \
    static constexpr std::string_view kPrefix = Prefix;                                                    \
    static constexpr std::size_t kCount = ::tarvok::enum_detail::CountNames(#Members);                     \
    static constexpr std::array<std::string_view, kCount> kMembers =                                       \
        ::tarvok::enum_detail::SplitNames<kCount>(#Members);                                               \
    static constexpr Type kValues[] = {TARVOK_ENUM_DETAIL_UNPAREN Members};                                \
    static_assert(sizeof(kValues) / sizeof(kValues[0]) == kCount, #Type ": member list not understood");   \
    static_assert(::tarvok::enum_detail::InOrdinalOrder(kValues), #Type ": members not in ordinal order"); \
    static constexpr const char* kCaptions[] = {__VA_ARGS__ __VA_OPT__(, ) nullptr};                       \
    static constexpr std::size_t kCaptionCount = sizeof(kCaptions) / sizeof(kCaptions[0]) - 1;             \
  };                                                                                                       \
  [[maybe_unused]] constexpr Type##_EnumTable TarvokEnumTable(Type) { return {}; }                        \
  static_assert(true)
