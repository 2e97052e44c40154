// The reading of comma text, the line form of string lists (IStrings::SetCommaText) and of the
// song-list files of other systems.
//
//   SplitCommaText("a, \"b c\",,d e")   // {"a", "b c", "", "d", "e"}
#pragma once

#include <string>
#include <vector>

namespace tarvok {

// A quoted item may hold anything, a doubled quote standing for one, and an unclosed quote runs to
// the end; an unquoted item ends at a comma or a blank; a comma at the very end adds an empty item.
std::vector<std::string> SplitCommaText(const std::string& iText);

}  // namespace tarvok
