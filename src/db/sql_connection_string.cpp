// Parsing, masking and ODBC forms of connection strings.
#include "db/sql_connection_string.h"
#include "platform/ascii_text.h"


#include <algorithm>
#include <cctype>

namespace tarvok {

namespace {


bool ContainsNoCase(std::string_view iText, std::string_view iPart) {
  auto it = std::search(iText.begin(), iText.end(), iPart.begin(), iPart.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != iText.end();
}

// The position after the blanks from iPos on.
std::size_t SkipBlanks(std::string_view s, std::size_t iPos) {
  while (iPos < s.size() && IsAsciiBlank(s[iPos])) ++iPos;
  return iPos;
}

bool IsTrueText(std::string_view iValue) {
  return SameTextAscii(iValue, "true") || SameTextAscii(iValue, "yes") || SameTextAscii(iValue, "1") || SameTextAscii(iValue, "on");
}

// ODBC keywords: letters, digits, blanks and a few marks; anything else could change the string's
// structure and is dropped with its pair.
bool IsPlainODBCKey(std::string_view iName) {
  if (iName.empty()) return false;
  for (char c : iName)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ' ' || c == '-' || c == '.')) return false;
  return true;
}

}  // namespace

TConnectionParams TConnectionParams::Parse(std::string_view iText) {
  TConnectionParams result;
  std::size_t pos = 0;
  while (pos < iText.size()) {
    std::size_t nameStart = pos;
    std::size_t eq = nameStart;
    while (eq < iText.size() && iText[eq] != '=' && iText[eq] != ';') ++eq;
    if (eq >= iText.size() || iText[eq] == ';') {  // a piece without "="
      pos = eq + 1;
      continue;
    }
    std::string_view name = TrimAsciiBlanks(iText.substr(nameStart, eq - nameStart));
    std::size_t valueStart = SkipBlanks(iText, eq + 1);
    std::size_t valueEnd = valueStart;
    std::string value;
    std::size_t next = 0;
    char open = valueStart < iText.size() ? iText[valueStart] : 0;
    bool quoted = false;
    if (open == '"') {
      // The closing quote is the one followed by blanks and then ";" or the end.
      for (std::size_t i = valueStart + 1; i < iText.size(); ++i) {
        if (iText[i] != '"') continue;
        std::size_t after = SkipBlanks(iText, i + 1);
        if (after >= iText.size() || iText[after] == ';') {
          value.assign(iText.substr(valueStart + 1, i - valueStart - 1));
          valueEnd = i + 1;
          next = after + 1;
          quoted = true;
          break;
        }
      }
    } else if (open == '{') {
      std::string text;
      for (std::size_t i = valueStart + 1; i < iText.size(); ++i) {
        if (iText[i] != '}') {
          text += iText[i];
          continue;
        }
        if (i + 1 < iText.size() && iText[i + 1] == '}') {
          text += '}';
          ++i;
          continue;
        }
        value = std::move(text);
        valueEnd = i + 1;
        std::size_t after = SkipBlanks(iText, i + 1);
        next = after < iText.size() && iText[after] == ';' ? after + 1 : after;
        // Text between the brace and the next ";" is not part of any pair.
        while (next < iText.size() && iText[next - 1] != ';') ++next;
        quoted = true;
        break;
      }
    }
    if (!quoted) {  // plain, or an opening quote that never closes: up to the next ";"
      std::size_t semi = iText.find(';', valueStart);
      if (semi == std::string_view::npos) semi = iText.size();
      std::string_view raw = TrimAsciiBlanks(iText.substr(valueStart, semi - valueStart));
      value.assign(raw);
      valueEnd = valueStart + raw.size();
      next = semi + 1;
    }
    if (!name.empty()) result.fItems.push_back({std::string(name), std::move(value), valueStart, valueEnd});
    pos = next;
  }
  return result;
}

std::string TConnectionParams::Get(std::string_view iName, std::string_view iDefault) const {
  for (auto it = fItems.rbegin(); it != fItems.rend(); ++it)
    if (SameTextAscii(it->Name, iName)) return it->Value;
  return std::string(iDefault);
}

bool TConnectionParams::Has(std::string_view iName) const {
  return std::any_of(fItems.begin(), fItems.end(), [&](const TConnectionParam& p) { return SameTextAscii(p.Name, iName); });
}

bool IsSecretConnectionParam(std::string_view iName) {
  return SameTextAscii(TrimAsciiBlanks(iName), "pwd") || ContainsNoCase(iName, "password");
}

std::string MaskConnectionString(std::string_view iText) {
  TConnectionParams params = TConnectionParams::Parse(iText);
  std::string result;
  std::size_t copied = 0;
  for (const TConnectionParam& p : params.Items()) {
    if (!IsSecretConnectionParam(p.Name)) continue;
    result.append(iText.substr(copied, p.ValueBegin - copied));
    result += "***";
    copied = p.ValueEnd;
  }
  result.append(iText.substr(copied));
  return result;
}

std::string QuoteODBCValue(std::string_view iValue) {
  // Braces only where the value needs them: some drivers keep the braces of a plain value as part
  // of it.
  const bool plain = !iValue.empty() && !IsAsciiBlank(iValue.front()) && !IsAsciiBlank(iValue.back()) &&
                     iValue.find_first_of(";{}=") == std::string_view::npos;
  if (plain) return std::string(iValue);
  std::string result = "{";
  for (char c : iValue) {
    result += c;
    if (c == '}') result += '}';
  }
  result += '}';
  return result;
}

std::string BuildODBCConnectionString(const TConnectionParams& iParams, std::string_view iDriverName, bool iMSSQL) {
  std::string result;
  auto add = [&](std::string_view iKey, std::string_view iValue) {
    result.append(iKey);
    result += '=';
    result += QuoteODBCValue(iValue);
    result += ';';
  };
  // The layer's names and the ODBC keywords they become; "" for names consumed here.
  static constexpr std::pair<std::string_view, std::string_view> kMapped[] = {
      {"DriverID", ""},       {"ODBCDriver", ""},       {"DataSource", ""},     {"LoginTimeout", ""},
      {"OSAuthent", ""},      {"User_Name", "UID"},     {"Password", "PWD"},    {"Database", "DATABASE"},
      {"Server", "SERVER"},   {"Port", "PORT"},
  };
  // A driver named by the DriverID itself wins; then a data source; then the "ODBCDriver".
  std::string driver(iDriverName);
  std::string dsn = iParams.Get("DataSource");
  if (driver.empty() && dsn.empty()) driver = iParams.Get("ODBCDriver");
  if (driver.empty() && dsn.empty() && iMSSQL) driver = "FreeTDS";
  if (!driver.empty())
    add("DRIVER", driver);
  else if (!dsn.empty())
    add("DSN", dsn);
  for (const auto& [name, keyword] : kMapped) {
    if (keyword.empty() || !iParams.Has(name)) continue;
    add(keyword, iParams.Get(name));
  }
  if (iMSSQL && iParams.Get("User_Name").empty() && IsTrueText(iParams.Get("OSAuthent")))
    add("Trusted_Connection", "Yes");
  for (const TConnectionParam& p : iParams.Items()) {
    bool mapped = std::any_of(std::begin(kMapped), std::end(kMapped),
                              [&](const auto& m) { return SameTextAscii(m.first, p.Name); });
    if (mapped || !IsPlainODBCKey(p.Name)) continue;
    add(p.Name, p.Value);
  }
  return result;
}

}  // namespace tarvok
