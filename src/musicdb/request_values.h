// The conversions of a music-database request: path groups, parameters and members of the upload
// document into numbers and date-times, and the conventions of the replies.
//
//   int32_t station = RequestInt("12");                 // EConvertError for "abc" or "1.5"
//   TDateTime slot = RequestHourSlot("2024", "3", "5", "14");
//   SetReplyID(entry, "_id", 17);                       // "_id": "17"
//   SetReplyDateTime(entry, "LastUse", 0);              // "LastUse": ""
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "classes/interfaces.h"
#include "platform/datetime.h"

namespace tarvok {

class IPersistentArray;
class IPersistentObject;
class ISQLResultSet;

// The decimal integer of the text (an optional sign, then digits only); EConvertError for any other
// text and for a value outside 32 bits.
int32_t RequestInt(std::string_view iText);
// The same with iDefault for text that is not such an integer.
int32_t RequestIntDef(std::string_view iText, int32_t iDefault);

// FindInteger(iName, iDefault) of the document object; ERangeError when the value does not fit a
// 32-bit signed integer.
int32_t DocumentInteger(const TRef<IPersistentObject>& iObject, const std::string& iName, int32_t iDefault);

// Element iIndex (from 0) of an upload array as text, object or array; EInvalidRequest "Invalid upload
// document: element %d of %s is not a text" (an object, an array), the element counted from 1 and
// the field named, for an element of another type.
std::string DocumentArrayText(const TRef<IPersistentArray>& iArray, int iIndex, const std::string& iField);
TRef<IPersistentObject> DocumentArrayObject(const TRef<IPersistentArray>& iArray, int iIndex, const std::string& iField);
TRef<IPersistentArray> DocumentArrayArray(const TRef<IPersistentArray>& iArray, int iIndex, const std::string& iField);
double DocumentArrayNumber(const TRef<IPersistentArray>& iArray, int iIndex, const std::string& iField);
// Member iName of an upload object as text; EInvalidRequest "Invalid upload document: %s is not a
// text" for a member of another type.
std::string DocumentMemberText(const TRef<IPersistentObject>& iObject, const std::string& iName);

// The start of the hour of an hour path: each group converted strictly and within 0..65535
// (ERangeError otherwise); EConvertError when the date or the hour does not exist.
TDateTime RequestHourSlot(std::string_view iYear, std::string_view iMonth, std::string_view iDay,
                          std::string_view iHour);

// The parameters "reference", "from", "to" ("yyyy-mm-ddThh:nn:ss") and "date" ("yyyy-mm-dd"); 0 when
// missing or malformed.
TDateTime RequestDateTimeParameter(std::string_view iText);
TDateTime RequestDateParameter(std::string_view iText);

// Reply members: a row id as decimal text, a date-time as "yyyy-mm-ddThh:nn:ss" ("" for zero).
void SetReplyID(const TRef<IPersistentObject>& iObject, const std::string& iName, int64_t iID);
void SetReplyDateTime(const TRef<IPersistentObject>& iObject, const std::string& iName, TDateTime iValue);
// A column of the current row: text ("" for NULL), or a date-time by the rule above.
void SetReplyText(const TRef<IPersistentObject>& iObject, const std::string& iName, const TRef<ISQLResultSet>& iRows,
                  int iColumn);
// The same for an hour mask, less the blanks that a fixed-width column (CHAR(168) on the servers)
// pads a shorter mask with: hours past the end of the mask as written count as allowed, and a
// padding blank would read as a forbidden hour.
void SetReplyHourMask(const TRef<IPersistentObject>& iObject, const std::string& iName, const TRef<ISQLResultSet>& iRows,
                      int iColumn);
void SetReplyDateTime(const TRef<IPersistentObject>& iObject, const std::string& iName,
                      const TRef<ISQLResultSet>& iRows, int iColumn);

}  // namespace tarvok
