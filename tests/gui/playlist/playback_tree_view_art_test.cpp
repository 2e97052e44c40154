// Tests of the playlist view's album art: one look-up per file however many rows show it, work
// queued only with the option on, the work list keeping only the files rows still wait for (rows
// removed during a look-up, a playlist replaced), and a cover that cannot be shown. A fake service
// counts its calls and can be held on a latch. A screenshot of rows with covers is written.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gui/base/message_dialogs.h"
#include "gui/playlist/album_art_worker.h"
#include "instance/album_art_service.h"
#include "playback_view_fixture.h"
#include "playlist/file_playlist_item.h"
#include "services/logging.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TPlaylistGUIOption;

// Encodes a 40 by 40 picture of one colour in memory. The result holds raw bytes, zeros included,
// so its size() gives the length, not a terminator.
std::string PictureBytes(QColor iColor, const char* iFormat) {
  QImage picture(40, 40, QImage::Format_RGB32);
  picture.fill(iColor);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, iFormat);
  return bytes.toStdString();
}

// Answers every file with a green PNG, except files it has other answers for; Hold keeps every
// call waiting until Release.
class TFakeArtService : public TInterfacedObject, public virtual IAlbumArtService {
 public:
  explicit TFakeArtService(const TRef<IInstanceData>& iInstance) : fInstance(iInstance) {}
  // With Found false the other two fields are never read, and the look-up returns false with its
  // outputs untouched.
  struct TAnswer {
    bool Found = true;
    std::string MimeType = "image/png";
    std::string Bytes;
  };

  // The call is recorded and announced before it waits on the latch, so WaitForCalls sees a call
  // that is still held. Waiting gives up the mutex, which leaves Calls, Answer and Release usable
  // meanwhile. The answer is picked only after the latch opens, so one set during a hold still
  // counts.
  bool ExtractArtwork(const std::string& iFilename, std::string& oMimeType, TRef<IInlineData>& oData) override {
    TAnswer answer;
    {
      std::unique_lock lock(fMutex);
      fCalls.push_back(iFilename);
      // One condition variable serves both the test waiting for calls and the calls waiting for
      // release, hence notify_all on either change.
      fChanged.notify_all();
      fChanged.wait(lock, [this] { return !fHeld; });
      auto it = fAnswers.find(iFilename);
      // Copied under the lock, so the data object below can be filled after the lock is gone.
      answer = it != fAnswers.end() ? it->second : TAnswer{true, "image/png", fGreen};
    }
    if (!answer.Found) return false;
    TRef<TInlineData> data = MakeRef<TInlineData>(fInstance);
    data->Write(answer.Bytes.data(), int32_t(answer.Bytes.size()));
    oMimeType = answer.MimeType;
    oData = TRef<IInlineData>(data.Get());
    return true;
  }

  void Answer(const std::string& iFile, TAnswer iAnswer) {
    std::lock_guard lock(fMutex);
    fAnswers[iFile] = std::move(iAnswer);
  }
  // Stops calls that have not yet passed the latch; one already past it runs to its end.
  void Hold() {
    std::lock_guard lock(fMutex);
    fHeld = true;
  }
  void Release() {
    std::lock_guard lock(fMutex);
    fHeld = false;
    fChanged.notify_all();
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(fMutex);
    return fCalls;
  }
  // Waits (turning no event loop) until iCount calls have begun.
  bool WaitForCalls(size_t iCount) {
    // Counts calls since the service was made, not since the last Hold. Blocks the calling thread
    // for up to ten seconds and returns false if too few calls have begun by then.
    std::unique_lock lock(fMutex);
    return fChanged.wait_for(lock, std::chrono::seconds(10), [&] { return fCalls.size() >= iCount; });
  }

 private:
  TRef<IInstanceData> fInstance;
  std::mutex fMutex;
  std::condition_variable fChanged;
  bool fHeld = false;
  std::vector<std::string> fCalls;
  std::map<std::string, TAnswer> fAnswers;
  const std::string fGreen = PictureBytes(Qt::green, "PNG");
};

class PlaybackTreeAlbumArt : public test::TPlaybackViewTest {
 protected:
  // Runs before the base fixture is destroyed, so a test that stopped at a failed assertion during
  // a hold does not leave a call waiting for ever. Service is null in a test that did not call
  // Make.
  ~PlaybackTreeAlbumArt() override {
    // The view stops its thread; the service may still hold a call.
    if (Service) Service->Release();
  }
  // The fake is set before the album art option, so look-ups in tests that use Make go to it.
  // Icons are on in either case; only album art varies.
  void Make(bool iAlbumArt) {
    MakeView();
    Service = MakeRef<TFakeArtService>(Data());
    View->SetAlbumArtService(TRef<IAlbumArtService>(Service.Get()));
    SetOption(TPlaylistGUIOption::plgoIcons, true);
    SetOption(TPlaylistGUIOption::plgoAlbumArt, iAlbumArt);
  }
  // Writes no file to disk: the fake service knows a file only by its path.
  TRef<IPlaylistItem> File(const std::string& iName) {
    TRef<IFilePlaylistItem> item = Creators().CreateFilePlaylistItem(Data(), Dir(iName), {});
    item->SetTitle(iName);
    return TRef<IPlaylistItem>(item.Get());
  }
  std::string Dir(const std::string& iName) const { return (Root.Dir.Path() / iName).string(); }
  gui::TPlaylistNodeData* Row(int iIndex) {
    return View->GetPlaylistNodeData(View->RootNode()->Children.at(size_t(iIndex)).get());
  }
  size_t Rows() const { return View->RootNode()->Children.size(); }
  // True for a view without rows, so callers also check the row count.
  bool AllProcessed() {
    for (size_t i = 0; i < Rows(); ++i)
      if (!Row(int(i))->AlbumArtProcessed) return false;
    return true;
  }
  int Warnings(const std::string& iPart) {
    TRef<ILogEntryList> entries = World->Instance->GetLogger()->GetEntries();
    int count = 0;
    for (int i = 0; i < entries->GetCount(); ++i) {
      TRef<ILogEntry> entry = entries->GetItem(i);
      if (entry->GetCategory() == lcWarning && entry->GetMessage().find(iPart) != std::string::npos) ++count;
    }
    return count;
  }

  TRef<TFakeArtService> Service;
};

TEST_F(PlaybackTreeAlbumArt, RowsOfOneFileShareOneLookUpAndTakeThePictureTogether) {
  Make(true);
  Service->Hold();
  Add(File("a.mp3"));
  Add(File("a.mp3"));
  Add(File("a.mp3"));
  TRef<IPlaylistItem> ownIcon = File("b.mp3");
  ownIcon->SetIconFilename(Dir("icon.png"));
  Add(ownIcon);
  ASSERT_TRUE(Until([&] { return Rows() == 4; }));
  // The look-up has begun but cannot finish, which fixes the moment at which the work list is
  // read: a file stays listed while its call is under way.
  ASSERT_TRUE(Service->WaitForCalls(1));
  EXPECT_EQ(View->AlbumArtWorkFiles(), (std::set<std::string>{Dir("a.mp3")}));
  Service->Release();
  // Waits for the first row alone. The loop below turns no events, so the other two rows must have
  // been filled together with it.
  ASSERT_TRUE(Until([&] { return Row(0)->AlbumArtProcessed; }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Row(i)->AlbumArtProcessed) << i << ": every row of the file in the same pass";
    EXPECT_TRUE(Row(i)->AlbumArtFound) << i;
    EXPECT_EQ(Row(i)->AlbumArtMimeType, "image/png") << i;
  }
  EXPECT_FALSE(Row(3)->AlbumArtProcessed) << "an item with an icon of its own never asks";
  EXPECT_EQ(Service->Calls(), (std::vector<std::string>{Dir("a.mp3")}));
  EXPECT_TRUE(View->AlbumArtWorkFiles().empty());
  // The 40 pixel cover is scaled to a height of 32, and pixel (16, 16) lies at its middle.
  View->BuildIconCache(View->RootNode()->Children[0].get(), 32);
  EXPECT_EQ(Row(0)->IconCachePNG.height(), 32);
  EXPECT_EQ(Row(0)->IconCachePNG.pixelColor(16, 16), QColor(Qt::green));

  // Rows with covers, for a person to look at.
  test::TFixedFont font;
  View->ForceUpdate();
  const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "playlist_view_album_art.png";
  fs::create_directories(shot.parent_path());
  EXPECT_TRUE(View->grab().save(QString::fromStdString(shot.string()), "PNG"));
}

TEST_F(PlaybackTreeAlbumArt, WorkIsQueuedOnlyWithTheOptionOnForShownAndHiddenRows) {
  Make(false);
  // Held so that the worker cannot finish a file before the list is compared.
  Service->Hold();
  Add(File("a.mp3"));
  Add(File("b.mp3"));
  ASSERT_TRUE(Until([&] { return Rows() == 2; }));
  View->setRowHidden(1, QModelIndex(), true);
  View->UpdateArtwork();
  EXPECT_TRUE(View->AlbumArtWorkFiles().empty());
  EXPECT_TRUE(Service->Calls().empty());
  SetOption(TPlaylistGUIOption::plgoAlbumArt, true);
  // Read with no wait after the option changes, so setting it must itself queue the rows already
  // present, the hidden one too.
  EXPECT_EQ(View->AlbumArtWorkFiles(), (std::set<std::string>{Dir("a.mp3"), Dir("b.mp3")}));
  Service->Release();
  ASSERT_TRUE(Until([&] { return AllProcessed(); }));
  EXPECT_EQ(Service->Calls().size(), 2u);
}

TEST_F(PlaybackTreeAlbumArt, TheWorkListKeepsOnlyFilesThatRowsWaitFor) {
  Make(true);
  Service->Hold();
  Add(File("gone.mp3"));
  ASSERT_TRUE(Until([&] { return Rows() == 1; }));
  // Makes sure the look-up is under way before the row goes, so its answer comes back to no row.
  ASSERT_TRUE(Service->WaitForCalls(1));
  // Removed while its file is looked up.
  Control->Delete(0);
  ASSERT_TRUE(Until([&] { return Rows() == 0; }));
  Service->Release();
  // The condition is never true, so events run for the full 200 ms and the late answer can arrive.
  test::ProcessEventsUntil([] { return false; }, 200);
  View->UpdateArtwork();
  EXPECT_TRUE(View->AlbumArtWorkFiles().empty());

  // A playlist of 500 files replaced by another: only the new files stay on the list.
  Service->Hold();
  for (int i = 0; i < 500; ++i) Add(File("old" + std::to_string(i) + ".mp3"));
  ASSERT_TRUE(Until([&] { return Rows() == 500; }));
  Control->Clear();
  for (int i = 0; i < 3; ++i) Add(File("new" + std::to_string(i) + ".mp3"));
  ASSERT_TRUE(Until([&] { return Rows() == 3; }));
  EXPECT_EQ(View->AlbumArtWorkFiles(), (std::set<std::string>{Dir("new0.mp3"), Dir("new1.mp3"), Dir("new2.mp3")}));
  Service->Release();
  ASSERT_TRUE(Until([&] { return AllProcessed(); }));
  EXPECT_TRUE(View->AlbumArtWorkFiles().empty());
  // One call for gone.mp3, at most one for an old file held at the latch, and three for the new
  // files: 1 + 1 + 3 = 5.
  EXPECT_LE(Service->Calls().size(), 5u) << "at most the old file under way when the list was replaced";
}

TEST_F(PlaybackTreeAlbumArt, ACoverThatCannotBeShownLeavesTheItemPicture) {
  Make(true);
  // The bytes of garbage.mp3 do not decode. Those of gif.mp3 are a good PNG, yet the declared type
  // image/gif is refused. A file without a picture is an ordinary result and logs nothing.
  struct TCase {
    const char* File;
    TFakeArtService::TAnswer Answer;
    bool Warned;
  } cases[] = {
      {"garbage.mp3", {true, "image/png", "not a picture"}, true},
      {"gif.mp3", {true, "image/gif", PictureBytes(Qt::red, "PNG")}, true},
      {"jpeg.mp3", {true, "image/jpeg", PictureBytes(Qt::blue, "JPG")}, false},
      {"none.mp3", {false, "", ""}, false},
  };
  for (const TCase& c : cases) {
    // Set before the row is added, or the worker could fetch the default green picture first.
    Service->Answer(Dir(c.File), c.Answer);
    Add(File(c.File));
  }
  // Failed covers count as processed too, so no row is left waiting.
  ASSERT_TRUE(Until([&] { return Rows() == std::size(cases) && AllProcessed(); }));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    // For garbage.mp3 this is true && !true, so false; for jpeg.mp3 true && !false, so true.
    EXPECT_EQ(Row(int(i))->AlbumArtFound, c.Answer.Found && !c.Warned) << c.File;
    EXPECT_EQ(Warnings("Error loading album art for " + Dir(c.File) + ": "), c.Warned ? 1 : 0) << c.File;
  }
}

// The program's own service: a file that is not there gives no picture and no dialog.
TEST_F(PlaybackTreeAlbumArt, AVanishedFileGetsNoPictureAndNoDialog) {
  int dialogs = 0;
  gui::SetMessageDialogHook([&](const gui::TMessageDialogRequest&) {
    ++dialogs;
    return 0;
  });
  // Calls MakeView and not Make, so the view keeps the service it came with.
  MakeView();
  SetOption(TPlaylistGUIOption::plgoIcons, true);
  SetOption(TPlaylistGUIOption::plgoAlbumArt, true);
  Add(File("vanished.mp3"));
  ASSERT_TRUE(Until([&] { return Rows() == 1 && AllProcessed(); }));
  EXPECT_FALSE(Row(0)->AlbumArtFound);
  EXPECT_TRUE(View->AlbumArtWorkFiles().empty());
  gui::SetMessageDialogHook(nullptr);
  EXPECT_EQ(dialogs, 0);
}

}  // namespace
}  // namespace tarvok
