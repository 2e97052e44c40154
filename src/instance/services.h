// The service interfaces the instance hands out besides those with a home of their own: runnables,
// engine layout questions, the engine, file access and the audio device lists, with the least
// implementations the instance falls back on until the engine and the audio layer provide theirs.
//
//   TRef<IEngineInfo> info = instance->GetEngineInfo();     // the engine, else the configuration
//   int players = info->GetPlayerCount(0);
//   instance->ExecuteAsync(MakeRunnable([] { ... }));       // runs on the instance's worker thread
//   instance->GetPlaybackDevices()->GetName(0);              // "NOAUDIO" while no audio layer is in
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// The playback and automation engine; it registers itself in the instance's client list. Only what
// the template engine asks of it is declared so far.
class IEngine : public virtual IEngineInfo {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2CAF4D73-7981-4BFC-ADAA-026A00539379}");
  // iIndex counts from 0 up to GetPlaybackControlCount() - 1.
  virtual TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) = 0;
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

// The silent output every system has.
inline constexpr const char* cNoAudioDevice = "NOAUDIO";

class IDeviceList : public virtual IInterface {
 public:
  virtual int32_t GetCount() = 0;
  virtual std::string GetName(int32_t iIndex) = 0;
  // -1 when absent; names compare without regard to case.
  virtual int32_t IndexOf(const std::string& iName) = 0;
  // One line describing the device at iIndex (bug reports, device pick lists).
  virtual std::string GetSummary(int32_t iIndex) = 0;
};

class IPlaybackDevice;

class IPlaybackDeviceList : public virtual IDeviceList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0F6B2C91-8D3E-4A75-B1C4-6E29D7A05F38}");
  // The device at iIndex; null from a list that holds names only.
  virtual TRef<IPlaybackDevice> GetItem(int32_t iIndex);
};

class IRecordDeviceList : public virtual IDeviceList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5C83E1A7-F029-4B6D-8A3E-D14B7C90E265}");
};

enum class TAudioDeviceType { adtPlayback, adtRecording };
class IAudioSource;
class IFileData;
class IMultiAudioSource;
class IMultiPlaylist;
class IPlaylistItem;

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
  // A source playing iData for iItem (file-manager copies, "ram:" data, silence); raises with a
  // message text when it cannot be built.
  virtual TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>& iItem, const TRef<IFileData>& iData) = 0;
  // A source playing the local file iURL for iItem; raises with a message text when the file is
  // missing or cannot be read.
  virtual TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL) = 0;
};

// Which device each logical player ("Playlist1.Player1", "Cartwall", ...) plays on.
class IAudioDeviceConfig : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{93D4A0B6-1E7C-4F28-A5B9-27C6E8F3D041}");
  virtual std::string GetDevice(const std::string& iPlayer) = 0;
  // The identifier of the device that stands for the default one of the type; empty when none.
  virtual std::string GetDefaultDeviceID(TAudioDeviceType iType) = 0;
  // A copy of the assignment lines of the type ("logical identifier=device").
  virtual std::vector<std::string> GetAssignment(TAudioDeviceType iType) = 0;
  // Recomputes what the assignment derives from the devices present.
  virtual void UpdateDevices() = 0;
  // The device of logical identifier iID (the default playback device when no node has it); null
  // while no audio layer is in.
  virtual TRef<IPlaybackDevice> GetPlaybackDevice(const std::string& iID) { return nullptr; }
  // The devices of iID's regions 1 and up ("<iID>_Region<n>"); null while no audio layer is in.
  virtual TRef<IPlaybackDeviceList> GetRegionDevices(const std::string& iID) { return nullptr; }
};

// A fixed list of names: until the audio layer enumerates devices, only the silent output.
class TFixedDeviceList : public TInterfacedObject, public IPlaybackDeviceList, public IRecordDeviceList {
 public:
  explicit TFixedDeviceList(std::vector<std::string> iNames) : fNames(std::move(iNames)) {}
  int32_t GetCount() override { return static_cast<int32_t>(fNames.size()); }
  std::string GetName(int32_t iIndex) override;
  int32_t IndexOf(const std::string& iName) override;
  // The silent output describes itself; another name is its own summary.
  std::string GetSummary(int32_t iIndex) override;

 private:
  std::vector<std::string> fNames;
};

inline TRef<IPlaybackDevice> IPlaybackDeviceList::GetItem(int32_t) { return nullptr; }

// Every player on the silent output.
class TNoAudioDeviceConfig : public TInterfacedObject, public IAudioDeviceConfig {
 public:
  std::string GetDevice(const std::string&) override { return cNoAudioDevice; }
  std::string GetDefaultDeviceID(TAudioDeviceType iType) override {
    return iType == TAudioDeviceType::adtPlayback ? cNoAudioDevice : "";
  }
  std::vector<std::string> GetAssignment(TAudioDeviceType) override { return {}; }
  void UpdateDevices() override {}
};

// The standard action lists: run from the menu, at start-up and shut-down, when a playlist runs
// empty, and by the instance on on-air and PFL changes. The key ("OnAir") names the list's file.
TARVOK_ENUM(TStandardActionList, "sal",
            (salMenu, salStartup, salShutdown, salPlaylistEmpty, salOnAir, salOffAir, salPFLOn, salPFLOff));

}  // namespace tarvok
