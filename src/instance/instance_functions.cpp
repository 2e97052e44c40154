// The instance's free functions: modules, classes, scripts, bug reports, standard action lists,
// dialog folders and filters, list comparison, standard attributes and fade ends.
#include "instance/instance_functions.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "classes/base_list.h"
#include "classes/common_subsequence.h"
#include "classes/configuration.h"
#include "classes/exceptions.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "playlist/action_list.h"
#include "instance/logger.h"
#include "instance/scripting_module.h"
#include "instance/service_lists.h"
#include "instance/standard_attributes.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/file_storage.h"

namespace tarvok {

namespace {

// The product's name in file-dialog descriptions; never translated.
constexpr const char* kProductWord = "Tarvok";

// Turns both a null instance and an instance without a factory into the same EMessage, so callers
// can use the returned reference at once. It raises rather than giving an empty class list, which
// would look like "nothing registered".
IFactory& FactoryOf(const TRef<IInstanceData>& iInstance) {
  IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr;
  if (!factory) throw EMessage("The instance has no class factory");
  return *factory;
}

// A null instance or one without a logger falls back to the free SystemLog function, so callers
// can report an error without checking for either first.
void LogTo(const TRef<ITarvokInstance>& iInstance, TLogCategory iCategory, const std::string& iText) {
  if (TRef<ILogger> logger = iInstance ? iInstance->GetLogger() : nullptr)
    logger->SystemLog(iCategory, iText);
  else
    SystemLog(iCategory, iText);
}

// Guards gBugReportWriter, which one thread may replace while another asks for a report. It is
// held only to swap or copy the function, not while the function runs.
std::mutex gBugReportMutex;
TBugReportWriter gBugReportWriter;

struct TFilterLine {
  std::string Description;
  // Patterns separated by ";" (as import filters give them) or blanks.
  std::string Patterns;
};

// "Description (*.a *.b)". A description that already ends in its own pattern list, as import
// filters write them, keeps only its text before it.
std::string QtFilterLine(const TFilterLine& iLine) {
  std::string description = iLine.Description;
  // The last " (" is taken, and only text with a "*" behind it counts as a pattern list: "Lists
  // (*.m3u)" becomes "Lists", while "Lists (old)" stays whole. Without this the patterns would
  // appear twice in the line.
  if (!description.empty() && description.back() == ')') {
    const size_t open = description.rfind(" (");
    if (open != std::string::npos && description.find('*', open) != std::string::npos) description.erase(open);
  }
  std::string patterns;
  size_t start = 0;
  // Splits at each ";" or blank and skips empty pieces, so "*.a; *.b" gives "*.a *.b". Running up
  // to and including the size is harmless: a start at the very end finds no separator and yields
  // an empty piece, and start then passes the size. Empty patterns give "()".
  while (start <= iLine.Patterns.size()) {
    size_t end = iLine.Patterns.find_first_of("; ", start);
    if (end == std::string::npos) end = iLine.Patterns.size();
    if (end > start) {
      if (!patterns.empty()) patterns += ' ';
      patterns += iLine.Patterns.substr(start, end - start);
    }
    start = end + 1;
  }
  return description + " (" + patterns + ")";
}

std::string JoinFilter(const std::vector<TFilterLine>& iLines) {
  std::string result;
  for (const TFilterLine& line : iLines) {
    if (!result.empty()) result += ";;";
    result += QtFilterLine(line);
  }
  return result;
}

// "*" and not "*.*": on Linux many files have no extension at all.
TFilterLine AllFiles() { return {Tr("All files"), "*"}; }

std::string ProductDescription(const char* iText) { return std::string(kProductWord) + " " + Tr(iText); }

}  // namespace

// ---- Modules, classes and scripts

TRef<IModule> FindModuleIf(const TRef<ITarvokInstance>& iInstance, const std::function<bool(IModule*)>& iAccepts,
                           bool iRaise) {
  // A null instance or a missing module list counts as "no module accepts", so iRaise alone
  // decides between the exception and null.
  if (TRef<IModuleList> modules = iInstance ? iInstance->GetModules() : nullptr) {
    const int count = modules->GetCount();
    for (int i = 0; i < count; ++i) {
      TRef<IModule> module = modules->GetItem(i);
      if (module && iAccepts(module.Get())) return module;
    }
  }
  if (iRaise) throw EMessage("Module not found");
  return nullptr;
}

TRef<IFactoryClass> GetPreferredFactoryClass(const TRef<IInstanceData>& iInstance, const TGUID& iGUID) {
  TRef<IFactoryClass> result;
  // The strict comparison keeps the earlier class on a tie: priorities 5, 8, 8 give the second
  // class. With >= a later registration of equal priority would take over.
  for (const TRef<IFactoryClass>& c : FactoryOf(iInstance).GetClasses(iGUID))
    if (!result || c->GetClassPriority() > result->GetClassPriority()) result = c;
  return result;
}

TRef<IInterface> CreateByClassID(const TRef<IInstanceData>& iInstance, const std::vector<TRef<IFactoryClass>>& iClasses,
                                 const std::string& iClassID) {
  for (const TRef<IFactoryClass>& c : iClasses)
    if (c && c->GetClassID() == iClassID) return c->CreateInstance(iInstance);
  throw EMessage(Format("Unknown class: %s", iClassID.c_str()));
}

void RunScriptFile(const TRef<ITarvokInstance>& iInstance, const std::string& iFilename) {
  // Passing true makes a missing module raise inside FindModule, so the arrow is not reached with
  // a null reference.
  FindModule<IScriptingModule>(iInstance, true)->RunScript(iFilename);
}

void EnsureProgressIndicator(TRef<IProgressIndicator>& ioIndicator) {
  if (!ioIndicator) ioIndicator = MakeRef<TDummyProgressIndicator>();
}

void SetBugReportWriter(TBugReportWriter iWriter) {
  std::lock_guard lock(gBugReportMutex);
  gBugReportWriter = std::move(iWriter);
}

void SaveBugReport(const TRef<ITarvokInstance>& iInstance) {
  if (!iInstance || !(iInstance->GetOptions() & Bit(goDebugMode))) return;
  TBugReportWriter writer;
  {
    // The writer is copied out and called after the lock is released. Building a report can take
    // time, and a writer that called SetBugReportWriter would otherwise block on this
    // non-recursive mutex. A copy already taken can therefore still run after the writer has been
    // replaced.
    std::lock_guard lock(gBugReportMutex);
    writer = gBugReportWriter;
  }
  // Calling an empty std::function would throw, and the handler below would log a failed report
  // where none was wanted.
  if (!writer) return;
  // Logged once the report is written, so that the entry never names a file that is not there.
  try {
    const std::string filename = writer();
    LogTo(iInstance, lcError, Format("Bug report saved as %s", filename.c_str()));
  } catch (const std::exception& e) {
    LogTo(iInstance, lcError, Format("Bug report could not be saved: %s", e.what()));
  }
}

// ---- Standard action lists and dialog folders

std::string GetStandardActionListFilename(const TRef<ITarvokInstance>& iInstance, TStandardActionList iList) {
  // The path operator adds a separator only where one is needed, so the root folder may end in a
  // slash or not.
  return (std::filesystem::path(iInstance->GetRootFolder()) / "config" /
          (TEnum<TStandardActionList>::ToKey(iList) + "Actions.qza"))
      .string();
}

namespace {

bool FileExists(const std::string& iFilename) {
  std::error_code error;
  // An error other than "not there" counts as there: such a file must not be overwritten blindly.
  return std::filesystem::exists(iFilename, error) || error;
}

}  // namespace

TRef<IActionList> LoadStandardActionList(const TRef<ITarvokInstance>& iInstance, TStandardActionList iList) {
  TRef<IActionList> list = CreateActionList(iInstance);
  const std::string filename = GetStandardActionListFilename(iInstance, iList);
  // A missing file is a normal state and gives an empty list without a warning; only a file that
  // is there and fails to load is logged.
  if (FileExists(filename)) {
    try {
      list->LoadFromFile(filename);
    } catch (const std::exception& e) {
      LogTo(iInstance, lcWarning, Format(Tr("Error loading %s: %s"), filename.c_str(), e.what()));
    }
  }
  return list;
}

void SaveStandardActionList(const TRef<ITarvokInstance>& iInstance, TStandardActionList iList,
                            const TRef<IActionList>& iActionList, bool iReplaceUnreadable) {
  const std::string filename = GetStandardActionListFilename(iInstance, iList);
  if (!iReplaceUnreadable && FileExists(filename)) {
    try {
      // A trial load into a throwaway list: only whether it raises matters. iActionList is not
      // touched, and the exception below leaves before SaveToFile, so the file on disk stays as it
      // was. A caller can then ask the user and call again with iReplaceUnreadable set.
      CreateActionList(iInstance)->LoadFromFile(filename);
    } catch (const std::exception& e) {
      throw EMessage(Format(Tr("%s cannot be read (%s); it is not overwritten unless that is confirmed"),
                            filename.c_str(), e.what()));
    }
  }
  iActionList->SaveToFile(filename);
}

std::string ReadDefaultDirectory(const TRef<IConfiguration>& iConfig, TDefaultDirectory iDirectory,
                                 const std::string& iDefault) {
  return iConfig->ReadString(ccDefaultDirectories, "DefaultDirectories", TEnum<TDefaultDirectory>::ToKey(iDirectory),
                             iDefault);
}

std::string GetDefaultDirectory(const TRef<ITarvokInstance>& iInstance, TDefaultDirectory iDirectory) {
  const std::string folder = ReadDefaultDirectory(iInstance->GetConfig(), iDirectory, "");
  std::error_code error;
  // The overload with an error code returns false where the other would throw, so a remembered
  // folder on a drive that is gone simply gives an empty result. The stored setting is left alone
  // and works again once the folder is back.
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return {};
  return folder;
}

// ---- File-dialog filters

std::string GetDesktopFileFilter() {
  // Qt preselects the first filter, so the dialog starts out showing desktops and templates
  // together.
  return JoinFilter({{Tr("All supported files"), "*.qzd;*.qzt"},
                     {ProductDescription("desktop or template"), "*.qzd;*.qzt"},
                     {ProductDescription("desktop"), "*.qzd"},
                     {ProductDescription("desktop template"), "*.qzt"},
                     AllFiles()});
}

std::string GetDesktopSaveFileFilter() {
  // Unlike the open filter this has no combined line: apart from "All files", each line stands for
  // exactly one extension.
  return JoinFilter({{ProductDescription("desktop"), "*.qzd"},
                     {ProductDescription("desktop template"), "*.qzt"},
                     AllFiles()});
}

std::string GetScriptFileFilter() { return JoinFilter({{ProductDescription("Script files"), "*.qzs"}, AllFiles()}); }

std::string GetActionListFileFilter() {
  return JoinFilter({{ProductDescription("Action List"), "*.qza"}, AllFiles()});
}

std::string GetAudioFileFilter(const TRef<ITarvokInstance>& iInstance) {
  std::string patterns;
  if (TRef<IStrings> extensions = iInstance->GetSupportedFileExtensions()) {
    for (int i = 0; i < extensions->GetCount(); ++i) {
      if (!patterns.empty()) patterns += ';';
      // Only the star is added here, so an extension must bring its own dot: ".wav" becomes
      // "*.wav".
      patterns += "*" + extensions->GetItem(i);
    }
  }
  return JoinFilter({{Tr("Audio files"), patterns}, AllFiles()});
}

std::string GetPlaylistImportFilter(const TRef<IInstanceData>& iInstance, std::vector<TRef<IFactoryClass>>& oClasses) {
  // Entries left from an earlier call would shift the match between filter lines and classes.
  oClasses.clear();
  std::vector<TFilterLine> lines;
  std::string all;
  for (const TRef<IFactoryClass>& c : FactoryOf(iInstance).GetClasses(IPlaylistImporter::IID)) {
    TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(c);
    // A class skipped here or for lack of a filter adds neither a line nor an oClasses entry,
    // which keeps the two in step.
    if (!storage) continue;
    TRef<IStrings> filter = storage->GetFileFilter();
    if (!filter) continue;
    for (int i = 0; i < filter->GetCount(); ++i) {
      // In each string of the importer's filter the name part is the description and the value
      // part holds the patterns.
      TFilterLine line{filter->GetName(i), filter->GetValueFromIndex(i)};
      if (!all.empty()) all += ';';
      all += line.Patterns;
      // The line is moved away here, so its patterns must have been added to the combined list
      // before. The class is pushed once per line: an importer with two filter lines appears twice
      // in oClasses.
      lines.push_back(std::move(line));
      oClasses.push_back(c);
    }
  }
  lines.insert(lines.begin(), TFilterLine{Tr("All supported files"), all});
  lines.push_back(AllFiles());
  return JoinFilter(lines);
}

std::string GetPlaylistImportFilterString(const TRef<IInstanceData>& iInstance) {
  std::vector<TRef<IFactoryClass>> classes;
  return GetPlaylistImportFilter(iInstance, classes);
}

// ---- Items and lists

namespace {

// Returns bare pointers for comparison by identity and appends the matching references to oKeep,
// which must outlive every use of the result. Appending lets one oKeep serve several snapshots.
std::vector<IInterface*> Snapshot(const TRef<IInterfaceList>& iList, std::vector<TRef<IInterface>>& oKeep) {
  std::vector<IInterface*> result;
  // The lock covers just the copying. The two lists being compared are thus locked one after the
  // other by this function, not together, so the order of the arguments cannot cause a deadlock.
  iList->Lock();
  try {
    const int count = iList->GetCount();
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
      oKeep.push_back(iList->Get(i));
      result.push_back(oKeep.back().Get());
    }
  } catch (...) {
    // Releases the lock before passing the exception on; otherwise the list would stay locked for
    // everyone else.
    iList->Unlock();
    throw;
  }
  iList->Unlock();
  return result;
}

}  // namespace

void LongestCommonSubsequence(const TRef<IInterfaceList>& iA, const TRef<IInterfaceList>& iB,
                              const TRef<IInterfaceList>& oResult) {
  // The entries are held while they are compared, so that none goes and another takes its address.
  std::vector<TRef<IInterface>> keep;
  // Both snapshots are finished before oResult is cleared, so oResult may be the same list as iA
  // or iB: keep still holds the entries that Clear lets go.
  const std::vector<IInterface*> a = Snapshot(iA, keep);
  const std::vector<IInterface*> b = Snapshot(iB, keep);
  const std::vector<IInterface*> common = LongestCommonSubsequence(a, b);
  // Clearing and refilling happen under one lock, so a thread that locks the list to read it does
  // not meet a half-filled result.
  oResult->Lock();
  oResult->Clear();
  for (IInterface* item : common) oResult->Add(TRef<IInterface>(item));
  oResult->Unlock();
}

TRef<IContainerPlaylistItem> CreateContainerFromPlaylist(const TRef<IInstanceData>& iInstance,
                                                         const TRef<IPlaylist>& iPlaylist, bool iCopy) {
  // If Copy or Assign refuses an entry, the exception releases this local reference and the caller
  // gets no partly filled container.
  TRef<IContainerPlaylistItem> container = CreateContainerPlaylistItem(iInstance);
  container->SetTitle(Tr("Container"));
  if (iCopy)
    container->GetPlaylist()->Copy(iPlaylist);
  else
    container->GetPlaylist()->Assign(TRef<ISerializable>(iPlaylist.Get()));
  return container;
}

void ForEachNestedItem(const TRef<IPlaylistItem>& iItem, const TPlaylistItemVisitor& iVisitor) {
  if (!iItem) return;
  // The visitor runs before the contents are looked up, so parents come before children and a
  // change the visitor makes to the item's contents is what gets walked. An item supporting both
  // container interfaces is walked as a plain container only.
  iVisitor(iItem);
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    ForEachPlaylistItemNested(container->GetPlaylist(), iVisitor);
  } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int r = 1; r <= 255; ++r)
      if (regions->HasContent(static_cast<uint8_t>(r)))
        ForEachPlaylistItemNested(regions->GetContent(static_cast<uint8_t>(r)), iVisitor);
  }
}

void ForEachPlaylistItemNested(const TRef<IPlaylist>& iPlaylist, const TPlaylistItemVisitor& iVisitor) {
  if (!iPlaylist) return;
  // Held while the visitor runs and while nested playlists are walked, so locks build up from the
  // outermost playlist inwards. A slow visitor keeps writers waiting on all of them.
  TListReadLock lock(iPlaylist.Get());
  for (int i = 0; i < iPlaylist->GetCount(); ++i) ForEachNestedItem(iPlaylist->GetItem(i), iVisitor);
}

TRef<IStandardAttributeList> GetAllStandardAttributes(const TRef<ITarvokInstance>& iInstance) {
  TRef<IStandardAttributeList> result;
  // Merging goes into a clone, so the instance's own list does not collect the databases'
  // attributes with each call.
  if (TRef<IStandardAttributeList> own = iInstance->GetStandardAttributes())
    result = Supports<IStandardAttributeList>(own->Clone());
  // Covers both an instance without a list and a clone that lacks the interface, so there is
  // always a list to merge into.
  if (!result) result = MakeRef<TStandardAttributeList>(TRef<IInstanceData>(iInstance.Get()));
  if (TRef<IDatabaseList> databases = iInstance->GetDatabases()) {
    TListReadLock lock(databases.Get());
    for (int i = 0; i < databases->GetCount(); ++i)
      if (TRef<IDatabase> database = databases->GetItem(i))
        if (TRef<IStandardAttributeList> attributes = database->GetStandardAttributes()) result->Merge(attributes);
  }
  return result;
}

// ComputeFadeEnd indexes the array by position type. A type added before ptAnchor without widening
// the array stops the build here instead of letting an index run past the end.
static_assert(ptAnchor + 1 == std::tuple_size_v<TCuePositionArray>, "one position per cue position type");

TTimeValue ComputeFadeEnd(const TRef<ITarvokInstance>& iInstance, const TCuePositionArray& iCuePositions,
                          TTimeValue iFadeDuration, TTimeValue iDuration) {
  const TTimeValue fadeOut = iCuePositions[ptFadeOut];
  const TTimeValue cueOut = iCuePositions[ptCueOut];
  const bool cueOutSet = cueOut > 0;
  // Without a fade-out there is nothing to fade: the sound ends at the cue-out, or at the full
  // duration when that is unset too.
  if (fadeOut <= 0) return cueOutSet ? cueOut : iDuration;
  const TGlobalOptions options = iInstance ? iInstance->GetOptions() : 0;
  // With this option the distance between the two positions replaces the fade duration: fade-out
  // 100 and cue-out 110 give 110, even with a fade duration of 3.
  if ((options & Bit(goFadeOutToCueOut)) && cueOutSet && cueOut > fadeOut) return cueOut;
  // The item's own fade duration comes first, then the instance's default, then 0, which ends the
  // sound at the fade-out position itself.
  const TTimeValue length = iFadeDuration > 0 ? iFadeDuration : iInstance ? iInstance->GetDefaultFadeDuration() : 0;
  // A fade cannot outlast the item: fade-out 100, length 5 and duration 103 give 103. A later
  // cue-out at 102 then cuts it to 102, while one at 110 leaves 103.
  const TTimeValue end = std::min(fadeOut + length, iDuration);
  if (!cueOutSet) return end;
  return cueOut > fadeOut ? std::min(cueOut, end) : fadeOut;
}

}  // namespace tarvok
