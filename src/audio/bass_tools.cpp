// Error texts and checks, flag conversions, speaker pairs and the stream file procedures.
#include "audio/bass_tools.h"

#include <algorithm>
#include <cmath>

#include "classes/stream.h"
#include "classes/text_functions.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

struct TErrorText {
  int code;
  const char* text;
};

// The codes have gaps, so the table is searched by value and not indexed. The first match wins, so
// a second entry with the same code would have no effect.
constexpr TErrorText kErrorTexts[] = {
    {1, "memory error"},
    {2, "can't open the file"},
    {3, "can't find a free sound driver"},
    {4, "the sample buffer was lost"},
    {5, "invalid handle"},
    {6, "unsupported sample format"},
    {7, "invalid position"},
    {8, "BASS_Init has not been successfully called"},
    {9, "BASS_Start has not been successfully called"},
    {14, "already initialized/paused/whatever"},
    {18, "can't get a free channel"},
    {19, "an illegal type was specified"},
    {20, "an illegal parameter was specified"},
    {21, "no 3D support"},
    {22, "no EAX support"},
    {23, "illegal device number"},
    {24, "not playing"},
    {25, "illegal sample rate"},
    {27, "the stream is not a file stream"},
    {29, "no hardware voices available"},
    {31, "the MOD music has no sequence data"},
    {32, "no internet connection could be opened"},
    {33, "couldn't create the file"},
    {34, "effects are not enabled"},
    {37, "requested data is not available"},
    {38, "the channel is a \"decoding channel\""},
    {39, "a sufficient DirectX version is not installed"},
    {40, "connection timedout"},
    {41, "unsupported file format"},
    {42, "unavailable speaker"},
    {43, "invalid BASS version (used by add-ons)"},
    {44, "codec is not available/supported"},
    {45, "the channel/file has ended"},
    {2000, "ACM codec selection cancelled"},
    {2100, "access denied (invalid password)"},
    {4000, "Not a decoding channel"},
    {4001, "BPM/Beat detection is in use"},
};

void StreamClose(void*) {}

// A negative size becomes 0, because the cast to QWORD would turn it into a huge length.
// Exceptions end here, as in the read and seek procedures, since the library calls these through
// plain function pointers.
QWORD StreamLength(void* user) {
  try {
    int64_t size = static_cast<IStream*>(user)->GetSize();
    return size > 0 ? QWORD(size) : 0;
  } catch (...) {
    return 0;
  }
}

DWORD StreamRead(void* buffer, DWORD length, void* user) {
  try {
    // Read takes a signed 32-bit count, so a length from 0x80000000 up would turn negative.
    // Capping it just makes the read shorter.
    int32_t count = length > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(length);
    int32_t got = static_cast<IStream*>(user)->Read(buffer, count);
    // A negative result must not reach the cast: -1 would become 0xFFFFFFFF, the value that
    // reports a failed read below.
    return got > 0 ? DWORD(got) : 0;
  } catch (...) {
    return 0xFFFFFFFF;  // the channel ends with an error instead of taking this for the end
  }
}

bool StreamSeek(QWORD offset, void* user) {
  try {
    // Comparing the position reached with the one asked for turns a stream that stops short into a
    // failed seek.
    return QWORD(static_cast<IStream*>(user)->Seek(int64_t(offset), soBeginning)) == offset;
  } catch (...) {
    return false;
  }
}

}  // namespace

const BASS_FILEPROCS StreamFileProcs = {&StreamClose, &StreamLength, &StreamRead, &StreamSeek};

std::string BassErrorText(int code) {
  for (const TErrorText& e : kErrorTexts) {
    if (e.code == code) return Format("%s (BASS error %d)", e.text, code);
  }
  return Format("BASS error %d", code);
}

// The error code is fetched here, so call this on the failing thread before another library call
// can replace the code.
void RaiseBassError(const std::string& operation) {
  throw EBassAudio(Format("%s: %s", operation.c_str(), BassErrorText(BASS_ErrorGetCode()).c_str()));
}

void BassCheck(const std::string& operation, bool ok) {
  if (!ok) RaiseBassError(operation);
}

// boPitching and boCacheRemoteFiles have no creation flag and are ignored. For example, options 10
// (bits 1 and 3) give both flags.
DWORD BassOptionsToCreateFlags(TBassOptions options) {
  DWORD flags = 0;
  if (options & OptionBit(boStreamPrescan)) flags |= BASS_STREAM_PRESCAN;
  if (options & OptionBit(boAsyncFileReading)) flags |= BASS_ASYNCFILE;
  return flags;
}

DWORD DeviceOptionsToSampleFlags(TBassNativePlaybackDeviceOptions options) {
  DWORD flags = 0;
  if (options & OptionBit(bnpdoSampleSoftware)) flags |= BASS_SAMPLE_SOFTWARE;
  if (options & OptionBit(bnpdoSampleFloat)) flags |= BASS_SAMPLE_FLOAT;
  return flags;
}

DWORD SpeakerFlags(uint8_t pair) {
  if (pair >= 128) throw ERangeError(Format("Speaker pair %d out of range", pair));
  return BASS_SPEAKER_N(pair);
}

std::string SpeakerPairName(int pair) {
  switch (pair) {
    case 0: return "default";
    case 1: return "front (1/2)";
    case 2: return "rear (3/4)";
    case 3: return "sub/center (5/6)";
    // Pair n covers channels 2n - 1 and 2n, so pair 4 gives "7/8".
    default: return Format("%d/%d", 2 * pair - 1, 2 * pair);
  }
}

DWORD ChannelMask(int channel) {
  if (channel < 1 || channel > 32) throw ERangeError(Format("Channel %d out of range", channel));
  return DWORD(1) << (channel - 1);
}

namespace {

// Downmix gains (the exact single-precision values of the routing table).
constexpr float s1 = 0.41421357f;  // sqrt(2) - 1
constexpr float s2 = 0.58578646f;  // 2 - sqrt(2)
// h1 is half of s1 and h2 half of s2; d1 is twice s1. Change them together, or the mono and stereo
// tables stop agreeing.
constexpr float h1 = 0.20710678f;
constexpr float h2 = 0.29289323f;
constexpr float d1 = 0.82842714f;

// Rows of the downmixes to mono (index: sources) and to stereo.
constexpr float kToMono[9][8] = {
    {},
    {},
    {0.5f, 0.5f},
    {s1, s1, s2},
    {s1, s1, h2, h2},
    {h2, h2, s1, h1, h1},
    {h2, h2, s1, s2, h1, h1},
    {h2, h2, s1, s2, h1, h1, 0},
    {h2, h2, s1, s2, h1, h1, 0, 0},
};
// Indexed by source count, output row, then source. From three sources up, each mono row above is
// the mean of the two rows here: with four sources, (s2 + 0) / 2 = h2 for the third. Rows add up
// to about 1.41, or 2.0 from six sources up, so equal full-scale inputs exceed 1.0. The seventh
// and eighth sources have gain 0 and are dropped.
constexpr float kToStereo[9][2][8] = {
    {},
    {},
    {},
    {{d1, 0, s2}, {0, d1, s2}},
    {{d1, 0, s2, 0}, {0, d1, 0, s2}},
    {{s2, 0, s1, s1, 0}, {0, s2, s1, 0, s1}},
    {{s2, 0, s1, s2, s1, 0}, {0, s2, s1, s2, 0, s1}},
    {{s2, 0, s1, s2, s1, 0, 0}, {0, s2, s1, s2, 0, s1, 0}},
    {{s2, 0, s1, s2, s1, 0, 0, 0}, {0, s2, s1, s2, 0, s1, 0, 0}},
};

}  // namespace

void BuildChannelMatrix(int inChans, int outChans, int offset, TFloatArray& matrix) {
  std::fill(matrix.begin(), matrix.end(), 0.0f);
  // The sum is done in 64 bits so that large counts cannot wrap and pass the check. The matrix is
  // already zeroed when this raises.
  if (inChans <= 0 || outChans <= 0 || offset < 0 ||
      int64_t(offset) + int64_t(inChans) * outChans > int64_t(matrix.size()))
    throw ERangeError(Format("Channel matrix of %d x %d at entry %d does not fit into %d entries", outChans, inChans,
                             offset, int(matrix.size())));
  // Rows are outputs and columns are sources. With 6 sources and offset 12, row 1, column 2 is
  // entry 12 + 6 + 2 = 20.
  auto set = [&](int row, int col, float v) { matrix[size_t(offset + row * inChans + col)] = v; };
  if (inChans == outChans) {
    for (int i = 0; i < inChans; ++i) set(i, i, 1.0f);
  } else if (inChans > outChans) {
    // The limit of 8 sources keeps the index inside the gain tables, whose last row is 8.
    if (outChans == 1 && inChans <= 8) {
      for (int c = 0; c < inChans; ++c) set(0, c, kToMono[inChans][c]);
    } else if (outChans == 2 && inChans >= 3 && inChans <= 8) {
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < inChans; ++c) set(r, c, kToStereo[inChans][r][c]);
    } else {
      // Without a table the first outChans sources pass straight through and the rest are dropped,
      // as in 6 to 4.
      for (int j = 0; j < outChans; ++j) set(j, j, 1.0f);
    }
  } else if (inChans == 1 && (outChans <= 4 || outChans == 6 || outChans == 8)) {
    // Mono feeds every output; eight outputs get it on every row like six do.
    for (int j = 0; j < outChans; ++j) set(j, 0, 1.0f);
  } else if (inChans == 2 && outChans == 4) {
    set(0, 0, 1.0f);
    set(2, 0, 1.0f);
    set(1, 1, 1.0f);
    set(3, 1, 1.0f);
  } else if (inChans == 2 && (outChans == 6 || outChans == 8)) {
    set(0, 0, 1.0f);
    set(4, 0, 1.0f);
    set(1, 1, 1.0f);
    set(5, 1, 1.0f);
  } else {
    // Each source goes to the output of the same number and the remaining outputs stay silent, as
    // with 3 sources on 6 outputs.
    for (int j = 0; j < inChans; ++j) set(j, j, 1.0f);
  }
}

// The matrix covers the whole mixer, but its gains are filled in only together with
// BASS_MIXER_MATRIX. With the other results it stays all zero, so applying it then would silence
// the source.
void GetMixerMatrix(IBassMixer& mixer, DWORD channel, int region, TFloatArray& matrix, DWORD& flags) {
  matrix.clear();
  BASS_CHANNELINFO info;
  BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(channel, &info));
  const int s = int(info.chans);
  const int m = mixer.GetChannelCount();
  const int r = mixer.GetRegionCount();
  if (r <= 0) throw ERangeError("Mixer without regions");
  const int c = m / r;
  matrix.assign(size_t(s) * size_t(m), 0.0f);
  // This is the region's first entry: regions before it times sources times channels per region.
  // For a stereo source on 8 channels in 2 regions, region 1 starts at 1 x 2 x 4 = 8 of 16
  // entries.
  const int offset = region * s * c;
  if (region >= r || region < 0) return;
  if (c == s && offset == 0) {
    flags = 0;
  } else if (c < s && c <= 2 && offset == 0) {
    flags = BASS_MIXER_DOWNMIX;
  } else {
    flags = BASS_MIXER_MATRIX;
    BuildChannelMatrix(s, c, offset, matrix);
  }
}

DWORD CreateSubMixer(DWORD parent, int offset, int count) {
  BASS_CHANNELINFO info;
  BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(parent, &info));
  if (count <= 0 || count > int(info.chans))
    throw EAssertionFailed(Format("Sub-mixer of %d channels on a mixer of %d channels", count, int(info.chans)));
  // Checked before anything is made, so that a bad range leaves no half-added mixer behind.
  if (offset < 0 || offset + count > int(info.chans))
    throw ERangeError(Format("Sub-mixer channels %d to %d beyond the mixer's %d channels", offset + 1, offset + count,
                             int(info.chans)));
  // The sub-mixer decodes because the parent pulls its data, and BASS_MIXER_NONSTOP keeps it
  // running while it has no sources. The caller owns the returned handle.
  HSTREAM sub = BASS_Mixer_StreamCreate(info.freq, DWORD(count), BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
  BassCheck("BASS_Mixer_StreamCreate", sub != 0);
  try {
    // It is added paused so that the parent cannot mix it with a default routing before the matrix
    // is set.
    BassCheck("BASS_Mixer_StreamAddChannel", BASS_Mixer_StreamAddChannel(parent, sub, BASS_MIXER_MATRIX | BASS_MIXER_PAUSE));
    TFloatArray matrix(size_t(info.chans) * size_t(count), 0.0f);
    // Rows are parent channels and columns sub-mixer channels. With offset 2 and count 2, entries
    // 4 and 7 are set, feeding the parent's third and fourth channels.
    for (int i = 0; i < count; ++i) matrix[size_t((offset + i) * count + i)] = 1.0f;
    BassCheck("BASS_Mixer_ChannelSetMatrix", BASS_Mixer_ChannelSetMatrix(sub, matrix));
    BASS_Mixer_ChannelFlags(sub, 0, BASS_MIXER_PAUSE);
  } catch (...) {
    // The exception already holds its error text, so freeing the stream here cannot change the
    // code it reports.
    BASS_StreamFree(sub);
    throw;
  }
  return sub;
}

std::atomic<bool> LevelReadingSuspended{false};

// The buffer must hold interleaved float samples. The channel and frame counters live in the data,
// so a window may span several calls. In stereo with a window of 441 frames, peaks are published
// after 882 samples.
void LevelDSPProc(HDSP, DWORD, void* buffer, DWORD length, void* user) {
  auto* d = static_cast<TBassLevelData*>(user);
  if (d->ChannelCount <= 0) return;
  const auto* samples = static_cast<const float*>(buffer);
  const DWORD count = length / sizeof(float);
  for (DWORD i = 0; i < count; ++i) {
    float& peak = d->TempLevels[size_t(d->NextChannel)];
    peak = std::max(peak, std::fabs(samples[i]));
    if (++d->NextChannel < d->ChannelCount) continue;
    d->NextChannel = 0;
    if (++d->CurSample < d->WindowSize) continue;
    d->CurSample = 0;
    for (int32_t c = 0; c < d->ChannelCount; ++c) {
      // Relaxed order suffices because each level stands alone; a reader may see channels from two
      // neighbouring windows.
      d->Levels[size_t(c)].store(d->TempLevels[size_t(c)], std::memory_order_relaxed);
      d->TempLevels[size_t(c)] = 0;
    }
  }
}

// The state is completed before the DSP is set, since the procedure may run on another thread at
// once. It keeps the address of data, which must therefore neither move nor go away while the DSP
// is attached.
void AttachLevelDSP(DWORD channel, TBassLevelData& data, int priority) {
  BASS_CHANNELINFO info;
  BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(channel, &info));
  data.ChannelCount = int32_t(info.chans);
  data.WindowSize = int32_t(info.freq / 100);
  data.Levels = std::vector<std::atomic<float>>(info.chans);
  data.TempLevels.assign(info.chans, 0.0f);
  data.CurSample = 0;
  data.NextChannel = 0;
  data.DSP = BASS_ChannelSetDSP(channel, &LevelDSPProc, &data, priority);
}

// The entries are atomic but the vector is not, so this must not overlap AttachLevelDSP on the
// same data.
TLevelArray ReadLevels(const TBassLevelData& data) {
  TLevelArray out(data.Levels.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = data.Levels[i].load(std::memory_order_relaxed);
  return out;
}

bool GetChannelLevels(DWORD channel, bool mixed, TLevelArray& levels, float volumeDB) {
  if (LevelReadingSuspended.load()) return false;
  // A mixer source is asked through the mixer, because BASS_ChannelGetLevel on a decoding channel
  // would consume its data.
  const DWORD level = mixed ? BASS_Mixer_ChannelGetLevel(channel) : BASS_ChannelGetLevel(channel);
  if (level == 0xFFFFFFFF) return false;
  const float gain = DBToGain(volumeDB);
  levels.assign(2, 0.0f);
  // The low word is the left level and the high word the right. On false, levels keeps its old
  // contents.
  levels[0] = gain * (float(level & 0xFFFF) / 32767.0f);
  levels[1] = gain * (float(level >> 16) / 32767.0f);
  return true;
}

}  // namespace tarvok
