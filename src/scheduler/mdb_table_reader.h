// Reading the rows of one table of a database file of the Access (Jet) format, read-only, through
// libmdb of mdbtools. The importers of such files talk only to IMDBTableReader, so that their tests
// can feed it rows of their own.
//
//   std::unique_ptr<IMDBTableReader> reader = CreateLibMDBTableReader();
//   reader->Open("/import/jingles.mdb");        // raises, naming the file, for a missing or foreign file
//   reader->OpenTable("Jingles");               // raises, naming table and file, for a missing table
//   while (reader->Next())
//     if (!reader->IsNull("Intro")) ramp = reader->GetNumber("Intro") / 1000;
//
// Not thread-safe: one reader serves one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarvok {

class IMDBTableReader {
 public:
  virtual ~IMDBTableReader() = default;
  // Opens the file read-only; raises EMessage naming the file when it is missing or not a database
  // of the format.
  virtual void Open(const std::string& iFilename) = 0;
  // Opens a table of the open file and stands before its first row; raises EMessage naming the
  // table and the file when the file has no such table.
  virtual void OpenTable(const std::string& iTable) = 0;
  // The number of rows of the open table.
  virtual int64_t GetRowCount() = 0;
  // Moves to the next row; false past the last one.
  virtual bool Next() = 0;
  // The values of the current row by column name (without regard to case). A column the table lacks
  // raises EMessage naming column and table.
  // Whether the value is empty (NULL, or a text of no characters).
  virtual bool IsNull(const std::string& iColumn) = 0;
  // The value as text; "" for NULL.
  virtual std::string GetText(const std::string& iColumn) = 0;
  // The value as a number; raises EMessage for NULL or for a value that is no number.
  virtual double GetNumber(const std::string& iColumn) = 0;
};

// The reader over libmdb.
std::unique_ptr<IMDBTableReader> CreateLibMDBTableReader();

}  // namespace tarvok
