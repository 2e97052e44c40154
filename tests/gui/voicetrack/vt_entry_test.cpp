// Tests of the voice-tracking entry routine and the mode "vt" on the silent output with a tone input
// as the microphone. The recorder is answered through the modal-dialog seam, which drives it with
// "VT ..." commands as a presenter's remote would; the files are checked with ffprobe, sox and
// xmllint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>

#include "classes/factory.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/voicetrack/vt_entry.h"
#include "gui/voicetrack/vt_mode.h"
#include "gui/voicetrack/vt_recorder_form.h"
#include "instance/instance_start.h"
#include "instance/main_window.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "playlist/playlist.h"
#include "playlist/playlist_filters.h"
#include "processing/vt_fixtures.h"
#include "services/module.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TVTRecorderForm;
using ::testing::HasSubstr;

// Base fixture. The constructor puts hooks in place of modal dialogs and message boxes, so
// RecordVoiceTrack runs to its end inside a test: a recorder goes to Answer, a message text goes
// to Dialogs. Tests steer the run through Cancel and Screenshot before the call and read Dialogs
// and Opened after it.
struct TVTEntryTest : ::testing::Test {
  static void SetUpTestSuite() {
    // GoogleTest runs this once for each suite, and the derived fixtures inherit it, so the code
    // has to stand being called again in the same process.
    test::EnsureGuiApplication();
    try {
      // Asking for the store is the probe: an EMessage from it means the images still have to be
      // loaded from the program's folder.
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  // The default argument doubles as the default constructor that TEST_F needs; a derived fixture
  // passes its own settings, as TVTEntryMP3Test does.
  explicit TVTEntryTest(std::vector<std::tuple<std::string, std::string, std::string>> iConfig = {}) : World(iConfig) {
    World.UseToneInput(0.5);
    // What the core modules register for playlist files of file items.
    World.Instance->GetFactory()->RegisterClass(IPlaylistItem::IID, CreateAdapter<TFilePlaylistItem>(), 0);
    RegisterPlaylistFilters(*World.Instance->GetFactory());
    // The text is kept rather than shown, so no test waits for a click, and a failed assertion can
    // print what the user would have read.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest.Text);
      return 0;
    });
    gui::SetModalDialogHook([this](QDialog* iDialog) { return Answer(iDialog); });
  }
  ~TVTEntryTest() override {
    // Both hooks captured this object, so they are cleared before its members go. The events still
    // queued are then handled while World exists, because members are destroyed only after this
    // body.
    gui::SetModalDialogHook(nullptr);
    gui::SetMessageDialogHook(nullptr);
    QCoreApplication::processEvents();
  }

  // What the presenter does in the recorder: record about a second with B started in it, then SAVE;
  // or CANCEL at once.
  int Answer(QDialog* iDialog) {
    auto* form = dynamic_cast<TVTRecorderForm*>(iDialog);
    // A modal dialog of another kind is turned down and not counted, so Opened counts recorders
    // alone.
    if (!form) return QDialog::Rejected;
    ++Opened;
    form->show();
    QCoreApplication::processEvents();
    if (Cancel) {
      form->ExecuteCommand("VT CANCEL");
      return form->result();
    }
    form->ExecuteCommand("VT RECORD START");
    // Waits on recorded time, not wall time, so a slow machine still gets its 0.6 s before B
    // starts. That leaves 0.1 s of margin over the 0.5 s the tests demand of the cue points.
    // EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return form->Recorder().RecordedSeconds() >= 0.6; }));
    // The volume change during the take is what gives A's envelope the points the tests look for
    // later.
    form->ExecuteCommand("VT PLAYER A VOLUME -6");
    form->ExecuteCommand("VT PLAYER B START");
    // The count runs on from the first wait: 1.2 s in total, about 0.6 s of it with B playing. The
    // tests ask for at least 1.1 s of audio.
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return form->Recorder().RecordedSeconds() >= 1.2; }));
    // Taken before the stop command, so the picture shows the recorder with a take in progress.
    if (!Screenshot.empty()) {
      EXPECT_TRUE(test::SaveScreenshot(form, Screenshot));
    }
    form->ExecuteCommand("VT RECORD STOP");
    form->ExecuteCommand("VT SAVE");
    // SAVE or CANCEL has set the result by now; it goes back through the hook as the dialog's
    // answer.
    return form->result();
  }

  // The list holds the same objects as the caller, so cue points and envelopes can be read from
  // the caller's own items after a recording.
  TRef<IPlaylist> List(const std::vector<TRef<IPlaylistItem>>& iItems) {
    TRef<IPlaylist> list = MakeRef<TPlaylist>(World.Data());
    for (const auto& item : iItems) list->Add(TRef<IInterface>(item.Get()));
    return list;
  }
  // Raw pointers let the tests compare identity, not just equal titles. They do not keep the items
  // alive, so the list must outlive the result.
  static std::vector<IPlaylistItem*> Items(const TRef<IPlaylist>& iList) {
    std::vector<IPlaylistItem*> items;
    for (int i = 0; i < iList->GetCount(); ++i) items.push_back(iList->GetItem(i).Get());
    return items;
  }
  // The output options drop section wrappers and keys, leaving the bare value and a newline, such
  // as "mp3\n". For numbers std::stod stops at that newline.
  static std::string Probe(const fs::path& iFile, const std::string& iEntries) {
    const test::TProgramResult r = test::RunProgram(
        {"ffprobe", "-v", "error", "-show_entries", iEntries, "-of", "default=nw=1:nk=1", iFile.string()});
    EXPECT_EQ(r.exitCode, 0) << "ffprobe: " << r.err;
    return r.out;
  }
  // With the error code overload a folder that does not exist gives an empty list instead of an
  // exception, so "no files" also holds where the folder was not made. The order of the entries is
  // unspecified.
  static std::vector<fs::path> FilesIn(const fs::path& iFolder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(iFolder, error)) files.push_back(entry.path());
    return files;
  }

  // Declared first, therefore destroyed last, after the other members.
  test::TVTWorld World;
  std::vector<std::string> Dialogs;
  bool Cancel = false;
  int Opened = 0;
  // File name for a picture of the recorder; while it is empty none is taken.
  std::string Screenshot;
};

TEST_F(TVTEntryTest, ATakeIsEncodedThenInsertedBetweenAAndBWithItsCuePoints) {
  TRef<IPlaylistItem> a = World.Song("A"), b = World.Song("B");
  TRef<IPlaylist> list = List({a, b});
  Screenshot = "vt_record_voice_track.png";
  TRef<IPlaylistItem> voice;
  ASSERT_TRUE(gui::RecordVoiceTrack(World.Instance, list, a, b, voice)) << ::testing::PrintToString(Dialogs);
  ASSERT_TRUE(voice);
  EXPECT_THAT(Items(list), ::testing::ElementsAre(a.Get(), voice.Get(), b.Get()));

  const TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(voice);
  const fs::path name = file->GetFilename();
  EXPECT_EQ(name.parent_path(), World.Root / "VoiceTracks");
  EXPECT_THAT(name.filename().string(), ::testing::MatchesRegex(R"(VoiceTrack-\{?[0-9A-Fa-f-]+\}?\.wav)"));
  // After encoding, the item refers to the file on disk and no longer carries the take in memory.
  EXPECT_FALSE(file->GetRAMFileData());
  ASSERT_TRUE(fs::exists(name));
  EXPECT_EQ(Probe(name, "stream=codec_name"), "pcm_s16le\n");
  EXPECT_NEAR(std::stod(Probe(name, "format=duration")), voice->GetDuration(), 0.05);
  EXPECT_GE(voice->GetDuration(), 1.1);

  // A took the take's start-next and its "VT_END" ride; B starts inside the voice.
  EXPECT_GT(a->GetCuePosition(ptStartNext), 0.5);
  const TRef<IEnvelope> envelope = a->GetVolumeEnvelope();
  // Checked first because the loop below would pass without looking at anything if the envelope
  // were empty.
  ASSERT_GT(envelope->GetCount(), 0);
  for (int i = 0; i < envelope->GetCount(); ++i) EXPECT_EQ(envelope->GetItem(i)->GetTag(), "VT_END");
  EXPECT_GT(voice->GetCuePosition(ptStartNext), 0.5);
  // Exactly one file: the encoded take, with no intermediate file left beside it.
  EXPECT_EQ(FilesIn(World.Root / "VoiceTracks").size(), 1u);
}

// Where the voice item goes: after A; at the top when A is missing or not in the list.
TEST_F(TVTEntryTest, TheVoiceItemGoesAfterAOrAtTheTop) {
  TRef<IPlaylistItem> a = World.Song("A"), b = World.Song("B"), other = World.Song("C");
  struct TCase {
    const char* Name;
    TRef<IPlaylistItem> A, B;
    std::vector<IPlaylistItem*> Before;
    // Expected index of the voice item after the call. In the first case A is at index 1 of two
    // items, so the voice lands at 2, the end of the list.
    size_t At;
  };
  const std::vector<TCase> cases = {
      {"A only, last in list", a, nullptr, {other.Get(), a.Get()}, 2},
      {"no A", nullptr, b, {other.Get(), b.Get()}, 0},
      {"A not in list", a, b, {other.Get(), b.Get()}, 0},
  };
  // The cases share a and b, which keep the cue points and envelopes of earlier takes; for that
  // reason only positions are compared here.
  for (const TCase& c : cases) {
    std::vector<TRef<IPlaylistItem>> items;
    for (IPlaylistItem* item : c.Before) items.emplace_back(item);
    TRef<IPlaylist> list = List(items);
    TRef<IPlaylistItem> voice;
    ASSERT_TRUE(gui::RecordVoiceTrack(World.Instance, list, c.A, c.B, voice)) << c.Name;
    std::vector<IPlaylistItem*> expected = c.Before;
    expected.insert(expected.begin() + long(c.At), voice.Get());
    EXPECT_EQ(Items(list), expected) << c.Name;
  }
}

TEST_F(TVTEntryTest, ACancelledRecorderChangesNothing) {
  Cancel = true;
  TRef<IPlaylistItem> a = World.Song("A"), b = World.Song("B");
  TRef<IPlaylist> list = List({a, b});
  // Starts out non-empty to show that a cancelled call clears the output reference instead of
  // leaving it as it was.
  TRef<IPlaylistItem> voice = a;
  EXPECT_FALSE(gui::RecordVoiceTrack(World.Instance, list, a, b, voice));
  EXPECT_FALSE(voice);
  EXPECT_EQ(Opened, 1);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(a->GetVolumeEnvelope()->GetCount(), 0);
  EXPECT_TRUE(FilesIn(World.Root / "VoiceTracks").empty());
}

// Both stored forms of the root folder expand; a folder that cannot be made and a take that is not
// in memory fail before anything changes.
TEST_F(TVTEntryTest, TheOutputFolderAndTheTakeNameAreChecked) {
  TRef<IPlaylistItem> a = World.Song("A"), b = World.Song("B");
  // In this world both placeholders lead to the same root, and the stored backslash becomes a
  // folder separator: either form ends in World.Root / "VT".
  for (const char* stored : {"$ROOTFOLDER\\VT", "$DATAFOLDER\\VT"}) {
    World.Module->SetOutputFolder(stored);
    TRef<IPlaylist> list = List({a, b});
    TRef<IPlaylistItem> voice;
    ASSERT_TRUE(gui::RecordVoiceTrack(World.Instance, list, a, b, voice)) << stored;
    EXPECT_EQ(fs::path(Supports<IFilePlaylistItem>(voice)->GetFilename()).parent_path(), World.Root / "VT") << stored;
  }

  // A regular file in the middle of the path makes creating the folder fail whatever rights the
  // user running the tests has.
  test::WriteFile(World.Root / "blocker", "a file where a folder should be");
  World.Module->SetOutputFolder((World.Root / "blocker" / "VT").string());
  // New items, because a and b already carry envelope points from the loop above and could not
  // show that nothing was changed.
  TRef<IPlaylistItem> a2 = World.Song("A2"), b2 = World.Song("B2");
  TRef<IPlaylist> list = List({a2, b2});
  TRef<IPlaylistItem> voice;
  try {
    gui::RecordVoiceTrack(World.Instance, list, a2, b2, voice);
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot create folder"));
    // The take itself outlives the failure, and the message tells the presenter where to find it.
    EXPECT_THAT(e.what(), HasSubstr("The recording was kept in "));
  }
  EXPECT_FALSE(voice);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(a2->GetVolumeEnvelope()->GetCount(), 0);

  // This item has only a file name and no data in memory, so EncodeVoiceTrack refuses it by name
  // and leaves that name as it was.
  TRef<TFilePlaylistItem> plain = MakeRef<TFilePlaylistItem>(World.Data());
  plain->SetFilename((World.Root / "A.wav").string());
  try {
    gui::EncodeVoiceTrack(World.Instance, (World.Root / "VT").string(), TRef<IFilePlaylistItem>(plain.Get()));
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "Unexpected filename: " + (World.Root / "A.wav").string());
  }
  EXPECT_EQ(plain->GetFilename(), (World.Root / "A.wav").string());
}

// Same world and hooks, but with MP3 as the output format. The failure test below needs no
// installed lame, so only the success test can be skipped.
struct TVTEntryMP3Test : TVTEntryTest {
  TVTEntryMP3Test() : TVTEntryTest({{"Output", "Format", "mp3"}}) {}
};

TEST_F(TVTEntryMP3Test, MP3SettingsGiveAnMP3File) {
  if (FindProgramOnPath("lame").empty()) GTEST_SKIP() << "lame is not installed (scripts/install-deps installs it)";
  TRef<IPlaylistItem> a = World.Song("A"), b = World.Song("B");
  TRef<IPlaylist> list = List({a, b});
  TRef<IPlaylistItem> voice;
  ASSERT_TRUE(gui::RecordVoiceTrack(World.Instance, list, a, b, voice)) << ::testing::PrintToString(Dialogs);
  const fs::path name = Supports<IFilePlaylistItem>(voice)->GetFilename();
  EXPECT_EQ(name.extension(), ".mp3");
  EXPECT_EQ(Probe(name, "stream=codec_name"), "mp3\n");
}

// An encoder that cannot run: the error says so and where the take went; nothing else changed.
TEST_F(TVTEntryMP3Test, AFailedEncoderKeepsTheTakeAndChangesNothing) {
  TRef<IPlaylistItem> a = World.Song("A"), b = World.Song("B");
  TRef<IPlaylist> list = List({a, b});
  // Kept for an exact comparison: a failed encoding must not move A's cue point at all.
  const double startNext = a->GetCuePosition(ptStartNext);
  // Copied into a string, since the pointer from getenv may become invalid once setenv replaces
  // the value.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // With PATH naming only an empty folder, a lookup by program name finds no encoder, whether or
  // not lame is installed.
  const fs::path empty = World.Root / "empty-bin";
  fs::create_directories(empty);
  ::setenv("PATH", empty.c_str(), 1);
  std::string error;
  TRef<IPlaylistItem> voice;
  try {
    gui::RecordVoiceTrack(World.Instance, list, a, b, voice);
  } catch (const EMessage& e) {
    error = e.what();
  }
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(voice);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(a->GetVolumeEnvelope()->GetCount(), 0);
  EXPECT_EQ(a->GetCuePosition(ptStartNext), startNext);
  const std::string marker = "The recording was kept in ";
  ASSERT_NE(error.find(marker), std::string::npos) << error;
  // The path is the last part of the message, so all that follows the marker is taken as the file
  // name.
  const fs::path kept = error.substr(error.find(marker) + marker.size());
  EXPECT_EQ(kept.parent_path(), World.Root / "VoiceTracks");
  // The kept take is the sole file in the folder, so no partial encoder output stays behind.
  EXPECT_EQ(FilesIn(World.Root / "VoiceTracks"), std::vector<fs::path>{kept});
  // sox is itself looked up on PATH, so this has to come after PATH is restored. The options print
  // the length in seconds.
  const test::TProgramResult info = test::RunProgram({"sox", "--i", "-D", kept.string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_GE(std::stod(info.out), 1.1);
}

// ---- the mode "vt" -----------------------------------------------------------------------------------

struct TVTModeTest : TVTEntryTest {
  // The exit code lives outside the mode object, so it would survive from an earlier run; tests
  // that must see it written preset it with SetModeExitCode.
  int Run(const std::vector<std::string>& iParameters) {
    gui::TVTMainWindowClass mode;
    mode.Run(World.Instance, NewStrings(iParameters));
    return ModeExitCode();
  }
  // The file name is fixed: a second call in the same test would overwrite the first list.
  fs::path SavedList(const std::vector<TRef<IPlaylistItem>>& iItems) {
    const fs::path file = World.Root / "list.qzp";
    List(iItems)->SaveToFile(file.string());
    return file;
  }
};

TEST_F(TVTModeTest, ATwoItemPlaylistGetsItsVoiceTrackInTheResultFile) {
  const fs::path file = SavedList({World.Song("A"), World.Song("B")});
  const std::string original = test::ReadFile(file);
  // 7 is neither of the expected codes, so the 1 below can only come from the mode itself.
  SetModeExitCode(7);
  EXPECT_EQ(Run({file.string()}), 1) << ::testing::PrintToString(Dialogs);
  EXPECT_EQ(test::ReadFile(file), original);
  // The suffix is added to the whole name, extension included: list.qzp gives list.qzp-vt.qzp. The
  // input file stays byte for byte the same.
  const fs::path result = file.string() + "-vt.qzp";
  ASSERT_TRUE(fs::exists(result));
  // With --noout and no schema this checks only that the XML is well formed; the reload below
  // checks the content.
  const test::TProgramResult lint = test::RunProgram({"xmllint", "--noout", result.string()});
  EXPECT_EQ(lint.exitCode, 0) << lint.err;

  // Loaded into a new playlist, so the cue point and the "VT_END" points are shown to have gone
  // through the file.
  TRef<IPlaylist> loaded = MakeRef<TPlaylist>(World.Data());
  loaded->LoadFromFile(result.string());
  ASSERT_EQ(loaded->GetCount(), 3);
  EXPECT_EQ(loaded->GetItem(0)->GetTitle(), "A");
  EXPECT_EQ(loaded->GetItem(2)->GetTitle(), "B");
  const std::string voice = Supports<IFilePlaylistItem>(loaded->GetItem(1))->GetFilename();
  EXPECT_EQ(fs::path(voice).parent_path(), World.Root / "VoiceTracks");
  EXPECT_TRUE(fs::exists(voice));
  EXPECT_GT(loaded->GetItem(0)->GetCuePosition(ptStartNext), 0.5);
  const TRef<IEnvelope> envelope = loaded->GetItem(0)->GetVolumeEnvelope();
  ASSERT_GT(envelope->GetCount(), 0);
  EXPECT_EQ(envelope->GetItem(0)->GetTag(), "VT_END");
}

TEST_F(TVTModeTest, AOneItemPlaylistHasTheVoiceAfterIt) {
  const fs::path file = SavedList({World.Song("A")});
  EXPECT_EQ(Run({file.string()}), 1) << ::testing::PrintToString(Dialogs);
  TRef<IPlaylist> loaded = MakeRef<TPlaylist>(World.Data());
  loaded->LoadFromFile(file.string() + "-vt.qzp");
  ASSERT_EQ(loaded->GetCount(), 2);
  EXPECT_EQ(loaded->GetItem(0)->GetTitle(), "A");
  // With no B the voice is simply the last item, and its voice type has survived saving and
  // loading.
  EXPECT_EQ(loaded->GetItem(1)->GetItemType(), pitVoice);
}

// Nothing is written and the exit code is 0: wrong command lines and a bad playlist never open the
// recorder, a cancelled one leaves no file.
TEST_F(TVTModeTest, WrongArgumentsABadPlaylistAndACancelEndWithZero) {
  const fs::path file = SavedList({World.Song("A"), World.Song("B")});
  const fs::path notXML = World.Root / "broken.qzp";
  test::WriteFile(notXML, "this is no playlist");
  struct TCase {
    std::vector<std::string> Parameters;
    bool Cancel;
    std::string Message;
  };
  // Covers no argument, one too many, a file that does not parse, a file that does not exist, and
  // a valid list with the recorder cancelled. Load errors are matched by their beginning, as the
  // loader's own reason follows the colon.
  const std::vector<TCase> cases = {
      {{}, false, "Usage: -mode vt <playlist filename>"},
      {{file.string(), file.string()}, false, "Usage: -mode vt <playlist filename>"},
      {{notXML.string()}, false, "Error loading " + notXML.string() + ": "},
      {{(World.Root / "missing.qzp").string()}, false, "Error loading " + (World.Root / "missing.qzp").string() + ": "},
      {{file.string()}, true, ""},
  };
  for (const TCase& c : cases) {
    // The whole loop runs in one fixture object, so what the previous case left in it is reset
    // here.
    Dialogs.clear();
    Opened = 0;
    Cancel = c.Cancel;
    SetModeExitCode(7);
    EXPECT_EQ(Run(c.Parameters), 0) << ::testing::PrintToString(c.Parameters);
    EXPECT_EQ(Opened, c.Cancel ? 1 : 0);
    if (c.Message.empty()) {
      EXPECT_TRUE(Dialogs.empty()) << ::testing::PrintToString(Dialogs);
    } else {
      // Must stop the test on failure, because the next line reads the first entry.
      ASSERT_EQ(Dialogs.size(), 1u);
      EXPECT_THAT(Dialogs[0], ::testing::StartsWith(c.Message));
    }
  }
  EXPECT_FALSE(fs::exists(file.string() + "-vt.qzp"));
  EXPECT_TRUE(FilesIn(World.Root / "VoiceTracks").empty());
}

// A result file that cannot be written is an error, not a voice track made: exit code 0.
TEST_F(TVTModeTest, AResultThatCannotBeSavedEndsWithZero) {
  const fs::path file = SavedList({World.Song("A"), World.Song("B")});
  // A folder that already has the result's name blocks the write, although recording and encoding
  // have gone through.
  fs::create_directories(file.string() + "-vt.qzp");
  EXPECT_EQ(Run({file.string()}), 0);
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_THAT(Dialogs[0], HasSubstr("-vt.qzp"));
}

// Loading the module fills the playout window's hook and registers the mode.
TEST_F(TVTEntryTest, TheModuleFillsTheHookAndRegistersTheMode) {
  // Emptied first, so that a hook found set afterwards was set by the two calls that follow.
  gui::PlayoutWindowHooks().RecordVoiceTrack = nullptr;
  gui::InstallVoiceTrackEntry();
  RunModuleRegistrations("VT", *World.Instance->GetFactory());
  EXPECT_TRUE(gui::PlayoutWindowHooks().RecordVoiceTrack);
  bool found = false;
  for (const TRef<IFactoryClass>& c : World.Instance->GetFactory()->GetClasses(IMainWindowClass::IID))
    if (c->GetClassID() == "vt") found = true;
  EXPECT_TRUE(found);
  // The hooks are global to the process; clearing this one keeps it from reaching tests that run
  // later.
  gui::PlayoutWindowHooks().RecordVoiceTrack = nullptr;
}

// The program itself: the module "VT" brings the mode; wrong command lines print their message and
// end with exit code 0.
TEST(VTModeProgram, WrongCommandLinesPrintTheirMessageAndEndWithZero) {
  test::TempDir root;
  fs::create_directories(root.Path() / "config");
  // The temporary root gets its own settings with the splash screen off, so the run does not
  // depend on an installed configuration.
  test::WriteFile(root.Path() / "config" / "Tarvok.ini", "[Options]\r\nSplashScreen=off\r\n");
  const std::string missing = (root.Path() / "missing.qzp").string();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "Usage: -mode vt <playlist filename>"},
      {{missing}, "Error loading " + missing + ": "},
  };
  for (const auto& [parameters, message] : cases) {
    std::vector<std::string> args = {TARVOK_EXE, "-rootfolder", root.Path().string(), "-mode", "vt"};
    args.insert(args.end(), parameters.begin(), parameters.end());
    // Both output streams are merged, so the check holds whichever of them the message is written
    // to.
    const test::TProgramResult r = test::RunProgram(args, {.mergeStderr = true});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr(message));
  }
  EXPECT_FALSE(fs::exists(missing + "-vt.qzp"));
}

}  // namespace
}  // namespace tarvok
