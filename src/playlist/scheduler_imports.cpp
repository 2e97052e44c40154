// The line forms of the music schedulers' playlists and of the TPI text format.
#include "playlist/scheduler_imports.h"

#include <vector>

#include "classes/text_functions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/item_creation.h"

namespace tarvok {
namespace {

// The hour of a time text; a form that matches but names no hour of a day does not belong.
int32_t HourOf(const std::string& iDigits) {
  // The patterns of the callers let through any two digits, so this is where "24" to "99" are
  // turned away.
  const int32_t hour = StrToIntSafe(iDigits, -1);
  if (hour < 0 || hour > 23) throw EInvalidLine();
  return hour;
}

std::string ValueAt(const std::vector<std::string>& iValues, size_t iIndex) {
  // A line may leave out its last columns; they read as empty instead of running past the end of
  // the vector.
  return iIndex < iValues.size() ? iValues[iIndex] : std::string();
}

}  // namespace

void TPowergoldPlaylistImporter::ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist,
                                            int32_t iHour, int32_t, const TRef<IDatabase>& iReferenceDatabase,
                                            const TRef<IProgressIndicator>&) {
  // The time comes first, then the ID: "08:15:30 00000042" gives hour 8 and ID "00000042". Minutes
  // and seconds must be there but are not used.
  TTarvokRegExpr expression(R"((\d\d):\d\d:\d\d\s+(\d+))");
  if (!expression.Exec(iLine)) throw EInvalidLine();
  const int32_t hour = HourOf(expression.GetMatch(1));
  // An iHour of -1 takes every hour. A line of another hour is skipped without an error, but only
  // after its form was checked, so a malformed line is reported whichever hour is imported.
  if (iHour != -1 && hour != iHour) return;
  AppendItemByID(iPlaylist, expression.GetMatch(2), hour, -1, iHour, iReferenceDatabase);
}

void TMusicMasterPlaylistImporter::ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist,
                                              int32_t iHour, int32_t, const TRef<IDatabase>& iReferenceDatabase,
                                              const TRef<IProgressIndicator>&) {
  const std::vector<std::string> values = SplitDelimitedList(iLine, ',');
  TTarvokRegExpr time(R"(^(\d\d):\d\d)");
  // The count is tested first because values[0] is read right after it. The pattern has no end
  // mark, so "08:15:00" is accepted as well as "08:15".
  if (values.size() < 2 || !time.Exec(values[0])) throw EInvalidLine();
  const int32_t hour = HourOf(time.GetMatch(1));
  if (iHour != -1 && hour != iHour) return;
  AppendItemByID(iPlaylist, values[1], hour, -1, iHour, iReferenceDatabase);
}

void TMusicGenPlaylistImporter::ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist, int32_t iHour,
                                           int32_t, const TRef<IDatabase>& iReferenceDatabase,
                                           const TRef<IProgressIndicator>&) {
  // Here the ID stands before the time, and each separator may be a colon or a blank: "1234
  // 08:15:00" and "1234 08 15 00" both give ID "1234" and hour 8.
  TTarvokRegExpr expression(R"(^(\d+)\s+(\d\d)(:|\s)\d\d(:|\s)\d\d\s*)");
  if (!expression.Exec(iLine)) throw EInvalidLine();
  const int32_t hour = HourOf(expression.GetMatch(2));
  if (iHour != -1 && hour != iHour) return;
  AppendItemByID(iPlaylist, expression.GetMatch(1), hour, -1, iHour, iReferenceDatabase);
}

void TUkimediaPlaylistImporter::ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist, int32_t iHour,
                                           int32_t iBlock, const TRef<IDatabase>& iReferenceDatabase,
                                           const TRef<IProgressIndicator>&) {
  const std::vector<std::string> values = SplitDelimitedList(iLine, ',');
  // The end mark allows nothing after the minutes, so a time with seconds is refused here.
  TTarvokRegExpr time(R"(^(\d\d):(\d\d)$)");
  if (values.size() < 6 || !time.Exec(values[0])) throw EInvalidLine();
  const int32_t hour = HourOf(time.GetMatch(1));
  const int32_t minute = StrToIntSafe(time.GetMatch(2), 0);
  if (minute > 59) throw EInvalidLine();
  if (iHour != -1 && hour != iHour) return;
  // A block is named by its start minute: with iBlock 30, "08:30" is taken and "08:00" is skipped.
  // -1 takes every block.
  if (iBlock != -1 && minute != iBlock) return;
  AppendItemByID(iPlaylist, values[2], hour, minute, iHour, iReferenceDatabase);
}

void TTPIPlaylistImporter::ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist, int32_t iHour,
                                      int32_t iBlock, const TRef<IDatabase>& iReferenceDatabase,
                                      const TRef<IProgressIndicator>&) {
  // One tab anywhere makes the line tab-separated, so commas in a title or file name then stay
  // part of the value.
  const std::vector<std::string> values =
      SplitDelimitedList(iLine, iLine.find('\t') != std::string::npos ? '\t' : ',', true);
  const std::string timing = ValueAt(values, 1), type = ValueAt(values, 2), payload = ValueAt(values, 3);

  TTarvokRegExpr time(R"(^(\d\d):(\d\d)(:(\d\d))?)");
  const bool hasStart = time.Exec(ValueAt(values, 0));
  TDateTime start = 0;
  if (hasStart) {
    // The hour is kept in the object: a line without a time belongs to the hour of the last line
    // that had one. The lines must therefore come in file order, and lines of skipped hours update
    // it too.
    fCurrentHour = HourOf(time.GetMatch(1));
    const int32_t minute = StrToIntSafe(time.GetMatch(2), 0), second = StrToIntSafe(time.GetMatch(4), 0);
    if (minute > 59 || second > 59) throw EInvalidLine();
    // A time of day as a fraction of a day: 18:30 is 18 / 24 + 30 / 1440, about 0.7708. Missing
    // seconds count as 0.
    start = fCurrentHour / 24.0 + minute / 1440.0 + second / 86400.0;
  }
  // This stands before the block handling, so block lines of other hours do not change the block
  // number.
  if (iHour != -1 && fCurrentHour != iHour) return;
  if ((timing == "H" || timing == "S") && !hasStart)
    throw EInvalidLine(Tr("Start time must be given if timing is H or S"));

  if (type == "B") {
    const int32_t number = StrToIntSafe(payload, -1);
    // A number of 0 or more in the payload wins. Otherwise the block is 1 while fHaveContent is
    // false, and one more than the last after that: "5" followed by an empty payload gives 5, then
    // 6.
    fCurrentBlock = !payload.empty() && number >= 0 ? number : fHaveContent ? fCurrentBlock + 1 : 1;
    fHaveContent = true;
    return;
  }
  // Tested after the B lines, which have to be counted even when their block is not wanted.
  if (iBlock != -1 && iBlock != fCurrentBlock) return;

  TRef<IPlaylistItem> item;
  if (type == "D") {
    item = CreateDummy(payload, "");
  } else if (type == "F") {
    item = Creators()->CreatePlaylistItemFromFile(fInstance, payload, AllFileImportTasks());
  } else if (type == "I") {
    if (!iReferenceDatabase) throw EInvalidLine(Tr("Line type I needs a working database connection"));
    item = CreateItemByID(payload, iReferenceDatabase);
  } else {
    throw EInvalidLine(Format(Tr("Unsupported line type: %s"), type.c_str()));
  }

  static const std::pair<const char*, TTiming> kTimings[] = {
      {"N", timNormal}, {"H", timHard}, {"S", timSoft}, {"B", timBacktimed}, {"E", timExcluded}};
  // A letter not in the table leaves the item's timing as it was made and does not mark it
  // customized. The start is used for H and S only, and the check above has made sure that they
  // have one.
  for (const auto& [letter, value] : kTimings) {
    if (timing != letter) continue;
    item->SetTiming(value);
    if (value == timHard || value == timSoft) item->SetFixTime(start);
    item->SetCustomized(true);
  }
  FixWhenHourChanges(item, fCurrentHour, -1, iHour);
  // Adding is the last step, so a line that is skipped or refused above leaves the playlist
  // without a partly set item.
  iPlaylist->Add(TRef<IInterface>(item.Get()));
}

}  // namespace tarvok
