// Benchmark: the database server's per-request costs: the login check of a remembered account from
// eight threads at once (goal: at most 2 µs each), and writing and reading the escaped JSON of a
// reply of about 1 MB (goal: at most 20 ms each).
#include <benchmark/benchmark.h>

#include <string>

#include "classes/list_fixtures.h"
#include "classes/persistent_storage.h"
#include "dbserver/db_server_user.h"
#include "musicdb/db_server_protocol.h"

namespace tarvok {
namespace {

// One list for all threads of a run, made by the first thread and kept to the end of the program.
TDBServerUserList& SharedUsers() {
  static TDBServerUserList* const kUsers = [] {
    // Never freed: the threads of the last run may still hold the list while the program ends.
    auto* instance = new TRef<test::TListInstance>(MakeRef<test::TListInstance>());
    auto* users = new TRef<TDBServerUserList>(MakeRef<TDBServerUserList>(*instance));
    for (int i = 0; i < 20; ++i) {
      TRef<TDBServerUser> user = MakeRef<TDBServerUser>(*instance);
      user->SetLogin("user" + std::to_string(i));
      user->SetPassword("password " + std::to_string(i));
      (*users)->Add(TRef<IInterface>(user.Get()));
    }
    TRef<IDBServerUser> account;
    (*users)->Authenticate("user7", "password 7", account);  // remembered from here on
    return users->Get();
  }();
  return *kUsers;
}

void BM_AuthenticateRemembered(benchmark::State& state) {
  TDBServerUserList& users = SharedUsers();
  TRef<IDBServerUser> account;
  for (auto _ : state) {
    bool ok = users.Authenticate("user7", "password 7", account);
    benchmark::DoNotOptimize(ok);
  }
  if (!account) state.SkipWithError("the login was refused");
}
BENCHMARK(BM_AuthenticateRemembered)->Threads(1)->Threads(8)->UseRealTime();

// About 1 MB of escaped JSON: item-like objects with accented and non-Latin texts.
TRef<IPersistentStorage> MegabyteReply() {
  TRef<IPersistentArray> items = MakeRef<TPersistentArray>();
  for (int i = 0; i < 3000; ++i) {
    TRef<IPersistentObject> item = items->AddObject();
    item->SetNumber("ID", i);
    item->SetString("Artist", "Die \xC3\x84rzte & Bj\xC3\xB6rk " + std::to_string(i));
    item->SetString("Title", "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F \xE2\x82\xAC \xF0\x9F\x8E\xB5 Caf\xC3\xA9");
    item->SetString("Filename", "storage:///1/Rock\\\xC3\x84rzte\\Song " + std::to_string(i) + ".mp3");
    item->SetNumber("Duration", 215.5 + i);
    TRef<IPersistentObject> attributes = item->CreateObject("Attributes");
    attributes->SetString("Genre", "Rock");
    attributes->SetString("Comment", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln");
  }
  return items;
}

void BM_WriteReplyJSon(benchmark::State& state) {
  TRef<IPersistentStorage> reply = MegabyteReply();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string body = DBServerJSon(reply, true);
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteReplyJSon)->Unit(benchmark::kMillisecond);

void BM_ReadReplyJSon(benchmark::State& state) {
  const std::string body = DBServerJSon(MegabyteReply(), true);
  for (auto _ : state) benchmark::DoNotOptimize(ReadDBServerReply("GET", body));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ReadReplyJSon)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
