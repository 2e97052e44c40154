// The action list an item gets when no engine has registered its own (it stores actions and
// refuses to run them), and the standard action lists' files.
#include "playlist/action_list.h"

#include <filesystem>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/sxml.h"
#include "classes/instance_data.h"
#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

class TStoringActionList : public TBaseActionList {
  TARVOK_CLASS_ATTRIBUTES(TStoringActionList, ClassIDAttribute("ActionList"))
  TARVOK_SERIALIZABLE(TStoringActionList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IActionList::IID, IAction::IID)
 public:
  // Owns its actions, as the engine's lists do: they share the list's lock, and so its owner's.
  explicit TStoringActionList(const TRef<IInstanceData>& iInstance) : TBaseActionList(iInstance, true) {}

  // An entry that offers no IAction comes out as null, which is why ActionCaptions tests each
  // item.
  TRef<IAction> GetItem(int iIndex) override { return Supports<IAction>(GetPersistentListItem(iIndex)); }
  void Execute(int32_t, int32_t) override { RefuseToRun(); }
  void ExecuteAsync(int32_t, int32_t) override { RefuseToRun(); }

 private:
  static void DeclareFields(TFieldDeclarations<TStoringActionList>& f) { f.NodeName("ActionList"); }
  // Running is the engine's business; an empty list has nothing to run.
  void RefuseToRun() {
    // Owners may call Execute on an empty list without a check; from one action on, the call
    // throws.
    if (GetCount() > 0) throw EMessage(Tr("Actions cannot run without the engine"));
  }
};

}  // namespace

// ---- accepting imported actions ---------------------------------------------------------------------

void TBaseActionList::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TPersistentList::DoLoadFromXML(iXML);
  // Only the exact text "false" withholds acceptance, so a list saved without the mark loads as
  // accepted. The field is set on each load, so an earlier state does not linger.
  fAccepted = iXML->GetAttribute("Accepted") != "false";
}

void TBaseActionList::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TPersistentList::DoSaveXMLData(iElement, iFilter);
  // Written only for the exception; loading relies on a missing attribute meaning accepted.
  if (!fAccepted) iElement->SetAttribute("Accepted", "false");
}

void TBaseActionList::AssignItems(TSerializableObject& iSource, bool iCopy) {
  TPersistentList::AssignItems(iSource, iCopy);
  // The mark travels with the actions, otherwise copying an unaccepted list would make it
  // runnable. A source without IActionAcceptance leaves the mark as it was.
  if (auto* source = InterfaceCast<IActionAcceptance>(&iSource)) fAccepted = source->GetActionsAccepted();
}

bool ImportedActionsAllowed(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  // Without an instance or a configuration the answer is no, the same as the setting's default.
  return config && config->ReadOnOff(ccMain, "FileImport", "AllowImportedActions", false);
}

std::string ActionCaptions(const TRef<IActionList>& iList) {
  std::string captions;
  const int count = iList ? iList->GetCount() : 0;
  for (int i = 0; i < count; ++i)
    if (TRef<IAction> action = iList->GetItem(i)) captions += (captions.empty() ? "" : ", ") + action->GetCaption();
  return captions;
}

// Callers ask this before running a list and must skip the run on false. An empty list passes
// without a warning, and so does one that does not offer IActionAcceptance. The configuration is
// consulted only for a list marked as not accepted.
bool ActionListMayRun(const TRef<IInstanceData>& iInstance, const TRef<IActionList>& iList, const std::string& iOwner) {
  if (!iList || iList->GetCount() == 0) return true;
  const TRef<IActionAcceptance> acceptance = Supports<IActionAcceptance>(iList);
  if (!acceptance || acceptance->GetActionsAccepted() || ImportedActionsAllowed(iInstance)) return true;
  InstanceSystemLog(iInstance, lcWarning,
                    Format(Tr("%s were not run: they came with an imported file and nobody has accepted them yet: %s"),
                           iOwner.c_str(), ActionCaptions(iList).c_str()));
  return false;
}

// The result is never null: without an instance, a factory or a list from that factory, the
// storing list steps in.
TRef<IActionList> CreateActionList(const TRef<IInstanceData>& iInstance) {
  if (IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr)
    if (TRef<IActionList> list = Supports<IActionList>(factory->TryCreateObject(IActionList::IID, 0))) return list;
  return TRef<IActionList>(MakeRef<TStoringActionList>(iInstance).Get());
}

// ---- standard action lists ------------------------------------------------------------------------

std::string GetStandardActionListFilename(const TRef<ITarvokInstance>& iInstance, TStandardActionList iList) {
  // iInstance must not be null here. The enum's key followed by "Actions.qza" names the file in
  // the "config" folder under the root folder.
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

void LogWarning(const TRef<ITarvokInstance>& iInstance, const std::string& iText) {
  // Without an instance or its logger the warning goes to the global log instead of being lost.
  if (TRef<ILogger> logger = iInstance ? iInstance->GetLogger() : nullptr)
    logger->SystemLog(lcWarning, iText);
  else
    SystemLog(lcWarning, iText);
}

}  // namespace

// A missing file gives a fresh list and no warning. A failed load is logged and the list is still
// returned, so the caller cannot tell the failure from the result; SaveStandardActionList
// therefore tests the file again itself.
TRef<IActionList> LoadStandardActionList(const TRef<ITarvokInstance>& iInstance, TStandardActionList iList) {
  TRef<IActionList> list = CreateActionList(iInstance);
  const std::string filename = GetStandardActionListFilename(iInstance, iList);
  if (FileExists(filename)) {
    try {
      list->LoadFromFile(filename);
    } catch (const std::exception& e) {
      LogWarning(iInstance, Format(Tr("Error loading %s: %s"), filename.c_str(), e.what()));
    }
  }
  return list;
}

void SaveStandardActionList(const TRef<ITarvokInstance>& iInstance, TStandardActionList iList,
                            const TRef<IActionList>& iActionList, bool iReplaceUnreadable) {
  const std::string filename = GetStandardActionListFilename(iInstance, iList);
  if (!iReplaceUnreadable && FileExists(filename)) {
    try {
      // A trial load into a throwaway list, made only to see whether the file can be read. A
      // failure stops the save before the file is touched, so actions that could not be loaded are
      // not replaced by the caller's list. With iReplaceUnreadable the trial is skipped.
      CreateActionList(iInstance)->LoadFromFile(filename);
    } catch (const std::exception& e) {
      throw EMessage(Format(Tr("%s cannot be read (%s); it is not overwritten unless that is confirmed"),
                            filename.c_str(), e.what()));
    }
  }
  iActionList->SaveToFile(filename);
}

}  // namespace tarvok
