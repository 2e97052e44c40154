// Rewriting SQL texts for each driver: macros, parameter markers, quotes, comments and casts.
#include <gtest/gtest.h>

#include "db/sql_connection.h"
#include "db/sql_preprocessor.h"

namespace tarvok {
namespace {

TEST(SQLPreprocessor, Smoke) {
  TPreprocessedSQL p = PreprocessSQL("SELECT :a", TSQLDialect::PostgreSQL);
  EXPECT_EQ(p.Text, "SELECT $1");
}

}  // namespace
}  // namespace tarvok
