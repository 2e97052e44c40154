// The module base and the lookup of modules in the instance's list.
#include "services/module.h"

#include <mutex>
#include <utility>
#include <vector>

#include "classes/factory.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/service_lists.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// Supplies the defaults a module inherits, finds a module in an instance's list by a predicate,
// and keeps two process-wide tables of callbacks filed under module identifiers. The identifier is
// cut out of the class name, so renaming a class changes it. Callbacks must be added before the
// matching run function is called, as each run works on a copy of the entries present at that
// moment.
std::string TBaseModule::GetID() {
  const std::string name = ClassName();
  TTarvokRegExpr expr("^T(.*)Module");
  if (!expr.Exec(name)) throw EMessage(Format(Tr("Cannot determine module ID: %s"), name.c_str()));
  return expr.GetMatch(1);
}

std::string TBaseModule::GetDescription() { return GetID(); }

std::string TBaseModule::GetAuthor() { return "The Tarvok developers"; }

std::string TBaseModule::GetVersion() { return Tr("built-in"); }

TRef<IStrings> TBaseModule::GetCommandList() { return NewStrings(); }

// The instance keeps its modules; without this the two would keep each other alive.
void TBaseModule::Finalize() { fInstance = nullptr; }

IFactory* TBaseModule::Factory() {
  // Finalize clears fInstance, so a later call ends in the exception below, not in a null
  // dereference.
  IFactory* factory = fInstance ? fInstance->GetFactory() : nullptr;
  if (!factory) throw EMessage(Format(Tr("Module %s has no class factory"), GetID().c_str()));
  return factory;
}

TRef<IModule> FindModuleIf(const TRef<ITarvokInstance>& iInstance, const std::function<bool(IModule*)>& iAccepts,
                           bool iRaise) {
  if (TRef<IModuleList> modules = iInstance ? iInstance->GetModules() : nullptr) {
    // The count is taken once, so the walk does not reach modules appended meanwhile; a null item
    // is passed over.
    const int count = modules->GetCount();
    for (int i = 0; i < count; ++i) {
      TRef<IModule> module = modules->GetItem(i);
      if (module && iAccepts(module.Get())) return module;
    }
  }
  // A null instance or a missing module list also arrives here and counts as no match.
  if (iRaise) throw EMessage("Module not found");
  return nullptr;
}

namespace {

// Guards both tables, the registrations and the command lists.
std::mutex gModuleRegistrationsMutex;
std::vector<std::pair<std::string, TModuleRegistration>>& ModuleRegistrations() {
  // Built on first use, so static objects elsewhere can register before main, whatever the
  // initialization order.
  static std::vector<std::pair<std::string, TModuleRegistration>> registrations;
  return registrations;
}

}  // namespace

void AddModuleRegistration(const std::string& iModuleID, TModuleRegistration iRegistration) {
  std::lock_guard lock(gModuleRegistrationsMutex);
  // Only the same pair is a duplicate: one function may be filed under several identifiers.
  for (const auto& entry : ModuleRegistrations())
    if (entry.first == iModuleID && entry.second == iRegistration) return;
  ModuleRegistrations().emplace_back(iModuleID, iRegistration);
}

void RunModuleRegistrations(const std::string& iModuleID, IFactory& iFactory) {
  // Copied under the lock and called after its release, so a registration may itself call
  // AddModuleRegistration without deadlock; what it adds waits for the next run.
  std::vector<TModuleRegistration> run;
  {
    std::lock_guard lock(gModuleRegistrationsMutex);
    for (const auto& entry : ModuleRegistrations())
      if (entry.first == iModuleID) run.push_back(entry.second);
  }
  for (TModuleRegistration registration : run) registration(iFactory);
}

namespace {

std::vector<std::pair<std::string, TModuleCommandList>>& ModuleCommandLists() {
  static std::vector<std::pair<std::string, TModuleCommandList>> lists;
  return lists;
}

}  // namespace

void AddModuleCommandList(const std::string& iModuleID, TModuleCommandList iCommands) {
  std::lock_guard lock(gModuleRegistrationsMutex);
  for (const auto& entry : ModuleCommandLists())
    if (entry.first == iModuleID && entry.second == iCommands) return;
  ModuleCommandLists().emplace_back(iModuleID, iCommands);
}

void RunModuleCommandLists(const std::string& iModuleID, IEngineInfo& iInfo, IStrings& ioList) {
  std::vector<TModuleCommandList> run;
  {
    std::lock_guard lock(gModuleRegistrationsMutex);
    // An identifier without entries leaves run empty and ioList unchanged.
    for (const auto& entry : ModuleCommandLists())
      if (entry.first == iModuleID) run.push_back(entry.second);
  }
  for (TModuleCommandList commands : run) commands(iInfo, ioList);
}

}  // namespace tarvok
