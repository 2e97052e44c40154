// Command texts split into argument vectors by the shell's quoting rules, for programs started
// without a shell (posix_spawn): nothing is expanded, substituted or run, only quoting is honoured.
#pragma once

#include <string>
#include <vector>

namespace tarvok {

// Blanks, tabs and line breaks separate words; '...' keeps everything literally; "..." keeps
// everything but a backslash before ", \, $ or `, which stands for that character; a backslash
// outside quotes makes the next character literal. "" and '' make an empty word. $, `, ;, |, &, <,
// > and * are ordinary characters. Raises EConvertError "Unbalanced quote in command line: %s" for
// a quote that is not closed (or a backslash at the very end).
std::vector<std::string> SplitShellWords(const std::string& iText);

// The word quoted so that SplitShellWords gives it back as one word (for texts shown or logged).
std::string QuoteShellWord(const std::string& iWord);

}  // namespace tarvok
