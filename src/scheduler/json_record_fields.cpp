// The strict readers of the record field tables: one per kind of member.
#include "scheduler/json_record_fields.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok::json_record_detail {

namespace {

// Turns stored values into the plain types of record members, raising EConvertError with the key's
// name when the kind does not fit. Each reader checks the stored kind before it takes the typed
// view of the value. The colour reader builds on the number and text readers, so their errors pass
// through it.
[[noreturn]] void RaiseWrongMemberKind(const std::string& iKey, const char* iKind) {
  throw EConvertError(Format("\"%s\" is not %s", iKey.c_str(), iKind));
}

// The whole text must be consumed: "12px" stops at 'p' and fails, as do an empty text and a value
// past 32 bits.
bool TryDecimalMember(std::string_view iText, int32_t& oValue) {
  const char* end = iText.data() + iText.size();
  auto [ptr, ec] = std::from_chars(iText.data(), end, oValue);
  return ec == std::errc() && ptr == end;
}

}  // namespace

std::string ReadText(IPersistentStorage& iValue, const std::string& iKey) {
  if (iValue.GetType() != TPersistentType::ptString) RaiseWrongMemberKind(iKey, "a text");
  return iValue.AsString()->GetValue();
}

int32_t ReadInteger(IPersistentStorage& iValue, const std::string& iKey) {
  if (iValue.GetType() != TPersistentType::ptNumber) RaiseWrongMemberKind(iKey, "a number");
  const double value = std::nearbyint(iValue.AsNumber()->GetValue());
  // Negated so that NaN, which fails both comparisons, raises too instead of reaching the cast.
  if (!(value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()))
    throw EConvertError(Format("\"%s\" is outside the 32-bit range", iKey.c_str()));
  return static_cast<int32_t>(value);
}

bool ReadBoolean(IPersistentStorage& iValue, const std::string& iKey) {
  if (iValue.GetType() != TPersistentType::ptBoolean) RaiseWrongMemberKind(iKey, "true or false");
  return iValue.AsBoolean()->GetValue();
}

TColor ReadColor(IPersistentStorage& iValue, const std::string& iKey, TColor iDefault) {
  if (iValue.GetType() == TPersistentType::ptNumber) return ReadInteger(iValue, iKey);
  const std::string text = ReadText(iValue, iKey);
  // A shorter form such as "#12345" has six characters, so it goes to the decimal parse, fails
  // there and yields iDefault.
  if (text.size() == 7 && text[0] == '#') return HTMLToColor(text, iDefault);
  int32_t value = 0;
  return TryDecimalMember(text, value) ? value : iDefault;
}

}  // namespace tarvok::json_record_detail
