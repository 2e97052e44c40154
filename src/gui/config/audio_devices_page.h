// The "Audio Devices" page: every node of the device configuration (players, PFL outputs, cartwall,
// encoder inputs...) as a tree by its readable path, with the device each node plays through. A
// node without an assignment of its own shows the device it inherits (from the node it defaults
// to, the silent device or the system default) in grey italics. Selecting a node opens its device
// cell: "(not set)" and the devices of the node's type that fit it.
//
//   auto* page = MakeForm<TAudioDevicesConfigPageForm>(owner, false, instance);
//   page->SetAssignment(TAudioDeviceType::adtPlayback, "Player0_0", "BASS:2");
//   page->Save();              // the device configuration takes both assignment lists
//   page->SavePermanently();   // "devices" [Playback] and [Recording], each as a whole section
//
// The page follows the device configuration: when its node list changes (the utility's player
// counts) the tree is rebuilt. GUI thread only.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/base/config_dialog.h"
#include "services/services.h"

class QAbstractItemModel;
class QTreeView;

namespace tarvok::gui {

struct TDeviceNode {
  TAudioDeviceType DeviceType = TAudioDeviceType::adtPlayback;
  std::string ID;
  std::string DefaultID;
  std::string ReadablePath;
  TGUID FilterGUID;
  bool CacheValid = false;
  std::string CacheDeviceID;
  std::string CacheDeviceName;
  bool CacheDeviceInherited = false;
  // Devices of this class are not offered (a node that feeds the device itself).
  std::string RefusedDeviceClass;
};

// What resolving the nodes reads: per device type (adtPlayback 0, adtRecording 1) the assignment
// list, the devices, and the default and silent devices as the device configuration gives them.
struct TDeviceResolveContext {
  std::array<TRef<IStrings>, 2> Assignment;
  std::array<TRef<IAudioDeviceList>, 2> Devices;
  std::array<TRef<IAudioDevice>, 2> DefaultDevice;
  std::array<TRef<IAudioDevice>, 2> NoAudioDevice;
  // Called once for each cycle of default references met, with the nodes on it ("A -> B -> A").
  std::function<void(const std::string&)> OnCycle;
};

// Resolves the device of every node whose cache is not valid: its own assignment when that names an
// existing device; else inherited from "NOAUDIO" (the silent device), from the node of the same
// type it names, or from the system default (empty, "Default" or an unknown identifier). A node met
// again while its own default chain is followed resolves as "Default", and the cycle is reported.
void ResolveDeviceNodes(std::vector<TDeviceNode>& ioNodes, const TDeviceResolveContext& iContext);

// Whether a device offers the interface a node asks for (a null GUID asks nothing).
bool DeviceFitsFilter(const TRef<IAudioDevice>& iDevice, const TGUID& iFilter);

class TDeviceTreeModel;
class TDeviceConfigEditLink;

class TAudioDevicesConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TAudioDevicesConfigPageForm, ClassIDAttribute("AudioDevicesConfigPage"))

 public:
  TAudioDevicesConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  ~TAudioDevicesConfigPageForm() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  static std::string GetPath();
  // Ends an open edit; the device configuration takes the playback, then the record assignment.
  void Save() override;
  // "devices"/"Playback" and "devices"/"Recording" := the two assignment lists.
  void SavePermanently() override;

  std::string GetAssignment(TAudioDeviceType iType, const std::string& iNodeID) const;
  // An empty device identifier removes the node's entry; every node is resolved again.
  void SetAssignment(TAudioDeviceType iType, const std::string& iNodeID, const std::string& iDeviceID);
  TRef<IAudioDeviceList> GetDeviceList(TAudioDeviceType iType) const;
  TDeviceNode GetDeviceNode(int iIndex) const { return fDeviceNodes.at(static_cast<size_t>(iIndex)); }
  int DeviceNodeCount() const { return static_cast<int>(fDeviceNodes.size()); }

  void RebuildTree();
  void ResolveAllDevices();

  QTreeView* Tree() const { return vstConfig; }
  QAbstractItemModel* Model() const;
  // How often the tree was built.
  int RebuildCount() const { return fRebuildCount; }

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  static size_t TypeIndex(TAudioDeviceType iType) { return iType == TAudioDeviceType::adtPlayback ? 0 : 1; }

  TRef<IAudioDeviceConfig> fDeviceConfig;
  std::vector<TDeviceNode> fDeviceNodes;
  std::array<TRef<IStrings>, 2> fAssignment;
  std::array<TRef<IAudioDeviceList>, 2> fDeviceList;
  int fRebuildCount = 0;
  bool fObserving = false;

  QTreeView* vstConfig = nullptr;
  TDeviceTreeModel* fModel = nullptr;
  TDeviceConfigEditLink* fEditLink = nullptr;
};

}  // namespace tarvok::gui
