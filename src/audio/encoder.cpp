// The encoders on channels: the tap, its queue, the encoder's thread and the program it feeds.
#include "audio/encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/channel.h"
#include "audio/device_thread.h"
#include "audio/wav_writer.h"
#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/shell_words.h"
#include "platform/strformat.h"

extern char** environ;

namespace tarvok {

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr double kQueueSeconds = 10.0;
constexpr auto kWriteTimeout = 30s;
constexpr auto kExitGrace = 10s;
constexpr auto kTermGrace = 2s;
constexpr size_t kErrorTailBytes = 4096;
constexpr int kIdlePollMs = 20;
constexpr auto kGrowingSync = 500ms;  // a growing WAV file's header is never older than a second

class TEncoder;

struct TEncoderTable {
  std::mutex lock;
  std::map<HENCODE, std::shared_ptr<TEncoder>> encoders;
  // Encoder handles live in a range of their own, so that BASS_Encode_Stop tells them from channels.
  static constexpr HENCODE kFirst = 0xE0000000;
  HENCODE next = kFirst;
  // The exit statuses of the last encoders stopped.
  std::deque<std::pair<HENCODE, std::pair<int, std::string>>> stopped;
};

TEncoderTable& Encoders() {
  static TEncoderTable* table = new TEncoderTable;  // lives until the process ends: encoder threads may outlive main
  return *table;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The tap on a channel and its queue of the channel's float samples. One encoder at a time reads the
// queue; the encoders of a split recording take it over one from the next, so the queue (and the
// place the last one stopped reading) carries on from file to file. Positions are byte counts of
// float samples since the tap began.
class TTap {
 public:
  TTap(DWORD chans, DWORD freq, bool paused) : fChans(chans), fFreq(freq) {
    const size_t want = size_t(std::ceil(kQueueSeconds * freq)) * chans * 4;
    fCapacity = 4096;
    while (fCapacity < want) fCapacity *= 2;
    fRing = std::make_unique<uint8_t[]>(fCapacity);
    fPaused.store(paused);
    fWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~TTap() { CloseFd(fWake); }

  void Attach(const std::shared_ptr<audio::TChannel>& channel) {
    fChannelObject = channel;
    fDsp = channel->AddDsp(&TapProc, this, INT_MIN, nullptr);
  }
  // Takes nothing more and leaves the channel (the queue stays readable).
  void Close() {
    fClosed.store(true);
    Wake();
    NotifyRoomWaiters();  // a pull waiting for room leaves the tap, so that it can be removed
    const HDSP dsp = fDsp.exchange(0);
    if (dsp == 0) return;
    if (auto ch = fChannelObject.lock()) ch->RemoveDsp(dsp);
  }
  void ChannelGone() {
    fDsp.store(0);
    fClosed.store(true);
  }
  bool Closed() const { return fClosed.load(); }

  const DWORD fChans, fFreq;
  size_t FrameBytes() const { return size_t(fChans) * 4; }

  // ---- Read side (the encoder's thread) ----
  uint64_t Head() const { return fHead.load(std::memory_order_acquire); }
  uint64_t Tail() const { return fTail.load(std::memory_order_relaxed); }
  // Copies n bytes from the queue at tail (a multiple of 4) and frees them.
  void Take(uint8_t* to, size_t n) {
    const uint64_t tail = fTail.load(std::memory_order_relaxed);
    const size_t at = size_t(tail) & (fCapacity - 1);
    const size_t first = std::min(n, fCapacity - at);
    std::memcpy(to, fRing.get() + at, first);
    std::memcpy(to + first, fRing.get(), n - first);
    Advance(tail + n);
  }
  void Advance(uint64_t tail) {
    fTail.store(tail, std::memory_order_release);
    if (fWriterWaiting.load()) {
      std::lock_guard guard(fRoomLock);
      fRoomCv.notify_all();
    }
  }
  int WakeFd() const { return fWake; }
  void SetIdle(bool idle) { fThreadIdle.store(idle); }
  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(fWake, &one, sizeof one);
  }
  void NotifyRoomWaiters() {
    std::lock_guard guard(fRoomLock);
    fRoomCv.notify_all();
  }

  // The tap takes nothing at and past stop (a limit that nothing carries on from).
  void SetStop(uint64_t stop) { fStop.store(stop); }
  void SetPaused(bool paused) { fPaused.store(paused); }
  bool Paused() const { return fPaused.load(); }
  QWORD DroppedSamples() const { return fDropped.load(std::memory_order_relaxed); }
  bool Dropping() const { return fDropping.load(std::memory_order_relaxed); }
  bool TimedOut() const { return fTimedOut.load(); }

  // Drop episodes as the reading encoders have seen them (one reader at a time).
  bool fInEpisode = false;
  QWORD fEpisodeStart = 0, fDroppedSeen = 0;

 private:
  static void TapProc(HDSP, DWORD, void* buffer, DWORD length, void* user) {
    static_cast<TTap*>(user)->Put(static_cast<const float*>(buffer), length / 4);
  }

  // Real-time path on a device thread: no allocation, no lock, no waiting.
  void Put(const float* data, size_t samples) {
    if (fClosed.load(std::memory_order_relaxed) || fPaused.load(std::memory_order_relaxed)) return;
    samples -= samples % fChans;
    uint64_t head = fHead.load(std::memory_order_relaxed);
    const uint64_t stop = fStop.load(std::memory_order_relaxed);
    if (head >= stop) return;
    samples = size_t(std::min<uint64_t>(samples, (stop - head) / 4));
    if (samples == 0) return;
    const bool device = audio::OnDeviceThread();
    size_t done = 0;
    auto lastProgress = TClock::time_point{};
    while (done < samples) {
      head = fHead.load(std::memory_order_relaxed);
      const size_t room = fCapacity - size_t(head - fTail.load(std::memory_order_acquire));
      const size_t fit = room / 4 - (room / 4) % fChans;
      if (device && fit < samples) {  // all of the block or nothing, so frames stay whole
        fDropped.fetch_add(samples, std::memory_order_relaxed);
        if (!fDropping.exchange(true, std::memory_order_relaxed)) WakeReader(true);  // an episode begins
        return;
      }
      if (fit == 0) {
        if (lastProgress == TClock::time_point{}) lastProgress = TClock::now();
        if (!WaitForRoom(lastProgress)) return;
        continue;
      }
      lastProgress = TClock::time_point{};
      const size_t n = std::min(fit, samples - done);
      const size_t at = size_t(head) & (fCapacity - 1);
      const size_t first = std::min(n * 4, fCapacity - at);
      std::memcpy(fRing.get() + at, data + done, first);
      std::memcpy(fRing.get(), reinterpret_cast<const uint8_t*>(data + done) + first, n * 4 - first);
      fHead.store(head + n * 4, std::memory_order_release);
      done += n;
      WakeReader();
    }
    if (fDropping.load(std::memory_order_relaxed)) fDropping.store(false, std::memory_order_relaxed);
    if (fHead.load(std::memory_order_relaxed) >= stop) WakeReader(true);
  }

  // The reader looks at the queue every kIdlePollMs by itself; the tap wakes it early only when the
  // queue is a quarter full (a system call per block would cost the device thread more than the copy).
  void WakeReader(bool now = false) {
    if (!fThreadIdle.load()) return;
    if (!now && fHead.load(std::memory_order_relaxed) - fTail.load(std::memory_order_relaxed) < fCapacity / 4) return;
    Wake();
  }

  // A caller's thread (never a device thread) waits for the reader to make room; false when the tap
  // closes meanwhile or no room came for kWriteTimeout (then the tap closes and its reader fails).
  bool WaitForRoom(TClock::time_point since) {
    std::unique_lock guard(fRoomLock);
    fWriterWaiting.store(true);
    WakeReader(true);
    fRoomCv.wait_for(guard, 100ms);
    fWriterWaiting.store(false);
    if (fClosed.load()) return false;
    if (TClock::now() - since < kWriteTimeout) return true;
    guard.unlock();
    SystemLog(lcError, Format("Encoder: write timeout, it took nothing for %d s",
                              int(std::chrono::duration_cast<std::chrono::seconds>(kWriteTimeout).count())));
    fTimedOut.store(true);
    fClosed.store(true);
    Wake();
    return false;
  }

  std::unique_ptr<uint8_t[]> fRing;
  size_t fCapacity = 0;
  // The tap alone writes at fHead, the reading encoder alone reads at fTail.
  alignas(64) std::atomic<uint64_t> fHead{0};
  alignas(64) std::atomic<uint64_t> fTail{0};
  std::atomic<uint64_t> fStop{UINT64_MAX};
  std::atomic<bool> fPaused{false};
  std::atomic<bool> fClosed{false};
  std::atomic<bool> fTimedOut{false};
  std::atomic<bool> fThreadIdle{false};
  std::atomic<bool> fWriterWaiting{false};
  std::atomic<bool> fDropping{false};
  std::atomic<QWORD> fDropped{0};  // samples
  std::mutex fRoomLock;
  std::condition_variable fRoomCv;
  int fWake = -1;
  std::atomic<HDSP> fDsp{0};
  std::weak_ptr<audio::TChannel> fChannelObject;
};

class TEncoder : public std::enable_shared_from_this<TEncoder> {
 public:
  // A new tap (tap null) or the queue of an encoder ended before (from that one's stop on).
  TEncoder(DWORD channel, const BASS_CHANNELINFO& info, DWORD flags, QWORD limit, ENCODEPROC proc, void* user,
           std::shared_ptr<TTap> tap)
      : fChannel(channel),
        fChans(info.chans),
        fFreq(info.freq),
        fFlags(flags),
        fSampleBytes((flags & BASS_ENCODE_FP_16BIT) ? 2 : 4),
        fProc(proc),
        fProcUser(user),
        fTap(tap ? std::move(tap) : std::make_shared<TTap>(info.chans, info.freq, (flags & BASS_ENCODE_PAUSE) != 0)) {
    fStart = fTap->Tail();
    // The limit in whole frames of float samples.
    if (limit > 0) fEnd = fStart + limit / (fSampleBytes * fChans) * fTap->FrameBytes();
    if (!(flags & BASS_ENCODE_CARRY)) fTap->SetStop(fEnd);
    fTap->SetPaused((flags & BASS_ENCODE_PAUSE) != 0);
  }

  ~TEncoder() {
    CloseFd(fStdin);
    CloseFd(fStdout);
    CloseFd(fStderr);
  }

  // Starts the program (or opens the WAV file); sets the error code and returns false on failure.
  bool Open(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) {
      audio::SetError(beIllegalParam);
      return false;
    }
    fCommand = args[0];
    if (fFlags & BASS_ENCODE_PCM) {
      try {
        if (fFlags & BASS_ENCODE_GROWING)
          fGrowingWav.emplace(args[0], fFreq, fChans, int(fSampleBytes * 8));
        else
          fWav.emplace(args[0], fFreq, fChans, int(fSampleBytes * 8));
      } catch (const std::exception& e) {
        SystemLog(lcError, Format("Encoder: cannot write %s: %s", args[0].c_str(), e.what()));
        audio::SetError(beFileOpen);
        return false;
      }
      return true;
    }
    return Spawn(args);
  }

  void Begin(HENCODE handle, const std::shared_ptr<audio::TChannel>& channel, bool newTap) {
    fHandle = handle;
    fThread = std::thread([self = shared_from_this()] { self->Run(); });
    if (newTap) fTap->Attach(channel);
  }

  HENCODE Handle() const { return fHandle; }
  DWORD Channel() const { return fChannel; }
  bool Carries() const { return (fFlags & BASS_ENCODE_CARRY) != 0; }

  void SetNotify(ENCODENOTIFYPROC proc, void* user) {
    std::lock_guard guard(fNotifyLock);
    fNotify = proc;
    fNotifyUser = user;
  }
  DWORD State() const {
    if (fEnded.load()) return BASS_ACTIVE_STOPPED;
    return fTap->Paused() ? BASS_ACTIVE_PAUSED : BASS_ACTIVE_PLAYING;
  }
  void SetPaused(bool paused) { fTap->SetPaused(paused); }
  // Bytes after conversion of what the tap took for this encoder.
  QWORD Converted(uint64_t floatBytes) const { return floatBytes / 4 * fSampleBytes; }
  uint64_t Received() const { return std::min(fEnded.load() ? fEndedAt : fTap->Head(), fEnd); }
  std::optional<QWORD> Count(DWORD which) const {
    switch (which) {
      case BASS_ENCODE_COUNT_IN:
        return Converted(Received() - fStart);
      case BASS_ENCODE_COUNT_OUT:
        return fCountOut.load();
      case BASS_ENCODE_COUNT_QUEUE:
        return fEnded.load() ? 0 : Converted(Received() - std::min(fTap->Tail(), Received()));
      case BASS_ENCODE_COUNT_QUEUE_FAIL:
        return Converted(fTap->DroppedSamples() * 4);
      case BASS_ENCODE_COUNT_LIMIT_LEFT:
        return fEnd == UINT64_MAX ? ~QWORD(0) : Converted(fEnd - Received());
      default:
        return std::nullopt;
    }
  }
  std::pair<int, std::string> ExitStatus() {
    std::lock_guard guard(fStatusLock);
    return {fExitStatus, fErrorTail};
  }

  // The queue for the next encoder of a split recording: from where this one stopped reading on.
  // Once only, after this one has ended, while the tap still takes the channel's audio.
  std::shared_ptr<TTap> HandOver() {
    if (!Carries() || !fEnded.load() || fTap->Closed()) return nullptr;
    bool expected = false;
    if (!fHandedOver.compare_exchange_strong(expected, true)) return nullptr;
    return fTap;
  }
  // A next encoder that could not start gives the queue back (Stop then ends the tap).
  void GiveBack() { fHandedOver.store(false); }

  // Ends the encoder and waits for its thread (unless called on it). The tap goes too unless the
  // next encoder took it over.
  void Stop() {
    RequestEnd();  // first: a caller's pull waiting for room in the tap gives up, so the tap can go
    if (!fHandedOver.exchange(true)) fTap->Close();
    if (std::this_thread::get_id() == fThread.get_id())
      fThread.detach();
    else if (fThread.joinable())
      fThread.join();
  }

 private:
  bool Spawn(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return SpawnFailed(nullptr, 0);
    if (::pipe2(out, O_CLOEXEC) != 0) return SpawnFailed(in, 1);
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return SpawnFailed(in, 1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&fPid, args[0].c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      ::close(err[0]);
      fPid = -1;
      audio::SetError(beFileOpen);
      return false;
    }
    fStdin = in[1];
    fStdout = out[0];
    fStderr = err[0];
    for (int fd : {fStdin, fStdout, fStderr}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
  }

  bool SpawnFailed(int* pipe, int count) {
    for (int i = 0; i < count; ++i) {
      ::close(pipe[0]);
      ::close(pipe[1]);
    }
    audio::SetError(beFileOpen);
    return false;
  }

  // ---- The encoder's thread ---------------------------------------------------------------------

  void Fail(const std::string& reason) {
    std::lock_guard guard(fStatusLock);
    if (!fErrorTail.empty() && fErrorTail.back() != '\n') fErrorTail += '\n';
    fErrorTail += reason;
  }

  void RequestEnd() {
    fEnding.store(true);
    fTap->Wake();
  }

  void Notify(DWORD status) {
    ENCODENOTIFYPROC proc;
    void* user;
    {
      std::lock_guard guard(fNotifyLock);
      proc = fNotify;
      user = fNotifyUser;
    }
    if (!proc) return;
    try {
      proc(fHandle, status, user);
    } catch (const std::exception& e) {
      SystemLog(lcError, Format("Encoder notification failed: %s", e.what()));
    } catch (...) {
      SystemLog(lcError, "Encoder notification failed");
    }
  }

  void Run() {
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
    try {
      Loop(pipeSet);
    } catch (const std::exception& e) {
      Fail(e.what());
      SystemLog(lcError, Format("Encoder %s failed: %s", fCommand.c_str(), e.what()));
    } catch (...) {
      Fail("unknown exception");
    }
    CheckDrops(true);
    Finish();
    fEndedAt = std::min(fTap->Head(), fEnd);
    fEnded.store(true);
    fTap->NotifyRoomWaiters();
    Notify(BASS_ENCODE_NOTIFY_FREE);
    if (fFlags & BASS_ENCODE_AUTOFREE && fChannelFreed) FreeSelf();
  }

  void FreeSelf() {
    TEncoderTable& t = Encoders();
    std::shared_ptr<TEncoder> self;
    {
      std::lock_guard guard(t.lock);
      auto it = t.encoders.find(fHandle);
      if (it == t.encoders.end()) return;  // stopped meanwhile: Stop waits for this thread
      self = std::move(it->second);
      t.encoders.erase(it);
      t.stopped.push_back({fHandle, ExitStatus()});
      if (t.stopped.size() > 64) t.stopped.pop_front();
    }
    if (fThread.joinable()) fThread.detach();
  }

  bool IsWav() const { return fWav.has_value() || fGrowingWav.has_value(); }
  // What this encoder may still read: up to its limit.
  size_t Available() const { return size_t(std::min(fTap->Head(), fEnd) - fTap->Tail()); }
  bool QueueEmpty() const { return Available() == 0 && fOutPos == fOut.size(); }

  // Takes the next stretch from the queue into fOut, converted to the encoder's sample format.
  bool Fill() {
    const size_t avail = Available();
    if (avail == 0) return false;
    const size_t n = std::min(avail, size_t(1) << 16);  // whole frames: the tap puts, the limit ends on frames
    fIn.resize(n / 4);
    fTap->Take(reinterpret_cast<uint8_t*>(fIn.data()), n);
    if (fSampleBytes == 4) {
      fOut.assign(reinterpret_cast<const uint8_t*>(fIn.data()), reinterpret_cast<const uint8_t*>(fIn.data()) + n);
    } else {
      fOut.resize(n / 2);
      int16_t* out = reinterpret_cast<int16_t*>(fOut.data());
      for (size_t i = 0; i < fIn.size(); ++i) {
        const float v = std::clamp(fIn[i] * 32768.0f, -32768.0f, 32767.0f);
        out[i] = int16_t(v >= 0 ? v + 0.5f : v - 0.5f);  // to the nearest, without a call
      }
    }
    fOutPos = 0;
    return true;
  }

  // Writes what is queued; false once the input is gone (the program stopped reading).
  bool Drain(sigset_t& pipeSet) {
    for (;;) {
      if (fOutPos == fOut.size() && !Fill()) return true;
      if (IsWav()) {
        const int64_t frames = int64_t((fOut.size() - fOutPos) / fSampleBytes / fChans);
        if (fWav) {
          if (fSampleBytes == 2)
            fWav->Write16(reinterpret_cast<const int16_t*>(fOut.data() + fOutPos), frames);
          else
            fWav->Write(reinterpret_cast<const float*>(fOut.data() + fOutPos), frames);
        } else {
          fGrowingWav->Write(fOut.data() + fOutPos, frames);
        }
        fOutPos = fOut.size();
        continue;
      }
      if (fStdin < 0) {  // nobody takes it: drop it
        Discard();
        return false;
      }
      const ssize_t w = ::write(fStdin, fOut.data() + fOutPos, fOut.size() - fOutPos);
      if (w > 0) {
        fOutPos += size_t(w);
        continue;
      }
      if (w < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      // EPIPE: the program closed its input or ended.
      if (w < 0 && errno == EPIPE) {
        timespec zero{};
        sigtimedwait(&pipeSet, nullptr, &zero);
      }
      CloseFd(fStdin);
      Discard();
      return false;
    }
  }

  // Drops what this encoder would still have taken. A carrying encoder leaves the rest of the
  // queue where it is: the next one of the recording takes it from here.
  void Discard() {
    fOutPos = fOut.size();
    if (!Carries()) fTap->Advance(std::min(fTap->Head(), fEnd));
  }

  void ReadPipe(int& fd, bool isError) {
    uint8_t buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        if (isError) {
          std::lock_guard guard(fStatusLock);
          fStderrTail.append(reinterpret_cast<const char*>(buf), size_t(n));
          if (fStderrTail.size() > kErrorTailBytes) fStderrTail.erase(0, fStderrTail.size() - kErrorTailBytes);
        } else {
          fCountOut.fetch_add(QWORD(n));
          if (fProc) fProc(fHandle, fChannel, buf, DWORD(n), fProcUser);
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      CloseFd(fd);  // end of file or an error
      return;
    }
  }

  // An episode of drops begins with the first block dropped and ends when a block gets through again
  // (or the encoder ends): one notification at its start, one warning with the seconds lost at its end.
  void CheckDrops(bool iFinal) {
    TTap& tap = *fTap;
    const QWORD dropped = tap.DroppedSamples();
    if (!tap.fInEpisode && dropped > tap.fDroppedSeen && !iFinal) {
      tap.fInEpisode = true;
      tap.fEpisodeStart = tap.fDroppedSeen;
      Notify(BASS_ENCODE_NOTIFY_QUEUE_FULL);
    } else if (tap.fInEpisode && (!tap.Dropping() || iFinal)) {
      tap.fInEpisode = false;
      const double seconds = double(dropped - tap.fEpisodeStart) / (double(fFreq) * fChans);
      SystemLog(lcWarning, Format("Encoder %s could not keep up: %.1f s of audio lost", fCommand.c_str(), seconds));
    }
    tap.fDroppedSeen = dropped;
  }

  void Loop(sigset_t& pipeSet) {
    std::optional<TClock::time_point> endingSince;
    auto lastSync = TClock::now();
    bool termSent = false, killSent = false;
    for (;;) {
      CheckDrops(fEnding.load());
      if (!fEnding.load() && !fChannelFreed && !audio::FindChannel(fChannel)) {
        fChannelFreed = true;
        fTap->ChannelGone();
        fEnding.store(true);
      }
      if (fTap->TimedOut() && !fTimedOut) {
        fTimedOut = true;
        Fail("Encoder write timeout");
        fKill.store(true);
        fEnding.store(true);
      }
      Drain(pipeSet);
      if (fGrowingWav && TClock::now() - lastSync >= kGrowingSync) {
        fGrowingWav->Sync();
        lastSync = TClock::now();
      }
      bool queueEmpty = QueueEmpty();
      // The limit reached: what it allowed has been taken.
      if (!fEnding.load() && fEnd != UINT64_MAX && fTap->Tail() >= fEnd && queueEmpty) fEnding.store(true);
      if (fEnding.load()) {
        // The program gets kExitGrace from the end's request to take what is queued and finish.
        if (!endingSince) endingSince = TClock::now();
        const auto waited = TClock::now() - *endingSince;
        if (waited > kExitGrace) fKill.store(true);
        if (IsWav() && (queueEmpty || fKill.load())) return;
        if (queueEmpty || fKill.load()) {
          CloseFd(fStdin);
          if (!queueEmpty) Discard();
          queueEmpty = true;
        }
        if (fPid > 0 && !termSent && (waited > kExitGrace || fTimedOut)) {
          ::kill(fPid, SIGTERM);
          termSent = true;
        }
        if (fPid > 0 && !killSent && waited > kExitGrace + kTermGrace) {
          ::kill(fPid, SIGKILL);
          killSent = true;
        }
      }
      if (!IsWav() && fStdout < 0 && fStderr < 0) return;  // the program has ended
      pollfd fds[4];
      int n = 0;
      int inAt = -1, outAt = -1, errAt = -1;
      if (fStdin >= 0 && !queueEmpty) {
        inAt = n;
        fds[n++] = {fStdin, POLLOUT, 0};
      }
      if (fStdout >= 0) {
        outAt = n;
        fds[n++] = {fStdout, POLLIN, 0};
      }
      if (fStderr >= 0) {
        errAt = n;
        fds[n++] = {fStderr, POLLIN, 0};
      }
      fds[n++] = {fTap->WakeFd(), POLLIN, 0};
      fTap->SetIdle(true);
      const bool more = !QueueEmpty() && (IsWav() || fStdin >= 0);
      const int ready = more && inAt < 0 ? 0 : ::poll(fds, nfds_t(n), kIdlePollMs);
      fTap->SetIdle(false);
      if (ready < 0 && errno != EINTR) throw EOSError("poll", errno);
      if (ready <= 0) continue;
      if (fds[n - 1].revents & POLLIN) {
        uint64_t v;
        [[maybe_unused]] auto r = ::read(fTap->WakeFd(), &v, sizeof v);
      }
      if (outAt >= 0 && fds[outAt].revents) ReadPipe(fStdout, false);
      if (errAt >= 0 && fds[errAt].revents) ReadPipe(fStderr, true);
      if (inAt >= 0 && (fds[inAt].revents & (POLLERR | POLLHUP))) {  // the program closed its input
        CloseFd(fStdin);
        Discard();
      }
    }
  }

  // Completes the WAV file, or collects the program's exit status.
  void Finish() {
    CloseFd(fStdin);
    int status = -1;
    if (fWav) {
      try {
        if (fKill.load()) throw EMessage("not completed");
        fWav->Commit();
        status = 0;
      } catch (const std::exception& e) {
        Fail(Format("Cannot write %s: %s", fCommand.c_str(), e.what()));
        status = 1;
      }
      fWav.reset();
    } else if (fGrowingWav) {
      // A growing file keeps what it got, also when the encoder was ended early.
      try {
        fGrowingWav->Close();
        status = fKill.load() ? 1 : 0;
      } catch (const std::exception& e) {
        Fail(Format("Cannot write %s: %s", fCommand.c_str(), e.what()));
        status = 1;
      }
      fGrowingWav.reset();
    } else if (fPid > 0) {
      int ws = 0;
      pid_t r;
      while ((r = ::waitpid(fPid, &ws, 0)) < 0 && errno == EINTR) {
      }
      if (r == fPid) status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 256 + WTERMSIG(ws) : -1;
      fPid = -1;
    }
    std::lock_guard guard(fStatusLock);
    fExitStatus = status;
    if (!fStderrTail.empty()) {
      std::string reason = std::move(fErrorTail);
      fErrorTail = fStderrTail;
      if (!reason.empty()) fErrorTail += (fErrorTail.back() == '\n' ? "" : "\n") + reason;
    }
  }

  const DWORD fChannel;
  const DWORD fChans, fFreq, fFlags;
  const size_t fSampleBytes;
  const ENCODEPROC fProc;
  void* const fProcUser;
  HENCODE fHandle = 0;
  std::string fCommand;
  std::shared_ptr<TTap> fTap;
  // Where this encoder's audio begins in the tap's queue, and where its limit ends it.
  uint64_t fStart = 0;
  uint64_t fEnd = UINT64_MAX;
  uint64_t fEndedAt = 0;
  std::atomic<bool> fHandedOver{false};

  // The stretch being written: fOut from fOutPos on (the encoder's thread alone).
  std::vector<float> fIn;
  std::vector<uint8_t> fOut;
  size_t fOutPos = 0;

  std::atomic<bool> fEnding{false};  // no more data is taken; what is queued is written, then the end
  std::atomic<bool> fEnded{false};
  std::atomic<bool> fKill{false};    // end without writing what is queued
  bool fTimedOut = false;
  std::atomic<QWORD> fCountOut{0};
  bool fChannelFreed = false;

  std::mutex fNotifyLock;
  ENCODENOTIFYPROC fNotify = nullptr;
  void* fNotifyUser = nullptr;

  std::mutex fStatusLock;
  int fExitStatus = -1;
  std::string fErrorTail, fStderrTail;

  pid_t fPid = -1;
  int fStdin = -1, fStdout = -1, fStderr = -1;
  std::optional<audio::TWavFileWriter> fWav;
  std::optional<audio::TGrowingWavFileWriter> fGrowingWav;
  std::thread fThread;
};

std::shared_ptr<TEncoder> FindEncoder(HENCODE handle) {
  TEncoderTable& t = Encoders();
  std::lock_guard guard(t.lock);
  auto it = t.encoders.find(handle);
  if (it == t.encoders.end()) {
    audio::SetError(beHandle);
    return nullptr;
  }
  audio::SetError(beOK);
  return it->second;
}

}  // namespace

namespace {

HENCODE StartEncoder(DWORD handle, const std::vector<std::string>& args, DWORD flags, ENCODEPROC proc, void* user,
                     QWORD limit, HENCODE previous) {
  auto channel = audio::FindChannel(handle);
  if (!channel) return 0;
  const BASS_CHANNELINFO info = channel->Info();
  if ((flags & BASS_ENCODE_PCM) && info.chans > 16) {
    audio::SetError(beFormat);
    return 0;
  }
  std::shared_ptr<TTap> tap;
  std::shared_ptr<TEncoder> before;
  if (previous != 0) {
    before = FindEncoder(previous);
    if (!before) return 0;
    if (before->Channel() != handle) {
      audio::SetError(beHandle);
      return 0;
    }
    tap = before->HandOver();
    if (!tap) {
      audio::SetError(beNotAvailable);
      return 0;
    }
  }
  auto encoder = std::make_shared<TEncoder>(handle, info, flags, limit, proc, user, tap);
  if (!encoder->Open(args)) {
    if (before) before->GiveBack();
    return 0;
  }
  TEncoderTable& t = Encoders();
  HENCODE h;
  {
    std::lock_guard guard(t.lock);
    do {
      h = t.next++;
      if (t.next == 0) t.next = TEncoderTable::kFirst;
    } while (t.encoders.count(h) != 0);
    t.encoders.emplace(h, encoder);
  }
  encoder->Begin(h, channel, tap == nullptr);
  audio::SetError(beOK);
  return h;
}

}  // namespace

HENCODE BASS_Encode_StartArgs(DWORD handle, const std::vector<std::string>& args, DWORD flags, ENCODEPROC proc,
                              void* user, QWORD limit) {
  return StartEncoder(handle, args, flags, proc, user, limit, 0);
}

HENCODE BASS_Encode_StartNext(HENCODE previous, const std::vector<std::string>& args, DWORD flags, ENCODEPROC proc,
                              void* user, QWORD limit) {
  auto before = FindEncoder(previous);
  if (!before) return 0;
  return StartEncoder(before->Channel(), args, flags, proc, user, limit, previous);
}

HENCODE BASS_Encode_StartLimit(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC proc, void* user,
                               QWORD limit) {
  if (!cmdline) {
    audio::SetError(beIllegalParam);
    return 0;
  }
  std::vector<std::string> args;
  if (flags & BASS_ENCODE_PCM) {
    args.push_back(cmdline);
  } else {
    try {
      args = SplitShellWords(cmdline);
    } catch (const EConvertError&) {
      audio::SetError(beIllegalParam);
      return 0;
    }
  }
  return BASS_Encode_StartArgs(handle, args, flags, proc, user, limit);
}

HENCODE BASS_Encode_Start(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC proc, void* user) {
  return BASS_Encode_StartLimit(handle, cmdline, flags, proc, user, 0);
}

bool BASS_Encode_SetNotify(HENCODE handle, ENCODENOTIFYPROC proc, void* user) {
  auto e = FindEncoder(handle);
  if (!e) return false;
  e->SetNotify(proc, user);
  return true;
}

DWORD BASS_Encode_IsActive(HENCODE handle) {
  auto e = FindEncoder(handle);
  return e ? e->State() : BASS_ACTIVE_STOPPED;
}

bool BASS_Encode_SetPaused(HENCODE handle, bool paused) {
  auto e = FindEncoder(handle);
  if (!e) return false;
  e->SetPaused(paused);
  return true;
}

QWORD BASS_Encode_GetCount(HENCODE handle, DWORD count) {
  auto e = FindEncoder(handle);
  if (!e) return ~QWORD(0);
  auto value = e->Count(count);
  if (!value) {
    audio::SetError(beIllegalType);
    return ~QWORD(0);
  }
  return *value;
}

bool BASS_Encode_Stop(DWORD handle) {
  TEncoderTable& t = Encoders();
  std::vector<std::shared_ptr<TEncoder>> gone;
  {
    std::lock_guard guard(t.lock);
    auto it = t.encoders.find(handle);
    if (it != t.encoders.end()) {
      gone.push_back(std::move(it->second));
      t.encoders.erase(it);
    } else {
      for (auto i = t.encoders.begin(); i != t.encoders.end();) {
        if (i->second->Channel() == handle) {
          gone.push_back(std::move(i->second));
          i = t.encoders.erase(i);
        } else {
          ++i;
        }
      }
    }
  }
  if (gone.empty()) {
    audio::SetError(beHandle);
    return false;
  }
  for (auto& e : gone) {
    e->Stop();
    std::lock_guard guard(t.lock);
    t.stopped.push_back({e->Handle(), e->ExitStatus()});
    if (t.stopped.size() > 64) t.stopped.pop_front();
  }
  audio::SetError(beOK);
  return true;
}

bool BASS_Encode_GetExitStatus(HENCODE handle, int* status, std::string* errorTail) {
  std::pair<int, std::string> result;
  if (auto e = FindEncoder(handle)) {
    result = e->ExitStatus();
  } else {
    TEncoderTable& t = Encoders();
    std::lock_guard guard(t.lock);
    auto it = std::find_if(t.stopped.rbegin(), t.stopped.rend(), [&](const auto& s) { return s.first == handle; });
    if (it == t.stopped.rend()) return false;
    result = it->second;
    audio::SetError(beOK);
  }
  if (status) *status = result.first;
  if (errorTail) *errorTail = result.second;
  return true;
}

}  // namespace tarvok
