// Fire-and-forget HTTP requests: each GET, form POST or raw POST runs on a thread of its own, logs
// "HTTP call failed: %s" when it fails and frees itself, so the caller (the logger's worker, the
// dispatcher) never waits for a server.
//
//   THTTPGetThread::Create(instance, "https://api.example.net/now?title=Intro", {"user", "secret"});
//   THTTPPostThread::Create(instance, url, NewStrings({"title=Intro%20Song"}), {});
//   THTTPRawPostThread::Create(instance, url, "{\"title\":\"Intro\"}", "application/json", {});
//   ...
//   FinishHTTPRequests(instance.Get(), 5000);   // at the end: wait, then abort the stragglers
//
// URLs carry no credentials: the ones given answer the server's challenge. Each request has the
// instance's "HTTPTimeout" (connect and read), "HTTPSVerify" and "HTTPSCAFile", and the program's
// user agent. An aborted request ends silently; the response body is kept but nobody reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "classes/instance_data.h"
#include "classes/strings.h"

namespace tarvok {

class TIdHTTPEx;

// Answered to the server's authentication request; never part of the URL.
struct THTTPCredentials {
  std::string User;
  std::string Password;
};

class THTTPThread {
 public:
  virtual ~THTTPThread();
  THTTPThread(const THTTPThread&) = delete;
  THTTPThread& operator=(const THTTPThread&) = delete;

  // The URL without credentials.
  const std::string& URL() const { return fURL; }
  // Ends the request at once (any thread); it then ends silently.
  void Abort();

 protected:
  // The client takes the instance's settings here, on the creating thread.
  THTTPThread(const TRef<IInstanceData>& iInstance, const std::string& iURL, const THTTPCredentials& iCredentials,
              bool iSetUserAgent);
  // Sends the request with fHTTP; the response text goes to fBody.
  virtual void Send() = 0;
  // The system-log name of the thread (the class name).
  virtual const char* Name() const = 0;

  // Runs iThread's request on a new thread, which frees it at the end.
  static void Start(std::unique_ptr<THTTPThread> iThread);

  std::unique_ptr<TIdHTTPEx> fHTTP;
  std::string fURL;
  std::string fBody;
  TRef<IInstanceData> fInstance;

 private:
  friend struct THTTPRequestRegistry;
  // The thread body: never raises.
  void Execute();
};

class THTTPGetThread : public THTTPThread {
 public:
  static void Create(const TRef<IInstanceData>& iInstance, const std::string& iURL,
                     const THTTPCredentials& iCredentials, bool iSetUserAgent = true);

 protected:
  using THTTPThread::THTTPThread;
  void Send() override;
  const char* Name() const override { return "THTTPGetThread"; }
};

// The lines "name=value" go out form-encoded (application/x-www-form-urlencoded), joined by "&".
class THTTPPostThread : public THTTPThread {
 public:
  static void Create(const TRef<IInstanceData>& iInstance, const std::string& iURL, const TRef<IStrings>& iBody,
                     const THTTPCredentials& iCredentials, bool iSetUserAgent = true);

 protected:
  THTTPPostThread(const TRef<IInstanceData>& iInstance, const std::string& iURL, const TRef<IStrings>& iBody,
                  const THTTPCredentials& iCredentials, bool iSetUserAgent);
  void Send() override;
  const char* Name() const override { return "THTTPPostThread"; }

  // A copy of the caller's lines.
  TRef<IStrings> fRequestBody;
};

class THTTPRawPostThread : public THTTPThread {
 public:
  static void Create(const TRef<IInstanceData>& iInstance, const std::string& iURL, const std::string& iData,
                     const std::string& iContentType, const THTTPCredentials& iCredentials,
                     bool iSetUserAgent = true);

 protected:
  THTTPRawPostThread(const TRef<IInstanceData>& iInstance, const std::string& iURL, std::string iData,
                     std::string iContentType, const THTTPCredentials& iCredentials, bool iSetUserAgent);
  void Send() override;
  const char* Name() const override { return "THTTPRawPostThread"; }

  std::string fData;
  std::string fContentType;
};

// The body of a form POST: each line's name and value (split at the first "=") form-encoded, the
// lines joined by "&".
std::string FormEncodeLines(const TRef<IStrings>& iLines);

// Waits up to iTimeoutMs for the running requests of iInstance (null: of every instance) to end,
// then aborts the rest, which end silently, and waits for their threads.
void FinishHTTPRequests(IInstanceData* iInstance, uint32_t iTimeoutMs = 5000);
// The requests of iInstance (null: of every instance) whose threads have not ended yet.
int RunningHTTPRequests(IInstanceData* iInstance);

}  // namespace tarvok
