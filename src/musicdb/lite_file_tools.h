// The file work of the local database dialog: replacing a database file with its journal files, and
// the conversion of a database file of the old text encoding (".db") into a Unicode file (".qzdb")
// through the "sqlite3" program.
//
//   const std::string sqlite3 = FindLiteProgram();          // EMessage naming the Debian package
//   ConvertLiteDatabaseToUnicode({"/data/lib.db", "/data/lib.qzdb", sqlite3},
//                                [](const std::string& iLine) { Log(iLine); });
//
// Free of the GUI: the dialog runs the conversion on a worker and posts each log line to its window.
// The program is started with an argument vector and never through a shell, and its files lie in a
// private folder of the temporary folder (mode 0700), so neither a file name nor another user can
// change what runs or what is read.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>

#include "platform/exceptions.h"

namespace tarvok {

// The file names of the Part's two temporary files, inside the private folder.
inline constexpr const char* kLiteDumpFile = "tarvokdb-dump.txt";
inline constexpr const char* kLiteUnicodeDumpFile = "tarvokdb-dump-unicode.txt";

// Removes a database file together with what SQLite keeps beside it ("-journal", "-wal", "-shm"),
// so that a new file of that name never takes on an old journal. A missing file is no error; any
// other failure raises EOSError with the system's text.
void RemoveLiteDatabaseFile(const std::string& iFilename);

// The path of "sqlite3" on PATH; EMessage naming the program and the Debian package that holds it
// when there is none.
std::string FindLiteProgram();

// A failure before the dump exists (steps 1 to 3): the dialog shows it as an error; later failures
// go to the conversion's log.
class ELiteDumpError : public EMessage {
 public:
  using EMessage::EMessage;
};

struct TLiteUnicodeConversion {
  std::string Input;    // the ".db" file; only read
  std::string Output;   // the ".qzdb" file to make; an existing one is replaced only on success
  std::string Program;  // the path of "sqlite3"
  // Where the private folder is made; empty: the system's temporary folder.
  std::string TempFolder;
};

using TLiteConversionLog = std::function<void(const std::string& iLine)>;

// Reads a text dump of the old encoding and writes it as UTF-8: each line that is valid UTF-8
// stays, any other is read as Windows-1252; the whole statement "CREATE VIEW v_items" is left out,
// from its first line to the line that ends it with ";". Logs "%d lines..." after every 500 lines,
// then appends the two lines that bring the old playlist slots into the form
// "YYYY-MM-DD HH:MM:SS.SSS". A line in which sqlite3 reports that it could not read the database
// raises Exception with that line.
void ConvertLegacyDump(std::istream& iIn, std::ostream& oOut, const TLiteConversionLog& iLog);

// The whole conversion with the Part's log lines: the dump of the input by the program, the
// conversion of the dump, and the new file made from it by the program in one run that stops at the
// first error. The new file is built beside the output under a temporary name and renamed over it
// only when complete; the private folder with both dumps is removed in every case. Raises
// ELiteDumpError for a failure up to the dump, else Exception (for a program:
// "Error executing %s %s. Exit code %d").
void ConvertLiteDatabaseToUnicode(const TLiteUnicodeConversion& iJob, const TLiteConversionLog& iLog);

}  // namespace tarvok
