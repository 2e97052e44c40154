// The database roles of the user levels on a PostgreSQL or MS SQL server, and the table rights each
// role is granted from the permission list built into the program for the server's dialect.
//
//   TRef<ISQLConnection> setup = ...;                        // opened with the setup login
//   const TDBDialect& pg = *FindDBDialect("pro_pg");
//   std::string report = CreateSecurityRoles(setup, pg);     // "tarvok_readonly: created\n..."
//   SetRolePermissions(setup, pg);                           // GRANT ALL / GRANT SELECT per list
//
// Role and table names are identifiers, which SQL cannot take as bound parameters: they come only
// from GetDBRoleName and the built-in lists, and each is checked to be a plain lower-case identifier
// before any statement holds it. Both run statement by statement without a transaction of their own:
// roles and grants made before a failing statement stay, as a rerun adds only what is missing.
#pragma once

#include <string>

#include "classes/interfaces.h"

namespace tarvok {

class ISQLConnection;
struct TDBDialect;

// The resource type of the permission lists.
inline constexpr const char* kDBPermissionResourceType = "TEXT";

// Runs the dialect's role list query and creates, from the read-only level up, the role of each
// level the server does not hold yet (names compared without regard to case), with the dialect's
// creation statement. Answers one line per level, ended by "\n": "<role>: created" or
// "<role>: already exists". A failing statement raises the server's error (ESQLError); the roles
// created before it remain. Exception for a dialect without roles.
std::string CreateSecurityRoles(const TRef<ISQLConnection>& iConnection, const TDBDialect& iDialect);

// Reads the dialect's permission list (lines "<role>_ALL=<names>" and "<role>_SELECT=<names>", the
// names separated by blanks) and, from the read-only level up, runs "GRANT ALL ON <name> TO <role>"
// for each name of the role's "_ALL" line, then "GRANT SELECT ON <name> TO <role>" for each of its
// "_SELECT" line. Rights are only added, never revoked. Exception "Invalid name in permission list:
// <name>" before any statement runs when a name is not a plain identifier; a failing GRANT raises the
// server's error, and the grants made before it remain.
void SetRolePermissions(const TRef<ISQLConnection>& iConnection, const TDBDialect& iDialect);

}  // namespace tarvok
