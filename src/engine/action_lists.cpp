// The running action list: the emergency rule, logging of failed actions, asynchronous runs over a
// copy, and the element forms of older action files.
#include "engine/action_lists.h"

#include <exception>
#include <vector>

#include "classes/log_hooks.h"
#include "classes/sxml.h"
#include "engine/actions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/bug_report.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

void LogError(const TRef<ITarvokInstance>& iInstance, const std::string& iText) {
  if (TRef<ILogger> logger = iInstance ? iInstance->GetLogger() : nullptr)
    logger->SystemLog(lcError, iText);
  else
    SystemLog(lcError, iText);
}

// The failures of the run that ExecuteReportingFailures watches on this thread; null otherwise.
thread_local std::vector<std::string>* tReportedFailures = nullptr;

}  // namespace

TRef<IAction> TActionList::GetItem(int iIndex) { return Supports<IAction>(GetPersistentListItem(iIndex)); }

void TActionList::Execute(int32_t iDefaultPlaylist, int32_t iTimeOffset) {
  if (!ActionListMayRun(fInstance, TRef<IActionList>(this), Tr("The actions"))) return;
  TListReadLock lock(this);
  // The run walks what the list held when it began, whatever an action does to the list.
  std::vector<TRef<IAction>> actions;
  actions.reserve(Count());
  for (int i = 0; i < Count(); ++i)
    if (TRef<IAction> action = Supports<IAction>(Entry(i).Item)) actions.push_back(std::move(action));
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  bool emergency = false;
  for (const TRef<IAction>& action : actions) {
    if ((Supports<IEmergencyAction>(action) != nullptr) != emergency) continue;
    std::string error;
    try {
      action->Execute(iDefaultPlaylist, iTimeOffset);
      continue;
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = Tr("Unknown error");
    }
    LogError(instance, Format(Tr("Error executing action %s: %s"), action->GetCaption().c_str(), error.c_str()));
    if (tReportedFailures) tReportedFailures->push_back(action->GetCaption() + ": " + error);
    SaveBugReport(instance);
    emergency = true;
  }
}

void TActionList::ExecuteAsync(int32_t iDefaultPlaylist, int32_t iTimeOffset) {
  if (!ActionListMayRun(fInstance, TRef<IActionList>(this), Tr("The actions"))) return;
  TRef<IActionList> clone;
  {
    TListReadLock lock(this);
    if (Count() == 0) return;
    clone = Supports<IActionList>(Clone());
  }
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) {
    // Only a full instance has the queue; a caller in the middle of starting an item must not fail.
    LogError(nullptr, Tr("Actions cannot run asynchronously without an instance"));
    return;
  }
  instance->ExecuteAsync(MakeRef<TActionRunner>(fInstance, iTimeOffset, iDefaultPlaylist, clone));
}

std::string TActionList::DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) {
  const std::string name = iNode->GetNodeName();
  const std::string classID = name == "Action" ? iNode->GetAttribute("Class") : name;
  if (classID == "EncoderLiveFeedDisable") return "EncoderMicInputDisable";
  if (classID == "EncoderLiveFeedEnable") return "EncoderMicInputEnable";
  return classID;
}

void TActionList::AssignItems(TSerializableObject& iSource, bool) { TBaseActionList::AssignItems(iSource, true); }

void TActionRunner::Run() {
  try {
    fActionList->Execute(fDefaultPlaylist, fTimeOffset);
  } catch (const std::exception& e) {
    LogError(Supports<ITarvokInstance>(fInstance), e.what());
  } catch (...) {
    LogError(Supports<ITarvokInstance>(fInstance), Tr("Unknown error"));
  }
}

std::vector<std::string> ExecuteReportingFailures(const TRef<IActionList>& iList, int32_t iDefaultPlaylist,
                                                  int32_t iTimeOffset) {
  std::vector<std::string> failures;
  std::vector<std::string>* outer = tReportedFailures;
  tReportedFailures = &failures;
  try {
    iList->Execute(iDefaultPlaylist, iTimeOffset);
  } catch (const std::exception& e) {
    failures.emplace_back(e.what());
  } catch (...) {
    failures.push_back(Tr("Unknown error"));
  }
  tReportedFailures = outer;
  // A run inside a watched run reports to both.
  if (outer) outer->insert(outer->end(), failures.begin(), failures.end());
  return failures;
}

}  // namespace tarvok
