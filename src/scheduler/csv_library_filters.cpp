// The CSV library file: its writer and its reader.
#include "scheduler/csv_library_filters.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "classes/strings.h"
#include "classes/text_functions.h"
#include "db/db_backend.h"
#include "platform/ini_reader.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/playlist_item.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

// The columns every file has, before the cue positions and the attributes.
constexpr const char* kItemColumns[] = {"ID", "ExternalID", "Filename", "Title", "Artist", "Comment", "EndType",
                                        "Duration"};

constexpr int kCuePositionCount = TEnum<TCuePositionType>::kCount;
constexpr size_t kFixedColumns = std::size(kItemColumns) + kCuePositionCount;

std::string CueColumn(int iType) { return TEnum<TCuePositionType>::ToKey(static_cast<TCuePositionType>(iType)); }

// Seconds with three decimals; 0 is no value.
std::string SecondsText(TTimeValue iValue) { return iValue == 0 ? std::string() : FloatToStrDot3(iValue); }

// The seconds of a value as the file gives them; a value that the file's three decimals cannot tell
// from iCurrent keeps iCurrent, so that reading an exported file back changes nothing.
TTimeValue SecondsOf(const std::string& iText, TTimeValue iCurrent) {
  const TTimeValue value = StrToFloatDefAnySeparator(iText, 0);
  return SecondsText(value) == SecondsText(iCurrent) ? iCurrent : value;
}

bool IsBlankLine(std::string_view iLine) {
  for (char c : iLine)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// Walks a record as the reader splits it: a double quote at the start of a value opens a quoted
// value (a doubled quote inside stands for one) that runs to its closing quote. iVisit sees every
// character outside quotes with its position; it returns false to stop the walk. The result tells
// whether the text ended inside quotes.
template <class F>
bool WalkOutsideQuotes(std::string_view iText, F&& iVisit) {
  bool quoted = false;
  bool valueStart = true;
  for (size_t p = 0; p < iText.size(); ++p) {
    const char c = iText[p];
    if (quoted) {
      if (c == '"') {
        if (p + 1 < iText.size() && iText[p + 1] == '"')
          ++p;
        else
          quoted = false;
      }
      continue;
    }
    if (c == '"' && valueStart) {
      quoted = true;
      valueStart = false;
      continue;
    }
    if (!iVisit(p, c)) return false;
    valueStart = c == ',' || c == '\t' || c == '\r' || c == '\n';
  }
  return quoted;
}

// A TAB outside quotes makes TAB the separator of a data line; one inside a quoted value is text.
char SeparatorOf(std::string_view iLine) {
  bool tab = false;
  WalkOutsideQuotes(iLine, [&](size_t, char c) {
    tab = c == '\t';
    return !tab;
  });
  return tab ? '\t' : ',';
}

// The values of a record by column name: names compare without regard to case, and a later value
// of a name replaces an earlier one.
class TRecordValues {
 public:
  void Set(const std::string& iName, std::string iValue) {
    if (std::string* value = Find(iName)) {
      *value = std::move(iValue);
      return;
    }
    fValues.emplace_back(iName, std::move(iValue));
  }
  // Takes the value of the name out; false when the record has none.
  bool Take(std::string_view iName, std::string& oValue) {
    for (auto it = fValues.begin(); it != fValues.end(); ++it) {
      if (!IniNamesEqual(it->first, iName)) continue;
      oValue = std::move(it->second);
      fValues.erase(it);
      return true;
    }
    return false;
  }
  std::string Take(std::string_view iName) {
    std::string value;
    Take(iName, value);
    return value;
  }
  const std::vector<std::pair<std::string, std::string>>& Rest() const { return fValues; }

 private:
  std::string* Find(std::string_view iName) {
    for (auto& [name, value] : fValues)
      if (IniNamesEqual(name, iName)) return &value;
    return nullptr;
  }
  std::vector<std::pair<std::string, std::string>> fValues;
};

// The item of the database ID or external ID; null when the database holds none.
TRef<IPlaylistItem> FindByID(const TRef<IDBConnection>& iDatabase, const std::string& iID, bool iExternal) {
  try {
    return iExternal ? iDatabase->CreatePlaylistItemEx(iID, true) : iDatabase->CreatePlaylistItem(iID);
  } catch (const EInvalidItem&) {
    return nullptr;
  }
}

// The values of a record line under the columns, by name; "-" values are left out.
TRecordValues RecordOf(const std::vector<std::string>& iColumns, const std::string& iLine) {
  const std::vector<std::string> values = SplitDelimitedList(iLine, SeparatorOf(iLine), true);
  TRecordValues record;
  for (size_t i = 0; i < values.size() && i < iColumns.size(); ++i)
    if (values[i] != "-") record.Set(iColumns[i], values[i]);
  return record;
}

// How many lines' items the import reads ahead in one go.
constexpr size_t kImportReadAhead = 500;

}  // namespace

// ---- import ----------------------------------------------------------------------------------------

void TCSVDBImporter::ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew,
                                const TRef<IProgressIndicator>& iProgressIndicator) {
  fHeaderPending = true;
  fColumns.clear();
  fLines.clear();
  fNextLine = fReadAheadEnd = 0;
  fAhead = std::make_unique<TDBItemReadAhead>(iDatabase);
  try {
    TLineBasedDBImporter::ImportFile(iDatabase, iFilename, iModified, iNew, iProgressIndicator);
  } catch (...) {
    fLines.clear();
    fAhead.reset();
    throw;
  }
  fLines.clear();
  fAhead.reset();
}

void TCSVDBImporter::ReadAhead(size_t iFrom) {
  fReadAheadEnd = std::min(fLines.size(), iFrom + kImportReadAhead);
  if (!fAhead) return;
  std::vector<std::string> ids;
  for (size_t i = iFrom; i < fReadAheadEnd; ++i) {
    if (IsBlankLine(fLines[i])) continue;
    std::string id = RecordOf(fColumns, fLines[i]).Take("ID");
    if (!id.empty()) ids.push_back(std::move(id));
  }
  fAhead->Fetch(ids);
}

std::vector<std::string> TCSVDBImporter::SplitLines(const std::string& iText) {
  std::vector<std::string> lines;
  size_t start = 0;
  const std::string_view text(iText);
  const bool open = WalkOutsideQuotes(text, [&](size_t p, char c) {
    if (c == '\n' && p > 0 && text[p - 1] == '\r' && p - 1 < start) {
      // The LF of a CR LF whose CR ended the line before.
      start = p + 1;
      return true;
    }
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, p - start));
      start = p + 1;
    }
    return true;
  });
  if (open) {
    for (std::string& line : SplitTextLines(text.substr(start))) lines.push_back(std::move(line));
  } else if (start < text.size()) {
    lines.emplace_back(text.substr(start));
  }
  fLines = lines;
  return lines;
}

std::string TCSVDBImporter::ImportLine(const TRef<IDBConnection>& iDatabase, const std::string& iLine,
                                       const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew) {
  const size_t lineIndex = fNextLine++;
  // An empty line is no record: it made an empty item that a preview would have saved as junk.
  if (IsBlankLine(iLine)) return {};
  if (fHeaderPending) {
    fHeaderPending = false;
    fColumns = SplitDelimitedList(iLine, ',');
    return {};
  }

  TRecordValues record = RecordOf(fColumns, iLine);
  const std::string id = record.Take("ID");
  const std::string externalID = record.Take("ExternalID");
  const std::string filename = record.Take("Filename");

  TRef<IPlaylistItem> item;
  if (!id.empty()) {
    // Only the file's own lines, taken in its order, are read ahead; others are read one by one.
    const bool ofFile = lineIndex < fLines.size() && fLines[lineIndex] == iLine;
    if (ofFile && lineIndex >= fReadAheadEnd) ReadAhead(lineIndex);
    // Read ahead: the item, or null for an ID the database does not know.
    if (!fAhead || !fAhead->Take(id, item)) item = FindByID(iDatabase, id, false);
  }
  if (!item && !filename.empty()) item = iDatabase->ReverseLookup(filename);
  if (!item && !externalID.empty()) item = FindByID(iDatabase, externalID, true);

  TRef<ISerializable> before;
  if (item) {
    // Kept before the external ID is set, so that a new external ID alone is a change too.
    before = item->Clone();
    if (!externalID.empty()) item->SetExternalID(externalID);
  } else {
    if (!filename.empty())
      item = TRef<IPlaylistItem>(CreateFilePlaylistItem(fInstance, filename, AllFileImportTasks()).Get());
    else
      item = TRef<IPlaylistItem>(Creators()->CreateDummyPlaylistItem(fInstance).Get());
    item->SetDatabase("");
    item->SetDatabaseID("");
    item->SetExternalID(externalID);
  }

  std::string value;
  if (record.Take("Title", value)) item->SetTitle(value);
  if (record.Take("Artist", value)) item->SetArtist(value);
  if (record.Take("Comment", value)) item->SetComment(value);
  if (record.Take("EndType", value)) item->SetEndType(value);
  if (record.Take("Duration", value)) item->SetDuration(SecondsOf(value, item->GetDuration()));
  // An item without cue points keeps these columns as attributes.
  if (item->IsCueable())
    for (int type = 0; type < kCuePositionCount; ++type) {
      const auto position = static_cast<TCuePositionType>(type);
      if (record.Take(CueColumn(type), value))
        item->SetCuePosition(position, SecondsOf(value, item->GetCuePosition(position)));
    }
  TRef<IStrings> attributes = item->GetAttributes();
  for (const auto& [name, text] : record.Rest())
    if (!name.empty()) attributes->SetValue(name, text);

  if (!before)
    iNew->Add(TRef<IInterface>(item.Get()));
  else if (!item->Equals(before))
    iModified->Add(TRef<IInterface>(item.Get()));
  return item->GetTitle();
}

// ---- export ----------------------------------------------------------------------------------------

void TBaseCSVDBExporter::BeginExport(int32_t iCount, const TRef<IStrings>& iLines) {
  TLineBasedDBExporter::BeginExport(iCount, iLines);
  fColumns.clear();
  fLineValues.clear();
  // The fixed columns stand in every header, also that of a library without items.
  for (const char* name : kItemColumns) ColumnOf(name);
  for (int type = 0; type < kCuePositionCount; ++type) ColumnOf(CueColumn(type));
}

size_t TBaseCSVDBExporter::ColumnOf(const std::string& iName) {
  for (size_t i = 0; i < fColumns.size(); ++i)
    if (IniNamesEqual(fColumns[i], iName)) return i;
  fColumns.push_back(iName);
  return fColumns.size() - 1;
}

std::string TBaseCSVDBExporter::ExportItem(const TRef<IDBConnection>&, const TRef<IPlaylistItem>& iItem) {
  std::vector<std::string> values;
  std::vector<bool> given;
  // A name given before keeps its first value.
  auto put = [&](const std::string& iName, std::string iValue) {
    const size_t column = ColumnOf(iName);
    if (column >= values.size()) {
      values.resize(column + 1);
      given.resize(column + 1);
    }
    if (given[column]) return;
    given[column] = true;
    values[column] = std::move(iValue);
  };
  put("ID", WritesIDs() ? IntToStrZeroPad(8, StrToInt64Safe(iItem->GetDatabaseID())) : std::string());
  put("ExternalID", iItem->GetExternalID());
  put("Filename", FilenameOf(iItem));
  put("Title", iItem->GetTitle());
  put("Artist", iItem->GetArtist());
  put("Comment", iItem->GetComment());
  put("EndType", iItem->GetEndType());
  put("Duration", SecondsText(iItem->GetDuration()));
  // Only a cueable item has cue positions: another item's attribute of such a name keeps its column.
  const bool cueable = iItem->IsCueable();
  for (int type = 0; type < kCuePositionCount; ++type)
    if (cueable)
      put(CueColumn(type), SecondsText(iItem->GetCuePosition(static_cast<TCuePositionType>(type))));
    else
      ColumnOf(CueColumn(type));
  TRef<IStrings> attributes = iItem->GetAttributes();
  attributes->BeginRead();
  for (int i = 0; i < attributes->GetCount(); ++i) {
    const std::string name = attributes->GetName(i);
    if (!name.empty()) put(name, attributes->GetValueFromIndex(i));
  }
  attributes->EndRead();
  // Every fixed column is written, given or not.
  values.resize(std::max(values.size(), kFixedColumns));
  fLineValues.push_back(values.size());
  return NewStrings(values)->GetCommaText();
}

void TBaseCSVDBExporter::EndExport(const TRef<IStrings>& iLines) {
  iLines->BeginWrite();
  for (size_t i = 0; i < fLineValues.size() && i < static_cast<size_t>(iLines->GetCount()); ++i)
    if (fLineValues[i] < fColumns.size())
      iLines->SetItem(static_cast<int>(i), iLines->GetItem(static_cast<int>(i)) +
                                               std::string(fColumns.size() - fLineValues[i], ','));
  iLines->Insert(0, NewStrings(fColumns)->GetCommaText());
  iLines->EndWrite();
  TLineBasedDBExporter::EndExport(iLines);
}

TTextEncoding TBaseCSVDBExporter::GetEncoding() { return TTextEncoding::Utf8Bom; }

void RegisterCSVLibraryFilters(IFactory& iFactory) {
  iFactory.RegisterClass(IDBImporter::IID, CreateAdapter<TCSVDBImporter>(), 0);
  iFactory.RegisterClass(IDBExporter::IID, CreateAdapter<TCSVDBExporter>(), 0);
  iFactory.RegisterClass(IDBExporter::IID, CreateAdapter<TCSVNoIDsDBExporter>(), 0);
}

}  // namespace tarvok
