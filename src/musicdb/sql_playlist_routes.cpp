// The hour-playlist, play-log and campaign routes of the SQL back end: the scheduled hours of each
// station and sub-playlist with their shared attributes, the log of what went on air, and the
// advertising campaigns booked on items.
#include <cmath>
#include <limits>
#include <string>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "classes/update_object.h"
#include "musicdb/request_values.h"
#include "musicdb/sql_db_backend.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/item_metadata.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// What a customized database entry keeps of itself in the hour's row.
constexpr uint32_t kHourCustomizedEntryFilter = 144;

// Each hour route's pattern opens with four number groups, and these together name the slot. A new
// hour route must keep them as groups 1 to 4, because anything else in its path is counted from
// group 5 on.
TDateTime HourSlotOf(const TSQLRequest& iRequest) {
  return RequestHourSlot(iRequest.Group(1), iRequest.Group(2), iRequest.Group(3), iRequest.Group(4));
}

// Binds the two keys that every per-hour statement shares, so its SQL must name both :station and
// :slot. The station comes from the request, not from the path. The sub-playlist is left to the
// caller, since playlist_attributes is not keyed by it.
void BindHour(const TRef<ISQLPreparedStatement>& iStatement, const TSQLRequest& iRequest, TDateTime iSlot) {
  iStatement->SetIntByName("station", iRequest.Station);
  iStatement->SetTimestampByName("slot", iSlot);
}

// A "from" or "to" parameter that must be given: EInvalidRequest "Invalid parameters" when it is
// missing or no date-time.
TDateTime RequiredDateTimeParameter(const TSQLRequest& iRequest, const std::string& iName) {
  // The lowest double serves as the "no value" mark because 0 is itself a date-time, the zero
  // date, and a range may begin there.
  constexpr TDateTime kNone = std::numeric_limits<double>::lowest();
  const TDateTime value = ISOToDateTime(iRequest.Parameter(iName), kNone);
  if (value == kNone) throw EInvalidRequest("Invalid parameters");
  return value;
}

// Gives an empty playlist made by the instance's own model creators; the caller fills it with
// Load.
TRef<IPlaylist> NewHourPlaylist(TSQLDBBackend& iBackend) {
  return FactoryOf(iBackend.Instance()).GetModelCreators()->CreatePlaylist(iBackend.Instance());
}

}  // namespace

// ---- hour playlists ------------------------------------------------------------------------------

void GetHourCountRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const TDateTime slot = HourSlotOf(ioRequest);
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      "SELECT COUNT(*) FROM playlist WHERE station=:station AND slot=:slot AND subplaylist=:subplaylist");
  BindHour(select, ioRequest, slot);
  // This pattern captures the sub-playlist as group 5. The hour playlist routes wrap theirs in an
  // optional group with its slash, so there the number is group 6.
  select->SetIntByName("subplaylist", RequestIntDef(ioRequest.Group(5), 0));
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  // COUNT without GROUP BY gives one row even when nothing matches, so an empty hour already
  // answers 0; the fallback only covers a result set with no row.
  ioRequest.Reply = MakeRef<TPersistentNumber>(rows->First() ? rows->GetFloat(1) : 0);
}

// The fifth number of the path is matched but plays no part here: attributes belong to station and
// slot, so every sub-playlist of an hour reads the same set.
void GetHourAttributesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const TDateTime slot = HourSlotOf(ioRequest);
  // The braces select text by SQL dialect, so COLLATE NOCASE is meant for SQLite alone. Its
  // default order compares bytes and would put "Zeta" before "alpha".
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      "SELECT name, value FROM playlist_attributes WHERE station=:station AND slot=:slot ORDER BY name "
      "{IF SQLite}COLLATE NOCASE{FI}");
  BindHour(select, ioRequest, slot);
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  // An hour without attributes answers with an empty object, not with an error.
  TRef<IPersistentObject> reply = MakeRef<TPersistentObject>();
  while (rows->Next()) reply->SetString(rows->GetString(1), rows->GetMemo(2));
  ioRequest.Reply = reply;
}

// Replaces the whole set: names missing from the document are gone afterwards, and an empty object
// clears the hour. As the set is shared, this changes it for all sub-playlists of the hour.
void PutHourAttributesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const TDateTime slot = HourSlotOf(ioRequest);
  TRef<IPersistentObject> document = ioRequest.UploadDocument->AsObject();
  // Delete and inserts belong in one transaction, so that a value that cannot be stored does not
  // leave the hour with only part of its attributes.
  iBackend.InTransaction([&] {
    TRef<ISQLPreparedStatement> remove =
        iBackend.Prepare("DELETE FROM playlist_attributes WHERE station=:station AND slot=:slot");
    BindHour(remove, ioRequest, slot);
    remove->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> insert = iBackend.Prepare(
        "INSERT INTO playlist_attributes (station, slot, name, value) VALUES (:station, :slot, :name, :value)");
    // Station and slot are bound once and stay bound over the executions; the loop changes only
    // name and value.
    BindHour(insert, ioRequest, slot);
    TRef<IStrings> names = document->GetNames();
    for (int i = 0; i < names->GetCount(); ++i) {
      insert->SetStringByName("name", names->GetItem(i));
      insert->SetMemoByName("value", DocumentMemberText(document, names->GetItem(i)));
      insert->ExecuteUpdatePrepared();
    }
  });
}

void GetHourPlaylistRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const TDateTime slot = HourSlotOf(ioRequest);
  // LoadPlaylistRows builds the entries from these columns, so the list and that method have to
  // change together. The order by pos restores the sequence PutHourPlaylistRoute numbered.
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      "SELECT item, xmldata, timing, fixtime, metadata FROM playlist WHERE station=:station AND slot=:slot AND "
      "subplaylist=:subplaylist ORDER BY pos");
  BindHour(select, ioRequest, slot);
  // Group 5 is the optional part with its slash, group 6 the bare number: a path ending in "/2"
  // gives "/2" and "2". Without that part group 6 is empty and sub-playlist 0 is read.
  select->SetIntByName("subplaylist", RequestIntDef(ioRequest.Group(6), 0));
  TRef<IPlaylist> playlist = iBackend.LoadPlaylistRows(select->ExecuteQueryPrepared());
  ioRequest.Reply = playlist->Save(0);
}

// Replaces one sub-playlist's hour as a whole. The document is first loaded into a playlist
// object, and the rows are then written from what its entries and metadata report, such as
// effective durations and calculated start times. A playlist without entries leaves the hour
// empty.
void PutHourPlaylistRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const TDateTime slot = HourSlotOf(ioRequest);
  const int32_t subplaylist = RequestIntDef(ioRequest.Group(6), 0);
  TRef<IPlaylist> playlist = NewHourPlaylist(iBackend);
  // Loading comes before the transaction, so a document that fails to load leaves the stored hour
  // as it was.
  playlist->Load(ioRequest.UploadDocument);
  iBackend.InTransaction([&] {
    // An hour of a sub-playlist that does not exist, or an entry of an item that does not, would be
    // stored and never play.
    iBackend.RequireSubPlaylist(subplaylist, ioRequest.Group(6));
    // Limited to the one sub-playlist: the other sub-playlists of the same hour and the shared
    // attributes stay.
    TRef<ISQLPreparedStatement> remove =
        iBackend.Prepare("DELETE FROM playlist WHERE station=:station AND slot=:slot AND subplaylist=:subplaylist");
    BindHour(remove, ioRequest, slot);
    remove->SetIntByName("subplaylist", subplaylist);
    remove->ExecuteUpdatePrepared();
    iBackend.InTransaction([&] {
      TRef<ISQLPreparedStatement> insert = iBackend.Prepare(
          "INSERT INTO playlist (station, subplaylist, slot, pos, item, duration, xmltype, xmldata, timing, fixtime, "
          "starttime) VALUES (:station, :subplaylist, :slot, :pos, :item, :duration, :xmltype, :xmldata, :timing, "
          ":fixtime, :starttime) ");
      BindHour(insert, ioRequest, slot);
      insert->SetIntByName("subplaylist", subplaylist);
      // Held over the whole loop, so that the count, the entries and the metadata read by index
      // all belong to the same state of the playlist.
      TReadLock lock(*playlist);
      for (int i = 0; i < playlist->GetCount(); ++i) {
        TRef<IPlaylistItem> entry = playlist->GetItem(i);
        // Positions count from 0 without gaps, whatever the document held; reading the hour sorts
        // by them.
        insert->SetIntByName("pos", i);
        insert->SetFloatByName("duration", entry->GetEffectivePlaybackDuration());
        const std::string databaseID = entry->GetDatabaseID();
        // An entry without a database ID exists only in this row, so its full XML is stored and
        // item is NULL. One with an ID is stored as a reference, with XML only when customized.
        // The statement is reused for each entry, so every branch must set or null item, xmltype
        // and xmldata; a column left out would keep the previous entry's value.
        if (databaseID.empty()) {
          insert->SetNullByName("item", ftInteger);
          insert->SetStringByName("xmltype", entry->GetObjectClassID());
          insert->SetMemoByName("xmldata", entry->GetXML(false));
        } else {
          const int32_t item = RequestInt(databaseID);
          iBackend.RequireItem(item);
          insert->SetIntByName("item", item);
          if (entry->GetCustomized()) {
            insert->SetStringByName("xmltype", entry->GetObjectClassID());
            insert->SetMemoByName("xmldata", entry->GetFilteredXML(kHourCustomizedEntryFilter));
          } else {
            insert->SetNullByName("xmltype", ftString);
            insert->SetNullByName("xmldata", ftWideMemo);
          }
        }
        const TTiming timing = entry->GetTiming();
        // Normal timing is stored as NULL; any other is stored as its key text.
        if (timing == timNormal)
          insert->SetNullByName("timing", ftString);
        else
          insert->SetStringByName("timing", TEnum<TTiming>::ToKey(timing));
        // Only hard and soft timing carry a fixed time. For the others the column is NULL, even if
        // the entry still holds a time.
        if (timing == timHard || timing == timSoft)
          insert->SetTimeByName("fixtime", entry->GetFixTime());
        else
          insert->SetNullByName("fixtime", ftTime);
        TRef<IPlaylistItemMetadata> metadata = playlist->GetMetadata(i);
        // -1 stands for "no start time", so that missing metadata and a negative calculated start
        // end in the same NULL below.
        const TDateTime start = metadata ? metadata->GetStartTime(sttCalculated) : -1.0;
        // The null test must come first, because the flags are read through metadata. Entries
        // marked as overflow get no start time either, even when one was calculated.
        if (!metadata || start < 0 || metadata->GetStatusFlags().Contains(pisfOverflow))
          insert->SetNullByName("starttime", ftDateTime);
        else
          insert->SetTimestampByName("starttime", start);
        insert->ExecuteUpdatePrepared();
      }
    });
  });
}

// Answers one summary for each slot that has entries; an hour without any is absent from the
// reply, not listed with a count of 0. The range includes "from" and excludes "to".
void GetHourSummariesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // An entry's own duration wins and the item's fills in when it is NULL: entries of 180 and NULL,
  // the latter on an item of 200, sum to 380. The LEFT JOIN keeps entries that have no item row.
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      "SELECT p.slot, COUNT(p.pos), SUM(COALESCE(p.duration, i.duration)) FROM playlist p LEFT JOIN items i ON "
      "i.idx=p.item WHERE p.station=:station AND p.subplaylist=:subplaylist AND p.slot >= :slot1 AND p.slot < :slot2 "
      "GROUP BY p.slot");
  select->SetIntByName("station", ioRequest.Station);
  select->SetIntByName("subplaylist", RequestIntDef(ioRequest.Parameter("subplaylist"), 0));
  select->SetTimestampByName("slot1", RequestDateTimeParameter(ioRequest.Parameter("from")));
  select->SetTimestampByName("slot2", RequestDateTimeParameter(ioRequest.Parameter("to")));
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  while (rows->Next()) {
    TRef<IPersistentObject> summary = reply->AddObject();
    SetReplyDateTime(summary, "Time", rows, 1);
    summary->SetNumber("ItemCount", rows->GetFloat(2));
    // SUM is NULL when no entry of the hour has a duration from either table; the reply then says
    // 0.
    summary->SetNumber("Duration", rows->IsNull(3) ? 0.0 : rows->GetFloat(3));
  }
  ioRequest.Reply = reply;
}

void DeleteHourRangeRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // A request that names no sub-playlist means sub-playlist 0, and so also removes the hours'
  // attributes below.
  const int32_t subplaylist = RequestIntDef(ioRequest.Parameter("subplaylist"), 0);
  // Without a range nothing is deleted: a missing "from" once meant all history before "to".
  const TDateTime from = RequiredDateTimeParameter(ioRequest, "from");
  // The end is exclusive: from 10:00 to 12:00 removes the slots 10:00 and 11:00 and keeps 12:00. A
  // "to" at or before "from" matches no slot.
  const TDateTime to = RequiredDateTimeParameter(ioRequest, "to");
  iBackend.InTransaction([&] {
    TRef<ISQLPreparedStatement> entries = iBackend.Prepare(
        "DELETE FROM playlist WHERE station=:station AND subplaylist=:subplaylist AND slot>=:slot1 AND slot<:slot2");
    entries->SetIntByName("station", ioRequest.Station);
    entries->SetIntByName("subplaylist", subplaylist);
    entries->SetTimestampByName("slot1", from);
    entries->SetTimestampByName("slot2", to);
    entries->ExecuteUpdatePrepared();
    // The attributes are shared by all sub-playlists of an hour, so clearing, say, sub-playlist 3
    // must leave them. The return leaves only the lambda; the entries deleted above still count.
    if (subplaylist != 0) return;
    TRef<ISQLPreparedStatement> attributes = iBackend.Prepare(
        "DELETE FROM playlist_attributes WHERE station=:station AND slot>=:slot1 AND slot<:slot2");
    attributes->SetIntByName("station", ioRequest.Station);
    attributes->SetTimestampByName("slot1", from);
    attributes->SetTimestampByName("slot2", to);
    attributes->ExecuteUpdatePrepared();
  });
}

// ---- play log ------------------------------------------------------------------------------------

void GetPlayLogRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const std::string item = ioRequest.Parameter("item");
  // The log is read for one item at a time; without this check a request could not name which
  // plays it wants.
  if (item.empty()) throw Exception("Invalid filter");
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      "SELECT starttime, studio, uniqueid, duration, info FROM playlistlog WHERE station=:station AND item=:item "
      "ORDER BY starttime");
  select->SetIntByName("station", ioRequest.Station);
  select->SetIntByName("item", RequestInt(item));
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  while (rows->Next()) {
    TRef<IPersistentObject> entry = reply->AddObject();
    SetReplyDateTime(entry, "Time", rows, 1);
    SetReplyText(entry, "Studio", rows, 2);
    SetReplyText(entry, "PlaybackID", rows, 3);
    // The start route stores no duration and the stop route adds it later, so a play without a
    // recorded stop has no Duration member.
    if (!rows->IsNull(4)) entry->SetNumber("Duration", rows->GetFloat(4));
    if (!rows->IsNull(5)) entry->SetString("Info", rows->GetMemo(5));
  }
  ioRequest.Reply = reply;
}

// Writes the first half of a play's record; PostPlayLogStopRoute completes it, finding the row by
// item and PlaybackID. Time and item are read before the transaction opens, so a bad one is
// refused before the log is touched.
void PostPlayLogStartRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<IPersistentObject> document = ioRequest.UploadDocument->AsObject();
  // The station the studio names is the one logged, also when it is not the request's.
  const int32_t station = RequestIntDef(document->FindString("Station", ""), 0);
  if (station != ioRequest.Station)
    InstanceSystemLog(iBackend.Instance(), lcWarning,
                      Format(Tr("Play log entry for station %d arrived with a request for station %d"),
                             static_cast<int>(station), static_cast<int>(ioRequest.Station)));
  // An entry without its time would stand in the log at the zero date: refused, nothing stored.
  const std::string timeText = document->FindString("Time", "");
  // The default of 0 makes a missing and an unreadable time look alike, and both are refused.
  const TDateTime time = ISOToDateTime(timeText, 0);
  if (time == 0) throw EInvalidRequest(Format("Invalid parameters: Time \"%s\"", timeText.c_str()));
  const int32_t item = RequestInt(document->FindString("Item", ""));
  const std::string playback = document->FindString("PlaybackID", "");
  iBackend.InTransaction([&] {
    // A start sent again (its reply was lost) is answered as the first was: one play, one row.
    if (!playback.empty()) {
      // The lookup uses the same pair of keys as the stop route and runs in the insert's
      // transaction. A start without a PlaybackID cannot be recognized again, so each one adds a
      // row.
      TRef<ISQLPreparedStatement> known =
          iBackend.Prepare("SELECT 1 FROM playlistlog WHERE item=:item AND uniqueid=:uniqueid");
      known->SetIntByName("item", item);
      known->SetStringByName("uniqueid", playback);
      // Leaves only the lambda, so the route ends just as it does after an insert.
      if (known->ExecuteQueryPrepared()->First()) return;
    }
    TRef<ISQLPreparedStatement> insert = iBackend.Prepare(
        "INSERT INTO playlistlog (starttime, station, studio, item, uniqueid) VALUES (:starttime, :station, :studio, "
        ":item, :uniqueid)");
    insert->SetTimestampByName("starttime", time);
    insert->SetIntByName("station", station);
    insert->SetStringByName("studio", document->FindString("Studio", ""));
    insert->SetIntByName("item", item);
    insert->SetStringByName("uniqueid", playback);
    insert->ExecuteUpdatePrepared();
  });
}

// Adds the duration to the row its start wrote. The number of rows changed is not looked at, so a
// stop that matches no start creates nothing and reports nothing.
void PostPlayLogStopRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<IPersistentObject> document = ioRequest.UploadDocument->AsObject();
  TRef<ISQLPreparedStatement> update =
      iBackend.Prepare("UPDATE playlistlog SET duration=:duration WHERE item=:item AND uniqueid=:uniqueid");
  // A document without a Duration stores 0, not NULL, so the play log then shows a Duration of 0
  // for that play.
  update->SetFloatByName("duration", document->FindNumber("Duration", 0));
  update->SetIntByName("item", RequestInt(document->FindString("Item", "")));
  update->SetStringByName("uniqueid", document->FindString("PlaybackID", ""));
  update->ExecuteUpdatePrepared();
}

// ---- campaigns -----------------------------------------------------------------------------------

namespace {

// ByItem lists all campaigns of an item whatever their dates; ByStation lists those booked on a
// station and valid on a given day.
enum class TCampaignMode { ByItem, ByStation };

// One query finds the campaigns, then three detail statements run again for each row to fill its
// lists. iItem counts only for ByItem, iStation and iDate only for ByStation; callers pass 0 for
// the rest. Disabled campaigns are listed too, with Enabled false.
TRef<IPersistentArray> GetCampaigns(TSQLDBBackend& iBackend, TCampaignMode iMode, int32_t iItem, int32_t iStation,
                                    TDateTime iDate) {
  // Both modes share this column list, and the loop reads it by number from 1 to 9, so a new
  // column belongs at the end.
  const std::string columns =
      "SELECT ic.item, ic.campaign, ic.description, ic.pos, ic.priority, ic.reminder, ic.not_before, ic.not_after, "
      "ic.enabled FROM item_campaigns ic ";
  TRef<ISQLPreparedStatement> select;
  if (iMode == TCampaignMode::ByItem) {
    select = iBackend.Prepare(columns + "WHERE ic.item=:item");
    select->SetIntByName("item", iItem);
  } else {
    // The campaign's time must overlap the day, and a NULL bound is open. For day 45000 the end is
    // 45001: a not_before of 45000.5 is found, a not_after of exactly 45000 is not. Through the
    // join, a campaign without stations never appears here, only in the item's own list.
    select = iBackend.Prepare(columns +
                              "JOIN item_campaign_stations ibs ON ibs.item=ic.item AND ibs.campaign=ic.campaign WHERE "
                              "ibs.station=:station AND (ic.not_before IS NULL OR ic.not_before < :dayend) AND "
                              "(ic.not_after IS NULL OR ic.not_after > :date)");
    select->SetIntByName("station", iStation);
    // Valid at some moment of the day: a campaign that starts during the day runs from then on.
    select->SetTimestampByName("date", iDate);
    // A TDateTime counts in days, so adding 1 gives the next midnight.
    select->SetTimestampByName("dayend", iDate + 1);
  }
  TRef<ISQLPreparedStatement> stations =
      iBackend.Prepare("SELECT station FROM item_campaign_stations WHERE item=:item AND campaign=:campaign");
  TRef<ISQLPreparedStatement> regions =
      iBackend.Prepare("SELECT region FROM item_campaign_regions WHERE item=:item AND campaign=:campaign");
  TRef<ISQLPreparedStatement> entries = iBackend.Prepare(
      "SELECT weekday, hour, block FROM item_campaign_entries WHERE item=:item AND campaign=:campaign");
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  while (rows->Next()) {
    const int32_t item = rows->GetInt(1), campaign = rows->GetInt(2);
    TRef<IPersistentObject> entry = reply->AddObject();
    // Campaigns of a station can belong to different items, so each names its own; the caller of
    // ByItem already knows it.
    if (iMode == TCampaignMode::ByStation) SetReplyID(entry, "Item", item);
    SetReplyText(entry, "Description", rows, 3);
    SetReplyText(entry, "Position", rows, 4);
    entry->SetNumber("Priority", rows->IsNull(5) ? 0 : rows->GetInt(5));
    // NULL members are left out of the reply. PutItemCampaignsRoute reads a missing one as empty
    // and stores NULL again, so a list read and sent back keeps them.
    if (!rows->IsNull(6)) SetReplyText(entry, "Reminder", rows, 6);
    if (!rows->IsNull(7)) SetReplyDateTime(entry, "NotBefore", rows, 7);
    if (!rows->IsNull(8)) SetReplyDateTime(entry, "NotAfter", rows, 8);
    // A NULL in the row reads as disabled, whereas a document without Enabled is stored as
    // enabled.
    entry->SetBoolean("Enabled", !rows->IsNull(9) && rows->GetInt(9) != 0);
    // The copies in the list are references to the same three statements, so binding here reaches
    // the ones executed below. All three must keep the parameter names item and campaign.
    for (const TRef<ISQLPreparedStatement>& detail : {stations, regions, entries}) {
      detail->SetIntByName("item", item);
      detail->SetIntByName("campaign", campaign);
    }
    // The lists are created even when they stay empty. Stations go out as text and regions as
    // numbers, the same forms the PUT route reads.
    TRef<IPersistentArray> stationList = entry->CreateArray("Stations");
    for (TRef<ISQLResultSet> r = stations->ExecuteQueryPrepared(); r->Next();) stationList->AddString(r->GetString(1));
    TRef<IPersistentArray> regionList = entry->CreateArray("Regions");
    for (TRef<ISQLResultSet> r = regions->ExecuteQueryPrepared(); r->Next();) regionList->AddNumber(r->GetInt(1));
    TRef<IPersistentArray> entryList = entry->CreateArray("Entries");
    for (TRef<ISQLResultSet> r = entries->ExecuteQueryPrepared(); r->Next();) {
      TRef<IPersistentObject> booking = entryList->AddObject();
      booking->SetNumber("Weekday", r->GetInt(1));
      booking->SetNumber("Hour", r->GetInt(2));
      booking->SetNumber("Block", r->GetInt(3));
    }
  }
  return reply;
}

// A date-time member of a campaign: NULL when empty.
void BindCampaignTime(const TRef<ISQLPreparedStatement>& iStatement, const std::string& iName, const std::string& iText) {
  if (iText.empty())
    iStatement->SetNullByName(iName, ftTimeStamp);
  else
    iStatement->SetTimestampByName(iName, ISOToDateTime(iText, 0));
}

}  // namespace

void GetStationCampaignsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const std::string date = ioRequest.Parameter("date");
  // The day is required, since the station's list is defined by which campaigns are valid on it.
  if (date.empty()) throw Exception("Invalid filter");
  ioRequest.Reply = GetCampaigns(iBackend, TCampaignMode::ByStation, 0, ioRequest.Station, RequestDateParameter(date));
}

void GetItemCampaignsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  ioRequest.Reply = GetCampaigns(iBackend, TCampaignMode::ByItem, RequestInt(ioRequest.Group(1)), 0, 0);
}

// Replaces all campaigns of the item with the uploaded array; an empty one clears them. Everything
// runs in one transaction, so that an invalid station or region further down does not leave the
// item with its old campaigns gone and the new ones half stored.
void PutItemCampaignsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t item = RequestInt(ioRequest.Group(1));
  TRef<IPersistentArray> campaigns = ioRequest.UploadDocument->AsArray();
  iBackend.InTransaction([&] {
    iBackend.RequireItem(item);
    // The detail tables come before item_campaigns, so that no detail row is left without its
    // campaign on the way. A table name cannot be a bound parameter, hence the text built from
    // this fixed list.
    for (const char* table : {"item_campaign_entries", "item_campaign_regions", "item_campaign_stations", "item_campaigns"}) {
      TRef<ISQLPreparedStatement> remove = iBackend.Prepare(std::string("DELETE FROM ") + table + " WHERE item=:item");
      remove->SetIntByName("item", item);
      remove->ExecuteUpdatePrepared();
    }
    TRef<ISQLPreparedStatement> insert = iBackend.Prepare(
        "INSERT INTO item_campaigns (item, campaign, description, pos, priority, reminder, not_before, not_after, "
        "enabled) VALUES (:item, :campaign, :description, :pos, :priority, :reminder, :not_before, :not_after, "
        ":enabled)");
    TRef<ISQLPreparedStatement> station = iBackend.Prepare(
        "INSERT INTO item_campaign_stations (item, campaign, station) VALUES (:item, :campaign, :station)");
    TRef<ISQLPreparedStatement> region = iBackend.Prepare(
        "INSERT INTO item_campaign_regions (item, campaign, region) VALUES (:item, :campaign, :region)");
    TRef<ISQLPreparedStatement> booking = iBackend.Prepare(
        "INSERT INTO item_campaign_entries (item, campaign, weekday, hour, block) VALUES (:item, :campaign, :weekday, "
        ":hour, :block)");
    for (int i = 0; i < campaigns->GetCount(); ++i) {
      TRef<IPersistentObject> campaign = DocumentArrayObject(campaigns, i, "the campaigns");
      // A campaign's number is its place in the array, from 1, and no lasting identity: when the
      // first of three is dropped, the former second is stored as 1.
      const int32_t number = i + 1;
      // The keys are bound once per campaign in all four statements; the loops below add only the
      // columns of their own table.
      for (const TRef<ISQLPreparedStatement>& statement : {insert, station, region, booking}) {
        statement->SetIntByName("item", item);
        statement->SetIntByName("campaign", number);
      }
      insert->SetStringByName("description", campaign->FindString("Description", ""));
      insert->SetStringByName("pos", campaign->FindString("Position", ""));
      insert->SetIntByName("priority", DocumentInteger(campaign, "Priority", 0));
      const std::string reminder = campaign->FindString("Reminder", "");
      if (reminder.empty())
        insert->SetNullByName("reminder", ftInteger);
      else
        insert->SetIntByName("reminder", RequestInt(reminder));
      BindCampaignTime(insert, "not_before", campaign->FindString("NotBefore", ""));
      BindCampaignTime(insert, "not_after", campaign->FindString("NotAfter", ""));
      insert->SetIntByName("enabled", campaign->FindBoolean("Enabled", true) ? 1 : 0);
      // The campaign's row goes in before its stations, regions and entries, the reverse of the
      // order of deletion.
      insert->ExecuteUpdatePrepared();

      // One variable serves all three lists. Each use stands behind its FindArray, so a missing
      // member adds no rows and does not repeat the list before it.
      TRef<IPersistentArray> list;
      if (campaign->FindArray("Stations", list))
        for (int k = 0; k < list->GetCount(); ++k) {
          // The text is kept beside the number so that the error can quote the station as it was
          // sent.
          const std::string text = DocumentArrayText(list, k, "Stations");
          const int32_t stationID = RequestInt(text);
          if (!iBackend.RowExists("stations", stationID)) throw EInvalidRequest(Format("Invalid station: %s", text.c_str()));
          station->SetIntByName("station", stationID);
          station->ExecuteUpdatePrepared();
        }
      if (campaign->FindArray("Regions", list))
        for (int k = 0; k < list->GetCount(); ++k) {
          const double value = DocumentArrayNumber(list, k, "Regions");
          // Written as a negated comparison so that NaN, for which every comparison is false, is
          // refused too. The test must precede the cast, as converting a double outside the range
          // of int32_t is undefined. 3000000000 is refused; so is -2147483648, whose absolute
          // value is one above the maximum.
          if (!(std::fabs(value) <= std::numeric_limits<int32_t>::max()))
            throw ERangeError(Format("Region %g is out of range", value));
          // The cast drops a fraction: 2.7 is stored as region 2.
          region->SetIntByName("region", static_cast<int32_t>(value));
          region->ExecuteUpdatePrepared();
        }
      if (campaign->FindArray("Entries", list))
        for (int k = 0; k < list->GetCount(); ++k) {
          TRef<IPersistentObject> entry = list->GetItem(k)->AsObject();
          // A member the entry lacks is stored as 0, here and in the two lines after.
          booking->SetIntByName("weekday", DocumentInteger(entry, "Weekday", 0));
          booking->SetIntByName("hour", DocumentInteger(entry, "Hour", 0));
          booking->SetIntByName("block", DocumentInteger(entry, "Block", 0));
          booking->ExecuteUpdatePrepared();
        }
    }
  });
}

}  // namespace tarvok
