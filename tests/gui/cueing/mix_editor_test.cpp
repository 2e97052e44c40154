// The mix editor window on the silent output with three sox-made items: the undo history, closing,
// the preview and its jumps, the cue buttons, the zoom to the first mix point, the commands, the
// module's hooks, the refusals, and a screenshot.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/remote_controller.h"
#include "classes/run_tool.h"
#include "classes/text_functions.h"
#include "engine/source_control.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/png_store.h"
#include "gui/cueing/mix_editor_form.h"
#include "gui/waveform/multi_waveform_editor.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "playlist/audio_file_type_handler.h"
#include "playlist/file_playlist_item.h"
#include "playlist/mpeg_file_type_handlers.h"
#include "playlist/playlist.h"
#include "playlist/simple_items.h"
#include "processing/mix_editor_module.h"
#include "processing/peak_analyzer.h"
#include "sound/mixing_outputs.h"
#include "sound/silent_devices.h"
#include "sound/source_fixtures.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TMixEditorForm;
using gui::TMultiWaveformEditor;

// Runs the mix editor window on real file items while the sound goes to a mixer that needs no
// audio hardware. The constructor builds the instance, its factory classes, the output chain and
// the dialog hook. Open() then makes the window and hands it three items, and the tests act
// through buttons, dropped cue buttons or remote commands and read the result back from the same
// item objects. A preview is made on a worker, so Settle() has to run between starting one and
// reading its position or state. No test advances the clock fNowNs, so a preview stays where the
// last jump put it.
class MixEditor : public ::testing::Test {
 protected:
  // The image store outlives a suite. An EMessage from PNGStore() is taken to mean that the images
  // are not loaded yet, and only then are they read from the program's folder.
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    try {
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }

  MixEditor() {
    fs::create_directories(fRoot / "config");
    fInstance = test::TSoundTestInstance::Create(fRoot.Path().string(), "playout");
    // The destructor removes the manager through this same cast, so that the pointer it passes
    // equals the one added here.
    fInstance->GetClients()->Add(static_cast<IBassManager*>(fManager.Get()));
    IFactory& factory = *fInstance->GetFactory();
    // Song() uses the item's file type handler without a null check, so the handlers have to be
    // registered before the first item is made.
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TFilePlaylistItem>(), 0);
    factory.RegisterClass(IFileTypeHandler::IID, TBaseFileTypeHandler::CreateClassAdapter<TMP3FileTypeHandler>(), 0);
    factory.RegisterClass(IFileTypeHandler::IID, CreateAdapter<TBassFileTypeHandler>(), 0);
    factory.RegisterClass(IPeakAnalyzer::IID, CreateAdapter<TBassPeakAnalyzer>(), 0);
    // The mixer takes its time from fNowNs instead of the system clock. The lambda captures this,
    // so the mixer must not be used once the fixture is gone.
    fSilent = MakeRef<TBassNoAudioMixer>(Data(), 500, [this] { return std::chrono::nanoseconds(fNowNs.load()); });
    fPFL = MakeRef<TBassMixerPlaybackDevice>(
        Data(), TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(fSilent.Get()),
                                      .ChannelOffset = 0,
                                      .ChannelCount = 2,
                                      .RegionCount = 1,
                                      .DeviceClass = "NA",
                                      .ID = "NA:PFL",
                                      .DisplayName = "NA:PFL",
                                      .Summary = "",
                                      .SourceBufferMs = 0});
    // The device has to be in the list before UpdateDevices() below. The ID given above, "NA:PFL",
    // is also the name by which the assignment to the "MixEditor" node finds it.
    fInstance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fPFL.Get())));
    TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
    config->UpdateDevices();
    // As the graphical cueing module declares it.
    config->AddNode(TAudioDeviceType::adtPlayback, "MixEditor", "DefaultPFL", "PFL\\Mix Editor", IPlaybackDevice::IID,
                    true);
    config->SetSingleAssignment(TAudioDeviceType::adtPlayback, "MixEditor", "NA:PFL");
    // Answers each message dialog at once with the button index in Answer and keeps its text and
    // default button, so no test waits for a user.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest.Text);
      DefaultButtons.push_back(iRequest.DefaultButton);
      return Answer;
    });
  }
  // The order matters. The window goes first, then the pool's workers finish, then the events they
  // posted are delivered while the instance still exists. The hook captures this and has to be
  // cleared before the fixture ends, and Finalize() comes after the devices and the manager have
  // been let go.
  ~MixEditor() override {
    delete fForm;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    gui::SetMessageDialogHook(nullptr);
    fInstance->GetPlaybackDevices()->Clear();
    fPFL = nullptr;
    fSilent = nullptr;
    fInstance->GetClients()->Remove(static_cast<IBassManager*>(fManager.Get()));
    fInstance->Finalize();
  }

  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(fInstance.Get()); }

  // A 20-second stereo tone made by sox.
  fs::path ToneFile() {
    // The folder belongs to one test, so sox runs once per test and the songs share the file.
    // Their cue positions differ because those are set on the items.
    const fs::path wav = fRoot / "tone20.wav";
    if (!fs::exists(wav)) {
      const test::TToolResult sox = test::RunTool(
          {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "20", "sine", "440"});
      EXPECT_TRUE(sox.started) << "sox is missing: run scripts/install-deps";
    }
    return wav;
  }
  // The duration is read from the file before the positions are set, so each song knows its 20 s
  // by the time it gets a cue marker.
  TRef<IPlaylistItem> Song(const std::string& iTitle, std::vector<std::pair<TCuePositionType, double>> iPositions = {}) {
    auto item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(ToneFile().string());
    item->GetFileTypeHandler()->ReadDuration();
    item->SetTitle(iTitle);
    for (auto [type, value] : iPositions) item->SetCuePosition(type, value);
    return TRef<IPlaylistItem>(item.Get());
  }
  TRef<IPlaylist> PlaylistOf(const std::vector<TRef<IPlaylistItem>>& iItems) {
    TRef<TPlaylist> playlist = MakeRef<TPlaylist>(Data());
    for (const TRef<IPlaylistItem>& item : iItems) playlist->Add(TRef<IInterface>(item.Get()));
    return TRef<IPlaylist>(playlist.Get());
  }
  // The window with A (mix point at 15 s), B (ramp 1 at 4 s, mix point at 12 s) and C.
  TMixEditorForm& Open() {
    // The mix points give the offsets that the tests count on: A starts at 0 s, B at 15 s and C at
    // 15 + 12 = 27 s.
    Items = {Song("A", {{ptStartNext, 15}}), Song("B", {{ptRamp1, 4}, {ptStartNext, 12}}), Song("C")};
    fForm = gui::MakeForm<TMixEditorForm>(nullptr, Data());
    fForm->resize(900, 500);
    fForm->show();
    fForm->SetPlaylist(PlaylistOf(Items));
    QCoreApplication::processEvents();
    return *fForm;
  }
  TMultiWaveformEditor& Editor() { return *fForm->WaveformEditor(); }
  // Drops the cue button of iType on lane iLane at item time iTime.
  void DropCueButton(TCuePositionType iType, int iLane, double iTime) {
    // UpdateImages() comes before the lane is read, so that the rectangle and the time scale are
    // current. The x position is counted in mix time: item time 8 on lane 1, which starts at 15 s,
    // is dropped at 23 s. The drop lands on a whole pixel, which is why the tests allow 0.1 s of
    // difference.
    TMultiWaveformEditor& e = Editor();
    e.SetItemIndex(iLane);
    e.UpdateImages();
    const auto& lane = *e.Info()[std::size_t(iLane)];
    const int x = e.MixTimeToX(iTime + lane.PlaybackOffset);
    e.DragDrop(fForm->CueButton(iType), x, lane.WaveformRect.center().y());
  }
  // Item A's fade out and mix point, the state the operations below change.
  std::pair<double, double> StateOfA() {
    return {Items[0]->GetCuePosition(ptFadeOut), Items[0]->GetCuePosition(ptStartNext)};
  }
  // Runs the GUI until the preview a worker makes has been handed back.
  void Settle() {
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return !fForm->PreviewPending(); })) << "the preview never came";
  }
  void Send(const std::string& iCommand) {
    // Up to 20 rounds of events, each limited to 5 ms, let the command and what it sets off run.
    // Settle() then waits for a preview if one was started, and returns at once if none is
    // pending.
    fInstance->GetRemoteController()->ExecuteCommand(iCommand);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Settle();
  }

  // Declared first and so destroyed last: the instance that keeps its configuration in this folder
  // is gone before it.
  test::TempDir fRoot;
  TRef<test::TSoundTestInstance> fInstance;
  TRef<test::TTestBassManager> fManager = MakeRef<test::TTestBassManager>();
  // Declared before fSilent, whose clock reads it. Atomic, so that the mixer may ask for the time
  // from another thread.
  std::atomic<int64_t> fNowNs{0};
  TRef<TBassNoAudioMixer> fSilent;
  TRef<TBassMixerPlaybackDevice> fPFL;
  // Owned by the fixture and deleted in the destructor. A test that wants a second window has to
  // delete the first one itself, because Open() overwrites the pointer.
  TMixEditorForm* fForm = nullptr;
  std::vector<TRef<IPlaylistItem>> Items;
  std::vector<std::string> Dialogs;
  std::vector<int> DefaultButtons;
  int Answer = 1;  // No
};

TEST_F(MixEditor, UndoAndRedoStepThroughSnapshotsAndKeepTheItems) {
  TMixEditorForm& f = Open();
  EXPECT_FALSE(f.btnUndo->isEnabled());
  EXPECT_FALSE(f.btnRedo->isEnabled());
  const auto start = StateOfA();
  // The history now holds one entry. The ramp overlay below adds the second, so the steps start
  // with two entries to undo and none to redo.
  DropCueButton(ptFadeOut, 0, 16);
  const auto afterFade = StateOfA();
  ASSERT_NE(afterFade, start) << "the drop set a fade out";
  ASSERT_TRUE(Editor().ApplyRampOverlay(1, ptRamp1));
  const auto afterRamp = StateOfA();
  ASSERT_NE(afterRamp, afterFade) << "the ramp moved A's mix point";
  // The newest operation comes first in the list.
  EXPECT_EQ(f.UndoDescriptions(), (std::vector<std::string>{"Ramp 1 overlay", "Set Fade Out"}));

  // The steps build on each other: each begins in the state the one before left, so they can't be
  // reordered. The counts show it: 2/0 at the start, 1/1 after one undo, 2/0 after the redo, 0/2
  // after two undos. An undo with nothing left changes neither count.
  struct TStep {
    const char* what;
    std::function<void()> action;
    std::pair<double, double> state;
    int undo, redo;
  } steps[] = {
      {"undo the ramp", [&] { f.UndoClick(); }, afterFade, 1, 1},
      {"redo it", [&] { f.RedoClick(); }, afterRamp, 2, 0},
      {"undo twice", [&] { f.UndoClick(); f.UndoClick(); }, start, 0, 2},
      {"nothing left to undo", [&] { f.UndoClick(); }, start, 0, 2},
      {"redo one", [&] { f.RedoClick(); }, afterFade, 1, 1},
      {"a new operation clears redo", [&] { DropCueButton(ptFadeOut, 0, 17); }, {17, afterFade.second}, 2, 0},
  };
  for (const TStep& s : steps) {
    s.action();
    // The last step gives its fade out as the round value 17, while the drop lands on the nearest
    // pixel, so the times are compared with a tolerance.
    EXPECT_NEAR(StateOfA().first, s.state.first, 0.1) << s.what;
    EXPECT_NEAR(StateOfA().second, s.state.second, 0.1) << s.what;
    EXPECT_EQ(f.UndoCount(), s.undo) << s.what;
    EXPECT_EQ(f.RedoCount(), s.redo) << s.what;
    EXPECT_EQ(f.btnUndo->isEnabled(), s.undo > 0) << s.what;
    EXPECT_EQ(f.btnRedo->isEnabled(), s.redo > 0) << s.what;
    // Undo and redo have to write the old values into the existing items. Replacing the items by
    // copies would break whoever else holds them, so the pointers are compared and not just the
    // values.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.Playlist()->GetItem(i).Get(), Items[std::size_t(i)].Get()) << s.what;
  }
}

TEST_F(MixEditor, OkMarksCustomizedOnlyAfterAnOperation) {
  for (bool operate : {false, true}) {
    // Null in the first pass, where deleting it does nothing. Open() makes new items as well, so a
    // flag set in one pass can't show up in the next.
    delete fForm;
    TMixEditorForm& f = Open();
    f.SetSetCustomizedFlag(true);
    if (operate) DropCueButton(ptFadeOut, 0, 16);
    f.OkClick();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.result(), QDialog::Accepted);
    // The operation touches A only, yet B and C are expected to be marked too: the flag goes to
    // the whole playlist or to none of it.
    for (const TRef<IPlaylistItem>& item : Items) EXPECT_EQ(item->GetCustomized(), operate) << operate;
  }
}

TEST_F(MixEditor, CancelAsksAndRestoresTheOriginalValuesOnYes) {
  TMixEditorForm& f = Open();
  const auto start = StateOfA();
  DropCueButton(ptFadeOut, 0, 16);
  ASSERT_TRUE(Editor().ApplyRampOverlay(1, ptRamp1));
  const auto changed = StateOfA();

  Answer = 1;  // No
  Send("MIXEDITOR CANCEL");
  EXPECT_EQ(Dialogs, std::vector<std::string>{"Discard all changes?"});
  EXPECT_EQ(DefaultButtons, std::vector<int>{1}) << "No is the default";
  EXPECT_TRUE(f.isVisible());
  // Answering No has to leave the operations in place, not just keep the window open.
  EXPECT_EQ(StateOfA(), changed);

  Answer = 0;  // Yes
  f.CancelClick();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(StateOfA(), start);
  // The overlay changed more than cue positions, so the restore is checked on B's volume envelope
  // too.
  EXPECT_FALSE(Items[1]->GetVolumeEnvelope()->GetCount() > 0) << "the ramp's envelope is gone";
  EXPECT_EQ(f.Playlist()->GetItem(0).Get(), Items[0].Get());
}

TEST_F(MixEditor, PreviewPlaysAndJumpsToMixPoints) {
  TMixEditorForm& f = Open();
  EXPECT_DOUBLE_EQ(f.PreviewPosition(), -1) << "no preview before the first play";
  f.PlayClick();
  // Both checks stand before Settle() on purpose: PlayClick() returns while the worker is still
  // busy, and the source control appears only once events have been processed.
  EXPECT_TRUE(f.PreviewPending()) << "made on a worker";
  EXPECT_FALSE(f.SourceControl());
  Settle();
  ASSERT_TRUE(f.SourceControl());
  EXPECT_TRUE(f.PreviewPlaying());
  EXPECT_NEAR(f.PreviewPosition(), 0, 1e-3);
  Send("MIXEDITOR NEXT");
  EXPECT_NEAR(f.PreviewPosition(), 15 - 3, 1e-3) << "3 s before B starts";
  Send("MIXEDITOR NEXT");
  EXPECT_NEAR(f.PreviewPosition(), 15 - 3, 1e-3) << "B is still the next start";
  // At 16 s the preview is inside B, which runs from 15 s, so the next start is C at 27 s and the
  // jump goes to 24 s.
  f.PlayFrom(16);
  Settle();
  Send("MIXEDITOR NEXT");
  EXPECT_NEAR(f.PreviewPosition(), 15 + 12 - 3, 1e-3) << "3 s before C starts";
  // At 24 s B is still the item playing, so the jump goes to 15 - 3 = 12 s. From there A is
  // playing, and 0 - 3 is held at 0.
  Send("MIXEDITOR PREVIOUS");
  EXPECT_NEAR(f.PreviewPosition(), 12, 1e-3) << "3 s before B, the item playing";
  Send("MIXEDITOR PREVIOUS");
  EXPECT_NEAR(f.PreviewPosition(), 0, 1e-3) << "never before the start";
  Send("MIXEDITOR PAUSE");
  EXPECT_FALSE(f.PreviewPlaying());
  // Space toggles, also while the editor has the focus.
  QTest::keyClick(&Editor(), Qt::Key_Space);
  EXPECT_TRUE(f.PreviewPlaying());
  QTest::keyClick(&f, Qt::Key_Space);
  EXPECT_FALSE(f.PreviewPlaying());

  // A set marker's button plays from it.
  Editor().SetItemIndex(1);
  f.CueButton(ptRamp1)->click();
  Settle();
  EXPECT_TRUE(f.PreviewPlaying());
  // Ramp 1 is at 4 s within B, and B starts at 15 s, so the preview plays from 19 s.
  EXPECT_NEAR(f.PreviewPosition(), 15 + 4, 1e-3);

  // After the mix point moved, the preview follows the new offsets.
  Items[0]->SetCuePosition(ptStartNext, 10);
  // The new offset reaches the source only while events run. Without this wait the jump below
  // could still be measured against B's old start at 15 s.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return f.Source()->GetItemOffset(1) == 10; }));
  f.PauseClick();
  f.PlayFrom(0);
  Settle();
  Send("MIXEDITOR NEXT");
  EXPECT_NEAR(f.PreviewPosition(), 10 - 3, 1e-3);

  f.hide();
  EXPECT_FALSE(f.SourceControl()) << "hiding releases the preview";
}

// An effect changes an item's audio: stepping over it reloads the lane's peaks and the preview.
TEST_F(MixEditor, UndoOfAnEffectReloadsTheItemAndThePreview) {
  TMixEditorForm& f = Open();
  Editor().UpdateImages();
  // Stands in for an effect: it changes a value of lane 1 and reports the operation as the editor
  // would, which gives the window something to undo.
  auto effect = [&] {
    Items[1]->SetCuePosition(ptFadeOut, 9);
    Editor().OnAfterOperation(Editor(), "Effect", 1);
  };
  for (bool playing : {true, false}) {
    effect();
    f.PlayFrom(16.5);
    Settle();
    if (!playing) f.PauseClick();
    // Holding the old preview keeps its address in use, so the new one can't be created at the
    // same place and the pointer comparison below means something.
    const TRef<ISourceControl> before = f.SourceControl();
    ASSERT_TRUE(Editor().Info()[1]->PeakAnalyzer) << "the lane has read its peaks";
    f.UndoClick();
    // Checked before any events run, so the lane's analyzer and the preview have to be dropped
    // within UndoClick() itself. The replacement arrives later, through Settle().
    EXPECT_FALSE(Editor().Info()[1]->PeakAnalyzer) << "the analyzer is made anew";
    EXPECT_FALSE(f.SourceControl()) << "the old preview is gone at once";
    Settle();
    EXPECT_TRUE(Editor().Info()[0]->PeakAnalyzer) << "other lanes keep theirs";
    ASSERT_TRUE(f.SourceControl());
    EXPECT_NE(f.SourceControl().Get(), before.Get()) << "a new preview";
    // The new preview takes over the position and the playing or paused state of the old one.
    EXPECT_NEAR(f.PreviewPosition(), 16.5, 1e-3);
    EXPECT_EQ(f.PreviewPlaying(), playing);
    EXPECT_DOUBLE_EQ(Items[1]->GetCuePosition(ptFadeOut), 0);
    // Has the lane read its peaks again, which the assertion in the second pass needs.
    Editor().UpdateImages();
  }
}

TEST_F(MixEditor, CueButtonsFollowTheSelectedItem) {
  TMixEditorForm& f = Open();
  Editor().SetItemIndex(-1);
  for (int i = 0; i < TEnum<TCuePositionType>::kCount; ++i) {
    auto* b = f.CueButton(static_cast<TCuePositionType>(i));
    EXPECT_TRUE(b->text().isEmpty());
    EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(b->toolTip(), "No item selected");
  }
  // 65.25 s is 1 minute and 5.25 seconds, so the button shows "1:05" and the tooltip the
  // milliseconds as well. The value lies past the end of the 20 s tone and is shown all the same.
  Items[1]->SetCuePosition(ptHookIn, 65.25);
  Editor().SetItemIndex(1);
  auto* unset = f.CueButton(ptFadeOut);
  EXPECT_EQ(unset->text(), "Fade Out");
  EXPECT_EQ(unset->toolTip(), "Fade Out: drag to set");
  EXPECT_TRUE(unset->isEnabled());
  EXPECT_TRUE(unset->AutomaticDrag);
  auto* set = f.CueButton(ptHookIn);
  EXPECT_EQ(set->text(), "1:05");
  EXPECT_EQ(set->toolTip(), "Hook In: 1:05.250");
  EXPECT_FALSE(set->AutomaticDrag);

  DropCueButton(ptFadeOut, 1, 8);
  EXPECT_NEAR(Items[1]->GetCuePosition(ptFadeOut), 8, 0.1);
  EXPECT_EQ(f.UndoDescriptions().front(), "Set Fade Out");
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return unset->text() != "Fade Out"; }));
  // Compared with the formatted position and not with a fixed text: a drop that lands a pixel
  // early, say at 7.98 s, may show another second than 8.
  EXPECT_EQ(unset->text().toStdString(), FormatTimeValue("hh:n!n:ss", true, Items[1]->GetCuePosition(ptFadeOut)));
}

TEST_F(MixEditor, ZoomToFirstMixPoint) {
  TMixEditorForm& f = Open();
  Items[0]->SetCuePosition(ptStartNext, 5);
  // Brings B's start to the new mix point at once, so the zoom doesn't depend on events being
  // processed first.
  Editor().ComputeOffsets();
  fInstance->GetConfig()->WriteFloat("gui", "MixEditor", "AutoZoomRange", 20);
  f.ZoomToFirstMixPoint();
  const QRect lane = Editor().Info()[0]->WaveformRect;
  EXPECT_NEAR(Editor().XToMixTime(lane.left()), 0, 0.1);
  // QRect::right() is the last pixel inside the rectangle, so one is added to get the edge where
  // the 20 s end.
  EXPECT_NEAR(Editor().XToMixTime(Editor().TimelineRect().right() + 1), 20, 0.2) << "20 s fill the view";

  f.SetPlaylist(PlaylistOf({Items[0]}));
  // Read after the playlist was replaced, so that only the zoom call is measured.
  const double resolution = Editor().Resolution();
  f.ZoomToFirstMixPoint();
  EXPECT_DOUBLE_EQ(Editor().Resolution(), resolution) << "one item: nothing to do";
}

TEST_F(MixEditor, CommandsMapToTheirButtons) {
  TMixEditorForm& f = Open();
  // Gives the UNDO and REDO cases an operation to step over. The commands run in order in one
  // window, so each case relies on the ones before: NEXT needs the preview that PLAY started, and
  // 12 is B's start at 15 s less 3 s.
  DropCueButton(ptFadeOut, 0, 16);
  struct TCase {
    const char* command;
    std::function<bool()> done;
  } cases[] = {
      {"MIXEDITOR ZOOM IN", [&] { return Editor().TotalWidth() > Editor().Info()[0]->WaveformRect.width() + 10; }},
      {"MIXEDITOR ZOOM OUT", [&] { return true; }},
      {"MIXEDITOR ZOOM OUT FULL", [&] { return Editor().Offset() == 0; }},
      {"MIXEDITOR PLAY", [&] { return f.PreviewPlaying(); }},
      {"MIXEDITOR NEXT", [&] { return std::abs(f.PreviewPosition() - 12) < 1e-3; }},
      {"MIXEDITOR PREVIOUS", [&] { return std::abs(f.PreviewPosition()) < 1e-3; }},
      {"MIXEDITOR PAUSE", [&] { return !f.PreviewPlaying(); }},
      {"MIXEDITOR UNDO", [&] { return f.UndoCount() == 0 && f.RedoCount() == 1; }},
      {"MIXEDITOR REDO", [&] { return f.UndoCount() == 1 && f.RedoCount() == 0; }},
      {"MIXEDITOR CLOSE", [&] { return !f.isVisible() && f.result() == QDialog::Accepted; }},
      {"MIXEDITOR CANCEL", [&] { return Dialogs.size() == 1; }},
  };
  for (const TCase& c : cases) {
    Send(c.command);
    EXPECT_TRUE(c.done()) << c.command;
  }
  // Commands have to match exactly: lower case, a missing verb, a trailing space and another
  // window's prefix are all refused with false.
  for (const char* ignored : {"mixeditor undo", "MIXEDITOR", "MIXEDITOR UNDO ", "CUEEDITOR ZOOM IN"})
    EXPECT_FALSE(f.ExecuteCommand(ignored)) << ignored;
}

TEST_F(MixEditor, RefusalsLeaveTheWindowEmpty) {
  TMixEditorForm& f = Open();
  // An item that cannot be cued.
  TRef<TBreakPlaylistItem> stop = MakeRef<TBreakPlaylistItem>(Data());
  TRef<IPlaylistItem> plain(static_cast<IPlaylistItem*>(stop.Get()));
  try {
    f.SetPlaylist(PlaylistOf({Items[0], plain}));
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot handle item"), std::string::npos) << e.what();
  }
  // The window already showed a good playlist. After a refusal it must hold none, neither the old
  // one nor the part of the new one that could be cued.
  EXPECT_FALSE(f.Playlist());
  EXPECT_TRUE(Editor().Info().empty());
  EXPECT_FALSE(f.btnPlay->isEnabled());

  // No device for the preview.
  f.SetPlaylist(PlaylistOf(Items));
  // The device configuration learns that the device is gone only through UpdateDevices(), so
  // clearing the list is not enough.
  fInstance->GetPlaybackDevices()->Clear();
  fInstance->GetDeviceConfig()->UpdateDevices();
  f.PlayClick();
  Settle();
  EXPECT_EQ(Dialogs, std::vector<std::string>{"No playback device for the mix editor"});
  EXPECT_FALSE(f.SourceControl());
  EXPECT_FALSE(f.Source());
}

TEST_F(MixEditor, TheModuleFillsTheMainWindowHooks) {
  // The hooks are shared by the whole process. They are emptied first, so that a value found later
  // comes from this test, and emptied again at the end for the tests that follow.
  gui::PlayoutWindowHooks().CreateMixEditor = nullptr;
  gui::PlayoutWindowHooks().SetMixEditorItems = nullptr;
  gui::InstallMixEditor();
  TRef<TMixEditorModule> module = MakeRef<TMixEditorModule>(Data());
  EXPECT_EQ(module->GetID(), "MixEditor");
  EXPECT_EQ(module->GetDescription(), "Mix Editor");
  EXPECT_TRUE(Supports<IMixEditorModule>(TRef<IInterface>(static_cast<IModule*>(module.Get()))));
  fInstance->AddModule(TRef<IModule>(module.Get()));
  ASSERT_TRUE(gui::PlayoutWindowHooks().CreateMixEditor);
  QWidget* window = gui::PlayoutWindowHooks().CreateMixEditor(nullptr);
  // From here the fixture owns the window and its destructor deletes it.
  fForm = dynamic_cast<TMixEditorForm*>(window);
  ASSERT_TRUE(fForm);
  Items = {Song("A", {{ptStartNext, 15}}), Song("B")};
  gui::PlayoutWindowHooks().SetMixEditorItems(window, PlaylistOf(Items), true);
  EXPECT_EQ(fForm->Playlist()->GetItem(1).Get(), Items[1].Get());
  gui::PlayoutWindowHooks().CreateMixEditor = nullptr;
  gui::PlayoutWindowHooks().SetMixEditorItems = nullptr;
}

TEST_F(MixEditor, Screenshot) {
  TMixEditorForm& f = Open();
  Items[0]->SetCuePosition(ptFadeOut, 17);
  Editor().SetItemIndex(0);
  Send("MIXEDITOR PLAY");
  // Called directly, so the picture shows the playing state without waiting for a timer.
  f.TimerTick();
  Editor().UpdateImages();
  EXPECT_TRUE(test::SaveScreenshot(&f, "mix_editor.png"));
}

}  // namespace
}  // namespace tarvok
