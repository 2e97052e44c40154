// The M3U importer and exporter and the line routines behind them.
#include "playlist/m3u_filters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/progress_indicator.h"
#include "classes/text_functions.h"
#include "platform/curl_client.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/keep_alive.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/database.h"
#include "playlist/db_connection.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/simple_items.h"
#include "playlist/stream_items.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

constexpr TColor kWhite = 0xFFFFFF;
// Levels (containers, regions, included files) one read may open inside each other: deeper input
// is a damaged or hostile file, not a playlist.
constexpr int kMaxDepth = 200;

// The M3U files being read on this thread, outermost first, as canonical paths: an INCLUDE of one
// of them would read for ever.
thread_local std::vector<std::string> tIncludeChain;
thread_local int tDepth = 0;

// Counts one open level for its scope; raises when too many are open.
class TDepthGuard {
 public:
  TDepthGuard() {
    if (tDepth >= kMaxDepth) throw EMessage(Tr("Containers and included playlists are nested too deeply"));
    ++tDepth;
  }
  ~TDepthGuard() { --tDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;
};

std::string Trim(const std::string& iText) {
  size_t begin = 0;
  size_t end = iText.size();
  while (begin < end && static_cast<unsigned char>(iText[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(iText[end - 1]) <= ' ') --end;
  return iText.substr(begin, end - begin);
}

std::string CanonicalPath(const std::string& iPath) {
  std::error_code error;
  fs::path path = fs::weakly_canonical(fs::absolute(iPath, error), error);
  return error ? fs::path(iPath).lexically_normal().string() : path.string();
}

bool IsOnIncludeChain(const std::string& iPath) {
  const std::string canonical = CanonicalPath(iPath);
  return std::find(tIncludeChain.begin(), tIncludeChain.end(), canonical) != tIncludeChain.end();
}

// Puts a file on the include chain for its scope.
class TIncludeGuard {
 public:
  explicit TIncludeGuard(const std::string& iPath) { tIncludeChain.push_back(CanonicalPath(iPath)); }
  ~TIncludeGuard() { tIncludeChain.pop_back(); }
  TIncludeGuard(const TIncludeGuard&) = delete;
  TIncludeGuard& operator=(const TIncludeGuard&) = delete;
};

// Names that are no local relative path: URLs ("http://", "ram:", ...), Windows drive paths and
// shares. They are stored as written and mapped when they are opened.
bool IsVerbatimName(const std::string& iName) {
  if (GetFilenameKind(iName) != fltLocal) return true;
  if (iName.find("://") != std::string::npos) return true;
  if (iName.size() >= 2 && std::isalpha(static_cast<unsigned char>(iName[0])) && iName[1] == ':') return true;
  return iName.starts_with("\\\\");
}

// The patterns of the directives in the order they are tried.
struct TPatterns {
  TTarvokRegExpr EndContainer{R"(^#Tarvok\s+ENDCONTAINER)"};
  TTarvokRegExpr BeginContainer{R"(^#Tarvok\s+BEGINCONTAINER(\s+(.*))?)"};
  TTarvokRegExpr EndRegionContainer{R"(^#Tarvok\s+ENDREGIONCONTAINER$)"};
  TTarvokRegExpr EndRegion{R"(^#Tarvok\s+ENDREGION$)"};
  TTarvokRegExpr BeginRegionContainer{R"(^#Tarvok\s+BEGINREGIONCONTAINER(\s+(.*))?)"};
  TTarvokRegExpr Dummy{R"(^#Tarvok\s+DUMMY(\s+(\S+)(\s+(\S+.*))?)?)"};
  TTarvokRegExpr Silence{R"(^#Tarvok\s+SILENCE(\s+(\S+)(\s+(\S+.*))?)?)"};
  TTarvokRegExpr Break{R"(^#Tarvok\s+BREAK(\s+(\S+.*))?)"};
  TTarvokRegExpr Command{R"(^#Tarvok\s+COMMAND\s+(\[(.*)\]\s+)?(.*))"};
  TTarvokRegExpr Stream{R"(^#Tarvok\s+STREAM\s+(\S+)\s+(\[(.*)\]\s+)?(.*))"};
  TTarvokRegExpr ID{R"(^#Tarvok\s+ID\s+(\S+)(\s+(.*))?)"};
  TTarvokRegExpr Include{R"(^#Tarvok\s+INCLUDE\s+(.*))"};
  TTarvokRegExpr FixTime{R"(^#Tarvok\s+FIXTIME\s+(\d\d):(\d\d):(\d\d)(\s+(.*))?)"};
  TTarvokRegExpr Color{R"(^#Tarvok\s+COLOR\s+(#([0-9a-fA-F]){6})$)"};
  TTarvokRegExpr Type{R"(^#Tarvok\s+TYPE\s+(\S+))"};
  TTarvokRegExpr ExtInf{R"(^#EXTINF:SPL:(.*))"};
  // Inside a region container's block.
  TTarvokRegExpr BeginRegion{R"(^#Tarvok\s+BEGINREGION\s+(\d+))"};
};

bool Took(const TTarvokRegExpr& iExpression, int iGroup) { return iExpression.GetMatchPos(iGroup) >= 0; }

// What ended a level.
enum class TLevelEnd { kLinesUsedUp, kContainer, kRegion, kRegionContainer };

// Settings that apply to the next item a line adds.
struct TPending {
  bool HasColor = false;
  TColor Color = kWhite;
  TPlaylistItemType Type = pitUnknown;
  TDateTime FixTime = -1;
  std::string ExtraInformation;
  bool NoExtraInformation = true;
};

// Milliseconds of an extra-information value as seconds; negative values and text that is no
// integer give 0.
TTimeValue MillisecondsValue(const std::string& iText) {
  return std::max<int32_t>(StrToIntSafe(iText, 0), 0) / 1000.0;
}

class TM3UReader {
 public:
  TM3UReader(const TRef<IInstanceData>& iInstance, std::vector<std::string>& ioLines,
             const TRef<IDatabase>& iReferenceDatabase, const std::string& iFolder, const TRef<IStrings>& ioWarnings)
      : fInstance(iInstance),
        fLines(ioLines),
        fReferenceDatabase(iReferenceDatabase),
        fFolder(iFolder.empty() ? fs::current_path() : fs::absolute(iFolder)),
        fWarnings(ioWarnings) {}

  // The lines read so far.
  size_t Position() const { return fPosition; }

  TLevelEnd ReadLevel(const TRef<IPlaylist>& iPlaylist) {
    TPending pending;
    while (fPosition < fLines.size()) {
      // Control characters read as their visible signs, as in every text read from a file: a NUL
      // would cut the text when it is written back. In an address they refuse the line.
      const std::string& given = fLines[fPosition++];
      fLineHadControls = !IsStorableText(given);
      const std::string raw = fLineHadControls ? StorableText(given) : given;
      const std::string line = Trim(raw);
      if (line.empty()) continue;
      KeepAlive();
      try {
        if (fPatterns.EndContainer.Exec(line)) return TLevelEnd::kContainer;
        if (fPatterns.EndRegionContainer.Exec(line)) return TLevelEnd::kRegionContainer;
        if (fPatterns.EndRegion.Exec(line)) return TLevelEnd::kRegion;
        ReadLine(raw, line, iPlaylist, pending);
      } catch (const std::exception& e) {
        AppendLineError(iPlaylist, line, e.what(), &pending);
      }
    }
    return TLevelEnd::kLinesUsedUp;
  }

 private:
  IModelCreators& Creators() {
    if (!fCreators) fCreators = fInstance->GetFactory()->GetModelCreators();
    return *fCreators;
  }

  TLevelEnd ReadNested(const TRef<IPlaylist>& iPlaylist) {
    TDepthGuard depth;
    return ReadLevel(iPlaylist);
  }

  void ReadLine(const std::string& iRaw, const std::string& iLine, const TRef<IPlaylist>& iPlaylist,
                TPending& ioPending) {
    TPatterns& p = fPatterns;
    if (p.BeginContainer.Exec(iLine)) {
      TRef<IContainerPlaylistItem> container = Creators().CreateContainerPlaylistItem(fInstance);
      if (Took(p.BeginContainer, 1)) container->SetTitle(p.BeginContainer.GetMatch(2));
      ReadNested(container->GetPlaylist());
      AddWithPending(iPlaylist, TRef<IPlaylistItem>(container.Get()), ioPending);
    } else if (p.BeginRegionContainer.Exec(iLine)) {
      TRef<IRegionContainerPlaylistItem> regions = Creators().CreateRegionContainerPlaylistItem(fInstance);
      if (Took(p.BeginRegionContainer, 1)) regions->SetTitle(p.BeginRegionContainer.GetMatch(2));
      ReadRegionBlock(regions, iPlaylist);
      iPlaylist->Add(TRef<IInterface>(regions.Get()));
    } else if (p.Dummy.Exec(iLine)) {
      TRef<IDummyPlaylistItem> item = Creators().CreateDummyPlaylistItem(fInstance);
      SetDurationAndTitle(*item, p.Dummy);
      AddWithPending(iPlaylist, TRef<IPlaylistItem>(item.Get()), ioPending);
    } else if (p.Silence.Exec(iLine)) {
      TRef<ISilencePlaylistItem> item = Creators().CreateSilencePlaylistItem(fInstance);
      SetDurationAndTitle(*item, p.Silence);
      AddWithPending(iPlaylist, TRef<IPlaylistItem>(item.Get()), ioPending);
    } else if (p.Break.Exec(iLine)) {
      TRef<IBreakPlaylistItem> item = Creators().CreateBreakPlaylistItem(fInstance);
      if (Took(p.Break, 1)) item->SetTitle(p.Break.GetMatch(2));
      AddWithPending(iPlaylist, TRef<IPlaylistItem>(item.Get()), ioPending);
    } else if (p.Command.Exec(iLine)) {
      TRef<ICommandPlaylistItem> item = Creators().CreateCommandPlaylistItem(fInstance);
      item->SetCommand(p.Command.GetMatch(3));
      if (Took(p.Command, 1)) item->SetTitle(p.Command.GetMatch(2));
      AddWithPending(iPlaylist, TRef<IPlaylistItem>(item.Get()), ioPending);
    } else if (p.Stream.Exec(iLine)) {
      AddWithPending(iPlaylist, CreateStream(p.Stream), ioPending);
    } else if (p.ID.Exec(iLine)) {
      AddWithPending(iPlaylist, CreateDatabaseItem(p.ID.GetMatch(1), Took(p.ID, 2), p.ID.GetMatch(3)), ioPending);
    } else if (p.Include.Exec(iLine)) {
      Include(p.Include.GetMatch(1), iPlaylist);
    } else if (p.FixTime.Exec(iLine)) {
      // EncodeTime refuses 25:61:00: the line becomes an error item.
      ioPending.FixTime = EncodeTime(StrToIntSafe(p.FixTime.GetMatch(1), 0), StrToIntSafe(p.FixTime.GetMatch(2), 0),
                                     StrToIntSafe(p.FixTime.GetMatch(3), 0), 0);
    } else if (p.Color.Exec(iLine)) {
      ioPending.HasColor = true;
      ioPending.Color = HTMLToColor(p.Color.GetMatch(1), kWhite);
    } else if (p.Type.Exec(iLine)) {
      ioPending.Type = TEnum<TPlaylistItemType>::FromKey(p.Type.GetMatch(1), pitUnknown);
    } else if (p.ExtInf.Exec(iLine)) {
      ioPending.ExtraInformation = p.ExtInf.GetMatch(1);
      ioPending.NoExtraInformation = false;
    } else if (!iRaw.starts_with('#')) {
      if (iLine.find("://") != std::string::npos) RefuseControlsInURL(iLine);
      AddWithPending(iPlaylist, CreateFileItem(Resolve(iLine), ioPending), ioPending);
    }
  }

  // An address of a line that held control characters, where it holds one of their signs: the
  // libraries would read another address than the one shown (a NUL cuts it).
  void RefuseControlsInURL(const std::string& iURL) const {
    if (fLineHadControls && iURL.find("\xE2\x90") != std::string::npos)
      throw EMessage(Format(Tr("The URL %s holds a control character."), URLForText(iURL).c_str()));
  }

  template <class TExpression>
  void SetDurationAndTitle(IPlaylistItem& iItem, const TExpression& iMatch) {
    if (Took(iMatch, 1)) iItem.SetDuration(StrToDuration(iMatch.GetMatch(2)));
    if (Took(iMatch, 3)) iItem.SetTitle(iMatch.GetMatch(4));
  }

  // "-" as duration is an endless stream; a number of seconds a finite one.
  TRef<IPlaylistItem> CreateStream(const TTarvokRegExpr& iMatch) {
    const std::string duration = iMatch.GetMatch(1);
    TRef<IStreamPlaylistItem> item;
    if (duration == "-") {
      item = Supports<IStreamPlaylistItem>(
          fInstance->GetFactory()->CreateObjectByClassID(IPlaylistItem::IID, "InfiniteStream"));
      if (!item) throw EIntfCastError("Interface not supported");
    } else {
      item = Creators().CreateStreamPlaylistItem(fInstance);
      item->SetDuration(StrToDuration(duration));
    }
    RefuseControlsInURL(iMatch.GetMatch(4));
    item->SetURL(iMatch.GetMatch(4));
    item->SetTitle(Took(iMatch, 2) ? iMatch.GetMatch(3) : iMatch.GetMatch(4));
    return TRef<IPlaylistItem>(item.Get());
  }

  // The named database and no other; without a name the reference database, else the instance's
  // first. Errors become "Error" items in place of the item.
  TRef<IPlaylistItem> CreateDatabaseItem(const std::string& iID, bool iNamed, const std::string& iDatabaseID) {
    TRef<IDatabase> database;
    TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
    TRef<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr;
    if (iNamed) {
      if (databases) {
        TReadLock lock(*databases);
        database = databases->FindByUniqueID(iDatabaseID);
      }
    } else if (fReferenceDatabase) {
      database = fReferenceDatabase;
    } else if (databases) {
      TReadLock lock(*databases);
      if (databases->GetCount() > 0) database = databases->GetItem(0);
    }
    if (!database) return ErrorItem(Tr("Invalid database"));
    try {
      TRef<IDBConnection> connection = Supports<IDBConnection>(database);
      TRef<IPlaylistItem> item = connection && connection->GetOptions().Contains(dboUseExternalIDs)
                                     ? connection->CreatePlaylistItemEx(iID, true)
                                     : database->CreatePlaylistItem(iID);
      if (!item) throw EMessage(Format(Tr("No item with ID %s"), iID.c_str()));
      return item;
    } catch (const std::exception& e) {
      return ErrorItem(e.what());
    }
  }

  TRef<IPlaylistItem> CreateFileItem(const std::string& iFilename, const TPending& iPending) {
    if (fReferenceDatabase && fReferenceDatabase->GetCapabilities().Contains(dcReverseLookup)) {
      if (TRef<IPlaylistItem> found = fReferenceDatabase->ReverseLookup(iFilename)) return found;
    }
    // Extra information brings its own cue points.
    TFileImportTasks tasks = AllFileImportTasks();
    if (!iPending.NoExtraInformation) tasks.Exclude(fitAutoCue);
    return Creators().CreatePlaylistItemFromFile(fInstance, iFilename, tasks);
  }

  // The playlist of another file, appended with its entries' metadata; a file that is being read
  // already (this one, or one that includes this one) is refused.
  void Include(const std::string& iName, const TRef<IPlaylist>& iPlaylist) {
    const std::string filename = Resolve(Trim(iName));
    if (IsOnIncludeChain(filename))
      throw EMessage(Format(Tr("The playlist includes itself: %s"), filename.c_str()));
    TDepthGuard depth;
    TRef<IPlaylist> included = Creators().CreatePlaylist(fInstance);
    included->LoadFromFileEx(filename, fReferenceDatabase, nullptr);
    iPlaylist->Append(TRef<IBaseList>(included.Get()), true);
  }

  // The lines after BEGINREGIONCONTAINER up to its ENDREGIONCONTAINER: each BEGINREGION reads
  // that region's content; other lines are passed over.
  void ReadRegionBlock(const TRef<IRegionContainerPlaylistItem>& iRegions, const TRef<IPlaylist>& iPlaylist) {
    TDepthGuard depth;
    while (fPosition < fLines.size()) {
      const std::string line = Trim(fLines[fPosition++]);
      if (line.empty()) continue;
      KeepAlive();
      if (fPatterns.EndRegionContainer.Exec(line)) return;
      if (!fPatterns.BeginRegion.Exec(line)) continue;
      const std::string digits = fPatterns.BeginRegion.GetMatch(1);
      const int region = digits.size() <= 3 ? StrToIntSafe(digits, 0) : 0;
      TLevelEnd end;
      if (region < 1 || region > 255) {
        // The content is read all the same, so that its lines are not taken for the main list's.
        AppendLineError(iPlaylist, line, Format(Tr("Invalid region: %s (1 to 255)"), digits.c_str()), nullptr);
        end = ReadNested(Creators().CreatePlaylist(fInstance));
      } else {
        end = ReadNested(iRegions->GetContent(static_cast<uint8_t>(region)));
      }
      if (end == TLevelEnd::kRegionContainer) return;
    }
  }

  // Applies and clears the pending settings.
  void AddWithPending(const TRef<IPlaylist>& iPlaylist, const TRef<IPlaylistItem>& iItem, TPending& ioPending) {
    if (ioPending.HasColor) iItem->SetColor(ioPending.Color);
    if (ioPending.Type != pitUnknown) iItem->SetItemType(ioPending.Type);
    iPlaylist->Add(TRef<IInterface>(iItem.Get()));
    if (ioPending.FixTime != -1) {
      iItem->SetTiming(timHard);
      iItem->SetFixTime(ioPending.FixTime);
    }
    if (!ioPending.ExtraInformation.empty()) ApplyExtraInformation(*iItem, ioPending.ExtraInformation);
    ioPending = TPending();
  }

  // "artist|title|seconds|(unused)|cue-in ms|ramp ms|fade-out ms"; fewer values set nothing.
  static void ApplyExtraInformation(IPlaylistItem& iItem, const std::string& iText) {
    const std::vector<std::string> values = SplitDelimitedList(iText, '|');
    if (values.size() <= 6) return;
    iItem.SetArtist(values[0]);
    iItem.SetTitle(values[1]);
    iItem.SetDuration(StrToFloatDefAnySeparator(values[2], iItem.GetDuration()));
    if (!iItem.IsCueable()) return;
    iItem.SetCuePosition(ptCueIn, MillisecondsValue(values[4]));
    iItem.SetCuePosition(ptRamp1, MillisecondsValue(values[5]));
    iItem.SetCuePosition(ptFadeOut, MillisecondsValue(values[6]));
  }

  TRef<IPlaylistItem> ErrorItem(const std::string& iText) {
    Warn(iText);
    TRef<IDummyPlaylistItem> item = Creators().CreateDummyPlaylistItem(fInstance);
    item->SetTitle(iText);
    item->SetArtist(Tr("Error"));
    return TRef<IPlaylistItem>(item.Get());
  }

  // A dummy titled "M3U IMPORT ERROR: <line>" with the message as attribute, with the pending
  // settings when given. A list that takes only playable items (a container's) refuses it: the
  // error then stays in the warnings and the system log.
  void AppendLineError(const TRef<IPlaylist>& iPlaylist, const std::string& iLine, const std::string& iMessage,
                       TPending* ioPending) {
    const std::string title = "M3U IMPORT ERROR: " + iLine;
    Warn(title + " - " + iMessage);
    try {
      TRef<IDummyPlaylistItem> item = Creators().CreateDummyPlaylistItem(fInstance);
      item->SetTitle(title);
      item->GetAttributes()->Add("Error Message=" + iMessage);
      if (ioPending)
        AddWithPending(iPlaylist, TRef<IPlaylistItem>(item.Get()), *ioPending);
      else
        iPlaylist->Add(TRef<IInterface>(item.Get()));
    } catch (const std::exception& e) {
      SystemLog(lcWarning, Format("%s - %s (%s)", title.c_str(), iMessage.c_str(), e.what()));
    }
  }

  void Warn(const std::string& iText) {
    if (fWarnings) fWarnings->Add(iText);
  }

  // Windows paths and URLs as written; local names made absolute against the M3U file's folder.
  std::string Resolve(const std::string& iName) const {
    if (IsVerbatimName(iName)) return iName;
    const fs::path path(iName);
    return (path.is_absolute() ? path : fFolder / path).lexically_normal().string();
  }

  TRef<IInstanceData> fInstance;
  std::vector<std::string>& fLines;
  size_t fPosition = 0;
  TRef<IDatabase> fReferenceDatabase;
  fs::path fFolder;
  TRef<IStrings> fWarnings;
  TRef<IModelCreators> fCreators;
  TPatterns fPatterns;
  bool fLineHadControls = false;  // the line being read held control characters
};

// ---- writing ---------------------------------------------------------------------------------------

// Texts keep to their line; other control characters are written as their visible signs, as they
// are read (a NUL would cut the line).
std::string OneLine(std::string iText) {
  for (size_t i = 0; i < iText.size(); ++i) {
    if (iText[i] != '\r' && iText[i] != '\n') continue;
    if (iText[i] == '\r' && i + 1 < iText.size() && iText[i + 1] == '\n') iText.erase(i + 1, 1);
    iText[i] = ' ';
  }
  return StorableText(std::move(iText));
}

// Whole seconds, truncated.
long long WholeSeconds(TTimeValue iSeconds) {
  if (!std::isfinite(iSeconds)) return 0;
  constexpr double kLimit = static_cast<double>(std::numeric_limits<int32_t>::max());
  return static_cast<long long>(std::trunc(std::clamp(iSeconds, -kLimit, kLimit)));
}

void WriteList(const TRef<IPlaylist>& iPlaylist, std::vector<std::string>& ioLines);

// The kinds are tried in this order; the first the item answers to writes it.
void WriteItem(const TRef<IPlaylistItem>& iItem, std::vector<std::string>& ioLines) {
  const std::string title = OneLine(iItem->GetTitle());
  if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem)) {
    ioLines.push_back(OneLine(file->GetFilename()));
  } else if (Supports<IBreakPlaylistItem>(iItem)) {
    ioLines.push_back(Format("#Tarvok BREAK %s", title.c_str()));
  } else if (Supports<IDummyPlaylistItem>(iItem)) {
    ioLines.push_back(Format("#Tarvok DUMMY %lld %s", WholeSeconds(iItem->GetDuration()), title.c_str()));
  } else if (TRef<ICommandPlaylistItem> command = Supports<ICommandPlaylistItem>(iItem)) {
    ioLines.push_back(Format("#Tarvok COMMAND [%s] %s", title.c_str(), OneLine(command->GetCommand()).c_str()));
  } else if (Supports<ISilencePlaylistItem>(iItem)) {
    ioLines.push_back(Format("#Tarvok SILENCE %lld %s", WholeSeconds(iItem->GetDuration()), title.c_str()));
  } else if (TRef<IStreamPlaylistItem> stream = Supports<IStreamPlaylistItem>(iItem)) {
    // An endless stream has no duration: "-" brings it back endless.
    const bool endless = dynamic_cast<TInfiniteStreamPlaylistItem*>(stream.Get()) != nullptr;
    const std::string duration = endless ? "-" : std::to_string(WholeSeconds(iItem->GetDuration()));
    ioLines.push_back(
        Format("#Tarvok STREAM %s [%s] %s", duration.c_str(), title.c_str(), OneLine(stream->GetURL()).c_str()));
  } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    ioLines.push_back(Format("#Tarvok BEGINREGIONCONTAINER %s", title.c_str()));
    for (int region = 1; region <= 255; ++region) {
      if (!regions->HasContent(static_cast<uint8_t>(region))) continue;
      ioLines.push_back(Format("#Tarvok BEGINREGION %d", region));
      WriteList(regions->GetContent(static_cast<uint8_t>(region)), ioLines);
      ioLines.push_back("#Tarvok ENDREGION");
    }
    ioLines.push_back("#Tarvok ENDREGIONCONTAINER");
  } else if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    ioLines.push_back(Format("#Tarvok BEGINCONTAINER %s", title.c_str()));
    WriteList(container->GetPlaylist(), ioLines);
    ioLines.push_back("#Tarvok ENDCONTAINER");
  }
}

void WriteList(const TRef<IPlaylist>& iPlaylist, std::vector<std::string>& ioLines) {
  TReadLock lock(*iPlaylist);
  for (int i = 0; i < iPlaylist->GetCount(); ++i) WriteItem(iPlaylist->GetItem(i), ioLines);
}

// Gives the lines not read back to the list, also when the read fails.
void ReadLines(TM3UReader& iReader, std::vector<std::string>& iLines, const TRef<IPlaylist>& iPlaylist,
               const TRef<IStrings>& ioRest) {
  auto giveBack = [&] {
    if (!ioRest) return;
    ioRest->Clear();
    for (size_t i = iReader.Position(); i < iLines.size(); ++i) ioRest->Add(iLines[i]);
  };
  try {
    iReader.ReadLevel(iPlaylist);
  } catch (...) {
    giveBack();
    throw;
  }
  giveBack();
}

}  // namespace

void LoadFromM3UData(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                     const TRef<IStrings>& iLines, const TRef<IDatabase>& iReferenceDatabase,
                     const std::string& iFolder, const TRef<IStrings>& ioWarnings) {
  std::vector<std::string> lines;
  const int count = iLines->GetCount();
  lines.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) lines.push_back(iLines->GetItem(i));
  TM3UReader reader(iInstance, lines, iReferenceDatabase, iFolder, ioWarnings);
  ReadLines(reader, lines, iPlaylist, iLines);
}

TRef<IPlaylist> TM3UPlaylistImporter::DoLoadPlaylist(const std::string& iFilename,
                                                     const TRef<IDatabase>& iReferenceDatabase,
                                                     const TRef<IProgressIndicator>&) {
  try {
    if (IsOnIncludeChain(iFilename))
      throw EMessage(Format(Tr("The playlist includes itself: %s"), iFilename.c_str()));
    TDepthGuard depth;
    TIncludeGuard chain(iFilename);
    // The side files of the entries are looked up in one listing per folder, taken afresh by each
    // load.
    TFolderListingScope listings;
    std::vector<std::string> lines = ReadTextFileLines(iFilename);
    TRef<IPlaylist> playlist = Creators()->CreatePlaylist(fInstance);
    TM3UReader reader(fInstance, lines, iReferenceDatabase, fs::absolute(iFilename).parent_path().string(),
                      fWarnings);
    InUpdate(*playlist, [&] { ReadLines(reader, lines, playlist, nullptr); });
    return playlist;
  } catch (const std::exception& e) {
    throw EMessage(Format(Tr("Error loading %s: %s"), iFilename.c_str(), e.what()));
  }
}

void SaveAsM3UData(const TRef<IPlaylist>& iPlaylist, const TRef<IStrings>& iLines) {
  std::vector<std::string> lines;
  WriteList(iPlaylist, lines);
  for (const std::string& line : lines) iLines->Add(line);
}

void TM3UPlaylistExporter::SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                                        const TRef<IProgressIndicator>&) {
  if (!iPlaylist) throw EMessage("No playlist to save");
  // A new list is UTF-8 without byte-order mark.
  TRef<IStrings> lines = Factory().CreateStrings();
  SaveAsM3UData(iPlaylist, lines);
  lines->SaveToFile(iFilename);
}

void RegisterM3UFilters(IFactory& iFactory) {
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TM3UPlaylistImporter>(), 0);
  iFactory.RegisterClass(IPlaylistExporter::IID, CreateAdapter<TM3UPlaylistExporter>(), 0);
}

}  // namespace tarvok
