// The line-based database exporter's per-item hooks and the music scheduler import files.
#include "playlist/scheduler_exports.h"

#include <cmath>
#include <vector>

#include "classes/text_functions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "playlist/text_filters.h"

namespace tarvok {
namespace {

// Whole units of a time value, cut (not rounded); a hair of slack keeps 0.3 s at 300 ms.
int64_t Whole(double iValue) { return iValue > 0 ? static_cast<int64_t>(std::floor(iValue + 1e-7)) : 0; }
int64_t WholeMilliseconds(TTimeValue iSeconds) { return Whole(iSeconds * 1000.0); }

// Minutes and seconds; the minutes run on past the hour.
std::string MinutesSeconds(TTimeValue iSeconds) {
  const int64_t total = Whole(iSeconds);
  return Format("%02lld:%02lld", static_cast<long long>(total / 60), static_cast<long long>(total % 60));
}

std::string HoursMinutesSeconds(TTimeValue iSeconds) {
  const int64_t total = Whole(iSeconds);
  return Format("%02lld:%02lld:%02lld", static_cast<long long>(total / 3600), static_cast<long long>(total / 60 % 60),
                static_cast<long long>(total % 60));
}

bool NeedsQuotes(const std::string& iValue) {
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
    for (char c : v) line += c == '"' ? std::string("\"\"") : std::string(1, c);
    line += '"';
  }
  return line;
}

// Tabs and line breaks inside a value would shift the columns of the peer's reader.
std::string ControlsToBlanks(std::string iValue) {
  for (char& c : iValue)
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  return iValue;
}

std::string ItemID(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem, bool iPadded) {
  if (iDatabase && iDatabase->GetOptions().Contains(dboUseExternalIDs)) return iItem->GetExternalID();
  if (!iPadded) return iItem->GetDatabaseID();
  return IntToStrZeroPad(8, StrToInt64Safe(iItem->GetDatabaseID()));
}

TTimeValue CuePosition(const TRef<IPlaylistItem>& iItem, TCuePositionType iType) {
  return iItem->IsCueable() ? iItem->GetCuePosition(iType) : 0;
}

struct TColumn {
  const char* Name;
  size_t Width;
};

constexpr TColumn kMusicGenColumns[] = {
    {"IDENT", 10}, {"TITEL", 40}, {"INTERPRET", 40}, {"KATEGORIE", 20}, {"RAMP", 5}, {"IC-EOM", 8},
    {"FILENAME", 255}, {"TT", 8}, {"EOM_MS", 8}, {"CHAR", 4}, {"I-CH", 4}, {"O-CH", 4}, {"SP", 2}, {"PR", 2},
    {"AUX", 24}};

// The value cut or padded with iPad to the width, in characters.
std::string Fit(const std::string& iValue, size_t iWidth, char iPad) {
  const size_t length = Utf8Length(iValue);
  if (length >= iWidth) return Utf8Left(iValue, iWidth);
  return iValue + std::string(iWidth - length, iPad);
}

}  // namespace

std::string TBaseDBExporter::GetClassTypeDescription(const std::string&) { return Tr("Database content export filter"); }

void TLineBasedDBExporter::BeginExport(int32_t, const TRef<IStrings>&) {}

std::string TLineBasedDBExporter::FilenameOf(const TRef<IPlaylistItem>& iItem) {
  TRef<IFilePlaylistItem> file = iItem->IsFile() ? iItem->AsFile() : nullptr;
  return file ? file->GetFilename() : std::string();
}

std::string TPowergoldDBExporter::ExportItem(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) {
  const int64_t duration = WholeMilliseconds(iItem->GetDuration());
  return CommaText({ItemID(iDatabase, iItem, true), iItem->GetTitle(), iItem->GetArtist(), FilenameOf(iItem),
                    duration > 0 ? std::to_string(duration) : std::string()});
}

std::string TMusicMasterDBExporter::ExportItem(const TRef<IDBConnection>& iDatabase,
                                               const TRef<IPlaylistItem>& iItem) {
  const auto ramp = [&](TCuePositionType iType) {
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
  for (size_t i = 0; i < values.size(); ++i) line += (i > 0 ? "\t" : "") + ControlsToBlanks(values[i]);
  return line;
}

void TMusicGenDBExporter::BeginExport(int32_t, const TRef<IStrings>& iLines) {
  std::string header;
  for (const TColumn& column : kMusicGenColumns) {
    if (!header.empty()) header += ' ';
    header += Fit(column.Name, column.Width, '_');
  }
  iLines->Add(header);
}

std::string TMusicGenDBExporter::ExportItem(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) {
  const TTimeValue effective = iItem->GetEffectivePlaybackDuration();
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
  for (size_t i = 0; i < std::size(kMusicGenColumns); ++i)
    line += Fit(ControlsToBlanks(values[i]), kMusicGenColumns[i].Width, ' ') + ' ';
  return line;
}

}  // namespace tarvok
