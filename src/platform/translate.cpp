// The translation layer over GNU gettext.
#include "platform/translate.h"

#include <libintl.h>
#include <clocale>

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

}  // namespace tarvok
