// The SQL item sources: connecting from the stored keys, the tree filler and the song list's items,
// search, reverse lookup and tree.
#include "scheduler/sql_item_database.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "classes/factory.h"
#include "classes/instance_data.h"
#include "musicdb/request_values.h"
#include "db/sql_connection_string.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/path_functions.h"

namespace tarvok {

namespace {

// Each "%s" of iFormat in turn takes the next text; "%%" stands for "%". A format is our own text,
// never a value from outside, but a value holding "%s" is copied as it is.
std::string FillFormat(const std::string& iFormat, const std::vector<std::string>& iTexts) {
  std::string result;
  size_t next = 0;
  for (size_t i = 0; i < iFormat.size(); ++i) {
    if (iFormat[i] == '%' && i + 1 < iFormat.size()) {
      if (iFormat[i + 1] == 's') {
        if (next < iTexts.size()) result += iTexts[next++];
        ++i;
        continue;
      }
      if (iFormat[i + 1] == '%') {
        result += '%';
        ++i;
        continue;
      }
    }
    result += iFormat[i];
  }
  return result;
}

std::vector<std::string> ColumnTexts(ISQLResultSet& iRows, const std::vector<int>& iColumns) {
  std::vector<std::string> texts;
  texts.reserve(iColumns.size());
  for (int column : iColumns) texts.push_back(iRows.GetString(column + 1));
  return texts;
}


// The columns the song list's items are made of, in this order after the ID.
constexpr const char* kItemColumns = "artist, title, filename, duration, info, xfade";

}  // namespace

std::string QuoteConnectionValue(const std::string& iValue) {
  std::string result = "{";
  for (char c : iValue) {
    result += c;
    if (c == '}') result += '}';
  }
  result += '}';
  return result;
}

// ---- TBaseZeosDatabase ---------------------------------------------------------------------------

TRef<ISQLConnection> TBaseZeosDatabase::GetConnection() {
  TRef<ISQLConnection> connection;
  InUpdate(*this, [&] {
    CheckConnected();
    connection = fConnection;
  });
  return connection;
}

void TBaseZeosDatabase::SetConnection(const TRef<ISQLConnection>& iConnection) {
  InUpdate(*this, [&] { fConnection = iConnection; });
}

bool TBaseZeosDatabase::DoCheckConnection() {
  if (!fPingServer) return true;
  return fConnection && fConnection->PingServer();
}

void TBaseZeosDatabase::DoDisconnect() { fConnection = nullptr; }

void TBaseZeosDatabase::DoExecuteSQL(const std::string& iSQL) {
  fConnection->PrepareStatement(iSQL)->ExecuteUpdatePrepared();
}

void TBaseZeosDatabase::AddNodesFromQuery(const TRef<IDatabaseTree>& iTree, uint32_t iParent, const std::string& iSQL,
                                          const std::vector<Variant>& iParams, TDatabaseTreeNodeType iNodeType,
                                          const std::string& iCaptionFormat, const std::vector<int>& iCaptionColumns,
                                          const std::string& iDataFormat, const std::vector<int>& iDataColumns,
                                          int iDurationColumn, bool iExpectChildren) {
  // The connection serves one thread at a time: the query runs under the update lock.
  TRef<ISQLResultSet> rows;
  InUpdate(*this, [&] {
    CheckConnected();
    TRef<ISQLPreparedStatement> statement = fConnection->PrepareStatement(iSQL);
    for (size_t i = 0; i < iParams.size(); ++i) statement->SetValue(static_cast<int>(i + 1), iParams[i]);
    rows = statement->ExecuteQueryPrepared();
  });
  TRef<IDatabase> self(static_cast<IDatabase*>(this));
  while (rows->Next()) {
    const std::string caption = FillFormat(iCaptionFormat, ColumnTexts(*rows, iCaptionColumns));
    const std::string data = iDataColumns.empty() ? std::string() : FillFormat(iDataFormat, ColumnTexts(*rows, iDataColumns));
    double duration = iDurationColumn > 0 ? rows->GetFloat(iDurationColumn) : 0;
    if (!(duration >= 1)) duration = 0;
    iTree->AddNode(iParent, self, iNodeType, caption, iExpectChildren, duration, data, "", 0);
  }
}

// ---- TBaseConfigurableZeosDatabase ---------------------------------------------------------------

TBaseConfigurableZeosDatabase::TBaseConfigurableZeosDatabase(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs)
    : TBaseZeosDatabase(iInstance, iRoundMs) {
  // The connect rounds find a lost server at the next request; they do not ask it.
  fPingServer = false;
}

std::string TBaseConfigurableZeosDatabase::GetUniqueID() {
  TReadLock lock(*this);
  return GetObjectClassID() + ":" + fHost + ":" + fDatabase;
}

std::string TBaseConfigurableZeosDatabase::DoGetDefaultCaption() {
  return Format("%s (%s)", GetObjectClassDescription().c_str(), GetHost().c_str());
}

std::string TBaseConfigurableZeosDatabase::BuildConnectionString() {
  TReadLock lock(*this);
  return "DriverID=" + QuoteConnectionValue(fProtocol) + ";Server=" + QuoteConnectionValue(fHost) +
         ";Database=" + QuoteConnectionValue(fDatabase) + ";User_name=" + QuoteConnectionValue(fUser) +
         ";Password=" + QuoteConnectionValue(fPassword);
}

void TBaseConfigurableZeosDatabase::DoConnect() {
  const std::string definition = BuildConnectionString();
  const std::string password = GetPassword();
  TRef<ISQLConnection> connection;
  try {
    connection = CreateSQLConnection(definition);
  } catch (const std::exception& e) {
    // The drivers leave the password out of their texts; a text that quotes the definition, or
    // the password itself, is masked here all the same before the base logs it.
    std::string text = MaskConnectionString(e.what());
    if (!password.empty())
      for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
        text.replace(at, password.size(), "***");
    throw EMessage(text);
  }
  SetConnection(connection);
}

// ---- TSAM4Database -------------------------------------------------------------------------------

namespace {

// The milliseconds of the first "<iKey>=<digits>" in the cue text (what the pattern "c=(\d+)" finds
// for the key c), in seconds; false when there is none. Read by hand: a search makes thousands of
// items, and a pattern per key and item would cost more than the rest of the item.
bool FindCue(std::string_view iText, char iKey, double& oSeconds) {
  for (size_t at = iText.find(iKey); at != std::string_view::npos; at = iText.find(iKey, at + 1)) {
    size_t digits = at + 2;
    if (digits > iText.size() || iText[at + 1] != '=') continue;
    size_t end = digits;
    while (end < iText.size() && iText[end] >= '0' && iText[end] <= '9') ++end;
    if (end == digits) continue;
    // Digits beyond a double's range mean nothing as a position.
    const double ms = std::strtod(std::string(iText.substr(digits, end - digits)).c_str(), nullptr);
    if (!std::isfinite(ms)) return false;
    oSeconds = ms / 1000.0;
    return true;
  }
  return false;
}

// The item of one song-list row whose columns iFirst to iFirst + 5 are kItemColumns.
TRef<IPlaylistItem> MakeSongItem(const TRef<IInstanceData>& iInstance, ISQLResultSet& iRows, int iFirst) {
  TRef<IPlaylistItem> item = iInstance->GetFactory()->GetModelCreators()->CreatePlaylistItemFromFile(
      iInstance, iRows.GetString(iFirst + 2), TFileImportTasks{});
  InUpdate(*item, [&] {
    item->SetArtist(iRows.GetString(iFirst));
    item->SetTitle(iRows.GetString(iFirst + 1));
    item->SetDuration(iRows.GetFloat(iFirst + 3) / 1000.0);
    item->SetComment(iRows.GetString(iFirst + 4));
    if (!item->IsCueable()) return;
    const std::string xfade = iRows.GetString(iFirst + 5);
    static constexpr std::pair<char, TCuePositionType> kCues[] = {{'c', ptCueIn}, {'i', ptRamp1}, {'f', ptFadeOut}};
    for (const auto& [key, type] : kCues) {
      double seconds = 0;
      if (FindCue(xfade, key, seconds)) item->SetCuePosition(type, seconds);
    }
  });
  return item;
}

}  // namespace

TRef<IPlaylistItem> TSAM4Database::DoCreatePlaylistItem(const std::string& iID) {
  const int32_t id = RequestInt(iID);
  TRef<ISQLPreparedStatement> statement =
      Connection()->PrepareStatement(std::string("SELECT ") + kItemColumns + " FROM songlist WHERE ID = :ID");
  statement->SetIntByName("ID", id);
  TRef<ISQLResultSet> rows = statement->ExecuteQueryPrepared();
  if (!rows->Next()) throw Exception(Format(Tr("Invalid id: %s"), iID.c_str()));
  return MakeSongItem(fInstance, *rows, 1);
}

TRef<IPlaylistItem> TSAM4Database::DoReverseLookup(const std::string& iFilename) {
  TRef<ISQLPreparedStatement> statement =
      Connection()->PrepareStatement("SELECT ID FROM songlist WHERE filename = :filename");
  statement->SetStringByName("filename", iFilename);
  TRef<ISQLResultSet> rows = statement->ExecuteQueryPrepared();
  if (!rows->Next()) return nullptr;
  return DoCreatePlaylistItem(std::to_string(rows->GetInt(1)));
}

TRef<IDatabaseSearchHandler> TSAM4Database::DoSearchItems(const std::string& iSearchString,
                                                          TDatabaseSearchFields iFields,
                                                          const TRef<IPlaylist>& iResultPlaylist) {
  // The rows come whole in one query rather than one query per found ID.
  TRef<ISQLPreparedStatement> statement = Connection()->PrepareStatement(
      std::string("SELECT ID, ") + kItemColumns +
      " FROM songlist WHERE artist {IIF (PG, ILIKE, LIKE)} :term OR title {IIF (PG, ILIKE, LIKE)} :term"
      " ORDER BY title, artist");
  statement->SetStringByName("term", "%" + iSearchString + "%");
  TRef<ISQLResultSet> rows = statement->ExecuteQueryPrepared();
  // The items are made before the result playlist is touched and go in with one update, so that its
  // readers (a view) wait for none of the making and the playlist grows its indexes once.
  std::vector<TRef<IInterface>> items;
  {
    // Each item looks for a ".cue" file beside its audio file: the folders of a song list are few,
    // and each is listed once rather than asked once per row.
    TFolderListingScope listings;
    while (rows->Next()) items.emplace_back(MakeSongItem(fInstance, *rows, 2).Get());
  }
  iResultPlaylist->AddItems(items);
  return TBaseDatabase::DoSearchItems(iSearchString, iFields, iResultPlaylist);
}

void TSAM4Database::DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                       const TDatabaseNodeData& iParentData) {
  constexpr TDatabaseTreeNodeType kArtists = ntCustom + 1;
  constexpr TDatabaseTreeNodeType kArtist = ntCustom + 2;
  switch (iParentData.NodeType) {
    case ntRoot:
      iTree->AddNode(iParent, TRef<IDatabase>(static_cast<IDatabase*>(this)), kArtists, Tr("Artists"), true, 0, "",
                     "", 0);
      break;
    case kArtists:
      AddNodesFromQuery(iTree, iParent, "SELECT DISTINCT artist FROM songlist WHERE artist IS NOT NULL ORDER BY artist", {}, kArtist, "%s",
                        {0}, "", {}, 0, true);
      break;
    case kArtist:
      AddNodesFromQuery(iTree, iParent,
                        "SELECT ID, title, duration / 1000.0 FROM songlist WHERE artist = :artist ORDER BY title",
                        {Variant(iParentData.Caption)}, ntItem, "%s", {1}, "%s", {0}, 3, false);
      break;
    default:
      break;
  }
}

}  // namespace tarvok
