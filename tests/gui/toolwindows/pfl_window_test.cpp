// Tests of the PFL player tool window on the silent output, with a tone made by sox and lame: where it
// plays, the bar and the time text under injected time, the buttons, what each kind of drop loads,
// replacing and closing, and the errors of bad files and missing outputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QMimeData>
#include <QSlider>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/run_tool.h"
#include "services/logging.h"
#include "engine/source_control.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/list_view.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/png_store.h"
#include "gui/toolwindows/pfl_window.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/mpeg_file_type_handlers.h"
#include "playlist/stream_items.h"
#include "sound/mixing_outputs.h"
#include "sound/silent_devices.h"
#include "sound/source_fixtures.h"
#include "support/http_test_server.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TPFLToolWindowForm;

// A list view of this program in short: it offers copies of its list.
class TListSource : public QWidget, public TSemiInterfacedObject, public gui::IPersistentListDragSource {
 public:
  // Without a parent it stands for a view outside the window. With one inside the window it stands
  // for a drag that starts there.
  explicit TListSource(QWidget* iParent = nullptr) : QWidget(iParent) {}
  bool HasDragData(const TGUID& iGUID) override { return iGUID == IPlaylist::IID; }
  TRef<IPersistentList> GetDragData(const TGUID&) override {
    // Each request clones the list, so what the window receives is never the list or an item that
    // the test holds.
    return TRef<IPersistentList>(Supports<IPlaylist>(List->CloneList()).Get());
  }
  int GetDragDataLevel(const TRef<IBaseList>&) override { return 0; }
  TRef<IPlaylist> List;
};

// Each test gets its own instance, folder, outputs and window. Both outputs hang on one silent
// mixer whose clock is fNowNs, so playing time passes only when a test advances it. Loading, in
// contrast, runs in real time on the global thread pool and needs the event loop to finish.
class PFLWindow : public ::testing::Test {
 protected:
  static constexpr double kToneSeconds = 70;

  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    // The image store throws as long as it has not been set up. The images are therefore loaded on
    // the first need and left alone if another suite in the same process has done it.
    try {
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }

  PFLWindow() {
    fs::create_directories(fRoot / "config");
    fInstance = test::TSoundTestInstance::Create(fRoot.Path().string(), "playout");
    fInstance->GetClients()->Add(static_cast<IBassManager*>(fManager.Get()));
    IFactory& factory = *fInstance->GetFactory();
    // The item classes and the MP3 handler must be known to the factory before a test builds or
    // clones items, so they are registered ahead of the window.
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TFilePlaylistItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TContainerPlaylistItem>(), 0);
    factory.RegisterClass(IFileTypeHandler::IID, TBaseFileTypeHandler::CreateClassAdapter<TMP3FileTypeHandler>(), 0);
    // The mixer reads its time from this function instead of a real clock. The lambda holds the
    // fixture's address, so the mixer must not be used after the fixture is gone.
    fSilent = MakeRef<TBassNoAudioMixer>(Data(), 500, [this] { return std::chrono::nanoseconds(fNowNs.load()); });
    fOnAir = Output("NA:OnAir");
    fPFL = Output("NA:PFL");
    TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
    config->UpdateDevices();
    // As the core GUI module declares it.
    config->AddNode(TAudioDeviceType::adtPlayback, gui::kPFLToolWindowOutput, "DefaultPFL",
                    "PFL\\PFL Player Screen Object", IPlaybackDevice::IID, true);
    // The ID must match the one given to fPFL above. NA:OnAir is assigned to nothing, so any sound
    // there is a routing error.
    config->SetSingleAssignment(TAudioDeviceType::adtPlayback, gui::kPFLToolWindowOutput, "NA:PFL");
    fForm = gui::MakeForm<TPFLToolWindowForm>(nullptr, Data());
    fForm->show();
  }
  // Taken down from user to used: the window goes first, then running loads end and their queued
  // events are delivered while the instance still exists. Only then do the outputs, the mixer and
  // the manager go, and the instance is finalized last.
  ~PFLWindow() override {
    delete fForm;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    fInstance->GetPlaybackDevices()->Clear();
    fOnAir = nullptr;
    fPFL = nullptr;
    fSilent = nullptr;
    fInstance->GetClients()->Remove(static_cast<IBassManager*>(fManager.Get()));
    fInstance->Finalize();
  }

  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(fInstance.Get()); }
  TRef<TBassMixerPlaybackDevice> Output(const std::string& iID) {
    auto device = MakeRef<TBassMixerPlaybackDevice>(
        Data(), TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(fSilent.Get()),
                                      .ChannelOffset = 0,
                                      .ChannelCount = 2,
                                      .RegionCount = 1,
                                      .DeviceClass = "NA",
                                      .ID = iID,
                                      .DisplayName = iID,
                                      .Summary = "",
                                      .SourceBufferMs = 0});
    // The instance's list refers to the device as well as the returned reference, which is why the
    // destructor clears the list and also resets the members.
    fInstance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.Get())));
    return device;
  }
  // The 70-second tone as an MP3, made once per test.
  fs::path ToneFile() {
    // The existing MP3 serves as the cache. The folder belongs to the fixture, so a test that
    // calls this three times encodes once and the next test starts afresh.
    const fs::path wav = fRoot / "tone.wav", mp3 = fRoot / "tone.mp3";
    if (fs::exists(mp3)) return mp3;
    const test::TToolResult sox = test::RunTool(
        {"sox", "-n", "-r", "44100", "-c", "2", wav.string(), "synth", std::to_string(int(kToneSeconds)), "sine", "440"});
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a path.
    EXPECT_TRUE(sox.started) << "sox is missing";
    const test::TToolResult lame = test::RunTool({"lame", "--silent", "-b", "128", wav.string(), mp3.string()});
    EXPECT_TRUE(lame.started) << "lame is missing";
    EXPECT_EQ(lame.exit_code, 0) << lame.output;
    return mp3;
  }
  TRef<IPlaylistItem> FileItem(const fs::path& iFile, const std::string& iTitle) {
    auto item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(iFile.string());
    // The duration comes from the file itself, so the file must exist and be readable at this
    // point. Tests with a broken or blocking file build their item by hand and set a duration
    // instead.
    item->GetFileTypeHandler()->ReadDuration();
    item->SetTitle(iTitle);
    return TRef<IPlaylistItem>(item.Get());
  }
  TRef<IPlaylist> ListOf(std::initializer_list<TRef<IPlaylistItem>> iItems) {
    TRef<IPlaylist> list = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(Data());
    for (const TRef<IPlaylistItem>& item : iItems) list->Add(TRef<IInterface>(item.Get()));
    return list;
  }
  // True means only that no load is under way any more, not that it succeeded. A failed load ends
  // here too, so callers look at SourceControl() afterwards.
  bool Loaded() {
    return test::ProcessEventsUntil([&] { return !fForm->Loading(); });
  }
  // Moves the output's clock by iMs in steps of 100 ms, letting it pull what is due.
  void Advance(int iMs) {
    // Small steps let the mixer pull at each stage instead of facing one big jump. A time that is
    // no multiple of 100 is rounded up: 250 gives three steps, so 300 ms.
    for (int done = 0; done < iMs; done += 100) {
      fNowNs += int64_t(100) * 1000000;
      fSilent->Pass();
    }
    QCoreApplication::processEvents();
  }
  static float Level(const TRef<TBassMixerPlaybackDevice>& iDevice) {
    TRef<ILevelInfo> meter = iDevice->GetLevelInfo(0);
    TLevelArray levels;
    // The first channel stands for the output. -1 means that there is no meter or no reading,
    // which fails a check for sound and counts as no sound in a check for silence.
    return meter && meter->GetLevels(levels) && !levels.empty() ? levels[0] : -1.0f;
  }
  // The messages of the instance's system log.
  std::vector<std::string> LogLines() {
    // This is a copy of the messages at the time of the call. Tests note its size first and later
    // look only at the lines beyond it, so that messages from the setup do not count.
    TRef<ILogEntryList> entries = fInstance->GetLogger()->GetEntries();
    std::vector<std::string> lines;
    for (int i = 0; i < entries->GetCount(); ++i) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }
  std::string Text() const { return fForm->TimeLabel()->text().toStdString(); }
  void Screenshot(const std::string& iName) {
    // The pictures go to the build folder rather than to fRoot, so they outlast the test.
    const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    EXPECT_TRUE(fForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG"));
  }
  // The same state is expected in a fresh window, after closing, after a failed load and after a
  // refused drop, so all of these share this check.
  void ExpectEmpty() {
    EXPECT_EQ(fForm->SourceControl(), nullptr);
    EXPECT_EQ(Text(), "Drag item here");
    // The element type is spelled out because the list mixes buttons and a slider, from which no
    // common type would be deduced.
    for (QWidget* control : std::initializer_list<QWidget*>{fForm->StartButton(), fForm->PauseButton(),
                                                            fForm->EndButton(), fForm->CloseButton(),
                                                            fForm->PositionBar()})
      EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_EQ(fForm->PositionBar()->value(), 0);
  }

  test::TempDir fRoot;
  TRef<test::TSoundTestInstance> fInstance;
  TRef<test::TTestBassManager> fManager = MakeRef<test::TTestBassManager>();
  std::atomic<int64_t> fNowNs{0};
  TRef<TBassNoAudioMixer> fSilent;
  TRef<TBassMixerPlaybackDevice> fOnAir, fPFL;
  TPFLToolWindowForm* fForm = nullptr;
};

TEST_F(PFLWindow, ADroppedToneSoundsOnItsOutputWithBarTimeAndButtons) {
  ExpectEmpty();
  Screenshot("pfl_window_empty.png");
  TListSource source;
  source.List = ListOf({FileItem(ToneFile(), "Tone")});
  ASSERT_TRUE(fForm->CanDropFrom(&source));
  ASSERT_TRUE(fForm->DropFrom(&source, false));
  ASSERT_TRUE(Loaded());
  TRef<ISourceControl> control = fForm->SourceControl();
  ASSERT_NE(control, nullptr) << fForm->TimeLabel()->toolTip().toStdString();
  // The window plays a copy, so the item in the source list stays independent of the player.
  EXPECT_NE(control->GetItem().Get(), source.List->GetItem(0).Get()) << "a clone plays";
  EXPECT_TRUE(fForm->StartButton()->isChecked());
  EXPECT_FALSE(fForm->PauseButton()->isChecked());

  // The meters are made on first request, so before the output pulls.
  Level(fPFL);
  Level(fOnAir);
  Advance(3000);
  // Called by hand so that text and bar take over the injected time at once, without waiting for
  // real time to pass.
  fForm->Tick();
  EXPECT_GT(Level(fPFL), 0.1f) << "it sounds on the window's output";
  EXPECT_LE(Level(fOnAir), 0.0f) << "and nowhere else";
  // The second time is what remains: 70 - 3 = 67 seconds, shown as 1:07.
  EXPECT_EQ(Text(), "0:00:03 / 0:01:07");
  // The bar counts in thousandths of the duration: 3 / 70 is 0.04286, which rounds to 43.
  EXPECT_EQ(fForm->PositionBar()->value(), 43);
  EXPECT_TRUE(fForm->PositionBar()->isEnabled());
  EXPECT_TRUE(fForm->EndButton()->isEnabled());
  Screenshot("pfl_window_playing.png");

  // Paused, the position holds.
  fForm->PauseButton()->click();
  EXPECT_TRUE(fForm->PauseButton()->isChecked());
  EXPECT_FALSE(fForm->StartButton()->isChecked());
  const TTimeValue held = control->GetPosition();
  // The output keeps pulling for ten more steps, so a source that was still running would have
  // moved on by a second.
  Advance(1000);
  EXPECT_NEAR(control->GetPosition(), held, 0.01);

  // The bar's last position: the whole second at or below the end, and playing.
  fForm->PositionBar()->setValue(1001);
  EXPECT_EQ(control->GetPosition(), std::trunc(control->GetDuration()));
  EXPECT_EQ(control->GetPosition(), kToneSeconds);
  EXPECT_EQ(control->GetState(), scsPlaying);

  // Jump to the end: the instance's end-monitor time before the end.
  fForm->PositionBar()->setValue(0);
  // Paused first, because otherwise the state check after the jump would hold even if the button
  // did not start playing.
  fForm->PauseButton()->click();
  fForm->EndButton()->click();
  EXPECT_EQ(control->GetState(), scsPlaying);
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(Data());
  EXPECT_NEAR(control->GetPosition(), control->GetItem()->GetEffectivePlaybackEnd() - tarvok->GetEndMonDuration(),
              0.05);

  fForm->CloseButton()->click();
  ExpectEmpty();
  // The test's own reference would keep the source alive on the output, so it is released and
  // pending events are run before the use count is read.
  control = nullptr;
  QCoreApplication::processEvents();
  EXPECT_EQ(fPFL->GetUseCount(), 0) << "the output pulls nothing from the window";
}

TEST_F(PFLWindow, EachKindOfDropLoadsWhatItShould) {
  const fs::path tone = ToneFile();
  TRef<IPlaylistItem> one = FileItem(tone, "One"), two = FileItem(tone, "Two");
  TRef<IPlaylist> both = ListOf({one, two});

  // More than one item is packed into a container that keeps the order of the list. The second
  // argument chooses the kind: false gives a plain container, true a hook container, recognised
  // below by its artist.
  TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(fForm->ItemOfDrop(both, false));
  ASSERT_NE(container, nullptr);
  ASSERT_EQ(container->GetPlaylist()->GetCount(), 2);
  EXPECT_EQ(container->GetPlaylist()->GetItem(1)->GetTitle(), "Two");
  EXPECT_NE(container->GetPlaylist()->GetItem(0).Get(), one.Get()) << "copies";
  TRef<IPlaylistItem> hooks = fForm->ItemOfDrop(both, true);
  ASSERT_NE(Supports<IContainerPlaylistItem>(hooks), nullptr);
  EXPECT_EQ(hooks->GetArtist(), "Hook Container");

  // A drag that starts in the window itself is refused.
  auto* own = new TListSource(fForm->MainPanel());
  own->List = ListOf({one});
  EXPECT_FALSE(fForm->CanDropFrom(own));
  // DropFrom refuses by itself and does not rely on the caller having asked CanDropFrom.
  EXPECT_FALSE(fForm->DropFrom(own, false));

  // From outside: one item or none.
  ASSERT_NE(fForm->DropTarget(), nullptr);
  const struct {
    std::vector<fs::path> Files;
    bool Taken;
  } cases[] = {{{tone, tone}, false}, {{tone}, true}};
  for (const auto& c : cases) {
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& file : c.Files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    data.setUrls(urls);
    EXPECT_EQ(fForm->DropTarget()->DragEnter(&data), c.Taken) << c.Files.size() << " files";
    if (!c.Taken) {
      // The refused drag is ended before the next case begins its own with DragEnter.
      fForm->DropTarget()->DragLeave();
      continue;
    }
    EXPECT_TRUE(fForm->DropTarget()->Drop(&data));
    ASSERT_TRUE(Loaded());
    ASSERT_NE(fForm->SourceControl(), nullptr);
    EXPECT_EQ(fForm->SourceControl()->GetState(), scsPlaying);
  }
}

TEST_F(PFLWindow, ASecondDropReplacesTheFirst) {
  TListSource source;
  source.List = ListOf({FileItem(ToneFile(), "Tone")});
  ASSERT_TRUE(fForm->DropFrom(&source, false));
  ASSERT_TRUE(Loaded());
  // Held on purpose, so that its state can still be asked after the window has replaced it.
  TRef<ISourceControl> first = fForm->SourceControl();
  ASSERT_NE(first, nullptr);
  // Two drops at once: only the newer one's control is installed.
  ASSERT_TRUE(fForm->DropFrom(&source, false));
  // No events run between the two calls, so the second drop arrives while the first has not yet
  // been installed.
  ASSERT_TRUE(fForm->DropFrom(&source, false));
  ASSERT_TRUE(Loaded());
  // Loading() may already be false while the older of the two loads is still at work. Waiting for
  // the pool and then running events makes sure that a late result has arrived before the checks.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  ASSERT_NE(fForm->SourceControl(), nullptr);
  EXPECT_NE(fForm->SourceControl().Get(), first.Get());
  EXPECT_NE(first->GetState(), scsPlaying) << "the first was stopped";
  first = nullptr;
  // A message handler that was under way when the control was let go holds it to its end.
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return fPFL->GetUseCount() == 1; }, 10000))
      << "one source control on the output, the unused one released: " << fPFL->GetUseCount();
}

TEST_F(PFLWindow, AFileThatCannotBeDecodedLeavesTheWindowEmptyWithTheErrorLoggedOnce) {
  const fs::path bad = fRoot / "bad.mp3";
  std::ofstream(bad) << std::string(4096, 'x');
  const size_t before = LogLines().size();
  auto item = MakeRef<TFilePlaylistItem>(Data());
  item->SetFilename(bad.string());
  // Set by hand, since no duration can be read from a file of 4096 equal letters.
  item->SetDuration(10);
  // LoadItem returns true because the load could be started. The decoding error comes later, as an
  // empty window with the message in the tooltip.
  ASSERT_TRUE(fForm->LoadItem(TRef<IPlaylistItem>(item.Get())));
  ASSERT_TRUE(Loaded());
  ExpectEmpty();
  const std::string hint = fForm->TimeLabel()->toolTip().toStdString();
  EXPECT_FALSE(hint.empty());
  const std::vector<std::string> lines = LogLines();
  // The tooltip and the log line must be the same text, and only lines added since the start of
  // the test are counted.
  EXPECT_EQ(std::count(lines.begin() + before, lines.end(), hint), 1);
}

TEST_F(PFLWindow, WithoutAnyOutputTheDropIsRefusedWithOneLogLine) {
  // The fixture still holds both devices, but the instance no longer lists them, so the
  // configuration finds nothing to play on.
  fInstance->GetPlaybackDevices()->Clear();
  fInstance->GetDeviceConfig()->UpdateDevices();
  const size_t before = LogLines().size();
  TListSource source;
  source.List = ListOf({FileItem(ToneFile(), "Tone")});
  EXPECT_FALSE(fForm->DropFrom(&source, false));
  // With no output to play on, the drop fails at once and no load is started, so there is nothing
  // to wait for.
  EXPECT_FALSE(fForm->Loading());
  ExpectEmpty();
  const std::vector<std::string> lines = LogLines();
  EXPECT_THAT(std::vector<std::string>(lines.begin() + before, lines.end()),
              ::testing::ElementsAre("No playback device for the PFL player"));
}

TEST_F(PFLWindow, AStreamPlaysWithoutBarOrJumpToEnd) {
  test::THTTPTestServer web;
  std::ifstream file(ToneFile(), std::ios::binary);
  // The whole MP3 is read into memory and served as the stream, so the test needs no network
  // beyond its own server.
  const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  web.Serve("/live.mp3", test::THTTPTestResponse::Of(body, test::THTTPTestResponse::fmClose));
  auto stream = MakeRef<TInfiniteStreamPlaylistItem>(Data());
  stream->SetURL(web.URL("/live.mp3"));
  stream->SetTitle("Live");
  ASSERT_TRUE(fForm->LoadItem(TRef<IPlaylistItem>(stream.Get())));
  ASSERT_TRUE(Loaded());
  ASSERT_NE(fForm->SourceControl(), nullptr) << fForm->TimeLabel()->toolTip().toStdString();
  EXPECT_FALSE(fForm->SourceControl()->IsCueable());
  Advance(500);
  fForm->Tick();
  // A stream has no end to count towards, so dashes replace both times, and bar and jump are
  // disabled because the source cannot be cued.
  EXPECT_EQ(Text(), "---");
  EXPECT_FALSE(fForm->PositionBar()->isEnabled());
  EXPECT_FALSE(fForm->EndButton()->isEnabled());
  for (QToolButton* button : {fForm->StartButton(), fForm->PauseButton(), fForm->CloseButton()})
    EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
  EXPECT_TRUE(fForm->StartButton()->isChecked());
}

TEST_F(PFLWindow, WithoutItsOwnAssignmentItPlaysOnTheDefaultPFLOutput) {
  TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
  config->SetSingleAssignment(TAudioDeviceType::adtPlayback, gui::kPFLToolWindowOutput, "");
  // The fixture declared the window's node with DefaultPFL behind it. With its own assignment
  // taken away, the output has to be found through that node.
  config->SetSingleAssignment(TAudioDeviceType::adtPlayback, "DefaultPFL", "NA:PFL");
  config->UpdateDevices();
  ASSERT_TRUE(fForm->LoadItem(FileItem(ToneFile(), "Tone")));
  ASSERT_TRUE(Loaded());
  ASSERT_NE(fForm->SourceControl(), nullptr);
  // The use counts show where the source is attached without any time being advanced: one on the
  // PFL output, none on the other.
  EXPECT_EQ(fPFL->GetUseCount(), 1);
  EXPECT_EQ(fOnAir->GetUseCount(), 0);
}

TEST_F(PFLWindow, ADropDuringASlowOpeningWinsAndTheGUIAnswersMeanwhile) {
  // Opening a FIFO for reading blocks until someone opens it for writing, which gives an opening
  // that lasts exactly as long as the test wants.
  const fs::path fifo = fRoot / "slow.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto slow = MakeRef<TFilePlaylistItem>(Data());
  slow->SetFilename(fifo.string());
  // Reading the duration here would open the FIFO on the test's own thread and block it for good.
  slow->SetDuration(10);
  const size_t before = LogLines().size();
  ASSERT_TRUE(fForm->LoadItem(TRef<IPlaylistItem>(slow.Get())));
  // The opening waits for a writer; the GUI runs its timers meanwhile.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  // Twenty ticks of 10 ms take about 200 ms. They can come only if the event loop is free while
  // the file is being opened.
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return ticks >= 20; }, 5000));
  EXPECT_TRUE(fForm->Loading()) << "the opening still waits";

  ASSERT_TRUE(fForm->LoadItem(FileItem(ToneFile(), "Tone")));
  // Nothing has written to the FIFO yet, so the control that appears can only come from the second
  // item.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return fForm->SourceControl() != nullptr; }));
  // Writers come and go until the old load is over (the decoder may open the file more than once):
  // it fails, unseen. A reader gone before a write must not end the test.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    // With O_NONBLOCK the open fails at once when there is no reader, instead of blocking the GUI
    // thread. The loop then simply tries again on its next round.
    if (const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) {
      // The result is ignored because the reader may already be gone. With SIGPIPE ignored, that
      // is merely a failed write.
      [[maybe_unused]] const ssize_t written = write(writer, "junk", 4);
      close(writer);
    }
    return QThreadPool::globalInstance()->activeThreadCount() == 0;
  }));
  sigaction(SIGPIPE, &previous, nullptr);
  QThreadPool::globalInstance()->waitForDone();
  // The failure of the old load is delivered here, so the checks below see the window after it:
  // still the tone, no tooltip and no new log line.
  QCoreApplication::processEvents();
  ASSERT_NE(fForm->SourceControl(), nullptr);
  EXPECT_EQ(fForm->SourceControl()->GetItem()->GetTitle(), "Tone");
  EXPECT_TRUE(fForm->TimeLabel()->toolTip().isEmpty());
  EXPECT_EQ(LogLines().size(), before);
}

}  // namespace
}  // namespace tarvok
