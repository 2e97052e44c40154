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

class TEncoder : public std::enable_shared_from_this<TEncoder> {
 public:
  TEncoder(DWORD channel, const BASS_CHANNELINFO& info, DWORD flags, QWORD limit, ENCODEPROC proc, void* user)
      : fChannel(channel),
        fChans(info.chans),
        fFreq(info.freq),
        fFlags(flags),
        fSampleBytes((flags & BASS_ENCODE_FP_16BIT) ? 2 : 4),
        fLimit(limit),
        fProc(proc),
        fProcUser(user) {
    size_t want = size_t(std::ceil(kQueueSeconds * fFreq)) * fChans * fSampleBytes;
    fCapacity = 4096;
    while (fCapacity < want) fCapacity *= 2;
    fRing = std::make_unique<uint8_t[]>(fCapacity);
    fPaused.store((flags & BASS_ENCODE_PAUSE) != 0);
    fWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  ~TEncoder() {
    CloseFd(fStdin);
    CloseFd(fStdout);
    CloseFd(fStderr);
    CloseFd(fWake);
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

  void Begin(HENCODE handle, std::shared_ptr<audio::TChannel> channel) {
    fHandle = handle;
    fChannelObject = channel;
    fThread = std::thread([self = shared_from_this()] { self->Run(); });
    fDsp = channel->AddDsp(&TapProc, this, INT_MIN, nullptr);
  }

  HENCODE Handle() const { return fHandle; }
  DWORD Channel() const { return fChannel; }

  void SetNotify(ENCODENOTIFYPROC proc, void* user) {
    std::lock_guard guard(fNotifyLock);
    fNotify = proc;
    fNotifyUser = user;
  }
  DWORD State() const {
    if (fEnded.load()) return BASS_ACTIVE_STOPPED;
    return fPaused.load() ? BASS_ACTIVE_PAUSED : BASS_ACTIVE_PLAYING;
  }
  void SetPaused(bool paused) { fPaused.store(paused); }
  std::optional<QWORD> Count(DWORD which) const {
    switch (which) {
      case BASS_ENCODE_COUNT_IN:
        return fCountIn.load();
      case BASS_ENCODE_COUNT_OUT:
        return fCountOut.load();
      case BASS_ENCODE_COUNT_QUEUE:
        return fHead.load() - fTail.load();
      case BASS_ENCODE_COUNT_QUEUE_FAIL:
        return fDropped.load();
      default:
        return std::nullopt;
    }
  }
  std::pair<int, std::string> ExitStatus() {
    std::lock_guard guard(fStatusLock);
    return {fExitStatus, fErrorTail};
  }

  // Ends the encoder and waits for its thread (unless called on it).
  void Stop() {
    RequestEnd();  // first: a caller's pull waiting for room in the tap gives up, so the tap can go
    RemoveTap();
    if (std::this_thread::get_id() == fThread.get_id())
      fThread.detach();
    else if (fThread.joinable())
      fThread.join();
  }

  // The channel has gone: its DSPs went with it.
  void ChannelGone() { fDsp.store(0); }

 private:
  static void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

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

  // ---- The tap, on the pulling thread, with the channel held --------------------------------------

  static void TapProc(HDSP, DWORD, void* buffer, DWORD length, void* user) {
    static_cast<TEncoder*>(user)->Tap(static_cast<const float*>(buffer), length / 4);
  }

  // Real-time path on a device thread: no allocation, no lock, no waiting.
  void Tap(const float* data, size_t samples) {
    if (fEnded.load(std::memory_order_relaxed) || fEnding.load(std::memory_order_relaxed) ||
        fPaused.load(std::memory_order_relaxed))
      return;
    samples -= samples % fChans;
    if (fLimit > 0) {
      const QWORD in = fCountIn.load(std::memory_order_relaxed);
      const QWORD left = in >= fLimit ? 0 : (fLimit - in) / fSampleBytes;
      samples = size_t(std::min<QWORD>(samples, left - left % fChans));
      if (samples == 0) return;
    }
    const size_t bytes = samples * fSampleBytes;
    const bool device = audio::OnDeviceThread();
    size_t done = 0;
    auto lastProgress = TClock::time_point{};
    while (done < samples) {
      const uint64_t head = fHead.load(std::memory_order_relaxed);
      const size_t room = fCapacity - size_t(head - fTail.load(std::memory_order_acquire));
      const size_t fit = room / fSampleBytes;
      if (device && fit < samples) {  // all of the block or nothing, so frames stay whole
        fDropped.fetch_add(bytes, std::memory_order_relaxed);
        if (!fDropping.exchange(true, std::memory_order_relaxed)) WakeThread(true);  // an episode begins
        return;
      }
      if (fit == 0) {
        if (lastProgress == TClock::time_point{}) lastProgress = TClock::now();
        if (!WaitForRoom(lastProgress)) return;
        continue;
      }
      lastProgress = TClock::time_point{};
      const size_t n = std::min(fit, samples - done);
      Put(data + done, n, head);
      fHead.store(head + n * fSampleBytes, std::memory_order_release);
      done += n;
      WakeThread();
    }
    const QWORD in = fCountIn.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (fDropping.load(std::memory_order_relaxed)) fDropping.store(false, std::memory_order_relaxed);
    if (fLimit > 0 && in >= fLimit) {
      fEnding.store(true);
      WakeThread(true);
    }
  }

  // The ring's size is a power of two and a multiple of the sample size: no sample wraps, and a block
  // lands in at most two stretches.
  void Put(const float* data, size_t n, uint64_t head) {
    const size_t at = size_t(head) & (fCapacity - 1);
    const size_t first = std::min(n, (fCapacity - at) / fSampleBytes);
    PutStretch(data, first, fRing.get() + at);
    PutStretch(data + first, n - first, fRing.get());
  }

  void PutStretch(const float* data, size_t n, uint8_t* to) {
    if (fSampleBytes == 4) {
      std::memcpy(to, data, n * 4);
      return;
    }
    int16_t* out = reinterpret_cast<int16_t*>(to);
    for (size_t i = 0; i < n; ++i) {
      const float v = std::clamp(data[i] * 32768.0f, -32768.0f, 32767.0f);
      out[i] = int16_t(v >= 0 ? v + 0.5f : v - 0.5f);  // to the nearest, without a call
    }
  }

  // The encoder's thread looks at the queue every kIdlePollMs by itself; the tap wakes it early only
  // when the queue is a quarter full (a system call per block would cost the device thread more than
  // the copy).
  void WakeThread(bool iNow = false) {
    if (!fThreadIdle.load()) return;
    if (!iNow && fHead.load(std::memory_order_relaxed) - fTail.load(std::memory_order_relaxed) < fCapacity / 4) return;
    const uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(fWake, &one, sizeof one);
  }

  // A caller's thread (never a device thread) waits for the encoder's thread to make room; false when
  // the encoder ends meanwhile or made no progress for kWriteTimeout.
  bool WaitForRoom(TClock::time_point since) {
    std::unique_lock guard(fRoomLock);
    fWriterWaiting.store(true);
    WakeThread(true);
    fRoomCv.wait_for(guard, 100ms);
    fWriterWaiting.store(false);
    if (fEnded.load() || fEnding.load()) return false;
    if (TClock::now() - since < kWriteTimeout) return true;
    guard.unlock();
    Fail("Encoder write timeout");
    SystemLog(lcError, Format("Encoder %s: write timeout, it took nothing for %d s", fCommand.c_str(),
                              int(std::chrono::duration_cast<std::chrono::seconds>(kWriteTimeout).count())));
    fKill.store(true);
    fTimedOut.store(true);
    RequestEnd();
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
    const uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(fWake, &one, sizeof one);
  }

  void RemoveTap() {
    const HDSP dsp = fDsp.exchange(0);
    if (dsp == 0) return;
    if (auto ch = fChannelObject.lock()) ch->RemoveDsp(dsp);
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
    fEnded.store(true);
    fRoomCv.notify_all();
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

  // Writes what is queued; false once the input is gone (the program stopped reading).
  bool Drain(sigset_t& pipeSet) {
    for (;;) {
      const uint64_t tail = fTail.load(std::memory_order_relaxed);
      const size_t avail = size_t(fHead.load(std::memory_order_acquire) - tail);
      if (avail == 0) return true;
      const size_t at = size_t(tail) & (fCapacity - 1);
      const size_t n = std::min(avail, fCapacity - at);
      if (fWav) {
        const int64_t frames = int64_t(n / fSampleBytes / fChans);
        const size_t whole = size_t(frames) * fChans * fSampleBytes;
        if (whole == 0) {  // a frame split at the ring's end: copy it whole
          std::vector<uint8_t> frame(fChans * fSampleBytes);
          for (size_t i = 0; i < frame.size(); ++i) frame[i] = fRing[(at + i) & (fCapacity - 1)];
          WriteWav(frame.data(), 1);
          Advance(tail + frame.size());
          continue;
        }
        WriteWav(fRing.get() + at, frames);
        Advance(tail + whole);
        continue;
      }
      if (fStdin < 0) {  // nobody takes it: drop it
        Advance(tail + avail);
        return false;
      }
      const ssize_t w = ::write(fStdin, fRing.get() + at, n);
      if (w > 0) {
        Advance(tail + size_t(w));
        continue;
      }
      if (w < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      // EPIPE: the program closed its input or ended.
      if (w < 0 && errno == EPIPE) {
        timespec zero{};
        sigtimedwait(&pipeSet, nullptr, &zero);
      }
      CloseFd(fStdin);
      Advance(fHead.load());
      return false;
    }
  }

  void WriteWav(const uint8_t* bytes, int64_t frames) {
    if (fSampleBytes == 2)
      fWav->Write16(reinterpret_cast<const int16_t*>(bytes), frames);
    else
      fWav->Write(reinterpret_cast<const float*>(bytes), frames);
  }

  void Advance(uint64_t tail) {
    fTail.store(tail, std::memory_order_release);
    if (fWriterWaiting.load()) {
      std::lock_guard guard(fRoomLock);
      fRoomCv.notify_all();
    }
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
    const QWORD dropped = fDropped.load(std::memory_order_relaxed);
    if (!fInEpisode && dropped > fDroppedSeen && !iFinal) {
      fInEpisode = true;
      fEpisodeStart = fDroppedSeen;
      Notify(BASS_ENCODE_NOTIFY_QUEUE_FULL);
    } else if (fInEpisode && (!fDropping.load(std::memory_order_relaxed) || iFinal)) {
      fInEpisode = false;
      const double seconds = double(dropped - fEpisodeStart) / (double(fFreq) * fChans * fSampleBytes);
      SystemLog(lcWarning, Format("Encoder %s could not keep up: %.1f s of audio lost", fCommand.c_str(), seconds));
    }
    fDroppedSeen = dropped;
  }

  void Loop(sigset_t& pipeSet) {
    std::optional<TClock::time_point> endingSince;
    bool termSent = false, killSent = false;
    for (;;) {
      CheckDrops(fEnding.load());
      if (!fEnding.load() && !fChannelFreed && !audio::FindChannel(fChannel)) {
        fChannelFreed = true;
        ChannelGone();
        fEnding.store(true);
      }
      Drain(pipeSet);
      bool queueEmpty = fHead.load(std::memory_order_acquire) == fTail.load();
      if (fEnding.load()) {
        // The program gets kExitGrace from the end's request to take what is queued and finish.
        if (!endingSince) endingSince = TClock::now();
        const auto waited = TClock::now() - *endingSince;
        if (waited > kExitGrace) fKill.store(true);
        if (fWav && (queueEmpty || fKill.load())) return;
        if (queueEmpty || fKill.load()) {
          CloseFd(fStdin);
          Advance(fHead.load());
          queueEmpty = true;
        }
        if (fPid > 0 && !termSent && (waited > kExitGrace || fTimedOut.load())) {
          ::kill(fPid, SIGTERM);
          termSent = true;
        }
        if (fPid > 0 && !killSent && waited > kExitGrace + kTermGrace) {
          ::kill(fPid, SIGKILL);
          killSent = true;
        }
      }
      if (!fWav && fStdout < 0 && fStderr < 0) return;  // the program has ended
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
      fds[n++] = {fWake, POLLIN, 0};
      fThreadIdle.store(true);
      const bool more = fHead.load() != fTail.load() && (fWav || fStdin >= 0);
      const int ready = more && inAt < 0 ? 0 : ::poll(fds, nfds_t(n), kIdlePollMs);
      fThreadIdle.store(false);
      if (ready < 0 && errno != EINTR) throw EOSError("poll", errno);
      if (ready <= 0) continue;
      if (fds[n - 1].revents & POLLIN) {
        uint64_t v;
        [[maybe_unused]] auto r = ::read(fWake, &v, sizeof v);
      }
      if (outAt >= 0 && fds[outAt].revents) ReadPipe(fStdout, false);
      if (errAt >= 0 && fds[errAt].revents) ReadPipe(fStderr, true);
      if (inAt >= 0 && (fds[inAt].revents & (POLLERR | POLLHUP))) {  // the program closed its input
        CloseFd(fStdin);
        Advance(fHead.load());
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
  const QWORD fLimit;
  const ENCODEPROC fProc;
  void* const fProcUser;
  HENCODE fHandle = 0;
  std::atomic<HDSP> fDsp{0};
  std::weak_ptr<audio::TChannel> fChannelObject;
  std::string fCommand;

  // The queue: the tap alone writes at fHead, the encoder's thread alone reads at fTail (byte counts).
  std::unique_ptr<uint8_t[]> fRing;
  size_t fCapacity = 0;
  alignas(64) std::atomic<uint64_t> fHead{0};
  alignas(64) std::atomic<uint64_t> fTail{0};

  std::atomic<bool> fPaused{false};
  std::atomic<bool> fEnding{false};  // no more data is taken; what is queued is written, then the end
  std::atomic<bool> fEnded{false};
  std::atomic<bool> fKill{false};    // end without writing what is queued
  std::atomic<bool> fTimedOut{false};
  std::atomic<bool> fThreadIdle{false};
  std::atomic<bool> fWriterWaiting{false};
  std::atomic<bool> fDropping{false};
  std::atomic<QWORD> fCountIn{0}, fCountOut{0}, fDropped{0};
  bool fInEpisode = false;
  QWORD fEpisodeStart = 0, fDroppedSeen = 0;
  bool fChannelFreed = false;

  std::mutex fRoomLock;
  std::condition_variable fRoomCv;

  std::mutex fNotifyLock;
  ENCODENOTIFYPROC fNotify = nullptr;
  void* fNotifyUser = nullptr;

  std::mutex fStatusLock;
  int fExitStatus = -1;
  std::string fErrorTail, fStderrTail;

  pid_t fPid = -1;
  int fStdin = -1, fStdout = -1, fStderr = -1, fWake = -1;
  std::optional<audio::TWavFileWriter> fWav;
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

HENCODE BASS_Encode_StartArgs(DWORD handle, const std::vector<std::string>& args, DWORD flags, ENCODEPROC proc,
                              void* user, QWORD limit) {
  auto channel = audio::FindChannel(handle);
  if (!channel) return 0;
  const BASS_CHANNELINFO info = channel->Info();
  if ((flags & BASS_ENCODE_PCM) && info.chans > 16) {
    audio::SetError(beFormat);
    return 0;
  }
  auto encoder = std::make_shared<TEncoder>(handle, info, flags, limit, proc, user);
  if (!encoder->Open(args)) return 0;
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
  encoder->Begin(h, channel);
  audio::SetError(beOK);
  return h;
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
