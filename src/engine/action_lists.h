// The action list that runs: its actions in order with the emergency rule, a run on the instance's
// asynchronous queue over a private copy, and the older forms of action elements it reads.
//
//   factory->RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);   // the core module
//   TRef<IActionList> list = CreateActionList(instance);                       // now a TActionList
//   list->LoadFromFile(config + "/OnAirActions.qza");
//   list->Execute(1, 0);        // here, under the list's lock; failures logged, never raised
//   list->ExecuteAsync(1, 0);   // a copy runs later on the instance's queue
//
// A run stops the ordinary actions at the first failure ("Error executing action %s: %s" in the
// system log) and from then on runs only the emergency containers, which it skips otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes/instance_object.h"
#include "classes/persistent_list.h"
#include "playlist/action_list.h"
#include "services/services.h"

namespace tarvok {

class TActionList : public TBaseActionList {
  TARVOK_CLASS_ATTRIBUTES(TActionList, ClassIDAttribute("ActionList"))
  TARVOK_SERIALIZABLE(TActionList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IActionList::IID, IAction::IID)
 public:
  // Owns its actions: they share the list's lock.
  explicit TActionList(const TRef<IInstanceData>& iInstance) : TBaseActionList(iInstance, true) {}

  // IActionList
  TRef<IAction> GetItem(int iIndex) override;
  // Under the list's read lock for the whole run. Imported actions nobody has accepted do not run
  // (ActionListMayRun).
  void Execute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override;
  // Queues a copy on the instance's asynchronous queue; an empty list queues nothing. Later edits of
  // this list do not reach the copy.
  void ExecuteAsync(int32_t iDefaultPlaylist, int32_t iTimeOffset) override;

 protected:
  // An "Action" element names its class in "Class"; any other element name is the class itself.
  // Two renamed classes of older files are mapped to their present identifiers.
  std::string DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) override;
  // Always copies: an owning list that took over another list's actions would take their lock too.
  void AssignItems(TSerializableObject& iSource, bool iCopy) override;

 private:
  static void DeclareFields(TFieldDeclarations<TActionList>& f) { f.NodeName("ActionList"); }
};

// The work item of ExecuteAsync: the copy of a list with the values of the call.
class TActionRunner : public TInstanceObject, public virtual IRunnable {
  TARVOK_CLASS_ATTRIBUTES(TActionRunner, ClassIDAttribute("ActionRunner"))
 public:
  TActionRunner(const TRef<IInstanceData>& iInstance, int32_t iTimeOffset, int32_t iDefaultPlaylist,
                const TRef<IActionList>& iActionList)
      : TInstanceObject(iInstance),
        fActionList(iActionList),
        fDefaultPlaylist(iDefaultPlaylist),
        fTimeOffset(iTimeOffset) {}

  // The list's Execute; whatever escapes it goes to the system log, never to the queue's thread.
  void Run() override;

 private:
  const TRef<IActionList> fActionList;
  const int32_t fDefaultPlaylist;
  const int32_t fTimeOffset;
};

// Runs iList's Execute on the calling thread, as a person's explicit "run now" does, and gives what
// failed in that run: "caption: error" for every action that failed in an action list running on
// this thread meanwhile (nested lists too), then the error of a list that raised itself. The
// failures still reach the system log as in every run; an empty result means nothing failed.
std::vector<std::string> ExecuteReportingFailures(const TRef<IActionList>& iList, int32_t iDefaultPlaylist,
                                                  int32_t iTimeOffset);

}  // namespace tarvok
