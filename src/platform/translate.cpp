// The translation layer over GNU gettext.
#include "platform/translate.h"

#include <libintl.h>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tarvok {

const char* Tr(const char* text) {
  if (text == nullptr || *text == '\0') return text;
  return dgettext(kTextDomain, text);
}

std::string Tr(const std::string& text) { return text.empty() ? text : std::string(Tr(text.c_str())); }

std::string TranslationHeader() {
  // gettext hands back its argument when the catalogue has no entry for it.
  static const char kEmpty[] = "";
  const char* header = dgettext(kTextDomain, kEmpty);
  return header == nullptr || header == kEmpty ? std::string() : std::string(header);
}

void InitTranslation(const std::string& locale_folder) {
  textdomain(kTextDomain);
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  if (!locale_folder.empty()) bindtextdomain(kTextDomain, locale_folder.c_str());
}

void SelectTranslationLanguage(const std::string& language) {
  if (language.empty()) return;
  // gettext passes LANGUAGE over under the "C" locale; C.UTF-8 keeps the program's other
  // conventions as they are.
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  if (messages == nullptr || std::string(messages) == "C" || std::string(messages) == "POSIX")
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  setenv("LANGUAGE", language.c_str(), 1);
  // Choosing the domain again drops the translations gettext has looked up so far.
  textdomain(kTextDomain);
}

std::vector<std::string> TranslationLanguages() {
  std::vector<std::string> languages;
  const char* folder = bindtextdomain(kTextDomain, nullptr);
  if (folder == nullptr) return languages;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path mo = it->path() / "LC_MESSAGES" / (std::string(kTextDomain) + ".mo");
    if (std::filesystem::is_regular_file(mo, error)) languages.push_back(it->path().filename().string());
  }
  std::sort(languages.begin(), languages.end());
  return languages;
}

}  // namespace tarvok
