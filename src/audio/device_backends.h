// The sound systems under the device roles: PortAudio, JACK, PulseAudio and ALSA streams behind one
// small interface whose real-time side fills or reads interleaved float frames.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvok::audio {

// One endpoint a sound system offers. id is stable while the endpoint exists (names, not indexes).
struct TEndpointInfo {
  std::string id;
  std::string name;
  int outputs = 0;
  int inputs = 0;
  int rate = 0;
  bool isDefault = false;
  bool loopback = false;
};

// Called on the sound system's thread for every period. render fills out with frames x outChans
// floats, capture reads frames x inChans floats. Contract: no allocation, no blocking, no I/O.
struct TStreamCallbacks {
  void (*render)(float* out, int64_t frames, void* user) = nullptr;
  void (*capture)(const float* in, int64_t frames, void* user) = nullptr;
  void* user = nullptr;
};

// An open stream; the destructor stops and closes it. The counters are readable from any thread.
class TBackendStream {
 public:
  virtual ~TBackendStream() = default;
  // Sets the thread's error code and returns false when the stream cannot run.
  virtual bool Start() = 0;
  virtual void Stop() = 0;

  // What a sound system's thread calls each period: the callbacks inside a mixing scope, caught at
  // the top. A period whose callback raises gives silence (output) or is dropped (input); the
  // stream plays on, and the first failure after a good period is logged (by the service thread).
  // Real-time safe apart from the exception itself.
  void Render(float* out, int64_t count) noexcept;
  void Capture(const float* in, int64_t count) noexcept;

  TStreamCallbacks cb;
  int rate = 0;
  int outChans = 0;
  int inChans = 0;
  int period = 0;  // frames per callback (the largest one for JACK)
  double latency = 0;  // seconds of output latency the sound system reports for the open stream (PortAudio)
  // The time from this period's callback until its first frame is heard: what the sound system said
  // for this period where it says (PortAudio's time of the block at the converter), else the
  // stream's latency. The device thread's, during its callback.
  int64_t LatencyNs() const noexcept {
    int64_t ns = 0;
    return PeriodLatencyNs(ns) ? ns : 0;
  }
  // The same, false when the sound system could not tell it for this period (a blocking stream
  // whose reading of its delay failed, or one that is not playing yet). Real-time safe.
  bool PeriodLatencyNs(int64_t& oNs) const noexcept {
    const int64_t period = periodDelayNs.load(std::memory_order_relaxed);
    if (period == kLatencyUntold) return false;
    oNs = period >= 0 ? period : int64_t(latency * 1e9);
    return true;
  }
  static constexpr int64_t kLatencyUntold = -2;
  // -1: the sound system does not tell (the stream's latency counts); kLatencyUntold: it could not
  // tell this period. The blocking streams (PulseAudio, ALSA) measure it each period right before
  // their callback: the delay the sound system reports before the block is written, which is the
  // time until the block's first frame is heard.
  std::atomic<int64_t> periodDelayNs{-1};
  std::atomic<uint64_t> xruns{0};
  std::atomic<uint64_t> callbacks{0};
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> failures{0};  // periods whose callback raised

 private:
  void Failed(const char* what) noexcept;
  bool fFailing = false;  // the sound system's thread's
};

// Every backend's device thread runs each period (its callback, or one round of its period loop)
// whole inside a mixing scope (channel.h), from the callback's entry to its return, so that the test
// build's allocation guard watches all of it; PulseAudio's loop leaves only the library's own
// blocking read and write outside (its simple API allocates inside them). Tests only: probe, when set, is called on the device
// thread at the end of every period of every backend, inside that scope (a test plants a heap call
// there to show that the guard sees it). Null clears it.
void SetDevicePeriodProbe(void (*probe)());
// Calls the probe, if set (the backends and the silent output, at the end of a period).
void RunDevicePeriodProbe() noexcept;

// Device threads ask for SCHED_FIFO at this priority, above every normal thread and below the JACK
// server's own threads (jackd's default priority is 10), or at the highest RLIMIT_RTPRIO allows.
inline constexpr int kDeviceThreadPriority = 9;
// Makes thread a device thread: SCHED_FIFO when RLIMIT_RTPRIO allows some real-time priority, and
// named name (at most 15 characters; null keeps its name). Called by the thread that makes it, right
// after making it, so that the device thread's first period does what every other does; a refusal
// is logged here (the first in the process), on the caller's thread.
bool MakeDeviceThread(pthread_t thread, const char* name) noexcept;
// The same for the calling thread, as it starts and before its first period (threads made by a
// library that gives no hook at their making).
bool RequestDeviceThreadPriority() noexcept;

// PortAudio (over ALSA, where PulseAudio and PipeWire appear as devices). id: "<host api>:<name>".
std::vector<TEndpointInfo> PortAudioDevices(bool input);
// What a PortAudio output accepts, asked with iChans channels: the lowest and highest of the
// standard rates it takes (0 when it takes none, as while a card is held open), whether it also takes
// a rate between them that is not standard, its low latency, and whether it is a plug-in layer rather
// than a card ("(hw:" in ALSA's name). Opens the output for each question: not for a device thread.
struct TPortAudioCaps {
  int minRate = 0;
  int maxRate = 0;
  bool continuous = false;
  bool emulated = false;
  double lowLatency = 0;  // seconds
};
bool PortAudioOutputCaps(const std::string& id, int chans, TPortAudioCaps& caps);
std::unique_ptr<TBackendStream> OpenPortAudio(const std::string& id, bool input, int rate, int chans,
                                              int periodFrames, double latency, TStreamCallbacks cb);

// JACK: one client with outs output and ins input ports ("out_1", ..., "in_1", ...) on the named
// server; the stream's rate and period are the server's. connect ties the ports to the physical
// ones in order.
bool JackServerRunning(const std::string& server);
std::unique_ptr<TBackendStream> OpenJack(const std::string& server, const std::string& client, int outs, int ins,
                                         bool connect, TStreamCallbacks cb);
// The physical playback and capture port counts of a running server (both 0 when it does not run).
void JackPhysicalPorts(const std::string& server, int& outputs, int& inputs);

// PulseAudio: sinks (or sources, monitors among them as loopback) of the user's server.
std::vector<TEndpointInfo> PulseDevices(bool input);
std::unique_ptr<TBackendStream> OpenPulse(const std::string& name, bool input, int rate, int chans,
                                          int periodFrames, int bufferFrames, TStreamCallbacks cb);

// ALSA: hardware PCMs ("hw:CARD=...,DEV=...") for exclusive use; OpenAlsa takes any PCM name.
std::vector<TEndpointInfo> AlsaHwDevices(bool input);
// nearRate: a rate the PCM does not take becomes its nearest one (the stream's rate says which).
std::unique_ptr<TBackendStream> OpenAlsa(const std::string& pcm, bool input, int rate, int chans, int periodFrames,
                                         int bufferFrames, bool nearRate, TStreamCallbacks cb);

}  // namespace tarvok::audio
