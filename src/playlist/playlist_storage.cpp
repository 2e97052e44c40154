// The file filter framework: filter attributes and their adapter, the import base with its caches,
// the line-based import, splitting playlists and reading delimited lists.
#include "playlist/playlist_storage.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <typeindex>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/progress_indicator.h"
#include "services/tarvok_instance.h"
#include "services/path_functions.h"
#include "services/service_lists.h"
#include "classes/text_functions.h"
#include "platform/datetime.h"
#include "platform/keep_alive.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/text_encoding.h"
#include "platform/translate.h"
#include "playlist/action_list.h"
#include "playlist/container_item.h"
#include "playlist/playlist_item.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

// Gives playlist file filters their shared behaviour. Declared attributes are gathered once per
// filter class and answer questions about extensions and abilities. The importer's public load
// calls run Prepare first, then have the subclass read the file or a part of it, pass the result
// through HoldActions and, unless the filter splits by itself, cut it with SplitPlaylist. The last
// hour split and the last block split stay in the importer under a key of file and split settings,
// and callers get clones. The line-based importer calls BeginImport once, then ImportLine for each
// text line in turn.
std::string LowerASCII(std::string iText) {
  std::transform(iText.begin(), iText.end(), iText.begin(), [](unsigned char c) { return std::tolower(c); });
  return iText;
}

// The cast keeps bytes above 127, as in UTF-8 text, from comparing as negative numbers and passing
// for control characters. A NUL is no blank, so it stays part of a value.
bool IsBlankOrControl(char iChar) { return static_cast<unsigned char>(iChar) <= ' ' && iChar != '\0'; }

}  // namespace

// ---- attributes and adapter --------------------------------------------------------------------------

const TFileStorageAttributes& GetFileStorageAttributes(const std::type_info& iType,
                                                       TDeclaredFileStorageAttributesFn iDeclared) {
  static std::mutex cacheLock;
  // Node-based, so references handed out stay valid while the cache grows.
  static std::map<std::type_index, TFileStorageAttributes> cache;
  // Held over lookup and insertion, so two threads asking for one type build its entry once. The
  // declaration callback runs under this lock and must not call back into this function, as the
  // mutex is not recursive.
  std::lock_guard lock(cacheLock);
  auto it = cache.find(std::type_index(iType));
  if (it != cache.end()) return it->second;
  TFileStorageAttributes attributes;
  // A type without a declaration still gets an entry, with no extensions and all flags off, and
  // later calls find that entry whatever callback they pass.
  if (iDeclared) {
    for (const TFileStorageAttribute& a : iDeclared()) {
      switch (a.Kind) {
        case TFileStorageAttribute::kExtension: attributes.Extensions.push_back(a.Text ? a.Text : ""); break;
        case TFileStorageAttribute::kHourFilter: attributes.SupportsHourFilter = true; break;
        case TFileStorageAttribute::kBlockFilter: attributes.SupportsBlockFilter = true; break;
        case TFileStorageAttribute::kRequiresDatabase: attributes.RequiresDatabase = true; break;
      }
    }
  }
  return cache.emplace(std::type_index(iType), std::move(attributes)).first->second;
}

// Case does not count, but the dot does: extensions are declared without one, so "QZPE" matches
// "qzpe" while ".qzpe" does not.
bool TBaseFileStorageAdapter::SupportsExtension(const std::string& iExtension) {
  const std::string wanted = LowerASCII(iExtension);
  return std::any_of(fAttributes->Extensions.begin(), fAttributes->Extensions.end(),
                     [&](const std::string& e) { return LowerASCII(e) == wanted; });
}

TRef<IStrings> TBaseFileStorageAdapter::GetFileFilter() {
  TRef<IStrings> filter = NewStrings();
  const std::string description = GetClassDescription();
  // One entry per extension, with the pattern after the equals sign: description "Lists" and
  // extension "txt" give "Lists (*.txt)=*.txt".
  for (const std::string& e : fAttributes->Extensions)
    filter->Add(Format("%s (*.%s)=*.%s", description.c_str(), e.c_str(), e.c_str()));
  return filter;
}

std::string TBaseFileStorageAdapter::GetDefaultExtension() {
  // The first declared extension is the default, so the order of the declarations matters.
  return fAttributes->Extensions.empty() ? std::string() : fAttributes->Extensions.front();
}

// ---- the filter base ---------------------------------------------------------------------------------

TBaseFileStorage::TBaseFileStorage(const TRef<IInstanceData>& iInstance) : TInstanceObject(iInstance) {
  // Construction works without an instance or a factory and still gets a warning list; only
  // Factory() insists on one and throws.
  IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr;
  fWarnings = factory ? factory->CreateStrings() : NewStrings();
}

// A copy, so the caller cannot change the filter's own list, and warnings added later do not
// appear in a list already handed out.
TRef<IStrings> TBaseFileStorage::GetWarnings() { return fWarnings->Clone(); }

const TFileStorageAttributes& TBaseFileStorage::GetFileStorageAttributes() const {
  const TFileStorageDeclaration declaration = FileStorageDeclaration();
  // A subclass that declares nothing has no attributes of its own (they are not inherited).
  const bool own = declaration.Type != nullptr && *declaration.Type == typeid(*this);
  // The key is the dynamic type even when the declaration belongs to a parent class, so such a
  // subclass gets its own empty entry and leaves the parent's alone.
  return tarvok::GetFileStorageAttributes(typeid(*this), own ? declaration.Declared : nullptr);
}

void TBaseFileStorage::AddWarning(const std::string& iText) { fWarnings->Add(iText); }

TRef<IModelCreators> TBaseFileStorage::Creators() const { return Factory().GetModelCreators(); }

IFactory& TBaseFileStorage::Factory() const {
  IFactory* factory = fInstance ? fInstance->GetFactory() : nullptr;
  if (factory == nullptr) throw EAssertionFailed("The instance has no class factory");
  return *factory;
}

std::string TBasePlaylistImporter::GetClassTypeDescription(const std::string&) { return Tr("Playlist import filter"); }

std::string TBasePlaylistExporter::GetClassTypeDescription(const std::string&) { return Tr("Playlist export filter"); }

// ---- splitting ---------------------------------------------------------------------------------------

void SplitPlaylist(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist, TPlaylistSplitMode iMode,
                   int32_t iFirstPart, TPlaylistParts& iParts, const std::string& iParameter) {
  // Cleared before the checks, so a refused mode or parameter leaves no parts from an earlier call
  // behind.
  iParts.clear();
  if (iMode == smAutomatic) throw EAssertionFailed("SplitPlaylist: automatic splitting is the filter's own");
  if (iMode == smNone) {
    // Without splitting there is exactly one part, even for an empty playlist; the splitting modes
    // below give no part at all for an empty one.
    iParts[iFirstPart] = Supports<IPlaylist>(iPlaylist->CloneList());
    return;
  }
  TTimeValue splitDuration = 0;
  if (iMode == smDuration) {
    splitDuration = StrToTimeValue(false, iParameter, 0);
    if (!(splitDuration > 0)) throw EMessage(Tr("When splitting by duration, a valid duration must be specified."));
  }
  if ((iMode == smTitle || iMode == smExactTitle) && iParameter.empty())
    throw EMessage(Tr("Title was not specified."));

  IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr;
  if (factory == nullptr) throw EAssertionFailed("The instance has no class factory");
  const TRef<IModelCreators> creators = factory->GetModelCreators();
  int32_t current = iFirstPart;
  auto add = [&](const TRef<IPlaylistItem>& iItem) -> IPlaylist& {
    // The index operator adds a null entry for a new number, which is filled at once. Parts arise
    // only when an item goes in, so raising the number after the last item leaves no empty part
    // behind.
    TRef<IPlaylist>& part = iParts[current];
    if (!part) part = creators->CreatePlaylist(iInstance);
    // The parts hold clones, so the source playlist keeps its own items.
    part->Add(TRef<IInterface>(Supports<IPlaylistItem>(iItem->Clone()).Get()));
    return *part;
  };
  try {
    // Held over the whole loop, so that the count taken once stays true while the items are
    // fetched.
    TListReadLock lock(iPlaylist.Get());
    const int count = iPlaylist->GetCount();
    for (int i = 0; i < count; ++i) {
      TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
      bool opensPart = false;
      switch (iMode) {
        case smFixedTime: opensPart = item->GetTiming() == timHard || item->GetTiming() == timSoft; break;
        case smTitle: opensPart = item->GetTitle().find(iParameter) != std::string::npos; break;
        case smExactTitle: opensPart = item->GetTitle() == iParameter; break;
        default: break;
      }
      // An opening item starts a new part unless it is the first of the playlist, which already
      // opens iFirstPart. With iFirstPart 0 and openers at indexes 0, 3 and 5, items 0 to 2 form
      // part 0, items 3 and 4 part 1, and the rest part 2.
      if (opensPart && i > 0) ++current;
      IPlaylist& part = add(item);
      // Duration is checked after adding, so the item that reaches the limit stays in the part and
      // the part may run over. With a limit of 60 minutes, items of 30, 20, 15 and 40 give a part
      // of 65 and one of 40. An end time of exactly -1.0 closes the part too.
      if (iMode == smDuration && i > 0 && (part.GetEffectiveDuration() >= splitDuration || part.GetEndTime() == -1.0))
        ++current;
    }
  } catch (...) {
    // A failure halfway must not leave the caller with some of the parts.
    iParts.clear();
    throw;
  }
}

// ---- delimited lists ---------------------------------------------------------------------------------

std::vector<std::string> SplitDelimitedList(std::string_view iText, char iSeparator, bool iStrict) {
  std::vector<std::string> values;
  // In a list that is not strict, blanks separate as well: "a b,c" gives a, b and c, where a
  // strict list gives "a b" and "c".
  auto separates = [&](char c) { return c == iSeparator || (!iStrict && IsBlankOrControl(c)); };
  auto skipBlanks = [&](size_t p) {
    // The separator is not skipped even when it is itself a blank. With a tab as separator, two
    // tabs in a row therefore still enclose an empty value.
    if (!iStrict)
      while (p < iText.size() && IsBlankOrControl(iText[p]) && iText[p] != iSeparator) ++p;
    return p;
  };
  size_t p = skipBlanks(0);
  while (p < iText.size()) {
    std::string value;
    if (iText[p] == '"') {
      // Runs to the closing quote; a doubled quote stands for one.
      ++p;
      // A missing closing quote is no error: the value then takes the rest of the text, separators
      // included.
      while (p < iText.size()) {
        if (iText[p] == '"') {
          if (p + 1 < iText.size() && iText[p + 1] == '"') {
            value += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        value += iText[p++];
      }
      // Text between the closing quote and the next separator belongs to the value in a strict list.
      if (iStrict)
        while (p < iText.size() && iText[p] != iSeparator) value += iText[p++];
    } else {
      const size_t start = p;
      while (p < iText.size() && !separates(iText[p])) ++p;
      // The value is empty only when the position is on a separator, since blanks were skipped
      // before. The step over that separator below then moves the loop on, so it cannot stall.
      value.assign(iText.substr(start, p - start));
    }
    values.push_back(std::move(value));
    // If no separator follows a closing quote in a list that is not strict, the next text starts a
    // value of its own: "a"b gives a and b, while a strict list gives ab.
    p = skipBlanks(p);
    if (p < iText.size() && iText[p] == iSeparator) {
      ++p;
      // A separator that ends the text is followed by one more, empty value: "a,b," gives a, b and
      // an empty one. The loop would end without adding it.
      if (p == iText.size()) values.emplace_back();
      p = skipBlanks(p);
    }
  }
  return values;
}

// ---- the import base ---------------------------------------------------------------------------------

bool TBasePlaylistImporter::FilenameToSlot(const std::string& iFilename, TPlaylistImportStyle iStyle,
                                           TDateTime& oSlot, int32_t& oBlock) {
  // Indexed by iStyle, so the order must follow the enumeration: date, date with hour, date with
  // hour and block. Group 1 is the year as written, 2 its optional "20", 3 its last two digits,
  // then month, day, hour and block.
  static constexpr const char* kPatterns[] = {
      R"(^((20)?(\d\d))-?(\d\d)-?(\d\d)$)",
      R"(^((20)?(\d\d))-?(\d\d)-?(\d\d)-?(\d\d)$)",
      R"(^((20)?(\d\d))-?(\d\d)-?(\d\d)-?(\d\d)-(\d+)$)",
  };
  TRef<IStrings> groups;
  if (!RegExMatch(kPatterns[iStyle], ExtractFileNameWithoutExt(iFilename), true, groups)) return false;
  // The shorter patterns have fewer groups; a missing one reads as empty text, which makes the
  // hour and the block 0.
  auto group = [&](int n) { return n < groups->GetCount() ? groups->GetItem(n) : std::string(); };
  // Without the century the two digits count from 2000: "240315" and "20240315" both give 15 March
  // 2024.
  const int year = group(2).empty() ? 2000 + StrToIntSafe(group(3), 0) : StrToIntSafe(group(1), 0);
  const int hour = StrToIntSafe(group(6), 0);
  TDateTime date = 0;
  // A name of the right form with an impossible date or hour names no slot.
  if (!TryEncodeDate(year, StrToIntSafe(group(4), 0), StrToIntSafe(group(5), 0), date) || hour < 0 || hour > 23)
    return false;
  // Date values count in days, so an hour is a 24th. "20240315-07-2" gives 7:00 on that day and
  // block 2. Both outputs are written only on success.
  oSlot = date + hour / 24.0;
  oBlock = StrToIntSafe(group(7), 0);
  return true;
}

void TBasePlaylistImporter::Prepare(TRef<IDatabase>& ioReferenceDatabase,
                                    TRef<IProgressIndicator>& ioProgressIndicator) {
  // Both arguments are replaced in place, so the caller must pass its own copies on to the reading
  // methods and not the references it was given.
  if (!ioProgressIndicator) ioProgressIndicator = MakeRef<TDummyProgressIndicator>();
  if (!ioReferenceDatabase) {
    TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
    TRef<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr;
    if (databases && databases->GetCount() > 0) ioReferenceDatabase = databases->GetItem(0);
  }
  // Leaves the connection and the external ID choice in the members that the short forms of
  // CreateItemByID and CreateItemByIDOrError use, so it has to run before a file is read.
  PrepareDatabase(ioReferenceDatabase, fDBConnection, fUseExternalIDs);
}

void TBasePlaylistImporter::PrepareDatabase(const TRef<IDatabase>& iReferenceDatabase,
                                            TRef<IDBConnection>& oConnection, bool& oUseExternalIDs) {
  // Checked before the file is touched, so a filter that needs a database fails once here and not
  // on each item.
  if (GetFileStorageAttributes().RequiresDatabase && !iReferenceDatabase)
    throw EMessage(Tr("This import filter needs a working database connection."));
  oConnection = Supports<IDBConnection>(iReferenceDatabase);
  oUseExternalIDs = oConnection && oConnection->GetOptions().Contains(dboUseExternalIDs);
}

TRef<IPlaylistItem> TBasePlaylistImporter::CreateItemByID(const std::string& iID,
                                                          const TRef<IDatabase>& iReferenceDatabase) {
  return CreateItemByID(iID, iReferenceDatabase, fDBConnection, fUseExternalIDs);
}

TRef<IPlaylistItem> TBasePlaylistImporter::CreateItemByID(const std::string& iID,
                                                          const TRef<IDatabase>& iReferenceDatabase,
                                                          const TRef<IDBConnection>& iConnection,
                                                          bool iUseExternalIDs) {
  TRef<IPlaylistItem> item;
  if (iUseExternalIDs && iConnection)
    item = iConnection->CreatePlaylistItemEx(iID, true);
  else if (iReferenceDatabase)
    item = iReferenceDatabase->CreatePlaylistItem(iID);
  else
    throw EMessage(Tr("This import filter needs a working database connection."));
  // A null answer becomes an exception, so callers get an item or an error and need no null check.
  if (!item) throw EMessage(Format(Tr("No item with ID %s"), iID.c_str()));
  return item;
}

TRef<IPlaylistItem> TBasePlaylistImporter::CreateItemByIDOrError(const std::string& iID,
                                                                 const TRef<IDatabase>& iReferenceDatabase) {
  return CreateItemByIDOrError(iID, iReferenceDatabase, fDBConnection, fUseExternalIDs);
}

TRef<IPlaylistItem> TBasePlaylistImporter::CreateItemByIDOrError(const std::string& iID,
                                                                 const TRef<IDatabase>& iReferenceDatabase,
                                                                 const TRef<IDBConnection>& iConnection,
                                                                 bool iUseExternalIDs) {
  try {
    return CreateItemByID(iID, iReferenceDatabase, iConnection, iUseExternalIDs);
  } catch (const std::exception& e) {
    // An unknown ID does not end the import. The message goes to the warnings and also becomes the
    // title of a dummy item, which keeps the place in the playlist.
    AddWarning(e.what());
    return CreateDummy(e.what(), Tr("Error"));
  }
}

TRef<IPlaylistItem> TBasePlaylistImporter::CreateDummy(const std::string& iTitle, const std::string& iArtist) {
  TRef<IDummyPlaylistItem> dummy = Creators()->CreateDummyPlaylistItem(fInstance);
  dummy->SetTitle(iTitle);
  dummy->SetArtist(iArtist);
  return TRef<IPlaylistItem>(dummy.Get());
}

TRef<IPlaylist> TBasePlaylistImporter::HoldActions(TRef<IPlaylist> iPlaylist, const std::string& iFilename) {
  // Called on what the subclass has just read, before splitting and caching. Answers from the
  // cache do not pass through here again and so log no second warning.
  if (!iPlaylist || TrustsStoredActions() || ImportedActionsAllowed(fInstance)) return iPlaylist;
  ForEachPlaylistItemNested(iPlaylist, [&](const TRef<IPlaylistItem>& iItem) {
    // Most imported items never had an action list; asking for one would make two per item.
    if (const auto* item = dynamic_cast<const TPlaylistItem*>(iItem.Get()); item && !item->HasActionLists()) return;
    std::string held;
    for (const TRef<IActionList>& list : {iItem->GetStartActions(), iItem->GetStopActions()}) {
      const TRef<IActionAcceptance> acceptance = Supports<IActionAcceptance>(list);
      if (!acceptance || list->GetCount() == 0) continue;
      acceptance->SetActionsAccepted(false);
      // Collects the captions of both lists, so an item with held start and stop actions gives one
      // warning and not two.
      held += (held.empty() ? "" : ", ") + ActionCaptions(list);
    }
    if (!held.empty())
      InstanceSystemLog(fInstance, lcWarning,
                        Format(Tr("%s: the actions of \"%s\" do not run until a person accepts them: %s"),
                               iFilename.c_str(), iItem->GetTitle().c_str(), held.c_str()));
  });
  return iPlaylist;
}

TRef<IPlaylist> TBasePlaylistImporter::LoadPlaylistPart(const std::string&, int32_t, int32_t,
                                                        const TRef<IDatabase>&, const TRef<IProgressIndicator>&) {
  // Only filters that read parts themselves override this. The callers check the declared hour or
  // block support first, so a filter that declares it must provide the method.
  throw EAssertionFailed(Format("%s reads no parts of files itself", ClassName().c_str()));
}

TRef<IPlaylist> TBasePlaylistImporter::LoadPlaylist(const std::string& iFilename,
                                                    const TRef<IDatabase>& iReferenceDatabase,
                                                    const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IDatabase> database = iReferenceDatabase;
  TRef<IProgressIndicator> progress = iProgressIndicator;
  Prepare(database, progress);
  // Reads the file on each call and neither uses nor changes the stored hour and block parts.
  return HoldActions(DoLoadPlaylist(iFilename, database, progress), iFilename);
}

TRef<IPlaylist> TBasePlaylistImporter::LoadPlaylistHour(const std::string& iFilename, int32_t iHour,
                                                        TPlaylistSplitMode iHourMode, const std::string& iHourParameter,
                                                        const TRef<IDatabase>& iReferenceDatabase,
                                                        const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IDatabase> database = iReferenceDatabase;
  TRef<IProgressIndicator> progress = iProgressIndicator;
  Prepare(database, progress);
  return LoadHourPrepared(iFilename, iHour, iHourMode, iHourParameter, database, progress);
}

TRef<IPlaylist> TBasePlaylistImporter::LoadHourPrepared(const std::string& iFilename, int32_t iHour,
                                                        TPlaylistSplitMode iHourMode, const std::string& iHourParameter,
                                                        const TRef<IDatabase>& iReferenceDatabase,
                                                        const TRef<IProgressIndicator>& iProgressIndicator) {
  // The filter picks the hour itself here, with -1 for no particular block, and the result is not
  // cached.
  if (iHourMode == smAutomatic) {
    if (!GetFileStorageAttributes().SupportsHourFilter)
      throw EMessage(Tr("Automatic splitting of hours is not supported for this file type."));
    return HoldActions(LoadPlaylistPart(iFilename, iHour, -1, iReferenceDatabase, iProgressIndicator), iFilename);
  }
  // The split is part of what the parts were built from: another split of the same file reads it again.
  const THourKey key{iFilename, iHourMode, iHourParameter};
  if (fLastHourKey != key) {
    TRef<IPlaylist> whole = HoldActions(DoLoadPlaylist(iFilename, iReferenceDatabase, iProgressIndicator), iFilename);
    // No playlist, as after a cancelled import, leaves the previous key and parts in place; they
    // still belong together.
    if (!whole) return nullptr;
    TPlaylistParts parts;
    SplitPlaylist(fInstance, whole, iHourMode, 0, parts, iHourParameter);
    // Stored only after the split succeeded. Setting the key earlier would let a failed split pass
    // for a finished one on the next call.
    fLastHourParts = std::move(parts);
    fLastHourKey = key;
  }
  return PartOrEmpty(fLastHourParts, iHour);
}

TRef<IPlaylist> TBasePlaylistImporter::LoadPlaylistBlock(const std::string& iFilename, int32_t iHour, int32_t iBlock,
                                                         TPlaylistSplitMode iHourMode, const std::string& iHourParameter,
                                                         TPlaylistSplitMode iBlockMode,
                                                         const std::string& iBlockParameter,
                                                         const TRef<IDatabase>& iReferenceDatabase,
                                                         const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IDatabase> database = iReferenceDatabase;
  TRef<IProgressIndicator> progress = iProgressIndicator;
  Prepare(database, progress);
  if (iBlockMode == smAutomatic) {
    if (!GetFileStorageAttributes().SupportsBlockFilter)
      throw EMessage(Tr("Automatic splitting of blocks is not supported for this file type."));
    return HoldActions(LoadPlaylistPart(iFilename, iHour, iBlock, database, progress), iFilename);
  }
  // Contains the hour's key and number, since the same block settings give other blocks for
  // another hour or another split into hours.
  const TBlockKey key{{iFilename, iHourMode, iHourParameter}, iHour, iBlockMode, iBlockParameter};
  if (fLastBlockKey != key) {
    // Hour -1 cuts the blocks from the whole file. Otherwise the hour comes through the hour
    // cache, so the blocks of several hours need only one reading; Prepare has already run and is
    // not repeated.
    TRef<IPlaylist> source = iHour != -1
                                 ? LoadHourPrepared(iFilename, iHour, iHourMode, iHourParameter, database, progress)
                                 : HoldActions(DoLoadPlaylist(iFilename, database, progress), iFilename);
    if (!source) return nullptr;
    TPlaylistParts parts;
    // Blocks count from 1 where hours count from 0: three blocks are numbers 1 to 3, and asking
    // for 4 gives an empty playlist.
    SplitPlaylist(fInstance, source, iBlockMode, 1, parts, iBlockParameter);
    fLastBlockParts = std::move(parts);
    fLastBlockKey = key;
  }
  return PartOrEmpty(fLastBlockParts, iBlock);
}

TRef<IPlaylist> TBasePlaylistImporter::PartOrEmpty(const TPlaylistParts& iParts, int32_t iPart) {
  auto it = iParts.find(iPart);
  // A part that does not exist is an empty playlist and not null, which the load methods return
  // when the reading itself gave nothing.
  if (it == iParts.end()) return Creators()->CreatePlaylist(fInstance);
  // A copy, so that the caller's changes stay out of later answers.
  return Supports<IPlaylist>(it->second->CloneList());
}

// ---- line-based import -------------------------------------------------------------------------------

std::vector<std::string> ReadTextFileLines(const std::string& iFilename) {
  return SplitTextLines(DecodeText(ReadFileBytes(iFilename)).text);
}

std::vector<std::string> SplitTextLines(std::string_view iText) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < iText.size(); ++i) {
    // Ends a line at CR, LF or the pair, which counts once. Empty lines are kept, but a final line
    // end adds none: "a\r\n\r\nb\n" gives a, an empty line and b.
    if (iText[i] != '\r' && iText[i] != '\n') continue;
    lines.emplace_back(iText.substr(start, i - start));
    if (iText[i] == '\r' && i + 1 < iText.size() && iText[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < iText.size()) lines.emplace_back(iText.substr(start));
  return lines;
}

void TLineBasedPlaylistImporter::BeginImport(const TRef<IPlaylist>&, int32_t, int32_t, const TRef<IDatabase>&) {
  // No line has hour -1, so the first line counts as a change of hour. Without the reset, a second
  // file starting in the hour where the last one ended would lose its first fixed time.
  fLastHour = -1;
  fLastBlock = -1;
  fCurrentHour = 0;
  fCurrentBlock = 1;
  fHaveContent = false;
}

void TLineBasedPlaylistImporter::FixWhenHourChanges(const TRef<IPlaylistItem>& iItem, int32_t iLineHour,
                                                    int32_t iLineMinute, int32_t iAskedHour) {
  // A minute of -1 means that the line names none, and then only the hour is compared. Lines at
  // 7:00, 7:00, 7:30 and 8:00 fix the first, third and fourth item.
  const bool changed = iLineHour != fLastHour || (iLineMinute != -1 && iLineMinute != fLastBlock);
  if (changed && iAskedHour == -1) {
    iItem->SetTiming(timHard);
    // Fractions of a day: 7:30 gives 7/24 + 30/1440 = 0.3125. A missing minute counts as the full
    // hour.
    iItem->SetFixTime(iLineHour / 24.0 + std::max(iLineMinute, 0) / 1440.0);
    iItem->SetCustomized(true);
  }
  fLastHour = iLineHour;
  if (iLineMinute != -1) fLastBlock = iLineMinute;
}

void TLineBasedPlaylistImporter::AppendItemByID(const TRef<IPlaylist>& iPlaylist, const std::string& iID,
                                                int32_t iLineHour, int32_t iLineMinute, int32_t iAskedHour,
                                                const TRef<IDatabase>& iReferenceDatabase) {
  TRef<IPlaylistItem> item = CreateItemByIDOrError(iID, iReferenceDatabase);
  // A dummy standing in for an unknown ID gets the fixed time too, so the start of the hour is not
  // lost with the item.
  FixWhenHourChanges(item, iLineHour, iLineMinute, iAskedHour);
  iPlaylist->Add(TRef<IInterface>(item.Get()));
}

TRef<IPlaylist> TLineBasedPlaylistImporter::LoadPlaylistPart(const std::string& iFilename, int32_t iHour,
                                                             int32_t iBlock, const TRef<IDatabase>& iReferenceDatabase,
                                                             const TRef<IProgressIndicator>& iProgressIndicator) {
  return ImportFile(iFilename, iHour, iBlock, iReferenceDatabase, iProgressIndicator);
}

TRef<IPlaylist> TLineBasedPlaylistImporter::DoLoadPlaylist(const std::string& iFilename,
                                                           const TRef<IDatabase>& iReferenceDatabase,
                                                           const TRef<IProgressIndicator>& iProgressIndicator) {
  return ImportFile(iFilename, -1, -1, iReferenceDatabase, iProgressIndicator);
}

TRef<IPlaylist> TLineBasedPlaylistImporter::ImportFile(const std::string& iFilename, int32_t iHour, int32_t iBlock,
                                                       const TRef<IDatabase>& iReferenceDatabase,
                                                       const TRef<IProgressIndicator>& iProgressIndicator) {
  const TRef<IProgressIndicator> progress =
      iProgressIndicator ? iProgressIndicator : TRef<IProgressIndicator>(MakeRef<TDummyProgressIndicator>().Get());
  TRef<IPlaylist> playlist = Creators()->CreatePlaylist(fInstance);
  const std::vector<std::string> lines = ReadTextFileLines(iFilename);
  // Set before BeginImport and the first ImportLine, so both can rely on it.
  fFilename = iFilename;
  BeginImport(playlist, iHour, iBlock, iReferenceDatabase);
  progress->SetMax(static_cast<int64_t>(lines.size()));
  progress->StartProgress();
  try {
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      progress->SetCurrentItem(line);
      std::string error;
      try {
        // A failure here costs one line: the message becomes a dummy item at that line's place,
        // and the import goes on.
        ImportLine(line, playlist, iHour, iBlock, iReferenceDatabase, progress);
      } catch (const EInvalidLine& e) {
        error = Format(Tr("%s, line %d: Invalid input: %s - %s"), iFilename.c_str(), static_cast<int>(i), e.what(),
                       line.c_str());
      } catch (const std::exception& e) {
        error = Format(Tr("%s, line %d: %s"), iFilename.c_str(), static_cast<int>(i), e.what());
      }
      if (!error.empty()) playlist->Add(TRef<IInterface>(CreateDummy(error, "ERROR").Get()));
      progress->StepIt();
      KeepAlive();
      if (progress->WasCanceled()) {
        progress->StopProgress();
        // A cancelled import returns null and drops the items read so far, so a partial playlist
        // is neither returned nor cached.
        return nullptr;
      }
    }
  } catch (...) {
    // Reached by what the handlers inside the loop do not catch, such as a failure while adding
    // the error item. The indicator is stopped on each way out once it was started.
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
  return playlist;
}

}  // namespace tarvok
