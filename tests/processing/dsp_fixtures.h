// Test plug-ins and helpers of the DSP tests: a gain plug-in over the layer's volume effect, a
// plug-in that needs a measuring pass, one whose installation fails, one that shows its parameter
// block; an instance with them registered and a channel of the silent output's mixer; sox tones and
// the reading of processed files with sox.
#pragma once

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/bass.h"
#include "audio/channel.h"
#include "classes/factory.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "processing/dsp_plugin.h"
#include "processing/dsp_plugin_list.h"
#include "services/file_data.h"
#include "sound/silent_devices.h"
#include "sound/sound_test_instance.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok::test {

// What the test plug-ins did, in order: "attach <gain> <channel> <priority>", "preprocess <channel>".
struct TDSPEventLog {
  std::mutex Mutex;
  std::vector<std::string> Events;
  void Add(const std::string& iEvent) {
    std::lock_guard lock(Mutex);
    Events.push_back(iEvent);
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(Mutex);
    std::vector<std::string> events;
    events.swap(Events);
    return events;
  }
};
inline TDSPEventLog gDSPEvents;

// Amplification by "Gain" dB through the layer's volume effect (channel word first).
class TTestGainPlugin : public TBaseBassFXDSPPlugin, public virtual IBassStreamDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TTestGainPlugin, ClassIDAttribute("TestGain"), ClassDescriptionAttribute("Test gain"))
  TARVOK_SERIALIZABLE(TTestGainPlugin, TBaseBassFXDSPPlugin)
 public:
  using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;
  int Applied = 0;

 protected:
  void InitializeParameters() override {
    fFXType = BASS_FX_BFX_VOLUME;
    fChannelParamPos = 0;
    fParameterList = {{"Gain", "Gain (dB)", ptDBAsLinear, -60.0, 20.0, 0.0}};
  }
  void DoAttach() override {
    gDSPEvents.Add(Format("attach %g %u %d", fParameters[0].AsDouble(), fAttachedChannel, fAttachedPriority));
    TBaseBassFXDSPPlugin::DoAttach();
  }
  void ApplyParameters() override {
    ++Applied;
    TBaseBassFXDSPPlugin::ApplyParameters();
  }
};

// Needs to see the whole input first: it reads the channel to its end and logs the bytes it saw.
class TTestMeasurePlugin : public TBaseBassDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TTestMeasurePlugin, ClassIDAttribute("TestMeasure"), ClassDescriptionAttribute("Test measure"))
  TARVOK_SERIALIZABLE(TTestMeasurePlugin, TBaseBassDSPPlugin)
 public:
  using TBaseBassDSPPlugin::TBaseBassDSPPlugin;
  TBassDSPPluginCapabilities GetCapabilities() override {
    return TBaseBassDSPPlugin::GetCapabilities() | TBassDSPPluginCapabilities{pcNeedsPreprocessing};
  }
  void Preprocess(uint32_t iChannel, const TRef<IProgressIndicator>&) override {
    std::vector<char> buffer(65536);
    int64_t seen = 0;
    while (true) {
      const DWORD got = BASS_ChannelGetData(iChannel, buffer.data(), DWORD(buffer.size()));
      if (got == 0xFFFFFFFF || got == 0) break;
      seen += got;
    }
    gDSPEvents.Add(Format("preprocess %u %lld", iChannel, static_cast<long long>(seen)));
  }

 protected:
  void DoAttach() override { gDSPEvents.Add(Format("attach measure %u %d", fAttachedChannel, fAttachedPriority)); }
};

// Its installation always fails.
class TTestFailingPlugin : public TBaseBassDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TTestFailingPlugin, ClassIDAttribute("TestFailing"), ClassDescriptionAttribute("Test failing"))
  TARVOK_SERIALIZABLE(TTestFailingPlugin, TBaseBassDSPPlugin)
 public:
  using TBaseBassDSPPlugin::TBaseBassDSPPlugin;

 protected:
  void DoAttach() override { throw EMessage("no room for it"); }
};

// Three parameters, one of each type, with the channel word where the test puts it; never attached,
// it shows the block it would send.
class TTestBlockPlugin : public TBaseBassFXDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TTestBlockPlugin, ClassIDAttribute("TestBlock"), ClassDescriptionAttribute("Test block"))
  TARVOK_SERIALIZABLE(TTestBlockPlugin, TBaseBassFXDSPPlugin)
 public:
  using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;
  int Applied = 0;
  void SetChannelPos(int32_t iPos) { fChannelParamPos = iPos; }
  // The block as 32-bit words: the channel word as an integer, the rest as singles.
  std::vector<float> Block(std::vector<int32_t>& oIntegers) {
    TParameterBlock block = BuildParameterBlock();
    std::vector<float> floats;
    oIntegers.clear();
    for (uint32_t word : block.Words) {
      float f;
      std::memcpy(&f, &word, 4);
      floats.push_back(f);
      oIntegers.push_back(int32_t(word));
    }
    return floats;
  }

 protected:
  void InitializeParameters() override {
    fFXType = BASS_FX_BFX_VOLUME;
    fParameterList = {{"Linear", "Linear", ptLinear, 0.0, 1.0, 0.5},
                      {"Level", "Level", ptDBAsLinear, -999.0, 0.0, -6.0},
                      {"DB", "dB", ptDB, -60.0, 0.0, -3.0}};
  }
  void ApplyParameters() override {
    ++Applied;
    TBaseBassFXDSPPlugin::ApplyParameters();
  }
};

inline void RegisterTestDSPPlugins(IFactory& iFactory) {
  for (const TGUID& kind : {IBassStreamDSPPlugin::IID, IBassFileDSPPlugin::IID}) {
    iFactory.RegisterClass(kind, CreateAdapter<TTestGainPlugin>(), 0);
    iFactory.RegisterClass(kind, CreateAdapter<TTestMeasurePlugin>(), 0);
    iFactory.RegisterClass(kind, CreateAdapter<TTestFailingPlugin>(), 0);
  }
}

// An instance with the test plug-ins registered, and the channel of an offline silent mixer.
struct TDSPFixture : ::testing::Test {
  TempDir Root;
  TRef<TSoundTestInstance> Instance;
  TRef<TBassNoAudioMixer> Mixer;
  DWORD Channel = 0;

  TDSPFixture() {
    std::filesystem::create_directories(Root / "config");
    Instance = TSoundTestInstance::Create(Root.Path().string());
    RegisterTestDSPPlugins(*Instance->GetFactory());
    Mixer = MakeRef<TBassNoAudioMixer>(Data(), 500, [] { return std::chrono::nanoseconds(0); });
    Channel = Mixer->AcquireDevice(0);
    gDSPEvents.Take();
  }
  ~TDSPFixture() override {
    Mixer->ReleaseDevice(0);
    Mixer = nullptr;
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }

  template <class T>
  TRef<T> Plugin(double iGain = 0, bool iEnabled = true) {
    TRef<T> plugin = MakeRef<T>(Data());
    if constexpr (std::is_same_v<T, TTestGainPlugin>) plugin->SetParameter(0, iGain);
    plugin->SetEnabled(iEnabled);
    return plugin;
  }

  // The priorities of the DSPs and effects on a channel, in the order they run.
  static std::vector<int> Priorities(DWORD iChannel) {
    std::shared_ptr<audio::TChannel> channel = audio::FindChannel(iChannel);
    return channel ? channel->DspPriorities() : std::vector<int>{};
  }
};

// Runs a tool that the install script provides; a missing one fails the test.
inline std::string RunRequiredTool(const std::vector<std::string>& iArgs) {
  TProgramResult r = RunProgram(iArgs, {.env = {}, .mergeStderr = true});
  if (!r.started) ADD_FAILURE() << iArgs[0] << " is missing: run scripts/install-deps";
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return r.out;
}

// A 48 kHz stereo square wave of 32-bit floats at full scale (every sample ±1.0).
inline std::filesystem::path MakeTone(const TempDir& iDir, double iSeconds) {
  std::filesystem::path path = iDir / "tone.wav";
  RunRequiredTool({"sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", path.string(), "synth",
                   Format("%g", iSeconds), "square", "440"});
  return path;
}

// Writes processed file data (a WAV of float samples in RF64 form) as a plain float WAV that sox reads.
inline std::filesystem::path SaveAsWav(const TRef<IFileData>& iData, const std::filesystem::path& iPath) {
  const int64_t size = iData->GetSize();
  std::string bytes(size_t(size), '\0');
  int64_t done = 0;
  while (done < size) {
    const int32_t got = iData->Read(done, bytes.data() + done, int32_t(std::min<int64_t>(size - done, 1 << 24)));
    if (got <= 0) break;
    done += got;
  }
  EXPECT_EQ(bytes.substr(0, 4), "RF64");
  const size_t fmt = bytes.find("fmt ");
  const size_t data = bytes.find("data", fmt);
  EXPECT_NE(fmt, std::string::npos);
  EXPECT_NE(data, std::string::npos);
  // A float format chunk with the size of its extension (0), which readers of float WAV expect.
  std::string format = bytes.substr(fmt, 24);
  const uint32_t formatSize = 18;
  std::memcpy(format.data() + 4, &formatSize, 4);
  format.append(2, '\0');
  std::string out = "RIFF    WAVE" + format;
  const uint32_t dataBytes = uint32_t(size - int64_t(data) - 8);
  out += "data";
  out.append(reinterpret_cast<const char*>(&dataBytes), 4);
  out += bytes.substr(data + 8);
  const uint32_t riff = uint32_t(out.size() - 8);
  std::memcpy(out.data() + 4, &riff, 4);
  WriteFile(iPath, out);
  return iPath;
}

// "Maximum amplitude" of sox's stat of a file.
inline double MaximumAmplitude(const std::filesystem::path& iPath) {
  const std::string out = RunRequiredTool({"sox", iPath.string(), "-n", "stat"});
  const size_t at = out.find("Maximum amplitude:");
  if (at == std::string::npos) return -1;
  return std::stod(out.substr(at + 18));
}

}  // namespace tarvok::test
