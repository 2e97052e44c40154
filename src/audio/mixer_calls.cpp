// The handle functions of mixers: BASS_Mixer_* over the mixing core's control calls, with the
// handle checks, byte-to-frame conversions and error codes of the call layer.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/bass.h"
#include "audio/channel.h"
#include "audio/mixer.h"
#include "audio/mixer_core.h"

namespace tarvok {

using audio::FindChannel;
using audio::SetError;

namespace {

// The source channel and its mixer for a mixer call on a source handle.
template <class F>
auto OnSource(DWORD handle, F&& f, decltype(f(std::declval<audio::TMixerChannel&>())) failed) {
  // The two shared pointers hold the source and its mixer alive while f runs. If either lookup
  // finds nothing, f is not called and the caller gets failed, whose type is f's own result type.
  auto ch = FindChannel(handle);
  if (!ch) return failed;
  auto mixer = audio::MixerOf(ch);
  if (!mixer) return failed;
  return f(*mixer);
}

}  // namespace

HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags) {
  if (freq == 0 || freq > 384000) {
    SetError(beFrequency);
    return 0;
  }
  if (chans == 0 || chans > audio::kMaxMixerChans) {
    SetError(beFormat);
    return 0;
  }
  // Started before the mixer is registered, so that the handle is not out before the thread is.
  audio::StartSyncThread();
  // The decode flag is added whatever the caller passed, so a mixer made here is pulled for its
  // data.
  HSTREAM h = audio::RegisterChannel(audio::NewMixer(freq, chans, flags | BASS_STREAM_DECODE));
  SetError(beOK);
  return h;
}

bool BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags) {
  return BASS_Mixer_StreamAddChannelEx(handle, channel, flags, 0, 0);
}

bool BASS_Mixer_StreamAddChannelEx(HSTREAM handle, DWORD channel, DWORD flags, QWORD start, QWORD length) {
  // The cast gives null both for an unknown handle and for a channel that is not a mixer, so both
  // end as beHandle.
  auto mixer = std::dynamic_pointer_cast<audio::TMixerChannel>(FindChannel(handle));
  if (!mixer) {
    SetError(beHandle);
    return false;
  }
  auto ch = FindChannel(channel);
  if (!ch) return false;
  // start and length count bytes in the mixer's format, not the source's. Each may be at most half
  // of INT64_MAX in frames, so that their sum still fits an int64_t.
  const QWORD fb = mixer->FrameBytes();
  if (start / fb > QWORD(INT64_MAX / 2) || length / fb > QWORD(INT64_MAX / 2)) {
    SetError(beIllegalParam);
    return false;
  }
  // The division drops a partial frame: with 8-byte frames a start of 20 bytes becomes frame 2.
  return mixer->AddSource(ch, flags, int64_t(start / fb), int64_t(length / fb));
}

bool BASS_Mixer_ChannelRemove(DWORD handle) {
  return OnSource(handle, [&](audio::TMixerChannel& m) { return m.RemoveSource(handle); }, false);
}

DWORD BASS_Mixer_ChannelFlags(DWORD handle, DWORD flags, DWORD mask) {
  return OnSource(handle, [&](audio::TMixerChannel& m) { return m.SourceFlags(handle, flags, mask); }, DWORD(0xFFFFFFFF));
}

bool BASS_Mixer_ChannelSetMatrix(DWORD handle, const std::vector<float>& matrix) {
  return OnSource(handle, [&](audio::TMixerChannel& m) { return m.SetMatrix(handle, matrix); }, false);
}

QWORD BASS_Mixer_ChannelGetPosition(DWORD handle, DWORD mode) {
  // The mode is checked before the handle, so an unsupported mode gives beNotAvailable even for a
  // bad handle.
  if (mode != BASS_POS_BYTE) {
    SetError(beNotAvailable);
    return ~QWORD(0);
  }
  auto ch = FindChannel(handle);
  if (!ch) return ~QWORD(0);
  // Positions are in bytes of the source's own data format, which may differ from the mixer's.
  const QWORD fb = audio::DataFrameBytes(*ch);
  return OnSource(
      handle,
      [&](audio::TMixerChannel& m) {
        int64_t pos = m.SourcePosition(handle);
        // The core's -1 has to become the all-ones failure value before the multiplication, which
        // would turn it into a meaningless position.
        return pos < 0 ? ~QWORD(0) : QWORD(pos) * fb;
      },
      ~QWORD(0));
}

bool BASS_Mixer_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
  auto ch = FindChannel(handle);
  if (!ch) return false;
  // The limit on pos keeps the cast to int64_t below from going negative. When both mode and
  // position are bad, the mode decides the error.
  if (mode != BASS_POS_BYTE || pos > QWORD(INT64_MAX)) {
    SetError(mode != BASS_POS_BYTE ? beNotAvailable : bePosition);
    return false;
  }
  const int64_t frame = int64_t(pos / audio::DataFrameBytes(*ch));
  return OnSource(handle, [&](audio::TMixerChannel& m) { return m.SetSourcePosition(handle, frame); }, false);
}

bool BASS_Mixer_ChannelSetEnvelope(DWORD handle, DWORD type, const BASS_MIXER_NODE* nodes, DWORD count) {
  // An unknown handle skips this branch and fails in OnSource, so the type error is reported only
  // for a channel that exists.
  if (FindChannel(handle) && type != BASS_MIXER_ENV_VOL) {
    SetError(beIllegalType);
    return false;
  }
  return OnSource(handle, [&](audio::TMixerChannel& m) { return m.SetEnvelope(handle, nodes, count); }, false);
}

bool BASS_Mixer_ChannelSetEnvelopePos(DWORD handle, DWORD type, QWORD pos) {
  if (FindChannel(handle) && type != BASS_MIXER_ENV_VOL) {
    SetError(beIllegalType);
    return false;
  }
  return OnSource(
      handle,
      [&](audio::TMixerChannel& m) {
        // This position is converted with the mixer's frame size, which is known only once
        // OnSource has found the mixer; hence the check sits inside the lambda.
        if (pos / m.FrameBytes() > QWORD(INT64_MAX)) {
          SetError(bePosition);
          return false;
        }
        return m.SetEnvelopePos(handle, int64_t(pos / m.FrameBytes()));
      },
      false);
}

DWORD BASS_Mixer_ChannelGetLevel(DWORD handle) {
  return OnSource(handle, [&](audio::TMixerChannel& m) { return m.SourceLevel(handle); }, DWORD(0xFFFFFFFF));
}

HSYNC BASS_Mixer_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC proc, void* user) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  int64_t frame = 0;
  // MIXTIME and ONETIME only modify a sync, so they are masked off before the type is compared.
  // Only a position sync uses param, as source bytes turned into frames; other types pass frame 0,
  // and a position too large for an int64_t passes -1.
  if ((type & ~(BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME)) == BASS_SYNC_POS)
    frame = param > QWORD(INT64_MAX) ? -1 : int64_t(param / audio::DataFrameBytes(*ch));
  return OnSource(handle, [&](audio::TMixerChannel& m) { return m.SetSourceSync(handle, type, frame, proc, user); }, HSYNC(0));
}

bool BASS_Mixer_ChannelRemoveSync(DWORD handle, HSYNC sync) {
  bool ok = OnSource(handle, [&](audio::TMixerChannel& m) { return m.RemoveSourceSync(handle, sync); }, false);
  // The wait comes after the removal and outside the mixer call; a failed removal returns without
  // waiting.
  if (ok) audio::WaitForRunningDelivery();
  return ok;
}

}  // namespace tarvok
