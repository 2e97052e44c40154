// Configuration objects: configurable items that are switched on and off while the system runs and
// exchange their settings as configuration value lists, and the lists that hold, start, stop, save
// and rebuild them from numbered configuration sections.
//
// How a configurable class is declared (its settings are stored fields; a field whose change bits
// include cdCORestartCritical restarts a running object when it is set through SetField or a setter
// that adds the bit):
//
//   class IRemote : public virtual IConfigObject { ... IID ... };
//
//   class TSerialRemote : public TConfigObject, public virtual IRemote {
//     TARVOK_CLASS_ATTRIBUTES(TSerialRemote, ClassIDAttribute("Serial"), ClassDescriptionAttribute("Serial remote"))
//     TARVOK_SERIALIZABLE(TSerialRemote, TConfigObject)
//    public:
//     using TConfigObject::TConfigObject;
//     void SetPort(const std::string& iValue) { SetValueDetails(fPort, iValue, cdCOGeneral | cdCORestartCritical); }
//    protected:
//     void DoActivate() override { OpenPort(fPort); }     // an error here is logged, the flag stays off
//     void DoDeactivate() override { ClosePort(); }
//     std::string DoGetCaption() override { return "Serial " + fPort; }
//    private:
//     static void DeclareFields(TFieldDeclarations<TSerialRemote>& f) {
//       f.String("Port", &TSerialRemote::fPort, "COM1").Change(cdCOGeneral | cdCORestartCritical);
//     }
//     std::string fPort;
//   };
//   factory->RegisterClass(IRemote::IID, CreateAdapter<TSerialRemote>(), 0);
//
// The object runs while it is both enabled and active: SetEnabled/SetActive call DoActivate and
// DoDeactivate on the transitions. A list of such objects (a TConfigObjectList subclass naming its
// GUIDs with TARVOK_PERSISTENT_LIST_GUIDS) is rebuilt from the store and activated:
//
//   list->SetConfig(config->ReadMultiSectionValues(ccRemote, "Remote"));   // "Type" picks the class
//   list->SetActive(true);                                                 // starts the enabled ones
//   config->WriteMultiSectionValues(ccRemote, "Remote", list->GetConfig());
//
// A value set that cannot be loaded (a "Type" this build lacks, a missing "Type", a failing object)
// is logged and kept as it was read: GetConfig gives it back unchanged at its place, so saving the
// list never deletes settings the running build did not understand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "classes/config_values.h"
#include "classes/persistent_list.h"

namespace tarvok {

// Change bits of configuration objects.
inline constexpr uint32_t cdCOGeneral = 0x01;          // a setting changed
inline constexpr uint32_t cdCOStatus = 0x02;           // Enabled or Active changed
inline constexpr uint32_t cdCORestartCritical = 0x04;  // takes effect only after a restart

class IConfigObject : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9A3F1C52-6E8B-4D07-B1A4-2C5E7D9F0B36}");
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool iValue) = 0;
  virtual bool GetActive() = 0;
  virtual void SetActive(bool iValue) = 0;
  // A new value list: one line per stored setting.
  virtual TRef<IConfigValues> GetConfig() = 0;
  // Sets the settings from the values; it neither starts nor stops the object.
  virtual void SetConfig(const TRef<IConfigValues>& iConfig) = 0;
  virtual std::string GetCaption() = 0;
};

class TConfigObject : public TPersistentListItem, public virtual IConfigObject {
  TARVOK_CLASS_ATTRIBUTES(TConfigObject, ClassIDAttribute("ConfigObject"))
  TARVOK_SERIALIZABLE(TConfigObject, TPersistentListItem)
 public:
  explicit TConfigObject(const TRef<IInstanceData>& iInstance);
  // Stops a running object before anything of it goes.
  void BeforeDestruction() override;

  bool GetEnabled() override;
  void SetEnabled(bool iValue) override;
  bool GetActive() override;
  void SetActive(bool iValue) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;
  std::string GetCaption() override;

 protected:
  // Restarts a running object whose finished update carries cdCORestartCritical.
  void IncUpdateState() override;
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;
  TRef<IPersistentObject> DoSave(uint32_t iFilter) override;
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;

  // One line per stored scalar, enumeration and set field, in table order. Classes with string
  // lists, maps or nested objects add them here and in DoSetConfig.
  virtual TRef<IConfigValues> DoGetConfig();
  // Fields are written directly, without change bits; a missing key leaves its field as it is,
  // except an enumeration, which then takes its default.
  virtual void DoSetConfig(const TRef<IConfigValues>& iConfig);
  // Start and stop the object's work; run inside the update that changed the flag.
  virtual void DoActivate() {}
  virtual void DoDeactivate() {}
  // The class description here.
  virtual std::string DoGetCaption();

  // Unlocked.
  bool Running() const { return fEnabled && fActive; }

  bool fEnabled = true;
  bool fActive = false;

 private:
  static void DeclareFields(TFieldDeclarations<TConfigObject>& f) {
    f.OnOff("Enabled", &TConfigObject::fEnabled, true).Change(cdCOGeneral);
  }
  void ChangeFlag(bool TConfigObject::*iFlag, bool iValue);
  void ReportActivationError(const std::string& iMessage);
};

class IConfigObjectList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4E7B2D90-C15A-4F63-8D2E-A07B3C9E5F14}");
  virtual bool GetActive() = 0;
  virtual void SetActive(bool iValue) = 0;
  // One value set per object in list order, "Type=<class ID>" first.
  virtual TRef<IConfigValuesList> GetConfig() = 0;
  // Rebuilds the list from value sets, one object per set (see the top of this file).
  virtual void SetConfig(const TRef<IConfigValuesList>& iConfig) = 0;
};

class TConfigObjectList : public TPersistentList, public virtual IConfigObjectList {
  TARVOK_CLASS_ATTRIBUTES(TConfigObjectList, ClassIDAttribute("ConfigObjectList"))
  TARVOK_SERIALIZABLE(TConfigObjectList, TPersistentList)
 public:
  // The list owns its objects (they share its lock).
  explicit TConfigObjectList(const TRef<IInstanceData>& iInstance);
  struct TPassive {};
  // A passive list never starts or stops its objects: copies and lists for editing.
  TConfigObjectList(const TRef<IInstanceData>& iInstance, TPassive);

  TRef<IConfigObject> GetItem(int iIndex);
  bool IsPassive() const { return fPassive; }

  bool GetActive() override;
  void SetActive(bool iValue) override;
  TRef<IConfigValuesList> GetConfig() override;
  void SetConfig(const TRef<IConfigValuesList>& iConfig) override;
  // A passive list of the same class.
  TRef<IBaseList> CreateEmpty() override;

  // The value sets kept unloaded by the last SetConfig, with the place each had.
  std::vector<std::pair<int, TRef<IConfigValues>>> GetUnloadedConfig();

 protected:
  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) override;
  void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                    int iIndex) override;
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;
  // Unlocked.
  TRef<IConfigObject> InternalGetItem(int iIndex);
  // With iOwnsObjects false the objects keep locks of their own.
  TConfigObjectList(const TRef<IInstanceData>& iInstance, bool iOwnsObjects);

  bool fPassive = false;
  bool fActive = false;

 private:
  // The object for one value set; raises what makes the set unloadable.
  TRef<IConfigObject> CreateFromConfig(const std::vector<TRef<IFactoryClass>>& iClasses,
                                       const TRef<IConfigValues>& iValues, const std::string& iType);

  std::vector<std::pair<int, TRef<IConfigValues>>> fUnloaded;
};

}  // namespace tarvok
