// The device assignment tree: logical outputs and inputs resolved to the devices of the instance's
// lists through the stored assignment, each node's default and the system default.
//
//   auto config = MakeRef<TAudioDeviceConfig>(instance, playbackList, recordList, regionNames, store);
//   config->AddNode(TAudioDeviceType::adtPlayback, "Player0_0", "Default", "Playlist 1\\Player 1",
//                   IPlaybackDevice::IID, true);            // also Player0_0_Region1, ...
//   config->GetPlaybackDevice("Player0_0");                  // cached; UpdateDevices after list changes
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "classes/config_values.h"
#include "classes/update_object.h"
#include "services/services.h"

namespace tarvok {

class IConfiguration;

class TAudioDeviceConfig : public TUpdateObject, public virtual IAudioDeviceConfig {
  TARVOK_CLASS_ATTRIBUTES(TAudioDeviceConfig, ClassIDAttribute("AudioDeviceConfig"))
 public:
  // Reads the sections "Playback" and "Recording" of category "devices" from iConfig (when given),
  // adds the default nodes and resolves them. iRegionNames: the instance's regions, entry 0 the
  // main one; the others get region nodes.
  TAudioDeviceConfig(const TRef<IInstanceData>& iInstance, const TRef<IPlaybackDeviceList>& iPlaybackDevices,
                     const TRef<IRecordDeviceList>& iRecordDevices, std::vector<std::string> iRegionNames,
                     IConfiguration* iConfig);
  ~TAudioDeviceConfig() override;

  void AddNode(TAudioDeviceType iType, const std::string& iID, const std::string& iDefaultID,
               const std::string& iReadablePath, const TGUID& iFilterGUID, bool iAutoAddRegions) override;
  void SetRefusedDeviceClass(TAudioDeviceType iType, const std::string& iID, const std::string& iDeviceClass) override;
  void DeleteNodesByPrefix(TAudioDeviceType iType, const std::string& iPrefix) override;
  int32_t GetNodeCount() override;
  TAudioDeviceNodeInfo GetNode(int32_t iIndex) override;
  TRef<IStrings> GetAssignment(TAudioDeviceType iType) override;
  void SetAssignment(TAudioDeviceType iType, const TRef<IStrings>& iValues) override;
  void SetSingleAssignment(TAudioDeviceType iType, const std::string& iNodeID, const std::string& iDeviceID) override;
  TRef<IAudioDevice> GetDefaultDevice(TAudioDeviceType iType) override;
  TRef<INoAudioDevice> GetNoAudioDevice(TAudioDeviceType iType) override;
  void UpdateDevices() override;
  TRef<IAudioDevice> GetAudioDevice(TAudioDeviceType iType, const std::string& iID) override;
  TRef<IPlaybackDevice> GetPlaybackDevice(const std::string& iID) override;
  TRef<IPlaybackDeviceList> GetRegionDevices(const std::string& iID) override;
  TRef<IRecordDevice> GetRecordDevice(const std::string& iID) override;
  int64_t GetGeneration() override { return GetValue(fGeneration); }

 protected:
  // The end of a changing update: the cache is rebuilt before observers hear of the change.
  void IncUpdateState() override;
  // The change bits and the generation.
  void NotifyChange() override;

 private:
  struct TNode {
    TAudioDeviceNodeInfo Info;
    bool CacheValid = false;
    bool Resolving = false;  // on the chain being resolved now
    TRef<IAudioDevice> CacheDevice;
  };

  IAudioDeviceList* List(TAudioDeviceType iType) const;
  TRef<IConfigValues>& Assignment(TAudioDeviceType iType);
  // The node of the type and identifier, or null.
  TNode* FindNode(TAudioDeviceType iType, const std::string& iID);
  void Rebuild();
  TRef<IAudioDevice> Resolve(TNode& iNode, std::vector<const TNode*>& ioChain, const TRef<IAudioDevice> iDefaults[2]);
  // Warns once per node and missing identifier; forgets the node once its device is back.
  void NoteMissing(const TNode& iNode, const std::string& iMissingID, const TRef<IAudioDevice>& iUsed);
  void NoteFound(const TNode& iNode);
  void NoteRefused(const TNode& iNode, const std::string& iRefusedID);

  TRef<IPlaybackDeviceList> fPlaybackDevices;
  TRef<IRecordDeviceList> fRecordDevices;
  std::vector<std::string> fRegionNames;
  std::vector<std::unique_ptr<TNode>> fNodes;
  TRef<IConfigValues> fAssignment[2];
  int64_t fGeneration = 0;
  // Node key -> the missing device already reported for it.
  std::map<std::string, std::string> fReportedMissing;
  std::set<std::string> fReportedLoops;
  // Node key -> the refused device already reported for it.
  std::map<std::string, std::string> fReportedRefused;
};

}  // namespace tarvok
