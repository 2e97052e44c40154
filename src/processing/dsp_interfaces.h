// The types and interfaces of DSP plug-ins and their chains: a plug-in changes the audio of one
// channel of the audio layer at a priority while it is attached and turned on; a chain attaches its
// plug-ins in order to one channel and, for files, runs them offline over whole file data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes/config_object.h"
#include "classes/enums.h"
#include "classes/progress_indicator.h"
#include "classes/variant.h"
#include "playlist/audio_source.h"
#include "services/file_data.h"

namespace tarvok {

// pcHandleFile: usable in offline file chains; pcHandleStream: usable in real-time chains;
// pcNeedsPreprocessing: the plug-in must see the whole input once (Preprocess) before processing.
TARVOK_ENUM(TBassDSPPluginCapability, "pc", (pcHandleFile, pcHandleStream, pcNeedsPreprocessing));
using TBassDSPPluginCapabilities = TSet<TBassDSPPluginCapability>;

// ptLinear: handed to the effect unchanged; ptDB: a level in dB handed on as dB; ptDBAsLinear: a
// level entered and stored in dB, handed to the effect as a linear gain.
TARVOK_ENUM(TDSPParameterType, "pt", (ptLinear, ptDB, ptDBAsLinear));

struct TDSPParameter {
  std::string Name;         // the configuration key and identifier
  std::string Description;  // the caption shown in dialogs
  TDSPParameterType ParamType = ptLinear;
  Variant MinValue;
  Variant MaxValue;
  Variant DefaultValue;
};
using TDSPParameterList = std::vector<TDSPParameter>;
// One current value per parameter, in list order.
using TDSPParameterValues = std::vector<Variant>;

// Change bit of a plug-in: a parameter (or matrix) changed.
inline constexpr uint32_t cdDSPParameter = 4096;
// Change bit of a chain: the channel it is attached to changed.
inline constexpr uint32_t cdDSPChannel = 4096;

class IBassDSPPlugin : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7DA02831-C8E6-4142-A96D-AA83C1E196E6}");
  virtual TBassDSPPluginCapabilities GetCapabilities() = 0;
  // Channel 0 removes the plug-in from its channel and keeps the priority.
  virtual void Attach(uint32_t iChannel, int32_t iPriority) = 0;
  virtual void Detach() = 0;
  // New meters of the input and the output while attached; null otherwise. Releasing one removes it.
  virtual TRef<ILevelInfo> GetLevelBefore() = 0;
  virtual TRef<ILevelInfo> GetLevelAfter() = 0;
};

// The factory keeps the classes offered for real-time chains under this GUID.
class IBassStreamDSPPlugin : public virtual IBassDSPPlugin {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1CF6FBBF-7D5B-4EB8-BDB7-766269F7D394}");
};

// The factory keeps the classes offered for file chains under this GUID.
class IBassFileDSPPlugin : public virtual IBassDSPPlugin {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E177318B-22D4-408C-A828-97A6213359C8}");
  // The measuring pass over a whole decoding channel, before processing starts.
  virtual void Preprocess(uint32_t iChannel, const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

class IParameterizedDSPPlugin : public virtual IBassDSPPlugin {
 public:
  static constexpr TGUID IID = TGUID::Parse("{60AB62B7-CB5C-4C3C-92B7-F5DA2F5C4EB4}");
  virtual TDSPParameterList GetParameterList() = 0;
  // ERangeError for an index outside the list.
  virtual Variant GetParameter(int32_t iIndex) = 0;
  virtual void SetParameter(int32_t iIndex, const Variant& iValue) = 0;
  virtual TDSPParameterValues GetAllParameters() = 0;
  // One value per parameter in list order; a shorter array raises ERangeError after the values
  // before the missing index were taken.
  virtual void SetAllParameters(const TDSPParameterValues& iValue) = 0;
};

// Marks the plug-ins backed by an effect of the audio layer.
class IBassFXDSPPlugin : public virtual IParameterizedDSPPlugin {
 public:
  static constexpr TGUID IID = TGUID::Parse("{66FAD1E4-6E39-4228-B261-C69772C04B93}");
};

class IBassDSPPluginList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{CDD04EBA-691D-4C11-B5A1-D5C884C5939B}");
  virtual void Attach(uint32_t iChannel) = 0;
  virtual void Detach() = 0;
  // Meters before the first and after the last plug-in while attached; null otherwise.
  virtual TRef<ILevelInfo> GetLevelBefore() = 0;
  virtual TRef<ILevelInfo> GetLevelAfter() = 0;
};

class IBassStreamDSPPluginList : public virtual IBassDSPPluginList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B57C2414-87BF-4B8F-8270-DE22B9B69039}");
  virtual TRef<IBassStreamDSPPlugin> GetItem(int32_t iIndex) = 0;
};

class IBassFileDSPPluginList : public virtual IBassDSPPluginList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5425EFA3-FB6F-4374-9470-B560A9582768}");
  virtual TRef<IBassFileDSPPlugin> GetItem(int32_t iIndex) = 0;
  // The file run through the enabled plug-ins (32-bit float samples), or iFile itself when none is
  // enabled. A cancel raises EAbort; errors of the audio layer and of a Preprocess raise.
  virtual TRef<IFileData> ProcessFile(const TRef<IFileData>& iFile,
                                      const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

}  // namespace tarvok
