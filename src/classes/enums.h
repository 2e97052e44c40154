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
//
// The table is found by argument-dependent lookup, so the line must stand in the namespace of the
// type, and TEnum or TSet of a type without a table does not compile. EnumTypeInfoOf<T>() gives the
// table as a run-time description (TEnumTypeInfo) for code that handles types it does not know.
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

namespace tarvok {

// The run-time description of an enumeration type: its name, prefix, member identifiers in ordinal
// order and its English captions (possibly fewer than the members).
struct TEnumTypeInfo {
  std::string_view Name;
  std::string_view Prefix;
  std::span<const std::string_view> Members;
  std::span<const char* const> Captions;

  int Count() const { return static_cast<int>(Members.size()); }
  // The identifier without as many leading characters as the prefix has (no check that it really
  // starts with the prefix). Raises ERangeError for an ordinal outside the type.
  std::string Key(int iOrdinal) const;
  // The translated caption, or the key when the type has fewer captions. Raises ERangeError for an
  // ordinal outside the type.
  std::string Caption(int iOrdinal) const;
  // The ordinal of the member whose identifier is prefix + iKey, compared without regard to case;
  // -1 for an empty key or when no member has that identifier.
  int FindKey(std::string_view iKey) const;
  // The ordinal of the member whose key equals iKey without regard to case; -1 when none does.
  int OrdinalOfKey(std::string_view iKey) const;
};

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

// The set conversions, on the words of a TSet (bit n of word n / 64 is the member of ordinal n).
std::string SetToString(const TEnumTypeInfo& iInfo, std::span<const uint64_t> iSet);
// False when the text is empty (the caller keeps its default).
bool SetFromString(const TEnumTypeInfo& iInfo, std::string_view iText, std::span<uint64_t> oSet);
void CaptionsToStrings(const TEnumTypeInfo& iInfo, std::span<const uint64_t> iFilter,
                       std::vector<std::string>& oStrings);

}  // namespace enum_detail

// True for a type that has a TARVOK_ENUM table.
template <class T>
concept TarvokEnumeration = requires(T v) { TarvokEnumTable(v); };

template <class T>
const TEnumTypeInfo& EnumTypeInfoOf() {
  static_assert(TarvokEnumeration<T>, "Is not an enumeration");
  using TTable = decltype(TarvokEnumTable(T{}));
  static_assert(TTable::kCaptionCount <= TTable::kCount, "More captions than members");
  static const TEnumTypeInfo kInfo{
      TTable::kName, TTable::kPrefix, std::span<const std::string_view>(TTable::kMembers),
      std::span<const char* const>(TTable::kCaptions, TTable::kCaptionCount)};
  return kInfo;
}

// Keys, captions and ordinals of the members of enumeration T.
template <class T>
class TEnum {
  static_assert(TarvokEnumeration<T>, "Is not an enumeration");
  using TTable = decltype(TarvokEnumTable(T{}));

 public:
  static constexpr int kCount = static_cast<int>(TTable::kCount);

  static const TEnumTypeInfo& Info() { return EnumTypeInfoOf<T>(); }
  static std::string ToKey(T iValue) { return Info().Key(ToOrd(iValue)); }
  static std::string ToCaption(T iValue) { return Info().Caption(ToOrd(iValue)); }
  // iDefault for an empty or unrecognised key.
  static T FromKey(std::string_view iKey, T iDefault) {
    int ordinal = Info().FindKey(iKey);
    return ordinal < 0 ? iDefault : static_cast<T>(ordinal);
  }
  static constexpr int ToOrd(T iValue) { return static_cast<int>(iValue); }
  // Raises ERangeError for an ordinal that names no member.
  static T FromOrd(int iValue);
};

void RaiseEnumOrdinalError(const TEnumTypeInfo& iInfo, int iOrdinal);

template <class T>
T TEnum<T>::FromOrd(int iValue) {
  if (iValue < 0 || iValue >= kCount) RaiseEnumOrdinalError(Info(), iValue);
  return static_cast<T>(iValue);
}

// A set of members of enumeration T (any number of members).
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

  std::span<const uint64_t> Words() const { return fWords; }
  std::span<uint64_t> Words() { return fWords; }

 private:
  std::array<uint64_t, kWords> fWords{};
};

template <class S>
concept TarvokSet = requires { typename S::TElement; } && std::is_same_v<S, TSet<typename S::TElement>>;

// The text and configuration forms of a set type S (a TSet).
template <class S>
class TEnumSet {
  static_assert(TarvokSet<S>, "Is not a set");
  using TElement = typename S::TElement;

 public:
  static S AllValues() { return S::All(); }
  // One caption per member, in ordinal order; clears the list first.
  static void CaptionsToStrings(std::vector<std::string>& oStrings) { CaptionsToStringsFiltered(oStrings, AllValues()); }
  // The captions of the members in iFilter, in ordinal order; clears the list first.
  static void CaptionsToStringsFiltered(std::vector<std::string>& oStrings, const S& iFilter) {
    enum_detail::CaptionsToStrings(EnumTypeInfoOf<TElement>(), iFilter.Words(), oStrings);
  }
  // "-" for the empty set, "All" for every member, else the keys joined by "," in ordinal order.
  static std::string ToString(const S& iValue) { return enum_detail::SetToString(EnumTypeInfoOf<TElement>(), iValue.Words()); }
  // iDefault for an empty text; exactly "All" gives every member and exactly "-" none; otherwise the
  // members whose keys (case does not count) occur in the list split at ",\s*" (others ignored).
  static S FromString(std::string_view iString, const S& iDefault) {
    S result;
    if (!enum_detail::SetFromString(EnumTypeInfoOf<TElement>(), iString, result.Words())) return iDefault;
    return result;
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
