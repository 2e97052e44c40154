// Shared by the tests of the database, HTTP and stream title targets: an instance with a fixed
// clock and a playlist of two songs (so that "%+b" has a next item), targets made from their stored
// keys inside an active interface list (which turns their errors into "Logging error" entries), and
// waiting for what other threads log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "classes/configuration.h"
#include "classes/config_values.h"
#include "instance/http_requests.h"
#include "instance/logger.h"
#include "platform/exceptions.h"
#include "playlist/template_fixtures.h"

namespace tarvok::test {

// A song whose title cannot be read: every template that names it fails.
class TBrokenSong : public TSongItem {
  TARVOK_CLASS_ATTRIBUTES(TBrokenSong, ClassIDAttribute("BrokenSong"), ClassDescriptionAttribute("Broken song"))
  TARVOK_SERIALIZABLE(TBrokenSong, TSongItem)
 public:
  using TSongItem::TSongItem;
  std::string GetTitle() override { throw EMessage("the tag cannot be read"); }
};

// Waits until iDone holds; false after iTimeoutMs.
inline bool Eventually(const std::function<bool()>& iDone, int iTimeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  while (!iDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct TLoggingFixture {
  TTemplateInstance Fixture;
  TRef<TTestEngine> Engine = Fixture.Engine();
  TRef<TTestPlaybackControl> Playlist = MakeRef<TTestPlaybackControl>(Fixture.Data());
  TRef<TSongItem> Song = Fixture.Song("Song");
  TRef<TSongItem> Next = Fixture.Song("Next");
  TRef<TLogInterfaceList> List = MakeRef<TLogInterfaceList>(Fixture.Data());

  TLoggingFixture() {
    Song->SetArtist("Band");
    Playlist->Add(TRef<IInterface>(Song.Get()));
    Playlist->Add(TRef<IInterface>(Next.Get()));
    Playlist->NextIndex = 1;
    Engine->Playlists.push_back(Playlist);
    List->SetActive(true);
    // The test servers ask for Basic over plain http, as streaming servers do.
    Fixture.Instance->GetConfig()->WriteOnOff(ccMain, "Options", "HTTPBasicAuthWithoutTLS", true);
  }
  ~TLoggingFixture() {
    List->SetActive(false);
    List->Clear();
    // Whatever is still under way ends here, before the instance goes.
    FinishHTTPRequests(Fixture.Instance.Get(), 0);
  }

  // A target of class T from stored keys ("Key=value" lines), running in the list.
  template <class T>
  TRef<T> Target(const std::string& iConfig) {
    TRef<T> target = MakeRef<T>(Fixture.Data());
    TRef<IConfigValues> values = NewConfigValues();
    values->SetText(iConfig);
    target->SetConfig(values);
    List->Add(TRef<IInterface>(static_cast<ILogInterface*>(target.Get())));
    target->SetActive(true);
    return target;
  }

  // Reports through the list, as the logger's worker does.
  void Start(const TRef<IPlaylistItem>& iItem, uint8_t iRegion = 0) {
    List->StartLog(TRef<IInterface>(iItem.Get()), iRegion, "uid-7");
  }
  void Start() { Start(TRef<IPlaylistItem>(Song.Get())); }
  void Stop(const TRef<IPlaylistItem>& iItem, TTimeValue iDuration) {
    List->StopLog(TRef<IInterface>(iItem.Get()), 0, "uid-7", iDuration);
  }
  void Stop(TTimeValue iDuration) { Stop(TRef<IPlaylistItem>(Song.Get()), iDuration); }

  std::vector<std::string> Errors() { return Fixture.Instance->LogTexts(lcError); }
  // Every entry of every category.
  std::vector<std::string> AllEntries() {
    std::vector<std::string> texts;
    TRef<ILogEntryList> entries = Fixture.Instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i) texts.push_back(entries->GetItem(i)->GetMessage());
    return texts;
  }
  // Waits until there are iCount error entries.
  bool AwaitErrors(size_t iCount, int iTimeoutMs = 10000) {
    return Eventually([&] { return Errors().size() >= iCount; }, iTimeoutMs);
  }
  // Waits until no request of the instance runs.
  bool AwaitRequests(int iTimeoutMs = 10000) {
    return Eventually([&] { return RunningHTTPRequests(Fixture.Instance.Get()) == 0; }, iTimeoutMs);
  }
};

}  // namespace tarvok::test
