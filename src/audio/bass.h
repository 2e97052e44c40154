// The operations of our audio layer under the names the audio engine calls: handles and error codes,
// decoding channels over files, memory, user file procedures and URLs, positions, tags and syncs.
//
// Model (binding for every channel kind that joins later):
// - A channel is a 32-bit handle, never 0, never reused while the process runs. Every call sets the
//   calling thread's error code (BASS_ErrorGetCode); 0 after success.
// - Channels are pulled: BASS_ChannelGetData delivers interleaved 32-bit float frames at the
//   channel's own rate and channel count (16-bit ones for the push and procedure streams made
//   without BASS_SAMPLE_FLOAT and their splits). Nothing plays in real time here.
// - Byte positions and lengths are frames x channels x 4 (x 2 for a 16-bit channel). Positions are
//   exact frame counts: a seek
//   to frame N delivers what decoding from the start and dropping N frames delivers (bit-exact for
//   PCM and lossless codecs, within the codec's noise for lossy ones).
// - Syncs run on the thread that pulls the channel, at the exact frame they are set for (the pull is
//   split there), with the channel held; a sync may set the channel's position.
// - Syncs without BASS_SYNC_MIXTIME are delivered: when they fall due on a mixing thread (a mixer or a
//   mixer's source is pulled) or on a mixer, the call goes through a bounded lock-free queue to the
//   layer's sync thread; elsewhere they run at once like mix-time syncs. Mix-time syncs on a mixing
//   thread must be cheap: no blocking, no allocation; whatever they start elsewhere they post.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvok {

using DWORD = uint32_t;
using QWORD = uint64_t;
using HSTREAM = DWORD;
using HSYNC = DWORD;
using HDSP = DWORD;
using HFX = DWORD;

// Creation and sample flags.
inline constexpr DWORD BASS_SAMPLE_8BITS = 1;
inline constexpr DWORD BASS_SAMPLE_SOFTWARE = 0x10;
inline constexpr DWORD BASS_SAMPLE_FLOAT = 0x100;
inline constexpr DWORD BASS_STREAM_PRESCAN = 0x20000;
inline constexpr DWORD BASS_STREAM_AUTOFREE = 0x40000;
inline constexpr DWORD BASS_STREAM_DECODE = 0x200000;
inline constexpr DWORD BASS_ASYNCFILE = 0x40000000;  // accepted; reading ahead is the caller's worker's job
inline constexpr DWORD BASS_UNICODE = 0x80000000;  // accepted; names are UTF-8 on this system
// Speaker flags of a played channel (devices.h): pair n of the output (1 front, 2 rear, 3 centre/LFE,
// n the channels 2n-1/2n); 0 the default, channel for channel. Any of them in the mask of
// BASS_ChannelFlags selects all speaker bits.
constexpr DWORD BASS_SPEAKER_N(DWORD pair) { return pair << 24; }
inline constexpr DWORD BASS_SPEAKER_FRONT = BASS_SPEAKER_N(1);
inline constexpr DWORD BASS_SPEAKER_REAR = BASS_SPEAKER_N(2);
inline constexpr DWORD BASS_SPEAKER_CENLFE = BASS_SPEAKER_N(3);
inline constexpr DWORD BASS_SPEAKER_MASK = 0x7F000000;

// Mixer, tempo and effect values (used by the mixer and effect channels).
inline constexpr DWORD BASS_MIXER_END = 0x10000;
inline constexpr DWORD BASS_MIXER_NONSTOP = 0x20000;
inline constexpr DWORD BASS_MIXER_MATRIX = 0x10000;
inline constexpr DWORD BASS_MIXER_PAUSE = 0x20000;
inline constexpr DWORD BASS_MIXER_BUFFER = 0x2000;
inline constexpr DWORD BASS_MIXER_DOWNMIX = 0x400000;
inline constexpr DWORD BASS_MIXER_ENV_VOL = 2;
inline constexpr DWORD BASS_FX_FREESOURCE = 0x10000;
inline constexpr DWORD BASS_ATTRIB_VOL = 2;
inline constexpr DWORD BASS_ATTRIB_TEMPO = 0x10000;
inline constexpr DWORD BASS_ATTRIB_TEMPO_PITCH = 0x10001;
inline constexpr DWORD BASS_FX_BFX_VOLUME = 0x10003;
inline constexpr DWORD BASS_FX_BFX_ECHO3 = 0x1000C;
inline constexpr DWORD BASS_FX_BFX_VOLUME_ENV = 0x10012;
inline constexpr int BASS_BFX_CHANALL = -1;
inline constexpr DWORD BASS_CONFIG_SPLIT_BUFFER = 0x10610;

// Position modes.
inline constexpr DWORD BASS_POS_BYTE = 0;

// Sync types and flags.
inline constexpr DWORD BASS_SYNC_POS = 0;
inline constexpr DWORD BASS_SYNC_END = 2;
inline constexpr DWORD BASS_SYNC_META = 4;
inline constexpr DWORD BASS_SYNC_SLIDE = 5;
inline constexpr DWORD BASS_SYNC_DOWNLOAD = 7;
inline constexpr DWORD BASS_SYNC_MIXTIME = 0x40000000;
inline constexpr DWORD BASS_SYNC_ONETIME = 0x80000000;

// Channel states.
inline constexpr DWORD BASS_ACTIVE_STOPPED = 0;
inline constexpr DWORD BASS_ACTIVE_PLAYING = 1;
inline constexpr DWORD BASS_ACTIVE_PAUSED = 3;

// Tag kinds. OGG, MP4 and RIFF_INFO give zero-terminated "name=value" strings ended by an empty
// string; META gives the stream's "StreamTitle='...';" text; RIFF_BEXT the raw broadcast-wave
// chunk (at least 602 bytes); RIFF_DISP the display chunk's text.
inline constexpr DWORD BASS_TAG_OGG = 2;
inline constexpr DWORD BASS_TAG_META = 5;
inline constexpr DWORD BASS_TAG_MP4 = 7;
inline constexpr DWORD BASS_TAG_WMA = 8;
inline constexpr DWORD BASS_TAG_RIFF_INFO = 0x100;
inline constexpr DWORD BASS_TAG_RIFF_BEXT = 0x101;
inline constexpr DWORD BASS_TAG_RIFF_DISP = 0x103;

// File-procedure stream modes.
inline constexpr DWORD STREAMFILE_NOBUFFER = 0;
inline constexpr DWORD STREAMFILE_BUFFER = 1;

// Channel types (BASS_CHANNELINFO::ctype). Every WAV type has bit 0x40000; the low 16 bits of a
// WAV type are the file's format tag (1 PCM, 3 IEEE float).
inline constexpr DWORD BASS_CTYPE_UNKNOWN = 0x10000;
inline constexpr DWORD BASS_CTYPE_VORBIS = 0x10002;
inline constexpr DWORD BASS_CTYPE_MP1 = 0x10003;
inline constexpr DWORD BASS_CTYPE_MP2 = 0x10004;
inline constexpr DWORD BASS_CTYPE_MP3 = 0x10005;
inline constexpr DWORD BASS_CTYPE_WMA = 0x10300;
inline constexpr DWORD BASS_CTYPE_FLAC = 0x10900;
inline constexpr DWORD BASS_CTYPE_FLAC_OGG = 0x10901;
inline constexpr DWORD BASS_CTYPE_AAC = 0x10B00;
inline constexpr DWORD BASS_CTYPE_MP4 = 0x10B01;
inline constexpr DWORD BASS_CTYPE_OPUS = 0x11200;
inline constexpr DWORD BASS_CTYPE_WAV = 0x40000;

// Error codes; BassErrorText (bass_tools.h) gives their texts.
enum TBassErrorCode : int {
  beOK = 0,
  beMemory = 1,
  beFileOpen = 2,
  beDriver = 3,
  beBufferLost = 4,
  beHandle = 5,
  beFormat = 6,
  bePosition = 7,
  beInit = 8,
  beStart = 9,
  beAlready = 14,
  beNoChannel = 18,
  beIllegalType = 19,
  beIllegalParam = 20,
  beNo3D = 21,
  beNoEAX = 22,
  beDevice = 23,
  beNotPlaying = 24,
  beFrequency = 25,
  beNotFile = 27,
  beNoHardware = 29,
  beEmptyMusic = 31,
  beNoNet = 32,
  beCreate = 33,
  beNoFX = 34,
  beNotAvailable = 37,
  beDecodeChannel = 38,
  beDirectX = 39,
  beTimeout = 40,
  beFileFormat = 41,
  beSpeaker = 42,
  beVersion = 43,
  beCodec = 44,
  beEnded = 45,
  beUnknown = -1,  // also a read or decoding failure in the middle of a channel
};
inline constexpr int BASS_ERROR_FILEOPEN = beFileOpen;
inline constexpr int BASS_ERROR_ALREADY = beAlready;

struct BASS_CHANNELINFO {
  DWORD freq = 0;   // frames per second
  DWORD chans = 0;  // interleaved channels, in the order L R C LFE RL RR SL SR
  DWORD flags = 0;  // creation flags; BASS_SAMPLE_FLOAT is set unless the channel is 16-bit
  DWORD ctype = 0;  // BASS_CTYPE_...
};

// User file procedures. read returns the count read, 0 at the end of the data, or 0xFFFFFFFF when
// the data cannot be read (the channel then ends with error beUnknown). length returns 0 when the
// size is unknown. seek moves to an offset from the beginning and reports success.
using FILECLOSEPROC = void (*)(void* user);
using FILELENPROC = QWORD (*)(void* user);
using FILEREADPROC = DWORD (*)(void* buffer, DWORD length, void* user);
using FILESEEKPROC = bool (*)(QWORD offset, void* user);
struct BASS_FILEPROCS {
  FILECLOSEPROC close;
  FILELENPROC length;
  FILEREADPROC read;
  FILESEEKPROC seek;
};

// data: 0 for position and end syncs; for a metadata sync 0 as well (read the new text with
// BASS_ChannelGetTags BASS_TAG_META).
using SYNCPROC = void (*)(HSYNC handle, DWORD channel, DWORD data, void* user);
using DOWNLOADPROC = void (*)(const void* buffer, DWORD length, void* user);

// The calling thread's error code of its last call.
int BASS_ErrorGetCode();

// Opening. Decoding starts at frame 0. BASS_STREAM_PRESCAN reads the whole file's packets at open,
// which makes the length exact before the first pull. Errors: beFileOpen (missing or unreadable
// file), beFileFormat (no audio in a known format), beCodec (no decoder), beIllegalParam, beNoNet,
// beTimeout (URLs), beMemory.
// mem false: file is a zero-terminated UTF-8 path; offset and length (0 = to the end) cut out a part
// of the file. mem true: file points to length bytes that stay valid while the channel lives.
HSTREAM BASS_StreamCreateFile(bool mem, const void* file, QWORD offset, QWORD length, DWORD flags);
// procs are copied; user is passed to them. close is called when the channel is freed.
HSTREAM BASS_StreamCreateFileUser(DWORD system, DWORD flags, const BASS_FILEPROCS* procs, void* user);
// http, https and ftp URLs (FFmpeg's network input). offset must be 0 and proc null. The kept network
// settings apply: BASS_CONFIG_NET_TIMEOUT bounds the opening (beTimeout; default 5000 ms),
// BASS_CONFIG_NET_READTIMEOUT a read (default 15000 ms), BASS_CONFIG_NET_AGENT names the client, and
// https peers are verified (against BASS_CONFIG_NET_CAFILE when set). With BASS_CONFIG_NET_PLAYLIST 1
// a URL ending in .pls or .m3u leads to the first stream it lists, through at most 3 playlists
// (beFileFormat for a playlist without entries or one nested deeper, such as one naming itself).
HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, DOWNLOADPROC proc, void* user);
// Frees the channel with its syncs; a pull running on another thread finishes first.
bool BASS_StreamFree(HSTREAM handle);

bool BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);
// Pulls up to length bytes (whole frames) of float samples (16-bit ones from a 16-bit channel: they
// are narrowed here, so a mixer pulling the channel still mixes floats). Returns the bytes delivered, or
// 0xFFFFFFFF with beEnded once the channel has ended (beUnknown when it ended by a read failure).
// May block on file, network and decoding work: never call it from a real-time callback.
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
// Length in bytes; 0xFFFFFFFFFFFFFFFF with beNotAvailable when unknown (live streams). Without
// prescan it is the container's figure until the end is decoded, then the count delivered.
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);
QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode);
// Rounds down to a whole frame. Fails with bePosition past the length or backwards on a live stream.
bool BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
// Whole frames, rounded down; negative times give 0.
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
// BASS_ACTIVE_PLAYING until the channel has ended, then BASS_ACTIVE_STOPPED.
DWORD BASS_ChannelIsActive(DWORD handle);
// Sets the flags in mask to those in flags; returns the resulting flags (0xFFFFFFFF on error). A
// speaker flag in the mask stands for all speaker bits, so BASS_SPEAKER_FRONT as mask moves a
// channel to any pair.
DWORD BASS_ChannelFlags(DWORD handle, DWORD flags, DWORD mask);
// A pointer that stays valid while the channel lives (BASS_TAG_META: for its next few updates);
// null with beNotAvailable when the channel has no such tags.
const char* BASS_ChannelGetTags(DWORD handle, DWORD tags);
// type: BASS_SYNC_POS (param = byte position), BASS_SYNC_END, BASS_SYNC_META, BASS_SYNC_DOWNLOAD
// (the network input has been read to its end), each optionally with BASS_SYNC_MIXTIME (all syncs
// of pulled channels run at mix time) and BASS_SYNC_ONETIME. Returns 0 with beIllegalType.
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC proc, void* user);
bool BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);

// ---- Attributes, slides, levels, DSPs and effects --------------------------------------------------
//
// The volume attribute (0 = silent, 1 = unchanged; above 1 amplifies) is applied by the mixer that pulls
// the channel, at the mixer's exact frames: a slide begins at the first frame the mixer renders after
// the call (or exactly at the sync frame when called from a mix-time sync of that mixer or of the
// channel), runs linearly in gain over time milliseconds of the mixer's output, and fires the
// channel's BASS_SYNC_SLIDE syncs at its last frame. A channel pulled by no mixer keeps its samples.
bool BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
bool BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);
bool BASS_ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD time);
bool BASS_ChannelIsSliding(DWORD handle, DWORD attrib);
// The peak of the last complete 20 ms the channel delivered: left in the low word, right in the high
// word, each 0..32767 (mono: both the same). 0xFFFFFFFF with beNotPlaying before the first window.
// A channel made with BASS_STREAM_DECODE that is neither a mixer nor a mixer's source instead
// decodes its next 20 ms and gives their peak (0xFFFFFFFF with beEnded at its end): a measuring pass.
DWORD BASS_ChannelGetLevel(DWORD handle);

// DSPs and effects run on the delivered samples in the pulling thread, higher priority first;
// buffer holds length bytes of interleaved floats. They must not block or allocate.
using DSPPROC = void (*)(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user);
HDSP BASS_ChannelSetDSP(DWORD handle, DSPPROC proc, void* user, int priority);
bool BASS_ChannelRemoveDSP(DWORD handle, HDSP dsp);
// type: BASS_FX_BFX_VOLUME, BASS_FX_BFX_VOLUME_ENV, BASS_FX_BFX_ECHO3 or one of the types further
// below (0 with beIllegalType else).
// A new effect does nothing until its parameters are set.
HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority);
bool BASS_ChannelRemoveFX(DWORD handle, HFX fx);
// params points to the effect's structure below; beIllegalParam for values out of range.
bool BASS_FXSetParameters(HFX handle, const void* params);

// lChannel: 0 or BASS_BFX_CHANALL for all channels, else the mask of channels (bit 0 = first).
// Amplification: every sample times fVolume.
struct BASS_BFX_VOLUME {
  int lChannel;
  float fVolume;
};
// Envelope node: position in seconds, linear gain.
struct BASS_BFX_ENV_NODE {
  double pos;
  float val;
};
// Gain linear between nodes, the first node's value before it and the last node's after it.
// bFollow: positions follow the channel position (seeks included); else they count the frames
// processed since the parameters were set. No nodes: unity gain.
struct BASS_BFX_VOLUME_ENV {
  int lChannel;
  int lNodeCount;
  const BASS_BFX_ENV_NODE* pNodes;
  bool bFollow;
};
// Echo: out = dry x in + wet x (in fDelay seconds earlier); at most 60 s of delay.
struct BASS_BFX_ECHO3 {
  float fDryMix;
  float fWetMix;
  float fDelay;
  int lChannel;
};

// ---- Mixers ------------------------------------------------------------------------------------
//
// A mixer is a decoding channel (pulled with BASS_ChannelGetData) that pulls its sources block by
// block, converts each to its own rate (a resampler made when the source joins), routes it through
// the source's matrix, and scales it by the source's volume attribute and envelope. Every change is
// stamped with a mixer frame and the block is split there, so a render does not depend on the size
// of the pulls.
// Flags: BASS_MIXER_END ends the mixer once every source has ended; otherwise it never ends and gives
// silence without sources (BASS_MIXER_NONSTOP is the only behaviour there is).
// The mixer calls may be made from a mix-time sync of the mixer's own pull (a removed source leaves
// at the sync's frame; a handle freed there is freed by the service thread a moment later), except
// the two that allocate: adding a source and setting an envelope fail there with beNotAvailable. To
// start a source at an exact frame, add it ahead of time with a start delay (or paused). Sources
// that block in their pull (decoders reading files or the network) belong in mixers that are not
// pulled by a real-time callback (see mixer.h).
HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags);
// Source flags: BASS_MIXER_MATRIX (routed by its matrix; until one is set, the default routing of
// BuildChannelMatrix), BASS_MIXER_DOWNMIX (the default routing), BASS_MIXER_PAUSE, BASS_MIXER_BUFFER
// (its level can be read), BASS_STREAM_AUTOFREE (freed once it ended or its length was played). The
// source joins at the mixer's current position plus start (bytes of the mixer) and is cut after
// length bytes of the mixer (0 = never). beAlready when the channel is in a mixer.
bool BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags);
bool BASS_Mixer_StreamAddChannelEx(HSTREAM handle, DWORD channel, DWORD flags, QWORD start, QWORD length);
bool BASS_Mixer_ChannelRemove(DWORD handle);
DWORD BASS_Mixer_ChannelFlags(DWORD handle, DWORD flags, DWORD mask);
// One row per mixer channel with one entry per source channel (entry row x source channels + col);
// a matrix of another size is refused with beIllegalParam, a source without BASS_MIXER_MATRIX with
// beNotAvailable.
bool BASS_Mixer_ChannelSetMatrix(DWORD handle, const std::vector<float>& matrix);
// The source position (bytes of the source) that the mixer's output has reached.
QWORD BASS_Mixer_ChannelGetPosition(DWORD handle, DWORD mode);
bool BASS_Mixer_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
// Envelope of BASS_MIXER_ENV_VOL: nodes at mixer byte positions on the source's envelope clock (which
// runs while the source is mixed), linear in gain between them, the first value before the first
// node and the last one after the last. No nodes removes the envelope.
struct BASS_MIXER_NODE {
  QWORD pos;
  float value;
};
bool BASS_Mixer_ChannelSetEnvelope(DWORD handle, DWORD type, const BASS_MIXER_NODE* nodes, DWORD count);
bool BASS_Mixer_ChannelSetEnvelopePos(DWORD handle, DWORD type, QWORD pos);
// The level of a source added with BASS_MIXER_BUFFER, as BASS_ChannelGetLevel (the source's own
// samples, before its volume, envelope and matrix); beNotAvailable without.
DWORD BASS_Mixer_ChannelGetLevel(DWORD handle);
// Syncs in the mixer's output time: BASS_SYNC_POS at a source byte position fires when the mixed
// output reaches it (exactly for a source at the mixer's rate; for a resampled one within the
// resampler's delay), BASS_SYNC_END when the source ended or its length was played.
HSYNC BASS_Mixer_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC proc, void* user);
bool BASS_Mixer_ChannelRemoveSync(DWORD handle, HSYNC sync);

// ---- Push and procedure streams, split streams, tempo stages, further effects -----------------------
//
// Sample data handed in (pushed, returned by a stream procedure) is 32-bit float with
// BASS_SAMPLE_FLOAT, else 16-bit signed; the channel delivers the same format (a 16-bit sample
// comes out as it went in), and its byte counts (queued amounts, positions, lengths, its splits'
// amounts) are those of its own frames. 8-bit data is refused (beFormat).

// A stream procedure fills buffer with up to length bytes and returns the count, with
// BASS_STREAMPROC_END added once the stream has ended after them. It runs on the pulling thread with
// the channel held. STREAMPROC_PUSH makes a push stream fed by BASS_StreamPutData instead.
using STREAMPROC = DWORD(HSTREAM handle, void* buffer, DWORD length, void* user);
inline constexpr DWORD BASS_STREAMPROC_END = 0x80000000;
inline STREAMPROC* const STREAMPROC_PUSH = reinterpret_cast<STREAMPROC*>(intptr_t(-1));
// freq 1..384000 (else beFrequency), chans 1..32 (else beIllegalParam).
HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user);
// Queues length bytes (whole frames of the stream's input format; BASS_STREAMPROC_END in length
// ends the stream after them) and returns the amount queued, in bytes of its frames; a null buffer
// with length 0 only asks. 0xFFFFFFFF on error: beHandle, beNotAvailable (not a push stream),
// beEnded (the stream was ended), beIllegalParam (a partial frame). Allocates only when the queue
// outgrows its largest size so far; takes the stream's queue lock briefly.
// A pull of a push stream that has run dry delivers what there is (0 bytes) without ending.
DWORD BASS_StreamPutData(HSTREAM handle, const void* buffer, DWORD length);

// Split streams: several decoding channels reading one source through a shared buffer that holds
// the last BASS_CONFIG_SPLIT_BUFFER milliseconds (default 2000) of it. A split reads on from its own
// position; when it reaches the newest data it pulls the source for more, unless it has
// BASS_SPLIT_SLAVE (set at creation or with BASS_ChannelFlags), which reads only what is buffered and
// delivers nothing without ending when that runs out. A split that falls further behind than the
// buffer holds skips to the oldest data kept. New splits start at the newest data.
inline constexpr DWORD BASS_SPLIT_SLAVE = 0x1000;
// chanmap: source channel indices, one per split channel, ended by -1; null keeps the source's
// channels. An index outside the source's channels gives beIllegalParam; 8-bit flags beFormat. The
// split has the source's sample format (BASS_SAMPLE_FLOAT in flags changes nothing).
HSTREAM BASS_Split_StreamCreate(DWORD channel, DWORD flags, const int* chanmap);
// The source of a split (0 with beHandle when not a split).
DWORD BASS_Split_StreamGetSource(DWORD handle);
// For a split: the bytes (of the split's frames) it can read without pulling the source. For a
// source: the bytes (of the source's frames) its buffer holds.
DWORD BASS_Split_StreamGetAvailable(DWORD handle);
// For a split: drops what it has buffered (it reads on from the newest data). For a source: empties
// the buffer for all its splits.
bool BASS_Split_StreamReset(DWORD handle);
// Moves a split (or every split of a source) to offset bytes of the source before the newest data,
// limited to what the buffer holds.
bool BASS_Split_StreamResetEx(DWORD handle, DWORD offset);

// Library settings: BASS_CONFIG_SPLIT_BUFFER (ms, 1..60000; used by splits made afterwards), the
// output settings BASS_CONFIG_BUFFER and BASS_CONFIG_UPDATEPERIOD of devices.h, and the settings
// below, which are kept for the channels that use them (the network ones for URL channels; the
// others change nothing here: samples are always float, reading ahead is the caller's worker's).
// Other options give beIllegalType.
inline constexpr DWORD BASS_CONFIG_FLOATDSP = 9;
inline constexpr DWORD BASS_CONFIG_NET_TIMEOUT = 11;      // ms to connect
inline constexpr DWORD BASS_CONFIG_NET_BUFFER = 12;       // ms of network buffer
inline constexpr DWORD BASS_CONFIG_NET_PREBUF = 15;       // percent of the buffer before playing
inline constexpr DWORD BASS_CONFIG_NET_AGENT = 16;        // text: the HTTP client name
inline constexpr DWORD BASS_CONFIG_NET_CAFILE = 0x10800;  // text: certificates https peers are checked against
inline constexpr DWORD BASS_CONFIG_NET_PLAYLIST = 21;     // 1: playlist URLs lead to their stream
inline constexpr DWORD BASS_CONFIG_UPDATETHREADS = 24;
inline constexpr DWORD BASS_CONFIG_NET_READTIMEOUT = 37;  // ms without data
inline constexpr DWORD BASS_CONFIG_ASYNCFILE_BUFFER = 45;
bool BASS_SetConfig(DWORD option, DWORD value);
DWORD BASS_GetConfig(DWORD option);
// Text settings (BASS_CONFIG_NET_AGENT, BASS_CONFIG_NET_CAFILE: empty for the system's certificates):
// the text is copied; a copy is read back (empty when unset).
bool BASS_SetConfigPtr(DWORD option, const char* value);
bool BASS_GetConfigText(DWORD option, std::string& value);

// The version of the library interface this layer follows: 0x0204 in the high word (2.4).
DWORD BASS_GetVersion();

// Tempo stages (Rubber Band): a decoding channel over a decoding source (else error 4000) that
// changes tempo (BASS_ATTRIB_TEMPO, percent, -95..5000) and pitch (BASS_ATTRIB_TEMPO_PITCH,
// semitones, -60..60). While both are 0 the source passes through untouched and positions, length
// and position syncs are exact; once either was set, the stretcher runs until the next seek (which
// returns to passing through when both are 0 again). Position and length are the source's; while
// stretching, position syncs count the frames delivered. BASS_FX_FREESOURCE frees the source with
// the stage; without it the source stays and must outlive the stage.
HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags);
// The source of a tempo stage (0 with beHandle when not one).
DWORD BASS_FX_TempoGetSource(HSTREAM chan);
inline constexpr int BASS_ERROR_FX_NODECODE = 4000;

// Further effect types (BASS_ChannelSetFX). Parameter blocks in the order the effect reads them.
inline constexpr DWORD BASS_FX_BFX_MIX = 0x10007;
inline constexpr DWORD BASS_FX_BFX_DAMP = 0x10008;
inline constexpr DWORD BASS_FX_BFX_COMPRESSOR = 0x1000F;
inline constexpr DWORD BASS_FX_BFX_COMPRESSOR2 = 0x10011;
// Automatic gain: the gain starts at fGain, falls at once so that peaks stay at fTarget, and after
// fDelay seconds without a cut rises by fRate of the gap per 10 ms while the input is above fQuiet.
struct BASS_BFX_DAMP {
  float fTarget;  // linear
  float fQuiet;   // linear
  float fRate;    // 0..1
  float fGain;    // linear
  float fDelay;   // seconds
  int lChannel;
};
// Both compressors see the level as a peak follower: it holds each peak and lets it fall with the
// release time, and takes a rise in over the attack time, so a steady tone is seen at its peak.
// Peak compressor: peaks above fThreshold (linear) are brought down to it, with the envelope's
// attack and release times in milliseconds.
struct BASS_BFX_COMPRESSOR {
  float fThreshold;
  float fAttacktime;
  float fReleasetime;
  int lChannel;
};
// Ratio compressor in dB: above fThreshold the level rises by 1/fRatio; fGain is make-up gain.
struct BASS_BFX_COMPRESSOR2 {
  float fGain;       // dB
  float fThreshold;  // dB
  float fRatio;      // >= 1
  float fAttack;     // ms
  float fRelease;    // ms
  int lChannel;
};
// Channel mix: lChannel points to one source mask per output channel (bit n = source channel n);
// an output gets the mean of its sources (silence for mask 0). The masks are copied when set;
// channels beyond 30 pass through.
struct BASS_BFX_MIX {
  const int* lChannel;
};

}  // namespace tarvok
