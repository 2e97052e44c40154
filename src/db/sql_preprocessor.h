// The rewriting of SQL texts for one driver: the "{IF d}...{FI}" and "{IIF (d, a, b)}" macros,
// ":name" parameters in the driver's marker form, and SQLite's "x::TYPE" column types.
//
//   TPreprocessedSQL p = PreprocessSQL("SELECT * FROM t WHERE a=:a OR b=:a {IF SQLite}COLLATE NOCASE{FI}",
//                                      TSQLDialect::PostgreSQL);
//   p.Text        "SELECT * FROM t WHERE a=$1 OR b=$1 "
//   p.ParamNames  {"a"}
//
// Quoted strings and identifiers, comments and "::" casts pass unchanged; so do "{...}" escapes other
// than the macros (ODBC drivers understand them).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvok {

// The driver a text is rewritten for; the names that "{IF}" and "{IIF}" test are "SQLite", "PG",
// "MSSQL" and "ODBC" (any case).
enum class TSQLDialect { SQLite, PostgreSQL, MSSQL, ODBC };

const char* DialectMacroName(TSQLDialect iDialect);

struct TPreprocessedSQL {
  std::string Text;
  // One per distinct name (as first written), in the order of first appearance.
  std::vector<std::string> ParamNames;
  // The parameter (index into ParamNames) of each marker in the text, in text order.
  std::vector<int> Markers;
  // SQLite only: the column name and the declared type of each "name::TYPE" identifier.
  std::vector<std::pair<std::string, std::string>> ColumnTypes;
};

// Markers: "?N" on SQLite, "$N" on PostgreSQL, "?" on ODBC and MS SQL. Raises ESQLError for "{FI}"
// without "{IF}", an "{IF}" without "{FI}", or a malformed "{IIF}".
TPreprocessedSQL PreprocessSQL(std::string_view iSQL, TSQLDialect iDialect);

}  // namespace tarvok
