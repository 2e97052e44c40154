// The Norvo "HRDat.txt" library import.
#include "playlist/norvo_import.h"

#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

// Updates library items from comma-separated lines. ImportFile loads the switches into member
// flags and hands the file to the base importer; ImportLine splits a line, looks its audio file up
// in the database and writes the switched-on values to the item found. The flags must be set
// before the first line, since ImportLine consults them without loading them.
constexpr const char* kSection = "NorvoImport";

// The values of an item line, by position.
enum TNorvoValue {
  // Positions 2, 7, 10, 11 and 13 are not read; nvCount is the exact number of values a line must
  // have.
  nvArtist = 0,
  nvTitle = 1,
  nvCategory = 3,
  nvFilename = 4,
  nvAlbum = 5,
  nvYear = 6,
  nvEndType = 8,
  nvRamp = 9,
  nvFadeOut = 12,
  nvComment = 14,
  nvCount = 15
};

// Seconds of a time-of-day text such as "0:00:12"; 0 for text that is no time.
TTimeValue TimeTextToSeconds(const std::string& iText) {
  // "0:03:20" gives 200.
  TDateTime time = 0;
  return TryReadTimeOfDay(iText, time) ? DateTimeToSeconds(time) : 0;
}

}  // namespace

void TNorvov3DBImporter::ReadSettings() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  auto read = [&](const char* iKey) { return config ? config->ReadOnOff(ccMain, kSection, iKey, true) : true; };
  fImportArtist = read("ImportArtist");
  fImportTitle = read("ImportTitle");
  fImportAlbum = read("ImportAlbum");
  fImportYear = read("ImportYear");
  fImportComment = read("ImportComment");
  fImportEndType = read("ImportEndType");
  fImportRamp = read("ImportRamp");
  fImportFadeOut = read("ImportFadeOut");
  fImportCategory = read("ImportCategory");
}

void TNorvov3DBImporter::ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                    const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew,
                                    const TRef<IProgressIndicator>& iProgressIndicator) {
  ReadSettings();
  TLineBasedDBImporter::ImportFile(iDatabase, iFilename, iModified, iNew, iProgressIndicator);
}

std::optional<TTextEncoding> TNorvov3DBImporter::GetEncoding() { return TTextEncoding::Utf8; }

std::string TNorvov3DBImporter::ImportLine(const TRef<IDBConnection>& iDatabase, const std::string& iLine,
                                           const TRef<IPlaylist>& iModified, const TRef<IPlaylist>&) {
  TRef<IStrings> storages = iDatabase->GetStorages();
  // The file name is appended without a separator, so the storage location has to end in one.
  const std::string location =
      storages && storages->GetCount() > 0 ? iDatabase->GetStorageLocation(storages->GetName(0)) : std::string();
  if (location.empty()) throw EMessage(Tr("Cannot determine storage."));

  const std::vector<std::string> values = SplitDelimitedList(iLine, ',');
  // The exact count keeps the indexing below in range, as no later access checks it.
  if (values.size() != nvCount) return "?";

  TRef<IPlaylistItem> item = iDatabase->ReverseLookup(location + values[nvFilename]);
  if (!item) return {};
  // Taken before the first setter, as the comparison at the end needs the item's state from before
  // the line.
  TRef<ISerializable> before = item->Clone();

  if (fImportArtist) item->SetArtist(values[nvArtist]);
  if (fImportTitle) item->SetTitle(values[nvTitle]);
  TRef<IStrings> attributes = item->GetAttributes();
  // This attribute name is fixed, while the names for album and year go through Tr and follow the
  // translation in use.
  if (fImportCategory) attributes->SetValue("Norvo Category", values[nvCategory]);
  if (fImportAlbum) attributes->SetValue(Tr("Album"), values[nvAlbum]);
  if (fImportYear) attributes->SetValue(Tr("Year"), values[nvYear]);
  if (fImportComment) item->SetComment(values[nvComment]);
  if (fImportEndType) item->SetEndType(values[nvEndType]);
  // Items of the library are files, which have cue points; any other kind keeps its data.
  if (item->IsCueable()) {
    // Text that is no time gives 0, which unsets a position the item already had.
    if (fImportRamp) item->SetCuePosition(ptRamp1, TimeTextToSeconds(values[nvRamp]));
    if (fImportFadeOut) item->SetCuePosition(ptFadeOut, TimeTextToSeconds(values[nvFadeOut]));
  }

  // An unchanged item is not listed, but its title is still returned as the caption.
  if (!item->Equals(before)) iModified->Add(TRef<IInterface>(item.Get()));
  return values[nvTitle];
}

void RegisterNorvoFilters(IFactory& iFactory) {
  iFactory.RegisterClass(IDBImporter::IID, CreateAdapter<TNorvov3DBImporter>(), 0);
}

}  // namespace tarvok
