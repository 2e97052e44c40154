// Tests of the endless silence: the new item and its stored form, and its source's fade-outs on a
// dispatcher whose delayed notices the test releases on a clock of its own.
#include "playlist/infinite_silence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/list_fixtures.h"
#include "classes/message_dispatcher.h"
#include "platform/exceptions.h"
#include "playlist/playlist.h"
#include "playlist/playlist_filters.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TCollector;

// The real dispatcher, except that delayed posts wait here until the test's clock reaches them.
class THeldDelayDispatcher : public TInterfacedObject, public virtual IMessageDispatcher {
 public:
  // Due is a point on the held clock, while Delay keeps the raw value asked for, so that a test
  // can check it whatever the clock shows. A post with delay 5000 made when the clock stands at
  // 500 gets Due 5500.
  struct THeld {
    int64_t Due;
    int32_t Delay;
    TMessageHandle Handle;
    TRef<IBaseMessage> Message;
  };

  // Queues exist only in the real dispatcher, so a handle given out here is valid for fReal, and
  // Advance can post and drain with it.
  TMessageHandle CreateQueue(TMessageProc iProc, bool iDirect) override {
    return fReal.CreateQueue(std::move(iProc), iDirect);
  }
  void DeleteQueue(TMessageHandle iHandle) override { fReal.DeleteQueue(iHandle); }
  void PostMessage(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) override {
    fReal.PostMessage(iHandle, iMessage);
  }
  // Nothing is sent on here: the post goes into fHeld until Advance takes it out, and a copy goes
  // into fPosted, which is never trimmed. The sum with fNow is made in 64 bits, so even a delay
  // near the 32-bit maximum cannot overflow Due.
  void PostMessageDelayed(TMessageHandle iHandle, int32_t iDelay, const TRef<IBaseMessage>& iMessage) override {
    std::lock_guard lock(fMutex);
    fHeld.push_back({fNow + iDelay, iDelay, iHandle, iMessage});
    fPosted.push_back(fHeld.back());
  }
  void BroadcastMessage(const TRef<IBaseMessage>& iMessage) override { fReal.BroadcastMessage(iMessage); }
  void SetCatchAll(TMessageHandle iHandle, bool iValue) override { fReal.SetCatchAll(iHandle, iValue); }
  bool DrainQueue(TMessageHandle iHandle, uint32_t iTimeout) override { return fReal.DrainQueue(iHandle, iTimeout); }

  // Moves the clock on and delivers, in due order, every held post that has come due, waiting until
  // each has been handled.
  void Advance(int64_t iMilliseconds) {
    // Due posts are moved out under the lock but delivered after it is released. A handler may
    // itself post with a delay, which takes fMutex; draining its queue with the lock held would
    // then block for good.
    std::vector<THeld> due;
    {
      std::lock_guard lock(fMutex);
      fNow += iMilliseconds;
      // Posts still to wait are moved to the front, and late marks the first one that is due. A
      // Due equal to the clock counts as due: at 1000 a post for 1000 is delivered and one for
      // 1001 stays.
      auto late = std::stable_partition(fHeld.begin(), fHeld.end(), [&](const THeld& h) { return h.Due > fNow; });
      due.assign(late, fHeld.end());
      fHeld.erase(late, fHeld.end());
    }
    // Stable, so posts due at the same time keep the order in which they were made.
    std::stable_sort(due.begin(), due.end(), [](const THeld& a, const THeld& b) { return a.Due < b.Due; });
    for (const THeld& h : due) {
      // Each post is drained before the next is sent, which keeps the due order even across
      // different queues. The clock already stands at its final value, and a delayed post made by
      // a handler waits for a later Advance, even with delay 0.
      fReal.PostMessage(h.Handle, h.Message);
      EXPECT_TRUE(fReal.DrainQueue(h.Handle, 10000));
    }
  }
  // Every delayed post so far, delivered or not.
  std::vector<THeld> Posted() {
    // A copy is returned, so the caller can look at it without the lock. An element taken from the
    // result must itself be copied, as the vector is a temporary.
    std::lock_guard lock(fMutex);
    return fPosted;
  }

 private:
  TMessageDispatcher fReal;
  // Guards fNow, fHeld and fPosted.
  std::mutex fMutex;
  int64_t fNow = 0;
  std::vector<THeld> fHeld, fPosted;
};

class TSilenceInstance : public TInterfacedObject, public virtual IInstanceData {
 public:
  // The silence class is registered so that loading a playlist can create the item again, and the
  // filters give SaveToFile and LoadFromFile their format.
  TSilenceInstance() : fFactory(this) {
    fFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TInfiniteSilencePlaylistItem>(), 0);
    RegisterPlaylistFilters(fFactory);
  }
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(fDispatcher.Get()); }
  IFactory* GetFactory() override { return &fFactory; }
  // The concrete type, because Advance and Posted are not part of IMessageDispatcher.
  THeldDelayDispatcher& Dispatcher() { return *fDispatcher; }

 private:
  TRef<THeldDelayDispatcher> fDispatcher = MakeRef<THeldDelayDispatcher>();
  TFactory fFactory;
};

struct InfiniteSilence : ::testing::Test {
  // The members are initialised in this order and depend on it: the collector needs the
  // dispatcher, NewItem needs the instance, and the source is built from the item.
  TRef<TSilenceInstance> Instance = MakeRef<TSilenceInstance>();
  TCollector Collector{Instance->GetMessageDispatcher().Get()};
  TRef<IPlaylistItem> Item = NewItem();
  TRef<IAudioSource> Source = Item->BuildSource(nullptr, nullptr);

  InfiniteSilence() { Source->AddObserver(Collector.Handle()); }
  void TearDown() override {
    Collector.Stop();
    test::Quiesce(Instance->GetMessageDispatcher().Get());
  }
  TRef<IPlaylistItem> NewItem() {
    TRef<TInfiniteSilencePlaylistItem> item = MakeRef<TInfiniteSilencePlaylistItem>(TRef<IInstanceData>(Instance.Get()));
    return TRef<IPlaylistItem>(item.Get());
  }
  THeldDelayDispatcher& Dispatcher() { return Instance->Dispatcher(); }
  // The end-of-fade notifications the source has sent its observers.
  size_t Ends() {
    // Notices still on their way are let through first, or the count could miss one. Take has to
    // empty the collector, since tests with several rounds expect a fresh count in each.
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    size_t count = 0;
    for (const std::string& line : Collector.Take()) count += line == "AUDIOSOURCE_ENDOFFADE";
    return count;
  }
};

TEST_F(InfiniteSilence, ANewItemIsAPlayableSilenceWithoutLengthAndKeepsOnlyItsClassInAFile) {
  EXPECT_EQ(Item->GetItemType(), pitSilence);
  EXPECT_EQ(Item->GetDuration(), 0);
  // The whole mask is compared, so any capability besides picPlayable fails the test.
  EXPECT_EQ(Item->GetCapabilities().ToMask(), TPlaylistItemCapabilities{picPlayable}.ToMask());
  EXPECT_EQ(Item->GetTitle(), "Silence (infinite)");
  EXPECT_TRUE(Supports<IInfiniteSilencePlaylistItem>(Item));
  EXPECT_TRUE(Supports<IAddablePlaylistItem>(Item));
  EXPECT_TRUE(Supports<IDBAddablePlaylistItem>(Item));

  // Each build is a fresh source that knows no duration, position or title.
  EXPECT_NE(Item->BuildSource(nullptr, nullptr).Get(), Source.Get());
  EXPECT_FALSE(Source->IsCueable());
  // The first entry spells out the pair type so that the others can be plain braces. A call that
  // returns normally reaches ADD_FAILURE; one that throws must carry exactly the message listed.
  for (const auto& [call, message] :
       {std::pair<std::function<void()>, const char*>{[&] { Source->GetDuration(); }, "Source is not cueable"},
        {[&] { Source->GetPosition(); }, "Source is not cueable"},
        {[&] { Source->SetPosition(1); }, "Source is not cueable"},
        {[&] { Source->GetDynamicTitle(); }, "Source does not support dynamic titles."}}) {
    try {
      call();
      ADD_FAILURE() << "no error: " << message;
    } catch (const EMessage& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }

  test::TempDir folder;
  const std::string file = (folder / "silence.qzp").string();
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(TRef<IInstanceData>(Instance.Get()));
  // A title other than the default shows that the file carries the title and that loading does not
  // just create a new item.
  Item->SetTitle("Wait for the news");
  playlist->Add(TRef<IInterface>(Item.Get()));
  playlist->SaveToFile(file);
  EXPECT_NE(test::ReadFile(file).find("<PlaylistItem Class=\"InfiniteSilence\""), std::string::npos);
  TRef<TPlaylist> loaded = MakeRef<TPlaylist>(TRef<IInstanceData>(Instance.Get()));
  loaded->LoadFromFile(file);
  ASSERT_EQ(loaded->GetCount(), 1);
  TRef<IPlaylistItem> back = loaded->GetItem(0);
  EXPECT_TRUE(Supports<IInfiniteSilencePlaylistItem>(back));
  EXPECT_EQ(back->GetFilteredXML(0), Item->GetFilteredXML(0));
  // Comparing the two items alone would miss something wrong in both, so the exact text is pinned
  // down as well.
  EXPECT_EQ(back->GetFilteredXML(0),
            "<PlaylistItem Class=\"InfiniteSilence\"><Title>Wait for the news</Title><Type>Silence</Type>"
            "</PlaylistItem>");
}

TEST_F(InfiniteSilence, AFadePostsItsNoticeDelayedByWholeMillisecondsAndEndsOnlyWhenItArrives) {
  struct Case {
    double Seconds;
    int32_t Delay;
  };
  // The delay is the seconds times 1000 with the fraction cut off: 0.0019 s is 1.9 ms and becomes
  // 1. A negative time becomes 0.
  for (const Case c : {Case{2.5, 2500}, Case{0.0019, 1}, Case{0, 0}, Case{-3, 0}}) {
    SCOPED_TRACE(c.Seconds);
    TRef<IAudioSource> source = Item->BuildSource(nullptr, nullptr);
    source->AddObserver(Collector.Handle());
    source->Start();
    // Posted grows over all the rounds, so each round compares with the count before its own fade.
    const size_t before = Dispatcher().Posted().size();
    source->FadeOut(c.Seconds);
    ASSERT_EQ(Dispatcher().Posted().size(), before + 1);
    const THeldDelayDispatcher::THeld posted = Dispatcher().Posted().back();
    EXPECT_EQ(posted.Delay, c.Delay);
    EXPECT_EQ(posted.Message->GetMessageType(), "ENDOFFADE");
    EXPECT_EQ(posted.Message->GetSender(), source->GetObjectID());
    // Not synchronously: even a fade of 0 s waits for the dispatch of its notice.
    EXPECT_TRUE(source->GetIsPlaying());
    // For 2.5 s the clock goes to 2499, where the source still plays, and then to 2500, where it
    // ends. With delay 0, Advance(0) already delivers the notice, and the next step finds nothing
    // to do.
    Dispatcher().Advance(c.Delay > 0 ? c.Delay - 1 : 0);
    EXPECT_EQ(source->GetIsPlaying(), c.Delay > 0);
    Dispatcher().Advance(1);
    EXPECT_FALSE(source->GetIsPlaying());
    EXPECT_EQ(Ends(), 1u);
  }
}

TEST_F(InfiniteSilence, ASecondFadeReplacesTheFirstCountedFromItsOwnCall) {
  Source->Start();
  Source->FadeOut(1);
  Dispatcher().Advance(500);
  Source->FadeOut(5);
  Dispatcher().Advance(500);  // the first notice arrives and is stale
  EXPECT_TRUE(Source->GetIsPlaying());
  // The second fade was called at 500 and is due at 5500. The clock now stands at 5499, so a fade
  // counted from the first call would already have ended at 5000.
  Dispatcher().Advance(4499);
  EXPECT_TRUE(Source->GetIsPlaying());
  Dispatcher().Advance(1);  // 5.5 s after the first call
  EXPECT_FALSE(Source->GetIsPlaying());
  // The stale notice must not be reported to the observers either, so one end is seen for two
  // fades.
  EXPECT_EQ(Ends(), 1u);
}

TEST_F(InfiniteSilence, AFadeOfASourceThatIsNotPlayingDoesNothing) {
  const std::pair<const char*, std::function<void()>> states[] = {
      {"never started", [] {}},
      {"paused", [&] { Source->Start(), Source->Pause(); }},
      {"stopped", [&] { Source->Start(), Source->Stop(); }},
  };
  // The states are reached one after the other on the same source. No round may post anything, so
  // the list has to stay empty throughout.
  for (const auto& [name, reach] : states) {
    SCOPED_TRACE(name);
    reach();
    Source->FadeOut(1);
    EXPECT_TRUE(Dispatcher().Posted().empty());
  }
}

// A stop or pause during a fade, and a start after it: the late notice belongs to the playback that
// was ended, not to the one that plays now.
TEST_F(InfiniteSilence, ALateNoticeIgnoresTheSourceOnceItStoppedOrPausedAndAlsoAfterARestart) {
  const std::pair<const char*, std::function<void(IAudioSource&)>> interruptions[] = {
      {"stop", [](IAudioSource& s) { s.Stop(); }},
      {"pause", [](IAudioSource& s) { s.Pause(); }},
      {"stop and start", [](IAudioSource& s) { s.Stop(), s.Start(); }},
      {"pause and start", [](IAudioSource& s) { s.Pause(), s.Start(); }},
  };
  for (const auto& [name, interrupt] : interruptions) {
    SCOPED_TRACE(name);
    // A fresh source for each round, so that no state is left over from the interruption before.
    TRef<IAudioSource> source = Item->BuildSource(nullptr, nullptr);
    source->AddObserver(Collector.Handle());
    source->Start();
    source->FadeOut(1);
    // Only the names ending in "start" leave the source playing, so the name also gives the
    // expected result.
    const bool playsOn = std::string(name).ends_with("start");
    interrupt(*source);
    // This is exactly when the notice is due, so it is delivered in its own round and none is left
    // for the next.
    Dispatcher().Advance(1000);
    EXPECT_EQ(source->GetIsPlaying(), playsOn);
    EXPECT_EQ(Ends(), 0u);
  }
}

TEST_F(InfiniteSilence, AFadeTooLongForMillisecondsIsRefusedAndTheFadeUnderWayStillEnds) {
  Source->Start();
  Source->FadeOut(1);
  // 2147483.648 s is 2147483648 ms, one more than a 32-bit signed delay can hold. NaN compares
  // false with everything, so a plain check for "too large" would let it through.
  for (const double seconds : {2147483.648, 1e12, std::nan("")}) {
    SCOPED_TRACE(seconds);
    EXPECT_THROW(Source->FadeOut(seconds), ERangeError);
  }
  // The refusal comes before anything is posted and leaves the first fade valid; otherwise its
  // notice would be taken as stale and the source would play on.
  EXPECT_EQ(Dispatcher().Posted().size(), 1u);
  EXPECT_TRUE(Source->GetIsPlaying());
  Dispatcher().Advance(1000);
  EXPECT_FALSE(Source->GetIsPlaying());
  EXPECT_EQ(Ends(), 1u);
  // The longest fade that fits is taken.
  TRef<IAudioSource> source = Item->BuildSource(nullptr, nullptr);
  source->Start();
  // 2147483000 ms is below the limit of 2147483647. The notice is only recorded, as the clock
  // never gets that far.
  source->FadeOut(2147483.0);
  EXPECT_EQ(Dispatcher().Posted().back().Delay, 2147483000);
}

}  // namespace
}  // namespace tarvok
