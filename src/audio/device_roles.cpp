// The device roles over the backends: native outputs and inputs, the driver role, the endpoint role,
// the capture relay, the silent output and the default output with its fallback.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "audio/bass_tools.h"
#include "audio/channel.h"
#include "audio/device_backends.h"
#include "audio/device_relay.h"
#include "audio/devices.h"
#include "audio/frame_stamp.h"
#include "audio/handoff.h"
#include "audio/mixer_core.h"
#include "audio/spin_lock.h"
#include "audio/split_stream.h"
#include "classes/log_hooks.h"
#include "audio/library_info.h"
#include "platform/strformat.h"

namespace tarvok::audio {

namespace {

// Channels that play on one output, read by its callback. Each plays through a mixer stage of its
// own at the output's rate, made when it starts playing: the stage converts its rate and applies its
// volume, slides and level as the library does for a played channel. The channel's speaker flag
// (read once per period, so a change lands at a period boundary) places it: pair 0 channel for
// channel, pair k on the output's channels 2k-1/2k, a mono channel on both of its pair's; a channel
// of more than two channels plays channel for channel whatever its flag says. Changes take a spin
// lock that the callback holds only while it copies the slots; a removed slot is handed back once
// no callback runs, and its stage is freed by the caller, off the callback's thread.
// The first output channel (from 0) of a played channel's speaker pair; channels of more than two
// channels start at the first.
int FirstOutputChannel(DWORD flags, int chans) {
  const int pair = int((flags & BASS_SPEAKER_MASK) >> 24);
  return pair == 0 || chans > 2 ? 0 : 2 * pair - 2;
}

struct TPlayedSlot {
  std::shared_ptr<TChannel> ch;
  std::shared_ptr<TMixerChannel> stage;
  DWORD stageHandle = 0;
  explicit operator bool() const { return ch != nullptr; }
};

class TPlaying {
 public:
  static constexpr int kSlots = 64;
  // Takes the slot over; false (the slot left with the caller) when every slot is taken.
  bool Add(TPlayedSlot& slot) {
    std::lock_guard guard(fSpin);
    for (int i = 0; i < kSlots; ++i)
      if (!fSlots[i]) {
        fSlots[i] = std::move(slot);
        fFailed[i] = false;
        ++fGeneration[i];  // a stamp of the slot's last channel is not this one's
        return true;
      }
    return false;
  }
  // Playing it again tries a channel that failed again; false when it does not play here.
  bool Revive(DWORD handle) {
    std::lock_guard guard(fSpin);
    for (int i = 0; i < kSlots; ++i)
      if (fSlots[i] && fSlots[i].ch->Handle() == handle) {
        fFailed[i] = false;
        return true;
      }
    return false;
  }
  bool Has(DWORD handle) {
    std::lock_guard guard(fSpin);
    for (auto& s : fSlots)
      if (s && s.ch->Handle() == handle) return true;
    return false;
  }
  // Takes the channel out; returns its slot (empty when it did not play here) once no callback runs.
  TPlayedSlot Remove(DWORD handle) {
    TPlayedSlot gone;
    {
      std::lock_guard guard(fSpin);
      for (auto& s : fSlots)
        if (s && s.ch->Handle() == handle) gone = std::move(s);
    }
    if (gone)
      while (fBusy.load(std::memory_order_acquire)) std::this_thread::yield();
    return gone;
  }
  std::vector<TPlayedSlot> Clear() {
    std::vector<TPlayedSlot> gone;
    {
      std::lock_guard guard(fSpin);
      for (auto& s : fSlots)
        if (s) gone.push_back(std::move(s));
    }
    while (fBusy.load(std::memory_order_acquire)) std::this_thread::yield();
    return gone;
  }
  // Where a channel that plays here stood when the last period began; false when it does not play
  // here or no period has stamped it yet.
  bool Stamp(DWORD handle, TFrameStamp::TValue& oValue) {
    std::lock_guard guard(fSpin);
    for (int i = 0; i < kSlots; ++i)
      if (fSlots[i] && fSlots[i].ch->Handle() == handle) return fStamps[i].Read(oValue) && oValue.key == Key(i, handle);
    return false;
  }

  // Real-time: adds every playing channel into out. A channel whose pull raises stops playing here
  // (logged by the service thread); the others play on. Each channel's frame at the block's start is
  // stamped with the period's callback time (stampNs) and the stream's latency.
  void Render(float* out, int64_t frames, int chans, std::vector<float>& scratch, int64_t stampNs = 0,
              int64_t latencyNs = 0) {
    std::fill(out, out + frames * chans, 0.0f);
    fBusy.store(true, std::memory_order_release);
    // The objects, not the slots: a removal empties its slot at once and keeps the objects alive
    // until this pass ends (fBusy), and an addition may reuse the slot meanwhile.
    struct TPass {
      TChannel* ch;
      TMixerChannel* stage;
      DWORD handle;
      int slot;
      uint64_t key;
    };
    TPass list[kSlots];
    int n = 0;
    // A control thread preempted while it holds the list: this period stays silent (counted), the
    // next one tries again.
    if (!fSpin.try_lock_briefly()) {
      CountMissedPeriod();
      fBusy.store(false, std::memory_order_release);
      return;
    }
    for (int i = 0; i < kSlots; ++i)
      if (fSlots[i] && !fFailed[i])
        list[n++] = {fSlots[i].ch.get(), fSlots[i].stage.get(), fSlots[i].ch->Handle(), i, Key(i, fSlots[i].ch->Handle())};
    fSpin.unlock();
    TMixingScope mixing;
    for (int i = 0; i < n; ++i) {
      fStamps[list[i].slot].Write(list[i].key, list[i].ch->PublishedPosition(), stampNs, latencyNs);
      try {
        Add(*list[i].ch, *list[i].stage, out, frames, chans, scratch);
      } catch (const std::exception& e) {
        Fail(list[i].slot, list[i].handle, e.what());
      } catch (...) {
        Fail(list[i].slot, list[i].handle, "unknown exception");
      }
    }
    fBusy.store(false, std::memory_order_release);
  }

 private:
  static void Add(TChannel& ch, TMixerChannel& stage, float* out, int64_t frames, int chans,
                  std::vector<float>& scratch) {
    const int ic = int(stage.Info().chans);
    const int first = FirstOutputChannel(ch.Flags(0, 0), ic);
    int64_t done = 0;
    while (done < frames) {
      const int64_t want = std::min<int64_t>(frames - done, int64_t(scratch.size()) / std::max(ic, 1));
      const int64_t got = stage.GetData(scratch.data(), want);
      if (got <= 0) break;
      float* at = out + done * chans;
      if (ic <= 2) {
        // A mono channel sounds on both channels of its pair.
        for (int k = 0; k < 2 && first + k < chans; ++k) {  // a pair beyond the output is silent
          const int from = ic == 1 ? 0 : k;
          for (int64_t f = 0; f < got; ++f) at[f * chans + first + k] += scratch[size_t(f * ic + from)];
        }
      } else {
        const int m = std::min(ic, chans);
        for (int64_t f = 0; f < got; ++f)
          for (int c = 0; c < m; ++c) at[f * chans + c] += scratch[size_t(f * ic + c)];
      }
      done += got;
    }
  }
  void Fail(int slot, DWORD handle, const char* what) noexcept {
    {
      std::lock_guard guard(fSpin);
      if (fSlots[slot] && fSlots[slot].ch->Handle() == handle) fFailed[slot] = true;
    }
    LogFromMixing(lcError, "Audio output: channel %u raised an exception (%s) and stopped playing", handle, what);
  }

  TSpinLock fSpin;
  TPlayedSlot fSlots[kSlots];
  bool fFailed[kSlots] = {};  // under fSpin: stopped after its pull raised
  TFrameStamp fStamps[kSlots];  // written by the callback only
  uint32_t fGeneration[kSlots] = {};  // under fSpin: counts the channels the slot has held
  // Under fSpin: a stamp's key names the slot's channel and which of its channels it is.
  uint64_t Key(int slot, DWORD handle) const { return (uint64_t(fGeneration[slot]) << 32) | handle; }
  std::atomic<bool> fBusy{false};
};

}  // namespace

void FillStats(const TBackendStream* s, uint64_t extra, TDeviceStats* stats) {
  stats->callbacks = s ? s->callbacks.load() : 0;
  stats->frames = s ? s->frames.load() : 0;
  stats->underruns = (s ? s->xruns.load() : 0) + extra;
}

namespace {

// ---- Native outputs and inputs ----

struct TNativeOut {
  std::unique_ptr<TBackendStream> stream;
  // The stream, for its callback: set before it starts and kept while stream's reset stops it.
  const TBackendStream* clock = nullptr;
  TPlaying playing;
  std::vector<float> scratch;
  int chans = 0;
  int rate = 0;
  DWORD flags = 0;  // BASS_Init's
  std::string id;
  static void Render(float* out, int64_t frames, void* user) {
    auto* o = static_cast<TNativeOut*>(user);
    o->playing.Render(out, frames, o->chans, o->scratch, SteadyNs(), o->clock->LatencyNs());
  }
};

struct TNativeIn {
  std::unique_ptr<TBackendStream> stream;
  std::unique_ptr<TCaptureRelay> relay;
  std::string id;
  static void Capture(const float* in, int64_t frames, void* user) {
    auto* i = static_cast<TNativeIn*>(user);
    if (i->relay) i->relay->Push(in, frames);
  }
};

// Recursive: freeing a channel (a stage that could not be used) asks the outputs to forget it.
std::recursive_mutex gNativeLock;
std::map<DWORD, std::unique_ptr<TNativeOut>> gOutputs;
std::map<DWORD, std::unique_ptr<TNativeIn>> gInputs;
std::atomic<DWORD> gBufferMs{500}, gUpdateMs{10};
thread_local DWORD tDevice = 0;
// The output a channel plays on when it is played next (BASS_ChannelSetDevice, or the output it
// played on last); under gNativeLock. Never destroyed: a channel freed while the process ends (an
// object released on a message thread) still finds it.
std::map<DWORD, DWORD>& gChannelDevice = *new std::map<DWORD, DWORD>;

// Frees the stages of slots taken out of outputs; never under gNativeLock (freeing a channel asks
// the outputs to forget it). With keepPosition the channel goes on later from what was heard rather
// than from what the stage had pulled ahead.
void FreeSlots(std::vector<TPlayedSlot>& slots, bool keepPosition) {
  for (TPlayedSlot& s : slots) {
    if (!s) continue;
    const int64_t heard = keepPosition ? s.stage->SourcePosition(s.ch->Handle()) : -1;
    s.stage->RemoveSource(s.ch->Handle());
    if (heard >= 0 && heard != s.ch->Position()) s.ch->SetPosition(heard);
    FreeChannel(s.stageHandle);
  }
  slots.clear();
}

// A stage for ch at the output's rate, registered; null with the error code set.
TPlayedSlot MakeSlot(const std::shared_ptr<TChannel>& ch, int rate) {
  auto stage = NewMixer(DWORD(rate), ch->Info().chans, 0);
  const DWORD handle = RegisterChannel(stage);
  if (!stage->AddSource(ch, BASS_MIXER_BUFFER, 0, 0)) {
    const int code = BASS_ErrorGetCode();
    FreeChannel(handle);
    SetError(code);
    return {};
  }
  return TPlayedSlot{ch, std::move(stage), handle};
}

// Whether a channel of chans channels with these flags fits an output of outChans channels.
bool SpeakersFit(DWORD flags, int chans, int outChans) {
  return chans > 2 || FirstOutputChannel(flags, chans) < outChans;
}
thread_local DWORD tRecordDevice = 0;

}  // namespace

}  // namespace tarvok::audio

namespace tarvok {

using namespace audio;

bool BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info) {
  if (!info) {
    SetError(beIllegalParam);
    return false;
  }
  if (device == 0) {
    *info = BASS_DEVICEINFO{"No sound", "", BASS_DEVICE_ENABLED | BASS_DEVICE_INIT};
    SetError(beOK);
    return true;
  }
  const auto list = PortAudioDevices(false);
  if (device > list.size()) {
    SetError(beDevice);
    return false;
  }
  const TEndpointInfo& e = list[device - 1];
  info->name = e.name;
  info->driver = e.id;
  info->flags = BASS_DEVICE_ENABLED | (e.isDefault ? BASS_DEVICE_DEFAULT : 0);
  std::lock_guard<std::recursive_mutex> guard(gNativeLock);
  if (gOutputs.count(device)) info->flags |= BASS_DEVICE_INIT;
  SetError(beOK);
  return true;
}

bool BASS_Init(int device, DWORD freq, DWORD flags, void*, const void*) {
  StartSyncThread();  // where the device threads hand their log entries
  if (device == 0) {
    tDevice = 0;
    SetError(beOK);
    return true;
  }
  const auto list = PortAudioDevices(false);
  if (device < 0) {
    auto it = std::find_if(list.begin(), list.end(), [](const TEndpointInfo& e) { return e.isDefault; });
    if (it == list.end()) {
      SetError(beDevice);
      return false;
    }
    device = int(it - list.begin()) + 1;
  }
  if (device > int(list.size())) {
    SetError(beDevice);
    return false;
  }
  if (freq == 0 || freq > 384000) {
    SetError(beFrequency);
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(gNativeLock);
  if (gOutputs.count(DWORD(device))) {
    gOutputs[DWORD(device)]->flags |= flags & BASS_DEVICE_LATENCY;
    tDevice = DWORD(device);
    SetError(beAlready);
    return false;
  }
  const TEndpointInfo& e = list[size_t(device - 1)];
  auto o = std::make_unique<TNativeOut>();
  // An output of up to eight channels (a card, a PCM of the user's configuration) opens with all of
  // them; plug layers report dozens, of which two are used unless more are asked for.
  o->chans = e.outputs <= 8 ? e.outputs : (flags & BASS_DEVICE_SPEAKERS) ? 8 : 2;
  o->rate = int(freq);
  o->flags = flags;
  o->id = e.id;
  const int period = int(std::max<DWORD>(1, freq * gUpdateMs.load() / 1000));
  o->scratch.assign(size_t(std::max(period, 4096)) * 8, 0.0f);
  o->stream = OpenPortAudio(e.id, false, int(freq), o->chans, period, gBufferMs.load() / 1000.0,
                            TStreamCallbacks{&TNativeOut::Render, nullptr, o.get()});
  if (!o->stream) return false;
  o->clock = o->stream.get();
  if (!o->stream->Start()) return false;
  gOutputs[DWORD(device)] = std::move(o);
  tDevice = DWORD(device);
  SetError(beOK);
  return true;
}

bool BASS_SetDevice(DWORD device) {
  std::lock_guard<std::recursive_mutex> guard(gNativeLock);
  if (device != 0 && !gOutputs.count(device)) {
    SetError(beInit);
    return false;
  }
  tDevice = device;
  SetError(beOK);
  return true;
}

DWORD BASS_GetDevice() { return tDevice; }

bool BASS_Free() {
  std::unique_ptr<TNativeOut> gone;
  {
    std::lock_guard<std::recursive_mutex> guard(gNativeLock);
    auto it = gOutputs.find(tDevice);
    if (it == gOutputs.end()) {
      SetError(tDevice == 0 ? beOK : beInit);
      return tDevice == 0;
    }
    gone = std::move(it->second);
    gOutputs.erase(it);
  }
  gone->stream.reset();  // stops the callback before the channels go
  std::vector<TPlayedSlot> slots = gone->playing.Clear();
  FreeSlots(slots, true);
  SetError(beOK);
  return true;
}

bool BASS_GetInfo(BASS_INFO* info) {
  std::string id;
  double streamLatency = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(gNativeLock);
    auto it = gOutputs.find(tDevice);
    if (!info || it == gOutputs.end()) {
      SetError(info ? beInit : beIllegalParam);
      return false;
    }
    *info = BASS_INFO{};
    info->initflags = it->second->flags;
    info->speakers = DWORD(it->second->chans);
    info->freq = DWORD(it->second->rate);
    info->latency = gBufferMs.load();
    info->minbuf = gUpdateMs.load();
    if (!(it->second->flags & BASS_DEVICE_LATENCY)) {
      SetError(beOK);
      return true;
    }
    id = it->second->id;
    streamLatency = it->second->stream ? it->second->stream->latency : 0;
  }
  // The sound system is asked without the lock: it opens the output for each rate it is asked about.
  TPortAudioCaps caps;
  if (PortAudioOutputCaps(id, int(info->speakers), caps)) {
    if (caps.minRate == 0) caps.minRate = caps.maxRate = int(info->freq);
    info->minrate = DWORD(caps.minRate);
    info->maxrate = DWORD(caps.maxRate);
    info->flags = (caps.continuous ? DSCAPS_CONTINUOUSRATE : 0) | (caps.emulated ? DSCAPS_EMULDRIVER : 0);
    info->minbuf = DWORD(std::lround(caps.lowLatency * 1000));
  }
  if (streamLatency > 0) info->latency = DWORD(std::lround(streamLatency * 1000));
  SetError(beOK);
  return true;
}

bool BASS_SetConfig(DWORD option, DWORD value) {
  if (option == BASS_CONFIG_SPLIT_BUFFER) {
    if (!audio::SetSplitBufferMs(value)) {
      SetError(beIllegalParam);
      return false;
    }
  } else if (option == BASS_CONFIG_BUFFER && value > 0 && value <= 5000) {
    gBufferMs.store(value);
  } else if (option == BASS_CONFIG_UPDATEPERIOD && value <= 100) {
    gUpdateMs.store(std::max<DWORD>(value, 1));
  } else if (audio::StoreLibrarySetting(option, value)) {
  } else {
    SetError(option > BASS_CONFIG_UPDATEPERIOD ? beIllegalType : beIllegalParam);
    return false;
  }
  SetError(beOK);
  return true;
}

DWORD BASS_GetConfig(DWORD option) {
  SetError(beOK);
  if (option == BASS_CONFIG_BUFFER) return gBufferMs.load();
  if (option == BASS_CONFIG_UPDATEPERIOD) return gUpdateMs.load();
  if (option == BASS_CONFIG_SPLIT_BUFFER) return audio::GetSplitBufferMs();
  if (DWORD kept = 0; audio::ReadLibrarySetting(option, kept)) return kept;
  SetError(beIllegalType);
  return 0xFFFFFFFF;
}

bool BASS_ChannelPlay(DWORD handle, bool restart) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  std::unique_lock<std::recursive_mutex> guard(gNativeLock);
  for (auto& [n, o] : gOutputs)
    if (o->playing.Revive(handle)) {
      if (restart) ch->SetPosition(0);
      SetError(beOK);
      return true;
    }
  if (ch->MixerHandle() != 0) {
    SetError(beDecodeChannel);
    return false;
  }
  auto known = gChannelDevice.find(handle);
  const DWORD device = known != gChannelDevice.end() ? known->second : tDevice;
  auto it = gOutputs.find(device);
  if (it == gOutputs.end()) {
    SetError(device == 0 ? beDecodeChannel : beInit);
    return false;
  }
  TNativeOut& out = *it->second;
  if (!SpeakersFit(ch->Flags(0, 0), int(ch->Info().chans), out.chans)) {
    SetError(beSpeaker);
    return false;
  }
  if (restart) ch->SetPosition(0);
  TPlayedSlot slot = MakeSlot(ch, out.rate);
  if (!slot) return false;
  if (!out.playing.Add(slot)) {
    guard.unlock();
    std::vector<TPlayedSlot> slots{std::move(slot)};
    FreeSlots(slots, false);
    SetError(beNoChannel);
    return false;
  }
  gChannelDevice[handle] = device;
  SetError(beOK);
  return true;
}

bool BASS_ChannelStop(DWORD handle) {
  std::vector<TPlayedSlot> slots;
  {
    std::lock_guard<std::recursive_mutex> guard(gNativeLock);
    for (auto& [n, o] : gOutputs)
      if (TPlayedSlot s = o->playing.Remove(handle)) slots.push_back(std::move(s));
  }
  if (!slots.empty()) {
    FreeSlots(slots, true);
    SetError(beOK);
    return true;
  }
  SetError(FindChannel(handle) ? beNotPlaying : beHandle);
  return false;
}

bool BASS_ChannelSetDevice(DWORD handle, DWORD device) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  std::vector<TPlayedSlot> freed;
  {
    std::lock_guard<std::recursive_mutex> guard(gNativeLock);
    auto target = gOutputs.find(device);
    if (target == gOutputs.end()) {
      SetError(device == 0 ? beDevice : beInit);
      return false;
    }
    TNativeOut& to = *target->second;
    TNativeOut* from = nullptr;
    for (auto& [n, o] : gOutputs)
      if (o->playing.Has(handle)) from = o.get();
    if (from == &to) {
      SetError(beAlready);
      return false;
    }
    if (from) {
      // Its speaker pair is not checked against the new output: a move and a new pair are two
      // calls, and between them the channel may stand on a pair the output lacks (it is silent
      // there, as it is on any pair beyond the output's channels).
      // Out of the old output once its callback is done with the period, into the new one for its
      // next period; at the same rate the stage goes along with what it holds.
      TPlayedSlot slot = from->playing.Remove(handle);
      if (from->rate == to.rate) {
        if (!to.playing.Add(slot)) {
          from->playing.Add(slot);  // the slot it just left
          SetError(beNoChannel);
          return false;
        }
      } else {
        freed.push_back(std::move(slot));
      }
    }
    gChannelDevice[handle] = device;
  }
  if (!freed.empty()) {
    // Another rate needs another stage: the channel goes on from what was heard.
    FreeSlots(freed, true);
    int code = beOK;
    {
      std::lock_guard<std::recursive_mutex> guard(gNativeLock);
      auto target = gOutputs.find(device);
      TPlayedSlot slot = target == gOutputs.end() ? TPlayedSlot{} : MakeSlot(ch, target->second->rate);
      if (target == gOutputs.end()) {
        code = beInit;
      } else if (!slot) {
        code = BASS_ErrorGetCode();
      } else if (!target->second->playing.Add(slot)) {
        code = beNoChannel;
        freed.push_back(std::move(slot));
      }
    }
    FreeSlots(freed, false);
    if (code != beOK) {
      SetError(code);
      return false;
    }
  }
  SetError(beOK);
  return true;
}

void audio::ForgetPlayedChannel(DWORD handle) {
  std::vector<TPlayedSlot> slots;
  {
    std::lock_guard<std::recursive_mutex> guard(gNativeLock);
    for (auto& [n, o] : gOutputs)
      if (TPlayedSlot s = o->playing.Remove(handle)) slots.push_back(std::move(s));
    gChannelDevice.erase(handle);
  }
  FreeSlots(slots, false);
}

DWORD BASS_ChannelGetDevice(DWORD handle) {
  if (!FindChannel(handle)) return 0xFFFFFFFF;
  std::lock_guard<std::recursive_mutex> guard(gNativeLock);
  for (auto& [n, o] : gOutputs)
    if (o->playing.Has(handle)) {
      SetError(beOK);
      return n;
    }
  auto known = gChannelDevice.find(handle);
  SetError(beOK);
  return known != gChannelDevice.end() ? known->second : tDevice;
}

bool ChannelHeardFrame(DWORD handle, int64_t& frame) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  TFrameStamp::TValue stamp;
  bool clocked = false;  // a driver-role group's clock
  bool stamped = JackStreamStamp(handle, stamp, clocked);
  if (!clocked) stamped = EndpointStreamStamp(handle, stamp, clocked);
  if (!clocked) {
    std::lock_guard<std::recursive_mutex> guard(gNativeLock);
    auto it = std::find_if(gOutputs.begin(), gOutputs.end(), [&](auto& o) { return o.second->playing.Has(handle); });
    if (it == gOutputs.end()) {
      SetError(beNotPlaying);
      return false;
    }
    stamped = it->second->playing.Stamp(handle, stamp);
  }
  if (!stamped) {
    SetError(beNotAvailable);
    return false;
  }
  // Nothing is heard that was not rendered: a device thread that stalls leaves its stamp behind, and
  // reckoning on from it at the rate would run past what the output was given.
  frame = std::min(stamp.HeardAt(SteadyNs(), ch->Info().freq), ch->PublishedPosition());
  SetError(beOK);
  return true;
}

bool BASS_GetDeviceStats(TDeviceStats* stats) {
  std::lock_guard<std::recursive_mutex> guard(gNativeLock);
  auto it = gOutputs.find(tDevice);
  if (!stats || it == gOutputs.end()) {
    SetError(stats ? beInit : beIllegalParam);
    return false;
  }
  FillStats(it->second->stream.get(), 0, stats);
  SetError(beOK);
  return true;
}

bool BASS_RecordGetDeviceInfo(DWORD device, BASS_DEVICEINFO* info) {
  const auto list = PortAudioDevices(true);
  if (!info || device >= list.size()) {
    SetError(info ? beDevice : beIllegalParam);
    return false;
  }
  info->name = list[device].name;
  info->driver = list[device].id;
  info->flags = BASS_DEVICE_ENABLED | BASS_DEVICE_INPUT | (list[device].isDefault ? BASS_DEVICE_DEFAULT : 0);
  std::lock_guard<std::recursive_mutex> guard(gNativeLock);
  if (gInputs.count(device)) info->flags |= BASS_DEVICE_INIT;
  SetError(beOK);
  return true;
}

bool BASS_RecordInit(int device) {
  StartSyncThread();  // where the device threads hand their log entries
  const auto list = PortAudioDevices(true);
  if (device < 0) {
    auto it = std::find_if(list.begin(), list.end(), [](const TEndpointInfo& e) { return e.isDefault; });
    device = it == list.end() ? int(list.size()) : int(it - list.begin());
  }
  if (device >= int(list.size())) {
    SetError(beDevice);
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(gNativeLock);
  tRecordDevice = DWORD(device);
  if (gInputs.count(DWORD(device))) {
    SetError(beAlready);
    return false;
  }
  auto in = std::make_unique<TNativeIn>();
  in->id = list[size_t(device)].id;
  gInputs[DWORD(device)] = std::move(in);
  SetError(beOK);
  return true;
}

bool BASS_RecordSetDevice(DWORD device) {
  std::lock_guard<std::recursive_mutex> guard(gNativeLock);
  if (!gInputs.count(device)) {
    SetError(beInit);
    return false;
  }
  tRecordDevice = device;
  SetError(beOK);
  return true;
}

bool BASS_RecordFree() {
  std::unique_ptr<TNativeIn> gone;
  {
    std::lock_guard<std::recursive_mutex> guard(gNativeLock);
    auto it = gInputs.find(tRecordDevice);
    if (it == gInputs.end()) {
      SetError(beInit);
      return false;
    }
    gone = std::move(it->second);
    gInputs.erase(it);
  }
  gone->stream.reset();
  gone->relay.reset();
  SetError(beOK);
  return true;
}

HRECORD BASS_RecordStart(DWORD freq, DWORD chans, DWORD flags, RECORDPROC proc, void* user) {
  std::lock_guard<std::recursive_mutex> guard(gNativeLock);
  auto it = gInputs.find(tRecordDevice);
  if (it == gInputs.end()) {
    SetError(beInit);
    return 0;
  }
  if (chans == 0 || chans > 32 || freq == 0 || proc == nullptr) {
    SetError(chans == 0 || chans > 32 ? beFormat : beIllegalParam);
    return 0;
  }
  TNativeIn& in = *it->second;
  if (in.stream) {
    SetError(beAlready);
    return 0;
  }
  const DWORD periodMs = (flags >> 16) ? (flags >> 16) : 10;
  const int64_t period = std::max<int64_t>(1, int64_t(freq) * periodMs / 1000);
  const bool isFloat = (flags & BASS_SAMPLE_FLOAT) != 0;
  const HRECORD handle = 0x7F000000u | tRecordDevice;
  auto pcm = std::make_shared<std::vector<int16_t>>(size_t(period) * chans);
  in.relay = std::make_unique<TCaptureRelay>(int(chans), period, [=](const float* f, int64_t n) {
    if (isFloat) return proc(handle, f, DWORD(n * chans * 4), user);
    ToInt16(f, pcm->data(), size_t(n) * chans);
    return proc(handle, pcm->data(), DWORD(n * chans * 2), user);
  });
  in.stream = OpenPortAudio(in.id, true, int(freq), int(chans), int(period), 0.05,
                            TStreamCallbacks{nullptr, &TNativeIn::Capture, &in});
  if (!in.stream || !in.stream->Start()) {
    const int code = BASS_ErrorGetCode();
    in.stream.reset();
    in.relay.reset();
    SetError(code ? code : beDriver);
    return 0;
  }
  SetError(beOK);
  return handle;
}

}  // namespace tarvok
