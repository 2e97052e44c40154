// Tests of the lock-order checker: orders that can deadlock are reported with their stacks even when
// the threads never overlap; re-entry, tries, timed waits and locks without a class are no order.
#include "classes/lock_order.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "classes/mutex.h"
#include "classes/update_object.h"
#include "test_instance.h"

namespace tarvok {
namespace {

// Takes the reports instead of the tests' handler (which fails the running test) while it lives.
class TCycleCapture {
 public:
  TCycleCapture() {
    Reports().clear();
    fPrevious = lockorder::SetReportHandler([](const std::string& iReport) {
      std::lock_guard guard(Lock());
      Reports().push_back(iReport);
    });
  }
  ~TCycleCapture() { lockorder::SetReportHandler(fPrevious); }
  std::vector<std::string> Taken() {
    std::lock_guard guard(Lock());
    return Reports();
  }

 private:
  lockorder::TReportHandler fPrevious = nullptr;
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Reports() {
    static std::vector<std::string> reports;
    return reports;
  }
};

size_t Count(const std::string& iText, const std::string& iPart) {
  size_t n = 0;
  for (size_t at = iText.find(iPart); at != std::string::npos; at = iText.find(iPart, at + 1)) ++n;
  return n;
}

// Each step runs on a thread of its own, after the previous one ended: the threads never overlap,
// so nothing can hang, but the orders they took can.
void InTurn(const std::vector<std::function<void()>>& iSteps) {
  for (const auto& step : iSteps) std::thread(step).join();
}

// The lock-taking functions are named so that the report's stacks can be checked for them.
[[gnu::noinline]] void TakeFirstThenSecond(IMutex& iFirst, IMutex& iSecond) {
  TMutexLock first(&iFirst);
  TMutexLock second(&iSecond);
}
[[gnu::noinline]] void TakeSecondThenFirst(IMutex& iFirst, IMutex& iSecond) {
  TMutexLock second(&iSecond);
  TMutexLock first(&iFirst);
}

TEST(LockOrder, ACycleIsReportedWithTheStackOfEachOrderEvenWhenTheThreadsNeverOverlap) {
  if (!lockorder::kCompiled) GTEST_SKIP() << "built without TARVOK_LOCK_ORDER";
  TCycleCapture capture;
  auto a = MakeRef<TMutex>("cycle test A");
  auto b = MakeRef<TMutex>("cycle test B");
  InTurn({[&] { TakeFirstThenSecond(*a, *b); }});
  EXPECT_TRUE(capture.Taken().empty());
  InTurn({[&] { TakeSecondThenFirst(*a, *b); }});
  const auto reports = capture.Taken();
  ASSERT_EQ(reports.size(), 1u);
  const std::string& text = reports[0];
  EXPECT_NE(text.find("cycle test B -> cycle test A -> cycle test B"), std::string::npos) << text;
  EXPECT_NE(text.find("\"cycle test B\" taken while \"cycle test A\" was held"), std::string::npos) << text;
  EXPECT_NE(text.find("\"cycle test A\" taken while \"cycle test B\" was held"), std::string::npos) << text;
  // Both stacks, each with the function that took the locks and its source line.
  EXPECT_NE(text.find("TakeFirstThenSecond"), std::string::npos) << text;
  EXPECT_NE(text.find("TakeSecondThenFirst"), std::string::npos) << text;
  EXPECT_NE(text.find("lock_order_test.cpp:"), std::string::npos) << text;
  // Reported once: taking the orders again adds nothing.
  InTurn({[&] { TakeSecondThenFirst(*a, *b); }, [&] { TakeFirstThenSecond(*a, *b); }});
  EXPECT_EQ(capture.Taken().size(), 1u);
}

TEST(LockOrder, ALongerCycleNamesEveryEdgeWithItsSite) {
  if (!lockorder::kCompiled) GTEST_SKIP() << "built without TARVOK_LOCK_ORDER";
  TCycleCapture capture;
  auto a = MakeRef<TMutex>("chain A");
  auto b = MakeRef<TMutex>("chain B");
  auto c = MakeRef<TMutex>("chain C");
  InTurn({[&] {
            TMutexLock la(a.Get());
            TMutexLock lb(b.Get());
            TMutexLock lc(c.Get());
          },
          [&] {
            TMutexLock lc(c.Get());
            TMutexLock la(a.Get());
          }});
  const auto reports = capture.Taken();
  ASSERT_EQ(reports.size(), 1u);
  const std::string& text = reports[0];
  EXPECT_NE(text.find("chain C -> chain A -> chain B -> chain C"), std::string::npos) << text;
  EXPECT_EQ(Count(text, " taken while "), 3u) << text;
  EXPECT_GE(Count(text, "lock_order_test.cpp:"), 3u) << text;
  for (const char* edge : {"\"chain B\" taken while \"chain A\"", "\"chain C\" taken while \"chain B\"",
                           "\"chain A\" taken while \"chain C\""})
    EXPECT_NE(text.find(edge), std::string::npos) << edge << "\n" << text;
}

struct TOrderedSample : TUpdateObject {
  using TUpdateObject::TUpdateObject;
};

// Cases that are no order: after the first step, the second takes the reverse way; no cycle.
struct TNoOrderCase {
  const char* name;
  std::function<void(IMutex& a, IMutex& b)> reverse;
};

TEST(LockOrder, ReentryTriesTimedWaitsAndLocksWithoutAClassAreNoOrder) {
  if (!lockorder::kCompiled) GTEST_SKIP() << "built without TARVOK_LOCK_ORDER";
  const TNoOrderCase cases[] = {
      {"re-entry of the held lock", [](IMutex& a, IMutex& b) {
         TMutexLock la(&a);
         TMutexLock lb(&b);
         TMutexLock again(&a);  // a is held: taking it again waits for nothing
       }},
      {"try-lock", [](IMutex& a, IMutex& b) {
         TMutexLock lb(&b);
         if (a.TryLock()) a.Unlock();
       }},
      {"timed wait", [](IMutex& a, IMutex& b) {
         TMutexLock lb(&b);
         if (a.LockWithTimeout(50)) a.Unlock();
       }},
  };
  TCycleCapture capture;
  int n = 0;
  for (const auto& c : cases) {
    auto a = MakeRef<TMutex>("no order A" + std::to_string(n));
    auto b = MakeRef<TMutex>("no order B" + std::to_string(n++));
    InTurn({[&] { TakeFirstThenSecond(*a, *b); }, [&] { c.reverse(*a, *b); }});
    EXPECT_TRUE(capture.Taken().empty()) << c.name;
  }
  // Without a class a lock is not followed at all.
  auto named = MakeRef<TMutex>("no order named");
  auto unnamed = MakeRef<TMutex>();
  InTurn({[&] { TakeFirstThenSecond(*named, *unnamed); }, [&] { TakeSecondThenFirst(*named, *unnamed); }});
  EXPECT_TRUE(capture.Taken().empty());
  // A lock taken under a try-lock still orders what is taken under it.
  auto outer = MakeRef<TMutex>("try outer");
  auto inner = MakeRef<TMutex>("try inner");
  InTurn({[&] {
            ASSERT_TRUE(outer->TryLock());
            { TMutexLock li(inner.Get()); }
            outer->Unlock();
          },
          [&] { TakeFirstThenSecond(*inner, *outer); }});
  EXPECT_EQ(capture.Taken().size(), 1u);
}

TEST(LockOrder, TheStandardLocksAndTheUpdateObjectsTakePartByTheirClass) {
  if (!lockorder::kCompiled) GTEST_SKIP() << "built without TARVOK_LOCK_ORDER";
  TCycleCapture capture;
  auto instance = MakeRef<test::TTestInstance>();
  auto object = MakeRef<TOrderedSample>(instance);
  TOrderedLock<std::recursive_mutex> recursive{"ordered recursive"};
  TOrderedLock<std::shared_mutex> shared{"ordered shared"};
  InTurn({[&] {
            std::lock_guard outer(recursive);
            std::lock_guard again(recursive);  // a recursive lock's inner level is no order
            TReadLock read(*object);
            std::shared_lock reader(shared);
          },
          [&] {
            std::lock_guard writer(shared);
            object->BeginUpdate();
            object->EndUpdate();
          }});
  const auto reports = capture.Taken();
  ASSERT_EQ(reports.size(), 1u);
  // The object's lock took its class's name when the object was made.
  EXPECT_NE(reports[0].find("ordered shared -> TOrderedSample -> ordered shared"), std::string::npos) << reports[0];
  EXPECT_EQ(lockorder::HeldLocks(), "");
}

// An update object whose lock class is given when it is made.
struct TClassedSample : TUpdateObject {
  TClassedSample(const TRef<IInstanceData>& iInstance, const std::string& iClass)
      : TUpdateObject(iInstance), fClass(LockClassNamed(iClass)) {}
  const TLockClass* OrderClass() const override { return fClass; }
  const TLockClass* fClass;
};

// A copy and a part made under an owner's lock, then taken before the owner on another thread: made
// in a private build (nested, as a copy's own parts are), neither is an order after the owner until
// the outermost scope ends; made without one, the reverse order is reported.
TEST(LockOrder, ObjectsMadeInAPrivateBuildJoinTheOrderOnlyWhenTheOutermostScopeEnds) {
  if (!lockorder::kCompiled) GTEST_SKIP() << "built without TARVOK_LOCK_ORDER";
  TCycleCapture capture;
  auto instance = MakeRef<test::TTestInstance>();
  struct TCase {
    bool privately;
    const char* heldInside;
    const char* heldAfter;
    size_t reports;
  };
  for (const TCase& c : {TCase{true, "private owner", "private copy", 0},
                         TCase{false, "shared owner, shared copy, shared part", "shared copy", 1}}) {
    const std::string tag = c.privately ? "private" : "shared";
    auto owner = MakeRef<TMutex>(tag + " owner");
    TRef<TClassedSample> copy, part;
    std::string heldInside, heldAfter;
    InTurn({[&] {
              TMutexLock held(owner.Get());
              std::optional<TLockOrderPrivateBuild> outer;
              if (c.privately) outer.emplace();
              copy = MakeRef<TClassedSample>(instance, tag + " copy");
              {
                std::optional<TLockOrderPrivateBuild> inner;
                if (c.privately) inner.emplace();
                part = MakeRef<TClassedSample>(instance, tag + " part");
              }
              TReadLock readCopy(*copy);
              TReadLock readPart(*part);
              heldInside = lockorder::HeldLocks();
            },
            [&] {
              TReadLock readCopy(*copy);
              heldAfter = lockorder::HeldLocks();
              TMutexLock held(owner.Get());
            }});
    EXPECT_EQ(heldInside, c.heldInside) << tag;
    EXPECT_EQ(heldAfter, c.heldAfter) << tag;
    EXPECT_EQ(capture.Taken().size(), c.reports) << tag;
  }
}

}  // namespace
}  // namespace tarvok
