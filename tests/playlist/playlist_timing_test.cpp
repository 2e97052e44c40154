// Tests of the playlist's time calculation on a stopped clock (the instance's clock correction sets
// the time): one table of lists with their planned starts, flags and totals; the nearest daily and
// hourly times against Python's datetime; balancing overflow, skipping to a time, what starts a
// pass, an item that raises inside one, and empty and temporary playlists.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/list_fixtures.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/simple_items.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TCollector;

const TDateTime kToday = EncodeDate(2026, 3, 10);

// An instance whose system clock stands still at midnight of kToday: the clock correction alone
// says what time it is.
class TStoppedClockInstance : public test::TPlaylistTestInstance {
 public:
  static TRef<TStoppedClockInstance> Create(const std::string& iRoot) {
    return TRef<TStoppedClockInstance>::Adopt(new TStoppedClockInstance(iRoot));
  }
  TDateTime FakeNow() override { return kToday + GetTimeCorrection(); }

 protected:
  explicit TStoppedClockInstance(const std::string& iRoot) : TPlaylistTestInstance(iRoot, "playout") {}
};

// A playable item without a timeline: its end is open, like a live stream.
class TStreamItem : public TPlayablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TStreamItem, ClassIDAttribute("TestStream"), ClassDescriptionAttribute("Stream"))
  TARVOK_SERIALIZABLE(TStreamItem, TPlayablePlaylistItem)
 public:
  using TPlayablePlaylistItem::TPlayablePlaylistItem;
};

// Raises when the pass asks for its duration, once armed.
class TFaultyItem : public TSilencePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TFaultyItem, ClassIDAttribute("TestFaulty"), ClassDescriptionAttribute("Faulty"))
  TARVOK_SERIALIZABLE(TFaultyItem, TSilencePlaylistItem)
 public:
  using TSilencePlaylistItem::TSilencePlaylistItem;
  TTimeValue GetEffectivePlaybackDuration() override {
    if (Raise) throw EMessage("The duration cannot be read");
    return TSilencePlaylistItem::GetEffectivePlaybackDuration();
  }
  std::atomic<bool> Raise{false};
};

// Answers the hooks as an engine's playlist would: options, players, a base time of its own, refused
// deletions; counts its passes and shows what the pass keeps for the engine.
class TTimedPlaylist : public TPlaylist {
  TARVOK_CLASS_ATTRIBUTES(TTimedPlaylist, ClassIDAttribute("TimedPlaylist"), ClassDescriptionAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TTimedPlaylist, TPlaylist)
 public:
  using TPlaylist::TPlaylist;

  std::optional<TBacktimingOptions> Options;
  std::optional<TDateTime> BaseTime;
  std::map<const IPlaylistItem*, TTimeValue> InPlayer;  // playing in a player from this position
  std::set<std::string> Refused;                        // titles whose deletion is refused
  std::atomic<int> Passes{0};

  TDateTime RemainingDuration() { return GetValue(fRemainingDuration); }
  TDateTime FixedTime() { return GetValue(fFixedTime); }
  TRef<IPlaylistItem> FixedTimeItem() { return GetValue(fFixedTimeItem); }
  TDateTime LastFixedTimeCheck() { return GetValue(fLastFixedTimeCheck); }
  void ReportMetadataChange(uint32_t iDetails, TObjectID iID) { MetadataChanged(iDetails, iID); }

 protected:
  void CalculateTimes(TDateTime iBaseTime) override {
    ++Passes;
    TPlaylist::CalculateTimes(iBaseTime);
  }
  bool GetActiveItemInfo(int iIndex, TDateTime& oStartTime, TTimeValue& oStartPosition, TTimeValue& oPosition) override {
    auto found = InPlayer.find(DoGetPlaylistItem(iIndex).Get());
    if (found == InPlayer.end()) return TPlaylist::GetActiveItemInfo(iIndex, oStartTime, oStartPosition, oPosition);
    oStartPosition = found->second;
    return true;
  }
  TBacktimingOptions DoGetBacktimingOptions() override {
    return Options ? *Options : TPlaylist::DoGetBacktimingOptions();
  }
  TDateTime DoGetBaseTime() override { return BaseTime ? *BaseTime : TPlaylist::DoGetBaseTime(); }
  void CanDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow, bool iClearing,
                 int iIndex) override {
    if (auto item = Supports<IPlaylistItem>(iItem); item && Refused.contains(item->GetTitle())) ioAllow = false;
  }
};

// "hh:nn[:ss[.zzz]]" today, or "yyyy-mm-dd hh:nn[:ss]".
TDateTime At(const std::string& iText) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (std::sscanf(iText.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) >= 5)
    return ComposeDateTime(EncodeDate(y, mo, d), EncodeTime(h, mi, s, 0));
  std::sscanf(iText.c_str(), "%d:%d:%d.%d", &h, &mi, &s, &ms);
  return kToday + EncodeTime(h, mi, s, ms);
}

// A fix time: a time of day without a date.
TDateTime TimeOfDay(const std::string& iText) { return At(iText) - kToday; }

// Seconds with up to three decimals, trailing zeros dropped.
std::string TrimmedSeconds(double iValue) {
  std::string text = Format("%.3f", iValue);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// "-" for no time; "+hh:nn:ss" for a time relative to the start of the list; "hh:nn:ss" with
// "+1d" or "-1d" when it falls on another day than today; ".zzz" when there are milliseconds.
std::string Clock(TDateTime iValue) {
  if (iValue == -1.0) return "-";
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDateTime(iValue, y, mo, d, h, mi, s, ms);
  std::string text = Format("%02d:%02d:%02d", h, mi, s);
  if (ms != 0) text += Format(".%03d", ms);
  if (iValue < 1.0) return "+" + text;
  const int days = static_cast<int>(DateOf(iValue) - kToday);
  if (days != 0) text += Format("%+dd", days);
  return text;
}

// One entry of a case: the item kind, its duration and timing, and its place in the play-out.
struct TEntry {
  char Kind = 'm';  // m: cueable music, s: stream (open end), d: dummy (plays nothing), b: break, c: command
  double Duration = 0;
  TTiming Timing = timNormal;
  std::string Fix;
  int32_t Frame = 0;
  bool Hourly = false;
  double Anchor = 0;
  TPlaylistItemState State = pisNormal;
  std::string Started;
  double PlayerFrom = -1;  // in a player, started at this position; -1: in none

  TEntry& Timed(TTiming iTiming) { return Timing = iTiming, *this; }
  TEntry& Fixed(TTiming iTiming, const std::string& iFix) { return Timing = iTiming, Fix = iFix, *this; }
  TEntry& Within(int32_t iFrame) { return Frame = iFrame, *this; }
  TEntry& EveryHour() { return Hourly = true, *this; }
  TEntry& Anchored(double iAnchor) { return Anchor = iAnchor, *this; }
  TEntry& Played(const std::string& iStarted) { return State = pisHistory, Started = iStarted, *this; }
  TEntry& Playing(const std::string& iStarted, double iFrom) {
    return State = pisPlaying, Started = iStarted, PlayerFrom = iFrom, *this;
  }
};
TEntry Entry(char iKind, double iSeconds) {
  TEntry entry;
  entry.Kind = iKind;
  entry.Duration = iSeconds;
  return entry;
}
TEntry Music(double iSeconds) { return Entry('m', iSeconds); }
TEntry Stream(double iSeconds) { return Entry('s', iSeconds); }
TEntry Dummy(double iSeconds) { return Entry('d', iSeconds); }
TEntry Break(double iSeconds) { return Entry('b', iSeconds); }
TEntry Command() { return Entry('c', 0).Timed(timExcluded); }

struct PlaylistTiming : ::testing::Test {
  test::TempDir Root;
  TRef<TStoppedClockInstance> Instance;
  std::unique_ptr<TCollector> Collector;

  PlaylistTiming() {
    std::filesystem::create_directories(Root / "config");
    Instance = TStoppedClockInstance::Create(Root.Path().string());
    Collector = std::make_unique<TCollector>(Instance->GetMessageDispatcher().Get());
  }
  void TearDown() override {
    Quiesce();
    Collector.reset();
    Instance->Finalize();
  }
  void Quiesce() { test::Quiesce(Instance->GetMessageDispatcher().Get()); }
  void SetNow(const std::string& iTime) { Instance->SetTimeCorrection(At(iTime) - kToday); }

  TRef<IPlaylistItem> Make(const TEntry& iEntry, const std::string& iTitle) {
    TRef<IPlaylistItem> item;
    switch (iEntry.Kind) {
      case 's': item = TRef<IPlaylistItem>(MakeRef<TStreamItem>(Instance).Get()); break;
      case 'd': item = TRef<IPlaylistItem>(CreateDummyPlaylistItem(Instance).Get()); break;
      case 'b': item = TRef<IPlaylistItem>(CreateBreakPlaylistItem(Instance).Get()); break;
      case 'c': item = TRef<IPlaylistItem>(CreateCommandPlaylistItem(Instance).Get()); break;
      default: item = TRef<IPlaylistItem>(CreateSilencePlaylistItem(Instance).Get()); break;
    }
    item->SetTitle(iTitle);
    item->SetDuration(iEntry.Duration);
    item->SetTiming(iEntry.Timing);
    if (!iEntry.Fix.empty()) item->SetFixTime(TimeOfDay(iEntry.Fix));
    item->SetFixTimeFrame(iEntry.Frame);
    if (iEntry.Hourly) item->SetOptions({pioHourlyFixTime});
    if (iEntry.Anchor > 0) item->SetCuePosition(ptAnchor, iEntry.Anchor);
    return item;
  }

  // The entries are titled "0", "1", ... in list order; all go in within one update, so one pass
  // plans them (the asynchronous reports that follow change nothing on a stopped clock).
  TRef<TTimedPlaylist> Build(const std::vector<TEntry>& iEntries, const std::string& iBase = "",
                             std::optional<TBacktimingOptions> iOptions = std::nullopt) {
    TRef<TTimedPlaylist> playlist = MakeRef<TTimedPlaylist>(Instance);
    playlist->Options = iOptions;
    playlist->BeginUpdate();
    if (!iBase.empty()) playlist->SetBaseTime(At(iBase));
    for (const TEntry& entry : iEntries) {
      TRef<IPlaylistItem> item = Make(entry, std::to_string(playlist->GetCount()));
      const int index = playlist->Add(TRef<IInterface>(item.Get()));
      TRef<IPlaylistItemMetadata> metadata = playlist->GetMetadata(index);
      metadata->SetState(entry.State);
      if (!entry.Started.empty()) metadata->SetStartTime(sttStarted, At(entry.Started));
      if (entry.PlayerFrom >= 0) playlist->InPlayer[item.Get()] = entry.PlayerFrom;
    }
    playlist->EndUpdate();
    Quiesce();
    return playlist;
  }

  // One line per entry: its planned start, then what is set of fixed start, wait, overflow, a
  // missing real-time mark, the underrun, the distance from the last break and a remaining
  // duration other than the item's.
  static std::vector<std::string> Lines(TPlaylist& iPlaylist) {
    std::vector<std::string> lines;
    for (int i = 0; i < iPlaylist.GetCount(); ++i) {
      TRef<IPlaylistItemMetadata> m = iPlaylist.GetMetadata(i);
      const TPlaylistItemStatusFlags flags = m->GetStatusFlags();
      std::string line = Clock(m->GetStartTime(sttCalculated));
      if (flags.Contains(pisfFixedStart)) line += " fixed";
      if (flags.Contains(pisfFixedStartWait)) line += " wait";
      if (flags.Contains(pisfOverflow)) line += " overflow";
      if (!flags.Contains(pisfRealtime)) line += " relative";
      if (const double underrun = m->GetCalculatedDuration(cdtUnderrun); underrun != 0)
        line += " u" + TrimmedSeconds(underrun);
      if (const TDateTime sinceBreak = m->GetStartTime(sttSinceLastBreak); sinceBreak != -1.0)
        line += " b" + TrimmedSeconds(DateTimeToSeconds(sinceBreak));
      if (const double remaining = m->GetCalculatedDuration(cdtRemaining);
          std::fabs(remaining - iPlaylist.GetItem(i)->GetDuration()) > 1e-9)
        line += " r" + TrimmedSeconds(remaining);
      lines.push_back(line);
    }
    return lines;
  }
  static std::string Totals(TTimedPlaylist& iPlaylist) {
    return "end " + Clock(iPlaylist.GetEndTime()) + " left " + TrimmedSeconds(iPlaylist.RemainingDuration()) +
           " fixed " + Clock(iPlaylist.FixedTime());
  }
};

struct TTimingCase {
  std::string Name;
  std::string Now;
  std::string Base;  // empty: no base time
  std::vector<TEntry> Entries;
  std::vector<std::string> Expected;
  std::string Totals;
  std::optional<TBacktimingOptions> Options = std::nullopt;
};

TEST_F(PlaylistTiming, PlansEveryEntryAroundFixedTimes) {
  const TTimingCase cases[] = {
      {"relative times from the start of the list", "10:00", "", {Music(60), Music(120), Music(60)},
       {"+00:00:00 relative", "+00:01:00 relative", "+00:03:00 relative"}, "end +00:04:00 left 240 fixed -"},

      // Base times: the time of day nearest to now, within half a day.
      {"base time 11 hours ahead", "03:00", "14:00", {Music(60)}, {"14:00:00"}, "end 14:01:00 left 39660 fixed -"},
      {"base time 9 hours back", "23:00", "14:00", {Music(60)}, {"14:00:00"}, "end 14:01:00 left -32340 fixed -"},
      {"base time 11 hours back is yesterday's", "01:00", "14:00", {Music(60)}, {"14:00:00-1d"},
       "end 14:01:00-1d left -39540 fixed -"},
      {"only the base time's time of day counts", "03:00", "2001-05-07 14:00", {Music(60)}, {"14:00:00"},
       "end 14:01:00 left 39660 fixed -"},
      {"base time after midnight is tomorrow's", "23:50", "00:10", {Music(60)}, {"00:10:00+1d"},
       "end 00:11:00+1d left 1260 fixed -"},
      {"midnight exactly 12 hours ahead counts as ahead", "12:00", "2001-05-07 00:00", {Music(60)}, {"00:00:00+1d"},
       "end 00:01:00+1d left 43260 fixed -"},

      // Hourly fixed times: only the minutes and seconds count.
      {"hourly :40 reached at 09:31", "09:00", "09:31", {Music(60).Fixed(timHard, "00:40").EveryHour()},
       {"09:40:00 fixed wait u540"}, "end 09:41:00 left 2460 fixed 09:40:00"},
      {"hourly :50 reached at 09:10 is the one 20 minutes back", "09:00", "09:10",
       {Music(60).Fixed(timHard, "00:50").EveryHour()}, {"08:50:00 fixed wait"}, "end 08:51:00 left -540 fixed 08:50:00"},
      {"hourly :00 reached at 10:45 is the next hour's", "10:00", "10:45",
       {Music(60).Fixed(timHard, "17:00").EveryHour()}, {"11:00:00 fixed wait u900"},
       "end 11:01:00 left 3660 fixed 11:00:00"},
      {"hourly :00 after an hour that ends 30 s early", "10:00", "10:00",
       {Music(3570), Music(60).Fixed(timHard, "00:00").EveryHour()}, {"10:00:00", "11:00:00 fixed wait u30"},
       "end 11:01:00 left 3660 fixed 11:00:00"},

      // A gap before a fixed item: the underrun of the chain's head.
      {"hard after a gap waits for its time", "10:00", "11:00", {Music(3480), Music(60).Fixed(timHard, "12:00")},
       {"11:00:00", "12:00:00 fixed wait u120"}, "end 12:01:00 left 7260 fixed 12:00:00"},
      {"soft after a gap starts early", "10:00", "11:00", {Music(3480), Music(60).Fixed(timSoft, "12:00")},
       {"11:00:00", "11:58:00 fixed u120"}, "end 11:59:00 left 7140 fixed 11:58:00"},
      {"soft waits when told to", "10:00", "11:00", {Music(3480), Music(60).Fixed(timSoft, "12:00")},
       {"11:00:00", "12:00:00 fixed wait u120"}, "end 12:01:00 left 7260 fixed 12:00:00", TBacktimingOptions{btoWaitSoft}},
      {"hard starts early when not told to wait", "10:00", "11:00", {Music(3480), Music(60).Fixed(timHard, "12:00")},
       {"11:00:00", "11:58:00 fixed u120"}, "end 11:59:00 left 7140 fixed 11:58:00", TBacktimingOptions{}},
      {"hard as the first entry", "10:00", "11:00", {Music(60).Fixed(timHard, "12:00"), Music(60)},
       {"12:00:00 fixed wait u3600", "12:01:00"}, "end 12:02:00 left 7320 fixed 12:00:00"},
      {"the anchor lies at the fixed time", "10:00", "11:00",
       {Music(3540), Music(60).Fixed(timHard, "12:00").Anchored(5)}, {"11:00:00", "11:59:55 fixed wait u55"},
       "end 12:00:55 left 7255 fixed 11:59:55"},

      // The entry before runs past the fixed time (until 12:01).
      {"soft within its frame", "10:00", "11:00", {Music(3660), Music(60).Fixed(timSoft, "12:00").Within(30)},
       {"11:00:00", "12:00:30 fixed"}, "end 12:01:30 left 7290 fixed 12:00:30"},
      {"soft without a frame follows the entry before", "10:00", "11:00",
       {Music(3660), Music(60).Fixed(timSoft, "12:00")}, {"11:00:00", "12:01:00 fixed"},
       "end 12:02:00 left 7320 fixed 12:01:00"},
      {"soft frame wider than the overlap", "10:00", "11:00",
       {Music(3660), Music(60).Fixed(timSoft, "12:00").Within(90)}, {"11:00:00", "12:01:00 fixed"},
       "end 12:02:00 left 7320 fixed 12:01:00"},
      {"hard cuts into the entry before", "10:00", "11:00", {Music(3660), Music(60).Fixed(timHard, "12:00")},
       {"11:00:00", "12:00:00 fixed wait"}, "end 12:01:00 left 7260 fixed 12:00:00"},

      {"an entry planned after the fixed time overflows", "10:00", "11:00",
       {Music(3000), Music(900), Music(600), Music(60).Fixed(timHard, "12:00"), Music(60)},
       {"11:00:00", "11:50:00", "12:05:00 overflow", "12:00:00 fixed wait", "12:01:00"},
       "end 12:02:00 left 7320 fixed 12:00:00"},

      // Backtimed items right before a fixed item end exactly at its time.
      {"backtimed chain before a hard item", "10:00", "11:00",
       {Music(3300), Music(60).Timed(timBacktimed), Music(30).Timed(timBacktimed), Music(60).Fixed(timHard, "12:00")},
       {"11:00:00", "11:58:30 fixed wait u210", "11:59:30 wait", "12:00:00 wait"},
       "end 12:01:00 left 7260 fixed 11:58:30"},
      {"backtimed item that plays nothing before a soft item", "10:00", "11:00",
       {Music(3300), Dummy(60).Timed(timBacktimed), Music(60).Fixed(timSoft, "12:00")},
       {"11:00:00", "11:55:00 fixed u240", "11:56:00 wait"}, "end 11:57:00 left 7020 fixed 11:55:00"},
      {"a played entry inside a chain keeps its start and takes no time", "10:00", "11:00",
       {Music(3300), Music(60).Timed(timBacktimed), Music(30).Played("09:00"), Music(60).Fixed(timHard, "12:00")},
       {"11:00:00", "11:59:00 fixed wait u240", "09:00:00", "12:00:00 wait"}, "end 12:01:00 left 7260 fixed 11:59:00"},
      {"a backtimed stream stays out of the chain", "10:00", "11:00",
       {Music(3300), Stream(60).Timed(timBacktimed), Music(60).Fixed(timHard, "12:00")},
       {"11:00:00", "11:55:00", "12:00:00 fixed wait"}, "end 12:01:00 left 7260 fixed 12:00:00"},

      {"excluded entries take no time", "10:00", "11:00",
       {Music(60), Music(60).Timed(timExcluded), Command(), Music(60)}, {"11:00:00", "-", "-", "11:01:00"},
       "end 11:02:00 left 3720 fixed -"},
      {"after an open end until the next fixed item", "10:00", "11:00",
       {Music(60), Stream(0), Music(60), Music(60).Fixed(timHard, "12:00"), Music(60)},
       {"11:00:00", "11:01:00", "- overflow", "12:00:00 fixed wait", "12:01:00"},
       "end 12:02:00 left 7320 fixed 12:00:00"},
      {"an open end without a fixed item after it", "10:00", "11:00", {Music(60), Stream(0), Music(60)},
       {"11:00:00", "11:01:00", "-"}, "end - left -1 fixed -"},

      {"break distances", "10:00", "11:00", {Music(60), Break(10), Music(60), Music(60), Break(0), Music(30)},
       {"11:00:00", "11:01:00", "11:01:10 b10", "11:02:10 b70", "11:03:10 b130", "11:03:10 b0"},
       "end 11:03:40 left 3820 fixed -"},

      // Played and playing entries keep their real start; the playing one sets the clock.
      {"a playing entry sets the clock", "10:06", "",
       {Music(300).Played("10:00"), Music(200), Music(240).Playing("10:05", 10), Music(120)},
       {"10:00:00 relative", "+00:00:00 overflow relative", "10:05:00 r230", "10:08:50"},
       "end 10:10:50 left 290 fixed -", TBacktimingOptions{btoWaitHard, btoLiveRemaining}},
      {"a fixed item turns relative times absolute", "10:00", "",
       {Music(1800), Music(60).Fixed(timHard, "11:00"), Music(60)},
       {"+00:00:00 relative", "11:00:00 fixed wait", "11:01:00"}, "end 11:02:00 left 3720 fixed 11:00:00"},
      {"a gap at the start of a list made absolute counts from now", "10:00", "",
       {Music(60).Fixed(timHard, "12:00"), Music(60).Fixed(timHard, "11:00")},
       {"12:00:00 wait overflow", "11:00:00 fixed wait u3600"}, "end 11:01:00 left 3660 fixed 11:00:00"},

      // Around midnight.
      {"hard at midnight after an entry that runs past it", "22:00", "23:30",
       {Music(2400), Music(60).Fixed(timHard, "00:00")}, {"23:30:00", "00:00:00+1d fixed wait"},
       "end 00:01:00+1d left 7260 fixed 00:00:00+1d"},
      {"soft before midnight after a gap", "22:00", "23:30", {Music(1200), Music(60).Fixed(timSoft, "23:55")},
       {"23:30:00", "23:50:00 fixed u300"}, "end 23:51:00 left 6660 fixed 23:50:00"},
  };
  for (const TTimingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetNow(c.Now);
    TRef<TTimedPlaylist> playlist = Build(c.Entries, c.Base, c.Options);
    EXPECT_EQ(Lines(*playlist), c.Expected);
    EXPECT_EQ(Totals(*playlist), c.Totals);
    // The engine's fixed-time item is the first chain head.
    TRef<IPlaylistItem> head;
    for (int i = 0; i < playlist->GetCount() && !head; ++i)
      if (playlist->GetMetadata(i)->GetStatusFlags().Contains(pisfFixedStart)) head = playlist->GetItem(i);
    EXPECT_EQ(playlist->FixedTimeItem().Get(), head.Get());
    // A second pass on the same clock changes nothing.
    playlist->Invalidate();
    EXPECT_EQ(Lines(*playlist), c.Expected);
  }
}

TEST_F(PlaylistTiming, KeepsTheTotalsAndOffsets) {
  SetNow("10:00");
  TRef<TTimedPlaylist> playlist = Build({Music(60).Played("09:00"), Music(120), Music(180)});
  TRef<IPlaylistItem> item = playlist->GetItem(2);
  item->SetCuePosition(ptStartNext, 170);  // the next item would start 10 s before the end
  Quiesce();
  ASSERT_EQ(item->GetEffectivePlaybackDuration(), 170);
  ASSERT_NE(item->GetHearableDuration(), 170);

  EXPECT_DOUBLE_EQ(playlist->GetEffectiveDuration(), 60 + 120 + 170);
  EXPECT_DOUBLE_EQ(playlist->GetDuration(), 60 + 120 + item->GetHearableDuration());  // all of the last
  EXPECT_DOUBLE_EQ(playlist->GetActiveDuration(), 120 + 170);                         // the played one not
  EXPECT_EQ(playlist->GetRemainingCount(), 2);
  std::vector<double> offsets;
  for (int i = 0; i < 3; ++i) offsets.push_back(playlist->GetMetadata(i)->GetOffset());
  EXPECT_EQ(offsets, (std::vector<double>{0, 60, 180}));
  EXPECT_EQ(playlist->GetMetadata(2)->GetCalculatedDuration(cdtRemaining), 180);
  EXPECT_DOUBLE_EQ(playlist->GetStartTime(2, sttCalculated), SecondsToDateTime(120));
  EXPECT_DOUBLE_EQ(playlist->GetEndTime(), SecondsToDateTime(290));
}

// Python's datetime computes the nearest occurrences by modular arithmetic on exact integers; the
// script (tests/data/playlist/nearest_times.py) runs here with a fixed seed.
TEST(NearestTimes, AgreeWithPythonDatetime) {
  const test::TProgramResult run =
      test::RunProgram({"python3", TARVOK_TEST_DATA "/playlist/nearest_times.py", "20260310", "10000"});
  ASSERT_TRUE(run.started) << "python3 is needed (scripts/install-deps)";
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto parse = [](const std::string& iText) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (std::sscanf(iText.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms) == 7)
      return ComposeDateTime(EncodeDate(y, mo, d), EncodeTime(h, mi, s, ms));
    std::sscanf(iText.c_str(), "%d:%d:%d.%d", &h, &mi, &s, &ms);
    return EncodeTime(h, mi, s, ms);
  };
  auto format = [](TDateTime iValue) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(iValue, y, mo, d, h, mi, s, ms);
    return Format("%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
  };
  std::istringstream lines(run.out);
  std::string line;
  int pairs = 0, wrong = 0;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    ASSERT_EQ(fields.size(), 4u) << line;
    ++pairs;
    const TDateTime time = parse(fields[0]), reference = parse(fields[1]);
    const std::string daily = format(NearestDailyTime(time, reference));
    const std::string hourly = format(NearestHourlyTime(time, reference));
    if ((daily != fields[2] || hourly != fields[3]) && ++wrong <= 10)
      ADD_FAILURE() << fields[0] << " near " << fields[1] << ": daily " << daily << " (Python " << fields[2]
                    << "), hourly " << hourly << " (Python " << fields[3] << ")";
  }
  EXPECT_GT(pairs, 10000);
  EXPECT_EQ(wrong, 0);
}

TEST_F(PlaylistTiming, BalancingMovesOverflowBehindTheNextFixedItem) {
  SetNow("10:00");
  const std::vector<TEntry> hour = {Music(3000), Music(900), Music(600), Music(60).Fixed(timHard, "12:00")};
  auto titles = [](IPlaylist& iPlaylist) {
    std::string text;
    for (int i = 0; i < iPlaylist.GetCount(); ++i) text += iPlaylist.GetItem(i)->GetTitle();
    return text;
  };

  // Behind the fixed item, before the next entry still to play.
  std::vector<TEntry> entries = hour;
  entries.push_back(Music(60));
  TRef<TTimedPlaylist> playlist = Build(entries, "11:00");
  playlist->GetMetadata(2)->SetFlags({pifDummy});
  const std::string id = playlist->GetMetadata(2)->GetUniqueID();
  playlist->BalanceFixTimes();
  Quiesce();
  EXPECT_EQ(titles(*playlist), "01324");
  EXPECT_EQ(Lines(*playlist),
            (std::vector<std::string>{"11:00:00", "11:50:00", "12:00:00 fixed wait", "12:01:00", "12:11:00"}));
  EXPECT_EQ(playlist->GetMetadata(3)->GetUniqueID(), id);  // the moved entry keeps its metadata
  EXPECT_EQ(playlist->GetMetadata(3)->GetFlags(), TPlaylistItemFlags{pifDummy});

  // Nothing after the fixed item: to the end, still with its identifier.
  playlist = Build(hour, "11:00");
  const std::string lastID = playlist->GetMetadata(2)->GetUniqueID();
  playlist->BalanceFixTimes();
  EXPECT_EQ(titles(*playlist), "0132");
  EXPECT_EQ(playlist->GetMetadata(3)->GetUniqueID(), lastID);
  EXPECT_EQ(Lines(*playlist)[3], "12:01:00");

  // An entry whose deletion is refused stays where it is, overflowing.
  playlist = Build(hour, "11:00");
  playlist->Refused = {"2"};
  playlist->BalanceFixTimes();
  EXPECT_EQ(titles(*playlist), "0123");
  EXPECT_EQ(Lines(*playlist)[2], "12:05:00 overflow");
}

TEST_F(PlaylistTiming, SkippingToATimeDropsWhatItHasPassed) {
  SetNow("10:00");
  // The engine's own base time (relative here) does not count: the stored one does.
  auto build = [&] {
    TRef<TTimedPlaylist> playlist = Build({Music(60), Music(60), Music(120), Music(60), Command()}, "11:00");
    playlist->BaseTime = 0.0;
    return playlist;
  };
  auto titles = [](IPlaylist& iPlaylist) {
    std::string text;
    for (int i = 0; i < iPlaylist.GetCount(); ++i) text += iPlaylist.GetItem(i)->GetTitle();
    return text;
  };

  // Before every entry (the command at the end has no start and does not count): nothing goes.
  TRef<TTimedPlaylist> playlist = build();
  playlist->SkipToTime(At("10:59"));
  EXPECT_EQ(titles(*playlist), "01234");
  EXPECT_EQ(playlist->GetItem(0)->GetCuePosition(ptCueIn), 0);
  EXPECT_EQ(Lines(*playlist)[0], "+00:00:00 relative");  // the closing pass goes by the engine's base time

  // 30 s into the third entry: the first two go, the third starts 30 s later into its audio.
  playlist = build();
  playlist->SkipToTime(At("11:02:30"));
  EXPECT_EQ(titles(*playlist), "234");
  EXPECT_EQ(playlist->GetItem(0)->GetCuePosition(ptCueIn), 30);  // to the millisecond, not 29.9999995
  EXPECT_EQ(playlist->GetItem(0)->GetEffectivePlaybackDuration(), 90);

  // A refused deletion keeps its entry; the entry on air at the time is still the one cued.
  playlist = build();
  playlist->Refused = {"0"};
  playlist->SkipToTime(At("11:02:30"));
  EXPECT_EQ(titles(*playlist), "0234");
  EXPECT_EQ(playlist->GetItem(0)->GetCuePosition(ptCueIn), 0);
  EXPECT_EQ(playlist->GetItem(1)->GetCuePosition(ptCueIn), 30);
}

TEST_F(PlaylistTiming, ChangesThatMoveTimesStartAPassReportsThatDoNotStartNone) {
  SetNow("10:00");
  // Fifty entries inserted in one update: one pass, however many reports (new owners, new
  // identifiers) the entries send afterwards.
  TRef<TTimedPlaylist> playlist = Build(std::vector<TEntry>(50, Music(60)), "11:00");
  EXPECT_EQ(playlist->Passes, 1);
  EXPECT_EQ(playlist->LastFixedTimeCheck(), At("10:00"));  // the corrected clock at creation
  playlist->AddObserver(Collector->Handle());
  TRef<IPlaylistItemMetadata> metadata = playlist->GetMetadata(0);
  const std::string id = std::to_string(playlist->GetItem(0)->GetObjectID());
  const std::string lastID = std::to_string(playlist->GetItem(49)->GetObjectID());

  struct Report {
    std::string What;
    std::function<void()> Do;
    int Passes;
    std::vector<std::string> Notifications;
  };
  const std::string recalculated = "PLAYLIST_CHANGE " + std::to_string(cdInvalidate | cdPLBacktiming);
  const Report reports[] = {
      {"played", [&] { metadata->SetState(pisHistory); }, 1,
       {recalculated, "PLAYLIST_METADATACHANGE " + id + " 4"}},
      {"stored flags", [&] { metadata->SetFlags({pifDummy}); }, 1,
       {recalculated, "PLAYLIST_METADATACHANGE " + id + " 16"}},
      {"engine timing", [&] { playlist->ReportMetadataChange(cdMDTiming, metadata->GetObjectID()); }, 1,
       {recalculated, "PLAYLIST_METADATACHANGE " + id + " 32"}},
      {"engine backtiming: the playlist's own change", [&] {
         playlist->ReportMetadataChange(cdMDBacktiming, metadata->GetObjectID());
       }, 1, {"PLAYLIST_CHANGE 2"}},
      {"engine backtiming with a link", [&] {
         playlist->ReportMetadataChange(cdMDBacktiming | cdMDLink, metadata->GetObjectID());
       }, 1, {"PLAYLIST_CHANGE 2", "PLAYLIST_METADATACHANGE " + id + " 8"}},
      {"the last item's duration", [&] { playlist->GetItem(49)->SetDuration(61); }, 1,
       {"PLAYLIST_CHANGE 2", "PLAYLIST_ITEMCHANGE " + lastID + " 1", "PLAYLIST_METADATACHANGE " + lastID + " 64"}},
      {"identifier", [&] { metadata->SetUniqueID("{moved}"); }, 0, {"PLAYLIST_METADATACHANGE " + id + " 1"}},
      {"status", [&] { playlist->ReportMetadataChange(cdMDStatus, metadata->GetObjectID()); }, 0,
       {"PLAYLIST_METADATACHANGE " + id + " 64"}},
  };
  for (const Report& r : reports) {
    SCOPED_TRACE(r.What);
    const int before = playlist->Passes;
    r.Do();
    Quiesce();
    EXPECT_EQ(playlist->Passes - before, r.Passes);
    EXPECT_EQ(Collector->Take(), r.Notifications);
  }
}

TEST_F(PlaylistTiming, AnItemThatRaisesLeavesTheLastTimesAndNoLockBehind) {
  SetNow("10:00");
  TRef<TTimedPlaylist> playlist = Build({Music(60), Music(60), Music(60)}, "11:00");
  TRef<TFaultyItem> faulty = MakeRef<TFaultyItem>(Instance);
  faulty->SetDuration(60);
  playlist->Add(TRef<IInterface>(faulty.Get()));
  Quiesce();
  const std::vector<std::string> before = Lines(*playlist);
  ASSERT_EQ(before[3], "11:03:00");
  playlist->AddObserver(Collector->Handle());

  faulty->Raise = true;
  SetNow("09:00");
  playlist->BaseTime = At("11:30");  // would move every entry
  EXPECT_THROW(playlist->Invalidate(), EMessage);
  EXPECT_EQ(Lines(*playlist), before);
  EXPECT_EQ(Collector->Take(), std::vector<std::string>{});  // no cdPLBacktiming for a failed pass
  EXPECT_THROW(playlist->BalanceFixTimes(), EMessage);
  EXPECT_THROW(playlist->SkipToTime(At("11:01:30")), EMessage);
  EXPECT_EQ(playlist->GetCount(), 4);

  // No update is left open: another thread gets the shared lock, and an entry's change is reported
  // at once.
  auto locked = std::async(std::launch::async, [&] {
    if (!playlist->BeginUpdateWithTimeout(5000)) return false;
    playlist->EndUpdate();
    return true;
  });
  EXPECT_TRUE(locked.get());
  TCollector entryReports(Instance->GetMessageDispatcher().Get());
  playlist->GetMetadata(1)->AddObserver(entryReports.Handle());
  faulty->Raise = false;
  playlist->GetMetadata(1)->SetState(pisHistory);
  EXPECT_EQ(entryReports.Take(), std::vector<std::string>{"METADATA_CHANGE 4"});
  Quiesce();
  EXPECT_EQ(Lines(*playlist)[0], "11:30:00");
}

TEST_F(PlaylistTiming, EmptyAndTemporaryPlaylists) {
  SetNow("03:00");
  TRef<TTimedPlaylist> empty = Build({}, "14:00");
  EXPECT_EQ(Totals(*empty), "end 14:00:00 left 39600 fixed -");
  EXPECT_EQ(empty->GetBacktimingBaseTime(), At("14:00"));
  EXPECT_EQ(empty->GetRemainingCount(), 0);
  EXPECT_EQ(empty->GetDuration(), 0);
  empty->BalanceFixTimes();
  empty->SkipToTime(At("15:00"));
  EXPECT_EQ(empty->GetCount(), 0);

  TRef<TTimedPlaylist> relative = Build({});
  relative->Invalidate();
  EXPECT_EQ(Totals(*relative), "end +00:00:00 left 0 fixed -");
  EXPECT_EQ(relative->GetBacktimingBaseTime(), 0);

  TRef<TTemporaryPlaylist> temporary = MakeRef<TTemporaryPlaylist>(Instance);
  temporary->SetBaseTime(At("14:00"));
  temporary->Add(TRef<IInterface>(Make(Music(60).Fixed(timHard, "15:00"), "a").Get()));
  temporary->Add(TRef<IInterface>(Make(Music(60), "b").Get()));
  temporary->BalanceFixTimes();
  Quiesce();
  EXPECT_EQ(temporary->GetStartTime(0, sttCalculated), -1.0);
  EXPECT_EQ(temporary->GetStartTime(1, sttCalculated), -1.0);
  EXPECT_EQ(temporary->GetDuration(), 0);
  EXPECT_EQ(temporary->GetEffectiveDuration(), 0);
  EXPECT_EQ(temporary->GetRemainingCount(), 0);
}

}  // namespace
}  // namespace tarvok
