// The output file format dialog: one radio button per format (MP3, Ogg Vorbis, WAV, Opus), each with
// its panel of stereo mode, bit rate and encoder options (WAV: the sample format). Editing a control of
// a panel checks that panel's button; OK writes the checked format's values. Settings in a format the
// dialog does not offer (WMA) load with no button checked and come back unchanged.
//
//   FindConfigFormAdapter(factory, settings)->ConfigureObject(instance, settings, nullptr);
#pragma once

#include "gui/base/config_dialog.h"
#include "processing/file_encoder.h"

class QComboBox;
class QLineEdit;
class QRadioButton;

namespace tarvok {
class IFactory;
}

namespace tarvok::gui {

class TBassFileEncoderSettingsConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBassFileEncoderSettingsConfigForm, ClassIDAttribute("BassFileEncoderSettingsConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, IBassFileEncoderSettings)

 public:
  TBassFileEncoderSettingsConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                     const TRef<IInstanceData>& iInstance);
  ~TBassFileEncoderSettingsConfigForm() override;

  QRadioButton* rbMP3;
  QComboBox* cbMP3Mode;
  QComboBox* cbMP3Bitrate;
  QLineEdit* edMP3Options;
  QRadioButton* rbOggVorbis;
  QComboBox* cbOggMode;
  QComboBox* cbOggBitrate;
  QLineEdit* edOggOptions;
  QRadioButton* rbWAV;
  QComboBox* cbWAVFormat;
  QRadioButton* rbOpus;
  QComboBox* cbOpusMode;
  QComboBox* cbOpusBitrate;
  QLineEdit* edOpusOptions;

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  TRef<IBassFileEncoderSettings> Settings() const;
};

// Registers the dialog with the audio module's classes.
void RegisterFileEncoderDialog(IFactory& iFactory);
void InstallFileEncoderDialog();

}  // namespace tarvok::gui
