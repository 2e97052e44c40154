// The song-list import of both layouts.
#include "scheduler/song_list_importers.h"

#include <charconv>
#include <climits>
#include <vector>

#include "classes/comma_text.h"
#include "classes/configuration.h"
#include "classes/strings.h"
#include "platform/regexpr.h"
#include "platform/translate.h"
#include "scheduler/playlist_batch.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

// Updates items the music database already holds from a comma-text song list. ImportFile reads the
// switches, opens a batch for changed items and hands the file to the line-based base class.
// ImportLine splits one line, finds the item by file name, copies over the enabled fields and
// queues the item if it now differs. The two concrete classes supply only a layout table, so the
// column positions live in one place and the import logic is shared.
constexpr const char* kSongListSection = "SAM4Import";

// The values follow the declaration order of TSongListLayout, so a member inserted there shifts
// every position here. Each position must stay below the field count, because ImportLine checks
// the count once and then indexes without a further test.
constexpr TSongListLayout kOlderLayout = {45, "ID", "", 1, 14, 15, 29, 36, 16, 21, 25, 26, -1, -1};
constexpr TSongListLayout kNewerLayout = {50, "songID", "(skipped)", 6, 1, 2, 34, 41, 21, 26, 30, 31, 36, 9};

// The seconds of the milliseconds of group 1 of the pattern's first match; false without a match
// or for a number past a 32-bit integer, which no cue position of a song can be.
bool CueSeconds(TTarvokRegExpr& iPattern, const std::string& iText, TTimeValue& oSeconds) {
  if (!iPattern.Exec(iText)) return false;
  const std::string digits = iPattern.GetMatch(1);
  int32_t milliseconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
  // Both tests are needed: "2147483648" yields an error code, while a number followed by other
  // characters would leave end short of the text's end. On false the caller leaves the item's cue
  // position as it was.
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  oSeconds = milliseconds / 1000.0;
  return true;
}

}  // namespace

// The patterns are built once per importer and reused for each line. They are not anchored, so a
// key is found anywhere in the cue text, and the first match counts.
struct TBaseSAM4DBImporter::TCuePatterns {
  TTarvokRegExpr CueIn{"c=(\\d+)"};
  TTarvokRegExpr Ramp{"i=(\\d+)"};
  TTarvokRegExpr FadeOut{"f=(\\d+)"};
  TTarvokRegExpr StartNext{"x=(\\d+)"};
};

TBaseSAM4DBImporter::TBaseSAM4DBImporter(const TRef<IInstanceData>& iInstance)
    : TLineBasedDBImporter(iInstance), fCuePatterns(std::make_unique<TCuePatterns>()) {}

// Defined here because the unique_ptr can only delete TCuePatterns where that type is complete.
TBaseSAM4DBImporter::~TBaseSAM4DBImporter() = default;

// Calls the virtual Layout(), so it cannot move into the base constructor, where the derived
// layout is not yet available.
void TBaseSAM4DBImporter::ReadSettings() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  auto read = [&](const char* iKey) { return config ? config->ReadOnOff(ccMain, kSongListSection, iKey, true) : true; };
  fImportArtist = read("ImportArtist");
  fImportTitle = read("ImportTitle");
  fImportComment = read("ImportComment");
  fImportCueIn = read("ImportCueIn");
  fImportRamp = read("ImportRamp");
  fImportFadeOut = read("ImportFadeOut");
  fImportAttributes = read("ImportAttributes");
  // The position is tested first: the older layout has -1, so its switch goes off whatever the
  // configuration says. ImportLine relies on this when it indexes the song type.
  fImportSongType = Layout().SongType >= 0 && read("ImportSongtype");
}

void TBaseSAM4DBImporter::ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                     const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew,
                                     const TRef<IProgressIndicator>& iProgressIndicator) {
  ReadSettings();
  TPlaylistBatch modified(iModified);
  // Points fModified at the local batch, through which ImportLine queues its items. Being declared
  // after the batch, it is destroyed before it.
  const TPlaylistBatch::TUse use(fModified, modified);
  modified.Run([&] { TLineBasedDBImporter::ImportFile(iDatabase, iFilename, iModified, iNew, iProgressIndicator); });
}

std::string TBaseSAM4DBImporter::ImportLine(const TRef<IDBConnection>& iDatabase, const std::string& iLine,
                                            const TRef<IPlaylist>& iModified, const TRef<IPlaylist>&) {
  const TSongListLayout& layout = Layout();
  const std::vector<std::string> fields = SplitCommaText(iLine);
  // Must precede any indexing. A header with another number of fields is therefore reported as a
  // wrong count, not recognised as a header.
  if (fields.size() != layout.FieldCount) return "[wrong column count]";
  if (fields[0] == layout.HeaderWord) return layout.HeaderCaption;

  TRef<IPlaylistItem> item = iDatabase->ReverseLookup(fields[static_cast<size_t>(layout.Filename)]);
  if (!item) return {};
  // The copy has to be taken before the first setter, as the comparison at the end needs the
  // unchanged state.
  TRef<ISerializable> before = item->Clone();
  auto field = [&](int iPosition) -> const std::string& { return fields[static_cast<size_t>(iPosition)]; };

  if (fImportArtist) item->SetArtist(field(layout.Artist));
  if (fImportTitle) item->SetTitle(field(layout.Title));
  if (fImportComment) item->SetComment(field(layout.Comment));
  if (item->IsCueable()) {
    const std::string& cues = field(layout.CueText);
    const struct {
      bool Enabled;
      TTarvokRegExpr& Pattern;
      TCuePositionType Type;
    } kCues[] = {{fImportCueIn, fCuePatterns->CueIn, ptCueIn},
                 {fImportRamp, fCuePatterns->Ramp, ptRamp1},
                 {fImportFadeOut, fCuePatterns->FadeOut, ptFadeOut},
                 {fImportFadeOut, fCuePatterns->StartNext, ptStartNext}};
    // One switch governs both the fade-out and the start of the next item: "f=230000 x=228000"
    // sets FadeOut to 230 s and StartNext to 228 s, or neither.
    for (const auto& cue : kCues) {
      TTimeValue seconds = 0;
      if (cue.Enabled && CueSeconds(cue.Pattern, cues, seconds)) item->SetCuePosition(cue.Type, seconds);
    }
  }
  TRef<IStrings> attributes = item->GetAttributes();
  if (fImportAttributes) {
    // These names are translated before use as keys, so they depend on the language; "SAM4
    // Songtype" below is a fixed key.
    const std::pair<const char*, int> kAttributes[] = {{"Album", layout.Album},
                                                       {"ISRC", layout.ISRC},
                                                       {"Year", layout.Year},
                                                       {"Genre", layout.Genre},
                                                       {"Picture", layout.Picture}};
    for (const auto& [name, position] : kAttributes)
      if (position >= 0) attributes->SetValue(Tr(name), field(position));
  }
  if (fImportSongType) attributes->SetValue("SAM4 Songtype", field(layout.SongType));

  if (!item->Equals(before)) TPlaylistBatch::AddTo(fModified, iModified, item);
  // Field 1 is the file name in the older layout but the artist in the newer one. It is returned
  // for unchanged items too.
  return fields[1];
}

const TSongListLayout& TSAM4DBImporter::Layout() const { return kOlderLayout; }

const TSongListLayout& TSAM4NewDBImporter::Layout() const { return kNewerLayout; }

// Both classes claim the extension "csv", so the extension does not tell the layouts apart. With
// the wrong importer, 50 fields against the expected 45 give "[wrong column count]".
void RegisterSongListImporters(IFactory& iFactory) {
  iFactory.RegisterClass(IDBImporter::IID, CreateAdapter<TSAM4DBImporter>(), 0);
  iFactory.RegisterClass(IDBImporter::IID, CreateAdapter<TSAM4NewDBImporter>(), 0);
}

}  // namespace tarvok
