// Cue markers, the cue-data list and the import of track markers from CUE sheets.
#include "playlist/cue_data.h"

#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/system_utils.h"
#include "platform/text_encoding.h"
#include "platform/translate.h"

namespace tarvok {
namespace {

// Lines ended by CR LF, LF or CR alike (sheets come from Windows, Unix and old Mac rippers).
std::vector<std::string> SplitLines(const std::string& iText) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < iText.size(); ++i) {
    if (iText[i] != '\r' && iText[i] != '\n') continue;
    lines.push_back(iText.substr(start, i - start));
    if (iText[i] == '\r' && i + 1 < iText.size() && iText[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < iText.size()) lines.push_back(iText.substr(start));
  return lines;
}

// Digits as a number, without the overflow of an integer type for absurd minute counts.
double DigitsValue(const std::string& iDigits) {
  double value = 0;
  for (char c : iDigits) value = value * 10 + (c - '0');
  return value;
}

// The track markers of a sheet, in the order of its indented TRACK lines. Only indented lines
// count, so the disc's own TITLE and PERFORMER lines above the first track set nothing.
std::vector<TRef<TTrackCueDataItem>> ReadCueSheetMarkers(const TRef<IInstanceData>& iInstance, const std::string& iText) {
  TTarvokRegExpr track(R"re(^\s+TRACK\s\d+\sAUDIO)re");
  TTarvokRegExpr index(R"re(^\s+INDEX\s+01\s+(\d+):(\d\d):(\d\d))re");
  TTarvokRegExpr title(R"re(^\s+TITLE\s+"(.*)")re");
  TTarvokRegExpr performer(R"re(^\s+PERFORMER\s+"(.*)")re");
  TTarvokRegExpr filename(R"re(^\s+REM FILENAME\s+"(.*)")re");
  TTarvokRegExpr id(R"re(^\s+REM ID\s+"(.*)")re");

  std::vector<TRef<TTrackCueDataItem>> markers;
  TRef<TTrackCueDataItem> pending;
  for (const std::string& line : SplitLines(StorableText(iText))) {
    if (track.Exec(line)) {
      if (pending) markers.push_back(pending);
      pending = MakeRef<TTrackCueDataItem>(iInstance);
    } else if (!pending) {
      continue;
    } else if (index.Exec(line)) {
      // 75 frames to the second, as on an audio CD.
      pending->SetPosition(DigitsValue(index.GetMatch(1)) * 60 + DigitsValue(index.GetMatch(2)) +
                           DigitsValue(index.GetMatch(3)) / 75.0);
    } else if (title.Exec(line)) {
      pending->SetTitle(title.GetMatch(1));
    } else if (performer.Exec(line)) {
      pending->SetArtist(performer.GetMatch(1));
    } else if (filename.Exec(line)) {
      pending->SetFilename(filename.GetMatch(1));
    } else if (id.Exec(line)) {
      pending->SetDatabaseID(id.GetMatch(1));
    }
  }
  if (pending) markers.push_back(pending);
  return markers;
}

}  // namespace

// ---- markers -----------------------------------------------------------------------------------

TBaseCueDataItem::TBaseCueDataItem(const TRef<IInstanceData>& iInstance, TTimeValue iPosition)
    : TPersistentListItem(iInstance), fCreatedPosition(iPosition) {}

void TBaseCueDataItem::AfterConstruction() {
  TPersistentListItem::AfterConstruction();
  fPosition = fCreatedPosition;
}

std::string TBaseCueDataItem::GetClassTypeDescription(const std::string&) { return Tr("Cue data item"); }

std::string TBaseCueDataItem::GetParameters() {
  BeginRead();
  std::string parameters;
  try {
    parameters = DoGetParameters();
  } catch (...) {
    EndRead();
    throw;
  }
  EndRead();
  return parameters;
}

std::string TTrackCueDataItem::DoGetParameters() {
  if (fTitle.empty()) return fArtist;
  if (fArtist.empty()) return fTitle;
  return fArtist + " - " + fTitle;
}

// ---- the list ------------------------------------------------------------------------------------

TRef<ICueDataItem> TCueData::GetItem(int iIndex) {
  TListReadLock lock(this);
  TRef<ICueDataItem> item = Supports<ICueDataItem>(DoGetPersistentListItem(iIndex));
  if (!item) throw EIntfCastError("Interface not supported: an item of the cue data is no cue marker");
  return item;
}

TRef<IPersistentListItem> TCueData::CreateItem(const std::vector<TRef<IFactoryClass>>& iClasses,
                                               const std::string& iClassID) {
  if (iClassID == "Marker") return nullptr;
  return TPersistentList::CreateItem(iClasses, iClassID);
}

void TCueData::LoadFromCueSheet(const std::string& iFilename) {
  // Read and parsed in full before the list changes: a sheet that cannot be read leaves it as it was.
  const std::vector<TRef<TTrackCueDataItem>> markers =
      ReadCueSheetMarkers(fInstance, DecodeText(ReadFileBytes(iFilename)).text);
  InUpdate([&] {
    Clear();
    for (const TRef<TTrackCueDataItem>& marker : markers) Add(TRef<IInterface>(marker.Get()));
  });
}

}  // namespace tarvok
