// The table reader over libmdb (mdbtools).
#include "scheduler/mdb_table_reader.h"

// mdbtools.h opens an extern "C" block around its include of glib.h, whose C++ parts must not be
// in one: glib comes first, so that the second include adds nothing.
#include <glib.h>
#include <mdbtools.h>

#include <filesystem>
#include <vector>

#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/ini_reader.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {
namespace {

// Reads one table at a time through libmdb and serves the current row's values by column name.
// OpenTable binds each column to a buffer and a length held in fColumns; a fetch refills them, and
// the value getters look only there. Open must come before OpenTable, and OpenTable before Next.
// Opening another table releases the previous one, and opening another file releases both table
// and database, as the destructor does.
class TLibMDBTableReader final : public IMDBTableReader {
 public:
  ~TLibMDBTableReader() override { Close(); }

  void Open(const std::string& iFilename) override {
    Close();
    std::error_code error;
    // The error_code overload returns false instead of throwing, so a path that cannot be examined
    // gets this same message.
    if (!std::filesystem::is_regular_file(iFilename, error))
      throw EMessage(Format(Tr("The database file %s does not exist."), iFilename.c_str()));
    fMDB = mdb_open(iFilename.c_str(), MDB_NOFLAGS);
    if (!fMDB)
      throw EMessage(Format(Tr("The file %s is not a database of the Access format."), iFilename.c_str()));
    fFilename = iFilename;
  }

  void OpenTable(const std::string& iTable) override {
    CloseTable();
    if (!fMDB) throw EMessage(Tr("No database file is open."));
    // The catalog names the tables; a file whose catalog cannot be read is no usable database.
    if (!mdb_read_catalog(fMDB, MDB_TABLE))
      throw EMessage(Format(Tr("The file %s is not a database of the Access format."), fFilename.c_str()));
    // libmdb takes the name as a non-const char pointer, hence the copy.
    std::string name = iTable;
    fTable = mdb_read_table_by_name(fMDB, name.data(), MDB_TABLE);
    if (!fTable)
      throw EMessage(Format(Tr("The database file %s has no table \"%s\"."), fFilename.c_str(), iTable.c_str()));
    fTableName = iTable;
    // When this raises, fTable is already set, so the next CloseTable still frees it.
    if (!mdb_read_columns(fTable))
      throw EMessage(Format(Tr("The columns of table \"%s\" of %s cannot be read."), iTable.c_str(),
                            fFilename.c_str()));
    mdb_rewind_table(fTable);
    const size_t count = fTable->num_cols;
    // Sized in full before the binding: libmdb keeps the addresses of Buffer and Length, and
    // growing the vector afterwards would leave them dangling.
    fColumns.assign(count, TColumn{});
    for (size_t i = 0; i < count; ++i) {
      auto* column = static_cast<MdbColumn*>(g_ptr_array_index(fTable->columns, i));
      fColumns[i].Name = column->name;
      fColumns[i].Buffer.assign(MDB_BIND_SIZE, '\0');
      // libmdb numbers columns from 1, so index 0 is bound as column 1.
      mdb_bind_column(fTable, static_cast<int>(i) + 1, fColumns[i].Buffer.data(), &fColumns[i].Length);
    }
  }

  int64_t GetRowCount() override { return fTable ? static_cast<int64_t>(fTable->num_rows) : 0; }

  bool Next() override { return fTable && mdb_fetch_row(fTable); }

  bool IsNull(const std::string& iColumn) override { return Column(iColumn).Length <= 0; }

  std::string GetText(const std::string& iColumn) override {
    const TColumn& column = Column(iColumn);
    return column.Length <= 0 ? std::string() : std::string(column.Buffer.data());
  }

  double GetNumber(const std::string& iColumn) override {
    const std::string text = GetText(iColumn);
    // libmdb writes fractions with the decimal point of the process's numeric locale.
    try {
      // An empty text skips the conversion and reaches the throw below, where a failed conversion
      // ends up too, so both raise the same EMessage.
      if (!text.empty()) return StrToFloatAnySeparator(text);
    } catch (const EConvertError&) {
    }
    throw EMessage(Format(Tr("The value \"%s\" of column \"%s\" of table \"%s\" is no number."), text.c_str(),
                          iColumn.c_str(), fTableName.c_str()));
  }

 private:
  struct TColumn {
    std::string Name;
    std::vector<char> Buffer;
    int Length = 0;
  };

  // The result refers into fColumns, so it holds only until the table is closed, and its contents
  // change with the next fetch.
  const TColumn& Column(const std::string& iName) const {
    for (const TColumn& column : fColumns)
      if (IniNamesEqual(column.Name, iName)) return column;
    throw EMessage(Format(Tr("The table \"%s\" of %s has no column \"%s\"."), fTableName.c_str(), fFilename.c_str(),
                          iName.c_str()));
  }

  void CloseTable() {
    fColumns.clear();
    if (fTable) mdb_free_tabledef(fTable);
    // Reset so that a repeated close does not free the table twice.
    fTable = nullptr;
  }
  void Close() {
    // The table goes first, because its definition refers to the database handle closed next.
    CloseTable();
    if (fMDB) mdb_close(fMDB);
    fMDB = nullptr;
  }

  MdbHandle* fMDB = nullptr;
  MdbTableDef* fTable = nullptr;
  std::string fFilename;
  std::string fTableName;
  std::vector<TColumn> fColumns;
};

}  // namespace

std::unique_ptr<IMDBTableReader> CreateLibMDBTableReader() { return std::make_unique<TLibMDBTableReader>(); }

}  // namespace tarvok
