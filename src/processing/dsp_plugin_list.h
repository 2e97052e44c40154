// DSP plug-in chains: ordered lists of plug-ins attached as a whole to one channel of the audio
// layer (plug-in i at priority -3 × i, the chain's meters at 1 and -999), real-time chains on running
// channels and file chains that also run offline over whole file data.
//
// An owner keeps its chain's configuration as numbered sections that begin with "Type":
//
//   TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(instance);
//   chain->SetConfig(config->ReadMultiSectionValues("encoder", "MasterDSPPlugin"));
//   chain->Attach(mixerChannel);          // every plug-in in order, failures logged and skipped
//   ...
//   config->WriteMultiSectionValues("encoder", "MasterDSPPlugin", chain->GetConfig());
//   chain->Detach();
#pragma once

#include <cstdint>

#include "processing/dsp_interfaces.h"

namespace tarvok {

class TBaseBassDSPPluginList : public TConfigObjectList, public virtual IBassDSPPluginList {
  TARVOK_CLASS_ATTRIBUTES(TBaseBassDSPPluginList, ClassIDAttribute("BaseBassDSPPluginList"))
  TARVOK_SERIALIZABLE(TBaseBassDSPPluginList, TConfigObjectList)
  TARVOK_PERSISTENT_LIST_GUIDS(IBassDSPPluginList::IID, IBassDSPPlugin::IID)
 public:
  // An active list. Owners pass false: each plug-in keeps a lock of its own, taken after the chain's.
  explicit TBaseBassDSPPluginList(const TRef<IInstanceData>& iInstance, bool iOwnsObjects = false);

  // The plug-ins are attached at the end of the update that changed the channel.
  void Attach(uint32_t iChannel) override;
  void Detach() override;
  TRef<ILevelInfo> GetLevelBefore() override;
  TRef<ILevelInfo> GetLevelAfter() override;
  uint32_t GetChannel() { return GetValue(fChannel); }

 protected:
  // Attaches every plug-in in order after a change of the content or the channel (not in a
  // passive list); one that fails is logged and the rest are still attached.
  void IncUpdateState() override;
  // A plug-in that leaves the list is detached.
  void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                    int iIndex) override;

  uint32_t fChannel = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseBassDSPPluginList>& f) { f.NodeName("DSPPlugins"); }
};

class TBassStreamDSPPluginList : public TBaseBassDSPPluginList, public virtual IBassStreamDSPPluginList {
  TARVOK_CLASS_ATTRIBUTES(TBassStreamDSPPluginList, ClassIDAttribute("BassStreamDSPPluginList"))
  TARVOK_SERIALIZABLE(TBassStreamDSPPluginList, TBaseBassDSPPluginList)
  TARVOK_PERSISTENT_LIST_GUIDS(IBassStreamDSPPluginList::IID, IBassStreamDSPPlugin::IID)
 public:
  using TBaseBassDSPPluginList::TBaseBassDSPPluginList;
  TRef<IBassStreamDSPPlugin> GetItem(int32_t iIndex) override;

 private:
  static void DeclareFields(TFieldDeclarations<TBassStreamDSPPluginList>& f) { f.NodeName("StreamDSPPlugins"); }
};

class TBassFileDSPPluginList : public TBaseBassDSPPluginList, public virtual IBassFileDSPPluginList {
  TARVOK_CLASS_ATTRIBUTES(TBassFileDSPPluginList, ClassIDAttribute("BassFileDSPPluginList"))
  TARVOK_SERIALIZABLE(TBassFileDSPPluginList, TBaseBassDSPPluginList)
  TARVOK_PERSISTENT_LIST_GUIDS(IBassFileDSPPluginList::IID, IBassFileDSPPlugin::IID)
 public:
  using TBaseBassDSPPluginList::TBaseBassDSPPluginList;
  TRef<IBassFileDSPPlugin> GetItem(int32_t iIndex) override;

  // Clones the enabled plug-ins under the read lock and runs them in stages, each starting at a
  // plug-in that needs preprocessing (enabled or not). Each stage decodes the previous result as
  // float samples, runs its measuring pass first when its first plug-in needs one, and keeps its
  // output in memory as a WAV file of 32-bit floats; a stage's input is let go once it is done.
  TRef<IFileData> ProcessFile(const TRef<IFileData>& iFile, const TRef<IProgressIndicator>& iProgressIndicator) override;

 private:
  static void DeclareFields(TFieldDeclarations<TBassFileDSPPluginList>& f) { f.NodeName("FileDSPPlugins"); }
};

}  // namespace tarvok
