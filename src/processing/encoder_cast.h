// Casting: the compressed output of an encoder sent as a source to an Icecast server (HTTP) or a
// Shoutcast server (ICY, version 1, or version 2's legacy source with a stream ID) over libshout,
// and the stream titles of such a source.
//
//   HENCODE e = BASS_Encode_StartArgs(mixer, args, flags, &CastEncodeProc, nullptr, 0);
//   std::string error;
//   if (!BASS_Encode_CastInit(e, setup, error)) { BASS_Encode_StopCast(e); ... error ... }
//   BASS_Encode_CastSetTitle(e, "Artist - Title");
//   ...
//   BASS_Encode_StopCast(e);     // the cast, then the encoder
//
// Threads: the encoder's thread hands the program's output to CastEncodeProc, which queues it and
// never waits; a send thread of the cast feeds libshout (non-blocking) and a title thread makes the
// servers' title requests through the program's HTTP client. The queue holds at most
// TCastSetup::QueueBytes, libshout's own queue at most 64 KiB and the socket's send buffer 128 KiB:
// a server that takes less than the encoder makes overflows them, and the cast ends with
// BASS_ENCODE_NOTIFY_CAST_TIMEOUT. A server that drops the source ends it with
// BASS_ENCODE_NOTIFY_CAST. No text this layer makes (errors, logs) carries a password.
//
// TLS: the source connection, the titles and the statistics requests follow one setting per
// connection (TCastTLS); peers are verified against the system's store or the configured CA file.
// The smaller send buffer is set on the source connection's own socket as libshout connects it
// (on the connecting thread only), never on another socket of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/encoder.h"
#include "classes/enums.h"
#include "classes/instance_data.h"
#include "classes/interfaces.h"

namespace tarvok {

class TIdHTTPEx;

// Whether a source connection and the requests to the server's pages use TLS: never; when the server
// offers it (libshout's automatic mode; the requests then use https where the source connection did,
// or where the server answers https); or always, never falling back to plain text.
TARVOK_ENUM(TCastTLS, "ct", (ctOff, ctIfOffered, ctRequired), "Off", "If the server offers it", "Required");

struct TCastSetup {
  // Shoutcast's protocol (ICY) instead of Icecast's (HTTP).
  bool Icy = false;
  std::string Host;
  int32_t Port = 8000;
  // Icecast: the mount point, "/" first.
  std::string Mount;
  // Shoutcast 2: the stream ID; the source logs in with the password text, ":#" and the ID.
  std::string StreamID;
  // Icecast: the source user ("source" when empty). Shoutcast: the first part of the password text
  // ("user:password") when not empty.
  std::string User;
  std::string Password;
  // What the server is told the stream is ("audio/mpeg", "application/ogg", "audio/ogg", ...).
  std::string ContentType;
  // Stream metadata, already in the bytes the server takes.
  std::string Name, URL, Genre, Description, AIM, IRC, ICQ;
  int32_t Bitrate = 0;
  bool Public = true;
  // Titles are UTF-8 (Icecast is told so with "charset=UTF-8").
  bool TitlesUtf8 = true;
  TCastTLS TLS = ctIfOffered;
  // The certificates to trust instead of the system's store ("HTTPSCAFile"); empty: the store.
  std::string CAFile;
  // The connection to the server, its login included, must be made within this.
  int32_t ConnectTimeoutMs = 10000;
  // When set, connecting gives up as soon as it turns true (its owner is going); read only while
  // BASS_Encode_CastInit runs.
  const std::atomic<bool>* Cancel = nullptr;
  // The most compressed data waiting for the server.
  size_t QueueBytes = 512 * 1024;
  // The program's HTTP settings (read timeout, TLS) for the title requests; may be null.
  TRef<IInstanceData> Instance;
  // Told BASS_ENCODE_NOTIFY_CAST (the server dropped the source) or BASS_ENCODE_NOTIFY_CAST_TIMEOUT
  // (the queue overflowed), once, on the send thread.
  ENCODENOTIFYPROC Notify = nullptr;
  void* NotifyUser = nullptr;
};

// The output procedure of an encoder that is to be cast (user data unused): what the program writes
// before the cast is set up is dropped.
void CastEncodeProc(HENCODE iHandle, DWORD iChannel, const void* iBuffer, DWORD iLength, void* iUser);

// Connects iEncoder's output to the server and starts sending. False with the reason in oError (no
// password in it); oLoginRefused tells a refused login (a wrong password, or a mount another source
// holds: libshout does not tell them apart).
bool BASS_Encode_CastInit(HENCODE iEncoder, const TCastSetup& iSetup, std::string& oError,
                          bool* oLoginRefused = nullptr);
// Sends a stream title (in the bytes the server takes) by the title thread; false without a cast.
bool BASS_Encode_CastSetTitle(HENCODE iEncoder, const std::string& iTitle);
// Whether the cast of iEncoder still sends; oError gets libshout's error code (or the overflow's,
// SHOUTERR_BUSY) of a cast that ended. False without a cast.
bool BASS_Encode_CastIsAlive(HENCODE iEncoder, int* oError = nullptr);
// Ends the cast (the server connection is closed, waiting writers let go), stops the encoder
// (BASS_Encode_Stop) and frees the cast; either may be gone already.
void BASS_Encode_StopCast(HENCODE iEncoder);

// The statistics of the sending, for benchmarks and status: bytes sent to libshout, bytes waiting.
struct TCastCounts {
  uint64_t Sent = 0;
  uint64_t Queued = 0;
};
bool BASS_Encode_CastGetCounts(HENCODE iEncoder, TCastCounts& oCounts);

// GET of a page of a streaming server (statistics, titles) at iURL, an "http://" address, as iTLS
// says: ctOff over http; ctRequired over https only; ctIfOffered over https where the server is
// known to speak TLS (its source connection did), over http where it is known not to, and otherwise
// as the port answers a plain request for "/" without credentials (an HTTP answer: http). Basic
// authentication goes over http only in ctOff and ctIfOffered (those servers answer their challenge
// with nothing else).
// Raises as TIdHTTPEx::Get does.
std::string CastServerGet(TIdHTTPEx& ioHTTP, TCastTLS iTLS, const std::string& iURL);

// Percent-encoding of a query value: every byte but the unreserved ones as "%XX".
std::string CastQueryValue(const std::string& iBytes);

}  // namespace tarvok
