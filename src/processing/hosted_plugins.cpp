// The hosted plug-ins: the stored VST and Winamp DSP kinds as bypasses, and LV2 through lilv.
#include "processing/hosted_plugins.h"

#include <lilv/lilv.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

// ---- stored values -------------------------------------------------------------------------------

namespace {

// Serves as the default when parsing, since no stored number can be mistaken for it; a default of
// 0 would look like a valid value.
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// Infinity is refused along with text that is no number. After false, oValue holds no usable
// value.
bool ParseNumber(const std::string& iText, double& oValue) {
  oValue = StrToFloatDefAnySeparator(iText, kNotANumber);
  return std::isfinite(oValue);
}

}  // namespace

// The list ends at the first missing or empty entry: with Param0, Param1 and Param3 stored, two
// values are loaded. Without a configuration the list is left empty.
void THostedPluginParams::Load(const TRef<IConfigValues>& iConfig) {
  fTexts.clear();
  if (!iConfig) return;
  for (int i = 0;; ++i) {
    std::string text = iConfig->ReadString(Format("Param%d", i), "");
    if (text.empty()) break;
    fTexts.push_back(std::move(text));
  }
}

// A number keeps its text with the point as separator; text that is no number is kept as it was,
// so that nothing stored is lost.
void THostedPluginParams::Save(const TRef<IConfigValues>& iConfig) const {
  for (size_t i = 0; i < fTexts.size(); ++i) {
    std::string text = fTexts[i];
    double value;
    // Only text that parses as a number is touched: "0,5" becomes "0.5", while "a,b" keeps its
    // comma.
    if (ParseNumber(text, value)) std::replace(text.begin(), text.end(), ',', '.');
    iConfig->WriteString(Format("Param%d", int(i)), text);
  }
}

// An index past the end gives false and leaves oValue as it was, so a caller may ask for more
// values than were stored.
bool THostedPluginParams::Get(size_t iIndex, double& oValue) const {
  return iIndex < fTexts.size() && ParseNumber(fTexts[iIndex], oValue);
}

void THostedPluginParams::Set(const std::vector<double>& iValues) {
  fTexts.clear();
  // The shortest text that reads back as the same double, with "." whatever the locale.
  for (double value : iValues) {
    // The longest shortest form of a double, such as -1.7976931348623157e+308, has 24 characters,
    // so the conversion cannot run out of room.
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof(text), value);
    // to_chars writes no terminating zero; the end of the text comes from r.ptr.
    fTexts.emplace_back(text, r.ptr);
  }
}

// ---- the stored kinds ----------------------------------------------------------------------------

std::string TBaseUnavailableHostedPlugin::GetFilename() { return GetValue(fFilename); }

void TBaseUnavailableHostedPlugin::SetFilename(const std::string& iValue) {
  InUpdate(*this, [&] {
    if (fFilename == iValue) return;
    fFilename = iValue;
    fChanged |= cdDSPParameter;
  });
}

// Values are stored by position and mean nothing to another plug-in, so a new name drops them.
// Setting the same name again returns early and keeps them.
void TBassVSTPlugin::SetFilename(const std::string& iValue) {
  InUpdate(*this, [&] {
    if (fFilename == iValue) return;
    fFilename = iValue;
    fParams.Clear();
    fChanged |= cdDSPParameter;
  });
}

// Nothing is installed: the channel plays on unchanged.
void TBaseUnavailableHostedPlugin::DoAttach() {
  // One warning for each object, however often it is attached; the SetFilename methods do not
  // reset the flag.
  if (fWarned) return;
  fWarned = true;
  SystemLog(lcWarning, Format(UnavailableText(), fFilename.c_str()));
}

std::string TBaseUnavailableHostedPlugin::DoGetCaption() { return fFilename; }

TRef<IConfigValues> TBaseUnavailableHostedPlugin::DoGetConfig() {
  TRef<IConfigValues> values = TBaseBassDSPPlugin::DoGetConfig();
  values->WriteString("Filename", fFilename);
  if (HasParams()) fParams.Save(values);
  return values;
}

// A null configuration resets the plug-in: the name becomes empty, and Load clears its list before
// it looks at the configuration.
void TBaseUnavailableHostedPlugin::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseBassDSPPlugin::DoSetConfig(iConfig);
  fFilename = iConfig ? iConfig->ReadString("Filename", "") : std::string();
  if (HasParams()) fParams.Load(iConfig);
}

const char* TBassVSTPlugin::UnavailableText() const { return Tr("VST plug-ins are not available on this platform: %s"); }

const char* TBassWADSPPlugin::UnavailableText() const {
  return Tr("Winamp DSP plug-ins are not available on this platform: %s");
}

// ---- LV2 -----------------------------------------------------------------------------------------

namespace {

// The largest block one run takes; longer blocks of the channel are run in pieces.
constexpr uint32_t kLV2BlockFrames = 4096;

// lilv's world is not thread-safe: every use holds this lock, a leaf taken inside a plug-in's.
std::mutex gLV2WorldMutex;

// Call it with gLV2WorldMutex held. The world is built on first use and kept until the program
// ends, so the LilvPlugin pointers taken from it stay valid. The installed plug-ins are scanned
// just once, so one installed later is not found before a restart. The helpers below take no lock
// either: the mutex is not recursive, and their callers already hold it.
LilvWorld* LV2World() {
  static LilvWorld* world = [] {
    LilvWorld* w = lilv_world_new();
    lilv_world_load_all(w);
    return w;
  }();
  return world;
}

// A node freed when it goes.
struct TNode {
  LilvNode* Node;
  explicit TNode(LilvNode* iNode) : Node(iNode) {}
  ~TNode() {
    if (Node) lilv_node_free(Node);
  }
  // A copy would free the same node a second time.
  TNode(const TNode&) = delete;
  TNode& operator=(const TNode&) = delete;
  std::string Text() const { return Node ? lilv_node_as_string(Node) : std::string(); }
  // Whole numbers are accepted too, because a plug-in's description may give a limit as 0 instead
  // of 0.0. A missing node or one of another type gives the default.
  float Float(float iDefault) const { return Node && lilv_node_is_float(Node) ? lilv_node_as_float(Node)
                                                : Node && lilv_node_is_int(Node) ? float(lilv_node_as_int(Node))
                                                                                 : iDefault; }
};

// The stored "file name" of an LV2 plug-in is its URI. An empty text, one that is no URI and an
// unknown plug-in all give null.
const LilvPlugin* FindLV2Plugin(const std::string& iURI) {
  if (iURI.empty()) return nullptr;
  LilvWorld* world = LV2World();
  TNode uri(lilv_new_uri(world, iURI.c_str()));
  return uri.Node ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri.Node) : nullptr;
}

// Optional marks a port of an unsupported kind that may stay unconnected; a single Unsupported
// port makes RefusalReason turn the plug-in down.
enum class TPortKind { AudioIn, AudioOut, ControlIn, ControlOut, Optional, Unsupported };

struct TPortDescription {
  uint32_t Index;
  TPortKind Kind;
  std::string Symbol;
  std::string Name;
  float Min = 0, Max = 1, Default = 0;
};

// The list follows the port index, and that order must stay: stored parameters, control values and
// audio buffers are all matched to ports by counting through it.
std::vector<TPortDescription> DescribePorts(const LilvPlugin* iPlugin) {
  LilvWorld* world = LV2World();
  TNode audio(lilv_new_uri(world, LILV_URI_AUDIO_PORT));
  TNode control(lilv_new_uri(world, LILV_URI_CONTROL_PORT));
  TNode input(lilv_new_uri(world, LILV_URI_INPUT_PORT));
  TNode output(lilv_new_uri(world, LILV_URI_OUTPUT_PORT));
  TNode optional(lilv_new_uri(world, "http://lv2plug.in/ns/lv2core#connectionOptional"));
  std::vector<TPortDescription> ports;
  const uint32_t count = lilv_plugin_get_num_ports(iPlugin);
  for (uint32_t i = 0; i < count; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(iPlugin, i);
    TPortDescription d{i, TPortKind::Unsupported, {}, {}};
    const bool in = lilv_port_is_a(iPlugin, port, input.Node);
    const bool out = lilv_port_is_a(iPlugin, port, output.Node);
    if (lilv_port_is_a(iPlugin, port, audio.Node))
      d.Kind = in ? TPortKind::AudioIn : out ? TPortKind::AudioOut : TPortKind::Unsupported;
    else if (lilv_port_is_a(iPlugin, port, control.Node))
      d.Kind = in ? TPortKind::ControlIn : out ? TPortKind::ControlOut : TPortKind::Unsupported;
    // Such a port does not stop the plug-in: DoAttach connects it to null, which the
    // connectionOptional property permits.
    if (d.Kind == TPortKind::Unsupported && lilv_port_has_property(iPlugin, port, optional.Node))
      d.Kind = TPortKind::Optional;
    // The symbol still belongs to lilv and must not be freed, whereas the name fetched next
    // belongs to the caller and goes into a TNode.
    d.Symbol = lilv_node_as_string(lilv_port_get_symbol(iPlugin, port));
    TNode name(lilv_port_get_name(iPlugin, port));
    d.Name = name.Node ? name.Text() : d.Symbol;
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(iPlugin, port, &def, &min, &max);
    // The three nodes belong to the caller; the wrappers free them and turn limits the port does
    // not give into defaults.
    TNode defNode(def), minNode(min), maxNode(max);
    d.Min = minNode.Float(0);
    // Without a stated maximum the upper limit is 1, or the minimum if that is higher: a minimum
    // of 5 gives 5.
    d.Max = maxNode.Float(std::max(d.Min, 1.0f));
    // A missing default becomes the minimum, and one outside the range moves to the nearest limit:
    // 12 in 0 to 10 becomes 10. The inner max keeps the bounds in order for clamp when a port
    // states a maximum below its minimum.
    d.Default = std::clamp(defNode.Float(d.Min), d.Min, std::max(d.Min, d.Max));
    ports.push_back(std::move(d));
  }
  return ports;
}

// Why the plug-in cannot run here; empty when it can.
std::string RefusalReason(const LilvPlugin* iPlugin, const std::vector<TPortDescription>& iPorts, uint32_t iChannels) {
  LilvWorld* world = LV2World();
  // DoAttach starts plug-ins without passing any feature, so each required one is a reason to
  // refuse. hardRTCapable is the exception, being a promise of the plug-in and not something the
  // host supplies. The first reason found is kept.
  LilvNodes* required = lilv_plugin_get_required_features(iPlugin);
  std::string reason;
  LILV_FOREACH(nodes, i, required) {
    const std::string feature = lilv_node_as_string(lilv_nodes_get(required, i));
    if (feature != "http://lv2plug.in/ns/lv2core#hardRTCapable" && reason.empty())
      reason = Format(Tr("it requires the feature %s"), feature.c_str());
  }
  lilv_nodes_free(required);
  if (!reason.empty()) return reason;

  TNode rtFeature(lilv_new_uri(world, "http://lv2plug.in/ns/lv2core#hardRTCapable"));
  TNode rtProperty(lilv_new_uri(world, "http://lv2plug.in/ns/lv2core#hardRtCapable"));
  TNode pluginProperty(lilv_new_uri(world, "http://lv2plug.in/ns/lv2core#pluginProperty"));
  // The promise may be given as a feature or as a plug-in property, and the property is accepted
  // in both spellings. It matters because the plug-in runs on the mixing thread, where a block
  // must be ready in time.
  bool realTime = lilv_plugin_has_feature(iPlugin, rtFeature.Node);
  if (LilvNodes* properties = lilv_plugin_get_value(iPlugin, pluginProperty.Node)) {
    realTime = realTime || lilv_nodes_contains(properties, rtFeature.Node) ||
               lilv_nodes_contains(properties, rtProperty.Node);
    lilv_nodes_free(properties);
  }
  if (!realTime) return Tr("it is not hard-real-time capable");

  // Inputs and outputs must be equal in number, and either one or as many as the channel has. For
  // a stereo channel 1/1 and 2/2 pass, while 1/2 and 0/0 are refused; with six channels 2/2 is
  // refused as well.
  size_t audioIn = 0, audioOut = 0;
  for (const TPortDescription& port : iPorts) {
    if (port.Kind == TPortKind::Unsupported)
      return Format(Tr("its port %s is of a kind that is not supported"), port.Symbol.c_str());
    if (port.Kind == TPortKind::AudioIn) ++audioIn;
    if (port.Kind == TPortKind::AudioOut) ++audioOut;
  }
  if (!(audioIn == audioOut && (audioIn == 1 || audioIn == iChannels)))
    return Format(Tr("it has %u audio inputs and %u outputs for %u channels"), unsigned(audioIn), unsigned(audioOut),
                  unsigned(iChannels));
  return {};
}

}  // namespace

std::vector<TLV2PluginInfo> InstalledLV2Plugins() {
  std::lock_guard lock(gLV2WorldMutex);
  std::vector<TLV2PluginInfo> list;
  const LilvPlugins* plugins = lilv_world_get_all_plugins(LV2World());
  LILV_FOREACH(plugins, i, plugins) {
    const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
    TNode name(lilv_plugin_get_name(plugin));
    list.push_back({name.Text(), lilv_node_as_string(lilv_plugin_get_uri(plugin))});
  }
  // The URI decides between plug-ins of the same name, so that the order does not vary.
  std::sort(list.begin(), list.end(), [](const TLV2PluginInfo& a, const TLV2PluginInfo& b) {
    return a.Name != b.Name ? a.Name < b.Name : a.URI < b.URI;
  });
  return list;
}

// What runs on the mixing thread: the instances, their buffers, and the control values the control
// thread sets (atomics, copied into the connected ports at the start of each block).
struct TLV2Host {
  // In and Out hold one buffer of kLV2BlockFrames samples for each audio port. The ports are
  // connected to the addresses of these buffers, so they must not be resized once DoAttach has
  // connected them.
  struct TInstance {
    LilvInstance* Instance = nullptr;
    std::vector<std::vector<float>> In, Out;
  };
  std::vector<TInstance> Instances;
  // One value for each control input, in the order of Controls. It is a plain array because
  // atomics can be neither copied nor moved, as a growing vector would require.
  std::unique_ptr<std::atomic<float>[]> Targets;
  // All instances have their control ports connected to these same values, so one setting acts on
  // every channel. After the start only the mixing thread writes them.
  std::vector<float> Controls;
  std::vector<float> ControlOutputs;
  uint32_t Channels = 0;
  bool PerChannel = false;
  DWORD Channel = 0;
  HDSP Dsp = 0;

  ~TLV2Host() {
    // Instances may be null here: when one fails to start, DoAttach raises and the half-filled
    // host is destroyed.
    for (TInstance& i : Instances)
      if (i.Instance) {
        lilv_instance_deactivate(i.Instance);
        lilv_instance_free(i.Instance);
      }
  }

  // Mixing thread: no allocation, no lock, no I/O.
  static void Proc(HDSP, DWORD, void* iBuffer, DWORD iLength, void* iUser) {
    auto* host = static_cast<TLV2Host*>(iUser);
    auto* data = static_cast<float*>(iBuffer);
    const uint32_t channels = host->Channels;
    // The buffer is taken as interleaved 32-bit floats, so a stereo block of 32,768 bytes has
    // 4,096 frames.
    const uint32_t frames = iLength / (4 * channels);
    // Relaxed loads are enough, since each value stands alone. Copying them once gives all pieces
    // of this block the same settings.
    for (size_t i = 0; i < host->Controls.size(); ++i) host->Controls[i] = host->Targets[i].load(std::memory_order_relaxed);
    // The instance buffers hold no more than kLV2BlockFrames: 10,000 frames are run as 4,096,
    // 4,096 and 1,808.
    for (uint32_t offset = 0; offset < frames; offset += kLV2BlockFrames) {
      const uint32_t n = std::min(kLV2BlockFrames, frames - offset);
      float* block = data + size_t(offset) * channels;
      if (host->PerChannel) {
        for (uint32_t c = 0; c < channels; ++c) {
          TInstance& instance = host->Instances[c];
          // Sample f of channel c lies at f * channels + c: in stereo, frame 3 of the right
          // channel is at 7.
          for (uint32_t f = 0; f < n; ++f) instance.In[0][f] = block[size_t(f) * channels + c];
          lilv_instance_run(instance.Instance, n);
          for (uint32_t f = 0; f < n; ++f) block[size_t(f) * channels + c] = instance.Out[0][f];
        }
      } else {
        TInstance& instance = host->Instances[0];
        // Every input must be filled before the single run, because the plug-in may mix channels
        // into one another.
        for (uint32_t c = 0; c < channels; ++c)
          for (uint32_t f = 0; f < n; ++f) instance.In[c][f] = block[size_t(f) * channels + c];
        lilv_instance_run(instance.Instance, n);
        for (uint32_t c = 0; c < channels; ++c)
          for (uint32_t f = 0; f < n; ++f) block[size_t(f) * channels + c] = instance.Out[c][f];
      }
    }
  }
};

TLV2Plugin::~TLV2Plugin() { delete fHost; }

void TLV2Plugin::BeforeDestruction() {
  // Takes the DSP off the channel while the object is still whole. The destructor's delete would
  // not do that, and the mixing thread would go on calling Proc with a freed host; after Remove it
  // has nothing left to delete.
  InUpdate(*this, [&] { Remove(); });
  TBaseParameterizedDSPPlugin::BeforeDestruction();
}

std::string TLV2Plugin::GetFilename() { return GetValue(fFilename); }

bool TLV2Plugin::GetLoaded() {
  TReadLock lock(*this);
  return fHost != nullptr;
}

std::string TLV2Plugin::GetLoadError() { return GetValue(fLoadError); }

void TLV2Plugin::SetFilename(const std::string& iValue) {
  InUpdate(*this, [&] {
    if (fFilename == iValue) return;
    // A plug-in that is attached and switched on counts as running even without a host, so that
    // choosing another name after a refusal starts the new one.
    const bool running = fHost != nullptr || (fAttachedChannel != 0 && fIsTurnedOn);
    if (running) Remove();
    fFilename = iValue;
    // Cleared before LoadDescription, which would otherwise give the old plug-in's values to the
    // new one's controls.
    fParams.Clear();
    LoadDescription();
    fChanged |= cdDSPParameter;
    if (running && fAttachedChannel != 0) {
      // A failed start is logged and not raised, so the new name stays set; after a refusal
      // GetLoadError gives the reason.
      try {
        DoAttach();
      } catch (const std::exception& e) {
        SystemLog(lcError, e.what());
      }
    }
  });
}

void TLV2Plugin::LoadDescription() {
  fParameterList.clear();
  fParameters.clear();
  std::lock_guard lock(gLV2WorldMutex);
  const LilvPlugin* plugin = FindLV2Plugin(fFilename);
  // The empty lists tell DoGetConfig to leave the stored values alone while the plug-in is
  // missing.
  if (!plugin) return;
  size_t stored = 0;
  for (const TPortDescription& port : DescribePorts(plugin)) {
    if (port.Kind != TPortKind::ControlIn) continue;
    fParameterList.push_back({port.Symbol, port.Name, ptLinear, double(port.Min), double(port.Max), double(port.Default)});
    double value;
    // The position advances for each control input, whether or not its value can be used, so later
    // values stay with their ports. A value outside the range is replaced by the default and not
    // clamped: in 0 to 1, a stored 0.5 is kept, but 7 gives the default.
    const bool fits = fParams.Get(stored++, value) && value >= port.Min && value <= port.Max;
    fParameters.emplace_back(fits ? value : double(port.Default));
  }
}

// Hands the values to the mixing thread, which picks them up at its next block. The two lists and
// Targets share one order, that of the control inputs; without a host there is nothing to do.
void TLV2Plugin::ApplyParameters() {
  if (!fHost) return;
  for (size_t i = 0; i < fParameterList.size() && i < fParameters.size(); ++i) {
    const double value = std::clamp(fParameters[i].AsDouble(), fParameterList[i].MinValue.AsDouble(),
                                    fParameterList[i].MaxValue.AsDouble());
    fHost->Targets[i].store(float(value), std::memory_order_relaxed);
  }
}

void TLV2Plugin::DoAttach() {
  // Attaching again must not leave the previous host's DSP on the channel.
  Remove();
  // Always raises, so the code after a call may rely on the condition tested before it, such as a
  // plug-in that is not null.
  auto refuse = [&](const std::string& iReason) {
    fLoadError = Format(Tr("%s cannot be used: %s"), fFilename.c_str(), iReason.c_str());
    throw EMessage(fLoadError);
  };
  BASS_CHANNELINFO info{};
  BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(fAttachedChannel, &info));
  const uint32_t channels = info.chans > 0 ? info.chans : 1;
  // Until the release below, an exception at any step frees the host and the instances already
  // started.
  auto host = std::make_unique<TLV2Host>();
  {
    // The lock must end with this block: LoadDescription further down takes the same mutex and
    // would otherwise wait for itself.
    std::lock_guard lock(gLV2WorldMutex);
    const LilvPlugin* plugin = FindLV2Plugin(fFilename);
    if (!plugin) refuse(Tr("it is not installed"));
    const std::vector<TPortDescription> ports = DescribePorts(plugin);
    const std::string reason = RefusalReason(plugin, ports, channels);
    if (!reason.empty()) refuse(reason);
    size_t audioIn = 0, controlIn = 0, controlOut = 0;
    for (const TPortDescription& port : ports) {
      audioIn += port.Kind == TPortKind::AudioIn;
      controlIn += port.Kind == TPortKind::ControlIn;
      controlOut += port.Kind == TPortKind::ControlOut;
    }
    host->Channels = channels;
    host->PerChannel = audioIn == 1;
    // Sized before any port is connected, since the ports keep addresses into these arrays and a
    // later resize could move them.
    host->Controls.assign(controlIn, 0.0f);
    host->ControlOutputs.assign(controlOut, 0.0f);
    host->Targets = std::make_unique<std::atomic<float>[]>(controlIn);
    // A plug-in with one input and one output gets an instance for each channel, each with its own
    // internal state; otherwise one instance handles them all.
    host->Instances.resize(host->PerChannel ? channels : 1);
    for (TLV2Host::TInstance& instance : host->Instances) {
      instance.Instance = lilv_plugin_instantiate(plugin, double(info.freq), nullptr);
      if (!instance.Instance) refuse(Tr("it failed to start"));
      instance.In.assign(audioIn, std::vector<float>(kLV2BlockFrames, 0.0f));
      instance.Out.assign(audioIn, std::vector<float>(kLV2BlockFrames, 0.0f));
      // Each kind of port is counted separately, so the third control input uses Controls[2]
      // however many audio ports come before it.
      size_t in = 0, out = 0, control = 0, monitor = 0;
      for (const TPortDescription& port : ports) {
        // Stays null for the optional ports, which leaves them unconnected.
        void* at = nullptr;
        switch (port.Kind) {
          case TPortKind::AudioIn: at = instance.In[in++].data(); break;
          case TPortKind::AudioOut: at = instance.Out[out++].data(); break;
          case TPortKind::ControlIn: at = &host->Controls[control++]; break;
          case TPortKind::ControlOut: at = &host->ControlOutputs[monitor++]; break;
          default: break;
        }
        lilv_instance_connect_port(instance.Instance, port.Index, at);
      }
    }
  }
  // From here on Remove does the cleaning up.
  fHost = host.release();
  if (fParameters.size() != fParameterList.size()) LoadDescription();
  ApplyParameters();
  for (size_t i = 0; i < fHost->Controls.size(); ++i) fHost->Controls[i] = fHost->Targets[i].load();
  // Activation has to come before the DSP is set, because Proc can be called as soon as BASS knows
  // it. For the same reason the controls were filled just above.
  for (TLV2Host::TInstance& instance : fHost->Instances) lilv_instance_activate(instance.Instance);
  // The host keeps its own copy of the channel, so that Remove takes the DSP off the one it was
  // set on.
  fHost->Channel = fAttachedChannel;
  fHost->Dsp = BASS_ChannelSetDSP(fAttachedChannel, &TLV2Host::Proc, fHost, fAttachedPriority);
  // Remove finds no DSP handle and just deletes the host; then BassCheck raises.
  if (fHost->Dsp == 0) {
    Remove();
    BassCheck("BASS_ChannelSetDSP", false);
  }
  // Reached only after a complete start, so an earlier reason stays readable until the plug-in
  // really runs.
  fLoadError.clear();
}

// Does nothing without a host, so it may be called repeatedly and before the first attach. The
// order is fixed: the host may be deleted only after its DSP is gone.
void TLV2Plugin::Remove() {
  if (!fHost) return;
  // Once the removal returns no pull runs the instances any more.
  if (fHost->Dsp != 0) BASS_ChannelRemoveDSP(fHost->Channel, fHost->Dsp);
  delete fHost;
  fHost = nullptr;
}

void TLV2Plugin::DoDetach() { Remove(); }

std::string TLV2Plugin::DoGetCaption() {
  std::lock_guard lock(gLV2WorldMutex);
  // A plug-in that is not installed or gives no name is shown by its stored URI.
  if (const LilvPlugin* plugin = FindLV2Plugin(fFilename)) {
    TNode name(lilv_plugin_get_name(plugin));
    if (name.Node) return name.Text();
  }
  return fFilename;
}

// The running values are the ones the dialog set; a plug-in that is not installed keeps what was
// stored.
TRef<IConfigValues> TLV2Plugin::DoGetConfig() {
  TRef<IConfigValues> values = TBaseBassDSPPlugin::DoGetConfig();
  values->WriteString("Filename", fFilename);
  // An empty list means that the plug-in is not installed or has no control inputs; then the texts
  // read from the configuration are written back instead of being lost.
  if (!fParameterList.empty()) {
    std::vector<double> numbers;
    for (const Variant& value : fParameters) numbers.push_back(value.AsDouble());
    fParams.Set(numbers);
  }
  fParams.Save(values);
  return values;
}

void TLV2Plugin::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseBassDSPPlugin::DoSetConfig(iConfig);
  fFilename = iConfig ? iConfig->ReadString("Filename", "") : std::string();
  // The values must be loaded before LoadDescription, which matches them to the control inputs.
  fParams.Load(iConfig);
  LoadDescription();
}

// ---- the module ----------------------------------------------------------------------------------

void RegisterHostedPluginClasses(IFactory& iFactory) {
  iFactory.RegisterClass(IBassStreamDSPPlugin::IID, CreateAdapter<TBassVSTPlugin>(), 0);
  iFactory.RegisterClass(IBassStreamDSPPlugin::IID, CreateAdapter<TBassWADSPPlugin>(), 0);
  iFactory.RegisterClass(IBassStreamDSPPlugin::IID, CreateAdapter<TLV2Plugin>(), 0);
}

std::string TBassVSTModule::GetDescription() { return Tr("VST and Winamp DSP plugin support"); }

void TBassVSTModule::Initialize() {
  TBaseModule::Initialize();
  // The three classes are in the factory before the registrations tied to this module's ID run.
  RegisterHostedPluginClasses(*Factory());
  RunModuleRegistrations(GetID(), *Factory());
}

}  // namespace tarvok
