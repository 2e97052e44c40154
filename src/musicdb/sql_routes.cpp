// The route table of the SQL back end, in matching order: for each method the patterns searched for
// in the path, with the least user level, the upload document's type and the handler. The route
// families of items, listings, configuration, templates and hour playlists fill in their handlers
// as they come; until then they answer "Not implemented".
#include <vector>

#include "musicdb/sql_db_backend.h"

namespace tarvok {

namespace {

void PingRoute(TSQLDBBackend&, TSQLRequest& ioRequest) { ioRequest.Reply = MakeRef<TPersistentString>("pong"); }

constexpr TSQLRouteDocument kNone = TSQLRouteDocument::None;
constexpr TSQLRouteDocument kString = TSQLRouteDocument::String;
constexpr TSQLRouteDocument kArray = TSQLRouteDocument::Array;
constexpr TSQLRouteDocument kObject = TSQLRouteDocument::Object;
constexpr std::nullopt_t kAnyLevel = std::nullopt;
constexpr TSQLRouteHandler kLater = NotImplementedRoute;

std::vector<TSQLRoute> StandardRoutes() {
  return {
      // ---- GET: reads need no level and no document
      {"GET", R"(^/ping$)", kAnyLevel, kNone, PingRoute},
      {"GET", R"(^/config/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/config/(.+)$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/stations/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/stations/(\d+)/config/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/stations/(\d+)/config/(.+)$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/artists/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/artistgroups/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/folders/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/folders/(\S+)/config/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/folders/(\S+)/items/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/attributes/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/attributevalues/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/storages/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/storages/(\d+)$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/hourtemplates/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/hourtemplates/(\d+)$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/hourtemplateassignments/(\d+)$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/musictemplates/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/musictemplates/(\d+)$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/musictemplateassignments/(\d+)$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/transitiontemplates/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/transitiontemplates/(\d+)$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/transitiontemplateassignments/(\d+)$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/items/(\S+)/attributes$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/items/(\S+)/folders$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/items/(\S+)/restrictions$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/items/(\S+)/campaigns$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/items/(\S+)?$)", kAnyLevel, kNone, kLater},
      // Group 2, when present, is the item that narrows the search.
      {"GET", R"(^/search(/(\d+))?)", kAnyLevel, kNone, kLater},
      // Any path beginning "/reverselooku".
      {"GET", R"(^/reverselookup?)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/titles/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/subplaylists/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/playlists/(\d+)/(\d+)/(\d+)/(\d+)/(\d+)/count$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/playlists/(\d+)/(\d+)/(\d+)/(\d+)/(\d+)/attributes$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/playlists/(\d+)/(\d+)/(\d+)/(\d+)(/(\d+))?$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/playlists/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/playlistlog/$)", kAnyLevel, kNone, kLater},
      {"GET", R"(^/campaigns/$)", kAnyLevel, kNone, kLater},

      // ---- PUT
      {"PUT", R"(^/stations/(\d+)$)", ulAdmin, kObject, kLater},
      {"PUT", R"(^/stations/(\d+)/config/(.+)$)", ulAdmin, kString, kLater},
      // Anchored at both ends: unanchored, a longer path updated the storage of its first number.
      {"PUT", R"(^/storages/(\d+)$)", ulAdmin, kObject, kLater},
      {"PUT", R"(^/artistgroups/$)", ulManager, kArray, kLater},
      {"PUT", R"(^/folders/(\d+)/config/$)", ulManager, kObject, kLater},
      {"PUT", R"(^/folders/(\d+)$)", ulFolderManager, kObject, kLater},
      {"PUT", R"(^/hourtemplates/(\d+)$)", ulManager, kObject, kLater},
      {"PUT", R"(^/hourtemplateassignments/(\d+)$)", ulManager, kArray, kLater},
      {"PUT", R"(^/musictemplates/(\d+)$)", ulManager, kObject, kLater},
      {"PUT", R"(^/musictemplateassignments/(\d+)$)", ulManager, kArray, kLater},
      {"PUT", R"(^/transitiontemplates/(\d+)$)", ulManager, kObject, kLater},
      {"PUT", R"(^/transitiontemplateassignments/(\d+)$)", ulManager, kArray, kLater},
      {"PUT", R"(^/subplaylists/$)", ulAdmin, kArray, kLater},
      {"PUT", R"(^/batch/items/type$)", ulManager, kObject, kLater},
      {"PUT", R"(^/items/(\S+)/folders$)", ulFolderManager, kArray, kLater},
      {"PUT", R"(^/items/(\S+)/restrictions$)", ulManager, kNone, kLater},
      // The document is optional here; the route reads it itself.
      {"PUT", R"(^/items/(\S+)/campaigns$)", ulManager, kNone, kLater},
      {"PUT", R"(^/items/(\d+)$)", ulManager, kObject, kLater},
      {"PUT", R"(^/playlists/(\d+)/(\d+)/(\d+)/(\d+)/(\d+)/attributes$)", ulDJ, kObject, kLater},
      {"PUT", R"(^/playlists/(\d+)/(\d+)/(\d+)/(\d+)(/(\d+))?$)", ulDJ, kObject, kLater},

      // ---- POST
      {"POST", R"(^/config$)", ulAdmin, kObject, kLater},
      {"POST", R"(^/stations/$)", ulAdmin, kObject, kLater},
      {"POST", R"(^/folders/$)", ulFolderManager, kObject, kLater},
      {"POST", R"(^/storages/$)", ulAdmin, kObject, kLater},
      {"POST", R"(^/folders/(\d+)/items/$)", ulFolderManager, kArray, kLater},
      {"POST", R"(^/hourtemplates/$)", ulManager, kNone, kLater},
      {"POST", R"(^/musictemplates/$)", ulManager, kNone, kLater},
      {"POST", R"(^/transitiontemplates/$)", ulManager, kNone, kLater},
      {"POST", R"(^/items/$)", ulManager, kObject, kLater},
      // Unanchored: any path that holds them.
      {"POST", R"(/playlistlog/start)", ulStudio, kObject, kLater},
      {"POST", R"(/playlistlog/stop)", kAnyLevel, kObject, kLater},
      {"POST", R"(^/delete/items/)", ulManager, kArray, kLater},
      {"POST", R"(^/delete/folders/(\d+)/items/$)", ulFolderManager, kArray, kLater},
      {"POST", R"(^/delete/folders/all/items/$)", ulFolderManager, kArray, kLater},

      // ---- DELETE
      // Anchored at both ends: unanchored, DELETE of "/stations/1/config/x" deleted station 1 with
      // all its data.
      {"DELETE", R"(^/stations/(\d+)$)", ulAdmin, kNone, kLater},
      {"DELETE", R"(^/folders/(\d+)$)", ulFolderManager, kNone, kLater},
      {"DELETE", R"(^/folders/(\d+)/items/all$)", ulFolderManager, kNone, kLater},
      {"DELETE", R"(^/hourtemplates/(\d+)$)", ulManager, kNone, kLater},
      {"DELETE", R"(^/musictemplates/(\d+)$)", ulManager, kNone, kLater},
      {"DELETE", R"(^/transitiontemplates/(\d+)$)", ulManager, kNone, kLater},
      {"DELETE", R"(^/storages/(\S+)$)", ulAdmin, kNone, kLater},
      {"DELETE", R"(^/playlists/$)", ulDJ, kNone, kLater},
  };
}

}  // namespace

const TSQLRouteTable& TSQLRouteTable::Standard() {
  static const TSQLRouteTable table(StandardRoutes());
  return table;
}

}  // namespace tarvok
