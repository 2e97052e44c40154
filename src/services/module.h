// IModule and TBaseModule: one feature area of the system as the instance loads it, registering the
// area's classes with the factory when it is added and letting go of the instance at the end.
//
//   class TSASModule : public TBaseModule {            // identifier "SAS" from the class name
//    public:
//     using TBaseModule::TBaseModule;
//     void Initialize() override { Factory()->RegisterClass(IRemote::IID, CreateAdapter<TSASRemote>(), 0); }
//   };
//   instance->AddModule(MakeRef<TSASModule>(instance));  // logs "Loading module SAS...", initializes
//
//   TRef<IScriptingModule> scripting = FindModule<IScriptingModule>(instance, false);   // null: none
#pragma once

#include <functional>
#include <string>

#include "classes/strings.h"
#include "classes/update_object.h"

namespace tarvok {

class IEngineInfo;
class IFactory;
class ITarvokInstance;

class IModule : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{41A1FA3D-E334-484B-BD7D-CFDCE75AE31D}");
  virtual std::string GetID() = 0;
  virtual std::string GetDescription() = 0;
  virtual std::string GetAuthor() = 0;
  virtual std::string GetVersion() = 0;
  // The remote-command lines the module owns; a new list that only the caller references.
  virtual TRef<IStrings> GetCommandList() = 0;
  // Registers the module's classes; runs once, right after the instance added the module.
  virtual void Initialize() = 0;
  // Runs once at the end, modules last added first; drops the module's reference to the instance.
  virtual void Finalize() = 0;
};

class TBaseModule : public TUpdateObject, public virtual IModule {
 public:
  using TUpdateObject::TUpdateObject;

  // The class name without its leading "T" and trailing "Module"; raises EMessage "Cannot determine
  // module ID: %s" for a class name of another form.
  std::string GetID() override;
  // The identifier.
  std::string GetDescription() override;
  std::string GetAuthor() override;
  // The translation of "built-in".
  std::string GetVersion() override;
  // A new empty list.
  TRef<IStrings> GetCommandList() override;
  void Initialize() override {}
  void Finalize() override;

 protected:
  // The instance's factory; raises EMessage after Finalize or for an instance without one.
  IFactory* Factory();
};

// The first module of the instance's module list, in list order, that iAccepts; null when none
// does, or EMessage "Module not found" when iRaise is set.
TRef<IModule> FindModuleIf(const TRef<ITarvokInstance>& iInstance, const std::function<bool(IModule*)>& iAccepts,
                           bool iRaise);

// The first module that implements interface I.
template <class I>
TRef<I> FindModule(const TRef<ITarvokInstance>& iInstance, bool iRaise) {
  return Supports<I>(FindModuleIf(iInstance, [](IModule* m) { return dynamic_cast<I*>(m) != nullptr; }, iRaise));
}

// Registrations that a library above a module's own (processing's classes for the audio module, the
// GUI's dialogs) adds to it; the module runs them at the end of its Initialize, in the order they
// were added. Adding the same function for a module twice keeps one.
using TModuleRegistration = void (*)(IFactory& iFactory);
void AddModuleRegistration(const std::string& iModuleID, TModuleRegistration iRegistration);
void RunModuleRegistrations(const std::string& iModuleID, IFactory& iFactory);

// Command lines that a library above a module adds to the module's GetCommandList (the GUI's
// commands for the "CoreGUI" module), for the layout iInfo describes; appended to ioList in the
// order they were added. Adding the same function for a module twice keeps one.
using TModuleCommandList = void (*)(IEngineInfo& iInfo, IStrings& ioList);
void AddModuleCommandList(const std::string& iModuleID, TModuleCommandList iCommands);
void RunModuleCommandLists(const std::string& iModuleID, IEngineInfo& iInfo, IStrings& ioList);

}  // namespace tarvok
