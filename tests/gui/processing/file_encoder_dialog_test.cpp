// Tests of the output file format dialog: loading and saving each format, the defaults it loads
// first, a format it does not offer, edits that check their format's button, and a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <filesystem>

#include "gui/base/config_gui_fixtures.h"
#include "gui/processing/file_encoder_dialog.h"
#include "processing/dsp_fixtures.h"

namespace tarvok {
namespace {

using gui::TBassFileEncoderSettingsConfigForm;

// Tests make an encoder settings object with Settings, open the form on it with Dialog, and after
// Save read the same object again to see what was written. The form is built directly, without a
// lookup in the factory, and each test deletes its own.
struct TFileEncoderDialogTest : test::TDSPFixture {
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }

  TRef<TBassFileEncoderSettings> Settings(TEncoderFileFormat iFormat, int32_t iBitrate, TEncoderStereoMode iMode,
                                          const std::string& iOptions) {
    TRef<TBassFileEncoderSettings> settings = MakeRef<TBassFileEncoderSettings>(Data());
    settings->SetAudioFormat(iFormat);
    settings->SetBitrate(iBitrate);
    settings->SetMode(iMode);
    settings->SetEncoderOptions(iOptions);
    return settings;
  }
  TBassFileEncoderSettingsConfigForm* Dialog(const TRef<TBassFileEncoderSettings>& iSettings) {
    return gui::MakeForm<TBassFileEncoderSettingsConfigForm>(
        nullptr, nullptr, TRef<IInterface>(static_cast<IBassFileEncoderSettings*>(iSettings.Get())), Data());
  }
};

TEST_F(TFileEncoderDialogTest, TheAdapterPicksTheDialogForEncoderSettingsOnly) {
  // The fixture does not register this dialog, so the one test that looks it up through the
  // factory does so itself.
  gui::RegisterFileEncoderDialog(*Instance->GetFactory());
  TRef<TBassFileEncoderSettings> settings = MakeRef<TBassFileEncoderSettings>(Data());
  TRef<gui::IConfigFormAdapter> adapter = gui::FindConfigFormAdapter(
      Instance->GetFactory(), TRef<IInterface>(static_cast<IBassFileEncoderSettings*>(settings.Get())));
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->GetClassID(), "BassFileEncoderSettingsConfigForm");
  // The instance data object is not an encoder settings object, so the form has to turn it down.
  EXPECT_EQ(TBassFileEncoderSettingsConfigForm::SupportsObject(TRef<IInterface>(Data().Get())), 0);
}

TEST_F(TFileEncoderDialogTest, LoadShowsTheFormatAndSaveWritesItBack) {
  const struct {
    const char* name;
    TEncoderFileFormat format;
    int32_t bitrate;
    TEncoderStereoMode mode;
    const char* options;
    // What the dialog shows: the checked button's mode and bit-rate entries (or the WAV entry).
    const char* shownMode;
    // Null for the WAV formats, which skips the bit-rate check.
    const char* shownBitrate;
    // What OK writes.
    TEncoderFileFormat savedFormat;
    // The saved values may differ from the loaded ones although nothing is edited. WAV writes 128,
    // stereo and no options whatever was there, so "wav32" loses 320, mono and "-x". Ogg shows
    // left/right stereo as "stereo" and saves it as such. A rate missing from the list, here 100,
    // shows as 32 and is saved as 32.
    int32_t savedBitrate;
    TEncoderStereoMode savedMode;
    const char* savedOptions;
  } cases[] = {
      {"mp3 ms", effMP3, 192, esmMSStereo, "-q 2", "MS stereo", "192", effMP3, 192, esmMSStereo, "-q 2"},
      {"mp3 dual", effMP3, 64, esmDualMono, "", "dual mono", "64", effMP3, 64, esmDualMono, ""},
      {"ogg mono", effOggVorbis, 96, esmMono, "", "mono", "96", effOggVorbis, 96, esmMono, ""},
      {"ogg lr", effOggVorbis, 96, esmLRStereo, "", "stereo", "96", effOggVorbis, 96, esmStereo, ""},
      {"opus", effOpus, 64, esmStereo, "--vbr", "stereo", "64", effOpus, 64, esmStereo, "--vbr"},
      {"wav32", effWAV32, 320, esmMono, "-x", "32 bit", nullptr, effWAV32, 128, esmStereo, ""},
      {"wav16", effWAV16, 64, esmStereo, "", "16 bit", nullptr, effWAV16, 128, esmStereo, ""},
      {"unlisted rate", effMP3, 100, esmStereo, "", "joint stereo", "32", effMP3, 32, esmStereo, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRef<TBassFileEncoderSettings> settings = Settings(c.format, c.bitrate, c.mode, c.options);
    auto* dialog = Dialog(settings);
    // The last branch covers both WAV formats: they share one button, and the entry in cbWAVFormat
    // tells them apart.
    QRadioButton* button = c.format == effMP3         ? dialog->rbMP3
                           : c.format == effOggVorbis ? dialog->rbOggVorbis
                           : c.format == effOpus      ? dialog->rbOpus
                                                      : dialog->rbWAV;
    EXPECT_TRUE(button->isChecked());
    QComboBox* mode = c.format == effMP3         ? dialog->cbMP3Mode
                      : c.format == effOggVorbis ? dialog->cbOggMode
                      : c.format == effOpus      ? dialog->cbOpusMode
                                                 : dialog->cbWAVFormat;
    EXPECT_EQ(mode->currentText().toStdString(), c.shownMode);
    if (c.shownBitrate) {
      QComboBox* bitrate = c.format == effMP3 ? dialog->cbMP3Bitrate
                           : c.format == effOggVorbis ? dialog->cbOggBitrate
                                                      : dialog->cbOpusBitrate;
      EXPECT_EQ(bitrate->currentText().toStdString(), c.shownBitrate);
    }
    // Saved without any edit, so each difference in the settings comes from loading and saving
    // alone.
    dialog->Save();
    EXPECT_EQ(settings->GetAudioFormat(), c.savedFormat);
    EXPECT_EQ(settings->GetBitrate(), c.savedBitrate);
    EXPECT_EQ(settings->GetMode(), c.savedMode);
    EXPECT_EQ(settings->GetEncoderOptions(), c.savedOptions);
    delete dialog;
  }
}

TEST_F(TFileEncoderDialogTest, WMALoadsWithNoFormatOverTheDefaultsAndStaysUnchanged) {
  TRef<TBassFileEncoderSettings> settings = Settings(effWMA, 96, esmMono, "-w");
  auto* dialog = Dialog(settings);
  // The dialog has no button for WMA, so none is checked and the lists show the defaults loaded
  // first, not the 96 and mono of the settings.
  for (QRadioButton* button : {dialog->rbMP3, dialog->rbOggVorbis, dialog->rbWAV, dialog->rbOpus})
    EXPECT_FALSE(button->isChecked()) << button->objectName().toStdString();
  EXPECT_EQ(dialog->cbMP3Mode->currentText(), "joint stereo");
  EXPECT_EQ(dialog->cbOggMode->currentText(), "stereo");
  EXPECT_EQ(dialog->cbOpusMode->currentText(), "stereo");
  for (QComboBox* list : {dialog->cbMP3Bitrate, dialog->cbOggBitrate, dialog->cbOpusBitrate})
    EXPECT_EQ(list->currentText(), "128");
  EXPECT_EQ(dialog->cbWAVFormat->currentText(), "16 bit");
  // With no format checked, Save must write nothing: had it stored what the lists show, 96 and
  // mono would have become 128 and stereo.
  dialog->Save();
  EXPECT_EQ(settings->GetAudioFormat(), effWMA);
  EXPECT_EQ(settings->GetBitrate(), 96);
  EXPECT_EQ(settings->GetMode(), esmMono);
  EXPECT_EQ(settings->GetEncoderOptions(), "-w");
  delete dialog;
}

TEST_F(TFileEncoderDialogTest, EditingAPanelChecksItsFormatAndAnUnparsableRateKeepsTheOldOne) {
  TRef<TBassFileEncoderSettings> settings = Settings(effMP3, 192, esmStereo, "");
  auto* dialog = Dialog(settings);
  // The form is shown before key presses are sent to its fields, as they would come from a user.
  dialog->show();
  // Typing into the Opus panel moves the check from MP3 to Opus without a click on the button.
  QTest::keyClicks(dialog->edOpusOptions, "--vbr");
  EXPECT_TRUE(dialog->rbOpus->isChecked());
  EXPECT_FALSE(dialog->rbMP3->isChecked());
  // A choice in a list checks its format too.
  QTest::keyClick(dialog->cbOggMode, Qt::Key_Up);
  EXPECT_TRUE(dialog->rbOggVorbis->isChecked());
  // The key press in the Ogg list moved the check there, so Opus is chosen again to make Save read
  // the Opus panel.
  dialog->rbOpus->setChecked(true);
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(dialog->grab().save(QString::fromStdString((folder / "file_encoder_dialog.png").string()), "PNG"));
  // A bit-rate text that does not parse.
  dialog->cbOpusBitrate->setItemText(dialog->cbOpusBitrate->currentIndex(), "fast");
  dialog->Save();
  EXPECT_EQ(settings->GetAudioFormat(), effOpus);
  // The rate stays at the 192 the settings began with under MP3 and does not become the default
  // 128. The format and the options are still taken from the Opus panel, so one bad field does not
  // stop the others from being saved.
  EXPECT_EQ(settings->GetBitrate(), 192);
  EXPECT_EQ(settings->GetEncoderOptions(), "--vbr");

  delete dialog;
}

}  // namespace
}  // namespace tarvok
