// The instance's free functions: finding modules and factory classes, creating by class identifier,
// scripts and bug reports, the standard action lists, remembered dialog folders, file-dialog filters,
// list comparison, containers made from playlists, walks through nested containers, merged standard
// attributes and the end of an item's fade.
//
//   TRef<IScriptingModule> scripting = FindModule<IScriptingModule>(instance, false);   // null: none
//   TRef<IInterface> o = CreateByClassID(instance, factory->GetClasses(IPlaylistImporter::IID), "M3U");
//   TRef<IActionList> onAir = LoadStandardActionList(instance, salOnAir);   // config/OnAirActions.qza
//   dialog.setDirectory(QString::fromStdString(GetDefaultDirectory(instance, ddOpenPlaylist)));
//   dialog.setNameFilter(QString::fromStdString(GetScriptFileFilter()));    // "Tarvok Script files (*.qzs);;..."
//
// They keep no state of their own beyond the crash reporter's hook; what they need they ask of the
// instance the caller passes in.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "classes/command_words.h"
#include "classes/enums.h"
#include "classes/factory_class.h"
#include "classes/interface_list.h"
#include "classes/progress_indicator.h"
#include "instance/instance.h"
#include "instance/module.h"

namespace tarvok {

class IActionList;
class IConfiguration;
class IContainerPlaylistItem;
class IPlaylist;
class IPlaylistItem;
class IStandardAttributeList;

// ---- Modules, classes and scripts

// The first module of the instance's module list, in list order, that iAccepts; null when none
// does, or EMessage "Module not found" when iRaise is set.
TRef<IModule> FindModuleIf(const TRef<ITarvokInstance>& iInstance, const std::function<bool(IModule*)>& iAccepts,
                           bool iRaise);

// The first module that implements interface I.
template <class I>
TRef<I> FindModule(const TRef<ITarvokInstance>& iInstance, bool iRaise) {
  return Supports<I>(FindModuleIf(iInstance, [](IModule* m) { return dynamic_cast<I*>(m) != nullptr; }, iRaise));
}

// Of the factory's classes for iGUID, the one with the highest class priority (the first in the
// factory's order among equals); null when none is registered.
TRef<IFactoryClass> GetPreferredFactoryClass(const TRef<IInstanceData>& iInstance, const TGUID& iGUID);

// An object of the first class of iClasses whose identifier is exactly iClassID (case counts);
// EMessage "Unknown class: %s" when none is.
TRef<IInterface> CreateByClassID(const TRef<IInstanceData>& iInstance, const std::vector<TRef<IFactoryClass>>& iClasses,
                                 const std::string& iClassID);

// Runs the script file through the scripting module; EMessage "Module not found" without one.
void RunScriptFile(const TRef<ITarvokInstance>& iInstance, const std::string& iFilename);

// Puts a do-nothing indicator in place of a missing one.
void EnsureProgressIndicator(TRef<IProgressIndicator>& ioIndicator);

// What the crash reporter installs: builds a report of the current state, saves it to its bug-report
// file and returns that file's name; raises when it cannot. An empty function removes it.
using TBugReportWriter = std::function<std::string()>;
void SetBugReportWriter(TBugReportWriter iWriter);

// In debug mode only (goDebugMode), with a writer installed: has the crash reporter save a report
// and logs "Bug report saved as %s" as an error entry. Never raises: callers are error handlers.
void SaveBugReport(const TRef<ITarvokInstance>& iInstance);

// ---- Standard action lists and dialog folders

// The list's file: the key followed by "Actions.qza" in the root folder's "config" folder.
std::string GetStandardActionListFilename(const TRef<ITarvokInstance>& iInstance, TStandardActionList iList);

// A new action list (the factory's preferred IActionList class) filled from its file when that
// exists. A file that fails to load is logged as a warning "Error loading %s: %s" and the list comes
// back as far as it was loaded; since a load is all or nothing, that is empty.
TRef<IActionList> LoadStandardActionList(const TRef<ITarvokInstance>& iInstance, TStandardActionList iList);

// Saves the list to its file atomically; errors reach the caller. A file that exists but does not
// load (damaged, or holding actions of a module not loaded now) is not overwritten, EMessage, unless
// iReplaceUnreadable says the user agreed: a list loaded from it lacks what the file still holds.
void SaveStandardActionList(const TRef<ITarvokInstance>& iInstance, TStandardActionList iList,
                            const TRef<IActionList>& iActionList, bool iReplaceUnreadable = false);

// The purposes of file dialogs whose last folder is remembered; the key is the member's name
// without "dd".
TARVOK_ENUM(TDefaultDirectory, "dd",
            (ddAddDirectoryBrowser, ddAddPlaylistBrowser, ddCartwallLoad, ddCartwallSave, ddExportDatabase,
             ddImportDatabase, ddInsertFiles, ddLoadHourTemplate, ddOpenPlaylist, ddOpenDesktop, ddRunScript,
             ddSaveDesktop, ddSaveHourTemplate, ddSavePlaylist, ddSelectIcon, ddSchedulerLoadList,
             ddSchedulerSaveList, ddArchiveDBFiles, ddImportCueSheet));

// The remembered folder: category "defaultdirectories", section "DefaultDirectories", the key.
std::string ReadDefaultDirectory(const TRef<IConfiguration>& iConfig, TDefaultDirectory iDirectory,
                                 const std::string& iDefault);

// The remembered folder when it names an existing folder, else empty. Callers open their dialog
// there or resolve relative names against it; the process's current folder is never changed.
std::string GetDefaultDirectory(const TRef<ITarvokInstance>& iInstance, TDefaultDirectory iDirectory);

// ---- File-dialog filters, in Qt's form: "Description (*.x *.y)" lines joined by ";;"

std::string GetDesktopFileFilter();
std::string GetDesktopSaveFileFilter();
std::string GetScriptFileFilter();
std::string GetActionListFileFilter();
// "Audio files" with every supported file extension of the instance.
std::string GetAudioFileFilter(const TRef<ITarvokInstance>& iInstance);
// "All supported files", one line per filter line of every class registered under IPlaylistImporter
// (in factory order; descriptions as the importer gives them), "All files". oClasses gets one entry
// per importer line: the n-th line after "All supported files" belongs to oClasses[n].
std::string GetPlaylistImportFilter(const TRef<IInstanceData>& iInstance, std::vector<TRef<IFactoryClass>>& oClasses);
std::string GetPlaylistImportFilterString(const TRef<IInstanceData>& iInstance);

// ---- Items and lists

// Fills oResult with the longest common subsequence of iA and iB, entries compared by identity; a
// tie steps through iB, so [x, y] and [y, x] give [y].
void LongestCommonSubsequence(const TRef<IInterfaceList>& iA, const TRef<IInterfaceList>& iB,
                              const TRef<IInterfaceList>& oResult);

// A new container titled "Container" (translated) whose playlist gets the entries of iPlaylist: clones
// with iCopy, else the same items (which the container's playlist then owns). An item that is not
// cueable raises the container playlist's EMessage.
TRef<IContainerPlaylistItem> CreateContainerFromPlaylist(const TRef<IInstanceData>& iInstance,
                                                         const TRef<IPlaylist>& iPlaylist, bool iCopy);

using TPlaylistItemVisitor = std::function<void(const TRef<IPlaylistItem>& iItem)>;

// The visitor gets the item, then, for a container, every item of its playlist, nested; for a region
// container, every item of each region (1 to 255) that has content, nested.
void ForEachNestedItem(const TRef<IPlaylistItem>& iItem, const TPlaylistItemVisitor& iVisitor);

// ForEachNestedItem for each item of the playlist in order, under the playlist's read lock.
void ForEachPlaylistItemNested(const TRef<IPlaylist>& iPlaylist, const TPlaylistItemVisitor& iVisitor);

// A clone of the instance's standard attributes with those of every configured database merged in,
// in database order.
TRef<IStandardAttributeList> GetAllStandardAttributes(const TRef<ITarvokInstance>& iInstance);

// The cue positions of an item, indexed by TCuePositionType; 0 or less is unset.
using TCuePositionArray = std::array<TTimeValue, 15>;

// Where the item's sound has faded out: from its fade-out and cue-out positions, its fade duration
// (the instance's default when 0 or less) and its duration; goFadeOutToCueOut fades to the cue-out.
// Without an instance (items made by tools and tests) there are no options and no default fade.
TTimeValue ComputeFadeEnd(const TRef<ITarvokInstance>& iInstance, const TCuePositionArray& iCuePositions,
                          TTimeValue iFadeDuration, TTimeValue iDuration);

}  // namespace tarvok
