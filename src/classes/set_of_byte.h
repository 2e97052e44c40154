// Sets of the numbers 0 to 255 and their text form ("1-5, 7, 10-12"), as the scheduler and other
// editors use them for months, days, weekdays, hours, minutes and seconds.
#pragma once

#include <bitset>
#include <string>
#include <string_view>

namespace tarvok {

using TSetOfByte = std::bitset<256>;

// The numbers iFirst to iLast (both within 0 to 255), the usual allowed set of a field.
TSetOfByte SetOfByteRange(int iFirst, int iLast);

// Runs of two or more numbers as "first-last", parts separated by ", "; the empty set gives "".
std::string SetOfByteToString(const TSetOfByte& iSet);

// Reads stored text: blanks are removed, parts are separated by ","; a part is a number up to 255
// or a range "a-b" with a < b <= 255. An invalid part empties what was read before it (the rule
// stored texts were written under) and is reported as a warning in the system log. The result is
// intersected with iAllowed.
TSetOfByte StringToSetOfByte(std::string_view iText, const TSetOfByte& iAllowed);
// The same reading without the log entry, for editors: false when the text holds an invalid part
// (oSet then holds what the stored-text rule gives).
bool TryStringToSetOfByte(std::string_view iText, const TSetOfByte& iAllowed, TSetOfByte& oSet);

// The lowest and the highest member; ERangeError "Set is empty" for the empty set.
int SetOfByteFirst(const TSetOfByte& iSet);
int SetOfByteLast(const TSetOfByte& iSet);
// The lowest member not below iStart, 0 when there is none; ERangeError "Set is empty" for the empty
// set.
int SetOfByteNext(const TSetOfByte& iSet, int iStart);

}  // namespace tarvok
