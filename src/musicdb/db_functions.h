// Functions around the music database that several subsystems share: the SQL scripts stored in the
// program (schema creation and upgrade), the scheduler options and template grids read through a
// connection, the folder tree and item captions as text lines, and the option conversions.
//
//   ExecuteSQLScriptResource(sql, "SCHEMA_SQLITE", false);   // every statement, in script order
//   std::array<std::array<std::string, 24>, 7> grid;
//   ParseTemplateAssignments(reply->AsArray(), grid);          // grid[weekday - 1][hour] = template id
//   FolderArrayToStrings(folders, true);                        // "3=Rock" lines, depth as number
//
// Stored scripts are raw-data resources ("RCDATA") built into the program: a CMake call of
// tarvok_sql_script_resources names each file and the resource name it is found by.
#pragma once

#include <array>
#include <string>

#include "classes/enums.h"
#include "classes/interfaces.h"
#include "db/db_backend.h"
#include "playlist/db_connection.h"

namespace tarvok {

class IPersistentArray;
class ISQLConnection;
class IStrings;

// The options of the playlist generator kept in the database's configuration.
TARVOK_ENUM(TDBSchedulerOption, "dbso", (dbsoDummy), "Dummy");
using TDBSchedulerOptions = TSet<TDBSchedulerOption>;

// The resource type of the stored scripts.
inline constexpr const char* kSQLScriptResourceType = "RCDATA";

// Runs the stored script: line ends become blanks, and the text is cut at every ";" with the
// whitespace around it; each piece that is not empty is prepared and run in order. A failing
// statement raises Exception "SQL Error: \"<error>\". Query: \"<statement>\"", unless iIgnoreErrors,
// which goes on with the next one; then each statement runs in a transaction of its own (a savepoint
// inside the caller's), so that a failure undoes that statement alone. EMessage "Resource not
// found: ..." for an unknown name.
void ExecuteSQLScriptResource(const TRef<ISQLConnection>& iConnection, const std::string& iResourceName,
                              bool iIgnoreErrors);
// The same for a script given as text.
void ExecuteSQLScript(const TRef<ISQLConnection>& iConnection, const std::string& iScript, bool iIgnoreErrors);

// Always empty: no connection option has a back-end counterpart.
TDBBackendOptions DBOptionsToBackendOptions(TDBOptions iOptions);
// The options whose database configuration value (named by the option's key, default "on" or "off"
// from iDefaults) is exactly "on".
TDBSchedulerOptions ReadDBSchedulerOptions(const TRef<IDBConnection>& iConnection, TDBSchedulerOptions iDefaults);

// Weekday 1..7 (row weekday - 1) by hour 0..23: template ids, "" for none.
using TTemplateAssignments = std::array<std::array<std::string, 24>, 7>;
// Clears the table, then sets the entry of each element's "Day" and "Hour" to its "Template";
// elements outside the table are skipped, later ones overwrite earlier ones.
void ParseTemplateAssignments(const TRef<IPersistentArray>& iArray, TTemplateAssignments& oTable);

// The title of the connection's item of that id; "?" when it cannot be made.
std::string GetDBItemTitle(const TRef<IDBConnection>& iConnection, const std::string& iID);
// "" for an empty id, else "<id>: <title>".
std::string FormatDBItemCaption(const TRef<IDBConnection>& iConnection, const std::string& iID);

// "<_id>=<Name>" per folder of the tree, depth first in reply order, with the nesting depth as the
// line's number; then "unsorted=Unsorted" (number 0) when iIncludeUnsorted.
TRef<IStrings> FolderArrayToStrings(const TRef<IPersistentArray>& iFolders, bool iIncludeUnsorted);

}  // namespace tarvok
