// The conversions of a music-database request and its reply conventions.
#include "musicdb/request_values.h"

#include <charconv>
#include <limits>

#include "classes/persistent_storage.h"
#include "classes/text_functions.h"
#include "db/db_backend.h"
#include "db/sql_connection.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

// Turns the text and document values of a request into typed values, and typed values back into
// reply members. Text integers pass through ParseRequestInt, whose callers choose between an
// exception and a default. Array elements pass through ArrayElement, which checks presence and
// type before a caller converts them, so the As... calls further down rely on it. The reply
// setters all store strings, and the date-time column setter hands its value to the plain one so
// that both write zero alike.
TRef<IPersistentStorage> ArrayElement(const TRef<IPersistentArray>& iArray, int iIndex, const std::string& iField,
                                      TPersistentType iType, const char* iTypeText) {
  TRef<IPersistentStorage> element = iArray->GetItem(iIndex);
  if (!element || element->GetType() != iType)
    throw EInvalidRequest(
        Format("Invalid upload document: element %d of %s is not %s", iIndex + 1, iField.c_str(), iTypeText));
  return element;
}

// Checks the characters by hand and leaves the range check to from_chars. oValue is written only
// on success, so a caller's value survives a failed parse.
bool ParseRequestInt(std::string_view iText, int32_t& oValue) {
  std::string_view digits = iText;
  // Just one sign is skipped, so "+-5" fails the digit check below. Without that check, dropping
  // the "+" later would let from_chars read -5.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Ends empty text and a lone sign here, which also makes iText.front() below valid.
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  // from_chars takes "-" but not "+".
  std::string_view text = iText.front() == '+' ? iText.substr(1) : iText;
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone are not enough: "2147483648" passes the loop but does not fit 32 bits, and
  // from_chars reports that as an error.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  oValue = value;
  return true;
}

// The range check comes before any calendar check, so a month of 70000 raises ERangeError here,
// while a month of 13 passes and raises EConvertError in RequestHourSlot.
int32_t HourPathGroup(std::string_view iText) {
  const int32_t value = RequestInt(iText);
  if (value < 0 || value > 65535)
    throw ERangeError(Format("Value %d of the hour path is out of range", static_cast<int>(value)));
  return value;
}

}  // namespace

int32_t RequestInt(std::string_view iText) {
  int32_t value = 0;
  if (!ParseRequestInt(iText, value))
    throw EConvertError(Format("'%s' is not a valid integer value", std::string(iText).c_str()));
  return value;
}

int32_t RequestIntDef(std::string_view iText, int32_t iDefault) {
  int32_t value = 0;
  return ParseRequestInt(iText, value) ? value : iDefault;
}

int32_t DocumentInteger(const TRef<IPersistentObject>& iObject, const std::string& iName, int32_t iDefault) {
  // Held in 64 bits until the range is checked; narrowed at once, 4294967297 would turn into 1 and
  // pass.
  const int64_t value = iObject->FindInteger(iName, iDefault);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw ERangeError(Format("Value %lld of \"%s\" is out of range", static_cast<long long>(value), iName.c_str()));
  return static_cast<int32_t>(value);
}

TDateTime RequestHourSlot(std::string_view iYear, std::string_view iMonth, std::string_view iDay,
                          std::string_view iHour) {
  // The groups are converted from left to right, so with several bad ones the leftmost is
  // reported.
  const int32_t year = HourPathGroup(iYear), month = HourPathGroup(iMonth), day = HourPathGroup(iDay),
                hour = HourPathGroup(iHour);
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date))
    throw EConvertError(Format("%d-%d-%d is not a valid date", static_cast<int>(year), static_cast<int>(month),
                               static_cast<int>(day)));
  if (!TryEncodeTime(hour, 0, 0, 0, time)) throw EConvertError(Format("%d is not a valid hour", static_cast<int>(hour)));
  // Date and time of day are encoded apart and added: "2024", "3", "5", "14" give 5 March 2024,
  // 14:00.
  return date + time;
}

TDateTime RequestDateTimeParameter(std::string_view iText) { return ISOToDateTime(iText, 0); }

TDateTime RequestDateParameter(std::string_view iText) { return ISOToDate(iText, 0); }

void SetReplyID(const TRef<IPersistentObject>& iObject, const std::string& iName, int64_t iID) {
  // As text, an id above 2^53 keeps all its digits, which a double could not hold.
  iObject->SetString(iName, std::to_string(iID));
}

void SetReplyDateTime(const TRef<IPersistentObject>& iObject, const std::string& iName, TDateTime iValue) {
  iObject->SetString(iName, DateTimeToISO(iValue, true));
}

void SetReplyText(const TRef<IPersistentObject>& iObject, const std::string& iName, const TRef<ISQLResultSet>& iRows,
                  int iColumn) {
  iObject->SetString(iName, iRows->GetString(iColumn));
}

void SetReplyHourMask(const TRef<IPersistentObject>& iObject, const std::string& iName, const TRef<ISQLResultSet>& iRows,
                      int iColumn) {
  std::string mask = iRows->GetString(iColumn);
  // Only blanks at the end go: "1 1  " becomes "1 1". For an empty or all-blank mask
  // find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is erased.
  mask.erase(mask.find_last_not_of(' ') + 1);
  iObject->SetString(iName, mask);
}

void SetReplyDateTime(const TRef<IPersistentObject>& iObject, const std::string& iName,
                      const TRef<ISQLResultSet>& iRows, int iColumn) {
  // NULL is turned into 0, so the member is still written, as an empty string, and not left out.
  SetReplyDateTime(iObject, iName, iRows->IsNull(iColumn) ? 0.0 : iRows->GetTimestamp(iColumn));
}

std::string DocumentArrayText(const TRef<IPersistentArray>& iArray, int iIndex, const std::string& iField) {
  return ArrayElement(iArray, iIndex, iField, TPersistentType::ptString, "a text")->AsString()->GetValue();
}

TRef<IPersistentObject> DocumentArrayObject(const TRef<IPersistentArray>& iArray, int iIndex, const std::string& iField) {
  return ArrayElement(iArray, iIndex, iField, TPersistentType::ptObject, "an object")->AsObject();
}

TRef<IPersistentArray> DocumentArrayArray(const TRef<IPersistentArray>& iArray, int iIndex, const std::string& iField) {
  return ArrayElement(iArray, iIndex, iField, TPersistentType::ptArray, "an array")->AsArray();
}

std::string DocumentMemberText(const TRef<IPersistentObject>& iObject, const std::string& iName) {
  TRef<IPersistentStorage> member = iObject->GetValue(iName);
  // A missing member raises the same error as one of another type; there is no default.
  if (!member || member->GetType() != TPersistentType::ptString)
    throw EInvalidRequest(Format("Invalid upload document: %s is not a text", iName.c_str()));
  return member->AsString()->GetValue();
}

double DocumentArrayNumber(const TRef<IPersistentArray>& iArray, int iIndex, const std::string& iField) {
  // The number stays a double, so a caller that needs a whole number must check and convert it.
  return ArrayElement(iArray, iIndex, iField, TPersistentType::ptNumber, "a number")->AsNumber()->GetValue();
}

}  // namespace tarvok
