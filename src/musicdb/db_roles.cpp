// Creating the user levels' database roles and granting them their table rights.
#include "musicdb/db_roles.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db_user_level.h"
#include "db/sql_connection.h"
#include "musicdb/db_helpers.h"
#include "musicdb/schema_setup.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/path_functions.h"

// Defined by the build with the permission lists; calling it keeps them in the program.
void TarvokLinkSQLScripts_tarvok_musicdb_TEXT();

namespace tarvok {

namespace {

constexpr TDBUserLevel kLevelsUpward[] = {ulReadOnly, ulStudio, ulDJ, ulFolderManager, ulManager, ulAdmin};

// ^[a-z_][a-z0-9_]*$ without a regular expression, whose "$" would let a final line break through.
bool IsPlainIdentifier(std::string_view iName) {
  if (iName.empty() || (iName[0] >= '0' && iName[0] <= '9')) return false;
  for (char c : iName)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The only way a name reaches the text of a statement.
const std::string& CheckedName(const std::string& iName) {
  if (!IsPlainIdentifier(iName)) throw Exception(Format(Tr("Invalid name in permission list: %s"), iName.c_str()));
  return iName;
}

void RequireRoles(const TDBDialect& iDialect) {
  if (*iDialect.RoleListQuery == '\0' || *iDialect.RoleCreation == '\0' || *iDialect.PermissionResource == '\0')
    throw Exception(Format("The %s database has no roles", iDialect.Key));
}

void Execute(const TRef<ISQLConnection>& iConnection, const std::string& iSQL) {
  iConnection->PrepareStatement(iSQL)->ExecuteUpdatePrepared();
}

// The value of the first "name=value" line whose name equals iName without regard to case; "" when
// there is none. Lines may end with CR LF or LF alone.
std::string ListValue(std::string_view iText, std::string_view iName) {
  while (!iText.empty()) {
    const std::size_t end = iText.find('\n');
    std::string_view line = iText.substr(0, end);
    iText = end == std::string_view::npos ? std::string_view() : iText.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos && SameTextAscii(line.substr(0, equals), iName))
      return std::string(line.substr(equals + 1));
  }
  return "";
}

// The names of a list, split at blanks; runs of blanks give no empty names.
std::vector<std::string> SplitNames(std::string_view iValue) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < iValue.size()) {
    const std::size_t end = std::min(iValue.find(' ', start), iValue.size());
    if (end > start) names.emplace_back(iValue.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace

std::string CreateSecurityRoles(const TRef<ISQLConnection>& iConnection, const TDBDialect& iDialect) {
  RequireRoles(iDialect);
  std::vector<std::string> existing;
  TRef<ISQLResultSet> rows = iConnection->PrepareStatement(iDialect.RoleListQuery)->ExecuteQueryPrepared();
  for (bool more = rows->First(); more; more = rows->Next()) existing.push_back(rows->GetString(1));
  std::string report;
  for (TDBUserLevel level : kLevelsUpward) {
    const std::string role = GetDBRoleName(level);
    bool found = false;
    for (const std::string& name : existing) found = found || SameTextAscii(name, role);
    if (found) {
      report += Format(Tr("%s: already exists"), role.c_str()) + "\n";
    } else {
      Execute(iConnection, Format(iDialect.RoleCreation, CheckedName(role).c_str()));
      report += Format(Tr("%s: created"), role.c_str()) + "\n";
    }
  }
  return report;
}

void SetRolePermissions(const TRef<ISQLConnection>& iConnection, const TDBDialect& iDialect) {
  RequireRoles(iDialect);
  TarvokLinkSQLScripts_tarvok_musicdb_TEXT();
  const std::string list = LoadResourceBytes(iDialect.PermissionResource, kDBPermissionResourceType);
  // Every statement is made and checked before the first runs, so that a bad list changes nothing.
  std::vector<std::string> statements;
  for (TDBUserLevel level : kLevelsUpward) {
    const std::string role = GetDBRoleName(level);
    for (const auto& [suffix, right] : {std::pair{"_ALL", "ALL"}, std::pair{"_SELECT", "SELECT"}})
      for (const std::string& name : SplitNames(ListValue(list, role + suffix)))
        statements.push_back(Format("GRANT %s ON %s TO %s", right, CheckedName(name).c_str(), CheckedName(role).c_str()));
  }
  for (const std::string& statement : statements) Execute(iConnection, statement);
}

}  // namespace tarvok
