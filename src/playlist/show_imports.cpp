// The Zillenbiller, DigAS and Carmen imports.
#include "playlist/show_imports.h"

#include <filesystem>
#include <vector>

#include "classes/configuration.h"
#include "classes/progress_indicator.h"
#include "classes/sxml.h"
#include "services/tarvok_instance.h"
#include "classes/text_functions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/text_filters.h"

namespace tarvok {
namespace {

// Turns three foreign show formats into playlists, adding items in the order of the source. In the
// Zillenbiller and DigAS imports an entry that fails becomes an "ERROR" dummy plus a warning, so
// one bad entry does not end the load. Zillenbiller works in two passes: the day file fills the
// playlist, its times are recalculated, and only then are the spot blocks of the side file placed
// by those times. Both Carmen entry points end in LoadBreaks and differ only in the test that
// picks the breaks; the database connection must be prepared there before an ID is looked up.
constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kYellow = 0x00FFFF;

// Null when the instance is no ITarvokInstance, so callers test the result before reading a
// setting.
TRef<IConfiguration> ShowConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

std::string TrimSpacesAndTabs(const std::string& iText) {
  const size_t first = iText.find_first_not_of(" \t");
  // Text of blanks alone must leave here: substr raises when its start is npos.
  if (first == std::string::npos) return {};
  return iText.substr(first, iText.find_last_not_of(" \t") - first + 1);
}

// Characters iStart (from 0) to iStart + iCount of UTF-8 text.
std::string Utf8Mid(const std::string& iText, size_t iStart, size_t iCount) {
  // The byte length of the first iStart characters is the cut, so a multi-byte character is not
  // split: for "äb" and iStart 1 the cut is at byte 2 and "b" remains.
  const std::string rest = iText.substr(Utf8Left(iText, iStart).size());
  return Utf8Left(rest, iCount);
}

// A time of day "hh:nn:ss"; raises for one that names no time.
TDateTime ClockTime(const std::string& iText) {
  // -1 marks the failure because 0 is a valid result, midnight.
  const TDateTime time = ISOToTime(iText, -1);
  if (time < 0) throw EMessage(Format(Tr("Invalid time: %s"), iText.c_str()));
  return time;
}

// Seconds of "mm:ss" (or plain seconds) plus hundredths.
TTimeValue Position(const std::string& iTime, const std::string& iHundredths) {
  // "03:25" and "50" give 205 + 0.5 = 205.5 seconds; dividing by 100.0 rather than 100 keeps the
  // fraction.
  return StrToTimeValue(false, iTime, 0) + StrToIntSafe(iHundredths, 0) / 100.0;
}

// Runs iWork between the start and the stop of the progress; the stop comes also when it fails.
template <class F>
void WithProgress(const TRef<IProgressIndicator>& iProgress, size_t iMax, F&& iWork) {
  // iProgress is used untested and must not be null; LoadBreaks puts in a dummy for that reason.
  iProgress->SetMax(static_cast<int64_t>(iMax));
  iProgress->StartProgress();
  try {
    iWork();
  } catch (...) {
    iProgress->StopProgress();
    throw;
  }
  iProgress->StopProgress();
}

}  // namespace

// ---- Zillenbiller ----------------------------------------------------------------------------------------

TRef<IPlaylist> TZillenbillerPlaylistImporter::DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                                             const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IConfiguration> config = ShowConfigOf(fInstance);
  std::string musicFolder = config ? config->ReadString(ccMain, "Zillenbiller", "MusicFolder", "") : std::string();
  // An empty folder gets no slash, so that the names built from it stay relative instead of
  // starting at the root.
  if (!musicFolder.empty() && musicFolder.back() != '/' && musicFolder.back() != '\\') musicFolder += '/';
  const int32_t tohDuration = config ? config->ReadInteger(ccMain, "Zillenbiller", "TOHDuration", 210) : 210;

  TRef<IPlaylist> playlist = Creators()->CreatePlaylist(fInstance);
  const std::vector<std::string> lines = ReadTextFileLines(iFilename);
  WithProgress(iProgressIndicator, lines.size(), [&] {
    for (const std::string& line : lines) {
      TRef<IPlaylistItem> item;
      try {
        // Each line yields exactly one item, be it real, "?" or "ERROR", so up to the insertion of
        // the spot blocks the playlist index equals the line index.
        item = ImportLine(line, musicFolder, tohDuration);
      } catch (const std::exception& e) {
        AddWarning(e.what());
        item = CreateDummy(e.what(), "ERROR");
      }
      playlist->Add(TRef<IInterface>(item.Get()));
      iProgressIndicator->StepIt();
    }
    // The spot blocks go in by the planned times, so these must be current.
    playlist->BeginUpdate();
    playlist->Invalidate();
    playlist->EndUpdate();
    // "day.pl1" leads to "day.sa1" in the same folder.
    const std::string sideFile = std::filesystem::path(iFilename).replace_extension(".sa1").string();
    std::error_code error;
    // The side file is optional: with the error code passed in, a missing or unreachable file
    // gives false instead of an exception.
    if (std::filesystem::is_regular_file(sideFile, error)) InsertSpotBlocks(playlist, sideFile);
  });
  return playlist;
}

// The three patterns exclude each other by what follows the time ("M---", "D-M-", "D-B"), so their
// order does not matter. A time that ClockTime refuses raises out of here, and the caller makes
// the entry for it.
TRef<IPlaylistItem> TZillenbillerPlaylistImporter::ImportLine(const std::string& iLine,
                                                              const std::string& iMusicFolder,
                                                              int32_t iTOHDuration) {
  TTarvokRegExpr expression;
  if (expression.Matches(R"(^(\d\d:\d\d:\d\d)M---)", iLine)) {
    TRef<IPlaylistItem> item = CreateDummy(Tr("Top of the hour"), expression.GetMatch(1));
    item->SetDuration(iTOHDuration);
    item->SetTiming(timHard);
    item->SetFixTime(ClockTime(expression.GetMatch(1)));
    item->SetColor(kGreen);
    return item;
  }
  // No import tasks are asked for, since duration and cue points come from the line itself.
  const TFileImportTasks noTasks;
  // Groups: 1 folder, 2 file number, 3 duration, 4 ramp seconds, 5 and 6 cue-in, 7 and 8 fade-out,
  // 9 artist, 10 title. "<03:30>", "12" and "(00:00:50 - 03:25:75)" give 210 s, 12 s, 0.5 s and
  // 205.75 s. The leading time is matched but not kept. Group 9 is greedy, so with extra tabs the
  // last one separates the title.
  if (expression.Matches(R"(^\d\d:\d\d:\d\dD-M-(\d\d\d\d)-(\d\d)\t<(\d\d:\d\d)>\t+(\d\d)\t\((\d\d:\d\d):(\d\d)\s-\s)"
                         R"((\d\d:\d\d):(\d\d)\)\t(.*)\t(.*))",
                         iLine)) {
    // With the folder "/music/", "D-M-1234-05" names "/music/1234/05.mp3".
    const std::string name = iMusicFolder + expression.GetMatch(1) + "/" + expression.GetMatch(2) + ".mp3";
    TRef<IFilePlaylistItem> item = Creators()->CreateFilePlaylistItem(fInstance, name, noTasks);
    item->SetDuration(StrToTimeValue(false, expression.GetMatch(3), 0));
    item->SetCuePosition(ptRamp1, StrToTimeValue(false, expression.GetMatch(4), 0));
    item->SetCuePosition(ptCueIn, Position(expression.GetMatch(5), expression.GetMatch(6)));
    item->SetCuePosition(ptFadeOut, Position(expression.GetMatch(7), expression.GetMatch(8)));
    item->SetArtist(expression.GetMatch(9));
    item->SetTitle(expression.GetMatch(10));
    return TRef<IPlaylistItem>(item.Get());
  }
  // As for music but without folder, artist and title: group 7, the rest of the line, is the file
  // name as it stands, and the music folder is not put before it.
  if (expression.Matches(R"(^\d\d:\d\d:\d\dD-B\t+<(\d\d:\d\d)>\t+(\d\d)\t\((\d\d:\d\d):(\d\d)\s-\s(\d\d:\d\d):(\d\d)\)\t(.*))",
                         iLine)) {
    TRef<IFilePlaylistItem> item = Creators()->CreateFilePlaylistItem(fInstance, expression.GetMatch(7), noTasks);
    item->SetDuration(StrToTimeValue(false, expression.GetMatch(1), 0));
    item->SetCuePosition(ptRamp1, StrToTimeValue(false, expression.GetMatch(2), 0));
    item->SetCuePosition(ptCueIn, Position(expression.GetMatch(3), expression.GetMatch(4)));
    item->SetCuePosition(ptFadeOut, Position(expression.GetMatch(5), expression.GetMatch(6)));
    item->SetColor(kYellow);
    return TRef<IPlaylistItem>(item.Get());
  }
  // A line of no known form, a blank one included, stays visible as a "?" entry and gives no
  // warning.
  return CreateDummy(iLine, "?");
}

// Reads the whole side file into blocks first, then places them. "open" is the block that takes
// the spots; a blank line closes it, and lines met while none is open are ignored.
void TZillenbillerPlaylistImporter::InsertSpotBlocks(const TRef<IPlaylist>& iPlaylist, const std::string& iSideFile) {
  TFileImportTasks tasks = AllFileImportTasks();
  // Spots get every import task but this one, unlike the elements of the day file, which get none.
  tasks.Exclude(fitAutoCue);
  std::vector<TRef<IContainerPlaylistItem>> blocks;
  TRef<IContainerPlaylistItem> open;
  // A header is a start time, a title and a closing time, as in "10:15 Spots 02:30". The greedy
  // title takes all but the last blank before the closing time, hence the trimming below. This
  // test comes before the spot branch, so a line that fits it starts a new block.
  TTarvokRegExpr header(R"(^(\d\d:\d\d)\s(.*)\s+\d\d:\d\d)");
  for (const std::string& line : ReadTextFileLines(iSideFile)) {
    try {
      if (TrimSpacesAndTabs(line).empty()) {
        open = nullptr;
      } else if (header.Exec(line)) {
        TRef<IContainerPlaylistItem> block = Creators()->CreateContainerPlaylistItem(fInstance);
        block->SetTitle(TrimSpacesAndTabs(header.GetMatch(2)));
        block->SetColor(kRed);
        block->SetTiming(timSoft);
        // The header has no seconds: "10:15" becomes 10:15:00.
        block->SetFixTime(ClockTime(header.GetMatch(1) + ":00"));
        // The list and "open" share one container, so spots read later still reach the listed
        // block.
        blocks.push_back(block);
        open = block;
      } else if (open) {
        // Fixed columns: the spot's title in characters 11 to 25, its file from character 37 on.
        const std::string filename = Utf8Mid(line, 36, std::string::npos);
        // A line of 36 characters or fewer has no file column. The exception is caught below: the
        // spot is dropped and the block stays open.
        if (filename.empty()) throw EMessage(Format(Tr("%s: no file name in spot line \"%s\""), iSideFile.c_str(), line.c_str()));
        TRef<IFilePlaylistItem> spot = Creators()->CreateFilePlaylistItem(fInstance, filename, tasks);
        spot->SetTitle(TrimSpacesAndTabs(Utf8Mid(line, 10, 15)));
        open->GetPlaylist()->Add(TRef<IInterface>(spot.Get()));
      }
    } catch (const std::exception& e) {
      // A failed line leaves only a warning here; no dummy goes into the playlist.
      AddWarning(e.what());
    }
  }
  for (const TRef<IContainerPlaylistItem>& block : blocks) {
    const TDateTime fixTime = block->GetFixTime();
    int position = -1;
    {
      // The inner scope releases the read lock before Add or Insert changes the list.
      TListReadLock lock(iPlaylist.Get());
      for (int i = 0; i < iPlaylist->GetCount() && position < 0; ++i) {
        // An overflow item is never chosen as the place to insert.
        if (iPlaylist->GetMetadata(i)->GetStatusFlags().Contains(pisfOverflow)) continue;
        // A negative start is no usable time and is skipped. TimeOf drops the date, as the fixed
        // time is a time of day only. The comparison is strict: with starts 10:12:00, 10:15:00 and
        // 10:18:30, a block for 10:15:00 goes in at index 2, behind the item starting at that very
        // time.
        const TDateTime start = iPlaylist->GetStartTime(i, sttCalculated);
        if (start >= 0 && TimeOf(start) > fixTime) position = i;
      }
    }
    // Nothing starts later, or the playlist is empty: the block goes to the end.
    if (position < 0)
      iPlaylist->Add(TRef<IInterface>(block.Get()));
    else
      iPlaylist->Insert(position, TRef<IInterface>(block.Get()));
  }
}

// ---- DigAS -----------------------------------------------------------------------------------------------

TRef<IPlaylist> TDigASPlaylistImporter::DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                                      const TRef<IProgressIndicator>&) {
  TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
  TRef<ISXMLNode> show = document->GetDocumentElement();
  const std::string root = show ? show->GetNodeName() : std::string();
  // A document without a root element has an empty name here and is refused as well. This ends the
  // load, whereas a failing ITEM does not.
  if (root != "SHOW") throw EMessage(Format("Not a valid DigAS Show file. Invalid start tag \"%s\"", root.c_str()));

  TRef<IPlaylist> playlist = Creators()->CreatePlaylist(fInstance);
  TRef<ISXMLNodeList> children = show->GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> entry = children->GetItem(i);
    if (entry->GetNodeName() != "ITEM") continue;
    TRef<IPlaylistItem> item;
    try {
      // An ITEM without an audio file becomes an empty container, which still takes the title,
      // author and link below.
      if (TRef<ISXMLNode> file = entry->SelectNode("AUDIO/FILENAME"))
        item = Creators()->CreatePlaylistItemFromFile(fInstance, file->GetNodeText(), AllFileImportTasks());
      else
        item = TRef<IPlaylistItem>(Creators()->CreateContainerPlaylistItem(fInstance).Get());
      if (TRef<ISXMLNode> title = entry->SelectNode("TITLE")) item->SetTitle(title->GetNodeText());
      if (TRef<ISXMLNode> author = entry->SelectNode("AUTHOR")) item->SetArtist(author->GetNodeText());
      TRef<ISXMLNode> startType = entry->SelectNode("FLAGS/STARTTYPE");
      // Added to the options the item already has; a missing or different STARTTYPE leaves them
      // alone.
      if (startType && startType->GetNodeText() == "0") item->SetOptions(item->GetOptions().Include(pioLinked));
    } catch (const std::exception& e) {
      AddWarning(e.what());
      // Replaces an item that was created but failed on a later step, so the ITEM still gives one
      // entry.
      item = CreateDummy(e.what(), "ERROR");
    }
    playlist->Add(TRef<IInterface>(item.Get()));
  }
  return playlist;
}

// ---- Carmen ----------------------------------------------------------------------------------------------

TRef<IPlaylist> TCarmenCommercialPlaylistImporter::DoLoadPlaylist(const std::string& iFilename,
                                                                 const TRef<IDatabase>& iReferenceDatabase,
                                                                 const TRef<IProgressIndicator>& iProgressIndicator) {
  // The break mapping is not consulted here, so breaks without one are loaded too.
  return LoadBreaks(iFilename, iReferenceDatabase, iProgressIndicator, [](const std::string&) { return true; });
}

TRef<IPlaylist> TCarmenCommercialPlaylistImporter::LoadPlaylistPart(const std::string& iFilename, int32_t iHour,
                                                                   int32_t iBlock,
                                                                   const TRef<IDatabase>& iReferenceDatabase,
                                                                   const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IConfiguration> config = ShowConfigOf(fInstance);
  // The whole value must fit: "9-2" is hour 9, block 2.
  TTarvokRegExpr place(R"(^(\d+)-(\d+)$)");
  return LoadBreaks(iFilename, iReferenceDatabase, iProgressIndicator, [&](const std::string& iBreak) {
    const std::string value = config ? config->ReadString(ccMain, "CarmenCommercialImport", iBreak, "") : "";
    // A value of another form leaves the break out, even when all hours and blocks are asked for.
    if (!place.Exec(value)) return false;
    // -1 asks for all hours. Digits too large to convert also give -1, which cannot equal the hour
    // compared here.
    if (iHour != -1 && StrToIntSafe(place.GetMatch(1), -1) != iHour) return false;
    // Both -1 and 0 ask for all blocks of the hour.
    return iBlock == -1 || iBlock == 0 || StrToIntSafe(place.GetMatch(2), -1) == iBlock;
  });
}

TRef<IPlaylist> TCarmenCommercialPlaylistImporter::LoadBreaks(const std::string& iFilename,
                                                             const TRef<IDatabase>& iReferenceDatabase,
                                                             const TRef<IProgressIndicator>& iProgressIndicator,
                                                             const std::function<bool(const std::string&)>& iWanted) {
  if (!iReferenceDatabase) throw EMessage(Tr("This import filter needs a working database connection."));
  // Sets up the connection and the kind of ID that every lookup in the loop below uses.
  PrepareDatabase(iReferenceDatabase, fDBConnection, fUseExternalIDs);
  const TRef<IProgressIndicator> progress =
      iProgressIndicator ? iProgressIndicator : TRef<IProgressIndicator>(MakeRef<TDummyProgressIndicator>().Get());
  TRef<IPlaylist> playlist = Creators()->CreatePlaylist(fInstance);
  const std::vector<std::string> lines = ReadTextFileLines(iFilename);
  WithProgress(progress, lines.size(), [&] {
    for (const std::string& line : lines) {
      // The first "=" splits the line; the name is not trimmed, so it must equal the configured
      // key as written. A line without "=" adds nothing but still counts as a step.
      const size_t equals = line.find('=');
      if (equals != std::string::npos) {
        const std::string name = line.substr(0, equals);
        progress->SetCurrentItem(name);
        if (iWanted(name)) {
          for (const std::string& id : SplitDelimitedList(line.substr(equals + 1), ';')) {
            // "Morning=1234;;0;1235" gives two items, 1234 and 1235; a repeated ID is added again.
            if (id.empty() || id == "0") continue;
            TRef<IPlaylistItem> item = CreateItemByIDOrError(id, iReferenceDatabase, fDBConnection, fUseExternalIDs);
            playlist->Add(TRef<IInterface>(item.Get()));
          }
        }
      }
      progress->StepIt();
    }
  });
  return playlist;
}

}  // namespace tarvok
