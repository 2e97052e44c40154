// The one sync list of channels and mixer sources: syncs at one frame that change the list from
// inside, delivered syncs removed before they ran, and the room a mixing thread may add into.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/channel.h"
#include "audio/mixer.h"
#include "audio/sync_list.h"
#include "mixer_fixtures.h"

namespace tarvok {
namespace {

using test::kDecode;

// Three syncs at frame 1000 of a channel, set on the channel itself or on its mixer side; the first
// changes the list when it runs.
struct TSameFrame {
  bool mixerSide = false;
  int action = 0;  // 0 sets another sync, 1 removes the third, 2 removes itself
  HSTREAM channel = 0;
  HSYNC first = 0, third = 0;
  std::atomic<int> ran[3] = {};
};

HSYNC Set(TSameFrame& t, SYNCPROC proc, QWORD frame) {
  const DWORD type = BASS_SYNC_POS | BASS_SYNC_MIXTIME;
  return t.mixerSide ? BASS_Mixer_ChannelSetSync(t.channel, type, frame * 4, proc, &t)
                     : BASS_ChannelSetSync(t.channel, type, frame * 4, proc, &t);
}
bool Remove(TSameFrame& t, HSYNC sync) {
  return t.mixerSide ? BASS_Mixer_ChannelRemoveSync(t.channel, sync) : BASS_ChannelRemoveSync(t.channel, sync);
}
void Ran(HSYNC, DWORD, DWORD, void*) {}
void First(HSYNC, DWORD, DWORD, void* user) {
  auto& t = *static_cast<TSameFrame*>(user);
  t.ran[0]++;
  if (t.action == 0) Set(t, &Ran, 5000);
  if (t.action == 1) Remove(t, t.third);
  if (t.action == 2) Remove(t, t.first);
}
void Second(HSYNC, DWORD, DWORD, void* user) { static_cast<TSameFrame*>(user)->ran[1]++; }
void Third(HSYNC, DWORD, DWORD, void* user) { static_cast<TSameFrame*>(user)->ran[2]++; }

TEST(SyncList, TheNextSyncAtTheFrameRunsWhenOneChangesTheList) {
  for (bool mixerSide : {false, true}) {
    for (int action : {0, 1, 2}) {
      SCOPED_TRACE(std::string(mixerSide ? "mixer side, " : "channel, ") +
                   (action == 0 ? "sets a sync" : action == 1 ? "removes the third" : "removes itself"));
      test::TSignals signals;
      HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 1, BASS_MIXER_NONSTOP | kDecode);
      TSameFrame t;
      t.mixerSide = mixerSide;
      t.action = action;
      t.channel = signals.Constant(48000, 1, 48000, 0.5f);
      ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, t.channel, 0));
      t.first = Set(t, &First, 1000);
      Set(t, &Second, 1000);
      t.third = Set(t, &Third, 1000);
      audio::RenderFrames(mixer, 4000, 512);
      EXPECT_EQ(t.ran[0].load(), 1);
      EXPECT_EQ(t.ran[1].load(), 1);
      EXPECT_EQ(t.ran[2].load(), action == 1 ? 0 : 1);
      BASS_StreamFree(t.channel);
      BASS_StreamFree(mixer);
    }
  }
}

// A delivered sync of a mixer source that is removed before the sync thread runs it never runs: its
// user data may be gone once the removal returned.
struct TBlockedDelivery {
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
};
void Blocks(HSYNC, DWORD, DWORD, void* user) {
  auto* b = static_cast<TBlockedDelivery*>(user);
  while (!b->release) std::this_thread::yield();
}
void CountsDelivery(HSYNC, DWORD, DWORD, void* user) { static_cast<TBlockedDelivery*>(user)->ran++; }

TEST(SyncList, ADeliveredSyncRemovedBeforeItRanNeverRuns) {
  test::TSignals signals;
  HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 1, BASS_MIXER_NONSTOP | kDecode);
  HSTREAM src = signals.Constant(48000, 1, 48000, 0.5f);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, src, 0));
  TBlockedDelivery b;
  // The sync thread is held in a first delivery while the second one waits in its queue.
  ASSERT_NE(BASS_Mixer_ChannelSetSync(src, BASS_SYNC_POS, 100 * 4, &Blocks, &b), 0u);
  const HSYNC late = BASS_Mixer_ChannelSetSync(src, BASS_SYNC_POS, 200 * 4, &CountsDelivery, &b);
  audio::RenderFrames(mixer, 1000, 1000);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.release = true;
  });
  EXPECT_TRUE(BASS_Mixer_ChannelRemoveSync(src, late));  // waits for the running delivery
  release.join();
  audio::WaitForDeliveredSyncs();
  EXPECT_EQ(b.ran.load(), 0);
  BASS_StreamFree(src);
  BASS_StreamFree(mixer);
}

TEST(SyncList, AMixingThreadAddsOnlyIntoTheRoomKeptForIt) {
  audio::TSyncList list;
  ASSERT_NE(list.Add(BASS_SYNC_END, 0, 0, &Ran, nullptr), 0u);  // a control thread's add keeps the room
  audio::TMixingScope mixing;
  size_t added = 0;
  while (added < 1000 && list.Add(BASS_SYNC_END, 0, 0, &Ran, nullptr) != 0) ++added;
  EXPECT_GE(added, audio::TSyncList::kRoom);
  EXPECT_LT(added, 1000u) << "a mixing thread never grows the list";
  EXPECT_EQ(BASS_ErrorGetCode(), beMemory);
}

}  // namespace
}  // namespace tarvok
