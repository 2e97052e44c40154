// PortAudio, JACK, PulseAudio and ALSA streams and endpoint lists behind the backend interface.
#include "audio/device_backends.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_linux_alsa.h>
#include <portaudio.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <chrono>
#include <thread>
#include <set>
#include <type_traits>

#include "audio/bass.h"
#include "audio/channel.h"
#include "audio/device_thread.h"
#include "audio/frame_stamp.h"
#include "audio/handoff.h"

namespace tarvok::audio {

// ---- Every stream's callbacks ---------------------------------------------------------------------

namespace {
std::atomic<void (*)()> gPeriodProbe{nullptr};
}  // namespace

namespace {

// The first refusal in the process goes to the system log.
void ReportNormalPriority(const std::string& why) noexcept {
  static std::atomic<bool> logged{false};
  if (logged.exchange(true)) return;
  try {
    SystemLog(lcInfo, "Audio: the device threads run at normal priority, not real-time (" + why + ")");
  } catch (...) {
  }
}

// Whether RLIMIT_RTPRIO allows real-time priority; the priority to ask for when it does.
bool RealtimeAllowed(int& priority) noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) return false;
  priority = limit.rlim_cur == RLIM_INFINITY ? kDeviceThreadPriority
                                             : std::min<int>(int(limit.rlim_cur), kDeviceThreadPriority);
  return true;
}

}  // namespace

bool MakeDeviceThread(pthread_t thread, const char* name) noexcept {
  if (name) {  // the kernel keeps 15 characters
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    ::pthread_setname_np(thread, shortName);
  }
  sched_param param{};
  if (!RealtimeAllowed(param.sched_priority)) {
    ReportNormalPriority("RLIMIT_RTPRIO allows no real-time priority");
    return false;
  }
  const int error = ::pthread_setschedparam(thread, SCHED_FIFO, &param);
  if (error == 0) return true;
  ReportNormalPriority(std::strerror(error));
  return false;
}

bool RequestDeviceThreadPriority() noexcept { return MakeDeviceThread(::pthread_self(), nullptr); }

void SetDevicePeriodProbe(void (*probe)()) { gPeriodProbe.store(probe, std::memory_order_release); }

void RunDevicePeriodProbe() noexcept {
  if (auto probe = gPeriodProbe.load(std::memory_order_acquire)) {
    try {
      probe();
    } catch (...) {
    }
  }
}

void TBackendStream::Render(float* out, int64_t count) noexcept {
  TMixingScope mixing;
  TDeviceThreadScope device;
  try {
    cb.render(out, count, cb.user);
    fFailing = false;
    return;
  } catch (const std::exception& e) {
    Failed(e.what());
  } catch (...) {
    Failed("unknown exception");
  }
  std::fill(out, out + count * outChans, 0.0f);
}

void TBackendStream::Capture(const float* in, int64_t count) noexcept {
  TMixingScope mixing;
  TDeviceThreadScope device;
  try {
    cb.capture(in, count, cb.user);
    fFailing = false;
  } catch (const std::exception& e) {
    Failed(e.what());
  } catch (...) {
    Failed("unknown exception");
  }
}

void TBackendStream::Failed(const char* what) noexcept {
  failures.fetch_add(1, std::memory_order_relaxed);
  if (!fFailing)
    LogFromMixing(lcError, "Audio device: a callback of the stream at %u Hz raised an exception (%s); it plays on",
                  DWORD(rate), what);
  fFailing = true;
}

// ---- PortAudio ------------------------------------------------------------------------------------

namespace {

void AlsaQuiet(const char*, int, const char*, int, const char*, ...) {}

void JackSilence(const char*) {}

// libjack reports an absent server on stderr; PortAudio's own JACK probing reaches it too, so this
// runs before PortAudio starts as well as before our own clients.
void QuietJack() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function(JackSilence);
    jack_set_info_function(JackSilence);
  });
}

bool PaReady() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    snd_lib_error_set_handler(AlsaQuiet);  // its probing of absent cards is not our error
    QuietJack();
    ok = Pa_Initialize() == paNoError;
  });
  return ok;
}

std::mutex& PaLock() {  // PortAudio's device calls are not thread-safe
  static std::mutex lock;
  return lock;
}

std::string PaId(int index) {
  const PaDeviceInfo* d = Pa_GetDeviceInfo(index);
  const PaHostApiInfo* h = d ? Pa_GetHostApiInfo(d->hostApi) : nullptr;
  return std::string(h ? h->name : "?") + ":" + (d ? d->name : "?");
}

class TPaStream final : public TBackendStream {
 public:
  ~TPaStream() override {
    if (fStream) {
      std::lock_guard guard(PaLock());
      Pa_StopStream(fStream);
      Pa_CloseStream(fStream);
    }
  }
  bool Start() override {
    std::lock_guard guard(PaLock());
    if (Pa_IsStreamActive(fStream) == 1) return true;
    if (Pa_StartStream(fStream) != paNoError) {
      SetError(beDriver);
      return false;
    }
    return true;
  }
  void Stop() override {
    std::lock_guard guard(PaLock());
    if (Pa_IsStreamActive(fStream) == 1) Pa_StopStream(fStream);
  }

  // Every period alike, the first too: the thread's scheduling was settled when it was made.
  static int Callback(const void* in, void* out, unsigned long n, const PaStreamCallbackTimeInfo* time,
                      PaStreamCallbackFlags status, void* user) {
    TMixingScope period;  // the whole callback is the device thread's real-time part
    auto* s = static_cast<TPaStream*>(user);
    if (status & (paOutputUnderflow | paInputOverflow)) s->xruns.fetch_add(1, std::memory_order_relaxed);
    if (out && time && time->outputBufferDacTime > time->currentTime && time->currentTime > 0)
      s->periodDelayNs.store(std::llround((time->outputBufferDacTime - time->currentTime) * 1e9),
                             std::memory_order_relaxed);
    if (out) s->Render(static_cast<float*>(out), int64_t(n));
    if (in) s->Capture(static_cast<const float*>(in), int64_t(n));
    s->callbacks.fetch_add(1, std::memory_order_relaxed);
    s->frames.fetch_add(n, std::memory_order_relaxed);
    RunDevicePeriodProbe();
    return paContinue;
  }

  PaStream* fStream = nullptr;
};

}  // namespace

std::vector<TEndpointInfo> PortAudioDevices(bool input) {
  std::vector<TEndpointInfo> list;
  if (!PaReady()) return list;
  std::lock_guard guard(PaLock());
  const int count = Pa_GetDeviceCount();
  const int def = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    if (!d || (input ? d->maxInputChannels : d->maxOutputChannels) <= 0) continue;
    TEndpointInfo e;
    e.id = PaId(i);
    e.name = d->name;
    e.outputs = d->maxOutputChannels;
    e.inputs = d->maxInputChannels;
    e.rate = int(d->defaultSampleRate);
    e.isDefault = i == def;
    list.push_back(std::move(e));
  }
  return list;
}

namespace {

// The plug-in types whose delay leaves out the sound server behind them: JACK's plug-in counts only
// its own ring, not the server's period (PulseAudio's asks its server, and is not one of them).
bool PluginTypeWithUntoldLatency(const std::string& iType) { return iType == "jack"; }

// The type of the first plug-in on a PCM's way down whose latency goes untold, or "": read from the
// configuration alone (opening a PCM to look would start its plug-ins, and a file PCM's writing).
std::string UntoldLatencyType(snd_config_t* iTop, snd_config_t* iPcm, int iDepth) {
  if (!iPcm || iDepth > 16) return "";
  snd_config_t* definition = nullptr;
  if (snd_config_get_type(iPcm) == SND_CONFIG_TYPE_STRING) {
    const char* name = nullptr;
    if (snd_config_get_string(iPcm, &name) < 0 || snd_config_search_definition(iTop, "pcm", name, &definition) < 0)
      return "";
    iPcm = definition;
  }
  std::string found;
  snd_config_t* node = nullptr;
  const char* type = nullptr;
  if (snd_config_search(iPcm, "type", &node) >= 0 && snd_config_get_string(node, &type) >= 0 && type &&
      PluginTypeWithUntoldLatency(type)) {
    found = type;
  } else if (snd_config_search(iPcm, "slave", &node) >= 0) {
    snd_config_t* slavePcm = nullptr;
    if (snd_config_get_type(node) == SND_CONFIG_TYPE_COMPOUND && snd_config_search(node, "pcm", &slavePcm) >= 0)
      node = slavePcm;
    found = UntoldLatencyType(iTop, node, iDepth + 1);
  }
  if (definition) snd_config_delete(definition);
  return found;
}

std::string UntoldLatencyType(const std::string& iPcm) {
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0) return "";
  snd_config_t* definition = nullptr;
  std::string found;
  if (snd_config_search_definition(top, "pcm", iPcm.c_str(), &definition) >= 0) {
    found = UntoldLatencyType(top, definition, 0);
    snd_config_delete(definition);
  }
  snd_config_unref(top);
  return found;
}

// Once for each PCM name in the process' life: a station sees it at the first opening.
void ReportUntoldLatency(const std::string& iPcm) {
  const std::string type = UntoldLatencyType(iPcm);
  if (type.empty()) return;
  static std::mutex lock;
  static std::set<std::string> told;
  {
    std::lock_guard guard(lock);
    if (!told.insert(iPcm).second) return;
  }
  SystemLog(lcWarning, "Audio: the ALSA PCM " + iPcm + " plays through the plug-in of type " + type +
                           ", whose delay leaves out its sound server's own latency: fixed-time starts on it may "
                           "be heard up to one of the server's periods late");
}

}  // namespace

std::unique_ptr<TBackendStream> OpenPortAudio(const std::string& id, bool input, int rate, int chans,
                                              int periodFrames, double latency, TStreamCallbacks cb) {
  if (!PaReady()) {
    SetError(beDriver);
    return nullptr;
  }
  std::lock_guard guard(PaLock());
  int index = -1;
  for (int i = 0; i < Pa_GetDeviceCount(); ++i)
    if (PaId(i) == id) index = i;
  if (index < 0) {
    SetError(beDevice);
    return nullptr;
  }
  PaStreamParameters p{};
  p.device = index;
  p.channelCount = chans;
  p.sampleFormat = paFloat32;
  p.suggestedLatency = latency;
  auto s = std::make_unique<TPaStream>();
  s->cb = cb;
  const PaError rc = Pa_OpenStream(&s->fStream, input ? &p : nullptr, input ? nullptr : &p, rate,
                                   periodFrames > 0 ? unsigned(periodFrames) : paFramesPerBufferUnspecified,
                                   paNoFlag, &TPaStream::Callback, s.get());
  if (rc != paNoError) {
    s->fStream = nullptr;
    SetError(rc == paInvalidSampleRate ? beFrequency : rc == paInvalidChannelCount ? beFormat : beDriver);
    return nullptr;
  }
  // PortAudio makes the callback thread at the start; over ALSA it makes it SCHED_FIFO when asked
  // here. Its other host APIs (JACK) run the callback on the sound server's real-time thread.
  const PaDeviceInfo* device = Pa_GetDeviceInfo(index);
  const PaHostApiInfo* host = device ? Pa_GetHostApiInfo(device->hostApi) : nullptr;
  // A PCM of the configuration (a card's hardware device names its "hw:") may play through a plug-in.
  if (host && host->type == paALSA && !input && !std::strstr(device->name, "(hw:")) ReportUntoldLatency(device->name);
  if (host && host->type == paALSA) {
    int priority = 0;
    if (RealtimeAllowed(priority))
      PaAlsa_EnableRealtimeScheduling(s->fStream, 1);
    else
      ReportNormalPriority("RLIMIT_RTPRIO allows no real-time priority");
  }
  s->rate = rate;
  (input ? s->inChans : s->outChans) = chans;
  s->period = periodFrames;
  if (const PaStreamInfo* info = Pa_GetStreamInfo(s->fStream)) s->latency = input ? info->inputLatency : info->outputLatency;
  return s;
}

bool PortAudioOutputCaps(const std::string& id, int chans, TPortAudioCaps& caps) {
  static constexpr int kStandardRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
  if (!PaReady()) {
    SetError(beDriver);
    return false;
  }
  std::lock_guard guard(PaLock());
  int index = -1;
  for (int i = 0; i < Pa_GetDeviceCount(); ++i)
    if (PaId(i) == id) index = i;
  const PaDeviceInfo* d = index < 0 ? nullptr : Pa_GetDeviceInfo(index);
  if (!d) {
    SetError(beDevice);
    return false;
  }
  caps = TPortAudioCaps{};
  caps.emulated = std::strstr(d->name, "(hw:") == nullptr;
  caps.lowLatency = d->defaultLowOutputLatency;
  PaStreamParameters p{};
  p.device = index;
  p.channelCount = std::max(1, std::min(chans, d->maxOutputChannels));
  p.sampleFormat = paFloat32;
  p.suggestedLatency = d->defaultLowOutputLatency;
  auto takes = [&](int rate) { return Pa_IsFormatSupported(nullptr, &p, rate) == paFormatIsSupported; };
  for (int rate : kStandardRates)
    if (takes(rate)) {
      if (caps.minRate == 0) caps.minRate = rate;
      caps.maxRate = rate;
    }
  // A rate no card runs at natively: taken only where something converts.
  caps.continuous = caps.minRate < caps.maxRate && takes(caps.minRate + 1);
  SetError(beOK);
  return true;
}

// ---- JACK -----------------------------------------------------------------------------------------

namespace {

// A busy server (a client of the same name still closing, a loaded machine) answers a client opening
// with a communication error now and then; that one is worth a few more tries, a server that is not
// running is not. The device's client keeps its exact name, which the station's connections and
// patchbays refer to: while the server still holds a closing client of that name the opening is
// tried again for a while, and only then made under the server's variant of the name (logged).
jack_client_t* JackOpen(const std::string& server, const std::string& name, bool exactName = false) {
  const auto options = JackOptions(JackNoStartServer | JackServerName);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int serverErrors = 0;
  for (;;) {
    jack_status_t status{};
    jack_client_t* c = jack_client_open(name.c_str(), options, &status, server.c_str());
    // The server reports a taken name by renaming (an exact-name opening fails as a server error,
    // which tells nothing): a renamed client goes again until the time is up.
    if (c && exactName && (status & JackNameNotUnique)) {
      if (std::chrono::steady_clock::now() < deadline) {
        jack_client_close(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      SystemLog(lcWarning, "Audio: the JACK server " + server + " still holds a client named " + name +
                               "; this program's client is named " + jack_get_client_name(c));
    }
    if (c || !(status & JackServerError) || ++serverErrors == 5) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(20 << serverErrors));
  }
}

class TJackStream final : public TBackendStream {
 public:
  ~TJackStream() override {
    if (fClient) {
      Quiesce();
      jack_deactivate(fClient);
      jack_client_close(fClient);
    }
  }
  bool Start() override {
    if (fActive) return true;
    fRunning.store(true);
    if (jack_activate(fClient) != 0) {
      fRunning.store(false);
      SetError(beDriver);
      return false;
    }
    fActive = true;
    if (fConnect) ConnectPhysical();
    return true;
  }
  // Once this returns no period is inside the callbacks, and none enters them until the next start:
  // what they read (the roles' groups, buffers and stamps) may be rebuilt or freed.
  void Stop() override {
    if (!fActive) return;
    Quiesce();
    jack_deactivate(fClient);
    fActive = false;
  }

  void ConnectPhysical() {
    auto tie = [&](const std::vector<jack_port_t*>& ours, unsigned long flags, bool out) {
      const char** phys = jack_get_ports(fClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
      if (!phys) return;
      for (size_t i = 0; i < ours.size() && phys[i]; ++i) {
        if (out)
          jack_connect(fClient, jack_port_name(ours[i]), phys[i]);
        else
          jack_connect(fClient, phys[i], jack_port_name(ours[i]));
      }
      jack_free(phys);
    };
    tie(fOut, JackPortIsInput, true);
    tie(fIn, JackPortIsOutput, false);
  }

  // The server's thread. libjack ends this thread with an asynchronous cancellation when the client
  // is deactivated; a period is never cut off inside our part (a pull cut off there would leave its
  // locks taken and unwind through code that must not throw): the cancellation is held off while it
  // runs, and one that came meanwhile acts here, after it.
  static int Process(jack_nframes_t n, void* user) {
    int cancelType = PTHREAD_CANCEL_DEFERRED;
    ::pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &cancelType);
    static_cast<TJackStream*>(user)->Period(n);
    ::pthread_setcanceltype(cancelType, nullptr);
    return 0;
  }

  // Real-time: a port's buffer lies in JACK's shared memory, handed from the client that writes it
  // to the clients that read it by the server, in step through its semaphores inside libjack. The
  // copies are functions of their own so that ThreadSanitizer, which cannot see that hand-over,
  // can be told about these two places alone (tests/support/tsan_suppressions.cpp).
  [[gnu::noinline]] static void CopyFromJackPort(const float* iPort, float* oInterleaved, size_t iStride,
                                                 jack_nframes_t n) noexcept {
    for (jack_nframes_t f = 0; f < n; ++f) oInterleaved[f * iStride] = iPort[f];
  }
  [[gnu::noinline]] static void CopyToJackPort(const float* iInterleaved, size_t iStride, float* oPort,
                                               jack_nframes_t n) noexcept {
    for (jack_nframes_t f = 0; f < n; ++f) oPort[f] = iInterleaved[f * iStride];
  }

  // Real-time: interleaves into and out of the scratch buffers made for the largest period. Outside
  // a start (Quiesce) the ports get silence and nothing else is touched.
  void Period(jack_nframes_t n) noexcept {
    TMixingScope period;  // the whole callback is the device thread's real-time part
    TInside inside(fInside);
    if (!fRunning.load() || int64_t(n) > fMaxFrames) {
      for (auto* p : fOut) std::memset(jack_port_get_buffer(p, n), 0, n * sizeof(float));
      if (int64_t(n) > fMaxFrames) xruns.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    const size_t outs = fOut.size(), ins = fIn.size();
    if (ins > 0 && cb.capture) {
      for (size_t c = 0; c < ins; ++c) {
        CopyFromJackPort(static_cast<const float*>(jack_port_get_buffer(fIn[c], n)), fInBuf.data() + c, ins, n);
      }
      TBackendStream::Capture(fInBuf.data(), n);
    }
    if (outs > 0) {
      periodDelayNs.store(PlaybackDelayNs(), std::memory_order_relaxed);
      if (cb.render)
        TBackendStream::Render(fOutBuf.data(), n);
      else
        std::fill(fOutBuf.begin(), fOutBuf.begin() + n * outs, 0.0f);
      for (size_t c = 0; c < outs; ++c) {
        CopyToJackPort(fOutBuf.data() + c, outs, static_cast<float*>(jack_port_get_buffer(fOut[c], n)), n);
      }
    }
    callbacks.fetch_add(1, std::memory_order_relaxed);
    frames.fetch_add(n, std::memory_order_relaxed);
    RunDevicePeriodProbe();
  }
  // Real-time: from now until the first frame written this cycle is heard. The server counts a
  // port's playback latency from the cycle's start; part of the cycle has gone by already.
  int64_t PlaybackDelayNs() const noexcept {
    jack_nframes_t latency = 0;
    for (auto* p : fOut) {
      jack_latency_range_t range{};
      jack_port_get_latency_range(p, JackPlaybackLatency, &range);
      latency = std::max(latency, range.max);
    }
    const int64_t ahead = int64_t(latency) - int64_t(jack_frames_since_cycle_start(fClient));
    return rate > 0 ? ahead * 1'000'000'000 / rate : 0;
  }
  // Counts the periods inside Period.
  struct TInside {
    explicit TInside(std::atomic<int>& iCount) : count(iCount) { count.fetch_add(1); }
    ~TInside() { count.fetch_sub(1); }
    std::atomic<int>& count;
  };
  // Keeps every later period out of our part and waits for the one under way, if any: fRunning and
  // fInside are sequentially consistent, so a period either sees fRunning cleared or is counted here.
  void Quiesce() noexcept {
    fRunning.store(false);
    while (fInside.load() != 0) std::this_thread::yield();
  }
  static int Xrun(void* user) {
    static_cast<TJackStream*>(user)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }

  jack_client_t* fClient = nullptr;
  bool fActive = false;
  std::atomic<bool> fRunning{false};  // between Start and Stop
  std::atomic<int> fInside{0};        // periods inside Period
  bool fConnect = false;
  std::vector<jack_port_t*> fOut, fIn;
  std::vector<float> fOutBuf, fInBuf;
  int64_t fMaxFrames = 0;
};

}  // namespace

bool JackServerRunning(const std::string& server) {
  QuietJack();
  jack_client_t* c = JackOpen(server, "tarvok_probe");
  if (!c) return false;
  jack_client_close(c);
  return true;
}

void JackPhysicalPorts(const std::string& server, int& outputs, int& inputs) {
  QuietJack();
  outputs = inputs = 0;
  jack_client_t* c = JackOpen(server, "tarvok_probe");
  if (!c) return;
  auto count = [&](unsigned long flags) {
    const char** p = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
    int n = 0;
    while (p && p[n]) ++n;
    if (p) jack_free(p);
    return n;
  };
  outputs = count(JackPortIsInput);
  inputs = count(JackPortIsOutput);
  jack_client_close(c);
}

std::unique_ptr<TBackendStream> OpenJack(const std::string& server, const std::string& client, int outs, int ins,
                                         bool connect, TStreamCallbacks cb) {
  QuietJack();
  auto s = std::make_unique<TJackStream>();
  s->fClient = JackOpen(server, client, true);
  if (!s->fClient) {
    SetError(beDriver);
    return nullptr;
  }
  for (int i = 0; i < outs; ++i) {
    const std::string name = "out_" + std::to_string(i + 1);
    s->fOut.push_back(jack_port_register(s->fClient, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
  }
  for (int i = 0; i < ins; ++i) {
    const std::string name = "in_" + std::to_string(i + 1);
    s->fIn.push_back(jack_port_register(s->fClient, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
  }
  if (std::find(s->fOut.begin(), s->fOut.end(), nullptr) != s->fOut.end() ||
      std::find(s->fIn.begin(), s->fIn.end(), nullptr) != s->fIn.end()) {
    SetError(beNoChannel);
    return nullptr;
  }
  // Periods up to 8192 frames are served; the server's own is usually far smaller.
  s->fMaxFrames = std::max<int64_t>(8192, jack_get_buffer_size(s->fClient));
  s->fOutBuf.assign(size_t(s->fMaxFrames) * std::max(outs, 1), 0.0f);
  s->fInBuf.assign(size_t(s->fMaxFrames) * std::max(ins, 1), 0.0f);
  s->cb = cb;
  s->fConnect = connect;
  s->rate = int(jack_get_sample_rate(s->fClient));
  s->period = int(jack_get_buffer_size(s->fClient));
  s->outChans = outs;
  s->inChans = ins;
  jack_set_process_callback(s->fClient, &TJackStream::Process, s.get());
  jack_set_xrun_callback(s->fClient, &TJackStream::Xrun, s.get());
  return s;
}

// ---- Threads that drive blocking streams (PulseAudio, ALSA) -------------------------------------

namespace {

// A stream whose sound system blocks in read or write: one thread loops period by period.
class TBlockingStream : public TBackendStream {
 public:
  ~TBlockingStream() override { Stop(); }
  bool Start() override {
    if (fThread.joinable()) return true;
    fStop.store(false);
    fThread = std::thread([this] { Loop(); });
    MakeDeviceThread(fThread.native_handle(), ThreadName());
    return true;
  }
  void Stop() override {
    fStop.store(true);
    if (fThread.joinable()) fThread.join();
  }

 protected:
  virtual void Loop() = 0;
  virtual const char* ThreadName() const = 0;
  std::atomic<bool> fStop{false};
  std::thread fThread;
  std::vector<float> fBuf;
  bool fInput = false;
};

class TPulseStream final : public TBlockingStream {
 public:
  const char* ThreadName() const override { return fInput ? "PulseAudioIn" : "PulseAudioOut"; }
  ~TPulseStream() override {
    Stop();
    if (fPa) pa_simple_free(fPa);
  }
  pa_simple* fPa = nullptr;
  int64_t fBufferFrames = 0;  // an output's: the buffer asked of the server
  friend std::unique_ptr<TBackendStream> tarvok::audio::OpenPulse(const std::string&, bool, int, int, int, int,
                                                                   TStreamCallbacks);

 private:
  void Loop() override {
    const int chans = fInput ? inChans : outChans;
    const size_t bytes = size_t(period) * chans * sizeof(float);
    // Our part of each round (the render or capture, the counters, the probe) is the device thread's
    // real-time part. The library's blocking read and write stay outside it: PulseAudio's simple API
    // allocates inside its own calls, which is out of our hands.
    // The server takes a stream's blocks without waiting while it fills the stream's buffer, and a
    // sink may sleep a while before it starts draining a new stream (a null sink up to two
    // seconds): until a write beyond the buffer's length has had to wait for room, the blocks are
    // not on their way to the ear at the pace the latency assumes, and the period's delay is untold.
    // (A write within the buffer that is slow on a loaded machine does not count.)
    bool drained = false;
    int64_t written = 0;
    const int64_t waitedNs = rate > 0 ? int64_t(period) * 250'000'000 / rate : 0;  // a quarter period
    while (!fStop.load(std::memory_order_relaxed)) {
      int err = 0;
      bool ok;
      if (fInput) {
        ok = pa_simple_read(fPa, fBuf.data(), bytes, &err) >= 0;
      } else {
        // What is queued before this block, as the library reckons it from the server's timing
        // (its own call, outside our real-time part like the write).
        int latencyErr = 0;
        const pa_usec_t ahead = drained ? pa_simple_get_latency(fPa, &latencyErr) : pa_usec_t(-1);
        periodDelayNs.store(ahead == pa_usec_t(-1) ? kLatencyUntold : int64_t(ahead) * 1000, std::memory_order_relaxed);
        Render(fBuf.data(), period);  // a mixing scope of its own
        const int64_t writing = SteadyNs();
        ok = pa_simple_write(fPa, fBuf.data(), bytes, &err) >= 0;
        if (ok && !drained) {
          written += period;
          drained = written > fBufferFrames && SteadyNs() - writing >= waitedNs;
        }
      }
      if (!ok) {
        xruns.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      TMixingScope round;
      if (fInput) Capture(fBuf.data(), period);
      callbacks.fetch_add(1, std::memory_order_relaxed);
      frames.fetch_add(uint64_t(period), std::memory_order_relaxed);
      RunDevicePeriodProbe();
    }
    if (!fInput) pa_simple_drain(fPa, nullptr);
  }
};

class TAlsaStream final : public TBlockingStream {
 public:
  const char* ThreadName() const override { return fInput ? "AlsaIn" : "AlsaOut"; }
  ~TAlsaStream() override {
    Stop();
    if (fPcm) snd_pcm_close(fPcm);
  }
  snd_pcm_t* fPcm = nullptr;
  friend std::unique_ptr<TBackendStream> tarvok::audio::OpenAlsa(const std::string&, bool, int, int, int, int, bool,
                                                                  TStreamCallbacks);

 private:
  void Loop() override {
    while (!fStop.load(std::memory_order_relaxed)) {
      TMixingScope round;  // each round of the loop is the device thread's real-time part
      snd_pcm_sframes_t n;
      if (fInput) {
        n = snd_pcm_readi(fPcm, fBuf.data(), snd_pcm_uframes_t(period));
        if (n > 0) Capture(fBuf.data(), n);
      } else {
        periodDelayNs.store(PlaybackDelayNs(), std::memory_order_relaxed);
        Render(fBuf.data(), period);
        int64_t done = 0;
        n = 0;
        while (done < period && !fStop.load(std::memory_order_relaxed)) {
          n = snd_pcm_writei(fPcm, fBuf.data() + done * outChans, snd_pcm_uframes_t(period - done));
          if (n < 0) break;
          done += n;
        }
        if (n >= 0) n = snd_pcm_sframes_t(done);
      }
      if (n < 0) {
        if (n == -EPIPE || n == -ESTRPIPE) xruns.fetch_add(1, std::memory_order_relaxed);
        if (snd_pcm_recover(fPcm, int(n), 1) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      callbacks.fetch_add(1, std::memory_order_relaxed);
      frames.fetch_add(uint64_t(n), std::memory_order_relaxed);
      RunDevicePeriodProbe();
    }
    if (!fInput) snd_pcm_drain(fPcm);
  }
  // Real-time: the frames the PCM holds before the next one written, as ns; untold while it does not
  // play (before its start threshold and after an xrun a written frame waits for the start).
  int64_t PlaybackDelayNs() const noexcept {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_state(fPcm) != SND_PCM_STATE_RUNNING || snd_pcm_delay(fPcm, &delay) < 0 || rate <= 0)
      return kLatencyUntold;
    return int64_t(std::max<snd_pcm_sframes_t>(delay, 0)) * 1'000'000'000 / rate;
  }
};

void AlsaSilence(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

namespace {

// Connects to the user's server (never starting one), lets iQuery start an introspection operation
// that sets *done at its end, and runs the loop until then.
template <class F>
void PulseQuery(F&& iQuery) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return;
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "Tarvok");
  if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    for (;;) {
      const pa_context_state_t st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st)) break;
      if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
    }
    if (pa_context_get_state(ctx) == PA_CONTEXT_READY) {
      bool done = false;
      pa_operation* op = iQuery(ctx, &done);
      while (op && !done && pa_mainloop_iterate(loop, 1, nullptr) >= 0) {
      }
      if (op) pa_operation_unref(op);
    }
    pa_context_disconnect(ctx);
  }
  if (ctx) pa_context_unref(ctx);
  pa_mainloop_free(loop);
}

struct TPulseListing {
  std::vector<TEndpointInfo>* list;
  pa_channel_map* map;  // for a query by name
  bool* done;
};

// Sink and source information as endpoints; a query by name also takes the channel map.
template <class Info>
void PulseTake(pa_context*, const Info* i, int eol, void* u) {
  auto* c = static_cast<TPulseListing*>(u);
  if (eol || !i) {
    *c->done = true;
    return;
  }
  TEndpointInfo e;
  e.id = i->name;
  e.name = i->description ? i->description : i->name;
  e.rate = int(i->sample_spec.rate);
  if constexpr (std::is_same_v<Info, pa_source_info>) {
    e.inputs = i->sample_spec.channels;
    e.loopback = i->monitor_of_sink != PA_INVALID_INDEX;
  } else {
    e.outputs = i->sample_spec.channels;
  }
  c->list->push_back(std::move(e));
  if (c->map) *c->map = i->channel_map;
}

// The channel map of a sink or source. A stream with the device's own map reaches its channels in
// their order; with another one PulseAudio would remix by channel position (and it has no default
// map for more than six channels).
bool PulseChannelMap(const std::string& name, bool input, pa_channel_map& map) {
  std::vector<TEndpointInfo> found;
  TPulseListing c{&found, &map, nullptr};
  PulseQuery([&](pa_context* ctx, bool* done) {
    c.done = done;
    return input ? pa_context_get_source_info_by_name(ctx, name.c_str(), &PulseTake<pa_source_info>, &c)
                 : pa_context_get_sink_info_by_name(ctx, name.c_str(), &PulseTake<pa_sink_info>, &c);
  });
  return !found.empty();
}

}  // namespace

std::vector<TEndpointInfo> PulseDevices(bool input) {
  std::vector<TEndpointInfo> list;
  TPulseListing c{&list, nullptr, nullptr};
  PulseQuery([&](pa_context* ctx, bool* done) {
    c.done = done;
    return input ? pa_context_get_source_info_list(ctx, &PulseTake<pa_source_info>, &c)
                 : pa_context_get_sink_info_list(ctx, &PulseTake<pa_sink_info>, &c);
  });
  return list;
}

std::unique_ptr<TBackendStream> OpenPulse(const std::string& name, bool input, int rate, int chans, int periodFrames,
                                          int bufferFrames, TStreamCallbacks cb) {
  if (chans <= 0 || chans > int(PA_CHANNELS_MAX)) {
    SetError(beFormat);
    return nullptr;
  }
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(rate), uint8_t(chans)};
  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);  // the server's defaults for what is not set below
  const uint32_t frameBytes = uint32_t(chans) * 4;
  if (input)
    attr.fragsize = uint32_t(periodFrames) * frameBytes;
  else
    attr.tlength = uint32_t(std::max(bufferFrames, periodFrames * 2)) * frameBytes;
  pa_channel_map map;
  if (name.empty() || !PulseChannelMap(name, input, map) || map.channels != chans)
    pa_channel_map_init_extend(&map, unsigned(chans), PA_CHANNEL_MAP_DEFAULT);
  int err = 0;
  pa_simple* pa = pa_simple_new(nullptr, "Tarvok", input ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK,
                                name.empty() ? nullptr : name.c_str(), input ? "capture" : "playback", &spec, &map,
                                &attr, &err);
  if (!pa) {
    SetError(err == PA_ERR_NOENTITY ? beDevice : beDriver);
    return nullptr;
  }
  auto s = std::make_unique<TPulseStream>();
  s->periodDelayNs.store(TBackendStream::kLatencyUntold);
  s->fPa = pa;
  s->fBufferFrames = std::max(bufferFrames, periodFrames * 2);
  s->fInput = input;
  s->cb = cb;
  s->rate = rate;
  (input ? s->inChans : s->outChans) = chans;
  s->period = periodFrames;
  s->fBuf.assign(size_t(periodFrames) * chans, 0.0f);
  return s;
}

std::vector<TEndpointInfo> AlsaHwDevices(bool input) {
  std::vector<TEndpointInfo> list;
  snd_lib_error_set_handler(AlsaSilence);
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    char ctlName[32];
    std::snprintf(ctlName, sizeof ctlName, "hw:%d", card);
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, ctlName, 0) < 0) continue;
    snd_ctl_card_info_t* cardInfo;
    snd_ctl_card_info_alloca(&cardInfo);
    snd_ctl_card_info(ctl, cardInfo);
    const std::string cardId = snd_ctl_card_info_get_id(cardInfo);
    const std::string cardName = snd_ctl_card_info_get_name(cardInfo);
    int dev = -1;
    while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
      snd_pcm_info_t* info;
      snd_pcm_info_alloca(&info);
      snd_pcm_info_set_device(info, unsigned(dev));
      snd_pcm_info_set_subdevice(info, 0);
      snd_pcm_info_set_stream(info, input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK);
      if (snd_ctl_pcm_info(ctl, info) < 0) continue;
      TEndpointInfo e;
      e.id = "hw:CARD=" + cardId + ",DEV=" + std::to_string(dev);
      e.name = cardName + ": " + snd_pcm_info_get_name(info);
      e.outputs = input ? 0 : 2;
      e.inputs = input ? 2 : 0;
      e.rate = 48000;
      list.push_back(std::move(e));
    }
    snd_ctl_close(ctl);
  }
  return list;
}

std::unique_ptr<TBackendStream> OpenAlsa(const std::string& pcm, bool input, int rate, int chans, int periodFrames,
                                         int bufferFrames, bool nearRate, TStreamCallbacks cb) {
  snd_lib_error_set_handler(AlsaSilence);
  snd_pcm_t* handle = nullptr;
  if (snd_pcm_open(&handle, pcm.c_str(), input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, 0) < 0) {
    SetError(beDevice);
    return nullptr;
  }
  auto s = std::make_unique<TAlsaStream>();
  s->periodDelayNs.store(TBackendStream::kLatencyUntold);
  s->fPcm = handle;
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned urate = unsigned(rate);
  snd_pcm_uframes_t per = snd_pcm_uframes_t(periodFrames);
  snd_pcm_uframes_t buf = snd_pcm_uframes_t(std::max(bufferFrames, periodFrames * 2));
  int dir = 0;
  if (snd_pcm_hw_params_any(handle, hw) < 0 ||
      snd_pcm_hw_params_set_access(handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(handle, hw, SND_PCM_FORMAT_FLOAT_LE) < 0 ||
      snd_pcm_hw_params_set_channels(handle, hw, unsigned(chans)) < 0) {
    SetError(beFormat);
    return nullptr;
  }
  if (snd_pcm_hw_params_set_rate_near(handle, hw, &urate, &dir) < 0 || (!nearRate && int(urate) != rate)) {
    SetError(beFrequency);
    return nullptr;
  }
  snd_pcm_hw_params_set_period_size_near(handle, hw, &per, &dir);
  snd_pcm_hw_params_set_buffer_size_near(handle, hw, &buf);
  if (snd_pcm_hw_params(handle, hw) < 0) {
    SetError(beFormat);
    return nullptr;
  }
  snd_pcm_hw_params_get_period_size(hw, &per, &dir);
  if (!input) ReportUntoldLatency(pcm);
  s->fInput = input;
  s->cb = cb;
  s->rate = int(urate);
  (input ? s->inChans : s->outChans) = chans;
  s->period = int(per);
  s->fBuf.assign(size_t(per) * chans, 0.0f);
  return s;
}

}  // namespace tarvok::audio
