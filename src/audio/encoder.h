// Encoders on channels: the audio a channel delivers, after its DSPs and effects, goes to an external
// encoder program (raw PCM on its standard input) or into a WAV file, under the names the engine calls.
//
// Model:
// - The tap is a DSP at the lowest priority (INT_MIN): it sees what every DSP and effect of the channel
//   made. It copies each block of float samples into the encoder's bounded queue (10 s of the
//   channel's audio, made when the encoder starts); the encoder's own thread converts it (to 16-bit
//   with clipping for BASS_ENCODE_FP_16BIT), writes it to the program or the file and reads what the
//   program prints.
// - Split recordings (BASS_ENCODE_CARRY): an encoder ends at its limit, exactly at that frame, but
//   its tap goes on queueing the channel's audio; the next file's encoder, started from the ended
//   one with BASS_Encode_StartNext, takes over the queue from the frame where the last one stopped,
//   so no frame is lost or doubled between the files.
// - On a device thread (OnDeviceThread) the tap never waits: a block that does not fit is dropped and
//   counted (BASS_ENCODE_COUNT_QUEUE_FAIL), the encoder's notification gets
//   BASS_ENCODE_NOTIFY_QUEUE_FULL once per episode and the system log one warning with the seconds
//   lost. Elsewhere (a file conversion, a mixdown pulling on its caller's thread) the tap waits for
//   room; 30 s without progress ends the encoder ("Encoder write timeout").
// - Programs start with posix_spawnp (the PATH is searched) and an argument vector; no shell sees
//   them. A program that cannot be started fails the start with BASS_ERROR_FILEOPEN.
// - An encoder ends when its program exits or stops reading (broken pipe), when its limit of bytes
//   has been handed over and written, when it is stopped, or when its channel is freed; then
//   BASS_Encode_IsActive gives BASS_ACTIVE_STOPPED and the notification gets BASS_ENCODE_NOTIFY_FREE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/bass.h"

namespace tarvok {

using HENCODE = DWORD;

// Start flags.
inline constexpr DWORD BASS_ENCODE_NOHEAD = 1;       // raw PCM to the program (the only form it gets)
inline constexpr DWORD BASS_ENCODE_FP_16BIT = 4;     // float samples become 16-bit, clipped
inline constexpr DWORD BASS_ENCODE_PAUSE = 0x20;     // start paused: nothing is taken until resumed
inline constexpr DWORD BASS_ENCODE_PCM = 0x40;       // no program: write a WAV file of that name
inline constexpr DWORD BASS_ENCODE_LIMIT = 0x1000;   // accepted; the tap never limits the data rate
inline constexpr DWORD BASS_ENCODE_AUTOFREE = 0x40000;  // the encoder goes when its channel is freed
inline constexpr DWORD BASS_ENCODE_UNICODE = 0x80000000;  // accepted; texts are UTF-8 here
// Ours: at its end (its limit, its program's exit) the encoder leaves what it did not take in the
// tap's queue, and the tap goes on taking the channel's audio, for BASS_Encode_StartNext.
inline constexpr DWORD BASS_ENCODE_CARRY = 0x01000000;
// Ours, with BASS_ENCODE_PCM: the WAV file is written under its own name as it grows (no temporary
// file), its header's sizes brought up to date at least once a second, so a crash leaves a readable
// file. An existing file is taken only when it is empty (a name the caller reserved).
inline constexpr DWORD BASS_ENCODE_GROWING = 0x02000000;

// Notification statuses.
inline constexpr DWORD BASS_ENCODE_NOTIFY_FREE = 1;  // the encoder has ended
inline constexpr DWORD BASS_ENCODE_NOTIFY_CAST = 2;
inline constexpr DWORD BASS_ENCODE_NOTIFY_CAST_TIMEOUT = 0x10000;
// The queue of a device-pulled tap overflowed: blocks are being dropped.
inline constexpr DWORD BASS_ENCODE_NOTIFY_QUEUE_FULL = 0x10000;

// Counts of BASS_Encode_GetCount, in bytes.
inline constexpr DWORD BASS_ENCODE_COUNT_IN = 0;          // handed to the encoder (after conversion)
inline constexpr DWORD BASS_ENCODE_COUNT_OUT = 1;         // the program wrote to its standard output
inline constexpr DWORD BASS_ENCODE_COUNT_QUEUE = 3;       // waiting in the queue
inline constexpr DWORD BASS_ENCODE_COUNT_QUEUE_FAIL = 5;  // dropped because the queue was full
// Ours: what the limit still allows, 0 once the encoder has reached it; the largest value without one.
inline constexpr DWORD BASS_ENCODE_COUNT_LIMIT_LEFT = 0x100;

// What the program writes to its standard output, on the encoder's thread.
using ENCODEPROC = void (*)(HENCODE handle, DWORD channel, const void* buffer, DWORD length, void* user);
// Called on the encoder's thread; it may call BASS_Encode_Stop on its own encoder.
using ENCODENOTIFYPROC = void (*)(HENCODE handle, DWORD status, void* user);

// Starts an encoder on a channel. cmdline is the program and its arguments as a command text, split
// by the shell's quoting rules (SplitShellWords), or with BASS_ENCODE_PCM the WAV file's name. limit
// (bytes handed over, after conversion; 0 = none) ends the encoder once reached. Returns 0 with
// beHandle (no such channel), beIllegalParam (an empty command, an unbalanced quote), beFileOpen (the
// program cannot be started, the file cannot be made) or beFormat (BASS_ENCODE_PCM beyond 16 channels).
HENCODE BASS_Encode_Start(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC proc, void* user);
HENCODE BASS_Encode_StartLimit(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC proc, void* user,
                               QWORD limit);
// The same with the argument vector itself (args[0] is the program; with BASS_ENCODE_PCM the file).
HENCODE BASS_Encode_StartArgs(DWORD handle, const std::vector<std::string>& args, DWORD flags, ENCODEPROC proc,
                              void* user, QWORD limit);

// The next encoder of a split recording: previous (started with BASS_ENCODE_CARRY) must have ended
// (BASS_ENCODE_NOTIFY_FREE came) and not been stopped; the new encoder takes over its tap and
// receives first what the tap queued from the frame where previous stopped reading. Returns 0 with
// beHandle (no such encoder), beNotAvailable (previous has not ended, was stopped or was continued
// already, or its tap closed) or the errors of BASS_Encode_StartArgs; on failure previous keeps its
// tap, and stopping it ends the tap. The sample format may differ from previous's.
HENCODE BASS_Encode_StartNext(HENCODE previous, const std::vector<std::string>& args, DWORD flags, ENCODEPROC proc,
                              void* user, QWORD limit);

bool BASS_Encode_SetNotify(HENCODE handle, ENCODENOTIFYPROC proc, void* user);
// BASS_ACTIVE_PLAYING, BASS_ACTIVE_PAUSED, or BASS_ACTIVE_STOPPED once it has ended (0 with beHandle).
DWORD BASS_Encode_IsActive(HENCODE handle);
bool BASS_Encode_SetPaused(HENCODE handle, bool paused);
// 0xFFFFFFFFFFFFFFFF with beHandle or beIllegalType.
QWORD BASS_Encode_GetCount(HENCODE handle, DWORD count);
// Ends the encoder (or every encoder of a channel handle) and frees it: the tap goes at once (unless
// a next encoder took it over), what is
// queued is written, the program's input is closed and it gets 10 s to finish, then SIGTERM, then
// SIGKILL; a WAV file is completed and put in place. Returns when that is done (on the encoder's own
// thread, from its notification, it returns at once and the rest happens behind).
bool BASS_Encode_Stop(DWORD handle);

// How the encoder ended: the program's exit code (0..255), 256 + the signal that ended it, -1 while
// it runs; a WAV file gives 0 once it is in place, else 1. errorTail gets the last 4 KiB the program
// wrote to its error output (or the reason the encoder ended, a write timeout or a file error). Also
// answers for the last 64 encoders stopped. false with beHandle.
bool BASS_Encode_GetExitStatus(HENCODE handle, int* status, std::string* errorTail);

}  // namespace tarvok
