// Error texts and checks, flag conversions, speaker pairs and the stream file procedures.
#include "platform/audio/bass_tools.h"

#include "classes/stream.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

// Joins the audio library to the rest of the engine. A failed library call becomes an EBassAudio:
// BassCheck hands over to RaiseBassError, which reads the thread's last error code and looks its
// text up in a table. The stream procedures let the library read from an IStream through plain
// function pointers and turn exceptions into return values. The remaining functions turn option
// sets, speaker pairs and channel numbers into flag bits or names.
struct TErrorText {
  int code;
  const char* text;
};

// The codes have gaps, so the table is searched, not indexed; the order of the entries does not
// matter.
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

QWORD StreamLength(void* user) {
  try {
    int64_t size = static_cast<IStream*>(user)->GetSize();
    return size > 0 ? QWORD(size) : 0;
  } catch (...) {
    // A size that cannot be had counts as 0, since exceptions stop here and do not pass into the
    // library.
    return 0;
  }
}

DWORD StreamRead(void* buffer, DWORD length, void* user) {
  try {
    // Read takes a signed 32-bit count: 0x80000000 would turn negative, so larger requests are cut
    // to 0x7FFFFFFF and give a short read.
    int32_t count = length > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(length);
    int32_t got = static_cast<IStream*>(user)->Read(buffer, count);
    return got > 0 ? DWORD(got) : 0;
  } catch (...) {
    return 0xFFFFFFFF;  // the channel ends with an error instead of taking this for the end
  }
}

bool StreamSeek(QWORD offset, void* user) {
  try {
    return QWORD(static_cast<IStream*>(user)->Seek(int64_t(offset), soBeginning)) == offset;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The header's extern declaration gives this const object external linkage; without it other units
// could not link to it.
const BASS_FILEPROCS StreamFileProcs = {&StreamClose, &StreamLength, &StreamRead, &StreamSeek};

std::string BassErrorText(int code) {
  for (const TErrorText& e : kErrorTexts) {
    if (e.code == code) return Format("%s (BASS error %d)", e.text, code);
  }
  return Format("BASS error %d", code);
}

void RaiseBassError(const std::string& operation) {
  // The code is read here, so the call must come from the thread of the failed operation, before
  // another library call changes it.
  throw EBassAudio(Format("%s: %s", operation.c_str(), BassErrorText(BASS_ErrorGetCode()).c_str()));
}

void BassCheck(const std::string& operation, bool ok) {
  if (!ok) RaiseBassError(operation);
}

DWORD BassOptionsToCreateFlags(TBassOptions options) {
  DWORD flags = 0;
  // boPitching and boCacheRemoteFiles have no create flag here and are passed over.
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
    // Pair 5 gives 2 * 5 - 1 = 9 and 2 * 5 = 10, so "9/10".
    default: return Format("%d/%d", 2 * pair - 1, 2 * pair);
  }
}

DWORD ChannelMask(int channel) {
  if (channel < 1 || channel > 32) throw ERangeError(Format("Channel %d out of range", channel));
  // Channel 1 gives bit 0 and channel 32 gives bit 31 (0x80000000).
  return DWORD(1) << (channel - 1);
}

}  // namespace tarvok
