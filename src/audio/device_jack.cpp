// The driver role over JACK: servers as devices, ports as channels, joined channels as groups that
// one process callback serves, and captured groups relayed to their procedures on a capture thread.
#include <cstdlib>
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

struct TAsioChannel {
  ASIOPROC proc = nullptr;
  void* user = nullptr;
  int joinedTo = -1;  // the head channel this one is joined to
  DWORD format = BASS_ASIO_FORMAT_FLOAT;
  DWORD clock = 0;    // an output head's: the stream its procedure pulls (JackSetGroupClock)
};

struct TGroup {
  int head = 0;
  std::vector<int> chans;  // head first, then the joined ones in join order
  bool failing = false;    // the render thread's: its procedure raised last period
  // The stream the procedure pulls, stamped at every cycle in the device's stamp of the head
  // channel under key (this start's number and the stream's handle); held here so that the render
  // thread reads a channel that is alive whatever happens to its handle meanwhile.
  std::shared_ptr<TChannel> clock;
  uint64_t key = 0;
};

struct TAsioDevice {
  std::string server;
  int outputs = 0, inputs = 0;
  std::vector<TAsioChannel> out, in;
  std::vector<TGroup> outGroups, inGroups;  // fixed while started
  std::unique_ptr<TBackendStream> stream;
  // The same stream for the render thread, set before the client can start: a unique_ptr that is
  // being reset reads null while the stream's destructor still waits for the last period.
  TBackendStream* served = nullptr;
  std::unique_ptr<TCaptureRelay> relay;
  std::vector<float> groupBuf;
  std::vector<int16_t> pcm;
  std::vector<float> inGroupBuf;
  std::vector<int16_t> inPcm;
  bool started = false;
  uint32_t starts = 0;  // under gLock: the starts so far, for the stamps' keys
  // One per output channel, made with the device (before its client exists) and freed with it
  // (after its client is closed): the render thread's writes always land in storage that lives, and
  // outGroups, which says which of them belong to whom, changes only while no cycle runs (the stream
  // lets none in between its Stop and Start).
  std::unique_ptr<TFrameStamp[]> stamps;

  // Real-time: each output group's procedure fills its frames, which are spread onto the ports. A
  // procedure that raises gives silence on its group for that period; the others play on. Each
  // group's clock stream is stamped where it stands as its procedure begins the block.
  static void Render(float* out, int64_t frames, void* user) {
    auto* d = static_cast<TAsioDevice*>(user);
    std::fill(out, out + frames * d->outputs, 0.0f);
    const int64_t nowNs = SteadyNs();
    const int64_t latencyNs = d->served->LatencyNs();
    for (TGroup& g : d->outGroups) {
      const TAsioChannel& h = d->out[size_t(g.head)];
      if (g.clock) d->stamps[size_t(g.head)].Write(g.key, g.clock->PublishedPosition(), nowNs, latencyNs);
      const size_t n = g.chans.size();
      if (size_t(frames) * n > d->groupBuf.size()) continue;
      const bool pcm16 = h.format == BASS_ASIO_FORMAT_16BIT;
      const DWORD bytes = DWORD(size_t(frames) * n * (pcm16 ? 2 : 4));
      void* buf = pcm16 ? static_cast<void*>(d->pcm.data()) : d->groupBuf.data();
      DWORD got = 0;
      try {
        got = h.proc(false, DWORD(g.head), buf, bytes, h.user);
        g.failing = false;
      } catch (const std::exception& e) {
        Failed(g, e.what());
      } catch (...) {
        Failed(g, "unknown exception");
      }
      if (got > bytes) got = bytes;
      std::memset(static_cast<char*>(buf) + got, 0, bytes - got);
      for (int64_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < n; ++c) {
          const size_t i = size_t(f) * n + c;
          out[f * d->outputs + g.chans[c]] = pcm16 ? d->pcm[i] / 32768.0f : d->groupBuf[i];
        }
    }
  }
  static void Failed(TGroup& g, const char* what) noexcept {
    if (!g.failing)
      LogFromMixing(lcError, "JACK output: the procedure of channel group %u raised an exception (%s); it plays on",
                    DWORD(g.head + 1), what);
    g.failing = true;
  }
  static void Capture(const float* in, int64_t frames, void* user) {
    auto* d = static_cast<TAsioDevice*>(user);
    if (d->relay) d->relay->Push(in, frames);
  }
  // Capture thread: hands each input group its channels.
  bool Deliver(const float* in, int64_t frames) {
    for (const TGroup& g : inGroups) {
      const TAsioChannel& h = this->in[size_t(g.head)];
      const size_t n = g.chans.size();
      inGroupBuf.resize(size_t(frames) * n);
      for (int64_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < n; ++c) inGroupBuf[size_t(f) * n + c] = in[f * inputs + g.chans[c]];
      if (h.format == BASS_ASIO_FORMAT_16BIT) {
        inPcm.resize(inGroupBuf.size());
        ToInt16(inGroupBuf.data(), inPcm.data(), inPcm.size());
        h.proc(true, DWORD(g.head), inPcm.data(), DWORD(inPcm.size() * 2), h.user);
      } else {
        h.proc(true, DWORD(g.head), inGroupBuf.data(), DWORD(inGroupBuf.size() * 4), h.user);
      }
    }
    return true;
  }
};

std::mutex gLock;
std::vector<std::string> gServers;
int gOutCount = 0, gInCount = 0;
std::string gClientName = "Tarvok";
std::map<DWORD, std::unique_ptr<TAsioDevice>> gDevices;
thread_local DWORD tAsio = 0xFFFFFFFF;

std::vector<std::string> Servers() {
  if (!gServers.empty()) return gServers;
  const char* env = std::getenv("JACK_DEFAULT_SERVER");
  return {env && *env ? env : "default"};
}

// The running servers, in the configured order.
std::vector<std::string> RunningServers() {
  std::vector<std::string> running;
  for (const std::string& s : Servers())
    if (JackServerRunning(s)) running.push_back(s);
  return running;
}

TAsioDevice* Current() {
  auto it = gDevices.find(tAsio);
  if (it == gDevices.end()) {
    SetError(beInit);
    return nullptr;
  }
  return it->second.get();
}

std::vector<TAsioChannel>* Side(TAsioDevice* d, bool input, DWORD channel) {
  auto& v = input ? d->in : d->out;
  if (channel >= v.size()) {
    SetError(beIllegalParam);
    return nullptr;
  }
  return &v;
}

std::vector<TGroup> Groups(const std::vector<TAsioChannel>& chans) {
  std::vector<TGroup> groups;
  for (size_t c = 0; c < chans.size(); ++c) {
    if (!chans[c].proc || chans[c].joinedTo >= 0) continue;
    TGroup g;
    g.head = int(c);
    g.chans.push_back(int(c));
    for (size_t j = 0; j < chans.size(); ++j)
      if (chans[j].joinedTo == int(c)) g.chans.push_back(int(j));
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace

}  // namespace tarvok::audio

namespace tarvok {

using namespace audio;

void JackSetServers(const std::vector<std::string>& servers) {
  std::lock_guard guard(gLock);
  gServers = servers;
}

void JackSetChannelCounts(int outputs, int inputs) {
  std::lock_guard guard(gLock);
  gOutCount = std::clamp(outputs, 0, 64);
  gInCount = std::clamp(inputs, 0, 64);
}

void JackSetClientName(const std::string& name) {
  std::lock_guard guard(gLock);
  gClientName = name.empty() ? "Tarvok" : name;
}

int BASS_ASIO_ErrorGetCode() { return BASS_ErrorGetCode(); }

bool BASS_ASIO_GetDeviceInfo(DWORD device, BASS_ASIO_DEVICEINFO* info) {
  std::vector<std::string> running;
  {
    std::lock_guard guard(gLock);
    running = RunningServers();
  }
  if (!info || device >= running.size()) {
    SetError(info ? beDevice : beIllegalParam);
    return false;
  }
  info->name = "JACK (" + running[device] + ")";
  info->driver = "jack:" + running[device];
  SetError(beOK);
  return true;
}

bool BASS_ASIO_Init(int device, DWORD) {
  StartSyncThread();  // where the device threads hand their log entries
  std::lock_guard guard(gLock);
  const auto running = RunningServers();
  if (device < 0) device = 0;
  if (device >= int(running.size())) {
    SetError(beDevice);
    return false;
  }
  tAsio = DWORD(device);
  if (gDevices.count(DWORD(device))) {
    SetError(beAlready);
    return false;
  }
  auto d = std::make_unique<TAsioDevice>();
  d->server = running[size_t(device)];
  int physOut = 0, physIn = 0;
  JackPhysicalPorts(d->server, physOut, physIn);
  d->outputs = gOutCount > 0 ? gOutCount : std::max(physOut, 2);
  d->inputs = gInCount > 0 ? gInCount : std::max(physIn, 2);
  d->out.resize(size_t(d->outputs));
  d->in.resize(size_t(d->inputs));
  d->stamps = std::make_unique<TFrameStamp[]>(size_t(d->outputs));
  d->stream = OpenJack(d->server, gClientName, d->outputs, d->inputs, true,
                       TStreamCallbacks{&TAsioDevice::Render, &TAsioDevice::Capture, d.get()});
  if (!d->stream) return false;
  d->served = d->stream.get();
  gDevices[DWORD(device)] = std::move(d);
  SetError(beOK);
  return true;
}

bool BASS_ASIO_Free() {
  std::unique_ptr<TAsioDevice> gone;
  {
    std::lock_guard guard(gLock);
    auto it = gDevices.find(tAsio);
    if (it == gDevices.end()) {
      SetError(beInit);
      return false;
    }
    gone = std::move(it->second);
    gDevices.erase(it);
  }
  gone->stream->Stop();  // no period runs from here on
  gone->stream.reset();
  gone->relay.reset();
  SetError(beOK);
  return true;
}

bool BASS_ASIO_SetDevice(DWORD device) {
  std::lock_guard guard(gLock);
  if (!gDevices.count(device)) {
    SetError(beInit);
    return false;
  }
  tAsio = device;
  SetError(beOK);
  return true;
}

DWORD BASS_ASIO_GetDevice() { return tAsio; }

bool BASS_ASIO_GetInfo(BASS_ASIO_INFO* info) {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  if (!d || !info) {
    if (!info) SetError(beIllegalParam);
    return false;
  }
  info->name = "JACK (" + d->server + ")";
  info->version = 2;
  info->outputs = DWORD(d->outputs);
  info->inputs = DWORD(d->inputs);
  info->bufmin = info->bufmax = info->bufpref = DWORD(d->stream->period);
  info->bufgran = 0;
  info->initflags = 0;
  SetError(beOK);
  return true;
}

bool BASS_ASIO_ChannelGetInfo(bool input, DWORD channel, BASS_ASIO_CHANNELINFO* info) {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  if (!d) return false;
  auto* side = Side(d, input, channel);
  if (!side || !info) {
    if (!info) SetError(beIllegalParam);
    return false;
  }
  info->group = 0;
  info->format = (*side)[channel].format;
  info->name = (input ? "in_" : "out_") + std::to_string(channel + 1);
  SetError(beOK);
  return true;
}

bool BASS_ASIO_ChannelEnable(bool input, DWORD channel, ASIOPROC proc, void* user) {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  if (!d) return false;
  auto* side = Side(d, input, channel);
  if (!side) return false;
  if (d->started) {
    SetError(beAlready);
    return false;
  }
  (*side)[channel].proc = proc;
  (*side)[channel].user = user;
  (*side)[channel].joinedTo = -1;
  (*side)[channel].clock = 0;
  SetError(beOK);
  return true;
}

bool BASS_ASIO_ChannelJoin(bool input, DWORD channel, int channel2) {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  if (!d) return false;
  auto* side = Side(d, input, channel);
  if (!side) return false;
  if (d->started) {
    SetError(beAlready);
    return false;
  }
  if (channel2 >= 0 && (size_t(channel2) >= side->size() || DWORD(channel2) == channel || !(*side)[size_t(channel2)].proc)) {
    SetError(beIllegalParam);
    return false;
  }
  (*side)[channel].joinedTo = channel2;
  (*side)[channel].proc = nullptr;
  SetError(beOK);
  return true;
}

bool BASS_ASIO_ChannelSetFormat(bool input, DWORD channel, DWORD format) {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  if (!d) return false;
  auto* side = Side(d, input, channel);
  if (!side) return false;
  if (format != BASS_ASIO_FORMAT_FLOAT && format != BASS_ASIO_FORMAT_16BIT) {
    SetError(beFormat);
    return false;
  }
  (*side)[channel].format = format;
  SetError(beOK);
  return true;
}

bool BASS_ASIO_ChannelSetRate(bool input, DWORD channel, double rate) {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  if (!d || !Side(d, input, channel)) return false;
  if (std::lround(rate) != d->stream->rate) {
    SetError(beFormat);
    return false;
  }
  SetError(beOK);
  return true;
}

double BASS_ASIO_GetRate() {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  if (!d) return -1;
  SetError(beOK);
  return d->stream->rate;
}

bool BASS_ASIO_ChannelReset(bool input, int channel, DWORD) {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  if (!d) return false;
  if (channel >= 0 && !Side(d, input, DWORD(channel))) return false;
  SetError(beOK);
  return true;
}

bool BASS_ASIO_Start(DWORD, DWORD) {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  if (!d) return false;
  if (d->started) {
    SetError(beAlready);
    return false;
  }
  d->outGroups = Groups(d->out);
  d->inGroups = Groups(d->in);
  ++d->starts;
  for (TGroup& g : d->outGroups)
    if (const DWORD clock = d->out[size_t(g.head)].clock) {
      g.clock = FindChannel(clock);
      g.key = uint64_t(d->starts) << 32 | clock;
    }
  const size_t maxFrames = 8192;
  d->groupBuf.assign(maxFrames * size_t(std::max(d->outputs, 1)), 0.0f);
  d->pcm.assign(d->groupBuf.size(), 0);
  if (!d->inGroups.empty())
    d->relay = std::make_unique<TCaptureRelay>(d->inputs, d->stream->period,
                                               [d](const float* in, int64_t n) { return d->Deliver(in, n); });
  if (!d->stream->Start()) {
    d->relay.reset();
    return false;
  }
  d->started = true;
  SetError(beOK);
  return true;
}

bool BASS_ASIO_Stop() {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  if (!d) return false;
  if (!d->started) {
    SetError(beStart);
    return false;
  }
  d->stream->Stop();
  d->relay.reset();
  d->started = false;
  for (TGroup& g : d->outGroups) g.clock.reset();
  SetError(beOK);
  return true;
}

bool BASS_ASIO_IsStarted() {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  return d && d->started;
}

bool JackSetGroupClock(DWORD channel, DWORD stream) {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  if (!d || !Side(d, false, channel)) return false;
  if (d->started) {
    SetError(beAlready);
    return false;
  }
  if (!d->out[channel].proc) {  // no group's head
    SetError(beIllegalParam);
    return false;
  }
  if (stream != 0 && !FindChannel(stream)) return false;
  d->out[channel].clock = stream;
  SetError(beOK);
  return true;
}

bool BASS_ASIO_GetDeviceStats(TDeviceStats* stats) {
  std::lock_guard guard(gLock);
  TAsioDevice* d = Current();
  if (!d || !stats) return false;
  FillStats(d->stream.get(), d->relay ? d->relay->Overflows() : 0, stats);
  SetError(beOK);
  return true;
}

}  // namespace tarvok

namespace tarvok::audio {

bool JackStreamStamp(DWORD stream, TFrameStamp::TValue& oValue, bool& oClocked) {
  std::lock_guard guard(gLock);
  oClocked = false;
  for (const auto& [n, d] : gDevices) {
    if (!d->started) continue;
    for (const TGroup& g : d->outGroups)
      if (g.clock && g.clock->Handle() == stream) {
        oClocked = true;
        return d->stamps[size_t(g.head)].Read(oValue) && oValue.key == g.key;
      }
  }
  return false;
}

}  // namespace tarvok::audio
