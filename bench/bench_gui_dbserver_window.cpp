// Benchmark of the database server window under a request flood: a client sends 2,000 requests/s
// to "/db/ping" for 10 s on one keep-alive connection while the window is open; each request puts
// an access line into the log tab. A probe thread asks the GUI thread for an event every 2 ms and
// records how late it ran; the first argument is the rate (0: the machine's own latency), the second
// whether the log tab is shown. Goals: the GUI thread's event latency at most 16 ms, and the resident
// memory flat (the log tab keeps 1,000 lines).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "resident_memory.h"
#include "classes/factory.h"
#include "dbserver/db_server_user.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/database/db_server_forms.h"
#include "musicdb/lite_db_connection.h"
#include "platform/base64.h"
#include "support/http_server_peers.h"
#include "support/music_db_fixture.h"

namespace tarvok {
namespace {

using Clock = std::chrono::steady_clock;

using bench::ResidentKB;

// One keep-alive HTTP connection sending GET requests at a fixed rate; counts the answered ones.
class TFloodClient {
 public:
  TFloodClient(int iPort, const std::string& iLogin, int iPerSecond, std::chrono::seconds iLength)
      : fThread([=, this] { Run(iPort, iLogin, iPerSecond, iLength); }) {}
  ~TFloodClient() {
    if (fThread.joinable()) fThread.join();
  }
  void Join() { fThread.join(); }
  int Answered() const { return fAnswered; }
  int Failed() const { return fFailed; }

 private:
  void Run(int iPort, const std::string& iLogin, int iPerSecond, std::chrono::seconds iLength) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(iPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ++fFailed;
      if (fd >= 0) ::close(fd);
      return;
    }
    const std::string request = "GET /db/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                Base64Encode(iLogin) + "\r\n\r\n";
    const auto step = std::chrono::nanoseconds(1000000000LL / iPerSecond);
    const auto start = Clock::now();
    std::string buffer;
    char chunk[4096];
    for (auto next = start; next < start + iLength; next += step) {
      std::this_thread::sleep_until(next);
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) break;
      // One reply: its head, then as many bytes as its Content-Length says.
      size_t headEnd;
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) goto done;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      size_t length = 0;
      if (const size_t at = buffer.find("Content-Length:"); at != std::string::npos && at < headEnd)
        length = std::strtoul(buffer.c_str() + at + 15, nullptr, 10);
      while (buffer.size() < headEnd + 4 + length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) goto done;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      if (buffer.compare(0, 12, "HTTP/1.1 200") == 0)
        ++fAnswered;
      else
        ++fFailed;
      buffer.erase(0, headEnd + 4 + length);
    }
  done:
    ::close(fd);
  }

  std::atomic<int> fAnswered{0};
  std::atomic<int> fFailed{0};
  std::thread fThread;
};

void BM_DBServerWindowUnderRequestFlood(benchmark::State& state) {
  test::EnsureGuiApplication();
  test::TPlaylistGuiHost host(false);
  test::TMusicDBFile library;
  IFactory& factory = *host.Instance->GetFactory();
  factory.RegisterClass(IDBServerUser::IID, CreateAdapter<TDBServerUser>(), 0);
  gui::SetMessageDialogHook([](const gui::TMessageDialogRequest& iRequest) { return iRequest.DefaultButton; });
  TRef<TDBConnectionLite> db = MakeRef<TDBConnectionLite>(host.Data());
  db->SetFilename(library.File());
  db->SetActiveSync();
  const int port = test::FreePort();
  const std::string section = gui::DBServerConfigSection(db->GetUniqueID());
  host.Config().WriteString(gui::kDBServerConfigCategory, section, "Port", std::to_string(port));
  host.Config().WriteString(gui::kDBServerConfigCategory, section, "Enabled", "on");
  auto* form = gui::MakeForm<gui::TDBServerMainForm>(nullptr, host.Data(), TRef<IDBConnection>(db.Get()));
  form->show();
  TRef<TDBServerUser> user = MakeRef<TDBServerUser>(host.Data());
  user->SetLogin("bench");
  user->SetPassword("bench-pw");
  form->Slot()->GetUsers()->Add(TRef<IInterface>(static_cast<IDBServerUser*>(user.Get())));

  // The log tab shown: the window's costliest state.
  if (state.range(1)) form->pcMain->setCurrentWidget(form->tsLog);
  for (auto _ : state) {
    std::mutex lock;
    std::vector<double> latencies;
    std::atomic<bool> probing{true};
    std::thread probe([&] {
      while (probing) {
        const auto posted = Clock::now();
        gui::RunOnGuiThread([&, posted] {
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
          std::lock_guard guard(lock);
          latencies.push_back(ms);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const long rssBefore = ResidentKB();
    long rssMiddle = 0;
    // Rate 0: no requests, the GUI thread's latency on this machine as it is.
    const int rate = static_cast<int>(state.range(0));
    std::unique_ptr<TFloodClient> client;
    if (rate > 0) client = std::make_unique<TFloodClient>(port, "bench:bench-pw", rate, std::chrono::seconds(10));
    // The GUI thread runs its event loop as in the program, idle between events.
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, [&] { rssMiddle = ResidentKB(); });
    QTimer::singleShot(11000, &loop, &QEventLoop::quit);
    loop.exec();
    if (client) client->Join();
    probing = false;
    probe.join();
    test::ProcessEventsUntil([] { return false; }, 100);
    const long rssAfter = ResidentKB();

    std::lock_guard guard(lock);
    std::sort(latencies.begin(), latencies.end());
    state.counters["requests_answered"] = client ? client->Answered() : 0;
    state.counters["requests_failed"] = client ? client->Failed() : 0;
    state.counters["gui_latency_max_ms"] = latencies.empty() ? -1 : latencies.back();
    state.counters["gui_latency_p99_ms"] = latencies.empty() ? -1 : latencies[latencies.size() * 99 / 100];
    state.counters["rss_start_kb"] = static_cast<double>(rssBefore);
    state.counters["rss_5s_kb"] = static_cast<double>(rssMiddle);
    state.counters["rss_end_kb"] = static_cast<double>(rssAfter);
    state.counters["log_lines"] = form->mmLog->document()->blockCount();
  }
  delete form;
  gui::SetMessageDialogHook(nullptr);
  db->SetActive(false);
}
BENCHMARK(BM_DBServerWindowUnderRequestFlood)->Args({0, 1})->Args({2000, 0})->Args({2000, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();


// The log tab's cost per batch of lines, shown and full (1,000 lines), as the window writes them.
void BM_LogTabBatch(benchmark::State& state) {
  test::EnsureGuiApplication();
  QPlainTextEdit log;
  log.setReadOnly(true);
  log.setLineWrapMode(state.range(1) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  log.setMaximumBlockCount(1000);
  log.resize(560, 400);
  log.show();
  const QString line = QStringLiteral(
      "127.0.0.1 - \"bench\" [16/Dec/2026:22:10:11 +0000] \"GET /db/ping HTTP/1.1\" 200 - \"-\" \"curl/7.88.1\"");
  QString batch;
  for (int i = 0; i < state.range(0); ++i) batch += (i ? QStringLiteral("\n") : QString()) + line;
  for (int i = 0; i < 1000; ++i) log.appendPlainText(line);
  QCoreApplication::processEvents();
  for (auto _ : state) {
    log.appendPlainText(batch);
    log.moveCursor(QTextCursor::End);
    log.ensureCursorVisible();
    QCoreApplication::processEvents();
  }
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogTabBatch)->ArgsProduct({{1, 20, 100}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvok
