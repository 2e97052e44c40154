// Hosted effect plug-ins: the stored VST and Winamp DSP kinds, whose Windows libraries cannot be
// loaded here (their settings are kept and saved unchanged, and they run as a bypass), and the LV2
// plug-in, the effect standard of Linux, hosted through lilv in their place; and the module that
// registers them.
//
// An LV2 plug-in is named by its URI in "Filename"; "Param0", "Param1", ... hold its control inputs
// in port order, as the VST kind holds its parameters:
//
//   TRef<TLV2Plugin> amp = MakeRef<TLV2Plugin>(instance);
//   amp->SetFilename("http://plugin.org.uk/swh-plugins/amp");
//   amp->SetParameter(0, -6.0);          // gain in dB
//   chain->Add(amp);                     // instantiated on this thread, run on the mixing thread
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processing/dsp_plugin.h"
#include "services/module.h"

namespace tarvok {

class IBassVSTPlugin : public virtual IBassDSPPlugin {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2D810B70-3239-4210-967F-62BCA6F5364B}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
  // 0: not loaded (always, on this platform).
  virtual uint32_t GetHandle() = 0;
};

class IBassWADSPPlugin : public virtual IBassDSPPlugin {
 public:
  static constexpr TGUID IID = TGUID::Parse("{988755BD-A1A9-4323-96EE-EA52C976254C}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
  virtual uint32_t GetHandle() = 0;
};

class ILV2Plugin : public virtual IParameterizedDSPPlugin {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0B6E3F52-7A1D-4C8E-9F25-5D3A8C1E7B40}");
  // The plug-in's URI.
  virtual std::string GetFilename() = 0;
  // A new URI drops the stored values, so that the new plug-in starts from its defaults.
  virtual void SetFilename(const std::string& iValue) = 0;
  // Whether the plug-in runs now (attached, turned on and accepted).
  virtual bool GetLoaded() = 0;
  // Why the last attachment was refused; empty when it was not.
  virtual std::string GetLoadError() = 0;
};

// An installed LV2 plug-in as the add dialog lists it.
struct TLV2PluginInfo {
  std::string Name;
  std::string URI;
};
// The installed plug-ins, by name.
std::vector<TLV2PluginInfo> InstalledLV2Plugins();

// The values of a hosted plug-in as stored: the texts of "Param0", "Param1", ... up to the first
// missing or empty one. Numbers are written with "." and read with "." or ",".
class THostedPluginParams {
 public:
  void Load(const TRef<IConfigValues>& iConfig);
  void Save(const TRef<IConfigValues>& iConfig) const;
  // Value i when it is a number; otherwise false.
  bool Get(size_t iIndex, double& oValue) const;
  void Set(const std::vector<double>& iValues);
  size_t Count() const { return fTexts.size(); }
  void Clear() { fTexts.clear(); }

 private:
  std::vector<std::string> fTexts;
};

// A stored kind whose library cannot run here: it keeps "Filename" and its values, and attaches as a
// bypass with one warning in the system log.
class TBaseUnavailableHostedPlugin : public TBaseBassDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TBaseUnavailableHostedPlugin, ClassIDAttribute("BaseUnavailableHostedPlugin"))
  TARVOK_SERIALIZABLE(TBaseUnavailableHostedPlugin, TBaseBassDSPPlugin)
 public:
  using TBaseBassDSPPlugin::TBaseBassDSPPlugin;
  TBassDSPPluginCapabilities GetCapabilities() override { return {pcHandleStream}; }
  std::string GetFilename();
  void SetFilename(const std::string& iValue);
  uint32_t GetHandle() { return 0; }

 protected:
  void DoAttach() override;
  std::string DoGetCaption() override;
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;
  // The warning, with "%s" for the file name.
  virtual const char* UnavailableText() const = 0;
  virtual bool HasParams() const { return false; }

  std::string fFilename;
  THostedPluginParams fParams;
  bool fWarned = false;
};

class TBassVSTPlugin : public TBaseUnavailableHostedPlugin, public virtual IBassStreamDSPPlugin,
                       public virtual IBassVSTPlugin {
  TARVOK_CLASS_ATTRIBUTES(TBassVSTPlugin, ClassIDAttribute("VST"), ClassDescriptionAttribute("VST Plugin"))
  TARVOK_SERIALIZABLE(TBassVSTPlugin, TBaseUnavailableHostedPlugin)
 public:
  using TBaseUnavailableHostedPlugin::TBaseUnavailableHostedPlugin;
  TBassDSPPluginCapabilities GetCapabilities() override { return {pcHandleStream}; }
  std::string GetFilename() override { return TBaseUnavailableHostedPlugin::GetFilename(); }
  void SetFilename(const std::string& iValue) override;
  uint32_t GetHandle() override { return 0; }

 protected:
  const char* UnavailableText() const override;
  bool HasParams() const override { return true; }
};

class TBassWADSPPlugin : public TBaseUnavailableHostedPlugin, public virtual IBassStreamDSPPlugin,
                         public virtual IBassWADSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TBassWADSPPlugin, ClassIDAttribute("WinampDSP"), ClassDescriptionAttribute("Winamp DSP Plugin"))
  TARVOK_SERIALIZABLE(TBassWADSPPlugin, TBaseUnavailableHostedPlugin)
 public:
  using TBaseUnavailableHostedPlugin::TBaseUnavailableHostedPlugin;
  TBassDSPPluginCapabilities GetCapabilities() override { return {pcHandleStream}; }
  std::string GetFilename() override { return TBaseUnavailableHostedPlugin::GetFilename(); }
  void SetFilename(const std::string& iValue) override { TBaseUnavailableHostedPlugin::SetFilename(iValue); }
  uint32_t GetHandle() override { return 0; }

 protected:
  const char* UnavailableText() const override;
};

struct TLV2Host;

// Instantiation, connection and removal run on the calling (control) thread under the plug-in's
// lock; the mixing thread only runs the instances on buffers made when attaching.
class TLV2Plugin : public TBaseParameterizedDSPPlugin, public virtual IBassStreamDSPPlugin, public virtual ILV2Plugin {
  TARVOK_CLASS_ATTRIBUTES(TLV2Plugin, ClassIDAttribute("LV2"), ClassDescriptionAttribute("LV2 Plugin"))
  TARVOK_SERIALIZABLE(TLV2Plugin, TBaseParameterizedDSPPlugin)
 public:
  using TBaseParameterizedDSPPlugin::TBaseParameterizedDSPPlugin;
  ~TLV2Plugin() override;
  void BeforeDestruction() override;
  TBassDSPPluginCapabilities GetCapabilities() override { return {pcHandleStream}; }

  std::string GetFilename() override;
  void SetFilename(const std::string& iValue) override;
  bool GetLoaded() override;
  std::string GetLoadError() override;

 protected:
  // Nothing: the list comes from the URI's plug-in, its control inputs in port order.
  void InitializeParameters() override {}
  // Hands the values, limited to their ranges, to the running instances.
  void ApplyParameters() override;
  // Refused plug-ins raise EMessage "%s cannot be used: %s"; nothing reaches the mixing thread then.
  void DoAttach() override;
  void DoDetach() override;
  std::string DoGetCaption() override;
  // The stored kind's keys: "Filename" and "Param%d"; running values are read back first.
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;

 private:
  // Unlocked: the list and values of the URI's plug-in (empty when it is not installed), with the
  // stored values that fit and the defaults for the rest.
  void LoadDescription();
  // Unlocked: takes the plug-in off the channel and frees its instances.
  void Remove();

  std::string fFilename;
  THostedPluginParams fParams;
  std::string fLoadError;
  // Owned; null while nothing runs.
  TLV2Host* fHost = nullptr;
};

class TBassVSTModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  // Registers the hosted kinds for real-time chains, then what the layers above add (the dialogs).
  void Initialize() override;
};

void RegisterHostedPluginClasses(IFactory& iFactory);

}  // namespace tarvok
