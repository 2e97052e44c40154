// The line-based database exporter and the music scheduler import files.
#include "playlist/scheduler_exports.h"

#include <cmath>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/random_numbers.h"
#include "classes/text_functions.h"
#include "platform/atomic_file.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "playlist/text_filters.h"

namespace tarvok {
namespace {

// How many items an export reads ahead in one go.
constexpr size_t kExportReadAhead = 500;

// Whole units of a time value, cut (not rounded); a hair of slack keeps 0.3 s at 300 ms.
int64_t Whole(double iValue) { return iValue > 0 ? static_cast<int64_t>(std::floor(iValue + 1e-7)) : 0; }
// The scaling comes before the cut, so the slack in Whole is a fraction of a millisecond here; a
// negative time gives 0.
int64_t WholeMilliseconds(TTimeValue iSeconds) { return Whole(iSeconds * 1000.0); }

// Minutes and seconds; the minutes run on past the hour.
std::string MinutesSeconds(TTimeValue iSeconds) {
  // Cut to whole seconds first, so 205.9 s gives "03:25".
  const int64_t total = Whole(iSeconds);
  return Format("%02lld:%02lld", static_cast<long long>(total / 60), static_cast<long long>(total % 60));
}

std::string HoursMinutesSeconds(TTimeValue iSeconds) {
  // 3725 s gives "01:02:05": 3725 / 60 is 62 minutes, and % 60 leaves 2 once the hour is taken
  // out. The hours do not wrap at 24.
  const int64_t total = Whole(iSeconds);
  return Format("%02lld:%02lld:%02lld", static_cast<long long>(total / 3600), static_cast<long long>(total / 60 % 60),
                static_cast<long long>(total % 60));
}

bool NeedsQuotes(const std::string& iValue) {
  // The cast matters where char is signed: the bytes of a UTF-8 umlaut would be negative there,
  // compare below the blank and force quotes. An empty value needs none and leaves nothing between
  // its commas.
  for (char c : iValue)
    if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"') return true;
  return false;
}

std::string CommaText(const std::vector<std::string>& iValues) {
  std::string line;
  for (size_t i = 0; i < iValues.size(); ++i) {
    if (i > 0) line += ',';
    const std::string& v = iValues[i];
    if (!NeedsQuotes(v)) {
      line += v;
      continue;
    }
    line += '"';
    // Doubling keeps an inner quote from ending the value: 7" Mix becomes "7"" Mix".
    for (char c : v) line += c == '"' ? std::string("\"\"") : std::string(1, c);
    line += '"';
  }
  return line;
}

// Tabs and line breaks inside a value would shift the columns of the peer's reader.
std::string ControlsToBlanks(std::string iValue) {
  // One blank replaces one control character, so the length of the value, and with it a fixed
  // column, stays the same. The cast keeps UTF-8 bytes above 127 from being taken for control
  // characters.
  for (char& c : iValue)
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  return iValue;
}

std::string ItemID(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem, bool iPadded) {
  // An external ID goes out as it is stored, even when iPadded is set. Without a connection the
  // database ID is used.
  if (iDatabase && iDatabase->GetOptions().Contains(dboUseExternalIDs)) return iItem->GetExternalID();
  if (!iPadded) return iItem->GetDatabaseID();
  // The ID passes through an integer to be padded: "42" becomes "00000042".
  return IntToStrZeroPad(8, StrToInt64Safe(iItem->GetDatabaseID()));
}

TTimeValue CuePosition(const TRef<IPlaylistItem>& iItem, TCuePositionType iType) {
  // An item that is not cueable reports 0, which the MusicMaster ramps treat like a position that
  // was not set.
  return iItem->IsCueable() ? iItem->GetCuePosition(iType) : 0;
}

struct TColumn {
  const char* Name;
  size_t Width;
};

// The order here is the order of the values array in TMusicGenDBExporter::ExportItem, which is
// matched by index; a column added or moved here must be added or moved there too. The widths add
// up to 434, and one blank after each of the 15 columns makes the 449 characters of an item line.
constexpr TColumn kMusicGenColumns[] = {
    {"IDENT", 10}, {"TITEL", 40}, {"INTERPRET", 40}, {"KATEGORIE", 20}, {"RAMP", 5}, {"IC-EOM", 8},
    {"FILENAME", 255}, {"TT", 8}, {"EOM_MS", 8}, {"CHAR", 4}, {"I-CH", 4}, {"O-CH", 4}, {"SP", 2}, {"PR", 2},
    {"AUX", 24}};

// The value cut or padded with iPad to the width, in characters.
std::string Fit(const std::string& iValue, size_t iWidth, char iPad) {
  // Counting bytes would shift the columns after an umlaut, which takes two bytes in UTF-8 but one
  // in the written code page. A value that is too long loses its end, so the columns behind it
  // keep their place.
  const size_t length = Utf8Length(iValue);
  if (length >= iWidth) return Utf8Left(iValue, iWidth);
  return iValue + std::string(iWidth - length, iPad);
}

}  // namespace

std::string TBaseDBExporter::GetClassTypeDescription(const std::string&) { return Tr("Database content export filter"); }

void TLineBasedDBExporter::ExportAll(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                     const TRef<IProgressIndicator>& iProgressIndicator) {
  // The parameter is const, so a local copy is handed to EnsureProgressIndicator; the calls below
  // need an indicator even when the caller passed null.
  TRef<IProgressIndicator> progress = iProgressIndicator;
  EnsureProgressIndicator(progress);
  progress->SetTitle(Tr("Exporting..."));
  progress->StartProgress();
  TRef<IStrings> ids = NewStrings();
  // Only the fetching is covered here. ExportIDs stops the progress itself when it fails or is
  // cancelled.
  try {
    progress->AddMessage(Tr("Fetching list..."));
    TRef<IPersistentArray> items =
        iDatabase->ProcessRequest("GET", "/items/", nullptr, nullptr, nullptr)->AsArray();
    ids->BeginWrite();
    for (int i = 0; i < items->GetCount(); ++i) ids->Add(items->GetItem(i)->AsObject()->FindString("_id", ""));
    ids->EndWrite();
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->AddMessage(Tr("Processing items..."));
  ExportIDs(iDatabase, ids, iFilename, progress);
}

void TLineBasedDBExporter::ExportIDs(const TRef<IDBConnection>& iDatabase, const TRef<IStrings>& iIDs,
                                     const std::string& iFilename, const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IProgressIndicator> progress = iProgressIndicator;
  EnsureProgressIndicator(progress);
  std::vector<std::string> ids;
  // The IDs are copied because the shuffled export takes them out of the vector; the caller's list
  // stays as it was. A null list counts as empty and still writes a file with the header and
  // footer, if there are any.
  for (int i = 0; iIDs && i < iIDs->GetCount(); ++i) ids.push_back(iIDs->GetItem(i));
  TRef<IStrings> lines = NewStrings();
  // Called before the first item so that a header added here becomes the first line of the file.
  BeginExport(static_cast<int32_t>(ids.size()), lines);
  progress->SetMax(static_cast<int64_t>(ids.size()));
  progress->SetTitle(Tr("Exporting..."));
  progress->StartProgress();
  try {
    const bool shuffled = IsShuffled();
    // The items are read ahead a chunk at a time, in the order they are exported: in order the IDs
    // are taken from the front; shuffled, any one left is taken next.
    TDBItemReadAhead ahead(iDatabase);
    std::vector<std::string> chunk;
    size_t next = 0, inChunk = 0;
    // Runs while the current chunk has IDs not yet exported or there are IDs not yet put in a
    // chunk. In order, next moves up and ids keeps its size; shuffled, next stays 0 and ids
    // shrinks, so the same test ends both. 1200 IDs are read as chunks of 500, 500 and 200.
    while (inChunk < chunk.size() || next < ids.size()) {
      if (inChunk == chunk.size()) {
        chunk.clear();
        inChunk = 0;
        while (chunk.size() < kExportReadAhead && next < ids.size()) {
          if (shuffled) {
            // The draw covers just the IDs still left, and the erase below takes the drawn one
            // out, so no entry is exported twice. The erase must follow the move at once, since
            // the moved string is left without a defined value.
            const size_t index = ProcessRandom(static_cast<uint32_t>(ids.size() - next));
            chunk.push_back(std::move(ids[index]));
            ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(index));
          } else {
            chunk.push_back(ids[next++]);
          }
        }
        ahead.Fetch(chunk);
      }
      // The reference points into chunk and holds until the chunk is refilled, which happens at
      // the earliest at the top of the next round.
      const std::string& id = chunk[inChunk++];
      TRef<IPlaylistItem> item;
      // An ID read ahead without item is read again, so that it fails as a single read fails.
      if (!ahead.Take(id, item) || !item) item = iDatabase->CreatePlaylistItem(id);
      progress->SetCurrentItem(item->GetTitle());
      lines->Add(ExportItem(iDatabase, item));
      progress->StepIt();
      // Nothing has been written at this point, so a cancel leaves an existing file untouched.
      if (progress->WasCanceled()) {
        progress->StopProgress();
        return;
      }
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
  // The footer is added before EndExport, and the text is joined after it, so an override of
  // EndExport sees the footer and can still change the lines.
  const std::string footer = GetFooter();
  if (!footer.empty()) lines->Add(footer);
  EndExport(lines);
  std::string text;
  lines->BeginRead();
  for (int i = 0; i < lines->GetCount(); ++i) text += lines->GetItem(i) + "\r\n";
  lines->EndRead();
  // The whole text is built in memory and written as the last step; an error in any item ends the
  // export before the file is touched.
  WriteFileAtomic(iFilename, EncodeText(text, GetEncoding()));
}

void TLineBasedDBExporter::BeginExport(int32_t, const TRef<IStrings>&) {}

void TLineBasedDBExporter::EndExport(const TRef<IStrings>&) {}

std::string TLineBasedDBExporter::GetFooter() { return {}; }

bool TLineBasedDBExporter::IsShuffled() { return false; }

TTextEncoding TLineBasedDBExporter::GetEncoding() { return TTextEncoding::Windows1252; }

std::string TLineBasedDBExporter::FilenameOf(const TRef<IPlaylistItem>& iItem) {
  TRef<IFilePlaylistItem> file = iItem->IsFile() ? iItem->AsFile() : nullptr;
  return file ? file->GetFilename() : std::string();
}

std::string TPowergoldDBExporter::ExportItem(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) {
  // The test is on the cut value, so a duration below one millisecond is left empty as well; 205.3
  // s gives "205300".
  const int64_t duration = WholeMilliseconds(iItem->GetDuration());
  return CommaText({ItemID(iDatabase, iItem, true), iItem->GetTitle(), iItem->GetArtist(), FilenameOf(iItem),
                    duration > 0 ? std::to_string(duration) : std::string()});
}

std::string TMusicMasterDBExporter::ExportItem(const TRef<IDBConnection>& iDatabase,
                                               const TRef<IPlaylistItem>& iItem) {
  const auto ramp = [&](TCuePositionType iType) {
    // The test is on the uncut position: a ramp at 0.4 s is written as "00:00", while one at 0
    // stays empty.
    const TTimeValue position = CuePosition(iItem, iType);
    return position > 0 ? MinutesSeconds(position) : std::string();
  };
  const std::vector<std::string> values = {ItemID(iDatabase, iItem, false),
                                           iItem->GetArtist(),
                                           iItem->GetTitle(),
                                           MinutesSeconds(iItem->GetDuration()),
                                           MinutesSeconds(iItem->GetEffectivePlaybackDuration()),
                                           ramp(ptRamp1),
                                           ramp(ptRamp2),
                                           ramp(ptRamp3),
                                           FilenameOf(iItem)};
  std::string line;
  // Tabs inside the values are replaced before joining, so a line has exactly eight tabs and the
  // reader finds each value by its position.
  for (size_t i = 0; i < values.size(); ++i) line += (i > 0 ? "\t" : "") + ControlsToBlanks(values[i]);
  return line;
}

void TMusicGenDBExporter::BeginExport(int32_t, const TRef<IStrings>& iLines) {
  std::string header;
  // The blank goes between the names only, so the header is 448 characters, one less than an item
  // line, which ends with a blank. The first column reads "IDENT_____".
  for (const TColumn& column : kMusicGenColumns) {
    if (!header.empty()) header += ' ';
    header += Fit(column.Name, column.Width, '_');
  }
  iLines->Add(header);
}

std::string TMusicGenDBExporter::ExportItem(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) {
  const TTimeValue effective = iItem->GetEffectivePlaybackDuration();
  // One value per entry of kMusicGenColumns, in the same order; the empty ones are still padded to
  // their width. The ramp is cut to whole seconds and then given in milliseconds, so 12.7 s
  // becomes "12000". A cueable item without a ramp gets "0", other items a blank column.
  const std::string values[] = {ItemID(iDatabase, iItem, false),
                                iItem->GetTitle(),
                                iItem->GetArtist(),
                                "",
                                iItem->IsCueable() ? std::to_string(Whole(CuePosition(iItem, ptRamp1)) * 1000) : "",
                                HoursMinutesSeconds(effective),
                                FilenameOf(iItem),
                                HoursMinutesSeconds(iItem->GetDuration()),
                                IntToStrZeroPad(8, WholeMilliseconds(effective)),
                                "", "", "", "", "", ""};
  std::string line;
  // Control characters are replaced before the value is fitted, and the blank after each column
  // separates it from the next even when the value fills its width.
  for (size_t i = 0; i < std::size(kMusicGenColumns); ++i)
    line += Fit(ControlsToBlanks(values[i]), kMusicGenColumns[i].Width, ' ') + ' ';
  return line;
}

}  // namespace tarvok
