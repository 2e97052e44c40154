// The service interfaces the instance hands out besides those with a home of their own: runnables,
// engine layout questions, the engine, file access, and the audio device lists with the device
// assignment (implemented by the engine).
//
//   TRef<IEngineInfo> info = instance->GetEngineInfo();     // the engine, else the configuration
//   int players = info->GetPlayerCount(0);
//   instance->ExecuteAsync(MakeRunnable([] { ... }));       // runs on the instance's worker thread
//   instance->GetDeviceConfig()->GetPlaybackDevice("Player0_0");   // the device a player plays on
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classes/base_list.h"
#include "classes/enums.h"
#include "classes/interfaces.h"
#include "classes/set_of_byte.h"
#include "classes/update_object.h"

namespace tarvok {

// Code handed to another thread.
class IRunnable : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4BE3C890-A674-465F-AEDE-A8B337604478}");
  virtual void Run() = 0;
};

class TRunnable : public TInterfacedObject, public IRunnable {
 public:
  explicit TRunnable(std::function<void()> iCode) : fCode(std::move(iCode)) {}
  void Run() override {
    if (fCode) fCode();
  }

 private:
  std::function<void()> fCode;
};

inline TRef<IRunnable> MakeRunnable(std::function<void()> iCode) {
  return TRef<IRunnable>(MakeRef<TRunnable>(std::move(iCode)).Get());
}

// The layout of the engine: playlists ("playback controls"), their players and the cart players.
class IEngineInfo : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{CF5E8B82-3A31-4A7A-93DB-0F2258908829}");
  virtual int32_t GetPlaybackControlCount() = 0;
  virtual int32_t GetPlayerCount(int32_t iPlaybackControl) = 0;
  virtual int32_t GetCartPlayerCount() = 0;
  virtual void SetCartPlayerCount(int32_t iValue) = 0;
};

// A playlist of the engine with its players (playlist/playback_control.h).
class IPlaybackControl;
// The cartwall (engine/cartwall/cartwall_interfaces.h).
class ICartwallControl;
class IInterfaceList;
class ISXMLDocument;
class ISXMLNode;

// A part of the program that keeps its own state in the desktop file, beside the engine's elements.
class IEngineDesktopPlugin : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0B4E2F71-93C5-4D8A-A6E1-5F27C8D3B940}");
  // iXML is the desktop's root element.
  virtual void LoadDesktopContents(const TRef<ISXMLNode>& iXML) = 0;
  // Appends the plug-in's elements to iParentNode (the root element).
  virtual void SaveDesktopContents(const TRef<ISXMLDocument>& iDocument, const TRef<ISXMLNode>& iParentNode,
                                   bool iAsTemplate) = 0;
  virtual void ClearDesktopContents() = 0;
};

// The playback and automation engine: the playlists, the cartwall, the players on air and the
// desktop (".qzd") and desktop template (".qzt") files. It registers itself in the instance's client
// list while it runs.
class IEngine : public virtual IEngineInfo {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2CAF4D73-7981-4BFC-ADAA-026A00539379}");
  // iIndex counts from 0 up to GetPlaybackControlCount() - 1; ERangeError outside.
  virtual TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) = 0;
  // Null when the cartwall is switched off.
  virtual TRef<ICartwallControl> GetCartwallControl() = 0;
  // The players on air, most recently started first.
  virtual TRef<IInterfaceList> GetActivePlayers() = 0;
  // Empty for a new desktop or one opened from a template.
  virtual std::string GetDesktopFilename() = 0;
  virtual bool GetModified() = 0;
  virtual void SetModified(bool iValue) = 0;
  // Raises "Error opening %s: %s"; what stood before stays then.
  virtual void LoadDesktop(const std::string& iFilename) = 0;
  // Raises "Desktop filename is not set." for a desktop without a file.
  virtual void SaveDesktop() = 0;
  virtual void SaveDesktopAs(const std::string& iFilename) = 0;
  virtual void NewDesktop() = 0;
  virtual TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument, bool iAsTemplate) = 0;
  virtual void LoadFromXML(const TRef<ISXMLNode>& iXML) = 0;
  virtual void Initialize() = 0;
  virtual void Finalize() = 0;
  virtual void AddDesktopPlugin(const TRef<IEngineDesktopPlugin>& iPlugin) = 0;
  virtual void RemoveDesktopPlugin(const TRef<IEngineDesktopPlugin>& iPlugin) = 0;
};

class IFileData;

// How the file manager treats local files; each member is an on/off key of its own.
TARVOK_ENUM(TFileManagementOption, "fmo", (fmoCacheNetworkFiles, fmoCacheAllFiles, fmoLockFiles),
            "Cache network files", "Cache all files", "Write-protect files during playback");
using TFileManagementOptions = TSet<TFileManagementOption>;

// File access of the items: the instance's file manager decides which file data serves a name and
// lets every player that asks for the same name at the same time share one copy.
class IFileManager : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7A0E51C3-2B84-4D6F-9E13-C58A04F2B6D7}");
  virtual bool FileExists(const std::string& iFilename) = 0;
  // -1 when the file is missing.
  virtual int64_t GetFileSize(const std::string& iFilename) = 0;
  // The whole file; raises EMessage when it cannot be read.
  virtual std::string ReadFile(const std::string& iFilename) = 0;
  // Whether items open local files through the file manager; when off, they play them directly.
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool iValue) = 0;
  virtual TFileManagementOptions GetOptions() = 0;
  virtual void SetOptions(const TFileManagementOptions& iValue) = 0;
  // Files up to this many kibibytes are held in memory; 0: none.
  virtual int32_t GetMemoryFileLimit() = 0;
  virtual void SetMemoryFileLimit(int32_t iValue) = 0;
  // The data of a local path or an "http:", "https:", "ftp:" or "dbserver:" address, possibly still
  // arriving (IsIncomplete until its download has ended, completely or in error); raises EMessage
  // with the reason when the file cannot be reached. The data lives as long as someone holds it.
  virtual TRef<IFileData> CreateStreamDataForFile(const std::string& iFilename) = 0;
};

// The identifier of the silent output and the silent input.
inline constexpr const char* cNoAudioDevice = "NOAUDIO";

class IPlaybackDevice;
class IRecordDevice;
class IAudioSource;
class IFileData;
class IWritableFileData;
class IMultiAudioSource;
class IMultiPlaylist;
class IPlaylistItem;

// One audio output or input as the device lists hold it. Every playback device implements
// IPlaybackDevice as well, every input IRecordDevice.
class IAudioDevice : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{402693E4-C19D-47C8-AF34-7D6CE3AE2CB1}");
  // Unique among the devices of its list; what the device assignment stores.
  virtual std::string GetID() = 0;
  virtual std::string GetDisplayName() = 0;
  virtual std::string GetSummary() = 0;
  // The kind word by which a module removes all its devices ("BASS", "NOAUDIO", ...).
  virtual std::string GetDeviceClass() = 0;
  // Holding the result keeps the device's hardware open. Never null: when the hardware cannot be
  // opened, a warning goes to the system log and the locker holds nothing.
  virtual TRef<IInterface> GetLocker() = 0;
};

// Marks the silent output and the silent input.
class INoAudioDevice : public virtual IAudioDevice {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6F23B168-33A1-4E04-ADFD-50E68D9D5B20}");
};

// Marks a device that another part of the program makes of its own audio (the streaming encoder's
// inputs and outputs): it is offered for assignment but never chosen as the system default.
class IVirtualAudioDevice : public virtual IAudioDevice {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4E2B7C19-8A53-4D6F-B0E1-93C5A7D2F684}");
};

// The instance's ordered lists of devices; modules add theirs while they start and remove them by
// device class when they stop.
class IAudioDeviceList : public virtual IBaseList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A71466AE-EDCE-4732-AD43-243EB9F6D824}");
  // The first device whose identifier is exactly iID (case counts), -1 when none.
  virtual int IndexOfID(const std::string& iID) = 0;
  virtual TRef<IAudioDevice> GetAudioDevice(int iIndex) = 0;
  // The same device objects at the same positions.
  virtual bool Equals(const TRef<IAudioDeviceList>& iOther) = 0;
  // Removes every device of the class (exact text), in one update.
  virtual void DeleteByDeviceClass(const std::string& iDeviceClass) = 0;
};

class IPlaybackDeviceList : public virtual IAudioDeviceList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0F6B2C91-8D3E-4A75-B1C4-6E29D7A05F38}");
  // Null when the entry is no playback device.
  virtual TRef<IPlaybackDevice> GetItem(int iIndex) = 0;
};

// Both lists null, or both holding the same devices at the same positions.
inline bool SameDeviceLists(const TRef<IPlaybackDeviceList>& iA, const TRef<IPlaybackDeviceList>& iB) {
  if (!iA || !iB) return iA.Get() == iB.Get();
  return iA->Equals(TRef<IAudioDeviceList>(iB.Get()));
}

class IRecordDeviceList : public virtual IAudioDeviceList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5C83E1A7-F029-4B6D-8A3E-D14B7C90E265}");
  // Null when the entry is no input.
  virtual TRef<IRecordDevice> GetItem(int iIndex) = 0;
};

enum TSampleFormat : int32_t {
  sfFloat,  // 32-bit IEEE float samples
  sf16bit   // 16-bit signed integer samples
};

// An input written into file data by a thread of its own, from shortly before it was created for as
// long as it is held; releasing the last reference stops it.
class IFileDataRecorder : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0B803824-AD6A-48C6-AC3E-8B64C0F3133B}");
  virtual int32_t GetSamplerate() = 0;
  virtual int32_t GetChannelCount() = 0;
  virtual TSampleFormat GetSampleFormat() = 0;
  virtual int64_t GetBytesWritten() = 0;
  // Seconds of audio written so far.
  virtual double GetDuration() = 0;
};

// An input: a range of channels of one physical input, opened while it is acquired.
class IRecordDevice : public virtual IAudioDevice {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E615491F-2F59-43BB-B406-C1B04BF1B670}");
  // Opens the physical input on the first call; raises when it cannot be opened.
  virtual void Acquire() = 0;
  // Closes it after the release that balances the first acquisition.
  virtual void Release() = 0;
  // The open input's rate and sample format; both raise "Device is not open" while it is closed.
  virtual int32_t GetSamplerate() = 0;
  virtual TSampleFormat GetSampleFormat() = 0;
  virtual int32_t GetChannelCount() = 0;
  // Starts writing the input's samples, interleaved in its sample format, at the end of iData;
  // raises when the input cannot be opened.
  virtual TRef<IFileDataRecorder> RecordToFileData(const TRef<IWritableFileData>& iData) = 0;
};

enum class TAudioDeviceType { adtPlayback, adtRecording };

// pdcMultiRegion: one source of the device feeds all its regions.
TARVOK_ENUM(TPlaybackDeviceCapability, "pdc", (pdcMultiRegion));
using TPlaybackDeviceCapabilities = TSet<TPlaybackDeviceCapability>;

// An output device that builds audio sources for items; the audio layer declares its further operations.
class IPlaybackDevice : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{08A3010F-D7EC-4229-AF2B-3235C1F103DF}");
  virtual TPlaybackDeviceCapabilities GetCapabilities() { return {}; }
  // One source playing, for iItem, the entries of iItems that lie in iRegions at their offsets; with
  // iFailsafe, entries that fail are left out. Errors of building raise. The audio layer's devices
  // build it; the default raises EMessage "Not supported.".
  virtual TRef<IMultiAudioSource> BuildMultiSource(const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
                                                   const TSetOfByte& iRegions, bool iFailsafe);
  // The same for all regions at once; devices without pdcMultiRegion raise EMessage "Not supported.".
  virtual TRef<IMultiAudioSource> BuildMultiRegionSource(const TRef<IPlaylistItem>& iItem,
                                                         const TRef<IMultiPlaylist>& iItems, bool iFailsafe);
  // A source playing the network stream iURL for iItem, heard iDelay seconds late; the item's own
  // time-out applies. The default raises EMessage "Not supported.".
  virtual TRef<IAudioSource> BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL,
                                                      double iDelay, int32_t iTimeout);
  // A source playing the input iDevice for iItem, heard iDelay seconds late. The default raises
  // EMessage "Not supported.".
  virtual TRef<IAudioSource> BuildRecordDeviceSource(const TRef<IPlaylistItem>& iItem,
                                                     const TRef<IRecordDevice>& iDevice, double iDelay);
  // A source playing iData for iItem (file-manager copies, "ram:" data, silence); raises with a
  // message text when it cannot be built.
  virtual TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>& iItem, const TRef<IFileData>& iData) = 0;
  // A source playing the local file iURL for iItem; raises with a message text when the file is
  // missing or cannot be read.
  virtual TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL) = 0;
};

// One node of the device assignment as GetNode copies it.
struct TAudioDeviceNodeInfo {
  TAudioDeviceType DeviceType = TAudioDeviceType::adtPlayback;
  std::string ID;
  // Another node of the same type, "NOAUDIO", or empty for the system default.
  std::string DefaultID;
  // Path elements separated by "\" ("Playlist 1\Player 1\Playback").
  std::string ReadablePath;
  // The interface a device must support to be offered for the node.
  TGUID FilterGUID;
  // Devices of this class are refused (a node that feeds the very device it would be assigned);
  // empty for none.
  std::string RefusedDeviceClass;
};

// The device assignment: every logical output and input of the program (a player, its pre-fade
// listening, a cart player, an aircheck input, ...) is a node that resolves to a device: the one
// assigned to it, else its default node's, else the system default. The results are cached; the
// cache is rebuilt at the end of every changing update and by UpdateDevices, so after the device
// lists changed a node keeps its device until then. Observers get "AUDIODEVICECONFIG_CHANGE" with
// the change bits (1 nodes, 2 assignment) and the cache's generation after the change (Int64). Any
// thread may call; the tree's lock is taken before a device list's.
class IAudioDeviceConfig : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{93D4A0B6-1E7C-4F28-A5B9-27C6E8F3D041}");
  static constexpr uint32_t cdNodes = 1, cdAssignment = 2;
  // Appends a node; with iAutoAddRegions also "<iID>_Region<r>" for every region r from 1 on.
  virtual void AddNode(TAudioDeviceType iType, const std::string& iID, const std::string& iDefaultID,
                       const std::string& iReadablePath, const TGUID& iFilterGUID, bool iAutoAddRegions) = 0;
  // Devices of class iDeviceClass are never the node's: an assignment naming one resolves to the
  // silent device of the type, with one warning naming node and device.
  virtual void SetRefusedDeviceClass(TAudioDeviceType iType, const std::string& iID, const std::string& iDeviceClass) = 0;
  // Deletes every node whose identifier begins with iPrefix (case counts), of either type.
  virtual void DeleteNodesByPrefix(TAudioDeviceType iType, const std::string& iPrefix) = 0;
  virtual int32_t GetNodeCount() = 0;
  virtual TAudioDeviceNodeInfo GetNode(int32_t iIndex) = 0;
  // A copy of the assigned device identifiers by node ("Player0_0=BASS:1").
  virtual TRef<IStrings> GetAssignment(TAudioDeviceType iType) = 0;
  // Replaces them; the caller writes the configuration.
  virtual void SetAssignment(TAudioDeviceType iType, const TRef<IStrings>& iValues) = 0;
  virtual void SetSingleAssignment(TAudioDeviceType iType, const std::string& iNodeID, const std::string& iDeviceID) = 0;
  // The first device of the type that is not silent; the last silent one when all are; null for
  // an empty list. Computed at the call.
  virtual TRef<IAudioDevice> GetDefaultDevice(TAudioDeviceType iType) = 0;
  // The first silent device of the type, or null.
  virtual TRef<INoAudioDevice> GetNoAudioDevice(TAudioDeviceType iType) = 0;
  // Resolves every node again against the device lists as they are now.
  virtual void UpdateDevices() = 0;
  // The cached device of the node; the system default (computed now) when no node has the ID.
  virtual TRef<IAudioDevice> GetAudioDevice(TAudioDeviceType iType, const std::string& iID) = 0;
  virtual TRef<IPlaybackDevice> GetPlaybackDevice(const std::string& iID) = 0;
  // The devices of iID's regions 1 and up ("<iID>_Region<n>"), one entry per region, a missing
  // region node giving the system default.
  virtual TRef<IPlaybackDeviceList> GetRegionDevices(const std::string& iID) = 0;
  virtual TRef<IRecordDevice> GetRecordDevice(const std::string& iID) = 0;
  // Counts the cache's rebuilds: a reader that takes it before resolving its nodes has seen every
  // change up to it.
  virtual int64_t GetGeneration() = 0;
};

// What an observer of the device assignment has caught up with: a change notice it handles resolves
// its nodes as they are then, so the notices queued behind that one and no newer need no handling
// (nor a wait for the observer's lock). Atomic: Covers runs before the observer takes its lock.
//   const int64_t generation = config->GetGeneration();   // before resolving
//   ResolveMyNodes();
//   fDeviceChangesSeen.Seen(generation);
class TDeviceChangesSeen {
 public:
  void Seen(int64_t iGeneration) {
    int64_t seen = fSeen.load(std::memory_order_relaxed);
    while (seen < iGeneration && !fSeen.compare_exchange_weak(seen, iGeneration, std::memory_order_relaxed)) {
    }
  }
  // An "AUDIODEVICECONFIG_CHANGE" that what was resolved since covers.
  bool Covers(const TRef<IBaseMessage>& iMessage) const {
    return iMessage->GetMessageType() == "AUDIODEVICECONFIG_CHANGE" && iMessage->GetDataCount() > 1 &&
           iMessage->GetData(1).AsInt64() <= fSeen.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<int64_t> fSeen{-1};
};

// The standard action lists: run from the menu, at start-up and shut-down, when a playlist runs
// empty, and by the instance on on-air and PFL changes. The key ("OnAir") names the list's file.
TARVOK_ENUM(TStandardActionList, "sal",
            (salMenu, salStartup, salShutdown, salPlaylistEmpty, salOnAir, salOffAir, salPFLOn, salPFLOff));

}  // namespace tarvok
