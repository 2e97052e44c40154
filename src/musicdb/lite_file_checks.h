// What this process found of the derived data of a library file (the search index, the folder
// listing data), so that a new back end on a file that nothing changed since does not read the
// fingerprints of the whole library again.
//
// A connection that the record keeps open per file tells the file's state: its "PRAGMA
// data_version" moves whenever any other connection, of this process or of another, commits a
// change to the file. The state is read inside the write transaction in which a back end prepares
// its data, when no other connection can commit; a fingerprint check is skipped only when the state
// is the one at which a check of the same data found it current. Any commit in between, our own
// included, means a full check; the record only ever saves work, it never decides on a guess.
//
//   TLiteFileMark mark = ReadLiteFileMark(backend);             // in the preparing transaction
//   if (!IsLiteDataCurrent(mark, "search") && !FingerprintMatches()) Rebuild();
//   else RememberLiteDataCurrent(mark, "search");
#pragma once

#include <cstdint>
#include <string>

namespace tarvok {

class TSQLDBBackend;

// The state of one file as the record's connection saw it; Known is false when it could not be
// read (a file in memory, a file the record cannot open), and then nothing is skipped.
struct TLiteFileMark {
  bool Known = false;
  std::string File;  // the file's device, inode and path
  int64_t Version = 0;
};

// The state of the file of the back end's SQLite connection (the route's connection when a route
// runs), read now; call it inside a write transaction on that connection.
TLiteFileMark ReadLiteFileMark(TSQLDBBackend& iBackend);
// Whether the data of iKind was found current at exactly this state.
bool IsLiteDataCurrent(const TLiteFileMark& iMark, const std::string& iKind);
// The data of iKind matched its fingerprint at this state.
void RememberLiteDataCurrent(const TLiteFileMark& iMark, const std::string& iKind);
// How many checks IsLiteDataCurrent has saved in this process (for the tests).
int64_t LiteDataChecksSkipped();

}  // namespace tarvok
