// Rewriting SQL texts for each driver: macros, parameter markers, quotes, comments and casts.
#include <gtest/gtest.h>

#include "db/sql_connection.h"
#include "db/sql_preprocessor.h"

namespace tarvok {
namespace {

using D = TSQLDialect;

// One row of the table below: SQL rewritten for Dialect has to give Text character for character
// and Names as the parameter list.
struct TCase {
  const char* SQL;
  D Dialect;
  const char* Text;
  // Holds each name once, however many markers it has: for ODBC "a=? OR b=? OR c=?" has three
  // markers but two names, because :A counts as :a.
  std::vector<std::string> Names;
};

TEST(SQLPreprocessor, RewritesForEachDriver) {
  // A nested part survives only if the part around it does: {IF PG}a{IF SQLite}b{FI}c{FI}d gives
  // "acd" on PostgreSQL, and just "d" on SQLite, where the inner part matches but lies in a
  // skipped one. {IIF} takes pairs of dialect and text, then a default. Commas inside parentheses
  // do not split, so f(1, 2) stays one text, and without a default nothing is left.
  const TCase cases[] = {
      // One parameter per name (any case), numbered by first appearance, in the driver's form.
      {"a=:a OR b=:b OR c=:A", D::PostgreSQL, "a=$1 OR b=$2 OR c=$1", {"a", "b"}},
      {"a=:a OR b=:b OR c=:A", D::SQLite, "a=?1 OR b=?2 OR c=?1", {"a", "b"}},
      {"a=:a OR b=:b OR c=:A", D::ODBC, "a=? OR b=? OR c=?", {"a", "b"}},
      {"x LIKE :term OR y LIKE :term", D::MSSQL, "x LIKE ? OR y LIKE ?", {"term"}},
      // Quotes, comments and casts are not parameters.
      {"SELECT ':x', 'it''s :y', \"col:z\" FROM t", D::PostgreSQL, "SELECT ':x', 'it''s :y', \"col:z\" FROM t", {}},
      {"SELECT '1'::int, a::text, :v::varchar", D::PostgreSQL, "SELECT '1'::int, a::text, $1::varchar", {"v"}},
      {"SELECT 1 -- :x\n, :y /* :z */", D::SQLite, "SELECT 1 -- :x\n, ?1 /* :z */", {"y"}},
      {"SELECT /* a /* :n */ :m */ :k", D::PostgreSQL, "SELECT /* a /* :n */ :m */ $1", {"k"}},
      {"SELECT E'\\' :x', $$ :y $$, $t$ :z $t$, :w", D::PostgreSQL, "SELECT E'\\' :x', $$ :y $$, $t$ :z $t$, $1", {"w"}},
      {"SELECT [a:b], :c", D::MSSQL, "SELECT [a:b], ?", {"c"}},
      // The macros, in any case; what a skipped part names is no parameter.
      {"ORDER BY name {IF SQLite}COLLATE NOCASE{FI}", D::SQLite, "ORDER BY name COLLATE NOCASE", {}},
      {"ORDER BY name {IF SQLite}COLLATE NOCASE{FI}", D::PostgreSQL, "ORDER BY name ", {}},
      {"{if sqlite}:a{fi}:b{IF PG}:c{FI}", D::PostgreSQL, "$1$2", {"b", "c"}},
      {"{IF PG}a{IF SQLite}b{FI}c{FI}d", D::PostgreSQL, "acd", {}},
      {"{IF PG}a{IF SQLite}b{FI}c{FI}d", D::SQLite, "d", {}},
      {"x {IIF (PG, ILIKE, LIKE)} :t", D::PostgreSQL, "x ILIKE $1", {"t"}},
      {"x {IIF (PG, ILIKE, LIKE)} :t", D::SQLite, "x LIKE ?1", {"t"}},
      {"x {iif(pg, ILIKE, LIKE)} :t", D::MSSQL, "x LIKE ?", {"t"}},
      {"{IIF (MSSQL, TOP 1, ODBC, f(1, 2), :d)}", D::ODBC, "f(1, 2)", {}},
      {"{IIF (MSSQL, TOP 1, ODBC, f(1, 2), :d)}", D::SQLite, "?1", {"d"}},
      {"{IIF (MSSQL, x)}", D::SQLite, "", {}},
      // Other escapes pass on to the driver.
      {"SELECT {fn NOW()}, {d '2024-01-01'}", D::ODBC, "SELECT {fn NOW()}, {d '2024-01-01'}", {}},
      // A column type on SQLite; the name keeps its quotes.
      {"SELECT MAX(slot) AS \"slot::DATETIME\"", D::SQLite, "SELECT MAX(slot) AS \"slot\"", {}},
      {"SELECT MAX(slot) AS \"slot::DATETIME\"", D::PostgreSQL, "SELECT MAX(slot) AS \"slot::DATETIME\"", {}},
  };
  for (const TCase& c : cases) {
    TPreprocessedSQL p = PreprocessSQL(c.SQL, c.Dialect);
    EXPECT_EQ(p.Text, c.Text) << c.SQL << " for " << DialectMacroName(c.Dialect);
    EXPECT_EQ(p.ParamNames, c.Names) << c.SQL << " for " << DialectMacroName(c.Dialect);
  }
}

TEST(SQLPreprocessor, MarkersAndColumnTypes) {
  TPreprocessedSQL p = PreprocessSQL("SELECT :a, :b, :a, x AS \"x::TIMESTAMP\", y AS \"y::DATE\"", D::ODBC);
  // Each marker gives the zero-based index of its name, in text order. ODBC's ? carries no number,
  // so this list is what ties the third marker back to the first value.
  EXPECT_EQ(p.Markers, (std::vector<int>{0, 1, 0}));
  EXPECT_TRUE(p.ColumnTypes.empty());
  p = PreprocessSQL("SELECT x AS \"x::TIMESTAMP\", y AS \"y::DATE\"", D::SQLite);
  using TPair = std::pair<std::string, std::string>;
  EXPECT_EQ(p.ColumnTypes, (std::vector<TPair>{{"x", "TIMESTAMP"}, {"y", "DATE"}}));
}

TEST(SQLPreprocessor, UnbalancedMacrosRaise) {
  // In turn: an end without a start, a start without an end, a brace before the closing
  // parenthesis, and an open quote that swallows the rest of the macro.
  for (const char* sql : {"SELECT 1 {FI}", "SELECT {IF PG} 1", "SELECT {IIF (PG, a, b} 1", "{IIF (PG, 'a)}"}) {
    EXPECT_THROW(PreprocessSQL(sql, D::PostgreSQL), ESQLError) << sql;
  }
}

}  // namespace
}  // namespace tarvok
