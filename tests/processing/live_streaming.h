// The streaming encoder of a test instance pulled in real time by the silent output (no sound
// cards), with a sox tone on a player and server connections added to its list: the tests and the
// benchmarks of the source connections.
//
//   test::TLiveStreamingWorld world;
//   world.PlayTone();
//   auto c = world.AddConnection<TIcecastEncoderConnection>(icecast, [](auto& x) { x.SetMount("live"); });
//   world.Encoder().Connect(false);
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "streaming_fixtures.h"
#include "support/icecast_test_server.h"
#include "sound/cardless_audio_module.h"

namespace tarvok::test {

// Waits for iDone up to iLimit (generous: the machine may be loaded).
inline bool WaitUntil(const std::function<bool()>& iDone, std::chrono::milliseconds iLimit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + iLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (iDone()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return iDone();
}

using TLiveAudioModule = test::TCardlessAudioModule;

struct TLiveStreamingWorld {
  TempDir Root;
  TRef<TOnAirTestInstance> Instance;
  TRef<TLiveAudioModule> Audio;
  TRef<TBassStreamingModule> Streaming;
  std::vector<TRef<IAudioSource>> Sources;

  TLiveStreamingWorld() {
    std::filesystem::create_directories(Root / "config");
    Instance = TOnAirTestInstance::Create(Root.Path().string());
    Instance->SetOnAir(true);
    Audio = MakeRef<TLiveAudioModule>(Data());
    Streaming = MakeRef<TBassStreamingModule>(Data());
    Instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(Audio.Get())));
    Instance->AddModule(TRef<IModule>(static_cast<IBassStreamingModule*>(Streaming.Get())));
    Settle();
  }
  ~TLiveStreamingWorld() {
    Sources.clear();
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  void Settle() { Quiesce(Instance->GetMessageDispatcher().Get()); }
  IBassStreamingEncoder& Encoder() { return *Streaming->GetEncoder(); }

  // A player on the encoder's device plays a 20 s sox tone; false when it cannot.
  bool PlayTone() {
    const std::filesystem::path path = Root / "tone.wav";
    RunRequiredTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path.string(), "synth", "20", "sine", "440",
                     "vol", "0.5"});
    TRef<IPlaybackDevice> device = Supports<IPlaybackDevice>(FindAudioDevice(*Instance->GetPlaybackDevices(), "Encoder"));
    if (!device) return false;
    TRef<TCueItem> item = MakeRef<TCueItem>(Data());
    item->SetDuration(20);
    TRef<IAudioSource> source = device->BuildFileSource(TRef<IPlaylistItem>(item.Get()), path.string());
    source->Start();
    Sources.push_back(source);
    return true;
  }
  // A connection to iServer (delays of 1 s, listeners asked every second) set up by iSetUp, in the
  // encoder's list.
  template <class T>
  TRef<T> AddConnection(const TIcecastTestServer& iServer, const std::function<void(T&)>& iSetUp) {
    TRef<T> c = MakeRef<T>(Data());
    c->SetHostname("127.0.0.1");
    c->SetPort(iServer.Port());
    c->SetConnectDelay(1);
    c->SetReconnectDelay(1);
    c->SetFetchListenersInterval(1);
    iSetUp(*c);
    Encoder().GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.Get())));
    return c;
  }
  // An item whose start sends a title.
  TRef<IPlaylistItem> Item(const std::string& iTitle, bool iNoLogging = false) {
    TRef<TCueItem> item = MakeRef<TCueItem>(Data());
    item->SetTitle(iTitle);
    item->SetArtist("Artist");
    if (iNoLogging) {
      TPlaylistItemOptions options = item->GetOptions();
      options.Include(pioNoLogging);
      item->SetOptions(options);
    }
    return TRef<IPlaylistItem>(item.Get());
  }
};

}  // namespace tarvok::test
