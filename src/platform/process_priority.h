// Setting the process priority class where the caller shows the reason of a refusal itself.
#pragma once

#include <string>

namespace tarvok {

// As SetPriorityClassIndex (system_utils.h): a refusal leaves the priority as it was and gives false,
// with the system's text ("Permission denied") in oError instead of a warning on stderr. An index
// outside 0..5 raises ERangeError.
bool TrySetPriorityClassIndex(int iIndex, std::string& oError);

}  // namespace tarvok
