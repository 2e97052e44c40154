// Connection strings of the SQL layer: parsing "name=value;..." text, masking its passwords for
// display, and the ODBC connection strings built from it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvok {

struct TConnectionParam {
  std::string Name;
  std::string Value;
  // Where the value (with its quotes) stands in the parsed text.
  std::size_t ValueBegin = 0;
  std::size_t ValueEnd = 0;
};

// The pairs of a connection string in their order. Names are trimmed and compare without case;
// values are trimmed unless quoted. A value in double quotes runs to the quote that ends it (the one
// followed by ";" or the end), so it may hold ";" and quotes; a value in braces ends at a single "}"
// ("}}" stands for "}"). Empty pieces and pieces without "=" are skipped.
class TConnectionParams {
 public:
  static TConnectionParams Parse(std::string_view iText);

  // The value of the last pair of that name; iDefault when there is none.
  std::string Get(std::string_view iName, std::string_view iDefault = {}) const;
  bool Has(std::string_view iName) const;
  const std::vector<TConnectionParam>& Items() const { return fItems; }

 private:
  std::vector<TConnectionParam> fItems;
};

// True for names that hold secrets: "PWD" and every name containing "password" (any case).
bool IsSecretConnectionParam(std::string_view iName);

// The text with every secret value replaced by "***", the rest unchanged: the form to show or log.
std::string MaskConnectionString(std::string_view iText);

// iValue as an ODBC value that can neither end its pair nor add one: in braces with "}" doubled
// when it holds ";", "=", a brace or outer blanks (or is empty), else unchanged.
std::string QuoteODBCValue(std::string_view iValue);

// The ODBC connection string for a DriverID of "ODBC" (a "DataSource" DSN or an "ODBCDriver"), an
// ODBC driver's own name (iDriverName), or "MSSQL" (iMSSQL: driver "FreeTDS" unless "ODBCDriver"
// names another; "OSAuthent=True" without a user logs in with the account running the program).
// The layer's own names become ODBC keywords (User_Name UID, Password PWD, DataSource DSN, Server,
// Port, Database); other names pass on unchanged; values are quoted by QuoteODBCValue.
std::string BuildODBCConnectionString(const TConnectionParams& iParams, std::string_view iDriverName, bool iMSSQL);

}  // namespace tarvok
