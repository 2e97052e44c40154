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
constexpr TTemplateKind kHour = TTemplateKind::Hour;
constexpr TTemplateKind kMusic = TTemplateKind::Music;
constexpr TTemplateKind kTransition = TTemplateKind::Transition;

std::vector<TSQLRoute> StandardRoutes() {
  return {
      // ---- GET: reads need no level and no document
      {"GET", R"(^/ping$)", kAnyLevel, kNone, PingRoute},
      {"GET", R"(^/config/$)", kAnyLevel, kNone, GetConfigRoute},
      {"GET", R"(^/config/(.+)$)", kAnyLevel, kNone, GetConfigValueRoute},
      {"GET", R"(^/stations/$)", kAnyLevel, kNone, GetStationsRoute},
      {"GET", R"(^/stations/(\d+)/config/$)", kAnyLevel, kNone, GetStationConfigRoute},
      {"GET", R"(^/stations/(\d+)/config/(.+)$)", kAnyLevel, kNone, GetStationConfigValueRoute},
      {"GET", R"(^/artists/$)", kAnyLevel, kNone, GetArtistsRoute},
      {"GET", R"(^/artistgroups/$)", kAnyLevel, kNone, GetArtistGroupsRoute},
      {"GET", R"(^/folders/$)", kAnyLevel, kNone, GetFoldersRoute},
      {"GET", R"(^/folders/(\S+)/config/$)", kAnyLevel, kNone, GetFolderConfigRoute},
      {"GET", R"(^/folders/(\S+)/items/$)", kAnyLevel, kNone, GetFolderItemsRoute},
      {"GET", R"(^/attributes/$)", kAnyLevel, kNone, GetAttributeNamesRoute},
      {"GET", R"(^/attributevalues/$)", kAnyLevel, kNone, GetAttributeValuesRoute},
      {"GET", R"(^/storages/$)", kAnyLevel, kNone, GetStoragesRoute},
      {"GET", R"(^/storages/(\d+)$)", kAnyLevel, kNone, GetStorageRoute},
      {"GET", R"(^/hourtemplates/$)", kAnyLevel, kNone, GetTemplatesRoute<kHour>},
      {"GET", R"(^/hourtemplates/(\d+)$)", kAnyLevel, kNone, GetTemplateRoute<kHour>},
      {"GET", R"(^/hourtemplateassignments/(\d+)$)", kAnyLevel, kNone, GetTemplateAssignmentsRoute<kHour>},
      {"GET", R"(^/musictemplates/$)", kAnyLevel, kNone, GetTemplatesRoute<kMusic>},
      {"GET", R"(^/musictemplates/(\d+)$)", kAnyLevel, kNone, GetTemplateRoute<kMusic>},
      {"GET", R"(^/musictemplateassignments/(\d+)$)", kAnyLevel, kNone, GetTemplateAssignmentsRoute<kMusic>},
      {"GET", R"(^/transitiontemplates/$)", kAnyLevel, kNone, GetTemplatesRoute<kTransition>},
      {"GET", R"(^/transitiontemplates/(\d+)$)", kAnyLevel, kNone, GetTemplateRoute<kTransition>},
      {"GET", R"(^/transitiontemplateassignments/(\d+)$)", kAnyLevel, kNone,
       GetTemplateAssignmentsRoute<kTransition>},
      {"GET", R"(^/items/(\S+)/attributes$)", kAnyLevel, kNone, GetItemAttributesRoute},
      {"GET", R"(^/items/(\S+)/folders$)", kAnyLevel, kNone, GetItemFoldersRoute},
      {"GET", R"(^/items/(\S+)/restrictions$)", kAnyLevel, kNone, GetItemRestrictionsRoute},
      {"GET", R"(^/items/(\S+)/campaigns$)", kAnyLevel, kNone, GetItemCampaignsRoute},
      {"GET", R"(^/items/(\S+)?$)", kAnyLevel, kNone, GetItemRoute},
      // Group 2, when present, is the item that narrows the search. Anchored at both ends: "/searchx"
      // is no search.
      {"GET", R"(^/search(/(\d+))?$)", kAnyLevel, kNone, SearchRoute},
      // Any path beginning "/reverselooku".
      {"GET", R"(^/reverselookup?)", kAnyLevel, kNone, ReverseLookupRoute},
      {"GET", R"(^/titles/$)", kAnyLevel, kNone, GetTitlesRoute},
      {"GET", R"(^/subplaylists/$)", kAnyLevel, kNone, GetSubPlaylistsRoute},
      {"GET", R"(^/playlists/(\d+)/(\d+)/(\d+)/(\d+)/(\d+)/count$)", kAnyLevel, kNone, GetHourCountRoute},
      {"GET", R"(^/playlists/(\d+)/(\d+)/(\d+)/(\d+)/(\d+)/attributes$)", kAnyLevel, kNone, GetHourAttributesRoute},
      {"GET", R"(^/playlists/(\d+)/(\d+)/(\d+)/(\d+)(/(\d+))?$)", kAnyLevel, kNone, GetHourPlaylistRoute},
      {"GET", R"(^/playlists/$)", kAnyLevel, kNone, GetHourSummariesRoute},
      {"GET", R"(^/playlistlog/$)", kAnyLevel, kNone, GetPlayLogRoute},
      {"GET", R"(^/campaigns/$)", kAnyLevel, kNone, GetStationCampaignsRoute},
      // The reads of many items at once, an array of their IDs uploaded. Last of the reads, so the
      // routes before it keep their numbers.
      {"GET", R"(^/batch/items/$)", kAnyLevel, kArray, GetItemBatchRoute},

      // ---- PUT
      {"PUT", R"(^/stations/(\d+)$)", ulAdmin, kObject, PutStationRoute},
      {"PUT", R"(^/stations/(\d+)/config/(.+)$)", ulAdmin, kString, PutStationConfigValueRoute},
      // Anchored at both ends: unanchored, a longer path updated the storage of its first number.
      {"PUT", R"(^/storages/(\d+)$)", ulAdmin, kObject, PutStorageRoute},
      {"PUT", R"(^/artistgroups/$)", ulManager, kArray, PutArtistGroupsRoute},
      {"PUT", R"(^/folders/(\d+)/config/$)", ulManager, kObject, PutFolderConfigRoute},
      {"PUT", R"(^/folders/(\d+)$)", ulFolderManager, kObject, PutFolderRoute},
      {"PUT", R"(^/hourtemplates/(\d+)$)", ulManager, kObject, PutTemplateRoute<kHour>},
      {"PUT", R"(^/hourtemplateassignments/(\d+)$)", ulManager, kArray, PutTemplateAssignmentsRoute<kHour>},
      {"PUT", R"(^/musictemplates/(\d+)$)", ulManager, kObject, PutTemplateRoute<kMusic>},
      {"PUT", R"(^/musictemplateassignments/(\d+)$)", ulManager, kArray, PutTemplateAssignmentsRoute<kMusic>},
      {"PUT", R"(^/transitiontemplates/(\d+)$)", ulManager, kObject, PutTemplateRoute<kTransition>},
      {"PUT", R"(^/transitiontemplateassignments/(\d+)$)", ulManager, kArray,
       PutTemplateAssignmentsRoute<kTransition>},
      {"PUT", R"(^/subplaylists/$)", ulAdmin, kArray, PutSubPlaylistsRoute},
      {"PUT", R"(^/batch/items/type$)", ulManager, kObject, PutBatchItemTypeRoute},
      {"PUT", R"(^/items/(\S+)/folders$)", ulFolderManager, kArray, PutItemFoldersRoute},
      {"PUT", R"(^/items/(\S+)/restrictions$)", ulManager, kNone, PutItemRestrictionsRoute},
      // An array, [] to clear: a missing or other document once deleted every campaign of the item.
      {"PUT", R"(^/items/(\S+)/campaigns$)", ulManager, kArray, PutItemCampaignsRoute},
      {"PUT", R"(^/items/(\d+)$)", ulManager, kObject, PutItemRoute},
      {"PUT", R"(^/playlists/(\d+)/(\d+)/(\d+)/(\d+)/(\d+)/attributes$)", ulDJ, kObject, PutHourAttributesRoute},
      {"PUT", R"(^/playlists/(\d+)/(\d+)/(\d+)/(\d+)(/(\d+))?$)", ulDJ, kObject, PutHourPlaylistRoute},

      // ---- POST
      {"POST", R"(^/config$)", ulAdmin, kObject, PostConfigRoute},
      {"POST", R"(^/stations/$)", ulAdmin, kObject, PostStationRoute},
      {"POST", R"(^/folders/$)", ulFolderManager, kObject, PostFolderRoute},
      {"POST", R"(^/storages/$)", ulAdmin, kObject, PostStorageRoute},
      {"POST", R"(^/folders/(\d+)/items/$)", ulFolderManager, kArray, PostFolderItemsRoute},
      {"POST", R"(^/hourtemplates/$)", ulManager, kNone, PostTemplateRoute<kHour>},
      {"POST", R"(^/musictemplates/$)", ulManager, kNone, PostTemplateRoute<kMusic>},
      {"POST", R"(^/transitiontemplates/$)", ulManager, kNone, PostTemplateRoute<kTransition>},
      {"POST", R"(^/items/$)", ulManager, kObject, PostItemRoute},
      // Anchored at both ends, as every writing route: a path that merely holds them is no play log.
      {"POST", R"(^/playlistlog/start$)", ulStudio, kObject, PostPlayLogStartRoute},
      // The same level as the start: without one, a read-only login could change play history.
      {"POST", R"(^/playlistlog/stop$)", ulStudio, kObject, PostPlayLogStopRoute},
      {"POST", R"(^/delete/items/)", ulManager, kArray, PostDeleteItemsRoute},
      {"POST", R"(^/delete/folders/(\d+)/items/$)", ulFolderManager, kArray, PostDeleteFolderItemsRoute},
      {"POST", R"(^/delete/folders/all/items/$)", ulFolderManager, kArray, PostDeleteAllFolderItemsRoute},

      // ---- DELETE
      // Anchored at both ends: unanchored, DELETE of "/stations/1/config/x" deleted station 1 with
      // all its data.
      {"DELETE", R"(^/stations/(\d+)$)", ulAdmin, kNone, DeleteStationRoute},
      {"DELETE", R"(^/folders/(\d+)$)", ulFolderManager, kNone, DeleteFolderRoute},
      {"DELETE", R"(^/folders/(\d+)/items/all$)", ulFolderManager, kNone, DeleteFolderItemsRoute},
      {"DELETE", R"(^/hourtemplates/(\d+)$)", ulManager, kNone, DeleteTemplateRoute<kHour>},
      {"DELETE", R"(^/musictemplates/(\d+)$)", ulManager, kNone, DeleteTemplateRoute<kMusic>},
      {"DELETE", R"(^/transitiontemplates/(\d+)$)", ulManager, kNone, DeleteTemplateRoute<kTransition>},
      {"DELETE", R"(^/storages/(\S+)$)", ulAdmin, kNone, DeleteStorageRoute},
      {"DELETE", R"(^/playlists/$)", ulDJ, kNone, DeleteHourRangeRoute},
  };
}

}  // namespace

const TSQLRouteTable& TSQLRouteTable::Standard() {
  static const TSQLRouteTable table(StandardRoutes());
  return table;
}

}  // namespace tarvok
