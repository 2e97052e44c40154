// Tests of update objects: change bits, notifications, observers, shared locks and handlers.
#include "classes/update_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "classes/message_queue.h"
#include "platform/exceptions.h"
#include "test_instance.h"

namespace tarvok {
namespace {

using test::TTestInstance;
using test::WaitFor;

class TSample : public TUpdateObject {
  TARVOK_CLASS_ATTRIBUTES(TSample, ClassIDAttribute("Sample"))
  static constexpr uint32_t cdCount = 0x01, cdName = 0x02, cdLevel = 0x04;

  using TUpdateObject::TUpdateObject;
  void SetCount(int32_t iValue) { SetValueDetails(fCount, iValue, cdCount); }
  void SetName(const std::string& iValue) { SetValueDetails(fName, iValue, cdName); }
  void SetLevel(double iValue) { SetFloatValueDetails(fLevel, iValue, cdLevel, 0.01); }
  void SetAny(int32_t iValue) { SetValue(fCount, iValue); }
  int32_t GetCount() { return GetValue(fCount); }
  void SetChangeMessage(const std::string& iValue) { fChangeMessage = iValue; }
  bool RaiseAtEnd = false;

 protected:
  void DoEndUpdate() override {
    if (RaiseAtEnd) throw EMessage("end hook failed");
  }

 private:
  int32_t fCount = 0;
  std::string fName;
  double fLevel = 0;
};

// Records the notifications of one object synchronously (a direct receiver).
struct TObserverFixture {
  TRef<TTestInstance> Instance = MakeRef<TTestInstance>();
  TRef<TSample> Object = MakeRef<TSample>(Instance);
  std::vector<std::string> Types;
  std::vector<uint32_t> Bits;
  TMessageHandle Handle;

  TObserverFixture() {
    Handle = Instance->Dispatcher().CreateQueue(
        [this](const TRef<IBaseMessage>& m) {
          Types.push_back(m->GetMessageType());
          Bits.push_back(m->GetData(0).AsUInt32());
          EXPECT_EQ(m->GetSender(), Object->GetObjectID());
        },
        true);
    Object->AddObserver(Handle);
  }
};

TEST(UpdateObject, ChangeNotifications) {
  struct Case {
    const char* Name;
    std::function<void(TSample&)> Action;
    std::vector<uint32_t> Posted;
    int32_t StateAdvance;
  };
  TRef<TTestInstance> ownerInstance = MakeRef<TTestInstance>();
  TRef<TSample> owner = MakeRef<TSample>(ownerInstance);
  const Case cases[] = {
      {"two setters in one update post once with both bits",
       [](TSample& o) {
         o.BeginUpdate();
         o.SetCount(5);
         o.SetName("a");
         o.EndUpdate();
       },
       {TSample::cdCount | TSample::cdName}, 1},
      {"a setter alone posts its bit", [](TSample& o) { o.SetCount(5); }, {TSample::cdCount}, 1},
      {"an empty update posts nothing",
       [](TSample& o) {
         o.BeginUpdate();
         o.EndUpdate();
       },
       {}, 0},
      {"an equal value posts nothing", [](TSample& o) { o.SetCount(0); }, {}, 0},
      {"a float within epsilon posts nothing", [](TSample& o) { o.SetLevel(0.005); }, {}, 0},
      {"a float beyond epsilon posts", [](TSample& o) { o.SetLevel(0.5); }, {TSample::cdLevel}, 1},
      {"SetValue uses the default details", [](TSample& o) { o.SetAny(3); }, {0xFFFFFFFF}, 1},
      {"Invalidate posts 0x08000000", [](TSample& o) { o.Invalidate(); }, {0x08000000}, 1},
      {"SetOwner posts 0x04000000", [&](TSample& o) { o.SetOwner(static_cast<IUpdateObject*>(owner.Get())); },
       {0x04000000}, 1},
      {"SetOwner with no change posts nothing", [](TSample& o) { o.SetOwner(nullptr); }, {}, 0},
      {"nested updates post once at the outermost end",
       [](TSample& o) {
         o.BeginUpdate();
         o.BeginUpdate();
         o.SetCount(1);
         o.EndUpdate();
         o.SetName("b");
         o.EndUpdate();
       },
       {TSample::cdCount | TSample::cdName}, 1},
      {"without a change message the state still advances",
       [](TSample& o) {
         o.SetChangeMessage("");
         o.SetCount(9);
       },
       {}, 1},
      {"a deleting object posts nothing",
       [](TSample& o) {
         o.MarkDeleting();
         o.SetCount(9);
       },
       {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TObserverFixture f;
    int32_t before = f.Object->GetUpdateState();
    c.Action(*f.Object);
    EXPECT_EQ(f.Bits, c.Posted);
    for (const std::string& t : f.Types) EXPECT_EQ(t, "CHANGE");
    EXPECT_EQ(f.Object->GetUpdateState() - before, c.StateAdvance);
  }
}

TEST(UpdateObject, ObserversAndCatchAllQueues) {
  TObserverFixture f;
  f.Object->AddObserver(f.Handle);  // already there
  f.Object->RemoveObserver(12345);  // absent
  std::vector<std::string> order;
  TMessageHandle catchAll =
      f.Instance->Dispatcher().CreateQueue([&](const TRef<IBaseMessage>&) { order.push_back("catch-all"); }, true);
  TMessageHandle second =
      f.Instance->Dispatcher().CreateQueue([&](const TRef<IBaseMessage>&) { order.push_back("second"); }, true);
  f.Instance->Dispatcher().SetCatchAll(catchAll, true);
  f.Object->AddObserver(second);
  f.Object->NotifyWithData("PING", {Variant(uint32_t{1})});
  EXPECT_EQ(f.Bits.size(), 1u) << "one entry per handle";
  EXPECT_EQ(order, (std::vector<std::string>{"second", "catch-all"}));
  f.Object->RemoveObserver(f.Handle);
  f.Object->Invalidate();
  EXPECT_EQ(f.Bits.size(), 1u);
}

TEST(UpdateObject, ObserversKeepTheirOrderThroughAddsAndRemoves) {
  // The first observers are held apart from the later ones: removing and adding across that border
  // keeps each handle once and the order in which they came.
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<TSample> object = MakeRef<TSample>(instance);
  std::vector<int> order;
  std::vector<TMessageHandle> handles;
  for (int i = 0; i < 5; ++i)
    handles.push_back(
        instance->Dispatcher().CreateQueue([&order, i](const TRef<IBaseMessage>&) { order.push_back(i); }, true));
  struct Step {
    std::vector<int> Add, Remove;
    std::vector<int> Posted;
  };
  const Step steps[] = {
      {{0, 1, 2, 3}, {}, {0, 1, 2, 3}},
      {{}, {1}, {0, 2, 3}},
      {{4, 0}, {}, {0, 2, 3, 4}},
      {{}, {0, 3}, {2, 4}},
      {{1}, {2, 4}, {1}},
      {{}, {1}, {}},
      {{3, 2}, {}, {3, 2}},
  };
  for (const Step& step : steps) {
    for (int i : step.Add) object->AddObserver(handles[i]);
    for (int i : step.Remove) object->RemoveObserver(handles[i]);
    order.clear();
    object->Notify("PING");
    EXPECT_EQ(order, step.Posted);
    EXPECT_EQ(object->HasReceivers(), !step.Posted.empty());
  }
}

TEST(UpdateObject, SharedMutexBlocksReadersOfTheOtherObject) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<IMutex> shared = MakeRef<TMutex>();
  TRef<TSample> a = MakeRef<TSample>(instance, shared);
  TRef<TSample> b = MakeRef<TSample>(instance);
  b->SetSharedLock(shared);

  a->BeginUpdate();
  std::atomic<bool> readDone{false};
  bool timedOut = false;
  std::thread reader([&] {
    timedOut = !b->BeginUpdateWithTimeout(20);
    b->BeginRead();
    readDone = true;
    b->EndRead();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(readDone);
  a->EndUpdate();
  reader.join();
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(readDone);

  b->SetSharedLock(nullptr);  // back to a private lock
  a->BeginUpdate();
  bool got = false;
  std::thread([&] {
    got = b->BeginUpdateWithTimeout(0);
    if (got) b->EndUpdate();
  }).join();
  a->EndUpdate();
  EXPECT_TRUE(got);
}

TEST(UpdateObject, FailingEndHookStillReleasesTheLock) {
  TObserverFixture f;
  f.Object->RaiseAtEnd = true;
  EXPECT_THROW(f.Object->SetCount(4), EMessage);
  bool free = false;
  std::thread([&] {
    free = f.Object->BeginUpdateWithTimeout(0);
    if (free) {
      f.Object->RaiseAtEnd = false;
      f.Object->EndUpdate();
    }
  }).join();
  EXPECT_TRUE(free);
  EXPECT_TRUE(f.Bits.empty());
}

// Observes another object on the dispatch thread and counts what it sees inside its own update.
class TWatcher : public TUpdateObject {
 public:
  using TUpdateObject::TUpdateObject;
  std::atomic<int> Seen{0};
  void FollowOwner() { fAutoObserveOwner = true; }

 protected:
  void CreateMessageQueue() override { fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this); }
  void DoProcessMessage(const TRef<IBaseMessage>&) override {
    ++Seen;
    ++fSeenField;
    fChanged |= 0x10;
  }

 private:
  int fSeenField = 0;
};

TEST(UpdateObject, HandlersWaitForTheLockAndAnnounceTheirChanges) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<TSample> subject = MakeRef<TSample>(instance);
  TRef<TWatcher> watcher = MakeRef<TWatcher>(instance);
  subject->AddObserver(watcher->GetMessageHandle());
  std::vector<uint32_t> watcherBits;
  std::mutex bitsLock;
  TMessageHandle tap = instance->Dispatcher().CreateQueue(
      [&](const TRef<IBaseMessage>& m) {
        std::lock_guard lock(bitsLock);
        watcherBits.push_back(m->GetData(0).AsUInt32());
      },
      true);
  watcher->AddObserver(tap);

  watcher->BeginUpdate();  // the handler must wait for this
  subject->SetCount(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(watcher->Seen.load(), 0);
  watcher->EndUpdate();
  ASSERT_TRUE(WaitFor([&] { return watcher->Seen.load() == 1; }));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(bitsLock);
    return watcherBits.size() == 1;
  }));
  EXPECT_EQ(watcherBits[0], 0x10u);
}

// A list gives an object its lock while the object's own handler (dispatch thread) and a writer on
// another thread are taking the old one: each must end up inside the lock that is current once held,
// or two of them meet inside one update and increments get lost (or an old lock is used after its
// release).
class TLockSwitchTarget : public TUpdateObject {
 public:
  using TUpdateObject::TUpdateObject;
  std::atomic<int> Handled{0};
  // Counts one inside an update: without limit (iTimeout < 0) or retried with iTimeout ms.
  void Bump(int iTimeout) {
    if (iTimeout < 0)
      BeginUpdate();
    else
      while (!BeginUpdateWithTimeout(iTimeout)) {
      }
    ++fCount;
    EndUpdate();
  }
  int Count() { return GetValue(fCount); }

 protected:
  void CreateMessageQueue() override { fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this); }
  void DoProcessMessage(const TRef<IBaseMessage>&) override {
    ++fCount;
    ++Handled;
  }

 private:
  int fCount = 0;
};

TEST(UpdateObject, LockSwitchesWhileOtherThreadsTakeTheLock) {
  constexpr int kSwitches = 4000;
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<TLockSwitchTarget> object = MakeRef<TLockSwitchTarget>(instance);
  TRef<IMutex> listLock = MakeRef<TMutex>();
  std::atomic<bool> switched{false};
  std::atomic<int> errors{0};

  // Writers keep going for as long as the switches do.
  std::thread switcher([&] {
    // Alternates a lock kept by a "list" with fresh private ones that go as soon as they are replaced.
    for (int n = 0; n < kSwitches; ++n) {
      try {
        if (n % 2 == 0) {
          listLock->Lock();
          object->SetSharedLock(listLock);
          listLock->Unlock();
        } else {
          object->SetSharedLock(nullptr);
        }
      } catch (const std::exception&) {
        ++errors;
      }
    }
    switched = true;
  });
  int bumps = 0;
  std::thread writer([&] {
    for (int n = 0; !switched.load(); ++n, ++bumps) {
      try {
        object->Bump(n % 2 == 0 ? -1 : 1);
      } catch (const std::exception&) {
        ++errors;
      }
    }
  });
  int posted = 0;
  for (; !switched.load(); ++posted) {
    instance->Dispatcher().PostMessage(object->GetMessageHandle(), NewMessage("PING", 0));
    std::this_thread::yield();
  }
  switcher.join();
  writer.join();
  EXPECT_TRUE(WaitFor([&] { return object->Handled.load() == posted; }));
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(object->Count(), posted + bumps);
}

// An object whose part moves to the new lock after the object has (as an item's markers do): at that
// moment another thread probes whether it can take the object through its lock.
class TSwitchProbe : public TSample {
 public:
  using TSample::TSample;
  std::optional<bool> OtherThreadGotIt;

 protected:
  void DoSetSharedLock(const TRef<IMutex>& iValue) override {
    TSample::DoSetSharedLock(iValue);
    bool got = false;
    std::thread([&] {
      got = TryBeginRead();
      if (got) EndRead();
    }).join();
    OtherThreadGotIt = got;
  }
};

// A thread that took the object through its new lock while the part was still on the old one would
// wait for the old lock, which the switching thread holds, and that thread may be waiting for it:
// two playlists' deletions and the recycle bin's time calculation deadlocked so against a source
// control reading its item's markers.
TEST(UpdateObject, NoOtherThreadTakesAnObjectThroughItsNewLockBeforeItsPartsHaveMoved) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  for (const bool toShared : {false, true}) {
    SCOPED_TRACE(toShared ? "joining a list's lock the caller holds" : "leaving for a lock of its own");
    TRef<IMutex> list = MakeRef<TMutex>();
    TRef<TSample> member = MakeRef<TSample>(instance, list);
    TRef<TSwitchProbe> object = MakeRef<TSwitchProbe>(instance, toShared ? TRef<IMutex>(MakeRef<TMutex>()) : list);
    member->BeginUpdate();  // the list's lock, as the list's insertion or deletion holds it
    object->SetSharedLock(toShared ? list : nullptr);
    member->EndUpdate();
    ASSERT_TRUE(object->OtherThreadGotIt.has_value());
    EXPECT_FALSE(*object->OtherThreadGotIt);
    // Every lock is free again: another thread takes the object and the list at once.
    bool free = false;
    std::thread([&] {
      free = object->TryBeginRead() && member->TryBeginRead();
      if (free) {
        member->EndRead();
        object->EndRead();
      }
    }).join();
    EXPECT_TRUE(free);
  }
}

TEST(UpdateObject, AutoObserveFollowsTheOwner) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<TSample> first = MakeRef<TSample>(instance);
  TRef<TSample> second = MakeRef<TSample>(instance);
  TRef<TWatcher> item = MakeRef<TWatcher>(instance);
  item->FollowOwner();
  item->SetOwner(static_cast<IUpdateObject*>(first.Get()));
  item->SetOwner(static_cast<IUpdateObject*>(second.Get()));
  EXPECT_EQ(item->GetOwner().Get(), static_cast<IInterface*>(static_cast<IUpdateObject*>(second.Get())));
  first->Invalidate();   // no longer observed
  second->Invalidate();  // observed
  ASSERT_TRUE(instance->Dispatcher().DrainQueue(item->GetMessageHandle(), 10000));
  EXPECT_EQ(item->Seen.load(), 1);
}

TEST(UpdateObject, TempDataIsOneListMadeOnFirstUseWithoutANotification) {
  TObserverFixture f;
  TRef<IStrings> data = f.Object->GetTempData();
  ASSERT_TRUE(data);
  data->SetValue("Marker", "1");
  EXPECT_EQ(f.Object->GetTempData().Get(), data.Get());
  EXPECT_EQ(f.Object->GetTempData()->GetValue("marker"), "1");
  EXPECT_TRUE(f.Types.empty());
}

TEST(UpdateObject, ObjectIdsAreTwoDrawsInTheirRangeAndDiffer) {
  std::set<TObjectID> seen;
  for (int i = 0; i < 100000; ++i) {
    const TObjectID id = NewObjectID();
    ASSERT_LE(static_cast<uint64_t>(id) >> 32, 0x7FFFFFFEu);
    ASSERT_LE(static_cast<uint64_t>(id) & 0xFFFFFFFFu, 0x7FFFFFFEu);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100000u);
  // Each thread draws from its own sequence: two threads do not repeat each other.
  TObjectID other = 0;
  std::thread([&] { other = NewObjectID(); }).join();
  EXPECT_EQ(seen.count(other), 0u);
}

TEST(ObserveAdapter, PassesMessagesToItsObservers) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<TObserveAdapter> adapter = MakeRef<TObserveAdapter>(instance);
  std::vector<std::string> got;
  TMessageHandle h =
      instance->Dispatcher().CreateQueue([&](const TRef<IBaseMessage>& m) { got.push_back(m->GetMessageType()); }, true);
  TRef<IObserveAdapter> i = Supports<IObserveAdapter>(adapter);
  ASSERT_TRUE(i);
  TRef<IObservable> observable = Supports<IObservable>(i);
  ASSERT_TRUE(observable) << "one IObservable for both interfaces";
  observable->AddObserver(h);
  i->BroadcastMessage(NewMessage("INSTANCE_STARTUP", 0, {Variant(1)}));
  EXPECT_EQ(got, std::vector<std::string>{"INSTANCE_STARTUP"});
}

}  // namespace
}  // namespace tarvok
