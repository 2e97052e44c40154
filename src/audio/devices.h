// Output and input devices of the audio layer under the names the audio engine calls: the native
// outputs and inputs (PortAudio), the driver role with channel groups (a JACK client), the endpoint
// role in shared (PulseAudio) and exclusive (ALSA hw) mode, and the silent output.
//
// Model: a device's real-time callback pulls what plays on it (a mixer, in the engine) and copies the
// frames out; it never decodes. Put decoders behind buffered sources (buffered_source.h). Captured
// input goes from the callback into a lock-free ring; a capture thread hands it to the record, driver
// or endpoint procedure, which may push it into streams. Every call sets the thread's error code;
// the driver and endpoint roles keep their own current device per thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "audio/bass.h"
#include "audio/frame_stamp.h"

namespace tarvok {

// ---- Native outputs and inputs --------------------------------------------------------------------

inline constexpr DWORD BASS_DEVICE_ENABLED = 1;
inline constexpr DWORD BASS_DEVICE_DEFAULT = 2;
inline constexpr DWORD BASS_DEVICE_INIT = 4;
inline constexpr DWORD BASS_DEVICE_LOOPBACK = 8;
inline constexpr DWORD BASS_DEVICE_INPUT = 0x10;
// BASS_Init: measure the output's latency and what it accepts, for BASS_GetInfo (asked of an open
// output, it marks it so that its BASS_GetInfo measures too).
inline constexpr DWORD BASS_DEVICE_LATENCY = 0x100;
inline constexpr DWORD BASS_DEVICE_SPEAKERS = 0x800;
inline constexpr DWORD BASS_DEVICE_NOSPEAKER = 0x1000;
inline constexpr DWORD BASS_CONFIG_BUFFER = 0;
inline constexpr DWORD BASS_CONFIG_UPDATEPERIOD = 1;
inline constexpr int BASS_ERROR_DEVICE = beDevice;

// driver is the stable identifier ("<host api>:<device name>"); name is for people.
struct BASS_DEVICEINFO {
  std::string name;
  std::string driver;
  DWORD flags = 0;
};
// BASS_INFO flags: the output takes any rate between minrate and maxrate; the output is a plug-in
// layer of the sound system (default, pulse, dmix, a PCM of the user's configuration), not a card.
inline constexpr DWORD DSCAPS_CONTINUOUSRATE = 0x10;
inline constexpr DWORD DSCAPS_EMULDRIVER = 0x20;
struct BASS_INFO {
  DWORD flags = 0;     // DSCAPS_..., measured only for an output opened with BASS_DEVICE_LATENCY
  DWORD speakers = 0;  // output channels
  DWORD freq = 0;
  DWORD latency = 0;  // ms: the stream's output latency with BASS_DEVICE_LATENCY, else the one asked for
  DWORD minbuf = 0;   // ms: the sound system's low latency with BASS_DEVICE_LATENCY, else the period
  DWORD minrate = 0;  // the lowest and highest standard rate the output takes (BASS_DEVICE_LATENCY;
  DWORD maxrate = 0;  // the open rate for both when the output cannot be asked while it is open)
  DWORD initflags = 0;
};

// Device 0 is the no-sound device (decoding only); 1, 2, ... the outputs. beDevice past the end.
bool BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);
// device -1 is the default output. Opens the output at freq and selects it for the calling thread;
// beAlready when it is open, beDriver when the sound system refuses it (the output stays closed).
// An output of up to eight channels opens with all of them; one that reports more (a plug layer)
// with two, or eight with BASS_DEVICE_SPEAKERS. The period is BASS_CONFIG_UPDATEPERIOD and the
// latency asked for BASS_CONFIG_BUFFER, as they are at the call.
bool BASS_Init(int device, DWORD freq, DWORD flags, void* win = nullptr, const void* clsid = nullptr);
bool BASS_SetDevice(DWORD device);
DWORD BASS_GetDevice();
// Closes the calling thread's device; what played on it stops.
bool BASS_Free();
bool BASS_GetInfo(BASS_INFO* info);
// BASS_CONFIG_BUFFER (ms of output latency for what is played next) and BASS_CONFIG_UPDATEPERIOD
// (ms per callback); process-wide.
bool BASS_SetConfig(DWORD option, DWORD value);
DWORD BASS_GetConfig(DWORD option);
// Plays a channel on its output (the one BASS_ChannelSetDevice or its last play gave it, else the
// calling thread's device): the callback pulls it through a mixer stage of its own at the output's
// rate, which applies its volume, slides and level, and adds it in where its speaker flag places it
// (bass.h): pair 0 channel for channel, pair n on channels 2n-1/2n, a mono channel on both of its
// pair's, more than two channels channel for channel from the first. beSpeaker when its pair is not
// on the output, beNoChannel when 64 channels play there. Playing a playing channel again (after its
// pull raised) tries it again. Contract: the channel's pull must be real-time safe (a mixer over
// buffered sources, a buffered source, a push or procedure stream that does not block).
bool BASS_ChannelPlay(DWORD handle, bool restart);
// Takes it off its output; it keeps the position that was heard, and a play goes on from there.
bool BASS_ChannelStop(DWORD handle);
// Moves a channel to another open output (beInit when it is not open): a playing one leaves the old
// output at the end of a period and plays on in the new one's next period, from where it was (while
// its speaker pair is not on the new output it is silent there). beAlready when it plays there
// already. A channel that does not play plays there next time.
bool BASS_ChannelSetDevice(DWORD handle, DWORD device);
// The output a channel plays on or will play on next.
DWORD BASS_ChannelGetDevice(DWORD handle);
// The frame of a channel playing on an output that is heard now: its frame when the output's last
// period began, plus the time since that period's callback less the stream's latency, at the
// channel's rate, never past what the channel has rendered. beNotPlaying when it plays on no output,
// beNotAvailable before its first period there.
// A driver-role group's clock stream (JackSetGroupClock) counts as playing on its group while the
// group's client runs, and an endpoint's clock stream (WasapiSetClock) on its endpoint while it runs.
// Takes no lock the device thread takes (the period's stamp is read as the device thread left it).
bool ChannelHeardFrame(DWORD handle, int64_t& frame);

// Inputs: 0, 1, ... The record procedure runs on the capture thread with length bytes of
// interleaved frames (float with BASS_SAMPLE_FLOAT, else 16-bit); returning false stops the capture.
using RECORDPROC = bool (*)(DWORD handle, const void* buffer, DWORD length, void* user);
using HRECORD = DWORD;
bool BASS_RecordGetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);
bool BASS_RecordInit(int device);
bool BASS_RecordSetDevice(DWORD device);
bool BASS_RecordFree();
// flags: BASS_SAMPLE_FLOAT, and the period in ms in the high word (0 = 10 ms).
HRECORD BASS_RecordStart(DWORD freq, DWORD chans, DWORD flags, RECORDPROC proc, void* user);

// Counters of the calling thread's output: callbacks, frames and under-runs (sound system xruns and
// input overflows of the capture ring).
struct TDeviceStats {
  QWORD callbacks = 0;
  QWORD frames = 0;
  QWORD underruns = 0;
};
bool BASS_GetDeviceStats(TDeviceStats* stats);

// ---- Driver role: a JACK client whose channels are its ports --------------------------------------

inline constexpr DWORD BASS_ASIO_THREAD = 1;
inline constexpr DWORD BASS_ASIO_JOINORDER = 2;
inline constexpr DWORD BASS_ASIO_FORMAT_16BIT = 16;
inline constexpr DWORD BASS_ASIO_FORMAT_FLOAT = 19;
inline constexpr DWORD BASS_ASIO_RESET_PAUSE = 4;

struct BASS_ASIO_DEVICEINFO {
  std::string name;    // "JACK (<server>)"
  std::string driver;  // "jack:<server>", stable
};
struct BASS_ASIO_INFO {
  std::string name;
  DWORD version = 0;
  DWORD inputs = 0, outputs = 0;
  DWORD bufmin = 0, bufmax = 0, bufpref = 0;
  int bufgran = 0;
  DWORD initflags = 0;
};
struct BASS_ASIO_CHANNELINFO {
  DWORD group = 0;
  DWORD format = BASS_ASIO_FORMAT_FLOAT;
  std::string name;  // the port's short name, "out_3" or "in_1"
};
// Output procedures fill length bytes for the channel and those joined to it (interleaved, in join
// order) and return the bytes given; input procedures get the captured bytes (on the capture thread).
using ASIOPROC = DWORD (*)(bool input, DWORD channel, void* buffer, DWORD length, void* user);

// The servers the driver role looks for: the names given here (default: $JACK_DEFAULT_SERVER or
// "default"). Each running one is a device. Channel counts: the server's physical ports, at least
// 2, unless set with JackSetChannelCounts (0 keeps the server's). On start the ports are connected to
// the server's physical ports in order, as a driver's channels are its hardware.
void JackSetServers(const std::vector<std::string>& servers);
void JackSetChannelCounts(int outputs, int inputs);
int BASS_ASIO_ErrorGetCode();
bool BASS_ASIO_GetDeviceInfo(DWORD device, BASS_ASIO_DEVICEINFO* info);
bool BASS_ASIO_Init(int device, DWORD flags);
bool BASS_ASIO_Free();
bool BASS_ASIO_SetDevice(DWORD device);
DWORD BASS_ASIO_GetDevice();
bool BASS_ASIO_GetInfo(BASS_ASIO_INFO* info);
bool BASS_ASIO_ChannelGetInfo(bool input, DWORD channel, BASS_ASIO_CHANNELINFO* info);
bool BASS_ASIO_ChannelEnable(bool input, DWORD channel, ASIOPROC proc, void* user);
bool BASS_ASIO_ChannelJoin(bool input, DWORD channel, int channel2);
bool BASS_ASIO_ChannelSetFormat(bool input, DWORD channel, DWORD format);
// The server's rate is the only one; another rate gives beFormat.
bool BASS_ASIO_ChannelSetRate(bool input, DWORD channel, double rate);
double BASS_ASIO_GetRate();
bool BASS_ASIO_ChannelReset(bool input, int channel, DWORD flags);
bool BASS_ASIO_Start(DWORD buflen, DWORD threads);
bool BASS_ASIO_Stop();
bool BASS_ASIO_IsStarted();
bool BASS_ASIO_GetDeviceStats(TDeviceStats* stats);
// The stream an output group's procedure pulls (the group of head channel channel): each server cycle
// stamps where it stands as the group's block begins, with the server's playback latency of the
// client's ports less what went by of the cycle, so that ChannelHeardFrame(stream) tells its frame
// heard while the client runs. Set
// before BASS_ASIO_Start (beAlready while started); 0 takes it away; beIllegalParam for a channel
// that heads no group, beHandle for an unknown stream. BASS_ASIO_ChannelEnable clears it.
bool JackSetGroupClock(DWORD channel, DWORD stream);
// The JACK client name of the running device ("Tarvok" unless set before BASS_ASIO_Init).
void JackSetClientName(const std::string& name);

// ---- Endpoint role: PulseAudio (shared) and ALSA hw devices (exclusive) ---------------------------

inline constexpr DWORD BASS_WASAPI_EXCLUSIVE = 1;
inline constexpr DWORD BASS_WASAPI_AUTOFORMAT = 2;
inline constexpr DWORD BASS_WASAPI_EVENT = 0x10;

struct BASS_WASAPI_DEVICEINFO {
  std::string name;
  std::string id;   // "pulse:<sink or source>" or "alsa:<PCM name>"; stable
  DWORD flags = 0;  // BASS_DEVICE_ENABLED, _DEFAULT, _INPUT, _LOOPBACK
  DWORD mixfreq = 0;
  DWORD mixchans = 0;
};
struct BASS_WASAPI_INFO {
  DWORD initflags = 0;
  DWORD freq = 0;
  DWORD chans = 0;
  DWORD buflen = 0;  // bytes
  DWORD period = 0;  // frames the endpoint hands on (or takes) per period
};
// Output: fill length bytes of float frames and return the bytes given (the rest is silence).
// Input: the captured bytes, on the capture thread.
using WASAPIPROC = DWORD (*)(void* buffer, DWORD length, void* user);

// PulseAudio sinks and sources come first (shared mode only), then the ALSA hw devices and the PCMs
// added with WasapiAddAlsaEndpoint (exclusive mode opens the PCM as it is, shared mode a hw device
// through the plug layer). The list is read again when device 0 is asked for while no endpoint is
// open; otherwise device numbers stay as they are.
bool BASS_WASAPI_GetDeviceInfo(DWORD device, BASS_WASAPI_DEVICEINFO* info);
// freq and chans 0 in shared mode: the endpoint's mix format. buffer and period in seconds (0: 50 ms
// and 10 ms). With BASS_WASAPI_AUTOFORMAT a rate the device does not take becomes its nearest one
// (BASS_WASAPI_GetInfo tells); without, it fails with beFrequency. Opens the endpoint (beDevice,
// beFormat, beDriver when that fails; beNotAvailable for exclusive mode on a PulseAudio endpoint).
bool BASS_WASAPI_Init(int device, DWORD freq, DWORD chans, DWORD flags, float buffer, float period, WASAPIPROC proc,
                      void* user);
bool BASS_WASAPI_Free();
bool BASS_WASAPI_SetDevice(DWORD device);
DWORD BASS_WASAPI_GetDevice();
bool BASS_WASAPI_GetInfo(BASS_WASAPI_INFO* info);
bool BASS_WASAPI_Start();
bool BASS_WASAPI_Stop(bool reset);
bool BASS_WASAPI_GetDeviceStats(TDeviceStats* stats);
// The stream the current endpoint's procedure pulls (an output's): each period stamps where it stands
// as the period's block begins, with the delay the sound system reports right before the block is
// written (PulseAudio's stream latency, the ALSA PCM's delay), so that ChannelHeardFrame(stream)
// tells its frame heard while the endpoint runs; a period whose delay cannot be read leaves no stamp.
// Set before BASS_WASAPI_Start (beAlready while started); 0 takes it away; beNotAvailable on an
// input, beHandle for an unknown stream. It stays set over stops and starts until the endpoint is
// freed.
bool WasapiSetClock(DWORD stream);
// An endpoint over any ALSA PCM name (a plug-in of the user's ALSA configuration, for instance);
// returns its device number. direction: false for output, true for input.
DWORD WasapiAddAlsaEndpoint(const std::string& pcm, const std::string& name, bool input, DWORD chans, DWORD freq);

// ---- The silent output ----------------------------------------------------------------------------

namespace audio {

// Pulls a channel (the silent output's mixer) and throws the samples away: a clock thread at real
// time with absolute deadlines, or, offline, as fast as the caller advances its clock. Each pass pulls
// what the clock says is due since the start, at most bufferMs, so after a stall it catches up by
// bufferMs per pass and never runs ahead of the clock.
class TSilentOutput {
 public:
  using TClock = std::function<std::chrono::nanoseconds()>;
  // Starts the clock thread "NoAudioPullThread" on the steady clock.
  TSilentOutput(DWORD channel, DWORD bufferMs, DWORD intervalMs);
  // Offline: no thread; the caller's clock, advanced with Pass.
  TSilentOutput(DWORD channel, DWORD bufferMs, TClock clock);
  ~TSilentOutput();
  TSilentOutput(const TSilentOutput&) = delete;
  TSilentOutput& operator=(const TSilentOutput&) = delete;

  // One pass: pulls min(due, buffer) frames; returns the frames pulled.
  int64_t Pass();
  // Passes until the clock is caught up; returns how many pulled anything.
  int CatchUp();
  int64_t FramesPulled() const { return fPulled.load(std::memory_order_relaxed); }
  // The frame heard now, as a listener of the pulls hears it: a pull at T takes the frames due up
  // to T, so its last frame is heard at T, and the frames go on from there at the nominal rate until
  // the next pull. After a stall longer than the buffer it follows what the pulls took, not the
  // frames due. Any thread; real-time safe.
  int64_t SoundingFrame() const;
  // Frames that were due but not pulled at the end of a pass (the lag after a stall).
  int64_t Lag() const { return fLag.load(std::memory_order_relaxed); }
  DWORD Channel() const { return fChannel; }

 private:
  void Run(DWORD intervalMs);
  // The frames due since the start at the clock's reading now.
  int64_t DueAt(std::chrono::nanoseconds now) const;
  DWORD fChannel;
  int64_t fRate = 0;
  int64_t fChans = 0;
  int64_t fBufferFrames = 0;
  TClock fClock;
  std::chrono::nanoseconds fStart{};
  std::vector<float> fBuffer;
  std::atomic<int64_t> fPulled{0};
  std::atomic<int64_t> fLag{0};
  TFrameStamp fHeard;  // the last pull's end and its time on the clock
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// Where a channel plays when the caller asks for "the default output": the native default output,
// else the silent output (one warning line in the system log says why).
class TDefaultOutput {
 public:
  virtual ~TDefaultOutput() = default;
  virtual bool Silent() const = 0;
  virtual std::string Description() const = 0;
};
// Plays channel (a mixer at rate with its channel count) on the default output or the silent one.
std::unique_ptr<TDefaultOutput> OpenDefaultOutput(DWORD channel);

}  // namespace audio

}  // namespace tarvok
