// The row import of both tables.
#include "scheduler/mdb_library_importers.h"

#include <iterator>

#include "classes/strings.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"
#include "scheduler/playlist_batch.h"

namespace tarvok {

// What a column sets: a text of the item, an attribute, or a cue position (in milliseconds).
enum class TCarmenTarget { Artist, Title, ExternalID, Attribute, Cue };

// When a cue column counts: only above 0, or whenever it is not empty.
enum class TCarmenWhen { Positive, Present };

// The tables below fill this by position, so the order of the fields must match their
// initialisers. Attribute must not be null when Target is Attribute, since it is turned into a
// std::string; Cue, FromEnd and When are read only for cue targets.
struct TCarmenColumn {
  const char* Column;
  TCarmenTarget Target;
  // The attribute's name, translated when Translated.
  const char* Attribute = nullptr;
  bool Translated = false;
  TCuePositionType Cue = ptCueIn;
  // The position counts back from the item's end.
  bool FromEnd = false;
  TCarmenWhen When = TCarmenWhen::Positive;
};

namespace {

constexpr TCarmenTarget kCarmenArtist = TCarmenTarget::Artist;
constexpr TCarmenTarget kCarmenTitle = TCarmenTarget::Title;
constexpr TCarmenTarget kCarmenExternalID = TCarmenTarget::ExternalID;
constexpr TCarmenTarget kCarmenAttribute = TCarmenTarget::Attribute;
constexpr TCarmenTarget kCarmenCue = TCarmenTarget::Cue;

// The reader raises for a column the table lacks, so a name added here must exist in the files to
// import. The cue rows leave When at Positive: Intro=0 does not touch the ramp.
constexpr TCarmenColumn kAudioColumns[] = {
    {"Artiest", kCarmenArtist},
    {"Titel", kCarmenTitle},
    {"Intro", kCarmenCue, nullptr, false, ptRamp1},
    {"StartPos", kCarmenCue, nullptr, false, ptCueIn},
    {"Outtro", kCarmenCue, nullptr, false, ptOutro, true},
    {"OuttroMix", kCarmenCue, nullptr, false, ptFadeOut, true},
    {"TrackID", kCarmenExternalID},
    {"Componist", kCarmenAttribute, "Composer", true},
    {"Jaartal", kCarmenAttribute, "Year", true},
    {"Taal", kCarmenAttribute, "Language", true},
    {"Tempo", kCarmenAttribute, "Tempo", true},
    {"Genre", kCarmenAttribute, "Genre", true},
};

// Titel fills the artist here and Omschrijving the title, while in the music table Titel is the
// title. With Present, Outtro=0 puts the outro exactly at the item's end. The category attribute
// keeps its literal name, as Translated stays false.
constexpr TCarmenColumn kJingleColumns[] = {
    {"Titel", kCarmenArtist},
    {"Omschrijving", kCarmenTitle},
    {"Intro", kCarmenCue, nullptr, false, ptRamp1, false, TCarmenWhen::Present},
    {"Outtro", kCarmenCue, nullptr, false, ptOutro, true, TCarmenWhen::Present},
    {"Mix", kCarmenCue, nullptr, false, ptFadeOut, true, TCarmenWhen::Present},
    {"IDtext", kCarmenExternalID},
    {"Tempo", kCarmenAttribute, "Tempo", true},
    {"Categorie", kCarmenAttribute, "Carmen Jingle Category"},
};

// Text and attribute targets are set even when the column is empty, so a NULL hands "" to the
// setter. Only a cue target can return without setting anything.
void ApplyColumn(const TCarmenColumn& iColumn, IMDBTableReader& iRecord, const TRef<IPlaylistItem>& iItem) {
  switch (iColumn.Target) {
    case TCarmenTarget::Artist:
      iItem->SetArtist(iRecord.GetText(iColumn.Column));
      return;
    case TCarmenTarget::Title:
      iItem->SetTitle(iRecord.GetText(iColumn.Column));
      return;
    case TCarmenTarget::ExternalID:
      iItem->SetExternalID(iRecord.GetText(iColumn.Column));
      return;
    case TCarmenTarget::Attribute:
      iItem->GetAttributes()->SetValue(iColumn.Translated ? Tr(iColumn.Attribute) : std::string(iColumn.Attribute),
                                       iRecord.GetText(iColumn.Column));
      return;
    case TCarmenTarget::Cue: {
      // An empty number is no value: it leaves the position as it is rather than ending the import.
      if (!iItem->IsCueable() || iRecord.IsNull(iColumn.Column)) return;
      const double milliseconds = iRecord.GetNumber(iColumn.Column);
      // Negated so that a NaN is skipped along with 0 and negative values.
      if (iColumn.When == TCarmenWhen::Positive && !(milliseconds > 0)) return;
      const TTimeValue seconds = milliseconds / 1000.0;
      // For an item of 180 s, Outtro=2000 becomes 2 s, and FromEnd places the cue at 178 s.
      iItem->SetCuePosition(iColumn.Cue, iColumn.FromEnd ? iItem->GetDuration() - seconds : seconds);
      return;
    }
  }
}

}  // namespace

std::unique_ptr<IMDBTableReader> TBaseMDBDBImporter::CreateTableReader() { return CreateLibMDBTableReader(); }

void TBaseMDBDBImporter::ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                    const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew,
                                    const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IProgressIndicator> progress = iProgressIndicator;
  EnsureProgressIndicator(progress);
  progress->StartProgress();
  try {
    // Created inside the try, so that a failure to open the file or the table also stops the
    // progress before it reaches the caller.
    std::unique_ptr<IMDBTableReader> reader = CreateTableReader();
    reader->Open(iFilename);
    reader->OpenTable(GetTableName());
    progress->SetMax(reader->GetRowCount());
    TPlaylistBatch modified(iModified);
    // ImportRecord has no parameter for the batch and reaches it through fModified. The guard is
    // declared after the batch, so it is destroyed first.
    const TPlaylistBatch::TUse use(fModified, modified);
    modified.Run([&] {
      while (reader->Next()) {
        const std::string caption = ImportRecord(iDatabase, *reader, iModified, iNew);
        if (!caption.empty()) progress->SetCurrentItem(caption);
        // Rows without a matching item step too, which keeps the progress in line with the row
        // count set as its maximum.
        progress->StepIt();
      }
    });
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
}

std::string TBaseCarmenDBImporter::ImportRecord(const TRef<IDBConnection>& iDatabase, IMDBTableReader& iRecord,
                                                const TRef<IPlaylist>& iModified, const TRef<IPlaylist>&) {
  TRef<IPlaylistItem> item = iDatabase->ReverseLookup(iRecord.GetText("path"));
  if (!item) return {};
  // The copy must be taken before the columns are applied: the setters change the item itself, and
  // the comparison afterwards needs its old state.
  TRef<ISerializable> before = item->Clone();
  const TColumns columns = Columns();
  for (const TCarmenColumn* column = columns.Begin; column != columns.End; ++column)
    ApplyColumn(*column, iRecord, item);
  // A row whose values the item already holds adds nothing to the modified items.
  if (!item->Equals(before)) TPlaylistBatch::AddTo(fModified, iModified, item);
  return item->GetSummary();
}

// The two pointers form a half-open range over an array of static lifetime, so they stay valid
// after the call.
TBaseCarmenDBImporter::TColumns TCarmenDigitalDBImporter::Columns() {
  return {std::begin(kAudioColumns), std::end(kAudioColumns)};
}

TBaseCarmenDBImporter::TColumns TCarmenJinglesDBImporter::Columns() {
  return {std::begin(kJingleColumns), std::end(kJingleColumns)};
}

void RegisterMDBLibraryImporters(IFactory& iFactory) {
  iFactory.RegisterClass(IDBImporter::IID, CreateAdapter<TCarmenDigitalDBImporter>(), 0);
  iFactory.RegisterClass(IDBImporter::IID, CreateAdapter<TCarmenJinglesDBImporter>(), 0);
}

}  // namespace tarvok
