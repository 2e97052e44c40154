// IAction and IActionList: the user-configured actions that items, events and cart triggers run, as
// the core sees them, and CreateActionList, which makes the list an item owns.
//
// The engine registers its action list class under IActionList::IID; until one is registered (tools,
// tests, a build without the engine) CreateActionList gives a list that stores actions and refuses to
// run them.
#pragma once

#include <cstdint>
#include <string>

#include "classes/persistent_list.h"

namespace tarvok {

class IInstanceData;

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

}  // namespace tarvok
