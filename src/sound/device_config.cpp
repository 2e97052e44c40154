// The device assignment tree: nodes, stored assignment, resolution and its cache.
#include "sound/device_config.h"

#include <algorithm>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "sound/device_lists.h"

namespace tarvok {

namespace {

// Region 0 is the main region; the region nodes stop at 255 whatever the instance defines.
constexpr int kMaxRegion = 255;

const char* AssignmentSection(TAudioDeviceType iType) {
  return iType == TAudioDeviceType::adtPlayback ? "Playback" : "Recording";
}

// Also the index into fAssignment and into the pair of system defaults that Rebuild hands to
// Resolve, so all three must keep the same order. Whatever is not playback counts as recording.
int TypeIndex(TAudioDeviceType iType) { return iType == TAudioDeviceType::adtPlayback ? 0 : 1; }

// The type is part of the key because both types may use one identifier: the two "Default" nodes
// become "0:Default" and "1:Default", and a warning noted for one does not silence the other.
std::string NodeKey(TAudioDeviceType iType, const std::string& iID) {
  return std::to_string(TypeIndex(iType)) + ":" + iID;
}

// The first device that is neither silent nor virtual; else the last silent one, else the last
// virtual one; null for none.
TRef<IAudioDevice> SystemDefault(IAudioDeviceList* iList) {
  if (!iList) return nullptr;
  // Held over the whole walk, so that the count and the indexes belong to the same state of the
  // list.
  TReadLock lock(*iList);
  TRef<IAudioDevice> lastSilent, lastVirtual;
  for (int i = 0; i < iList->GetCount(); ++i) {
    TRef<IAudioDevice> device = iList->GetAudioDevice(i);
    if (!device) continue;
    // Asked before the virtual check: a device that supports both interfaces counts as silent and
    // so ranks above the virtual ones.
    if (Supports<INoAudioDevice>(device))
      lastSilent = device;
    else if (Supports<IVirtualAudioDevice>(device))
      lastVirtual = device;
    else
      return device;
  }
  // With a silent and a virtual device and no card the silent one is taken, whichever comes first
  // in the list; with two silent ones it is the later.
  return lastSilent ? lastSilent : lastVirtual;
}

}  // namespace

TAudioDeviceConfig::TAudioDeviceConfig(const TRef<IInstanceData>& iInstance,
                                       const TRef<IPlaybackDeviceList>& iPlaybackDevices,
                                       const TRef<IRecordDeviceList>& iRecordDevices,
                                       std::vector<std::string> iRegionNames, IConfiguration* iConfig)
    : TUpdateObject(iInstance),
      fPlaybackDevices(iPlaybackDevices),
      fRecordDevices(iRecordDevices),
      fRegionNames(std::move(iRegionNames)) {
  fChangeMessage = "AUDIODEVICECONFIG_CHANGE";
  for (TAudioDeviceType type : {TAudioDeviceType::adtPlayback, TAudioDeviceType::adtRecording}) {
    TRef<IConfigValues>& values = Assignment(type);
    // Without a configuration, or when it returns no values for the section, the assignment starts
    // empty but never null: Resolve and the setters use it unchecked.
    values = iConfig ? iConfig->ReadSectionValues(ccDevices, AssignmentSection(type)) : NewConfigValues();
    if (!values) values = NewConfigValues();
  }
  const std::string defaults = Tr("Default devices");
  // One update whose change bits are dropped: nobody observes the tree yet, and one rebuild covers
  // the three nodes.
  BeginUpdate();
  try {
    AddNode(TAudioDeviceType::adtPlayback, "Default", "", defaults + "\\" + Tr("Default playback device"),
            IPlaybackDevice::IID, true);
    AddNode(TAudioDeviceType::adtPlayback, "DefaultPFL", "Default", defaults + "\\" + Tr("Default PFL device"),
            IPlaybackDevice::IID, true);
    AddNode(TAudioDeviceType::adtRecording, "Default", "", defaults + "\\" + Tr("Default record device"),
            IRecordDevice::IID, false);
    // Must come after the last AddNode, as each call sets cdNodes again. With the bits gone the
    // update no longer counts as a change, so the tree is resolved explicitly.
    fChanged = 0;
    Rebuild();
  } catch (...) {
    // Keeps BeginUpdate balanced when adding or resolving throws; the error still reaches the
    // creator.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TAudioDeviceConfig::~TAudioDeviceConfig() = default;

// May be null when the configuration was created without a list of that type; callers check for
// it.
IAudioDeviceList* TAudioDeviceConfig::List(TAudioDeviceType iType) const {
  return iType == TAudioDeviceType::adtPlayback ? static_cast<IAudioDeviceList*>(fPlaybackDevices.Get())
                                                : static_cast<IAudioDeviceList*>(fRecordDevices.Get());
}

TRef<IConfigValues>& TAudioDeviceConfig::Assignment(TAudioDeviceType iType) { return fAssignment[TypeIndex(iType)]; }

// The first match wins, and AddNode does not look for duplicates. The pointer stays good while
// nodes are added, as fNodes holds them by unique_ptr, but not past the deletion of the node.
TAudioDeviceConfig::TNode* TAudioDeviceConfig::FindNode(TAudioDeviceType iType, const std::string& iID) {
  for (const auto& node : fNodes)
    if (node->Info.DeviceType == iType && node->Info.ID == iID) return node.get();
  return nullptr;
}

// With region names {"Main", "North", "South"}, adding "Player0_0" with default "Default" also
// adds "Player0_0_Region1" and "Player0_0_Region2", which default to "Default_Region1" and
// "Default_Region2". Those were added without a default of their own, so they lead on to
// "Default".
void TAudioDeviceConfig::AddNode(TAudioDeviceType iType, const std::string& iID, const std::string& iDefaultID,
                                 const std::string& iReadablePath, const TGUID& iFilterGUID, bool iAutoAddRegions) {
  InUpdate(*this, [&] {
    auto add = [&](const std::string& id, const std::string& defaultID, const std::string& path) {
      auto node = std::make_unique<TNode>();
      node->Info = {iType, id, defaultID, path, iFilterGUID, {}};
      fNodes.push_back(std::move(node));
    };
    add(iID, iDefaultID, iReadablePath);
    if (iAutoAddRegions) {
      // Entry 0 is the main region and gets no node. The cast to int comes before the subtraction,
      // so an empty name list gives -1 and the loop does not run, where size_t would wrap around.
      const int regions = std::min(static_cast<int>(fRegionNames.size()) - 1, kMaxRegion);
      for (int r = 1; r <= regions; ++r) {
        // A region follows the same region of the default node, or else its own main node.
        add(Format("%s_Region%d", iID.c_str(), r),
            iDefaultID.empty() ? iID : Format("%s_Region%d", iDefaultID.c_str(), r),
            Format("%s\\%s", iReadablePath.c_str(), fRegionNames[r].c_str()));
      }
    }
    fChanged |= cdNodes;
  });
}

// Call it after AddNode: an unknown node is ignored. It applies to this one node, not to its
// region nodes, and an empty class lifts the refusal.
void TAudioDeviceConfig::SetRefusedDeviceClass(TAudioDeviceType iType, const std::string& iID,
                                               const std::string& iDeviceClass) {
  InUpdate(*this, [&] {
    if (TNode* node = FindNode(iType, iID)) {
      node->Info.RefusedDeviceClass = iDeviceClass;
      fChanged |= cdNodes;
    }
  });
}

// Nodes of both types go, and the match is on plain text: "Player1" also takes "Player10_0" and
// every region node of either. The stored assignment is left alone, so a node added again under
// the same identifier gets its device back.
void TAudioDeviceConfig::DeleteNodesByPrefix(TAudioDeviceType, const std::string& iPrefix) {
  InUpdate(*this, [&] {
    const size_t before = fNodes.size();
    std::erase_if(fNodes, [&](const std::unique_ptr<TNode>& node) {
      if (node->Info.ID.compare(0, iPrefix.size(), iPrefix) != 0) return false;
      // Forgotten with the node, so that a later node of the same identifier is warned about
      // afresh.
      fReportedMissing.erase(NodeKey(node->Info.DeviceType, node->Info.ID));
      fReportedRefused.erase(NodeKey(node->Info.DeviceType, node->Info.ID));
      return true;
    });
    if (fNodes.size() != before) fChanged |= cdNodes;
  });
}

int32_t TAudioDeviceConfig::GetNodeCount() {
  TReadLock lock(*this);
  return static_cast<int32_t>(fNodes.size());
}

TAudioDeviceNodeInfo TAudioDeviceConfig::GetNode(int32_t iIndex) {
  TReadLock lock(*this);
  if (iIndex < 0 || iIndex >= static_cast<int32_t>(fNodes.size()))
    throw ERangeError(Format(Tr("List index out of bounds (%d)"), iIndex));
  return fNodes[iIndex]->Info;
}

// A copy: changing it has no effect until it is handed to SetAssignment.
TRef<IStrings> TAudioDeviceConfig::GetAssignment(TAudioDeviceType iType) {
  TReadLock lock(*this);
  return Assignment(iType)->Clone();
}

// Replaces the whole assignment of the type; null clears it. The values are copied before the
// update begins, so the caller's list is not kept.
void TAudioDeviceConfig::SetAssignment(TAudioDeviceType iType, const TRef<IStrings>& iValues) {
  TRef<IConfigValues> values = NewConfigValues();
  if (iValues) values->Assign(iValues);
  InUpdate(*this, [&] {
    Assignment(iType) = values;
    fChanged |= cdAssignment;
  });
}

// An empty device identifier makes the node unassigned again: Resolve reads it like a missing
// entry and follows the node's default.
void TAudioDeviceConfig::SetSingleAssignment(TAudioDeviceType iType, const std::string& iNodeID,
                                             const std::string& iDeviceID) {
  InUpdate(*this, [&] {
    Assignment(iType)->WriteString(iNodeID, iDeviceID);
    fChanged |= cdAssignment;
  });
}

TRef<IAudioDevice> TAudioDeviceConfig::GetDefaultDevice(TAudioDeviceType iType) {
  TReadLock lock(*this);
  return SystemDefault(List(iType));
}

// Null when there is no list or no silent device in it. Resolve calls this too, from inside an
// update.
TRef<INoAudioDevice> TAudioDeviceConfig::GetNoAudioDevice(TAudioDeviceType iType) {
  TReadLock lock(*this);
  IAudioDeviceList* list = List(iType);
  if (!list) return nullptr;
  TReadLock listLock(*list);
  for (int i = 0; i < list->GetCount(); ++i)
    if (TRef<INoAudioDevice> device = Supports<INoAudioDevice>(list->GetAudioDevice(i))) return device;
  return nullptr;
}

// For changes in the device lists, which the tree does not follow by itself here. It adds no
// change bit, so it rebuilds directly; the new generation tells that the cache was renewed.
void TAudioDeviceConfig::UpdateDevices() {
  InUpdate(*this, [&] { Rebuild(); });
}

// A known node gives its cached device, even when that is null; only an unknown identifier falls
// back to the system default. Nothing is resolved here, so a read lock is enough.
TRef<IAudioDevice> TAudioDeviceConfig::GetAudioDevice(TAudioDeviceType iType, const std::string& iID) {
  TReadLock lock(*this);
  if (TNode* node = FindNode(iType, iID)) return node->CacheDevice;
  return SystemDefault(List(iType));
}

TRef<IPlaybackDevice> TAudioDeviceConfig::GetPlaybackDevice(const std::string& iID) {
  return Supports<IPlaybackDevice>(GetAudioDevice(TAudioDeviceType::adtPlayback, iID));
}

TRef<IRecordDevice> TAudioDeviceConfig::GetRecordDevice(const std::string& iID) {
  return Supports<IRecordDevice>(GetAudioDevice(TAudioDeviceType::adtRecording, iID));
}

// One device for each region from 1 up, in region order. A node that was added without region
// nodes gets the system default for every region, as GetAudioDevice does not know their
// identifiers.
TRef<IPlaybackDeviceList> TAudioDeviceConfig::GetRegionDevices(const std::string& iID) {
  // Resolved before the list is filled: the configuration's lock comes before a device list's, which
  // it reads to find the system default.
  const int regions = std::min(static_cast<int>(fRegionNames.size()) - 1, kMaxRegion);
  std::vector<TRef<IPlaybackDevice>> devices;
  for (int r = 1; r <= regions; ++r) devices.push_back(GetPlaybackDevice(Format("%s_Region%d", iID.c_str(), r)));
  auto list = MakeRef<TPlaybackDeviceList>(fInstance);
  list->BeginUpdate();
  for (const auto& device : devices) list->Add(device);
  list->EndUpdate();
  return TRef<IPlaybackDeviceList>(list.Get());
}

void TAudioDeviceConfig::IncUpdateState() {
  TUpdateObject::IncUpdateState();
  Rebuild();
}

// The generation sent is that of the cache IncUpdateState has just rebuilt, so a receiver that
// asks for a device on this message gets the new one.
void TAudioDeviceConfig::NotifyChange() {
  if (fChanged != 0 && HasReceivers())
    PostToObservers(NewMessage(fChangeMessage, GetObjectID(), {Variant(fChanged), Variant(fGeneration)}));
}

void TAudioDeviceConfig::Rebuild() {
  ++fGeneration;
  // All caches are dropped before the first node is resolved: Resolve follows defaults to nodes
  // further on in the list and would otherwise take their old devices as valid.
  for (const auto& node : fNodes) {
    node->CacheValid = false;
    node->CacheDevice = nullptr;
  }
  // Looked up once for all nodes, so that the lists are not searched again for each node that ends
  // at the system default.
  const TRef<IAudioDevice> defaults[2] = {SystemDefault(List(TAudioDeviceType::adtPlayback)),
                                          SystemDefault(List(TAudioDeviceType::adtRecording))};
  std::vector<const TNode*> chain;
  for (const auto& node : fNodes) Resolve(*node, chain, defaults);
}

// Tries the node's own assignment, then the chain of defaults, then the system default. If
// "Player0_0" and "DefaultPFL" are unassigned and each leads on to "Default", all get the device
// of "Default". Each result is cached on the way back, so a node is worked out once per rebuild.
// ioChain holds the nodes from the starting one to this one.
TRef<IAudioDevice> TAudioDeviceConfig::Resolve(TNode& iNode, std::vector<const TNode*>& ioChain,
                                               const TRef<IAudioDevice> iDefaults[2]) {
  if (iNode.CacheValid) return iNode.CacheDevice;
  const TAudioDeviceType type = iNode.Info.DeviceType;
  iNode.Resolving = true;
  ioChain.push_back(&iNode);

  TRef<IAudioDevice> result;
  const std::string assigned = Assignment(type)->ReadString(iNode.Info.ID, "");
  if (!assigned.empty())
    if (IAudioDeviceList* list = List(type)) result = FindAudioDevice(*list, assigned);
  // "NOAUDIO" is the choice of no output, not a device that can go missing: the silent device when
  // it is there, nothing (and no warning) while it is not.
  if (!result && assigned == cNoAudioDevice) result = TRef<IAudioDevice>(GetNoAudioDevice(type));
  bool found = result != nullptr || assigned == cNoAudioDevice;
  bool refused = false;
  if (found && !iNode.Info.RefusedDeviceClass.empty() && result->GetDeviceClass() == iNode.Info.RefusedDeviceClass) {
    // A refused device does not lead on to the default node: the silent device takes its place, or
    // null when there is none.
    result = TRef<IAudioDevice>(GetNoAudioDevice(type));
    refused = true;
  } else if (found) {
    fReportedRefused.erase(NodeKey(type, iNode.Info.ID));
  }
  if (refused) {
    NoteRefused(iNode, assigned);
  } else if (!found) {
    // Reached for an unassigned node and for one whose assigned device is missing. An unknown
    // default identifier leaves next null and ends at the system default.
    TNode* next = iNode.Info.DefaultID.empty() ? nullptr : FindNode(type, iNode.Info.DefaultID);
    if (iNode.Info.DefaultID == cNoAudioDevice) {
      result = TRef<IAudioDevice>(GetNoAudioDevice(type));
    } else if (next && next->Resolving) {
      // The chain came back to one of its own nodes: no node of it can name a device.
      std::string text;
      for (const TNode* n : ioChain) text += n->Info.ID + " -> ";
      // With A defaulting to B and B to A the text is "A -> B -> A". It is also the key in
      // fReportedLoops, so the same loop is not logged again at every rebuild. B takes the system
      // default and A gets it from B.
      text += next->Info.ID;
      if (fReportedLoops.insert(NodeKey(type, text)).second)
        SystemLog(lcWarning, Format(Tr("The default devices %s form a loop; the system default device is used"),
                                    text.c_str()));
      result = iDefaults[TypeIndex(type)];
    } else if (next) {
      result = Resolve(*next, ioChain, iDefaults);
    } else {
      result = iDefaults[TypeIndex(type)];
    }
  }
  if (found || assigned.empty())
    NoteFound(iNode);
  else
    NoteMissing(iNode, assigned, result);
  // An unassigned node forgets its refusal, so assigning the same device again warns again. A
  // refused device that only goes missing keeps its entry and is not reported twice when it
  // returns.
  if (assigned.empty()) fReportedRefused.erase(NodeKey(type, iNode.Info.ID));

  ioChain.pop_back();
  iNode.Resolving = false;
  iNode.CacheValid = true;
  iNode.CacheDevice = result;
  return result;
}

void TAudioDeviceConfig::NoteMissing(const TNode& iNode, const std::string& iMissingID,
                                     const TRef<IAudioDevice>& iUsed) {
  // A new entry starts empty, and Resolve calls this only with an identifier that is not empty, so
  // the first miss is always reported. A different missing device is reported anew; a change of
  // the substitute alone is not.
  std::string& reported = fReportedMissing[NodeKey(iNode.Info.DeviceType, iNode.Info.ID)];
  if (reported == iMissingID) return;
  reported = iMissingID;
  // On-air audio moving to another card must not go unseen.
  const std::string used = iUsed ? Format("\"%s\"", iUsed->GetID().c_str()) : Tr("no device");
  SystemLog(lcWarning, Format(Tr("The audio device \"%s\" assigned to %s is missing; %s is used instead"),
                              iMissingID.c_str(), iNode.Info.ID.c_str(), used.c_str()));
}

void TAudioDeviceConfig::NoteRefused(const TNode& iNode, const std::string& iRefusedID) {
  std::string& reported = fReportedRefused[NodeKey(iNode.Info.DeviceType, iNode.Info.ID)];
  if (reported == iRefusedID) return;
  reported = iRefusedID;
  // The node feeds that device: the assignment would be a feedback loop.
  SystemLog(lcWarning, Format(Tr("The audio device \"%s\" cannot be assigned to %s: it would feed itself; \"%s\" "
                                 "is used instead"),
                              iRefusedID.c_str(), iNode.Info.ID.c_str(), cNoAudioDevice));
}

// Also called for an unassigned node, which has nothing to miss. If the device disappears again
// later, that is a new warning.
void TAudioDeviceConfig::NoteFound(const TNode& iNode) {
  fReportedMissing.erase(NodeKey(iNode.Info.DeviceType, iNode.Info.ID));
}

}  // namespace tarvok
