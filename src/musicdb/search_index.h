// The search index of a music database: derived data beside the versioned schema that lets the
// search find a text or a duration without reading every item, and the index that finds an item by
// its file.
//
// On PostgreSQL, trigram GIN indexes (pg_trgm) on the texts the search reads; the planner uses them
// for the search's ILIKE conditions by itself. On SQLite, FTS5 tables with the trigram tokenizer
// over the same texts, kept current by temporary triggers that each of our connections installs
// (so the file stays writable by any SQLite, which knows nothing of them), and rebuilt when the
// fingerprint of items and attributes they were built for (count, highest id, latest update) no
// longer matches, that is, when something else wrote to the file.
//
//   TSearchIndex index = PrepareSQLiteSearchIndex(backend);   // after the schema check
//   if (index == TSearchIndex::SQLiteTrigram) ...             // the search may read search_items
//
// Creating what is missing is idempotent; a first build logs an information line. Where the login
// or the file may not have them, one warning, and the search scans as before. Nothing of the
// replies depends on the index: it only makes them faster.
#pragma once

#include <string>
#include <string_view>

namespace tarvok {

class TSQLDBBackend;

enum class TSearchIndex {
  None,           // the search scans
  SQLiteTrigram,  // search_items and search_attributes are current for this connection
  ServerTrigram,  // the server's indexes serve the search's conditions as they are
};

TSearchIndex PrepareSQLiteSearchIndex(TSQLDBBackend& iBackend);
TSearchIndex PreparePostgreSQLSearchIndex(TSQLDBBackend& iBackend);

// Whether a LIKE pattern holds a run of three characters that are no wildcards, which a trigram
// index can look up; shorter patterns are scanned.
bool SearchTermUsesTrigrams(std::string_view iPattern);

// The folded form of a file name that the reverse lookup compares, in SQL over one expression
// (a column or a parameter): case folded as the dialect folds it, "\" and "/" one separator. The
// index on (storage, the folded column) has the same expression.
std::string FoldedFilenameSQL(std::string_view iExpression);

}  // namespace tarvok
