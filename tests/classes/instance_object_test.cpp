// Tests of instance objects: class attributes, the recursive lock, counting and the message protocol.
#include "classes/instance_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "classes/factory_class.h"
#include "classes/mutex.h"
#include "classes/progress_indicator.h"
#include "platform/exceptions.h"
#include "test_instance.h"

namespace tarvok {
namespace {

using test::TTestInstance;

// Declares no attributes, so identifier and description fall back to the class name.
class TPlainObject : public TInstanceObject {
 public:
  using TInstanceObject::TInstanceObject;
};

// Sets the five attributes that the table below checks, each to a value other than its default.
class TAttributedObject : public TInstanceObject {
  TARVOK_CLASS_ATTRIBUTES(TAttributedObject, ClassIDAttribute("Attributed"), ClassDescriptionAttribute("An object"),
                          ClassCategoryAttribute("Tests"), ClassPriorityAttribute(7), ClassColorAttribute(0x00FF00))
  using TInstanceObject::TInstanceObject;
};

// Inherits from a class with attributes but declares none. Attributes are not inherited: this
// class must report its own name and the defaults.
class TAttributedChild : public TAttributedObject {
 public:
  using TAttributedObject::TAttributedObject;
};

class TRedeclared : public TInstanceObject {
  // The identifier is given twice with another attribute in between; the attributes are applied in
  // order, so "Second" replaces "First".
  TARVOK_CLASS_ATTRIBUTES(TRedeclared, ClassIDAttribute("First"), ClassPriorityAttribute(-3), ClassIDAttribute("Second"))
  using TInstanceObject::TInstanceObject;
  // A static function found through the class itself: the factory adapter returns its text in
  // place of the "Unknown (...)" form.
  static std::string GetClassTypeDescription(const std::string&) { return "Test family"; }
};

struct TAttributeCase {
  const char* Name;
  // Points to the attributes that ClassAttributesOf returns by reference, so they must outlive the
  // table.
  const TClassAttributes* Attributes;
  const char* ID;
  const char* Description;
  const char* Category;
  int32_t Priority;
  TColor Color;
};

// One loop checks the four ways in which a class can come by its attributes: none, a full set, a
// parent's that must not count, and a repeated one.
TEST(ClassAttributes, TableOfClasses) {
  const TAttributeCase cases[] = {
      {"no attributes", &ClassAttributesOf<TPlainObject>(), "TPlainObject", "TPlainObject", "", 0, 0x1FFFFFFF},
      {"all attributes", &ClassAttributesOf<TAttributedObject>(), "Attributed", "An object", "Tests", 7, 0x00FF00},
      {"subclass without its own", &ClassAttributesOf<TAttributedChild>(), "TAttributedChild", "TAttributedChild", "",
       0, clNone},
      {"later attribute wins", &ClassAttributesOf<TRedeclared>(), "Second", "TRedeclared", "", -3, clNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Attributes->ID, c.ID);
    EXPECT_EQ(c.Attributes->Description, c.Description);
    EXPECT_EQ(c.Attributes->Category, c.Category);
    EXPECT_EQ(c.Attributes->Priority, c.Priority);
    EXPECT_EQ(c.Attributes->Color, c.Color);
  }
}

TEST(ClassAttributes, ObjectsReportTheirOwnClassThroughABasePointer) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<TAttributedObject> parent = MakeRef<TAttributedObject>(instance);
  // Held through the parent type on purpose: the answers have to come from the object's real class
  // and not from the type of the pointer.
  TRef<TAttributedObject> child = MakeRef<TAttributedChild>(instance);
  EXPECT_EQ(parent->GetObjectClassID(), "Attributed");
  EXPECT_EQ(parent->GetObjectClassColor(), 0x00FF00);
  EXPECT_EQ(child->GetObjectClassID(), "TAttributedChild");
  EXPECT_EQ(child->GetObjectClassDescription(), "TAttributedChild");
  EXPECT_EQ(child->GetObjectClassColor(), clNone);
  EXPECT_EQ(Supports<IDebugObject>(child)->GetObjectInfo(), "TAttributedChild");
}

TEST(FactoryClassAdapter, ReportsTheClassAndCreatesObjects) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<IFactoryClass> plain = CreateAdapter<TPlainObject>();
  EXPECT_EQ(plain->GetClassID(), "TPlainObject");
  // The text for a class that does not define GetClassTypeDescription.
  EXPECT_EQ(plain->GetClassTypeDescription(), "Unknown (TPlainObject)");
  EXPECT_EQ(plain->GetClassColor(), clNone);

  TRef<IFactoryClass> redeclared = CreateAdapter<TRedeclared>();
  EXPECT_EQ(redeclared->GetClassID(), "Second");
  EXPECT_EQ(redeclared->GetClassPriority(), -3);
  EXPECT_EQ(redeclared->GetClassTypeDescription(), "Test family");

  // TRedeclared has just the inherited constructor, which takes the instance. Further parameters
  // must not keep the adapter from creating it.
  TRef<IInterface> created = redeclared->CreateInstanceWithParameters(instance, {Variant(1), Variant("x")});
  TRef<IDebugObject> debug = Supports<IDebugObject>(created);
  // Stops the test here if the interface is missing, since the next line dereferences the pointer.
  ASSERT_TRUE(debug);
  // The object's information uses the class name, although the class identifier is "Second".
  EXPECT_EQ(debug->GetObjectInfo(), "TRedeclared");
}

TEST(Mutex, TryLockAndTimeoutAcrossThreads) {
  TRef<IMutex> mutex = MakeRef<TMutex>();
  mutex->Lock();
  EXPECT_TRUE(mutex->TryLock());  // recursive: a second hold
  // Gives back the second hold. One Lock is still open, so other threads must keep being refused
  // until the Unlock further down.
  mutex->Unlock();

  // Starts as the opposite of what is expected, so false can only have been set by the other
  // thread.
  bool otherTry = true;
  // The attempt needs a thread of its own, because on this one it would succeed as a nested hold.
  // Joining at once keeps the captured local valid and makes its value visible here.
  std::thread([&] { otherTry = mutex->TryLock(); }).join();
  EXPECT_FALSE(otherTry) << "still held once";

  long long waitedMs = 0;
  bool otherTimed = true;
  std::thread([&] {
    auto start = std::chrono::steady_clock::now();
    otherTimed = mutex->LockWithTimeout(100);
    waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  }).join();
  EXPECT_FALSE(otherTimed);
  // The lower bound leaves 10 ms of room below the 100 ms asked for. The upper one is wide, so
  // that a loaded machine does not fail the test while a wait without an end would.
  EXPECT_GE(waitedMs, 90);
  EXPECT_LT(waitedMs, 5000);

  mutex->Unlock();
  std::thread([&] {
    otherTry = mutex->TryLock();
    // The hold belongs to the thread that took it, so that thread has to release it before it
    // ends.
    if (otherTry) mutex->Unlock();
  }).join();
  EXPECT_TRUE(otherTry) << "free after the second Unlock";
}

// Threads that find the lock held sleep and are handed it in turn; nested holds, timed and non-blocking
// attempts mix with them. Every increment under the lock counts.
TEST(Mutex, ContendedHoldsAreExclusiveAndEveryWaiterGetsIn) {
  TRef<IMutex> mutex = MakeRef<TMutex>();
  constexpr int kThreads = 6, kRounds = 2000;
  // Deliberately not atomic: the mutex alone protects it, so two threads inside at once could lose
  // increments and spoil the total.
  int counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto hold = [&] {
    // fetch_add returns the count from before. Anything but 0 means that another thread is inside
    // at the same moment.
    if (inside.fetch_add(1) != 0) overlap = true;
    ++counter;
    inside.fetch_sub(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // In the same round neighbouring threads take different ways in, and each thread goes
        // through all three: with t = 1 the rounds 0, 1 and 2 give the cases 1, 2 and 0.
        switch ((i + t) % 3) {
          case 0:
            mutex->Lock();
            break;
          case 1:
            // A false result means that nothing is held, so the attempt is repeated until it
            // succeeds. Going on without the lock would make the two Unlock calls below wrong.
            while (!mutex->LockWithTimeout(1)) {
            }
            break;
          default:
            while (!mutex->TryLock()) std::this_thread::yield();
        }
        mutex->Lock();  // nested
        hold();
        // The inner hold goes first and the lock stays taken; the second Unlock lets the next
        // thread in.
        mutex->Unlock();
        mutex->Unlock();
      }
    });
  // Joining comes before the checks, since the plain counter may be read only when no thread
  // writes to it any more.
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap);
  // 6 threads with 2000 rounds each make 12000.
  EXPECT_EQ(counter, kThreads * kRounds);
}

// The thread that gets the lock next may drop its last reference at once (an object switching to a
// shared lock does): the releasing thread touches nothing of it afterwards (AddressSanitizer checks).
// A releasing thread that touched the lock after waking its successor would write into freed
// memory here: that shows as a crash, or as a report in the sanitizer builds.
TEST(Mutex, TheNextHolderMayFreeTheLockAtOnce) {
  int taken = 0;
  for (int round = 0; round < 200; ++round) {
    // Stays usable after the reference has moved into the thread, but only as long as that thread
    // still has to wait for the lock.
    TMutex* raw = nullptr;
    {
      TRef<TMutex> mutex = MakeRef<TMutex>();
      raw = mutex.Get();
      // Taken before the thread starts. The thread cannot get past its own Lock, and so cannot
      // free the mutex, until the Unlock below.
      raw->Lock();
      // Moving leaves this thread without a reference, so the one in the lambda is the last. The
      // lambda is mutable because it has to clear that reference itself.
      std::thread next([held = std::move(mutex), &taken]() mutable {
        held->Lock();
        ++taken;
        held->Unlock();
        held = nullptr;  // the last reference
      });
      // Varies the moment of release from 0 to 49 microseconds, so that the other thread is
      // sometimes already asleep and sometimes just arriving.
      std::this_thread::sleep_for(std::chrono::microseconds(round % 50));
      // The last use of raw: once the other thread has the lock, the mutex may be gone even before
      // this call returns.
      raw->Unlock();
      next.join();
    }
  }
  EXPECT_EQ(taken, 200);
}

TEST(Mutex, UnlockWithoutHoldingRaises) {
  TRef<IMutex> mutex = MakeRef<TMutex>();
  // The mutex has no holder here. The misuse must raise and not be accepted silently.
  EXPECT_THROW(mutex->Unlock(), EAssertionFailed);
}

// Records the protocol calls; Begin answers false a given number of times.
class TProtocolObject : public TInstanceObject {
 public:
  using TInstanceObject::TInstanceObject;
  // The number of refusals before Begin agrees: with 4, the calls 1 to 4 answer false and the
  // fifth true.
  int BeginRefusals = 0;
  bool RaiseInDo = false;
  // Counters for the three steps, raised at the start of each call, so that a call that raises or
  // refuses is counted too.
  int Begins = 0, Dos = 0, Ends = 0;
  std::atomic<bool>* StopRefusingWhenDeleting = nullptr;
  // Sets just the flag, without any destruction, so a test can look at the object as it behaves
  // while being deleted.
  void SetDeleting() { fDeleting.store(true); }
  // Begin never agrees. The third attempt sets the deleting flag, which is what makes
  // ProcessMessage give up.
  bool RefuseForever = false;
  std::string SupersededType;  // messages of this type are superseded

 protected:
  bool Superseded(const TRef<IBaseMessage>& iMessage) override { return iMessage->GetMessageType() == SupersededType; }
  // ProcessMessage calls this again after a false answer, so a refusal delays the message and does
  // not drop it.
  bool BeginProcessMessage() override {
    ++Begins;
    if (RefuseForever) {
      // Without this the refusing object would be asked again forever and the test would hang.
      if (Begins == 3) fDeleting.store(true);
      return false;
    }
    return Begins > BeginRefusals;
  }
  void DoProcessMessage(const TRef<IBaseMessage>&) override {
    ++Dos;
    // Raised after counting, so the test can still see how the protocol ends when the handler
    // fails.
    if (RaiseInDo) throw EMessage("handler failed");
  }
  void EndProcessMessage() override { ++Ends; }
};

TEST(InstanceObject, ProcessMessageProtocol) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<IBaseMessage> message = NewMessage("TEST", 1);

  TRef<TProtocolObject> retried = MakeRef<TProtocolObject>(instance);
  retried->BeginRefusals = 4;
  retried->ProcessMessage(message);
  // Four refusals and the attempt that succeeds; the message itself is handled once.
  EXPECT_EQ(retried->Begins, 5);
  EXPECT_EQ(retried->Dos, 1);
  EXPECT_EQ(retried->Ends, 1);

  TRef<TProtocolObject> deleting = MakeRef<TProtocolObject>(instance);
  deleting->SetDeleting();
  deleting->ProcessMessage(message);
  // Counters cannot go below zero, so a sum of 0 means that none of the three steps ran.
  EXPECT_EQ(deleting->Begins + deleting->Dos + deleting->Ends, 0);

  TRef<TProtocolObject> refusing = MakeRef<TProtocolObject>(instance);
  refusing->RefuseForever = true;  // starts deleting on the third attempt
  refusing->ProcessMessage(message);
  EXPECT_EQ(refusing->Begins, 3);
  // End belongs to a Begin that agreed. Since none did, neither the handler nor End may run.
  EXPECT_EQ(refusing->Dos + refusing->Ends, 0);

  TRef<TProtocolObject> superseded = MakeRef<TProtocolObject>(instance);
  superseded->SupersededType = "TEST";
  superseded->ProcessMessage(message);
  EXPECT_EQ(superseded->Begins + superseded->Dos + superseded->Ends, 0) << "dropped before the lock is asked for";
  // The same object still handles a message of another type: the message is what gets dropped, and
  // the object stays usable.
  superseded->ProcessMessage(NewMessage("OTHER", 1));
  EXPECT_EQ(superseded->Dos, 1);

  TRef<TProtocolObject> raising = MakeRef<TProtocolObject>(instance);
  raising->RaiseInDo = true;
  EXPECT_THROW(raising->ProcessMessage(message), EMessage);
  EXPECT_EQ(raising->Ends, 1) << "End runs also when the handler raised";
}

// Hands a message to itself while its destruction runs, as the dispatch thread may do meanwhile.
class TMessagedWhileDestroyed : public TProtocolObject {
 public:
  using TProtocolObject::TProtocolObject;
  // Points to a variable of the test, because the object's own counters are gone by the time they
  // could be checked.
  int* DosSeen = nullptr;

 protected:
  // Runs while the object is still whole, after its last reference went. ProcessMessage must
  // notice that state by itself; the count is passed out before the base class goes on.
  void BeforeDestruction() override {
    ProcessMessage(NewMessage("TEST", 1));
    *DosSeen = Dos;
    TProtocolObject::BeforeDestruction();
  }
};

TEST(InstanceObject, NoMessageIsHandledOnceTheLastReferenceWent) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  // -1 tells a hook that never ran apart from one that ran and saw no message handled, which gives
  // 0.
  int dos = -1;
  TRef<TMessagedWhileDestroyed> object = MakeRef<TMessagedWhileDestroyed>(instance);
  object->DosSeen = &dos;
  // Drops the only reference, which runs BeforeDestruction within this statement.
  object = nullptr;
  EXPECT_EQ(dos, 0);
}

TEST(InstanceObject, MessageHandleWithoutQueueIsAnAssertion) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<TPlainObject> object = MakeRef<TPlainObject>(instance);
  // An object built without a queue has no handle to give, and asking for one counts as a
  // programming error.
  EXPECT_THROW(object->GetMessageHandle(), EAssertionFailed);
}

class TCountedProbe : public TInstanceObject {
 public:
  // The temporary reference raises the count and drops it again before MakeRef holds the object.
  // If that drop counted as the last one, the object would be destroyed inside its own
  // constructor.
  TCountedProbe(const TRef<IInstanceData>& iInstance, bool* iFreed) : TInstanceObject(iInstance), fFreed(iFreed) {
    // A reference taken and dropped while constructing must not free the object.
    TRef<IInterface> self(static_cast<IDebugObject*>(this));
  }
  ~TCountedProbe() override { *fFreed = true; }

 private:
  // Must outlive the object, since the destructor writes through it.
  bool* fFreed;
};

class TOwnedProbe : public TCountedProbe {
 public:
  using TCountedProbe::TCountedProbe;
  // Switches counting off for this class: references may come and go, and the owner alone decides
  // when it is freed.
  bool IsRefCounted() const override { return false; }
};

TEST(InstanceObject, CountedAndOwnerFreedObjects) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  bool freed = false;
  {
    TRef<TCountedProbe> a = MakeRef<TCountedProbe>(instance, &freed);
    TRef<TCountedProbe> b = a;
    a = nullptr;
    // b still refers to the object, so clearing a must not destroy it.
    EXPECT_FALSE(freed);
    // Refused while a reference exists. The object stays alive and is freed in the normal way when
    // b leaves the block.
    EXPECT_THROW(TInstanceObject::Free(b.Get()), EInvalidPointer) << "still referenced";
  }
  EXPECT_TRUE(freed);
  EXPECT_THROW(MakeOwned<TCountedProbe>(instance, &freed), EAssertionFailed) << "counted classes come from MakeRef";

  // The flag is true from the first part, so it has to be reset before the second one can show
  // anything.
  freed = false;
  {
    TOwned<TOwnedProbe> owned = MakeOwned<TOwnedProbe>(instance, &freed);
    { TRef<IDebugObject> ref(owned.get()); }
    EXPECT_FALSE(freed) << "counting does nothing for owner-freed classes";
  }
  // Leaving the block destroys the owner, and the object goes with it.
  EXPECT_TRUE(freed);
}

TEST(DummyProgressIndicator, SkipsAndCancels) {
  TRef<IProgressIndicator> p = MakeRef<TDummyProgressIndicator>();
  // With nobody to ask, an error is answered with skip, so the work goes on without waiting for a
  // choice.
  EXPECT_EQ(p->SkipRetryAbort("error"), srtSkip);
  EXPECT_FALSE(p->WasCanceled());
  p->Cancel();
  EXPECT_TRUE(p->WasCanceled());
  // Cancelling is not passed on: a sub-indicator made after Cancel starts out as not cancelled.
  EXPECT_FALSE(p->CreateSubIndicator()->WasCanceled());
}

TEST(ProgressIndicator, EnsureGivesADummyInPlaceOfAMissingOne) {
  TRef<IProgressIndicator> missing;
  // Takes the reference itself and fills it in when it is empty, so the code after the call can
  // use the indicator without a null check.
  EnsureProgressIndicator(missing);
  ASSERT_TRUE(missing);
  TRef<IProgressIndicator> given(MakeRef<TDummyProgressIndicator>().Get());
  IProgressIndicator* before = given.Get();
  EnsureProgressIndicator(given);
  // An indicator that is already there must remain the same object, or the caller's progress and
  // cancelling would go to a dummy.
  EXPECT_EQ(given.Get(), before);
}

}  // namespace
}  // namespace tarvok
