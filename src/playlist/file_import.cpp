// Playlist items made from files: the file import with its tasks and options, and ".txt" item files.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/mutex.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/database.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/simple_items.h"
#include "services/logging.h"
#include "services/path_functions.h"
#include "services/service_lists.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

// The extension of the last path part without its dot, in upper case; empty when it has none.
std::string UpperExtension(const std::string& iPath) {
  const size_t dot = iPath.rfind('.');
  const size_t separator = iPath.find_last_of("/\\");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
  std::string result = iPath.substr(dot + 1);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

TFileImportOptions ImportOptionsOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetFileImportOptions() : 0;
}

TRef<IConfiguration> ConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// An item type key ("Music"); an empty or unknown key gives pitUnknown.
TPlaylistItemType DefaultItemType(const TRef<IInstanceData>& iInstance) {
  TRef<IConfiguration> config = ConfigOf(iInstance);
  if (!config) return pitUnknown;
  const std::string key = config->ReadString(ccMain, "FileImport", "DefaultItemType", "");
  return key.empty() ? pitUnknown : TEnum<TPlaylistItemType>::FromKey(key, pitUnknown);
}

// The cue points that a file name ending in " [A-B-C-D]" carries: cue-in and ramp 1 at A and B
// tenths of a second, and C tenths before the end a position chosen by the end code D.
struct TBracketCues {
  bool Found = false;
  double CueIn = 0, Ramp1 = 0, FromEnd = 0, EndCode = 0;
};

// Digits only, so strtod reads them exactly as far as a double can; no count of digits overflows.
double Digits(const std::string& iText) { return std::strtod(iText.c_str(), nullptr); }

// Sets artist, title and the year attribute from the title as the file name gives it. The year
// group is lazy and the pattern anchored, so "Artist - Title - 1999" yields the year; and "\d\d?"
// takes an optional track number of one or two digits after the bracketed artist.
TBracketCues ApplyFilenameParts(IFilePlaylistItem& ioItem, std::string iTitle) {
  // Compiled once per thread: item sources make thousands of items in one go, and compiling the
  // patterns cost more than the rest of an item.
  thread_local TTarvokRegExpr bracketCues("^(.*)\\s+\\[(\\d+)-(\\d+)-(\\d+)-(\\d+)\\]$");
  thread_local TTarvokRegExpr artistTitle[] = {TTarvokRegExpr("^(.*)\\s+--\\s+(.*)~.*$"),
                                               TTarvokRegExpr("^(.*)\\s+--\\s+(.*)$"),
                                               TTarvokRegExpr("^(.*?)\\s+-\\s+(.*?)(\\s+-\\s+(\\d\\d\\d\\d))?$")};
  thread_local TTarvokRegExpr bracketArtist("^(\\d+\\s+)?\\((.*?)\\)\\s+(\\d\\d?\\s+)?(.*)$");
  TBracketCues cues;
  if (bracketCues.Exec(iTitle)) {
    cues = {true, Digits(bracketCues.GetMatch(2)), Digits(bracketCues.GetMatch(3)), Digits(bracketCues.GetMatch(4)),
            Digits(bracketCues.GetMatch(5))};
    iTitle = bracketCues.GetMatch(1);
    ioItem.SetTitle(iTitle);
  }
  for (TTarvokRegExpr& expr : artistTitle) {
    if (!expr.Exec(iTitle)) continue;
    ioItem.SetArtist(expr.GetMatch(1));
    ioItem.SetTitle(expr.GetMatch(2));
    const std::string year = expr.GetMatch(4);
    if (!year.empty()) ioItem.GetAttributes()->SetValue(Tr("Year"), year);
    return cues;
  }
  // The artist ends at the first closing bracket followed by a blank, so that brackets later in
  // the title ("(Artist) Title (Live) Mix") stay in the title.
  if (bracketArtist.Exec(iTitle)) {
    ioItem.SetArtist(bracketArtist.GetMatch(2));
    ioItem.SetTitle(bracketArtist.GetMatch(4));
  }
  return cues;
}

void SetBracketCues(IFilePlaylistItem& ioItem, const TBracketCues& iCues) {
  ioItem.SetCuePosition(ptCueIn, iCues.CueIn / 10);
  ioItem.SetCuePosition(ptRamp1, iCues.Ramp1 / 10);
  const TTimeValue duration = ioItem.GetDuration();
  if (!(duration > 0) || !(iCues.FromEnd > 0)) return;
  TTimeValue position = duration - iCues.FromEnd / 10;
  if (position < 0) position = 0;
  if (iCues.EndCode == 0)
    ioItem.SetCuePosition(ptStartNext, position);
  else if (iCues.EndCode >= 1 && iCues.EndCode <= 9)
    ioItem.SetCuePosition(ptFadeOut, position);
  else if (iCues.EndCode == 10)
    ioItem.SetCuePosition(ptCueOut, position);
}

TRef<IAutoCueEngine> CreateAutoCueEngine(const TRef<IInstanceData>& iInstance) {
  IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr;
  if (!factory) return nullptr;
  const std::vector<TRef<IFactoryClass>> classes = factory->GetClasses(IAutoCueEngine::IID);
  if (classes.empty()) return nullptr;
  TRef<IAutoCueEngine> engine = Supports<IAutoCueEngine>(classes.front()->CreateInstance(iInstance));
  if (!engine) throw EIntfCastError(Format("Class %s is no auto-cue engine", classes.front()->GetClassID().c_str()));
  return engine;
}

// The optional steps of an import that found no item description: tags, type, duration, native
// tags, tilde and bracket cue points, normalisation, auto cue and the ".cue" side file.
void ReadFileDetails(const TRef<IInstanceData>& iInstance, const TRef<IFilePlaylistItem>& iItem,
                     const TFileImportTasks& iTasks, const TBracketCues& iBracketCues) {
  // The handler is made only for a task that reads the file: an item source that fills the item
  // itself (thousands at once) needs none.
  TRef<IFileTypeHandler> handler;
  TFileTypeHandlerCapabilities capabilities;
  if (iTasks.Contains(fitTags) || iTasks.Contains(fitDuration) || iTasks.Contains(fitNativeTags)) {
    handler = iItem->GetFileTypeHandler();
    capabilities = handler->GetCapabilities();
  }
  if (iTasks.Contains(fitTags) && capabilities.Contains(fthcReadTags) && handler->ReadTags()) return;
  iItem->SetItemType(DefaultItemType(iInstance));
  if (iTasks.Contains(fitDuration) && capabilities.Contains(fthcReadDuration)) handler->ReadDuration();

  TCuePositionTypes autoCue{ptCueIn, ptFadeOut, ptCueOut};
  bool cueMarkersFound = false, amplificationFound = false;
  if (iTasks.Contains(fitNativeTags) && capabilities.Contains(fthcReadNativeTags)) {
    handler->ReadNativeTagsEx(cueMarkersFound, amplificationFound);
    if (cueMarkersFound) autoCue = {};
  }
  if (iTasks.Contains(fitTilde))
    autoCue -= iItem->UpdateTilde();
  if (iBracketCues.Found) {
    SetBracketCues(*iItem, iBracketCues);
    autoCue = {};
  }

  if (iTasks.Contains(fitAutoCue) || iTasks.Contains(fitNormalize)) {
    // Without an engine there is nothing to measure or search; the side file still counts.
    if (TRef<IAutoCueEngine> engine = CreateAutoCueEngine(iInstance)) {
      if ((ImportOptionsOf(iInstance) & Bit(fioNormalize)) != 0 && iTasks.Contains(fitNormalize) &&
          !amplificationFound) {
        const double peak = engine->GetPeakLevel(iItem->CreateFileData(), nullptr);
        TRef<IConfiguration> config = ConfigOf(iInstance);
        const double target = config ? config->ReadFloat(ccMain, "Normalization", "PeakTargetLevel", 0) : 0;
        // Digital silence has no level to raise: the amplification stays.
        if (peak > -999) iItem->SetAmplification(static_cast<float>(target - peak));
      }
      if (iTasks.Contains(fitAutoCue) && iItem->GetCapabilities().Contains(picAutoCue) && !autoCue.Empty())
        engine->PerformAutoCueSelective(iItem, autoCue);
    }
  }

  const std::string cueSheet = iItem->GetFilename() + ".cue";
  if (IsRegularFile(cueSheet)) {
    try {
      iItem->GetCueData()->LoadFromCueSheet(cueSheet);
    } catch (const std::exception&) {
      // A side file that cannot be read leaves the markers as they are.
    }
  }
}

// Asks the databases that can find items by file, in list order; the first file item found.
TRef<IFilePlaylistItem> LookUpInDatabases(const TRef<IInstanceData>& iInstance, const std::string& iFilename) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr;
  if (!databases) return nullptr;
  for (int i = 0; i < databases->GetCount(); ++i) {
    TRef<IDatabase> database = databases->GetItem(i);
    if (!database || !database->GetCapabilities().Contains(dcReverseLookup)) continue;
    if (TRef<IFilePlaylistItem> found = Supports<IFilePlaylistItem>(database->ReverseLookup(iFilename)))
      return found;
  }
  return nullptr;
}

}  // namespace

TRef<IFilePlaylistItem> CreateFilePlaylistItem(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                               const TFileImportTasks& iTasks) {
  if (iTasks.Contains(fitDatabaseLookup))
    if (TRef<IFilePlaylistItem> found = LookUpInDatabases(iInstance, iFilename)) return found;

  // The item is new and reaches no other thread before it is returned: it and what it makes while it
  // is filled (its markers, its action lists) join the lock order then, so that what the filling
  // takes under its lock (the options, the cue sheet's markers) is no order after it.
  TLockOrderPrivateBuild building;
  TRef<TFilePlaylistItem> created = MakeRef<TFilePlaylistItem>(iInstance);
  TRef<IFilePlaylistItem> item(created.Get());
  item->BeginUpdate();
  try {
    item->SetFilename(iFilename);
    const std::string name = ExtractFileNameWithoutExt(iFilename);
    item->SetTitle(name);
    const TFileImportOptions options = ImportOptionsOf(iInstance);
    TBracketCues bracketCues;
    if ((options & Bit(fioArtistTitleFromFilename)) != 0) bracketCues = ApplyFilenameParts(*item, name);
    if ((options & Bit(fioFilenameAsExternalID)) != 0) item->SetExternalID(name);
    if (!(iTasks.Contains(fitMMD) && item->LoadMMD())) {
      try {
        ReadFileDetails(iInstance, item, iTasks, bracketCues);
      } catch (const std::exception& e) {
        InstanceSystemLog(iInstance, lcWarning, Format(Tr("Import of %s incomplete: %s"), iFilename.c_str(), e.what()));
      }
    }
  } catch (...) {
    item->EndUpdate();
    throw;
  }
  item->EndUpdate();
  return item;
}

TRef<IPlaylistItem> CreatePlaylistItemFromFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                               const TFileImportTasks& iTasks) {
  if (UpperExtension(iFilename) != "TXT")
    return TRef<IPlaylistItem>(CreateFilePlaylistItem(iInstance, iFilename, iTasks).Get());

  TRef<IStrings> lines = NewStrings();
  lines->LoadFromFile(iFilename);
  TRef<IDummyPlaylistItem> dummy = CreateDummyPlaylistItem(iInstance);
  TRef<IPlaylistItem> item(dummy.Get());
  item->BeginUpdate();
  try {
    item->SetTitle(ExtractFileNameWithoutExt(iFilename));
    TTarvokRegExpr expr;
    std::string comment;
    for (int i = 0; i < lines->GetCount(); ++i) {
      const std::string line = lines->GetItem(i);
      if (expr.Matches("^#TITLE\\s+(.*)", line)) {
        item->SetTitle(expr.GetMatch(1));
      } else if (expr.Matches("^#ARTIST\\s+(.*)", line)) {
        item->SetArtist(expr.GetMatch(1));
      } else if (expr.Matches("^#DURATION\\s+(.*)", line)) {
        TTimeValue duration = 0;
        try {
          duration = StrToDuration(expr.GetMatch(1));
        } catch (const EConvertError&) {
          // Too large to be a duration: none.
        }
        item->SetDuration(duration);
      } else {
        comment += line + "\r\n";
      }
    }
    item->SetComment(comment);
  } catch (...) {
    item->EndUpdate();
    throw;
  }
  item->EndUpdate();
  return item;
}

}  // namespace tarvok
