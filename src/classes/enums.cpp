// Keys, captions and the text form of sets, on the run-time description of an enumeration.
#include "classes/enums.h"

#include <algorithm>

#include "classes/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// Identifiers are ASCII; case-insensitive comparison of anything else compares bytes.
bool SameTextASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void CheckOrdinal(const TEnumTypeInfo& iInfo, int iOrdinal) {
  if (iOrdinal < 0 || iOrdinal >= iInfo.Count()) RaiseEnumOrdinalError(iInfo, iOrdinal);
}

bool Has(std::span<const uint64_t> iSet, int iOrdinal) {
  std::size_t word = static_cast<std::size_t>(iOrdinal) / 64;
  return word < iSet.size() && (iSet[word] >> (iOrdinal % 64) & 1) != 0;
}

void Put(std::span<uint64_t> oSet, int iOrdinal) {
  std::size_t word = static_cast<std::size_t>(iOrdinal) / 64;
  if (word < oSet.size()) oSet[word] |= uint64_t(1) << (iOrdinal % 64);
}

}  // namespace

void RaiseEnumOrdinalError(const TEnumTypeInfo& iInfo, int iOrdinal) {
  throw ERangeError(Format("Ordinal %d is no member of %.*s", iOrdinal, static_cast<int>(iInfo.Name.size()),
                           iInfo.Name.data()));
}

std::string TEnumTypeInfo::Key(int iOrdinal) const {
  CheckOrdinal(*this, iOrdinal);
  std::string_view id = Members[static_cast<std::size_t>(iOrdinal)];
  return std::string(id.substr(std::min(Prefix.size(), id.size())));
}

std::string TEnumTypeInfo::Caption(int iOrdinal) const {
  CheckOrdinal(*this, iOrdinal);
  if (static_cast<std::size_t>(iOrdinal) < Captions.size()) return Tr(Captions[static_cast<std::size_t>(iOrdinal)]);
  return Key(iOrdinal);
}

int TEnumTypeInfo::FindKey(std::string_view iKey) const {
  if (iKey.empty()) return -1;
  std::string id(Prefix);
  id.append(iKey);
  for (int i = 0; i < Count(); ++i)
    if (SameTextASCII(Members[static_cast<std::size_t>(i)], id)) return i;
  return -1;
}

int TEnumTypeInfo::OrdinalOfKey(std::string_view iKey) const {
  for (int i = 0; i < Count(); ++i)
    if (SameTextASCII(Key(i), iKey)) return i;
  return -1;
}

namespace enum_detail {

std::string SetToString(const TEnumTypeInfo& iInfo, std::span<const uint64_t> iSet) {
  std::string text;
  int present = 0;
  for (int i = 0; i < iInfo.Count(); ++i) {
    if (!Has(iSet, i)) continue;
    if (present++ > 0) text += ',';
    text += iInfo.Key(i);
  }
  if (present == 0) return "-";
  if (present == iInfo.Count()) return "All";
  return text;
}

bool SetFromString(const TEnumTypeInfo& iInfo, std::string_view iText, std::span<uint64_t> oSet) {
  if (iText.empty()) return false;
  std::fill(oSet.begin(), oSet.end(), 0);
  if (iText == "All") {
    for (int i = 0; i < iInfo.Count(); ++i) Put(oSet, i);
    return true;
  }
  if (iText == "-") return true;
  TTarvokRegExpr separator(",\\s*");
  for (const std::string& piece : separator.Split(iText)) {
    int ordinal = iInfo.OrdinalOfKey(piece);
    if (ordinal >= 0) Put(oSet, ordinal);
  }
  return true;
}

void CaptionsToStrings(const TEnumTypeInfo& iInfo, std::span<const uint64_t> iFilter,
                       std::vector<std::string>& oStrings) {
  oStrings.clear();
  for (int i = 0; i < iInfo.Count(); ++i)
    if (Has(iFilter, i)) oStrings.push_back(iInfo.Caption(i));
}

}  // namespace enum_detail

}  // namespace tarvok
