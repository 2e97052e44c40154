// IAction and IActionList: the user-configured actions that items, events and cart triggers run, as
// the core sees them, CreateActionList, which makes the list an item owns, and the standard action
// lists stored in the configuration folder.
//
//   TRef<IActionList> onAir = LoadStandardActionList(instance, salOnAir);   // config/OnAirActions.qza
//
// The engine registers its action list class under IActionList::IID; until one is registered (tools,
// tests, a build without the engine) CreateActionList gives a list that stores actions and refuses to
// run them.
#pragma once

#include <cstdint>
#include <string>

#include "classes/persistent_list.h"
#include "services/services.h"

namespace tarvok {

class IInstanceData;
class ITarvokInstance;

class IAction : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9B7C20A6-80BC-43AB-8508-B1F6ED98E38B}");
  virtual std::string GetCaption() = 0;
  virtual void Execute(int32_t iDefaultPlaylist, int32_t iTimeOffset) = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual int32_t GetTimeOffset() = 0;
  virtual void SetTimeOffset(int32_t iValue) = 0;
  virtual bool GetUseVariables() = 0;
  virtual void SetUseVariables(bool iValue) = 0;
  virtual int32_t GetPlaylist() = 0;
  virtual void SetPlaylist(int32_t iValue) = 0;
  virtual TRef<IAction> CloneAsAction() = 0;
};

// An ordered list of actions; element "ActionList". IsEmpty is true when it holds no action, and
// owners leave such a list out of what they save.
class IActionList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FAD87D2D-108D-4C0F-87EA-B949DB7DB0A6}");
  virtual TRef<IAction> GetItem(int iIndex) = 0;
  virtual void Execute(int32_t iDefaultPlaylist, int32_t iTimeOffset) = 0;
  // Starts the actions without waiting for them.
  virtual void ExecuteAsync(int32_t iDefaultPlaylist, int32_t iTimeOffset) = 0;
};

// A new empty action list: the preferred class registered under IActionList::IID in the instance's
// factory, else a storing list whose Execute and ExecuteAsync raise EMessage "Actions cannot run
// without the engine" when it holds actions (and do nothing when empty).
TRef<IActionList> CreateActionList(const TRef<IInstanceData>& iInstance);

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

}  // namespace tarvok
