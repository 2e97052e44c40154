// The request threads and the table of the running ones, which lets the end of an instance wait for
// them and abort the rest.
#include "instance/http_requests.h"

#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "classes/log_hooks.h"
#include "classes/simple_thread.h"
#include "classes/text_functions.h"
#include "platform/curl_client.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/http_client.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// The running requests. A request's thread object lives until its request is over; the entry
// stays until its thread has been joined (by the next start, a finish, or the end of the program).
struct THTTPRequestRegistry {
  struct TEntry {
    // Only compared, never dereferenced, by the registry.
    IInstanceData* Instance = nullptr;
    // Null once the request is over; read and cleared under the mutex, so that Abort never meets
    // a freed client.
    THTTPThread* Active = nullptr;
    // Set after the request object has been deleted, so it comes later than Active turning null.
    // Waiting goes by this flag, aborting by Active.
    bool Done = false;
    // Must be joined before the entry goes away: destroying a std::thread that is still joinable
    // ends the program.
    std::thread Worker;
  };

  // Guards Entries and the Active and Done fields of its entries.
  std::mutex Mutex;
  std::condition_variable Changed;
  std::list<std::shared_ptr<TEntry>> Entries;

  static THTTPRequestRegistry& Get() {
    static THTTPRequestRegistry registry;
    return registry;
  }
  // Null stands for every instance and 0 for no patience: whatever still runs at the end of the
  // program is aborted at once, then joined.
  ~THTTPRequestRegistry() { Finish(nullptr, 0); }

  static bool Concerns(const TEntry& iEntry, IInstanceData* iInstance) {
    return iInstance == nullptr || iEntry.Instance == iInstance;
  }

  // Takes the entries that are done out of the list; their threads are joined by the caller,
  // outside the mutex. Mutex held.
  std::vector<std::shared_ptr<TEntry>> TakeDone(IInstanceData* iInstance) {
    std::vector<std::shared_ptr<TEntry>> done;
    for (auto it = Entries.begin(); it != Entries.end();) {
      if ((*it)->Done && Concerns(**it, iInstance)) {
        done.push_back(*it);
        it = Entries.erase(it);
      } else {
        ++it;
      }
    }
    return done;
  }

  // The workers passed here have set Done and have little more than the notification left to do,
  // so the join is short.
  static void Join(const std::vector<std::shared_ptr<TEntry>>& iEntries) {
    for (const auto& entry : iEntries)
      if (entry->Worker.joinable()) entry->Worker.join();
  }

  // Takes over the request and runs it on a new thread. Each start also clears out the finished
  // entries of all instances, so the list does not keep growing between calls of Finish.
  void Start(std::unique_ptr<THTTPThread> iThread) {
    auto entry = std::make_shared<TEntry>();
    entry->Instance = iThread->fInstance.Get();
    entry->Active = iThread.get();
    std::vector<std::shared_ptr<TEntry>> done;
    {
      // Held until Worker is assigned. Even a request that ends at once blocks in Run at its first
      // lock, so no other thread can see the entry as done and join it too early.
      std::lock_guard lock(Mutex);
      done = TakeDone(nullptr);
      Entries.push_back(entry);
      try {
        entry->Worker = std::thread([this, entry, thread = iThread.get()] { Run(*entry, thread); });
      } catch (...) {
        Entries.pop_back();
        throw;
      }
      // The worker frees the request from here on.
      iThread.release();
    }
    Join(done);
  }

  // The order matters. Active is cleared first, so Abort cannot reach an object being deleted; the
  // object is deleted next, and Done is set last. Once a waiter sees Done, the request has
  // therefore also given up its reference to the instance.
  void Run(TEntry& ioEntry, THTTPThread* iThread) {
    iThread->Execute();
    {
      std::lock_guard lock(Mutex);
      ioEntry.Active = nullptr;
    }
    delete iThread;
    {
      std::lock_guard lock(Mutex);
      ioEntry.Done = true;
    }
    // Several Finish calls may wait for different instances, so all are woken and each checks its
    // own entries again.
    Changed.notify_all();
  }

  // Blocks until no request of the instance is left, aborting those that outlast the timeout, then
  // joins their threads.
  void Finish(IInstanceData* iInstance, uint32_t iTimeoutMs) {
    std::vector<std::shared_ptr<TEntry>> finished;
    {
      std::unique_lock lock(Mutex);
      auto allDone = [&] {
        for (const auto& entry : Entries)
          if (!entry->Done && Concerns(*entry, iInstance)) return false;
        return true;
      };
      // False means that the time ran out with a request still open. With 5000, a request done
      // after 1200 ms ends the wait there, while one that hangs is aborted after 5 s.
      if (!Changed.wait_for(lock, std::chrono::milliseconds(iTimeoutMs), allDone)) {
        for (const auto& entry : Entries)
          if (entry->Active != nullptr && Concerns(*entry, iInstance)) entry->Active->Abort();
        // No timeout here: an aborted request must still return from Execute and be deleted before
        // its thread can be joined.
        Changed.wait(lock, allDone);
      }
      finished = TakeDone(iInstance);
    }
    Join(finished);
  }

  // A finished request whose thread has not been joined yet no longer counts.
  int Running(IInstanceData* iInstance) {
    std::lock_guard lock(Mutex);
    int count = 0;
    for (const auto& entry : Entries)
      if (!entry->Done && Concerns(*entry, iInstance)) ++count;
    return count;
  }
};

// ---- THTTPThread --------------------------------------------------------------------------------

THTTPThread::THTTPThread(const TRef<IInstanceData>& iInstance, const std::string& iURL,
                         const THTTPCredentials& iCredentials, bool iSetUserAgent)
    : fHTTP(std::make_unique<TIdHTTPEx>(iInstance, iSetUserAgent, 10000)),
      fURL(URLWithoutUserInfo(iURL)),
      fInstance(iInstance) {
  THTTPCredentials credentials = iCredentials;
  // A user passed in wins over one in the URL. Otherwise name and password are replaced together,
  // so a password passed without a user is dropped when the URL carries user information.
  if (credentials.User.empty() && fURL != iURL) {
    // Credentials written into the URL answer the challenge, as if they had been given apart.
    const TURLParts parts = ParseURL(iURL);
    credentials = {parts.User, parts.Password};
  }
  fHTTP->Options().UserName = credentials.User;
  fHTTP->Options().Password = credentials.Password;
}

THTTPThread::~THTTPThread() = default;

// Called from the thread that runs Finish, while the worker may be inside Send.
void THTTPThread::Abort() { fHTTP->Abort(); }

void THTTPThread::Start(std::unique_ptr<THTTPThread> iThread) { THTTPRequestRegistry::Get().Start(std::move(iThread)); }

// Lets no exception out, since one leaving a thread's function ends the program. Building or
// logging the message can throw as well, hence the inner try.
void THTTPThread::Execute() {
  try {
    SetCurrentThreadName(Name());
    Send();
  } catch (const EAbort&) {
    // Aborted at the end of the program: nothing to report.
  } catch (const std::exception& e) {
    try {
      const std::string text = Format(Tr("HTTP call failed: %s"), e.what());
      // The instance's own logger is preferred; without one the text goes to the general SystemLog
      // function.
      TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
      TRef<ILogger> logger = instance ? instance->GetLogger() : nullptr;
      if (logger)
        logger->SystemLog(lcError, text);
      else
        SystemLog(lcError, text);
    } catch (...) {
    }
  } catch (...) {
  }
}

// ---- the three kinds ----------------------------------------------------------------------------

void THTTPGetThread::Create(const TRef<IInstanceData>& iInstance, const std::string& iURL,
                            const THTTPCredentials& iCredentials, bool iSetUserAgent) {
  Start(std::unique_ptr<THTTPThread>(new THTTPGetThread(iInstance, iURL, iCredentials, iSetUserAgent)));
}

void THTTPGetThread::Send() { fBody = fHTTP->Get(fURL); }

THTTPPostThread::THTTPPostThread(const TRef<IInstanceData>& iInstance, const std::string& iURL,
                                 const TRef<IStrings>& iBody, const THTTPCredentials& iCredentials,
                                 bool iSetUserAgent)
    : THTTPThread(iInstance, iURL, iCredentials, iSetUserAgent), fRequestBody(NewStrings()) {
  // The request keeps a list of its own, filled on the caller's thread. A null body leaves it
  // empty, and an empty form is posted.
  if (iBody) fRequestBody->Assign(iBody);
}

void THTTPPostThread::Create(const TRef<IInstanceData>& iInstance, const std::string& iURL,
                             const TRef<IStrings>& iBody, const THTTPCredentials& iCredentials, bool iSetUserAgent) {
  Start(std::unique_ptr<THTTPThread>(new THTTPPostThread(iInstance, iURL, iBody, iCredentials, iSetUserAgent)));
}

void THTTPPostThread::Send() {
  // Encodes the lines once more: a value already escaped to "a%26b" travels as "a%2526b", and the
  // receiver's form decoding yields "a%26b".
  fBody = fHTTP->Post(fURL, FormEncodeLines(fRequestBody), "application/x-www-form-urlencoded");
}

THTTPRawPostThread::THTTPRawPostThread(const TRef<IInstanceData>& iInstance, const std::string& iURL,
                                       std::string iData, std::string iContentType,
                                       const THTTPCredentials& iCredentials, bool iSetUserAgent)
    : THTTPThread(iInstance, iURL, iCredentials, iSetUserAgent),
      fData(std::move(iData)),
      fContentType(std::move(iContentType)) {}

void THTTPRawPostThread::Create(const TRef<IInstanceData>& iInstance, const std::string& iURL,
                                const std::string& iData, const std::string& iContentType,
                                const THTTPCredentials& iCredentials, bool iSetUserAgent) {
  Start(std::unique_ptr<THTTPThread>(
      new THTTPRawPostThread(iInstance, iURL, iData, iContentType, iCredentials, iSetUserAgent)));
}

// Unlike the form variant, this posts the data as given, under the caller's content type.
void THTTPRawPostThread::Send() { fBody = fHTTP->Post(fURL, fData, fContentType); }

// ---- helpers ------------------------------------------------------------------------------------

std::string FormEncodeLines(const TRef<IStrings>& iLines) {
  std::string body;
  const int count = iLines ? iLines->GetCount() : 0;
  for (int i = 0; i < count; ++i) {
    const std::string line = iLines->GetItem(i);
    if (i > 0) body += '&';
    // The first "=" stays a literal separator and any later one is encoded as part of the value. A
    // line without "=" gets none added, so "t=x" and "flag" become "t=x&flag".
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      body += URLEncodeUTF8(line);
    } else {
      body += URLEncodeUTF8(line.substr(0, equals));
      body += '=';
      body += URLEncodeUTF8(line.substr(equals + 1));
    }
  }
  return body;
}

void FinishHTTPRequests(IInstanceData* iInstance, uint32_t iTimeoutMs) {
  THTTPRequestRegistry::Get().Finish(iInstance, iTimeoutMs);
}

// A snapshot: requests may start or end as soon as the mutex is released.
int RunningHTTPRequests(IInstanceData* iInstance) { return THTTPRequestRegistry::Get().Running(iInstance); }

}  // namespace tarvok
