// The lock-order stress run (by hand, not a test): for TARVOK_STRESS_SECONDS (default 600) threads
// edit two playlists of an engine, send player commands to single players and to all, switch
// automation on and off, play and stop, change the player count, start and stop carts and reload the
// cartwall's pages, move every player and cart between the two outputs of the silent output, and
// save and reload the desktop, with the lock-order checker armed. A watchdog reports every lock held
// longer than 2 s (the thread and every lock it holds) and every worker that made no progress for
// 5 s; at the end the run prints the cycles found, the operations done, and the resident set and the
// heap in use after the warm-up, at the end of every minute and at the end of the run. A probe posted
// to the message dispatcher every 0.5 s shows how far its single thread lags behind (everything a
// handled message frees waits for that thread). Entries end after a few seconds, as real items do,
// so that the liquidator keeps only what still sounds.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "classes/configuration.h"
#include "classes/lock_order.h"
#include "classes/lock_watch.h"
#include "classes/sxml.h"
#include "engine/cartwall/cartwall_control.h"
#include "engine/cartwall/cartwall_items.h"
#include "engine/cartwall/cartwall_page.h"
#include "engine/playback_control.h"
#include "engine/playback_engine.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/file_playlist_item.h"
#include "playlist/audio_source.h"
#include "playlist/playable_item.h"
#include "sound/mixing_outputs.h"
#include "sound/silent_devices.h"
#include "sound/source_fixtures.h"

namespace {

using namespace tarvok;

constexpr int kPlaylists = 2;
constexpr int kCartsX = 4, kCartsY = 2;
const char* const kOutputs[] = {"NA:A", "NA:B"};

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// What the program's allocations hold (all arenas): unlike the resident set, this does not count
// what the allocator keeps of freed memory.
long HeapInUseKiB() {
  const struct mallinfo2 info = mallinfo2();
  return long((info.uordblks + info.hblkhd) / 1024);
}

std::atomic<int> gCycles{0};
void PrintCycle(const std::string& iReport) {
  ++gCycles;
  std::fprintf(stderr, "\n*** %s\n", iReport.c_str());
}

struct TWorker {
  const char* name;
  std::atomic<int64_t> done{0};
  std::thread thread;
};

TRef<IInterface> AsEntry(IPlaylistItem* iItem) { return TRef<IInterface>(iItem); }

// An entry's source that plays nothing for its item's duration and then ends: the end comes as a
// delayed message to its own queue (no thread of its own, as a real file source's end comes from the
// audio layer), so that a played entry leaves the liquidator within seconds, as a real item would.
class TShortSource : public TBaseAudioSource {
 public:
  TShortSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, TTimeValue iDuration)
      : TBaseAudioSource(iInstance, iItem), fDuration(iDuration) {}
  TAudioSourceCapabilities GetCapabilities() override { return {ascCueable}; }

 protected:
  TTimeValue DoGetDuration() override { return fDuration; }
  TTimeValue DoGetPosition() override {
    if (!fRunning) return fPosition;
    return std::min(fDuration, fPosition + double(Tick() - fStartTick) / 1000.0);
  }
  void DoSetPosition(TTimeValue iValue) override {
    fPosition = std::clamp(iValue, TTimeValue(0), fDuration);
    if (fRunning) Run();
  }
  void DoStart() override { Run(); }
  void DoPause() override { Halt(); }
  void DoStop() override { Halt(); }
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    TBaseAudioSource::DoProcessMessage(iMessage);
    if (Deleting() || iMessage->GetSender() != 0 || iMessage->GetMessageType() != "STRESS_END") return;
    if (fRunning && iMessage->GetData(0).AsInt32() == fRun) DeliverOwnEvent(iMessage);
  }
  void OwnEvent(const TRef<IBaseMessage>& iMessage) override {
    if (!fRunning || iMessage->GetData(0).AsInt32() != fRun) return;
    Halt();
    DoEOF();
  }

 private:
  // Lock held: the clock runs from the position now, and the end is due after what is left.
  void Run() {
    fRunning = true;
    fStartTick = Tick();
    const int32_t left = static_cast<int32_t>((fDuration - fPosition) * 1000);
    fInstance->GetMessageDispatcher()->PostMessageDelayed(GetMessageHandle(), std::max(left, 1),
                                                          NewMessage("STRESS_END", 0, {Variant(++fRun)}));
  }
  void Halt() {
    fPosition = DoGetPosition();
    fRunning = false;
    ++fRun;  // an end still on its way is stale
  }

  // Guarded by the source's lock.
  const TTimeValue fDuration;
  TTimeValue fPosition = 0;
  bool fRunning = false;
  uint64_t fStartTick = 0;
  int32_t fRun = 0;
};

class TShortItem : public TCueablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TShortItem, ClassIDAttribute("StressShortItem"), ClassDescriptionAttribute("Short Item"))
  TARVOK_SERIALIZABLE(TShortItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override {
    return TRef<IAudioSource>(
        MakeRef<TShortSource>(fInstance, TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(this)), GetDuration()).Get());
  }
};

// Most entries cost little to play (3-12 s of nothing); every fourth is a short WAV file
// played through the silent output, so that sources really move when the outputs change.
TRef<IInterface> NewEntry(const TRef<IInstanceData>& iData, const std::string& iWav, std::mt19937& ioRandom) {
  if (ioRandom() % 4 == 0) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(iData);
    item->SetFilename(iWav);
    item->SetTitle("file " + std::to_string(ioRandom() % 1000));
    return AsEntry(item.Get());
  }
  TRef<TShortItem> item = MakeRef<TShortItem>(iData);
  item->SetDuration(3 + ioRandom() % 10);
  item->SetTitle("entry " + std::to_string(ioRandom() % 1000));
  return AsEntry(item.Get());
}

// The engine on the real-time silent output: two outputs that every player and cart plays on by
// the default assignment, two playlists and a cartwall of kCartsX x kCartsY carts on two pages.
struct TStressWorld {
  test::TempDir Root;
  TRef<test::TSoundTestInstance> Instance;
  TRef<test::TTestBassManager> Manager = MakeRef<test::TTestBassManager>();
  std::unique_ptr<test::TCoreItemClasses> Classes;
  TRef<TBassNoAudioMixer> Silent;
  TRef<TPlaybackEngine> Engine;
  std::string Wav, Desktop, PageList;

  TStressWorld() {
    std::filesystem::create_directories(Root / "config");
    Instance = test::TSoundTestInstance::Create(Root.Path().string(), "playout");
    Instance->GetClients()->Add(static_cast<IBassManager*>(Manager.Get()));
    const TRef<IInstanceData> data = Data();
    Classes = std::make_unique<test::TCoreItemClasses>(*Instance->GetFactory());
    Instance->GetFactory()->RegisterClass(IPlaylistItem::IID, CreateAdapter<TShortItem>(), 0);
    Instance->GetFactory()->RegisterClass(ICartwallItem::IID, CreateAdapter<TAudioCartwallItem>(), 0);
    TRef<IConfiguration> config = Instance->GetConfig();
    config->WriteString(ccMain, "General", "PlaylistCount", std::to_string(kPlaylists));
    config->WriteOnOff(ccMain, "Cartwall", "Enabled", true);
    config->WriteInteger(ccMain, "Cartwall", "PlayerCountX", kCartsX);
    config->WriteInteger(ccMain, "Cartwall", "PlayerCountY", kCartsY);

    Wav = (Root / "short.wav").string();
    test::WriteConstantWav(Wav, 3.0, 0.25f);
    Silent = MakeRef<TBassNoAudioMixer>(data, 500, 10);
    TRef<IAudioDeviceConfig> devices = Instance->GetDeviceConfig();
    AddCartwallDeviceNodes(*devices, kCartsX * kCartsY);
    for (const char* id : kOutputs) {
      auto device = MakeRef<TBassMixerPlaybackDevice>(
          data, TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(Silent.Get()), .DeviceClass = "NA", .ID = id,
                                      .DisplayName = id, .Summary = ""});
      Instance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.Get())));
    }
    devices->UpdateDevices();
    devices->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Default", kOutputs[0]);

    Engine = TPlaybackEngine::Create(data);
    Engine->Initialize();
    for (int p = 0; p < kPlaylists; ++p) {
      std::mt19937 random(p);
      TRef<TPlaybackControl> list = Engine->GetPlaybackControlObject(p);
      for (int i = 0; i < 20; ++i) list->Add(NewEntry(data, Wav, random));
    }
    Desktop = (Root / "studio.qzd").string();
    Engine->SaveDesktopAs(Desktop);

    TRef<ICartwallControl> cartwall = Engine->GetCartwallControl();
    PageList = "<CartwallPages>";
    for (int p = 0; p < 2; ++p) {
      TRef<ICartwallPageControl> page = cartwall->CreatePage();
      for (int c = 0; c < kCartsX * kCartsY; ++c) {
        auto item = MakeRef<TFilePlaylistItem>(data);
        item->SetFilename(Wav);
        auto cart = MakeRef<TAudioCartwallItem>(data, TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(item.Get())));
        cart->SetRect({c % kCartsX, c / kCartsX, c % kCartsX + 1, c / kCartsX + 1});
        page->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
      }
      const std::string file = (Root / ("page" + std::to_string(p) + ".qzc")).string();
      dynamic_cast<TCartwallPageControl&>(*page).SaveToFile(file);
      PageList += "<CartwallPage Filename=\"" + file + "\"/>";
    }
    PageList += "</CartwallPages>";
    ReloadPages();
  }
  ~TStressWorld() {
    for (int p = 0; p < kPlaylists; ++p) Engine->GetPlaybackControlObject(p)->SetAutomation(false);
    Engine->Finalize();
    Engine = nullptr;
    Silent = nullptr;
    audio::WaitForDeliveredSyncs();
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->GetClients()->Remove(static_cast<IBassManager*>(Manager.Get()));
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  TRef<TPlaybackControl> List(int iIndex) { return Engine->GetPlaybackControlObject(iIndex); }
  void ReloadPages() { Engine->GetCartwallControl()->LoadPageListFromXML(CreateXMLDocFromXML(PageList)->GetDocumentElement()); }
};

}  // namespace

int main() {
  if (!lockorder::kCompiled) {
    std::fprintf(stderr, "built without TARVOK_LOCK_ORDER: nothing to check\n");
    return 1;
  }
  lockorder::SetReportHandler(&PrintCycle);
  lockorder::Arm(true);
  const char* seconds = std::getenv("TARVOK_STRESS_SECONDS");
  const int span = seconds ? std::max(1, std::atoi(seconds)) : 600;

  long rssStart = 0, rssEnd = 0, heapStart = 0, heapEnd = 0;
  std::vector<long> rssMinutes, heapMinutes;
  {
    TStressWorld world;
    const TRef<IInstanceData> data = world.Data();
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<TWorker>> workers;
    // TARVOK_STRESS_SKIP="carts,desktop" leaves those workers out, to tell what a figure comes from.
    const std::string skip = std::getenv("TARVOK_STRESS_SKIP") ? std::getenv("TARVOK_STRESS_SKIP") : "";
    auto run = [&](const char* iName, std::function<void(std::mt19937&)> iStep) {
      if (("," + skip + ",").find("," + std::string(iName) + ",") != std::string::npos) return;
      auto worker = std::make_unique<TWorker>();
      worker->name = iName;
      TWorker* w = worker.get();
      worker->thread = std::thread([&stop, w, iStep = std::move(iStep)] {
        pthread_setname_np(pthread_self(), w->name);
        std::mt19937 random(std::hash<std::string>()(w->name));
        while (!stop) {
          try {
            iStep(random);
          } catch (const std::exception&) {
            // Refusals (an index gone meanwhile, a player count out of range) are part of the run.
          }
          ++w->done;
          std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 800));
        }
      });
      workers.push_back(std::move(worker));
    };
    for (int p = 0; p < kPlaylists; ++p) {
      TRef<TPlaybackControl> list = world.List(p);
      run(p == 0 ? "edit 1" : "edit 2", [list, data, wav = world.Wav](std::mt19937& r) {
        const int count = list->GetCount();
        switch (r() % 4) {
          case 0: if (count < 40) list->Insert(count ? int(r() % count) : 0, NewEntry(data, wav, r)); break;
          case 1: if (count > 5) list->Delete(int(r() % count)); break;
          case 2: if (count > 1) list->Move(int(r() % count), int(r() % count)); break;
          default: {
            TPlaybackState state;
            int player;
            TTimeValue position;
            if (count) list->GetItemPlaybackState(int(r() % count), state, player, position);
          }
        }
      });
    }
    run("commands", [&world](std::mt19937& r) {
      TRef<TPlaybackControl> list = world.List(int(r() % kPlaylists));
      const auto command = TPlayerCommand(1 + r() % (TEnum<TPlayerCommand>::kCount - 1));
      if (r() % 4 == 0) {
        static_cast<IPlaylistCommandTarget&>(*list).AllPlayersCommand(command);
      } else {
        const int players = list->GetPlayerCount();
        if (players > 0) list->GetPlayer(int(r() % players))->ExecutePlayerCommand(command);
      }
    });
    run("automation", [&world](std::mt19937& r) {
      TRef<TPlaybackControl> list = world.List(int(r() % kPlaylists));
      switch (r() % 5) {
        case 0: list->SetAutomation(!list->GetAutomation()); break;
        case 1: list->AutomationPlay(); break;
        case 2: list->AutomationNext(); break;
        case 3: list->AutomationStop(); break;
        default: break;
      }
    });
    run("player count", [&world](std::mt19937& r) {
      if (r() % 20 == 0) world.List(int(r() % kPlaylists))->SetPlayerCount(int(1 + r() % 4));
    });
    run("carts", [&world](std::mt19937& r) {
      TRef<ICartwallControl> cartwall = world.Engine->GetCartwallControl();
      if (r() % 200 == 0) {
        world.ReloadPages();
        return;
      }
      TRef<ICartwallPageControlList> pages = cartwall->GetPages();
      const int count = pages->GetCount();
      if (count == 0) return;
      TRef<ICartwallPageControl> page = pages->GetItem(int(r() % count));
      if (r() % 50 == 0) cartwall->SetActivePage(page);
      const int carts = page->GetItems()->GetCount();
      if (carts == 0) return;
      if (TRef<ICartPlayerControl> player = page->GetPlayerControl(int(r() % carts))) {
        switch (r() % 4) {
          case 0: player->Play(); break;
          case 1: player->Stop(); break;
          case 2: player->FadeOut(); break;
          default: player->Pause(); break;
        }
      }
    });
    run("outputs", [&world](std::mt19937& r) {
      if (r() % 10 != 0) return;
      TRef<IAudioDeviceConfig> devices = world.Instance->GetDeviceConfig();
      const char* output = kOutputs[r() % 2];
      switch (r() % 3) {
        case 0: devices->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Default", output); break;
        case 1:
          devices->SetSingleAssignment(TAudioDeviceType::adtPlayback,
                                       "Player" + std::to_string(r() % kPlaylists) + "_" + std::to_string(r() % 4),
                                       output);
          break;
        default: devices->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Cartwall_OnAir", output); break;
      }
    });
    run("desktop", [&world](std::mt19937& r) {
      if (r() % 100 != 0) return;
      if (r() % 4 == 0)
        world.Engine->SaveDesktopAs(world.Desktop);
      else
        world.Engine->LoadDesktop(world.Desktop);
    });

    std::this_thread::sleep_for(std::chrono::seconds(std::min(10, span)));
    const auto start = std::chrono::steady_clock::now();
    std::vector<int64_t> lastDone(workers.size(), -1);
    std::vector<std::chrono::steady_clock::time_point> lastProgress(workers.size(), start);
    int longHolds = 0, stalls = 0;
    // TARVOK_STRESS_HOLD_MS lowers the watchdog's bound (2000 ms) to see the shorter holds that make
    // others wait.
    const std::chrono::milliseconds holdBound(
        std::getenv("TARVOK_STRESS_HOLD_MS") ? std::max(1, std::atoi(std::getenv("TARVOK_STRESS_HOLD_MS"))) : 2000);
    // The test instance's logger keeps every system-log entry (a start, a stop…) for the tests to
    // read: emptied on every look, so that the resident set shows what the engine keeps.
    TRef<ILogEntryList> logEntries = world.Instance->GetLogger()->GetEntries();
    int64_t logged = 0;
    auto dropLog = [&] {
      logged += logEntries->GetCount();
      logEntries->Clear();
    };
    dropLog();
    rssStart = ResidentKiB();
    heapStart = HeapInUseKiB();
    // The dispatcher probe: each message carries the moment it was posted; its handler keeps the
    // largest lateness seen overall and within the current minute.
    using TClock = std::chrono::steady_clock;
    const auto sinceStart = [start] { return std::chrono::duration<double>(TClock::now() - start).count(); };
    std::atomic<double> probeLateMax{0}, probeLateMinute{0};
    std::atomic<int64_t> probesHandled{0};
    const TRef<IMessageDispatcher> dispatcher = world.Instance->GetMessageDispatcher();
    const TMessageHandle probe = dispatcher->CreateQueue(
        [&](const TRef<IBaseMessage>& iMessage) {
          const double late = sinceStart() - iMessage->GetData(0).AsDouble();
          if (late > probeLateMax) probeLateMax = late;
          if (late > probeLateMinute) probeLateMinute = late;
          ++probesHandled;
        },
        false);
    int64_t probesPosted = 0;
    std::vector<double> probePostedAt;  // the main thread's own record, to age a probe still waiting
    std::vector<double> probeMinutes;
    auto nextMinute = start + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(span)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      probePostedAt.push_back(sinceStart());
      dispatcher->PostMessage(probe, NewMessage("STRESS_PROBE", 0, {Variant(probePostedAt.back())}));
      ++probesPosted;
      dropLog();
      for (const auto& hold : lockorder::LocksHeldLongerThan(holdBound)) {
        ++longHolds;
        std::fprintf(stderr, "watchdog: thread \"%s\" holds \"%s\" for %.2f s (holds %s%s%s)\n", hold.thread.c_str(),
                     hold.lockClass.c_str(), hold.seconds, hold.held.c_str(),
                     hold.waitsFor.empty() ? "" : "; waits for ", hold.waitsFor.c_str());
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= nextMinute) {
        rssMinutes.push_back(ResidentKiB());
        heapMinutes.push_back(HeapInUseKiB());
        // A probe still waiting counts with the lateness it has reached.
        const int64_t handled = probesHandled;
        probeMinutes.push_back(std::max(probeLateMinute.exchange(0),
                                        handled < probesPosted ? sinceStart() - probePostedAt[handled] : 0.0));
        std::fprintf(stderr, "minute %zu: resident %ld KiB, heap in use %ld KiB, dispatcher probe %.2f s late at most\n",
                     rssMinutes.size(), rssMinutes.back(), heapMinutes.back(), probeMinutes.back());
        nextMinute += std::chrono::minutes(1);
      }
      for (size_t i = 0; i < workers.size(); ++i) {
        const int64_t done = workers[i]->done.load();
        if (done != lastDone[i]) {
          lastDone[i] = done;
          lastProgress[i] = now;
        } else if (now - lastProgress[i] > std::chrono::seconds(5)) {
          ++stalls;
          std::fprintf(stderr, "watchdog: \"%s\" made no progress for 5 s\n", workers[i]->name);
          lastProgress[i] = now;
        }
      }
    }
    dropLog();
    rssEnd = ResidentKiB();
    heapEnd = HeapInUseKiB();
    const int64_t probesUnhandled = probesPosted - probesHandled;
    stop = true;
    for (auto& worker : workers) worker->thread.join();
    dispatcher->DeleteQueue(probe);
    std::printf("lock stress: %d s on the silent output, checker armed\n", span);
    for (const auto& worker : workers) std::printf("  %-13s %lld operations\n", worker->name, (long long)worker->done.load());
    std::printf("cycles: %d, locks held over %lld ms: %d, workers stalled over 5 s: %d\n", gCycles.load(),
                (long long)holdBound.count(), longHolds,
                stalls);
    std::printf("resident set: %ld KiB after warm-up, %ld KiB at the end; %lld system-log entries dropped\n",
                rssStart, rssEnd, (long long)logged);
    std::printf("resident set at each minute (KiB):");
    for (long kib : rssMinutes) std::printf(" %ld", kib);
    std::printf("\n");
    std::printf("heap in use: %ld KiB after warm-up, %ld KiB at the end; at each minute (KiB):", heapStart, heapEnd);
    for (long kib : heapMinutes) std::printf(" %ld", kib);
    std::printf("\n");
    std::printf("dispatcher probe: %.2f s late at most; %lld of %lld still waiting at the end; per minute (s):",
                probeLateMax.load(), (long long)probesUnhandled, (long long)probesPosted);
    for (double late : probeMinutes) std::printf(" %.2f", late);
    std::printf("\n");
  }
  return gCycles.load() == 0 ? 0 : 2;
}
