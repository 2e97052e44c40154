// The cue editors on the silent output with sox-made files: which editor the factory prefers, the
// tabs, the export buttons, the PFL and zoom commands sent through the remote controller, the play
// position, the time displays, the plain editor's bar, and screenshots of both editors.
#include <QPushButton>
#include <gtest/gtest.h>

#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/remote_controller.h"
#include "classes/run_tool.h"
#include "engine/source_control.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/cueing/cue_marker_tree_view.h"
#include "gui/cueing/graphical_cue_editor.h"
#include "gui/cueing/text_cue_editor.h"
#include "gui/waveform/waveform_display.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "playlist/audio_file_type_handler.h"
#include "playlist/file_playlist_item.h"
#include "playlist/mpeg_file_type_handlers.h"
#include "playlist/templates.h"
#include "processing/graphical_cueing_module.h"
#include "processing/peak_analyzer.h"
#include "sound/mixing_outputs.h"
#include "sound/silent_devices.h"
#include "sound/source_fixtures.h"
#include "support/memory_database.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TBaseCueEditorForm;
using gui::TGraphicalCueEditorForm;
using gui::TTextCueEditorForm;

// A database whose items may or may not be saved back, recording what it saved.
class TExportDatabase : public test::TMemoryDatabase {
 public:
  // The name "exports" given to the base is the string the export test passes to SetDatabase,
  // which ties an item to this database.
  TExportDatabase(const TRef<IInstanceData>& iInstance, bool iUpdatable)
      : TMemoryDatabase(iInstance, "exports"), fUpdatable(iUpdatable) {}
  // Reports dcUpdateItem or an empty set, fixed at construction, so a test decides up front
  // whether items can be saved back.
  TDatabaseCapabilities GetCapabilities() override {
    return fUpdatable ? TDatabaseCapabilities{dcUpdateItem} : TDatabaseCapabilities{};
  }
  // Stores the fade-out before raising Saved, so a thread that sees Saved as true also reads the
  // value that belongs to it. Nothing is passed on to the base class.
  void SavePlaylistItem(const TRef<IPlaylistItem>& iItem) override {
    SavedFadeOut = iItem->GetCuePosition(ptFadeOut);
    Saved = true;
  }
  // Atomic because the export calls SavePlaylistItem from a worker while the test reads the
  // results on the GUI thread.
  std::atomic<bool> Saved{false};
  std::atomic<double> SavedFadeOut{0};

 private:
  bool fUpdatable;
};

// Gives each test its own instance, silent mixer and PFL device in a temporary directory. The open
// editor sits in fForm, and tests either leave it to the destructor or delete it and reset the
// pointer.
class CueEditor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    // The first call only probes: it throws EMessage while there is no image store, and the images
    // are then loaded from the executable's folder. Once a store exists, nothing is loaded again.
    try {
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }

  CueEditor() {
    fs::create_directories(fRoot / "config");
    fInstance = test::TSoundTestInstance::Create(fRoot.Path().string(), "playout");
    // The cast picks the interface pointer that goes into the client list. The destructor removes
    // the manager through the same cast, so both must name the same interface.
    fInstance->GetClients()->Add(static_cast<IBassManager*>(fManager.Get()));
    IFactory& factory = *fInstance->GetFactory();
    // These classes let the tests create file items, read their durations, write MP3 tags and
    // analyse peaks. The editors are not registered here, because most tests build them directly
    // through Open.
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TFilePlaylistItem>(), 0);
    factory.RegisterClass(IFileTypeHandler::IID, TBaseFileTypeHandler::CreateClassAdapter<TMP3FileTypeHandler>(), 0);
    factory.RegisterClass(IFileTypeHandler::IID, CreateAdapter<TBassFileTypeHandler>(), 0);
    factory.RegisterClass(IPeakAnalyzer::IID, CreateAdapter<TBassPeakAnalyzer>(), 0);
    // The mixer's clock reads fNowNs, which no test moves from 0. Time therefore stands still, and
    // a position can be compared within 0.02 s even while the source is playing. The lambda
    // captures the fixture, so the mixer has to go before the fixture does.
    fSilent = MakeRef<TBassNoAudioMixer>(Data(), 500, [this] { return std::chrono::nanoseconds(fNowNs.load()); });
    // The PFL device takes the first two channels of the silent mixer as its parent, so it depends
    // on fSilent and is released before it.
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
    fInstance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fPFL.Get())));
    // Comes after the PFL device has joined the list, so that the update finds it there.
    fInstance->GetDeviceConfig()->UpdateDevices();
    // Records the text of each message instead of showing a modal dialog, which would wait for a
    // user. Tests that expect no errors check that Dialogs is empty.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest.Text);
      return 0;
    });
  }
  // Tears down from the users to what they use: the form, then background work and its queued
  // results, then the controls, the device, the mixer and finally the instance.
  ~CueEditor() override {
    // Deleting null does nothing, so this also suits tests that have already deleted their form
    // and reset fForm.
    delete fForm;
    // Workers may still be using the instance, so the pool is drained first. The events run next,
    // which delivers what those workers queued while the dialog hook is still in place.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // The hook captures this fixture and must not outlive it.
    gui::SetMessageDialogHook(nullptr);
    fControls.clear();
    fInstance->GetPlaybackDevices()->Clear();
    fPFL = nullptr;
    fSilent = nullptr;
    fInstance->GetClients()->Remove(static_cast<IBassManager*>(fManager.Get()));
    fInstance->Finalize();
  }

  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(fInstance.Get()); }
  IConfiguration& Config() { return *fInstance->GetConfig(); }

  // A tone of iSeconds made by sox: WAV (exact length) or, encoded by lame, MP3 (tags writable).
  fs::path ToneFile(int iSeconds, bool iMP3 = false) {
    // The WAV is named after its length and reused within a test, so ToneFile(2, true) followed by
    // ToneFile(2) runs sox once. The MP3 is encoded anew on each call.
    const fs::path wav = fRoot / ("tone" + std::to_string(iSeconds) + ".wav");
    if (!fs::exists(wav)) {
      const test::TToolResult sox = test::RunTool(
          {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", std::to_string(iSeconds), "sine",
           "440"});
      // An EXPECT rather than an ASSERT, since the fatal form works only in functions that return
      // void.
      EXPECT_TRUE(sox.started) << "sox is missing: run scripts/install-deps";
    }
    if (!iMP3) return wav;
    const fs::path mp3 = fs::path(wav).replace_extension(".mp3");
    const test::TToolResult lame = test::RunTool({"lame", "--silent", "-b", "128", wav.string(), mp3.string()});
    EXPECT_TRUE(lame.started) << "lame is missing: run scripts/install-deps";
    return mp3;
  }
  // Pass false for iReadDuration when no local file stands behind the name, as with the radio
  // addresses. Title and artist are set after the handler has run, so they are "Tone" and "Sine"
  // whatever the file says.
  TRef<IPlaylistItem> FileItem(const std::string& iFilename, bool iReadDuration = true) {
    auto item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(iFilename);
    if (iReadDuration) item->GetFileTypeHandler()->ReadDuration();
    item->SetTitle("Tone");
    item->SetArtist("Sine");
    return TRef<IPlaylistItem>(item.Get());
  }
  // The 20-second WAV tone.
  TRef<IPlaylistItem> Tone() {
    TRef<IPlaylistItem> item = FileItem(ToneFile(20).string());
    // Several expectations are computed from this length, such as 20 - 5 = 15 for the end monitor
    // and 20 / 1000 = 0.02 s for a step of the position bar.
    EXPECT_NEAR(item->GetDuration(), 20.0, 1e-6);
    return item;
  }
  // Each control is also kept in fControls, so it survives the form that used it and is released
  // in the destructor before the device it plays on.
  TRef<ISourceControl> MakeControl(const TRef<IPlaylistItem>& iItem) {
    TRef<ISourceControl> control(
        MakeSourceControl<TPFLSourceControl>(Data(), iItem, TRef<IPlaybackDevice>(fPFL.Get()), nullptr).Get());
    fControls.push_back(control);
    return control;
  }
  // Creates a parentless form, which the fixture owns, and shows it. A null item opens an empty
  // editor. fForm is simply overwritten, so a test that opens a second form deletes the first one
  // beforehand.
  template <class T>
  T* Open(const TRef<IPlaylistItem>& iItem) {
    fForm = gui::MakeForm<T>(nullptr, Data());
    fForm->SetItem(iItem);
    // Plays the host's part when the form needs a control: it makes one for the item the form
    // holds at that moment, installs it and returns it. The counter lets a test prove that a
    // control was asked for once and then reused.
    fForm->SetOnGetPFLSourceControl([this] {
      ++fControlRequests;
      TRef<ISourceControl> control = MakeControl(fForm->Item());
      fForm->SetSourceControl(control);
      return control;
    });
    fForm->show();
    QCoreApplication::processEvents();
    // Valid because fForm was created as a T a few lines above.
    return static_cast<T*>(fForm);
  }
  // Sends iCommand through the remote controller, then a sentinel that selects Cue Out, and runs the
  // GUI until the sentinel has arrived: iCommand has been handled by then.
  void Send(const std::string& iCommand) {
    // Moves the selection away from Cue Out first. If that row were still selected, the wait below
    // would end at once, before the command had been handled.
    fForm->SelectCueMarker(ptCueIn);
    fInstance->GetRemoteController()->ExecuteCommand(iCommand);
    fInstance->GetRemoteController()->ExecuteCommand("PFL CUEOUT");
    // The row number is compared directly with the enum value, as the list has its rows in the
    // order of the cue types. A failure here leaves only Send, and the calling test carries on.
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] { return fForm->AllCueMarkerTreeView()->currentIndex().row() == ptCueOut; }))
        << "the sentinel after " << iCommand << " never arrived";
  }

  // Declared first and so destroyed last: the directory outlives the instance whose files are in
  // it.
  test::TempDir fRoot;
  TRef<test::TSoundTestInstance> fInstance;
  TRef<test::TTestBassManager> fManager = MakeRef<test::TTestBassManager>();
  // Nanoseconds read by the mixer's clock; atomic so that the clock may be read from another
  // thread.
  std::atomic<int64_t> fNowNs{0};
  TRef<TBassNoAudioMixer> fSilent;
  TRef<TBassMixerPlaybackDevice> fPFL;
  std::vector<TRef<ISourceControl>> fControls;
  // Owned by the fixture. Whoever deletes it early must set it to nullptr, because the destructor
  // deletes it again.
  TBaseCueEditorForm* fForm = nullptr;
  int fControlRequests = 0;
  std::vector<std::string> Dialogs;
};

TEST_F(CueEditor, TheGraphicalEditorIsPreferredWhileItsModuleIsLoaded) {
  IFactory& factory = *fInstance->GetFactory();
  factory.RegisterClass(gui::ICueEditor::IID,
                        TRef<IFactoryClass>(gui::InstanceFormAdapterOf<TTextCueEditorForm>().Get()), 0);
  gui::InstallGraphicalCueEditor();
  // The order matters: the module is added to the same instance and stays there, so the case
  // without it has to run first. Both editors are registered the whole time, which leaves the
  // module as the only difference.
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "module loaded" : "no module");
    if (loaded) fInstance->AddModule(TRef<IModule>(MakeRef<TGraphicalCueingModule>(Data()).Get()));
    TRef<gui::IInstanceFormAdapter> adapter =
        Supports<gui::IInstanceFormAdapter>(GetPreferredFactoryClass(Data(), gui::ICueEditor::IID));
    ASSERT_NE(adapter, nullptr);
    // This form comes from the factory's adapter without a parent and bypasses fForm, so the test
    // owns it and frees it at the end of each round.
    std::unique_ptr<QWidget> form(adapter->CreateForm(nullptr, Data()));
    auto* editor = dynamic_cast<gui::ICueEditor*>(form.get());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(dynamic_cast<TGraphicalCueEditorForm*>(form.get()) != nullptr, loaded);
    EXPECT_EQ(dynamic_cast<TTextCueEditorForm*>(form.get()) != nullptr, !loaded);
    TRef<IPlaylistItem> item = FileItem(ToneFile(2).string());
    editor->SetItem(item);
    EXPECT_EQ(form->windowTitle().toStdString(), "Cue Editor - " + FormatArtistTitle(item));
    // Taking the item away must also take its name out of the caption.
    editor->SetItem(nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Cue Editor");
  }
}

TEST_F(CueEditor, FavoriteMarkersChooseTheTabs) {
  struct Case {
    const char* Value;  // nullptr: no key
    bool Favorites;
    int FavoriteRows;
    const char* AllCaption;
  };
  // Without favourites the first tab is hidden and the remaining one is called "Markers"; with
  // them it becomes "All". The value "-" acts like a missing key, and "All" shows the full 15
  // rows.
  const Case kCases[] = {
      {nullptr, false, 0, "Markers"},
      {"-", false, 0, "Markers"},
      {"CueIn, FadeOut", true, 2, "All"},
      {"All", true, 15, "All"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Value ? c.Value : "(missing)");
    // Clears what the previous round wrote, so the case without a value really has no key. The
    // setting is in place before the form is opened.
    Config().DeleteKey(ccGUI, gui::kCueEditorSection, "FavoriteMarkers");
    if (c.Value) Config().WriteString(ccGUI, gui::kCueEditorSection, "FavoriteMarkers", c.Value);
    auto* form = Open<TGraphicalCueEditorForm>(nullptr);
    QTabWidget* tabs = form->Pages();
    EXPECT_EQ(tabs->isTabVisible(0), c.Favorites);
    EXPECT_EQ(tabs->tabText(1).toStdString(), c.AllCaption);
    EXPECT_EQ(tabs->currentIndex(), c.Favorites ? 0 : 1);
    int rows = 0;
    // The favourites view holds a row for each cue type and hides those outside its filter, so the
    // visible rows are counted rather than the model's.
    for (int r = 0; r < TEnum<TCuePositionType>::kCount; ++r)
      rows += !form->FavoritesCueMarkerTreeView()->isRowHidden(r, QModelIndex());
    if (c.Favorites) {
      EXPECT_EQ(rows, c.FavoriteRows);
    }
    delete fForm;
    fForm = nullptr;
  }
}

TEST_F(CueEditor, ExportButtonsFollowTheItemTheDatabaseAndTheFeatures) {
  auto updatable = MakeRef<TExportDatabase>(Data(), true);
  fInstance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(updatable.Get())));
  const std::string mp3 = ToneFile(2, true).string();
  struct Case {
    std::string Filename;  // empty: no item
    bool FromDatabase;
    bool Tag, MMD, Database;
  };
  // The three buttons follow different conditions. Tags need a handler that can write them, MMD
  // needs a file rather than a stream address, and the database button needs an item from a
  // database that accepts updates. A database stream therefore offers the last one alone.
  const Case kCases[] = {
      {mp3, false, true, true, false},
      {mp3, true, true, true, true},
      {ToneFile(2).string(), true, false, true, true},  // WAV: its handler writes no tags
      {"http://radio.example/live.mp3", false, false, false, false},
      {"http://radio.example/live.mp3", true, false, false, true},
      {"", false, false, false, false},
  };
  auto* form = Open<TTextCueEditorForm>(nullptr);
  form->SetExportButtons(true);
  EXPECT_TRUE(form->GetExportButtons());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Filename + (c.FromDatabase ? " from the database" : ""));
    TRef<IPlaylistItem> item;
    if (!c.Filename.empty()) {
      // The duration is not read, since the radio addresses have no file to read it from.
      item = FileItem(c.Filename, false);
      if (c.FromDatabase) item->SetDatabase("exports");
    }
    form->SetItem(item);
    EXPECT_EQ(form->ExportButton(TBaseCueEditorForm::ekTag)->isEnabled(), c.Tag);
    EXPECT_EQ(form->ExportButton(TBaseCueEditorForm::ekMMD)->isEnabled(), c.MMD);
    EXPECT_EQ(form->ExportButton(TBaseCueEditorForm::ekDatabase)->isEnabled(), c.Database);
  }

  // The database export runs on a worker with its button off until it is back.
  TRef<IPlaylistItem> item = FileItem(mp3);
  // The fade-out of 1.5 s lies inside the 2 s tone and differs from SavedFadeOut's initial 0, so
  // finding it in the database proves that this item was saved.
  item->SetDatabase("exports");
  item->SetCuePosition(ptFadeOut, 1.5);
  form->SetItem(item);
  QTest::mouseClick(form->ExportButton(TBaseCueEditorForm::ekDatabase), Qt::LeftButton);
  // Checked straight after the click, before the test runs the event loop to collect the worker's
  // result, which would switch the button on again.
  EXPECT_FALSE(form->ExportButton(TBaseCueEditorForm::ekDatabase)->isEnabled());
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !form->Exporting(); }));
  EXPECT_TRUE(updatable->Saved);
  EXPECT_DOUBLE_EQ(updatable->SavedFadeOut, 1.5);
  EXPECT_TRUE(form->ExportButton(TBaseCueEditorForm::ekDatabase)->isEnabled());
  // So does the tag export, which writes the file's tags through its handler.
  item->SetTitle("Exported Tone");
  QTest::mouseClick(form->ExportButton(TBaseCueEditorForm::ekTag), Qt::LeftButton);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !form->Exporting(); }));
  // Reads the title back with a separate tool, so an error shared by the program's own tag reader
  // and writer cannot hide. The options make it print the bare value and a newline.
  const test::TToolResult probe =
      test::RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "default=nw=1:nk=1", mp3});
  ASSERT_TRUE(probe.started) << "ffprobe is missing: run scripts/install-deps";
  // The item was called "Tone" until just before the export, so this title can only come from the
  // write under test.
  EXPECT_EQ(probe.output, "Exported Tone\n");
  // An export that had reported an error would have left its text here.
  EXPECT_TRUE(Dialogs.empty());
  delete fForm;
  fForm = nullptr;

  // Without the features the buttons are not offered at all.
  fInstance->SetFeatures(0);
  // The item is an MP3 bound to an updatable database, which enabled all three buttons above. If
  // they are hidden now, the missing features are the reason.
  form = Open<TTextCueEditorForm>(item);
  form->SetExportButtons(true);
  for (int k = 0; k < TBaseCueEditorForm::ekCount; ++k)
    EXPECT_TRUE(form->ExportButton(static_cast<TBaseCueEditorForm::TExportKind>(k))->isHidden());
  // Drops the list's reference to the database before the destructor finalizes the instance.
  fInstance->GetDatabases()->Clear();
}

TEST_F(CueEditor, PFLCommandsThroughTheRemoteController) {
  // Sets the point for "PFL END MON": 5 s before the end of the 20 s tone, which is 15.
  fInstance->SetEndMonDuration(5);
  struct Case {
    const char* Command;
    double Position;  // where the paused control stands before
    TSourceControlState State;
    double PositionAfter;  // negative: unchanged
    TCuePositionType Cue;
    double CueAfter;  // the cue point's value after (it starts at 1, every other one unset)
    bool Loop;
  };
  // Jumps are in milliseconds relative to the position: from 5, -500 gives 4.5 and 1500 gives 6.5.
  // PLUS and MINUS move a marker by 0.01 without moving the source. Unknown names, lower case, an
  // oversized number or an extra word must change nothing.
  const Case kCases[] = {
      {"PFL FADEOUT SET", 5, scsPaused, -1, ptFadeOut, 5, false},
      {"PFL CUEIN PLUS", 5, scsPaused, -1, ptCueIn, 1.01, false},
      {"PFL CUEIN MINUS", 5, scsPaused, -1, ptCueIn, 0.99, false},
      {"PFL HOOKIN DELETE", 5, scsPaused, -1, ptHookIn, 0, false},
      {"PFL LOOPOUT TEST", 5, scsPlaying, 0, ptLoopOut, 1, true},  // the loop from its (unset) loop-in
      {"PFL JUMP -500", 5, scsPlaying, 4.5, ptCueIn, 1, false},
      {"PFL JUMP 1500", 5, scsPlaying, 6.5, ptCueIn, 1, false},
      {"PFL XYZ SET", 5, scsPaused, -1, ptFadeOut, 1, false},
      {"pfl play", 5, scsPaused, -1, ptCueIn, 1, false},
      {"PFL JUMP 99999999999", 5, scsPaused, -1, ptCueIn, 1, false},
      {"PFL JUMP 5 X", 5, scsPaused, -1, ptCueIn, 1, false},
      {"PFL FADEOUT XYZ", 5, scsPaused, -1, ptFadeOut, 1, false},
      {"PFL PLAY", 5, scsPlaying, -1, ptCueIn, 1, false},
      {"PFL 0", 5, scsPaused, 1, ptCueIn, 1, false},  // the start is the cue-in
      {"PFL END MON", 5, scsPlaying, 15, ptCueIn, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Command);
    // Commands change the item, the control and the loop mode, so each case starts with new ones.
    TRef<IPlaylistItem> item = Tone();
    item->SetCuePosition(c.Cue, 1);
    auto* form = Open<TGraphicalCueEditorForm>(item);
    TRef<ISourceControl> control = MakeControl(item);
    form->SetSourceControl(control);
    // Brings the control to a paused state at a known position, so that a later playing state can
    // only come from the command.
    control->Play();
    control->SetPosition(c.Position);
    control->Pause();
    ASSERT_NE(control->GetState(), scsPlaying);
    Send(c.Command);
    // Only playing or not playing is compared, so any state other than scsPlaying satisfies a case
    // that expects a pause.
    EXPECT_EQ(control->GetState() == scsPlaying, c.State == scsPlaying) << control->GetState();
    // The source's position is given 0.02 s of tolerance, while the cue point below is plain
    // arithmetic and must match almost exactly.
    EXPECT_NEAR(control->GetPosition(), c.PositionAfter < 0 ? c.Position : c.PositionAfter, 0.02);
    EXPECT_NEAR(item->GetCuePosition(c.Cue), c.CueAfter, 1e-9);
    // The loop has to be set both on the control and in the form, or the button and the sound
    // would disagree.
    EXPECT_EQ(control->GetOptions().Contains(scoLoop), c.Loop);
    EXPECT_EQ(form->LoopMode(), c.Loop);
    delete fForm;
    fForm = nullptr;
  }
}

TEST_F(CueEditor, StutterModeCuesTheSourceAtASteppedMarkerUntilPlay) {
  for (const bool stutter : {false, true}) {
    SCOPED_TRACE(stutter ? "stutter" : "no stutter");
    // Written before Open, because the form takes its options from the configuration.
    Config().WriteOnOff(ccGUI, gui::kCueEditorSection, "Stutter", stutter);
    TRef<IPlaylistItem> item = Tone();
    item->SetCuePosition(ptCueIn, 1);
    auto* form = Open<TGraphicalCueEditorForm>(item);
    EXPECT_EQ(form->Options().Contains(gui::ceoStutter), stutter);
    TRef<ISourceControl> control = MakeControl(item);
    form->SetSourceControl(control);
    control->Play();
    control->SetPosition(5);
    control->Pause();
    // Called on the form directly and handled before it returns, so no sentinel is needed as in
    // Send.
    EXPECT_TRUE(form->ExecuteCommand("PFL CUEIN PLUS"));
    // With stutter the source is cued at the stepped marker, 1 + 0.01. Without it the marker moves
    // alone and the source stays at 5.
    EXPECT_NEAR(form->GetPosition(), stutter ? 1.01 : 5, 0.02) << "a source in cue mode reports the cue position";
    // Play has to leave cue mode and really start the source, with or without stutter.
    form->PlayClick();
    EXPECT_EQ(control->GetState(), scsPlaying);
    delete fForm;
    fForm = nullptr;
  }
}

TEST_F(CueEditor, ZoomCommandsAndButtonsZoomAboutTheCentreAndReloadAnalysesAgain) {
  // The module supplies the cache file that is inspected further down.
  TRef<TGraphicalCueingModule> module = MakeRef<TGraphicalCueingModule>(Data());
  fInstance->AddModule(TRef<IModule>(module.Get()));
  auto* form = Open<TGraphicalCueEditorForm>(Tone());
  gui::TWaveformDisplay* display = form->WaveformDisplay();
  ASSERT_GT(display->WaveformRect().width(), 100);
  const int middle = display->WaveformRect().center().x();
  // Taken at zoom level 1 as the reference: each zoom step must keep this time under the middle
  // pixel.
  const double centre = display->XToPosition(middle);

  fInstance->GetRemoteController()->ExecuteCommand("CUEEDITOR ZOOM IN");
  // The remote command arrives through the event loop, so its effect is waited for; the button
  // clicks below act at once.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return display->ZoomLevel() > 1; }));
  const int zoomed = display->ZoomLevel();
  // Allows two pixels of rounding. The visible span is 20 s divided by the zoom level, so at level
  // 2 and 500 pixels one pixel is 0.02 s and the tolerance 0.04 s.
  EXPECT_NEAR(display->XToPosition(middle), centre, 2 * 20.0 / (zoomed * display->WaveformRect().width()));
  QTest::mouseClick(form->ZoomInButton(), Qt::LeftButton);
  EXPECT_GT(display->ZoomLevel(), zoomed);
  EXPECT_NEAR(display->XToPosition(middle), centre, 0.05);
  QTest::mouseClick(form->ZoomOutButton(), Qt::LeftButton);
  // One step out has to undo one step in exactly, or repeated use would drift through odd levels.
  EXPECT_EQ(display->ZoomLevel(), zoomed);
  QTest::mouseClick(form->ZoomOutFullButton(), Qt::LeftButton);
  EXPECT_EQ(display->ZoomLevel(), 1);

  // The analysis stores its blocks in the cache; reload deletes the file's rows and analyses again.
  const std::string cache = module->GetCacheFile();
  // Counts the rows with the sqlite3 tool, outside the program's own cache code. The output keeps
  // its newline, hence the comparisons with "0\n".
  const auto rows = [&] {
    const test::TToolResult r = test::RunTool({"sqlite3", cache, "SELECT count(*) FROM peakdata2"});
    EXPECT_TRUE(r.started) << "sqlite3 is missing: run scripts/install-deps";
    return r.output;
  };
  // UpdateImage is called on each turn to pick up what the analysis has delivered so far. Valid
  // data alone may still be partial, so both conditions are needed.
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    display->UpdateImage();
    return display->DataValid() && !display->IncompleteData();
  }));
  const TRef<IPeakAnalyzer> first = display->PeakAnalyzer();
  ASSERT_NE(first, nullptr);
  // Without this check, the empty table after the reload would prove nothing.
  ASSERT_NE(rows(), "0\n") << "nothing was cached";
  QTest::mouseClick(form->ReloadButton(), Qt::LeftButton);
  // Read directly after the click, before the test waits for the new analysis to fill the table
  // again.
  EXPECT_EQ(rows(), "0\n") << "reload empties the file's rows";
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    display->UpdateImage();
    return display->DataValid() && !display->IncompleteData();
  }));
  EXPECT_TRUE(Dialogs.empty());
}

TEST_F(CueEditor, PlayStartsWhereTheWaveformPutTheCursorThenFollowsTheSource) {
  auto* form = Open<TGraphicalCueEditorForm>(Tone());
  // There is no control yet, so the form itself has to remember the 7 s.
  form->SetPosition(7);
  EXPECT_EQ(form->SourceControl(), nullptr);
  EXPECT_DOUBLE_EQ(form->GetPosition(), 7);
  // Runs the handler installed by Open, then starts the new control at the remembered position
  // instead of at 0.
  form->PlayClick();
  ASSERT_NE(form->SourceControl(), nullptr);
  EXPECT_EQ(fControlRequests, 1);
  EXPECT_EQ(form->SourceControl()->GetState(), scsPlaying);
  EXPECT_NEAR(form->SourceControl()->GetPosition(), 7, 0.02);
  EXPECT_TRUE(form->PlayActive());
  EXPECT_TRUE(form->PauseButton()->isEnabled());

  form->PauseClick();
  EXPECT_TRUE(form->PauseActive());
  // Moves the source behind the form's back. The next play must continue from 9 and reuse the
  // control, so the request count stays at 1.
  form->SourceControl()->SetPosition(9);
  form->PlayClick();
  EXPECT_EQ(fControlRequests, 1);
  EXPECT_NEAR(form->SourceControl()->GetPosition(), 9, 0.02) << "the kept 7 s are used only once";
}

TEST_F(CueEditor, TimeDisplays) {
  TRef<IPlaylistItem> item = Tone();
  item->SetCuePosition(ptRamp1, 15);
  auto* form = Open<TGraphicalCueEditorForm>(nullptr);
  // A tick without an item must leave the displays empty rather than show zeros.
  form->Tick();
  EXPECT_EQ(form->ElapsedText(), "");
  EXPECT_EQ(form->RemainText(), "");
  EXPECT_EQ(form->RampText(), "");
  form->SetItem(item);
  form->SetPosition(12.345);
  EXPECT_EQ(form->ElapsedText(), "00:00:12.345");
  // The rest is 20 - 12.345 = 7.655.
  EXPECT_EQ(form->RemainText(), "00:00:07.655");
  EXPECT_EQ(form->RampText(), FormatRampTime(item, true, "ss", "", 12.345));
  // The ramp at 15 is 2.655 s away and is shown as "02", cut off rather than rounded. The literal
  // also catches an error inside FormatRampTime, which the comparison above would share.
  EXPECT_EQ(form->RampText(), "02");
  form->SetItem(nullptr);
  EXPECT_EQ(form->ElapsedText(), "");
  EXPECT_EQ(form->RampText(), "");
}

TEST_F(CueEditor, WithoutHandlerOrControlPlayRaises) {
  // Built without Open, which would install the handler whose absence is tested here. It still
  // goes into fForm, so the destructor frees it.
  fForm = gui::MakeForm<TGraphicalCueEditorForm>(nullptr, Data());
  fForm->SetItem(Tone());
  try {
    fForm->PlayClick();
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Unable to get PFL source control");
  }
}

TEST_F(CueEditor, ARemovedItemLeavesNothingToPlay) {
  auto* form = Open<TGraphicalCueEditorForm>(Tone());
  form->PlayClick();
  // The item goes away while its control is playing, so the form has to let go of the control, the
  // waveform and the list together.
  form->SetItem(nullptr);
  EXPECT_EQ(form->SourceControl(), nullptr);
  EXPECT_EQ(form->WaveformDisplay()->Item(), nullptr);
  EXPECT_EQ(form->AllCueMarkerTreeView()->Item(), nullptr);
  for (QWidget* button : std::initializer_list<QWidget*>{form->PlayButton(), form->PauseButton(), form->ResetButton(),
                                                          form->EndMonButton()})
    EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
  // True although nothing can play: the command counts as handled even without an item. The
  // handler from Open is still installed, so only the missing item prevents a new control.
  EXPECT_TRUE(form->ExecuteCommand("PFL PLAY"));
  EXPECT_EQ(form->SourceControl(), nullptr) << "no command makes a control without an item";
}

TEST_F(CueEditor, TopPanelHeightIsKeptWhenItFitsTheWindow) {
  struct Case {
    int Stored;
    int Shown;
  };
  // A height of 250 fits and is kept. One that is too large, too small or negative gives way to
  // 191.
  const Case kCases[] = {{250, 250}, {5000, 191}, {10, 191}, {-3, 191}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Stored);
    Config().WriteInteger(ccPreferences, gui::kCueEditorSection, "TopPanelHeight", c.Stored);
    auto* form = Open<TGraphicalCueEditorForm>(nullptr);
    EXPECT_EQ(form->TopPanel()->height(), c.Shown);
    delete fForm;
    fForm = nullptr;
    // Read after the form is deleted, since closing writes the height back. An unusable value is
    // thereby replaced by the height that was shown, and the default of 0 matches no case.
    EXPECT_EQ(Config().ReadInteger(ccPreferences, gui::kCueEditorSection, "TopPanelHeight", 0), c.Shown);
  }
}

TEST_F(CueEditor, ThePlainEditorsBarSeeksAndFollowsWithoutEcho) {
  TRef<IPlaylistItem> item = Tone();
  auto* form = Open<TTextCueEditorForm>(nullptr);
  EXPECT_FALSE(form->PositionBar()->isEnabled());
  form->SetItem(item);
  EXPECT_TRUE(form->PositionBar()->isEnabled());
  // The bar has 1000 steps for the whole item, so 500 is the middle of 20 s. The 1001 below is cut
  // to the last step and gives exactly the end.
  form->PositionBar()->setValue(500);
  EXPECT_DOUBLE_EQ(form->GetPosition(), 10);
  form->PositionBar()->setValue(1001);
  EXPECT_DOUBLE_EQ(form->GetPosition(), 20);

  TRef<ISourceControl> control = MakeControl(item);
  form->SetSourceControl(control);
  control->SetPosition(12.31);
  form->Tick();
  // 12.31 s is 615.5 steps of 0.02 s, rounded up to 616.
  EXPECT_EQ(form->PositionBar()->value(), 616);
  // Step 616 stands for 12.32 s. If moving the bar on a tick counted as a seek, the source would
  // end up 0.01 s off, ten times the tolerance.
  EXPECT_NEAR(control->GetPosition(), 12.31, 1e-3) << "the bar's move did not seek back to whole seconds";
  EXPECT_EQ(form->ElapsedText(), "00:00:12.310");

  form->SetItem(nullptr);
  EXPECT_EQ(form->PositionBar()->value(), 0);
  EXPECT_FALSE(form->PositionBar()->isEnabled());
}

TEST_F(CueEditor, Screenshots) {
  Config().WriteString(ccGUI, gui::kCueEditorSection, "FavoriteMarkers", "CueIn, Ramp1, FadeOut, CueOut");
  TRef<IPlaylistItem> item = Tone();
  item->SetCuePosition(ptCueIn, 0.5);
  item->SetCuePosition(ptRamp1, 4);
  item->SetCuePosition(ptFadeOut, 17);
  auto* graphical = Open<TGraphicalCueEditorForm>(item);
  graphical->SetExportButtons(true);
  graphical->SetPosition(6.25);
  // Waits for the complete waveform, so that the picture does not depend on how fast the analysis
  // runs.
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    graphical->WaveformDisplay()->UpdateImage();
    return graphical->WaveformDisplay()->DataValid() && !graphical->WaveformDisplay()->IncompleteData();
  }));
  EXPECT_TRUE(test::SaveScreenshot(graphical, "graphical_cue_editor.png"));
  delete fForm;
  fForm = nullptr;

  auto* plain = Open<TTextCueEditorForm>(item);
  plain->SetPosition(6.25);
  // The plain editor is pictured with a control. Its source is moved to 6.25 s and one tick
  // carries that position into the bar and the times.
  plain->SetSourceControl(MakeControl(item));
  plain->SourceControl()->SetPosition(6.25);
  plain->Tick();
  EXPECT_TRUE(test::SaveScreenshot(plain, "text_cue_editor.png"));
}

}  // namespace
}  // namespace tarvok
