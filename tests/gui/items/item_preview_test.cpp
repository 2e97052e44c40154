// Tests of the item editor's preview on the silent output with a real MP3 file: it plays on the cue
// editor's output and never on the on-air one, starts (or plays the end) when opened to play, seeks
// from its track bar, and keeps playing across a tag export; the MMD export is read back by xmllint.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "classes/run_tool.h"
#include "engine/source_control.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/linked_controls.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/items/edit_item_form.h"
#include "gui/items/edit_item_page.h"
#include "platform/system_utils.h"
#include "playlist/file_playlist_item.h"
#include "playlist/mpeg_file_type_handlers.h"
#include "sound/mixing_outputs.h"
#include "sound/silent_devices.h"
#include "sound/source_fixtures.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TEditPlaylistItemForm;

// The one page of these tests: the item's title.
class TPreviewTitlePage : public gui::TBaseEditPlaylistItemPageForm {
  TARVOK_CLASS_ATTRIBUTES(TPreviewTitlePage, ClassIDAttribute("PreviewTitle"), ClassDescriptionAttribute("Title"))
 public:
  // LinkTo ties the line to the edited item's Title, so setText() in a test acts like typing: the
  // failed export test later finds "Failed Tone" in the form's cloned item.
  TPreviewTitlePage(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
      : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
    edtTitle = new QLineEdit(this);
    gui::LinkTo(edtTitle, "Title");
  }
  // Accepting every item guarantees that the page is there for the MP3 item, which TitleLine()
  // relies on when it takes the first page unchecked.
  bool SupportsItem(const TRef<IPlaylistItem>&, const TRef<ISerializable>&) override { return true; }
  QLineEdit* edtTitle;
};

// Each test gets a fresh instance with two outputs on one silent mixer and drives a real editor
// form through Open(). Forms a test leaves open are deleted by the destructor, so a test may
// return early from a failed ASSERT.
class ItemPreview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    try {
      // Called only to see whether it throws: an EMessage is taken to mean that the images are not
      // loaded yet, so they are loaded only in that case.
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }

  ItemPreview() {
    fs::create_directories(fRoot / "config");
    fInstance = test::TSoundTestInstance::Create(fRoot.Path().string(), "playout");
    fInstance->GetClients()->Add(static_cast<IBassManager*>(fManager.Get()));
    IFactory& factory = *fInstance->GetFactory();
    // Only what the editor needs here is registered: the file item, the MP3 handler and the title
    // page. The page being the only one is what makes Pages()[0] the title page.
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TFilePlaylistItem>(), 0);
    factory.RegisterClass(IFileTypeHandler::IID, TBaseFileTypeHandler::CreateClassAdapter<TMP3FileTypeHandler>(), 0);
    factory.RegisterClass(gui::IEditPlaylistItemPageAdapter::IID,
                          TRef<IFactoryClass>(gui::EditPlaylistItemPageAdapterOf<TPreviewTitlePage>().Get()), 0);
    fSilent = MakeRef<TBassNoAudioMixer>(Data(), 500, 10);
    // The on-air output is added before the PFL one. The first test expects it to be the default
    // device that an undeclared "CueEditor" falls back to, so keep this order.
    fOnAir = Output("NA:OnAir");
    fPFL = Output("NA:PFL");
    fInstance->GetDeviceConfig()->UpdateDevices();
    // The assignment names the device by the ID given to Output(). Once an editor has been opened,
    // "CueEditor" resolves through it to fPFL.
    fInstance->GetDeviceConfig()->SetSingleAssignment(TAudioDeviceType::adtPlayback, "DefaultPFL", "NA:PFL");
  }
  ~ItemPreview() override {
    // The forms go first, while the outputs their previews play on still exist. The loop runs over
    // a copy of the list, so it does not depend on the live one while forms are being deleted.
    for (TEditPlaylistItemForm* form : std::vector<TEditPlaylistItemForm*>(gui::OpenItemEditors())) delete form;
    // The failed export test installs a hook that captures a local of its body by reference. That
    // local is gone by now, so the hook must not outlive the test.
    gui::SetMessageDialogHook(nullptr);
    // Teardown runs against the order of construction: the device list and the outputs, then the
    // mixer that is their parent, then the manager, and the instance last.
    fInstance->GetPlaybackDevices()->Clear();
    fOnAir = nullptr;
    fPFL = nullptr;
    fSilent = nullptr;
    fInstance->GetClients()->Remove(static_cast<IBassManager*>(fManager.Get()));
    fInstance->Finalize();
  }

  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(fInstance.Get()); }
  TRef<TBassMixerPlaybackDevice> Output(const std::string& iID) {
    // Both outputs are stereo at channel offset 0 of the same silent mixer, so tests tell them
    // apart by ID or pointer and not by channel.
    auto device = MakeRef<TBassMixerPlaybackDevice>(
        Data(), TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(fSilent.Get()),
                                      .ChannelOffset = 0,
                                      .ChannelCount = 2,
                                      .RegionCount = 1,
                                      .DeviceClass = "NA",
                                      .ID = iID,
                                      .DisplayName = iID,
                                      .Summary = ""});
    fInstance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.Get())));
    return device;
  }
  // A 30-second tone encoded by lame, titled "Tone".
  TRef<IPlaylistItem> ToneItem() {
    const fs::path wav = fRoot / "tone.wav", mp3 = fRoot / "tone.mp3";
    const test::TToolResult sox =
        test::RunTool({"sox", "-n", "-r", "44100", "-c", "2", wav.string(), "synth", "30", "sine", "440"});
    // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(sox.started) << "sox is missing";
    const test::TToolResult lame = test::RunTool({"lame", "--silent", "-b", "128", wav.string(), mp3.string()});
    EXPECT_TRUE(lame.started) << "lame is missing";
    EXPECT_EQ(lame.exit_code, 0) << lame.output;
    auto item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(mp3.string());
    item->GetFileTypeHandler()->ReadDuration();
    // The title is set on the item alone. lame was given no title, so the file itself starts
    // without a title tag, which the failed export test checks at its end.
    item->SetTitle("Tone");
    return TRef<IPlaylistItem>(item.Get());
  }
  TEditPlaylistItemForm* Open(const TRef<IPlaylistItem>& iItem, bool iEndMon) {
    TEditPlaylistItemForm* form =
        gui::MakeForm<TEditPlaylistItemForm>(nullptr, Data(), iItem, nullptr, gui::omPlayback, iEndMon, false, false);
    form->show();
    return form;
  }
  static QLineEdit* TitleLine(TEditPlaylistItemForm* iForm) {
    // The cast is unchecked and holds only as long as TPreviewTitlePage is the sole registered
    // page.
    return static_cast<TPreviewTitlePage*>(iForm->Pages()[0])->edtTitle;
  }
  // Runs the GUI until the preview's position passes iSeconds.
  static bool PlaysPast(TEditPlaylistItemForm* iForm, TTimeValue iSeconds) {
    return test::ProcessEventsUntil([&] {
      // The control is fetched and tested for null on every pass, since the form can be without a
      // preview and an export makes it anew.
      return iForm->PreviewSourceControl() && iForm->PreviewSourceControl()->GetPosition() > iSeconds;
    });
  }

  // Declared first and so destroyed last, after the members that may still use files below it.
  test::TempDir fRoot;
  TRef<test::TSoundTestInstance> fInstance;
  TRef<test::TTestBassManager> fManager = MakeRef<test::TTestBassManager>();
  TRef<TBassNoAudioMixer> fSilent;
  TRef<TBassMixerPlaybackDevice> fOnAir, fPFL;
};

TEST_F(ItemPreview, PlaysOnTheCueEditorOutputFromTheStartOrTheEnd) {
  TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
  // This must be checked before any editor is opened in the test, because opening one is what
  // declares "CueEditor" and moves it to the PFL output.
  ASSERT_EQ(config->GetPlaybackDevice("CueEditor").Get(), static_cast<IPlaybackDevice*>(fOnAir.Get()))
      << "undeclared, the preview's output falls back to the default device, the on-air one";
  TRef<IPlaylistItem> item = ToneItem();
  ASSERT_GT(item->GetDuration(), 29.0);

  TEditPlaylistItemForm* form = Open(item, false);
  ASSERT_NE(form->PreviewSourceControl(), nullptr);
  EXPECT_EQ(config->GetPlaybackDevice("CueEditor").Get(), static_cast<IPlaybackDevice*>(fPFL.Get()))
      << "declared, it follows the default PFL output";
  EXPECT_EQ(form->PreviewSourceControl()->GetState(), scsPlaying);
  // The preview is already running, so the bound leaves room for the time between opening and
  // reading. It still tells a start at the top from one near the end of the 30 seconds.
  EXPECT_LT(form->PreviewSourceControl()->GetPosition(), 5.0);
  EXPECT_TRUE(PlaysPast(form, 0.3));
  EXPECT_TRUE(form->TrackBar()->isEnabled());
  delete form;

  form = Open(item, true);
  ASSERT_NE(form->PreviewSourceControl(), nullptr);
  EXPECT_EQ(form->PreviewSourceControl()->GetState(), scsPlaying);
  // With a duration of 30 s the position must be above 19.5: the end monitor starts at about 20,
  // and half a second is left as slack.
  EXPECT_GT(form->PreviewSourceControl()->GetPosition(), item->GetDuration() - 10.5) << "the end monitor's last 10 s";
  delete form;
}

TEST_F(ItemPreview, TrackBarPositions1000And1001BothSeekToTheEnd) {
  TRef<IPlaylistItem> item = ToneItem();
  TEditPlaylistItemForm* form = Open(item, false);
  ASSERT_NE(form->PreviewSourceControl(), nullptr);
  const TTimeValue duration = form->PreviewSourceControl()->GetDuration();
  std::vector<TTimeValue> positions;
  // The bar's 1000 steps span the whole duration, and the target is cut to whole seconds. For a
  // duration of 30.04 s, 500 gives trunc(15.02) = 15, while 1000 and 1001 both give 30.
  for (int p : {500, 1000, 1001}) {
    form->SeekTo(p);
    positions.push_back(form->PreviewSourceControl()->GetPosition());
  }
  EXPECT_NEAR(positions[0], std::trunc(duration / 2), 0.15);
  EXPECT_NEAR(positions[1], std::trunc(duration), 0.15);
  EXPECT_NEAR(positions[2], std::trunc(duration), 0.15);
}

TEST_F(ItemPreview, ATagExportWhilePlayingWritesTheFileAndPlaysOn) {
  TRef<IPlaylistItem> item = ToneItem();
  TEditPlaylistItemForm* form = Open(item, false);
  // Playing past one second first makes a restart visible: a preview begun again from the top
  // would read near 0, below the lower bound checked later.
  ASSERT_TRUE(PlaysPast(form, 1.0));
  TitleLine(form)->setText("Exported Tone");
  const TTimeValue before = form->PreviewSourceControl()->GetPosition();
  const auto exportStart = std::chrono::steady_clock::now();
  form->RunExport(TEditPlaylistItemForm::eeTag);
  ASSERT_NE(form->PreviewSourceControl(), nullptr) << "the preview is made again";
  // At the position it had, plus what it played since the export began.
  const TTimeValue after = form->PreviewSourceControl()->GetPosition();
  // Read after the position, so that elapsed covers all the playing time the position can contain.
  // With before = 1.2 and elapsed = 0.5, after must lie between 1.1 and 1.8.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - exportStart).count();
  EXPECT_EQ(form->PreviewSourceControl()->GetState(), scsPlaying);
  EXPECT_GE(after, before - 0.1);
  EXPECT_LE(after, before + elapsed + 0.1);
  EXPECT_EQ(form->ExportButton()->text().toStdString(), "Done");
  // An outside tool reads the tag back, so the check does not lean on the program's own tag code.
  // The format options leave the bare value and a newline.
  const test::TToolResult probe = test::RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of",
                                                 "default=nw=1:nk=1", Supports<IFilePlaylistItem>(item)->GetFilename()});
  ASSERT_TRUE(probe.started) << "ffprobe is missing";
  EXPECT_EQ(probe.output, "Exported Tone\n");
  EXPECT_EQ(item->GetTitle(), "Tone") << "an export applies nothing to the item";

  form->RunExport(TEditPlaylistItemForm::eeMMD);
  const std::string mmd = Supports<IFilePlaylistItem>(item)->GetFilename() + ".mmd";
  ASSERT_TRUE(fs::exists(mmd));
  // Accepts the title as an attribute or as an element and takes the first in document order. With
  // no match string() yields an empty text, and the comparison below fails.
  const test::TToolResult xpath = test::RunTool({"xmllint", "--xpath", "string((//@Title | //Title)[1])", mmd});
  ASSERT_TRUE(xpath.started) << "xmllint is missing";
  EXPECT_EQ(xpath.output, "Exported Tone\n");
}

TEST_F(ItemPreview, AFailingTagWriteIsShownAndThePreviewPlaysOn) {
  // The item has to be made before the protection is set, since ToneItem() writes both of its
  // files into the folder.
  TRef<IPlaylistItem> item = ToneItem();
  const std::string file = Supports<IFilePlaylistItem>(item)->GetFilename();
  // The file cannot be replaced: immutable for root (who passes every permission), else its folder
  // is read-only.
  const bool root = geteuid() == 0;
  const fs::path folder = fs::path(file).parent_path();
  if (root) {
    ASSERT_EQ(test::RunTool({"chattr", "+i", file}).exit_code, 0) << "chattr is needed to protect the file";
  } else {
    // Read and execute still let the preview open and play the file, while no entry in the folder
    // can be created, renamed or removed.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  std::vector<gui::TMessageDialogRequest> dialogs;
  gui::SetMessageDialogHook([&](const gui::TMessageDialogRequest& iRequest) {
    dialogs.push_back(iRequest);
    return 0;
  });
  TEditPlaylistItemForm* form = Open(item, false);
  // Only remembered here and asserted after the protection is lifted: an ASSERT at this point
  // would return and leave a protected file or folder behind.
  const bool played = PlaysPast(form, 1.0);
  TitleLine(form)->setText("Failed Tone");
  const TTimeValue before = played ? form->PreviewSourceControl()->GetPosition() : 0;
  const auto exportStart = std::chrono::steady_clock::now();
  form->RunExport(TEditPlaylistItemForm::eeTag);
  // Where the preview went on: at the position it had, plus what it played since (a busy machine
  // may take a while over the export); a preview started again from the top would be behind.
  const TTimeValue after = form->PreviewSourceControl() ? form->PreviewSourceControl()->GetPosition() : -1;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - exportStart).count();
  // Undone before the first ASSERT that follows, so that the temporary folder can be removed
  // however the checks turn out.
  if (root)
    test::RunTool({"chattr", "-i", file});
  else
    fs::permissions(folder, fs::perms::owner_all);
  ASSERT_TRUE(played);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].Type, gui::TMsgDlgType::Error);
  ASSERT_NE(form->PreviewSourceControl(), nullptr) << "the preview resumes";
  EXPECT_EQ(form->PreviewSourceControl()->GetState(), scsPlaying);
  EXPECT_GE(after, before - 0.1);
  EXPECT_LE(after, before + elapsed + 0.1);
  // The edit survives the failure in the form's clone, while the item that was opened keeps its
  // own title.
  EXPECT_EQ(form->ClonedItem()->GetTitle(), "Failed Tone");
  EXPECT_EQ(item->GetTitle(), "Tone");
  EXPECT_EQ(form->ExportButton()->text().toStdString(), "Export...");
  const test::TToolResult probe =
      test::RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "default=nw=1:nk=1", file});
  EXPECT_EQ(probe.output, "") << "the file is as it was";
}

}  // namespace
}  // namespace tarvok
