// Tests that the playlist file stays what stations have on disk: a generated day of 5,000 file
// entries, with every part an entry can own (cue positions, markers, volume envelope, start and stop
// actions, attributes, an inline icon, entry state and flags), is written byte for byte as the
// recorded form, survives a load and a save unchanged, and a clone writes the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "classes/text_functions.h"
#include "playlist/action_list.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/playlist.h"
#include "platform/datetime.h"
#include "platform/strformat.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TFileTestInstance;

// The least action, so that action lists have something to store.
class TCorpusAction : public TPersistentListItem, public virtual IAction {
  TARVOK_CLASS_ATTRIBUTES(TCorpusAction, ClassIDAttribute("CorpusAction"))
  TARVOK_SERIALIZABLE(TCorpusAction, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;
  std::string GetCaption() override { return "Corpus action"; }
  void Execute(int32_t, int32_t) override {}
  std::string GetTitle() override { return GetValue(fTitle); }
  void SetTitle(const std::string& iValue) override { SetValue(fTitle, iValue); }
  int32_t GetTimeOffset() override { return 0; }
  void SetTimeOffset(int32_t) override {}
  bool GetUseVariables() override { return false; }
  void SetUseVariables(bool) override {}
  int32_t GetPlaylist() override { return -1; }
  void SetPlaylist(int32_t) override {}
  TRef<IAction> CloneAsAction() override { return Supports<IAction>(Clone()); }

 private:
  static void DeclareFields(TFieldDeclarations<TCorpusAction>& f) {
    f.NodeName("Action");
    f.String("Title", &TCorpusAction::fTitle);
  }
  std::string fTitle;
};

// The size of the generated day and the icon some of its entries carry: both shape the recorded form
// below.
constexpr int kCorpusEntries = 5000;
constexpr const char* kCorpusGif = "R0lGODlhAQABAAAAACw=";

// The recorded form of the generated day (MD5 of the file and its size): a change of either means
// that files written from now on differ from those stations already have.
constexpr const char* kDayMD5 = "c1684daf72c188507c067f9eec18217e";
constexpr size_t kDaySize = 3251740;

struct PlaylistCorpus : ::testing::Test {
  test::TempDir Root;
  TRef<TFileTestInstance> Instance = TFileTestInstance::Create(Root.Path().string());
  test::TCoreItemClasses Classes{*Instance->GetFactory()};

  PlaylistCorpus() { Instance->GetFactory()->RegisterClass(IAction::IID, CreateAdapter<TCorpusAction>(), 0); }
  void TearDown() override { Instance->Finalize(); }

  // Every entry differs from its neighbours in a few fields; each part appears often enough that a
  // change in how it is written shows.
  TRef<TPlaylist> Day() {
    TRef<TPlaylist> playlist = MakeRef<TPlaylist>(Instance);
    playlist->BeginUpdate();
    playlist->SetTitle("Day <1> & \"all\"");
    playlist->SetTag(7);
    for (int i = 0; i < kCorpusEntries; ++i) {
      TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Instance);
      const std::string n = std::to_string(i);
      item->SetFilename("/srv/music/" + std::to_string(i % 97) + "/track " + n + ".mp3");
      if (i % 11 == 0) item->SetBackupFilename("\\\\server\\share\\track " + n + ".mp3");
      item->SetTitle(i % 13 == 0 ? "Café Ölçü " + n : "Title " + n);
      item->SetArtist("Artist " + std::to_string(i % 300));
      item->SetItemType(static_cast<TPlaylistItemType>(i % 31));
      item->SetDuration(120 + (i % 240) + (i % 7) / 8.0);
      if (i % 5 == 0) item->SetCuePosition(ptCueIn, 0.5 + i % 3);
      if (i % 3 == 0) item->SetCuePosition(ptStartNext, 100 + i % 17);
      if (i % 9 == 0) item->SetCuePosition(ptFadeOut, 110.25);
      if (i % 6 == 0) item->SetFadeDuration(1.5);
      if (i % 8 == 0) item->SetAmplification(-3.5f);
      if (i % 14 == 0) item->SetTempo(2.5f);
      if (i % 21 == 0) item->SetComment("Line one\r\nline two of " + n);
      if (i % 4 == 0) {
        item->SetDatabase("{4F3C9A10-0000-4000-8000-000000000001}");
        item->SetDatabaseID(std::to_string(100000 + i));
      }
      if (i % 25 == 0) item->SetExternalID("EXT" + n);
      item->SetTiming(static_cast<TTiming>(i % 50 == 0 ? 1 + i % 4 : 0));
      if (i % 50 == 0) item->SetFixTime(EncodeTime(i % 24, 30, 0, 0));
      if (i % 100 == 0) item->SetFixTimeFrame(120);
      if (i % 10 == 0) item->SetOptions({pioNoLogging, pioLinked});
      if (i % 17 == 0) item->SetCustomized(true);
      if (i % 19 == 0) item->SetColor(0x102030 + i);
      if (i % 23 == 0) item->SetIconFilename("icons/" + n + ".png");
      if (i % 200 == 0) item->GetIconData()->SetBase64String(kCorpusGif);
      for (int a = i % 4; a > 0; --a)
        item->GetAttributes()->SetValue("Key" + std::to_string(a), "v" + std::to_string((i + a) % 9));
      for (int p = i % 3; p > 0; --p)
        item->GetVolumeEnvelope()->AddPoint(p * 1.25 + i % 5, -static_cast<float>(p * 6), p % 2 ? "fade" : "");
      if (i % 15 == 0) {
        TRef<TTrackCueDataItem> marker = MakeRef<TTrackCueDataItem>(Instance);
        marker->SetPosition(30 + i % 60);
        marker->SetTitle("Part " + n);
        marker->SetArtist("Guest");
        item->GetCueData()->Add(TRef<IInterface>(marker.Get()));
      }
      if (i % 16 == 0) {
        TRef<TCorpusAction> action = MakeRef<TCorpusAction>(Instance);
        action->SetTitle("Start " + n);
        item->GetStartActions()->Add(TRef<IInterface>(action.Get()));
      }
      if (i % 27 == 0) {
        TRef<TCorpusAction> action = MakeRef<TCorpusAction>(Instance);
        action->SetTitle("Stop " + n);
        item->GetStopActions()->Add(TRef<IInterface>(action.Get()));
      }
      playlist->Add(TRef<IInterface>(item.Get()));
      TRef<IPlaylistItemMetadata> metadata = playlist->GetMetadata(i);
      metadata->SetUniqueID(Format("{00000000-0000-4000-8000-%012d}", i));
      if (i < 150) metadata->SetState(pisHistory);
      if (i % 33 == 0) metadata->SetFlags({pifDummy});
    }
    playlist->EndUpdate();
    return playlist;
  }
};

TEST_F(PlaylistCorpus, ADayOfFiveThousandEntriesIsWrittenAsRecordedAndSurvivesLoadAndSave) {
  const std::string first = (Root / "first.qzp").string(), second = (Root / "second.qzp").string(),
                    third = (Root / "third.qzp").string();
  TRef<TPlaylist> day = Day();
  day->SaveToFile(first);
  const std::string written = test::ReadFile(first);
  if (MD5Hex(written) != kDayMD5 || written.size() != kDaySize) {
    // Kept for a diff against a file written by the last build that matched.
    const std::string kept = TARVOK_BUILD_DIR "/corpus_day_written.qzp";
    std::filesystem::copy_file(first, kept, std::filesystem::copy_options::overwrite_existing);
    ADD_FAILURE() << "the day is no longer written as recorded (MD5 " << MD5Hex(written) << ", " << written.size()
                  << " bytes); the file is kept as " << kept;
  }

  TRef<TPlaylist> loaded = MakeRef<TPlaylist>(Instance);
  loaded->LoadFromFile(first);
  ASSERT_EQ(loaded->GetCount(), kCorpusEntries);
  loaded->SaveToFile(second);
  EXPECT_TRUE(test::ReadFile(second) == written) << "a loaded day saved again differs";

  Supports<IPlaylist>(loaded->CloneList())->SaveToFile(third);
  EXPECT_TRUE(test::ReadFile(third) == written) << "a clone of the loaded day differs";
  loaded = nullptr;
  day = nullptr;
}

}  // namespace
}  // namespace tarvok
