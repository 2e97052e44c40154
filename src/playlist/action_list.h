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

// Actions that came with a file from outside the station (an imported playlist, a package, an M3U
// file, another system's format) are kept and shown, but run only once a person accepts them: by
// the list's mark (stored as Accepted="false" on the list's element until then), or for every such
// list by the setting "FileImport/AllowImportedActions". Own playlist and desktop files are trusted.
class IActionAcceptance : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D7124CCD-6B6D-46AD-AE55-C31BEF64F030}");
  virtual bool GetActionsAccepted() = 0;
  virtual void SetActionsAccepted(bool iValue) = 0;
};

// Base of the action lists: the acceptance mark, kept through saves, loads, copies and clones.
class TBaseActionList : public TPersistentList, public virtual IActionList, public virtual IActionAcceptance {
 public:
  using TPersistentList::TPersistentList;
  bool GetActionsAccepted() override { return GetValue(fAccepted); }
  void SetActionsAccepted(bool iValue) override { SetValue(fAccepted, iValue); }

 protected:
  // The mark is an attribute only where it is set: lists of trusted files are saved as before.
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) override;
  void AssignItems(TSerializableObject& iSource, bool iCopy) override;

 private:
  bool fAccepted = true;
};

// Whether "FileImport/AllowImportedActions" lets every imported action list run.
bool ImportedActionsAllowed(const TRef<IInstanceData>& iInstance);

// Whether iList may run: it holds no actions, they are accepted, or the setting allows them. When
// not, the system log says so with a warning naming iOwner ("the start actions of "News"") and the
// actions.
bool ActionListMayRun(const TRef<IInstanceData>& iInstance, const TRef<IActionList>& iList, const std::string& iOwner);

// The captions of the list's actions, joined by ", ".
std::string ActionCaptions(const TRef<IActionList>& iList);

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
