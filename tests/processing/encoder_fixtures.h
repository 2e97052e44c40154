// What the tests of encoder connections and of the streaming encoder share: the test kind of
// connection (it counts its starts and stops and logs what reaches it), a capture of what a channel
// delivers, and Goertzel's measure of one frequency.
#pragma once

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/bass.h"
#include "processing/encoder_connection.h"

namespace tarvok::test {

// "connect A", "disconnect A", "title A x", "item A 2", in order.
inline std::vector<std::string> gConnectionLog;

class TTestConnection : public TBaseEncoderConnection {
  TARVOK_CLASS_ATTRIBUTES(TTestConnection, ClassIDAttribute("TestConnection"), ClassDescriptionAttribute("Test connection"))
  TARVOK_SERIALIZABLE(TTestConnection, TBaseEncoderConnection)
 public:
  using TBaseEncoderConnection::TBaseEncoderConnection;
  int Connects = 0, Disconnects = 0;
  void ForceChannels(int32_t iCount) { fForcedChannelCount = iCount; }
  void SetStreamTitle(const std::string& iTitle, bool) override { gConnectionLog.push_back("title " + GetCaption() + " " + iTitle); }
  void ReportConnected() { SetState(ecsConnected); }
  void ReportListeners(int32_t iCount) { SetListeners(iCount); }

 protected:
  void DoConnect() override {
    ++Connects;
    gConnectionLog.push_back("connect " + GetCaption());
  }
  void DoDisconnect() override {
    ++Disconnects;
    gConnectionLog.push_back("disconnect " + GetCaption());
  }
  void DoItemStarted(const TRef<IPlaylistItem>&, uint8_t iRegion, const TRef<IUpcomingItems>&) override {
    gConnectionLog.push_back("item " + GetCaption() + " " + std::to_string(iRegion));
  }
};

// Collects what a channel delivers (a DSP after everything else of it).
struct TCapture {
  std::mutex Lock;
  std::vector<float> Samples;
  static void Proc(HDSP, DWORD, void* buffer, DWORD length, void* user) {
    auto* c = static_cast<TCapture*>(user);
    std::lock_guard guard(c->Lock);
    const float* f = static_cast<const float*>(buffer);
    c->Samples.insert(c->Samples.end(), f, f + length / 4);
  }
  std::vector<float> Take() {
    std::lock_guard guard(Lock);
    return std::exchange(Samples, {});
  }
};

// The power of one frequency in channel iChannel of interleaved samples (Goertzel), normalised so
// that a sine of amplitude a gives about a * a / 4.
inline double Goertzel(const std::vector<float>& iSamples, int iChans, int iChannel, double iHz, double iRate = 44100) {
  const size_t n = iSamples.size() / size_t(iChans);
  if (n == 0) return 0;
  const double k = 2 * std::cos(2 * M_PI * iHz / iRate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = iSamples[i * size_t(iChans) + size_t(iChannel)] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return power / (double(n) * double(n));
}

}  // namespace tarvok::test
