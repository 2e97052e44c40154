// The built-in HTTP stream server: listeners connect straight to the workstation and get the bytes
// written into the server (an encoder's output) as plain HTTP without metadata.
//
//   TStreamServer server({.Address = "", .Port = 8000, .ContentType = "audio/mpeg"}, log);  // raises on a bind error
//   server.Write(data, length);      // any thread: the encoder's output
//   server.Stop();                   // or the destructor
//
// Model:
// - What is written goes into one ring that every listener reads at an offset of its own, so serving
//   another listener copies nothing. The server's thread takes what was written every FlushInterval
//   and sends each listener what it has not had yet with one non-blocking send; a listener whose
//   socket is full waits for it to drain and never holds up the writer or another listener.
// - A new listener starts BurstBytes behind the newest data (Ogg: see OggPages). A listener that falls behind the ring's
//   oldest byte is dropped, with one information line naming its address.
// - GET and HEAD of any path get "200 OK" with the content type and no length (GET then streams);
//   another method gets 405, a malformed request 400, and the socket is closed. The headers end at
//   the first empty line, its line ends "\r\n" or a bare "\n". A client that has not sent its request
//   and taken the whole answer (with an Ogg stream's header pages) within RequestTimeout is closed.
// - Strangers cannot take the process's file handles: beyond MaxConnections open sockets, beyond
//   MaxConnectionsPerAddress from one address, or when the new socket's handle would eat into the
//   reserve that the process keeps for its files (platform/descriptor_limits.h), a client gets
//   "503 Service Unavailable" with a short body at once and is closed.
// - An empty address listens on every interface (IPv6 and IPv4); a bind error raises EMessage with
//   the system's message. Running out of file handles pauses accepting, never the stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "classes/log_hooks.h"

namespace tarvok {

struct TStreamServerSettings {
  std::string Address;  // an address or a host name of this machine; empty: every interface
  int Port = 8000;      // 0: a free port (GetPort tells which)
  std::string ContentType = "audio/mpeg";
  size_t BufferBytes = 262144;  // the shared ring
  size_t BurstBytes = 4000;
  // From the connection to the end of the answer; a listener that streams has no deadline.
  std::chrono::milliseconds RequestTimeout{10000};
  // Open sockets at most (listeners, clients being answered or closed); 0: no limit. A thousand
  // 128 kbit/s listeners already fill a 128 Mbit/s uplink, so more is a flood, not an audience.
  int MaxConnections = 1000;
  // Open sockets from one address at most; 0: no limit. Enough for an office or a home behind one
  // NAT address, while one host alone can hold no more than a twentieth of MaxConnections.
  int MaxConnectionsPerAddress = 50;
  std::chrono::milliseconds FlushInterval{100};
  int SendBufferBytes = 0;  // SO_SNDBUF of a listener's socket; 0 keeps the system's
  // The stream is Ogg: a new listener gets the current stream's header pages first and then whole
  // pages from about BurstBytes back (a decoder cannot start an Ogg stream without its headers).
  bool OggPages = false;
};

class TStreamServer {
 public:
  // Called on the server's thread; it must not wait for anything the server's owner holds.
  using TLog = std::function<void(TLogCategory, const std::string&)>;

  // Binds and starts the server's thread. Raises EMessage "Cannot listen on <address>: <reason>".
  TStreamServer(const TStreamServerSettings& iSettings, TLog iLog);
  // Stop.
  ~TStreamServer();
  TStreamServer(const TStreamServer&) = delete;
  TStreamServer& operator=(const TStreamServer&) = delete;

  // Closes every socket and ends the thread, dropping what was posted and not yet run. Never on the
  // server's own thread.
  void Stop();
  // Closes the listening sockets and every listener; the thread goes on running what is posted.
  void Close();

  // Any thread: appends to the stream. Never blocks on the network.
  void Write(const void* iData, size_t iLength);
  // Runs iAction on the server's thread after iDelay, unless the server stops first.
  void Post(std::chrono::milliseconds iDelay, std::function<void()> iAction);

  // The port it listens on.
  int GetPort() const;
  // Listeners that get the stream now.
  int GetListenerCount() const;
  // Sockets open for clients now: listeners, clients being answered and sockets being closed.
  int GetConnectionCount() const;
  // Bytes written into the stream so far.
  uint64_t GetStreamBytes() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};

}  // namespace tarvok
