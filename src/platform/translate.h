// The translation layer: user-visible texts go through gettext with the text domain "Tarvok".
#pragma once

#include <string>
#include <vector>

namespace tarvok {

inline constexpr const char* kTextDomain = "Tarvok";

// The translation of a message in the "Tarvok" domain (the text itself when none is installed).
const char* Tr(const char* text);
std::string Tr(const std::string& text);

// The header entry of the active "Tarvok" catalogue (the translation of the empty text): its
// "Name: value" lines, each ending in a line break. Empty without a catalogue or without a header.
std::string TranslationHeader();

// Makes "Tarvok" the default text domain; binds it to a folder when one is given (the folder
// holds <lang>/LC_MESSAGES/Tarvok.mo).
void InitTranslation(const std::string& locale_folder);

// Chooses the language of the "Tarvok" catalogue ("de", "fr"...; "en" shows the texts as written),
// in the folder the domain is bound to. Called once at start, before other threads run.
void SelectTranslationLanguage(const std::string& language);

// The languages with a "Tarvok" catalogue in the folder the domain is bound to (the sub-folders
// holding LC_MESSAGES/Tarvok.mo), sorted by name.
std::vector<std::string> TranslationLanguages();

}  // namespace tarvok
