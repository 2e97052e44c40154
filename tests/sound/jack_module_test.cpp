// Tests of the driver-role devices against a dummy JACK server of eight playback and eight capture
// ports: the logical devices the channel-group texts make, a tone through a group read back through
// the server, configuration errors, starting and stopping the one client, the server's rate, a
// server that goes away, and the module.
#include "sound/jack_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "sound/record_device.h"
#include "sound/sound_test_instance.h"
#include "support/jack_server.h"
#include "test_util.h"
#include "sound/cardless_audio_module.h"

namespace tarvok {
namespace {

constexpr int kServerRate = 48000;

using TNoCardsAudioModule = test::TCardlessAudioModule;

// A 1 kHz sine at half scale on both channels, made as it is pulled.
struct TSine {
  double Phase = 0;
  static DWORD Proc(HSTREAM, void* iBuffer, DWORD iLength, void* iUser) {
    auto* sine = static_cast<TSine*>(iUser);
    auto* samples = static_cast<float*>(iBuffer);
    for (DWORD f = 0; f < iLength / 8; ++f) {
      samples[2 * f] = samples[2 * f + 1] = 0.5f * float(std::sin(sine->Phase));
      sine->Phase += 2 * M_PI * 1000 / kServerRate;
    }
    return iLength;
  }
};

class AsioDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    fServer = "tarvok-asio-" + std::to_string(::getpid());
    if (!StartServer() && fJack.Missing() && !std::getenv("CI")) GTEST_SKIP() << fJack.Error();
    ASSERT_EQ(fJack.Error(), "");
    std::filesystem::create_directories(fRoot / "config");
  }
  void TearDown() override {
    if (fInstance) fInstance->Finalize();
    JackSetServers({});
  }
  bool StartServer() {
    const bool up = fJack.Start(fServer, {"-r", std::to_string(kServerRate), "-p", "256", "-P", "8", "-C", "8"},
                                (fRoot / "jackd.log").string());
    JackSetServers({fServer});
    return up;
  }

  // Starts the audio module and the ASIO module with these keys in "bass"/"ASIO Device 0".
  void Start(const std::string& iKeys) {
    if (fInstance) fInstance->Finalize();
    test::WriteFile(fRoot / "config" / "bass.ini", "[ASIO Device 0]\r\n" + iKeys + "\r\n");
    fInstance = test::TSoundTestInstance::Create(fRoot.Path().string(), "playout");
    fInstance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(MakeRef<TNoCardsAudioModule>(
                                                                          TRef<IInstanceData>(fInstance.Get()))
                                                                          .Get())));
    fModule = MakeRef<TBassASIOModule>(TRef<IInstanceData>(fInstance.Get()));
    fInstance->AddModule(TRef<IModule>(static_cast<IBassASIOModule*>(fModule.Get())));
  }
  TRef<TBassASIOPhysicalDevice> Device() {
    return TRef<TBassASIOPhysicalDevice>(dynamic_cast<TBassASIOPhysicalDevice*>(fModule->GetDevice(0).Get()));
  }
  // The identifiers of the devices of class "ASIO" in a list.
  static std::vector<std::string> IDs(const TRef<IAudioDeviceList>& iList) {
    std::vector<std::string> ids;
    for (int i = 0; i < iList->GetCount(); ++i)
      if (TRef<IAudioDevice> device = iList->GetAudioDevice(i); device->GetDeviceClass() == "ASIO")
        ids.push_back(device->GetID());
    return ids;
  }
  TRef<IAudioDevice> Find(const TRef<IAudioDeviceList>& iList, const std::string& iID) {
    const int at = iList->IndexOfID(iID);
    return at < 0 ? TRef<IAudioDevice>() : iList->GetAudioDevice(at);
  }
  TRef<IAudioDeviceAccess> Output(const std::string& iID) {
    return Supports<IAudioDeviceAccess>(Find(TRef<IAudioDeviceList>(fInstance->GetPlaybackDevices().Get()), iID));
  }
  TRef<IBassRecordDevice> Input(const std::string& iID) {
    return Supports<IBassRecordDevice>(Find(TRef<IAudioDeviceList>(fInstance->GetRecordDevices().Get()), iID));
  }
  // How many of the server's ports belong to a client of this program (whatever JACK named it).
  int OurPorts() {
    const std::string ports = fJack.Tool({"jack_lsp"});
    int count = 0;
    for (size_t at = ports.find("Tarvok"); at != std::string::npos; at = ports.find("Tarvok", at + 1)) ++count;
    return count;
  }

  test::TempDir fRoot;
  std::string fServer;
  test::TJackServer fJack;
  TRef<test::TSoundTestInstance> fInstance;
  TRef<TBassASIOModule> fModule;
};

TEST_F(AsioDevices, ChannelGroupTextsMakeTheLogicalDevicesAndNoClientStaysOnTheServer) {
  const std::vector<std::string> pairs = {"ASIO:0:1/2", "ASIO:0:3/4", "ASIO:0:5/6", "ASIO:0:7/8"};
  struct TCase {
    std::string Keys;
    std::vector<std::string> Outputs, Inputs;
  } cases[] = {
      {"", pairs, pairs},
      {"OutputChannelGroups=-", {}, pairs},
      {"OutputChannelGroups=1,2,3,4,5,6 ; 7,8\r\nInputChannelGroups= - ", {"ASIO:0:1/2/3/4/5/6", "ASIO:0:7/8"}, {}},
      {"OutputChannelGroups=1,2;3,4;5\r\nInputChannelGroups=8", {"ASIO:0:1/2", "ASIO:0:3/4", "ASIO:0:5"}, {"ASIO:0:8"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Keys);
    Start(c.Keys);
    EXPECT_EQ(IDs(TRef<IAudioDeviceList>(fInstance->GetPlaybackDevices().Get())), c.Outputs);
    EXPECT_EQ(IDs(TRef<IAudioDeviceList>(fInstance->GetRecordDevices().Get())), c.Inputs);
    EXPECT_EQ(OurPorts(), 0);
    EXPECT_EQ(fInstance->LogTexts(lcError), std::vector<std::string>{});
    // A client that could not be had leaves no device: the case fails here, never on a null below.
    ASSERT_TRUE(Device()) << "no JACK device";
    // A side without groups is never acquired: asking for it is a programming error.
    if (c.Outputs.empty()) {
      EXPECT_THROW(Device()->AcquireDevice(0), EAssertionFailed);
    }
    if (c.Inputs.empty()) {
      EXPECT_THROW(Device()->AcquireDevice(1), EAssertionFailed);
    }
    EXPECT_EQ(Device()->GetUseCount(), 0);
  }
  Start("");
  const std::string name = "JACK (" + fServer + ")";
  ASSERT_TRUE(Device()) << "no JACK device";
  EXPECT_EQ(Device()->GetDeviceName(), name);
  const TRef<IAudioDevice> out = Find(TRef<IAudioDeviceList>(fInstance->GetPlaybackDevices().Get()), "ASIO:0:3/4");
  const TRef<IAudioDevice> in = Find(TRef<IAudioDeviceList>(fInstance->GetRecordDevices().Get()), "ASIO:0:7/8");
  ASSERT_TRUE(out && in);
  EXPECT_EQ(out->GetDisplayName(), "ASIO: " + name + " (out_3, out_4)");
  EXPECT_EQ(in->GetDisplayName(), "ASIO: " + name + " (in_7, in_8)");
  EXPECT_EQ(StringsToVector(Device()->GetInputChannelNames()).size(), 8u);
}

// A tone on the group at offset 6 comes out of ports 7 and 8 only: joined to our inputs port for port,
// it reads back from an input over all eight channels. The stored 44100 Hz gives way to the server's
// 48 kHz, with one warning however often the client starts.
TEST_F(AsioDevices, AToneOnTheSecondGroupSoundsOnPortsSevenAndEightOnlyAtTheServersRate) {
  Start("OutputChannelGroups=1,2,3,4,5,6;7,8\r\nInputChannelGroups=1,2,3,4,5,6,7,8");
  TRef<IAudioDeviceAccess> output = Output("ASIO:0:7/8");
  TRef<IBassRecordDevice> input = Input("ASIO:0:1/2/3/4/5/6/7/8");
  ASSERT_TRUE(output && input);
  const DWORD sub = output->AcquireDevice(0);
  BASS_CHANNELINFO info;
  ASSERT_TRUE(BASS_ChannelGetInfo(sub, &info));
  EXPECT_EQ(info.freq, DWORD(kServerRate));
  EXPECT_EQ(info.chans, 2u);
  TSine sine;
  const HSTREAM tone = BASS_StreamCreate(kServerRate, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &TSine::Proc, &sine);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(sub, tone, 0));
  const std::string connections = fJack.Tool({"jack_lsp", "-c"});
  EXPECT_NE(connections.find("Tarvok:out_7\n   system:playback_7"), std::string::npos) << connections;
  for (int c = 1; c <= 8; ++c)
    fJack.Tool({"jack_connect", "Tarvok:out_" + std::to_string(c), "Tarvok:in_" + std::to_string(c)});
  // The input side joins the running client; its stream starts at the newest captured frames.
  const HSTREAM stream = input->CreateClientStream(0);
  EXPECT_EQ(input->GetSamplerate(), kServerRate);
  EXPECT_EQ(Device()->GetUseCount(), 2);

  std::vector<float> samples;
  std::vector<float> block(8 * 4096);
  for (int i = 0; i < 500 && samples.size() < size_t(8 * kServerRate); ++i) {
    const DWORD got = BASS_ChannelGetData(stream, block.data(), DWORD(block.size() * sizeof(float)));
    if (got != DWORD(-1)) samples.insert(samples.end(), block.begin(), block.begin() + got / sizeof(float));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  input->FreeClientStream(stream);
  output->ReleaseDevice(0);
  BASS_StreamFree(tone);
  EXPECT_EQ(Device()->GetUseCount(), 0);
  EXPECT_EQ(OurPorts(), 0);
  ASSERT_GE(samples.size(), size_t(8 * kServerRate / 2)) << "the input delivered too little";

  // The last quarter second: silence on ports 1 to 6, the tone on 7 and 8.
  const size_t frames = samples.size() / 8, from = frames - kServerRate / 4;
  for (int c = 0; c < 8; ++c) {
    float peak = 0;
    int crossings = 0;
    for (size_t f = from; f < frames; ++f) {
      peak = std::max(peak, std::fabs(samples[f * 8 + c]));
      if (f > from && (samples[(f - 1) * 8 + c] < 0) != (samples[f * 8 + c] < 0)) ++crossings;
    }
    SCOPED_TRACE(c + 1);
    if (c < 6) {
      EXPECT_LT(peak, 1e-4f);
    } else {
      EXPECT_NEAR(peak, 0.5f, 0.02f);
      EXPECT_NEAR(crossings, 500, 10);  // 1 kHz over 250 ms: the tone kept its pitch at 48 kHz
    }
  }
  output->AcquireDevice(0);
  output->ReleaseDevice(0);
  int warnings = 0;
  for (const std::string& text : fInstance->LogTexts(lcWarning))
    if (text.find("48000") != std::string::npos && text.find("44100") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 1);
}

// The output and input sides share one client: it starts with the first holder and stops after the
// last; meters exist per side while it runs; without float samples the input gives 16-bit streams.
TEST_F(AsioDevices, BothSidesShareOneClientWithMetersPerSide) {
  Start("SampleFloat=off\r\nBufferSize=256");
  // A client that could not be had leaves no device: the test fails here, never on a null below.
  TRef<TBassASIOPhysicalDevice> device = Device();
  ASSERT_TRUE(device) << "no JACK device";
  TRef<IAudioDeviceAccess> output = Output("ASIO:0:1/2");
  TRef<IBassRecordDevice> input = Input("ASIO:0:3/4");
  ASSERT_TRUE(output && input) << "no JACK device";
  EXPECT_EQ(device->GetSummary(), "JACK (" + fServer + "), SampleRate=44100, Channels=8, BufferSize=256, Options=-");
  EXPECT_EQ(Find(TRef<IAudioDeviceList>(fInstance->GetPlaybackDevices().Get()), "ASIO:0:1/2")->GetSummary(),
            device->GetSummary());
  EXPECT_FALSE(device->GetLevelInfo(0));
  EXPECT_FALSE(device->GetLevelInfo(1));
  EXPECT_THROW(
      {
        try {
          device->AcquireDevice(2);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "Invalid ASIO subdevice ID");
          throw;
        }
      },
      Exception);

  output->AcquireDevice(0);
  const int ports = OurPorts();
  EXPECT_EQ(ports, 16) << "eight outputs and eight inputs of one client";
  const HSTREAM stream = input->CreateClientStream(0);
  EXPECT_EQ(device->GetUseCount(), 2);
  EXPECT_EQ(OurPorts(), ports) << "the input side joined the running client";
  EXPECT_EQ(input->GetSampleFormat(), sf16bit);
  BASS_CHANNELINFO info;
  ASSERT_TRUE(BASS_ChannelGetInfo(stream, &info));
  EXPECT_EQ(info.flags & BASS_SAMPLE_FLOAT, 0u);
  EXPECT_EQ(info.chans, 2u);

  TRef<ILevelInfo> playback = device->GetLevelInfo(0), record = device->GetLevelInfo(1);
  ASSERT_TRUE(playback && record);
  EXPECT_NE(playback.Get(), record.Get());
  EXPECT_EQ(playback.Get(), device->GetLevelInfo(0).Get()) << "made once, then kept";
  EXPECT_EQ(playback->GetLevelChannelCount(), 8);
  EXPECT_EQ(record->GetLevelChannelCount(), 8);

  output->ReleaseDevice(0);
  EXPECT_EQ(OurPorts(), ports) << "the input still holds the client";
  input->FreeClientStream(stream);
  EXPECT_EQ(device->GetUseCount(), 0);
  EXPECT_EQ(OurPorts(), 0);
  EXPECT_EQ(device->GetMixerChannel(), 0u);
  EXPECT_EQ(device->GetRecordChannelPair().RecordChannel, 0u);
  EXPECT_FALSE(device->GetLevelInfo(0));
}

TEST_F(AsioDevices, ConfigurationErrorsAreLoggedAndKeepTheDevicesMadeBefore) {
  const std::vector<std::string> pairs = {"ASIO:0:1/2", "ASIO:0:3/4", "ASIO:0:5/6", "ASIO:0:7/8"};
  struct TCase {
    std::string Keys, Error;
    std::vector<std::string> Outputs;
  } cases[] = {
      {"OutputChannelGroups=1,2;2,3", "Channel 2 is used twice in output configuration", {}},
      {"OutputChannelGroups=9,10", "Invalid channel 9 in output configuration", {}},
      {"OutputChannelGroups=1;a", "Error parsing channel group configuration \"1;a\": ", {}},
      // Channel numbers count from 1: 0 is refused when the text is read, not when the client starts.
      {"OutputChannelGroups=0,1", "Error parsing channel group configuration \"0,1\": ", {}},
      {"InputChannelGroups=1,2;2,3", "Channel 2 is used twice in input configuration", pairs},
      {"InputChannelGroups=9,10", "Invalid channel 9 in input configuration", pairs},
      {"InputChannelGroups=1;a", "Error parsing channel group configuration \"1;a\": ", pairs},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Keys);
    Start(c.Keys);
    const std::vector<std::string> errors = fInstance->LogTexts(lcError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Error initializing ASIO device 0: " + c.Error, 0), 0u) << errors[0];
    EXPECT_EQ(IDs(TRef<IAudioDeviceList>(fInstance->GetPlaybackDevices().Get())), c.Outputs);
    EXPECT_EQ(IDs(TRef<IAudioDeviceList>(fInstance->GetRecordDevices().Get())), std::vector<std::string>{});
    EXPECT_EQ(fModule->GetDeviceCount(), 1) << "the device stays listed";
    EXPECT_EQ(OurPorts(), 0);
  }
}

// The server goes away after start-up: the acquirer gets the error and nothing stays open; once the
// server is back, the next acquisition starts the client.
TEST_F(AsioDevices, AServerGoneAtAcquisitionRaisesAndTheNextAcquisitionAfterItsReturnWorks) {
  Start("");
  TRef<IAudioDeviceAccess> output = Output("ASIO:0:1/2");
  ASSERT_TRUE(output) << "no JACK device";
  fJack.Stop();
  try {
    output->AcquireDevice(0);
    ADD_FAILURE() << "the acquisition did not raise";
  } catch (const EBassAudio& e) {
    EXPECT_NE(std::string(e.what()).find("BASS_ASIO_Init"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Device()->GetUseCount(), 0);
  EXPECT_EQ(Device()->GetMixerChannel(), 0u);
  EXPECT_EQ(Device()->GetRecordChannelPair().RecordChannel, 0u);
  EXPECT_EQ(Device()->GetRecordChannelPair().SplitChannel, 0u);

  ASSERT_TRUE(StartServer()) << fJack.Error();
  EXPECT_NE(output->AcquireDevice(0), 0u);
  EXPECT_EQ(Device()->GetUseCount(), 1);
  EXPECT_EQ(OurPorts(), 16);
  output->ReleaseDevice(0);
  EXPECT_EQ(OurPorts(), 0);
}

// What the client pulls from the mixer and does not get, a failed pull included, is silence; the
// driver always gets the full length.
TEST(AsioOutputProc, WhatTheMixerDoesNotDeliverIsSilence) {
  std::vector<float> buffer(512, 0.75f);
  const DWORD length = DWORD(buffer.size() * sizeof(float));
  const DWORD noSuchChannel = 0x7FFFFFF0;
  EXPECT_EQ(TBassASIOPhysicalDevice::OutputProc(false, 0, buffer.data(), length,
                                                reinterpret_cast<void*>(uintptr_t(noSuchChannel))),
            length);
  EXPECT_EQ(buffer, std::vector<float>(512, 0.0f));
}

TEST_F(AsioDevices, TheModuleNeedsTheAudioModuleListsEachServerAndFreesEveryClientAtTheEnd) {
  fInstance = test::TSoundTestInstance::Create(fRoot.Path().string(), "playout");
  auto lonely = MakeRef<TBassASIOModule>(TRef<IInstanceData>(fInstance.Get()));
  EXPECT_EQ(lonely->GetDescription(), "ASIO Audio");
  try {
    fInstance->AddModule(TRef<IModule>(static_cast<IBassASIOModule*>(lonely.Get())));
    ADD_FAILURE() << "it started without the audio module";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Module not found");
  }

  Start("IgnoreDevice=on");
  EXPECT_EQ(fModule->GetDeviceCount(), 1);
  EXPECT_THROW(fModule->GetDevice(1), ERangeError);
  EXPECT_EQ(Device()->GetDeviceName(), "JACK (" + fServer + ") (ignored)");
  EXPECT_EQ(IDs(TRef<IAudioDeviceList>(fInstance->GetPlaybackDevices().Get())), std::vector<std::string>{});
  EXPECT_EQ(IDs(TRef<IAudioDeviceList>(fInstance->GetRecordDevices().Get())), std::vector<std::string>{});
  EXPECT_EQ(OurPorts(), 0);

  // A device still held when the program ends: the client goes all the same.
  Start("");
  TRef<IAudioDeviceAccess> held = Output("ASIO:0:5/6");
  ASSERT_TRUE(held) << "no JACK device";
  held->AcquireDevice(0);
  EXPECT_EQ(OurPorts(), 16);
  fInstance->Finalize();
  fInstance = nullptr;
  EXPECT_EQ(OurPorts(), 0);
  held->ReleaseDevice(0);
}

}  // namespace
}  // namespace tarvok
