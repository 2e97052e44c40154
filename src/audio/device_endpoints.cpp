// The endpoint role: PulseAudio sinks and sources in shared mode, ALSA PCMs in exclusive mode, each
// fed or drained by its endpoint procedure.
#include <algorithm>
#include <map>
#include <mutex>

#include "audio/channel.h"
#include "audio/device_backends.h"
#include "audio/device_relay.h"
#include "audio/devices.h"
#include "audio/frame_stamp.h"
#include "audio/handoff.h"

namespace tarvok::audio {

namespace {

// Numbers the sound endpoints, opens them by number and runs a caller's procedure against each
// open stream. Init builds a TOpenEndpoint around a backend stream and files it in gOpen, Start
// and Stop run it, and Free takes it out again. Output periods call the procedure directly on the
// device's callback, while captured ones pass through a relay whose thread calls it. Most calls
// act on the endpoint the calling thread last selected through Init or SetDevice. The device lists
// and gOpen are shared by all threads under gEndpointLock.
struct TEndpoint {
  TEndpointInfo info;
  bool pulse = false;
  bool input = false;
};

struct TOpenEndpoint {
  TEndpoint endpoint;
  std::unique_ptr<TBackendStream> stream;
  std::unique_ptr<TCaptureRelay> relay;
  WASAPIPROC proc = nullptr;
  void* user = nullptr;
  DWORD flags = 0;
  DWORD buflen = 0;
  int chans = 0;
  bool started = false;
  // An output's clock (WasapiSetClock): the stream its procedure pulls, under gEndpointLock. While
  // started, clock holds that stream for the device thread (alive whatever happens to its handle)
  // and key names this start and the stream; both change only while the stream is stopped, which
  // lets no period run. The stamp lives as long as this endpoint, which outlives its stream, and
  // readers reach it only under gEndpointLock through gOpen.
  DWORD clockHandle = 0;
  std::shared_ptr<TChannel> clock;
  uint64_t key = 0;
  TFrameStamp stamp;

  // Real-time side of an output: the procedure fills the period; what it leaves is silence. The
  // clock stream is stamped where it stands as the procedure begins the block, with the stream's
  // delay measured for this period; a period whose delay could not be read clears the stamp.
  static void Render(float* out, int64_t frames, void* user) {
    auto* e = static_cast<TOpenEndpoint*>(user);
    if (e->clock) {
      int64_t latencyNs = 0;
      if (e->stream->PeriodLatencyNs(latencyNs))
        e->stamp.Write(e->key, e->clock->PublishedPosition(), SteadyNs(), latencyNs);
      else
        e->stamp.Clear();
    }
    // Four bytes per float sample: 480 frames of 2 channels make 3840 bytes. If the procedure
    // returns 1920, samples 480 to 959 are zeroed; a return above 3840 counts as a full block,
    // which keeps the fill inside the period.
    const DWORD bytes = DWORD(frames * e->chans * 4);
    DWORD got = e->proc(out, bytes, e->user);
    if (got > bytes) got = bytes;
    std::fill(out + got / 4, out + bytes / 4, 0.0f);
  }
  static void Capture(const float* in, int64_t frames, void* user) {
    auto* e = static_cast<TOpenEndpoint*>(user);
    // Init makes the relay after the stream, because it needs the stream's period; a block that
    // finds no relay is dropped.
    if (e->relay) e->relay->Push(in, frames);
  }
};

std::mutex gEndpointLock;
std::vector<TEndpoint> gList;
std::vector<TEndpoint> gAdded;
bool gListed = false;
// Keyed by device number. The pointer keeps each endpoint at one address, which the stream's
// callbacks and the relay's lambda hold.
std::map<DWORD, std::unique_ptr<TOpenEndpoint>> gOpen;
uint32_t gStarts = 0;  // under gEndpointLock: the starts so far, for the stamps' keys
thread_local DWORD tEndpoint = 0xFFFFFFFF;

// Device numbers are positions in this list: Pulse outputs, Pulse inputs, ALSA outputs, ALSA
// inputs. A refresh is ignored while any endpoint is open, since renumbering would detach gOpen's
// keys from their devices. The caller holds gEndpointLock.
void ListOnce(bool refresh = false) {
  if (gListed && !(refresh && gOpen.empty())) return;
  gListed = true;
  gList.clear();
  for (bool input : {false, true})
    for (TEndpointInfo& e : PulseDevices(input)) gList.push_back(TEndpoint{std::move(e), true, input});
  for (bool input : {false, true})
    for (TEndpointInfo& e : AlsaHwDevices(input)) gList.push_back(TEndpoint{std::move(e), false, input});
}

const TEndpoint* Endpoint(DWORD device) {
  ListOnce();
  if (device < gList.size()) return &gList[device];
  // Added endpoints are numbered after the listed ones. With 5 listed and 2 added, device 6 is
  // gAdded[1], and 7 fails with beDevice. The check above ensures that the subtraction can't wrap.
  if (device - gList.size() < gAdded.size()) return &gAdded[device - gList.size()];
  SetError(beDevice);
  return nullptr;
}

// The caller must hold gEndpointLock for as long as it uses the result, as Free on another thread
// may remove the endpoint. A thread that has selected nothing still has 0xFFFFFFFF and gets
// beInit.
TOpenEndpoint* CurrentEndpoint() {
  auto it = gOpen.find(tEndpoint);
  if (it == gOpen.end()) {
    SetError(beInit);
    return nullptr;
  }
  return it->second.get();
}

}  // namespace

}  // namespace tarvok::audio

namespace tarvok {

using namespace audio;

// Registers a PCM without opening it. Listing first matters, because the returned number counts
// from the end of gList.
DWORD WasapiAddAlsaEndpoint(const std::string& pcm, const std::string& name, bool input, DWORD chans, DWORD freq) {
  std::lock_guard guard(gEndpointLock);
  ListOnce();
  TEndpoint e;
  e.info.id = pcm;
  e.info.name = name;
  (input ? e.info.inputs : e.info.outputs) = int(chans);
  e.info.rate = int(freq);
  e.input = input;
  gAdded.push_back(std::move(e));
  return DWORD(gList.size() + gAdded.size() - 1);
}

bool BASS_WASAPI_GetDeviceInfo(DWORD device, BASS_WASAPI_DEVICEINFO* info) {
  std::lock_guard guard(gEndpointLock);
  // Asking for device 0 lists afresh, so a caller that enumerates from 0 sees the current devices,
  // provided none is open.
  if (device == 0) ListOnce(true);
  const TEndpoint* e = Endpoint(device);
  if (!e || !info) {
    if (!info) SetError(beIllegalParam);
    return false;
  }
  info->name = e->info.name;
  info->id = (e->pulse ? "pulse:" : "alsa:") + e->info.id;
  info->flags = BASS_DEVICE_ENABLED | (e->input ? BASS_DEVICE_INPUT : 0) | (e->info.loopback ? BASS_DEVICE_LOOPBACK : 0) |
                (e->info.isDefault ? BASS_DEVICE_DEFAULT : 0) | (gOpen.count(device) ? BASS_DEVICE_INIT : 0);
  info->mixfreq = DWORD(e->info.rate);
  info->mixchans = DWORD(e->input ? e->info.inputs : e->info.outputs);
  SetError(beOK);
  return true;
}

bool BASS_WASAPI_Init(int device, DWORD freq, DWORD chans, DWORD flags, float buffer, float period, WASAPIPROC proc,
                      void* user) {
  StartSyncThread();  // where the device threads hand their log entries
  std::lock_guard guard(gEndpointLock);
  const TEndpoint* e = device >= 0 ? Endpoint(DWORD(device)) : nullptr;
  if (!e) {
    SetError(beDevice);
    return false;
  }
  if (!proc || buffer < 0 || period < 0 || buffer > 10 || period > 1) {
    SetError(beIllegalParam);
    return false;
  }
  // Selected before the remaining checks, so a call that fails with beAlready still leaves this
  // thread on the open endpoint.
  tEndpoint = DWORD(device);
  if (gOpen.count(DWORD(device))) {
    SetError(beAlready);
    return false;
  }
  const bool exclusive = (flags & BASS_WASAPI_EXCLUSIVE) != 0;
  if (exclusive && e->pulse) {
    SetError(beNotAvailable);
    return false;
  }
  const int mixChans = e->input ? e->info.inputs : e->info.outputs;
  if (freq == 0) freq = DWORD(e->info.rate > 0 ? e->info.rate : 48000);
  if (chans == 0) chans = DWORD(mixChans > 0 ? mixChans : 2);
  if (chans > 32 || freq > 384000) {
    SetError(chans > 32 ? beFormat : beFrequency);
    return false;
  }
  auto o = std::make_unique<TOpenEndpoint>();
  // A copy, because e points into a vector that a later listing or addition may reallocate.
  o->endpoint = *e;
  o->proc = proc;
  o->user = user;
  o->flags = flags;
  o->chans = int(chans);
  // At 48000 Hz with both lengths 0, the period is 480 frames and the buffer 2400. A buffer of
  // 0.01 s would also come to 480 and is raised to 960, so that it holds at least two periods.
  const int periodFrames = std::max(16, int(freq * (period > 0 ? period : 0.01f)));
  const int bufferFrames = std::max(2 * periodFrames, int(freq * (buffer > 0 ? buffer : 0.05f)));
  const TStreamCallbacks cb{e->input ? nullptr : &TOpenEndpoint::Render, e->input ? &TOpenEndpoint::Capture : nullptr,
                            o.get()};
  if (e->pulse) {
    o->stream = OpenPulse(e->info.id, e->input, int(freq), int(chans), periodFrames, bufferFrames, cb);
  } else {
    std::string pcm = e->info.id;
    // For example, "hw:0,0" becomes "plughw:0,0"; names without the "hw:" prefix are passed as
    // they are.
    if (!exclusive && pcm.rfind("hw:", 0) == 0) pcm = "plug" + pcm;  // shared: conversions by the plug layer
    o->stream = OpenAlsa(pcm, e->input, int(freq), int(chans), periodFrames, bufferFrames,
                         (flags & BASS_WASAPI_AUTOFORMAT) != 0, cb);
  }
  if (!o->stream) return false;
  o->buflen = DWORD(bufferFrames) * chans * 4;
  if (e->input) {
    TOpenEndpoint* raw = o.get();
    // Runs on the relay's capture thread, not in the device callback. The procedure's result is
    // ignored, and returning true keeps the relay delivering.
    o->relay = std::make_unique<TCaptureRelay>(int(chans), o->stream->period, [raw](const float* f, int64_t n) {
      raw->proc(const_cast<float*>(f), DWORD(n * raw->chans * 4), raw->user);
      return true;
    });
  }
  gOpen[DWORD(device)] = std::move(o);
  SetError(beOK);
  return true;
}

bool BASS_WASAPI_Free() {
  // Taken out of gOpen under the lock but torn down after it is released: closing the relay waits
  // for its thread, whose procedure may itself call functions here that take the lock.
  std::unique_ptr<TOpenEndpoint> gone;
  {
    std::lock_guard guard(gEndpointLock);
    auto it = gOpen.find(tEndpoint);
    if (it == gOpen.end()) {
      SetError(beInit);
      return false;
    }
    gone = std::move(it->second);
    gOpen.erase(it);
  }
  // The stream goes first because its callback pushes into the relay.
  gone->stream.reset();
  gone->relay.reset();
  SetError(beOK);
  return true;
}

bool BASS_WASAPI_SetDevice(DWORD device) {
  std::lock_guard guard(gEndpointLock);
  if (!gOpen.count(device)) {
    SetError(beInit);
    return false;
  }
  tEndpoint = device;
  SetError(beOK);
  return true;
}

DWORD BASS_WASAPI_GetDevice() { return tEndpoint; }

bool BASS_WASAPI_GetInfo(BASS_WASAPI_INFO* info) {
  std::lock_guard guard(gEndpointLock);
  TOpenEndpoint* o = CurrentEndpoint();
  if (!o || !info) {
    if (!info) SetError(beIllegalParam);
    return false;
  }
  info->initflags = o->flags;
  // Rate and period are those of the opened stream, which may differ from the request; the channel
  // count and buffer length are the ones Init settled on.
  info->freq = DWORD(o->stream->rate);
  info->chans = DWORD(o->chans);
  info->buflen = o->buflen;
  info->period = DWORD(o->stream->period);
  SetError(beOK);
  return true;
}

bool BASS_WASAPI_Start() {
  std::lock_guard guard(gEndpointLock);
  TOpenEndpoint* o = CurrentEndpoint();
  if (!o) return false;
  if (o->started) {
    SetError(beOK);
    return true;
  }
  // The handle is looked up anew at each start; if its channel is gone, the endpoint plays without
  // stamps.
  o->clock = o->clockHandle ? FindChannel(o->clockHandle) : nullptr;
  // The start number fills the upper 32 bits: start 3 with handle 0x12 gives 0x0000000300000012.
  // Clock and key must be set before the stream starts, as its callback reads them without the
  // lock.
  o->key = uint64_t(++gStarts) << 32 | o->clockHandle;
  if (!o->stream->Start()) {
    o->clock.reset();
    return false;
  }
  o->started = true;
  SetError(beOK);
  return true;
}

// Also succeeds on an endpoint that isn't started. The argument is unused.
bool BASS_WASAPI_Stop(bool) {
  std::lock_guard guard(gEndpointLock);
  TOpenEndpoint* o = CurrentEndpoint();
  if (!o) return false;
  o->started = false;
  o->stream->Stop();
  o->clock.reset();  // no period runs now
  SetError(beOK);
  return true;
}

// Works on a stopped output only, and 0 removes the clock. Only the handle is kept here; Start
// turns it into a held channel.
bool WasapiSetClock(DWORD stream) {
  std::lock_guard guard(gEndpointLock);
  TOpenEndpoint* o = CurrentEndpoint();
  if (!o) return false;
  if (o->started) {
    SetError(beAlready);
    return false;
  }
  if (o->endpoint.input) {
    SetError(beNotAvailable);
    return false;
  }
  if (stream != 0 && !FindChannel(stream)) {
    SetError(beHandle);
    return false;
  }
  o->clockHandle = stream;
  SetError(beOK);
  return true;
}

bool BASS_WASAPI_GetDeviceStats(TDeviceStats* stats) {
  std::lock_guard guard(gEndpointLock);
  TOpenEndpoint* o = CurrentEndpoint();
  if (!o || !stats) return false;
  // Blocks the relay dropped because its ring was full are added to the stream's own counts; an
  // output has no relay and adds 0.
  FillStats(o->stream.get(), o->relay ? o->relay->Overflows() : 0, stats);
  SetError(beOK);
  return true;
}

}  // namespace tarvok

namespace tarvok::audio {

bool EndpointStreamStamp(DWORD stream, TFrameStamp::TValue& oValue, bool& oClocked) {
  std::lock_guard guard(gEndpointLock);
  oClocked = false;
  for (const auto& [n, o] : gOpen)
    if (o->started && o->clock && o->clockHandle == stream) {
      oClocked = true;
      // The stamp outlives a stop, so the key comparison rejects one left by an earlier start. The
      // result is then false with oClocked true: the stream is being pulled but has no usable
      // stamp yet.
      return o->stamp.Read(oValue) && oValue.key == o->key;
    }
  return false;
}

}  // namespace tarvok::audio
