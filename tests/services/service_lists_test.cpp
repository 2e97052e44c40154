// Tests of the client and module lists: weak and strong client entries and their copies, modules in
// load order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "classes/list_fixtures.h"
#include "services/service_lists.h"
#include "services/test_tarvok_instance.h"

namespace tarvok {
namespace {

using test::TListInstance;
using test::TTestModule;

class TClient : public TInterfacedObject {};

TEST(ClientListTest, WeakEntriesComeFirstAndKeepTheirKindInClone) {
  auto weak1 = MakeRef<TClient>(), weak2 = MakeRef<TClient>(), strong = MakeRef<TClient>();
  auto list = MakeRef<TClientList>();
  list->AddStrong(TRef<IInterface>(strong.Get()));
  list->Add(weak2.Get());
  list->Insert(0, weak1.Get());
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetItem(0).Get(), weak1.Get());
  EXPECT_EQ(list->GetItem(1).Get(), weak2.Get());
  EXPECT_EQ(list->GetItem(2).Get(), strong.Get());
  EXPECT_THROW(list->GetItem(3), ERangeError);
  EXPECT_THROW(list->GetItem(-1), ERangeError);

  // Clone keeps kinds: removing a weak entry from the copy leaves the strong one in place.
  TRef<IClientList> copy = list->Clone();
  ASSERT_EQ(copy->GetCount(), 3);
  copy->Remove(weak1.Get());
  ASSERT_EQ(copy->GetCount(), 2);
  EXPECT_EQ(copy->GetItem(0).Get(), weak2.Get());
  EXPECT_EQ(copy->GetItem(1).Get(), strong.Get());
  EXPECT_EQ(list->GetCount(), 3);

  // CloneStrong keeps every entry alive, weak ones first.
  TRef<IInterfaceList> all = list->CloneStrong();
  ASSERT_EQ(all->GetCount(), 3);
  EXPECT_EQ(all->Get(0).Get(), weak1.Get());
  EXPECT_EQ(all->Get(2).Get(), strong.Get());
  TClient* raw = weak2.Get();
  weak2 = nullptr;
  EXPECT_EQ(all->Get(1).Get(), raw);  // still alive through the strong copy
  list->Remove(raw);
}

TEST(ClientListTest, RemoveTakesOneEntryOfEachKind) {
  auto client = MakeRef<TClient>();
  auto list = MakeRef<TClientList>();
  list->Add(client.Get());
  list->Add(client.Get());
  list->AddStrong(TRef<IInterface>(client.Get()));
  list->AddStrong(TRef<IInterface>(client.Get()));
  list->Remove(client.Get());
  EXPECT_EQ(list->GetCount(), 2);
  TRef<IInterfaceList> all = list->CloneStrong();
  list->Remove(client.Get());
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(all->GetCount(), 2);
}

// The engine adds and removes itself as a client while the players' load threads look for the sound
// manager through a copy of the list (a crash or a torn copy in the default build, a report in the
// thread-checked one).
TEST(ClientListTest, CopiesTakenOnOtherThreadsWhileEntriesComeAndGoAreWhole) {
  auto manager = MakeRef<TClient>();
  std::vector<TRef<TClient>> engines;
  for (int i = 0; i < 8; ++i) engines.push_back(MakeRef<TClient>());
  auto list = MakeRef<TClientList>();
  list->AddStrong(TRef<IInterface>(manager.Get()));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      TRef<IInterfaceList> copy = list->CloneStrong();
      const int n = copy->GetCount();
      if (n < 1 || n > 9 || copy->Get(n - 1).Get() != manager.Get()) torn.fetch_add(1);
    }
  });
  for (int round = 0; round < 2000; ++round) {
    for (auto& engine : engines) list->Add(engine.Get());
    for (auto& engine : engines) list->Remove(engine.Get());
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(list->GetCount(), 1);
}

TEST(ModuleListTest, KeepsModulesInLoadOrder) {
  auto instance = MakeRef<TListInstance>();
  auto modules = MakeRef<TModuleList>();
  for (const char* id : {"Core", "Audio"})
    modules->Add(TRef<IModule>(MakeRef<TTestModule>(TRef<IInstanceData>(instance.Get()), id).Get()));
  ASSERT_EQ(modules->GetCount(), 2);
  EXPECT_EQ(modules->GetItem(0)->GetID(), "Core");
  EXPECT_EQ(modules->GetItem(1)->GetID(), "Audio");
  EXPECT_THROW(modules->GetItem(2), ERangeError);
  modules = nullptr;
  instance->StopDispatcher();
}

}  // namespace
}  // namespace tarvok
