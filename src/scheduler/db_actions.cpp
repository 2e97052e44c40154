// The unattended scheduler action: which hours it generates, which it skips, and where it stores them.
#include "scheduler/db_actions.h"

#include <algorithm>
#include <map>
#include <string>

#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/random_numbers.h"
#include "classes/strings.h"
#include "musicdb/db_functions.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/database.h"
#include "playlist/db_connection.h"
#include "playlist/playlist.h"
#include "scheduler/playlist_generator.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// A null reply is possible here, and each caller takes it as no data; whatever the connection
// raises passes on up through DoExecute.
TRef<IPersistentStorage> GetRequest(const TRef<IDBConnection>& iDB, const std::string& iURL) {
  return iDB->ProcessRequest("GET", iURL, nullptr, nullptr, nullptr);
}

// "_id" = "Name" of each object of a template list.
std::map<std::string, std::string> TemplateNames(const TRef<IDBConnection>& iDB, const std::string& iURL) {
  std::map<std::string, std::string> names;
  TRef<IPersistentStorage> reply = GetRequest(iDB, iURL);
  TRef<IPersistentArray> list = reply ? reply->AsArray() : nullptr;
  // A reply that is missing or no array leaves the map empty. Entries that are no objects are
  // passed over, and of two with the same "_id" the later name wins.
  for (int i = 0; list && i < list->GetCount(); ++i)
    if (TRef<IPersistentObject> entry = list->GetItem(i)->AsObject())
      names[entry->FindString("_id", "")] = entry->FindString("Name", "");
  return names;
}

// Every cell starts as an empty string, so a reply that is missing or no array yields a table
// without assignments, and DoExecute then skips each hour it gets to for lack of an hour template.
TTemplateAssignments Assignments(const TRef<IDBConnection>& iDB, const std::string& iURL) {
  TTemplateAssignments table;
  for (auto& day : table) day.fill("");
  TRef<IPersistentStorage> reply = GetRequest(iDB, iURL);
  if (TRef<IPersistentArray> list = reply ? reply->AsArray() : nullptr) ParseTemplateAssignments(list, table);
  return table;
}

// An empty ID gives no name even when the map has an entry for it, which TemplateNames makes from
// an object without "_id". The result goes only into the log text.
std::string NameOf(const std::map<std::string, std::string>& iNames, const std::string& iID) {
  auto it = iNames.find(iID);
  return iID.empty() || it == iNames.end() ? std::string() : it->second;
}

// Hours are counted whole from the date-time epoch, so that a run of any length lands exactly on
// each top of the hour and on midnight.
int64_t FloorDiv(int64_t iValue, int64_t iDivisor) {
  // C++ division cuts toward zero, which would put hours before the epoch on the wrong day. For -1
  // and 24 the quotient is 0 with remainder -1, so the result becomes -1 and the hour of that day
  // is -1 + 24 = 23; -24 divides evenly and stays at -1.
  const int64_t q = iValue / iDivisor;
  return (iValue % iDivisor != 0 && (iValue < 0) != (iDivisor < 0)) ? q - 1 : q;
}

// Hour 49, for example, is day 2 at 01:00.
TDateTime HourSlot(int64_t iHour) {
  const int64_t day = FloorDiv(iHour, 24);
  return static_cast<TDateTime>(day) + EncodeTime(static_cast<int>(iHour - day * 24), 0, 0, 0);
}

}  // namespace

void TDBGeneratePlaylistsAction::DeclareFields(TFieldDeclarations<TDBGeneratePlaylistsAction>& f) {
  f.Integer("Hours", &TDBGeneratePlaylistsAction::fHours, 1);
  f.Boolean("IncludeCurrent", &TDBGeneratePlaylistsAction::fIncludeCurrent);
  f.Boolean("Overwrite", &TDBGeneratePlaylistsAction::fOverwrite);
}

void TDBGeneratePlaylistsAction::DoExecute(int32_t /*iDefaultPlaylist*/, int32_t iTimeOffset) {
  const int32_t hours = GetHours();
  // Nothing to generate ends the run before the database is looked at, so a wrong kind of database
  // raises only when there are hours to fill.
  if (hours <= 0) return;
  TRef<IDatabase> database = GetDatabase();
  TRef<IDBConnection> db = Supports<IDBConnection>(database);
  // Another kind of item source holds no templates and stores no hours.
  if (!db) throw EMessage(Format(Tr("%s: Not a music database"), database->GetCaption().c_str()));
  TRef<ITarvokInstance> instance = TarvokInstance();
  if (!instance) throw EMessage(Tr("No instance clock"));
  const std::string caption = database->GetCaption();

  TRef<IStrings> subPlaylists = db->GetSubPlaylists();
  const int32_t subCount = subPlaylists ? subPlaylists->GetCount() : 0;
  // With three sub-playlists an index of 5 becomes 2 and -1 becomes 0. The inner max keeps the
  // upper bound from falling to -1 when there are none, as std::clamp needs its bounds in order;
  // the index is then 0 and the target below is 0 too.
  const int32_t sub = std::clamp(GetSubPlaylist(), 0, std::max(subCount - 1, 0));
  const TTimeValue target = sub < subCount ? static_cast<TTimeValue>(subPlaylists->GetData(sub)) : 0;

  // Names and assignments are read once, ahead of the loop, so all hours of a run work from the
  // same tables even if someone edits them meanwhile.
  const std::map<std::string, std::string> hourNames = TemplateNames(db, "/hourtemplates/");
  const std::map<std::string, std::string> musicNames = TemplateNames(db, "/musictemplates/");
  const TTemplateAssignments hourTable = Assignments(db, Format("/hourtemplateassignments/%d", sub));
  const TTemplateAssignments musicTable = Assignments(db, Format("/musictemplateassignments/%d", sub));

  // In 64 bits: two offsets near their ends must not wrap.
  const int64_t offset = static_cast<int64_t>(iTimeOffset) + GetTimeOffset();
  // Both offsets are in seconds, and a date-time counts days, hence the division by 86400.
  const TDateTime now = instance->FakeNow() + static_cast<double>(offset) / 86400.0;
  // Through the calendar rather than by truncating the fraction, which may lie a hair below the
  // full hour the clock shows.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(now, year, month, day, hour, minute, second, msec);
  int64_t slotHour = static_cast<int64_t>(EncodeDate(year, month, day)) * 24 + hour;
  // At 23:40 on day D the count is D * 24 + 23, and one more is (D + 1) * 24, midnight of the next
  // day, with no special case for the date change.
  if (!GetIncludeCurrent()) ++slotHour;

  const TRef<IInstanceData> data = fInstance;
  InstanceSystemLog(data, lcInfo, Format(Tr("%s: Initializing Mini Scheduler"), caption.c_str()));
  // Seeds come from the process-wide generator, which every random choice of the program shares.
  TDBPlaylistGenerator generator(data, db, HourSlot(slotHour), "", [] { return ProcessRandom(0xFFFFFFFFu); });
  // The slot moves on after a skipped hour too, so Hours is the span looked at, not the number of
  // playlists made: with 3 hours of which one is already stored, two are generated at most.
  for (int32_t n = 0; n < hours; ++n, ++slotHour) {
    const TDateTime slot = HourSlot(slotHour);
    const int64_t dayNumber = FloorDiv(slotHour, 24);
    const int hourOfDay = static_cast<int>(slotHour - dayNumber * 24);
    const std::string text = FormatDateTime("yyyy-mm-dd hh:nn", slot);
    if (!GetOverwrite()) {
      DecodeDateTime(slot, year, month, day, hour, minute, second, msec);
      // The path has the form /playlists/2024/03/05/07/0/count for 07:00 in sub-playlist 0. Its
      // hour comes from the whole-number count, not from the decoded date-time.
      TRef<IPersistentStorage> reply =
          GetRequest(db, Format("/playlists/%.4d/%.2d/%.2d/%.2d/%d/count", year, month, day, hourOfDay, sub));
      TRef<IPersistentNumber> count = reply ? reply->AsNumber() : nullptr;
      // A reply that is missing or no number counts as no stored playlist, so the hour is
      // generated.
      if (count && count->GetValue() > 0) {
        InstanceSystemLog(data, lcInfo,
                          Format(Tr("%s: Playlist for %s already exists, skipping"), caption.c_str(), text.c_str()));
        continue;
      }
    }
    // The day function counts from 1 and the table rows from 0.
    const size_t weekday = static_cast<size_t>(DayOfTheWeek(static_cast<TDateTime>(dayNumber)) - 1);
    const std::string& hourTemplate = hourTable[weekday][size_t(hourOfDay)];
    const std::string& musicTemplate = musicTable[weekday][size_t(hourOfDay)];
    // Only the hour template is required; an empty music template goes to the generator as it is
    // and shows as an empty name in the log.
    if (hourTemplate.empty()) {
      InstanceSystemLog(data, lcInfo,
                        Format(Tr("%s: No hour template set for %s, skipping"), caption.c_str(), text.c_str()));
      continue;
    }
    InstanceSystemLog(data, lcInfo,
                      Format(Tr("%s: Generating playlist for %s with hour template \"%s\", music template \"%s\""),
                             caption.c_str(), text.c_str(), NameOf(hourNames, hourTemplate).c_str(),
                             NameOf(musicNames, musicTemplate).c_str()));
    TRef<IStrings> warnings;
    TRef<IPlaylist> playlist = generator.GenerateSinglePlaylist(hourTemplate, musicTemplate, slot, target, warnings);
    // The warnings are logged before the playlist is stored, so they are in the log even if
    // storing raises.
    for (int w = 0; warnings && w < warnings->GetCount(); ++w) InstanceSystemLog(data, lcWarning, warnings->GetItem(w));
    db->SavePlaylist(slot, sub, playlist);
  }
}

}  // namespace tarvok
