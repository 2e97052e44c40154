// The output file format dialog.
#include "gui/processing/file_encoder_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>
#include <tuple>
#include <utility>
#include <charconv>

#include "classes/factory.h"
#include "gui/base/translated_text.h"
#include "platform/translate.h"
#include "services/module.h"

namespace tarvok::gui {

namespace {

// One set of bit rates serves the three lossy formats. The entries stay untranslated plain digits
// because SelectBitrate finds a rate by its text and ChosenBitrate parses that text back to a
// number.
constexpr std::array<const char*, 14> kEncoderBitrates{"32", "40", "48", "56", "64", "80", "96",
                                               "112", "128", "160", "192", "224", "256", "320"};
// The MP3 list's entries, in order, and their meaning.
constexpr std::array<TEncoderStereoMode, 5> kMP3Modes{esmMono, esmStereo, esmMSStereo, esmLRStereo, esmDualMono};

// The captions are translated, so loading and saving go by index, not by text. Changing the order
// of a caller's entries therefore means changing the index tests in DoLoad and DoSave too.
QComboBox* EncoderList(QWidget* iOwner, const char* iName, std::initializer_list<const char*> iEntries) {
  auto* list = new QComboBox(iOwner);
  list->setObjectName(iName);
  for (const char* entry : iEntries) list->addItem(TrQ(entry));
  return list;
}

QComboBox* EncoderBitrateList(QWidget* iOwner, const char* iName) {
  auto* list = new QComboBox(iOwner);
  list->setObjectName(iName);
  for (const char* entry : kEncoderBitrates) list->addItem(entry);
  return list;
}

QLineEdit* EncoderOptionsEdit(QWidget* iOwner, const char* iName) {
  auto* edit = new QLineEdit(iOwner);
  edit->setObjectName(iName);
  return edit;
}

// The entry whose text is the bit rate, else the first.
void SelectBitrate(QComboBox* iList, int32_t iBitrate) {
  // findText compares the whole text by default: 128 finds index 8, while 100 finds nothing, gives
  // -1 and so selects index 0.
  const int index = iList->findText(QString::number(iBitrate));
  iList->setCurrentIndex(index < 0 ? 0 : index);
}

// The chosen number; the old rate when the text does not parse.
int32_t ChosenBitrate(QComboBox* iList, int32_t iOld) {
  const std::string text = iList->currentText().trimmed().toStdString();
  int32_t value = 0;
  // from_chars stops without an error at the first character that is no digit, so the end pointer
  // has to be checked as well: "128k" parses as 128 but ends at the "k", and the old rate is
  // returned.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return iOld;
  return value;
}

}  // namespace

// Builds the four format panels from top to bottom and then wires their controls to the radio
// buttons. No settings are read here; DoLoad fills the controls, so they must all exist when it
// runs.
TBassFileEncoderSettingsConfigForm::TBassFileEncoderSettingsConfigForm(QWidget* iOwner, void* iData,
                                                                       const TRef<IInterface>& iObject,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
  setWindowTitle(TrQ("Configure Output File Format"));
  // The group keeps at most one format checked, which lets DoSave test the buttons one after
  // another. It starts with none checked, and a user can't uncheck a button by clicking it again.
  auto* group = new QButtonGroup(this);
  // A radio button and the form of its panel, indented below it.
  auto addFormat = [&](const char* iName, const char* iCaption) {
    auto* button = new QRadioButton(TrQ(iCaption), pnlMain);
    button->setObjectName(iName);
    group->addButton(button);
    lytMain->addWidget(button);
    auto* panel = new QWidget(pnlMain);
    auto* form = new QFormLayout(panel);
    form->setContentsMargins(24, 0, 0, 6);
    lytMain->addWidget(panel);
    return std::pair{button, form};
  };
  // Each addFormat call points this at the new panel's form, so a format's rows must be added
  // before the next call. The controls are created on pnlMain, and addRow moves them into the
  // panel.
  QFormLayout* form;
  std::tie(rbMP3, form) = addFormat("rbMP3", "MP3 (requires lame)");
  // The order must match kMP3Modes, since the list index is used to look up the mode: "joint
  // stereo" at index 1 stands for esmStereo.
  cbMP3Mode = EncoderList(pnlMain, "cbMP3Mode", {"mono", "joint stereo", "MS stereo", "LR stereo", "dual mono"});
  cbMP3Bitrate = EncoderBitrateList(pnlMain, "cbMP3Bitrate");
  edMP3Options = EncoderOptionsEdit(pnlMain, "edMP3Options");
  form->addRow(TrQ("Stereo mode:"), cbMP3Mode);
  form->addRow(TrQ("Bit rate:"), cbMP3Bitrate);
  form->addRow(TrQ("LAME options:"), edMP3Options);

  std::tie(rbOggVorbis, form) = addFormat("rbOggVorbis", "Ogg Vorbis (requires oggenc)");
  cbOggMode = EncoderList(pnlMain, "cbOggMode", {"mono", "stereo"});
  cbOggBitrate = EncoderBitrateList(pnlMain, "cbOggBitrate");
  edOggOptions = EncoderOptionsEdit(pnlMain, "edOggOptions");
  form->addRow(TrQ("Stereo mode:"), cbOggMode);
  form->addRow(TrQ("Bit rate:"), cbOggBitrate);
  form->addRow(TrQ("OggEnc options:"), edOggOptions);

  std::tie(rbWAV, form) = addFormat("rbWAV", "WAV (linear PCM)");
  // Index 0 is read and written as effWAV16, index 1 as effWAV32.
  cbWAVFormat = EncoderList(pnlMain, "cbWAVFormat", {"16 bit", "32 bit"});
  form->addRow(TrQ("Sample format:"), cbWAVFormat);

  std::tie(rbOpus, form) = addFormat("rbOpus", "Opus");
  cbOpusMode = EncoderList(pnlMain, "cbOpusMode", {"mono", "stereo"});
  cbOpusBitrate = EncoderBitrateList(pnlMain, "cbOpusBitrate");
  edOpusOptions = EncoderOptionsEdit(pnlMain, "edOpusOptions");
  form->addRow(TrQ("Stereo mode:"), cbOpusMode);
  form->addRow(TrQ("Bit rate:"), cbOpusBitrate);
  form->addRow(TrQ("opusenc options:"), edOpusOptions);
  lytMain->addStretch(1);

  // Editing a control of a panel checks the panel's button (user edits only, not the loading).
  auto checks = [this](QRadioButton* iButton, std::initializer_list<QWidget*> iControls) {
    for (QWidget* control : iControls) {
      // The activated signal also comes when the user picks the entry already shown, so confirming
      // a preset value is enough to choose the format.
      if (auto* list = qobject_cast<QComboBox*>(control))
        connect(list, &QComboBox::activated, iButton, [iButton] { iButton->setChecked(true); });
      else if (auto* edit = qobject_cast<QLineEdit*>(control))
        connect(edit, &QLineEdit::textEdited, iButton, [iButton] { iButton->setChecked(true); });
    }
  };
  // The lists copy the pointers at this moment, so these calls must follow the creation of the
  // controls.
  checks(rbMP3, {cbMP3Mode, cbMP3Bitrate, edMP3Options});
  checks(rbOggVorbis, {cbOggMode, cbOggBitrate, edOggOptions});
  checks(rbWAV, {cbWAVFormat});
  checks(rbOpus, {cbOpusMode, cbOpusBitrate, edOpusOptions});
}

TBassFileEncoderSettingsConfigForm::~TBassFileEncoderSettingsConfigForm() = default;

// Gives null when the edited object does not support the settings interface; DoLoad and DoSave
// both test for that before using the result.
TRef<IBassFileEncoderSettings> TBassFileEncoderSettingsConfigForm::Settings() const {
  return Supports<IBassFileEncoderSettings>(fObject);
}

// First gives every panel its start values, then overwrites only the panel of the stored format. A
// user who switches to another format thus finds stereo and 128 there instead of the first
// entries, mono and 32.
void TBassFileEncoderSettingsConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  cbMP3Mode->setCurrentIndex(1);
  cbOggMode->setCurrentIndex(1);
  cbOpusMode->setCurrentIndex(1);
  for (QComboBox* list : {cbMP3Bitrate, cbOggBitrate, cbOpusBitrate}) SelectBitrate(list, 128);
  cbWAVFormat->setCurrentIndex(0);
  TRef<IBassFileEncoderSettings> settings = Settings();
  if (!settings) return;
  const TEncoderStereoMode mode = settings->GetMode();
  const int32_t bitrate = settings->GetBitrate();
  const QString options = QString::fromStdString(settings->GetEncoderOptions());
  switch (settings->GetAudioFormat()) {
    case effMP3:
      rbMP3->setChecked(true);
      // A mode that is not in kMP3Modes matches nothing and leaves the list at the joint stereo
      // set above.
      for (size_t i = 0; i < kMP3Modes.size(); ++i)
        if (kMP3Modes[i] == mode) cbMP3Mode->setCurrentIndex(int(i));
      SelectBitrate(cbMP3Bitrate, bitrate);
      edMP3Options->setText(options);
      break;
    case effOggVorbis:
      rbOggVorbis->setChecked(true);
      // This list knows only mono and stereo, so each other mode, such as esmMSStereo, shows as
      // stereo.
      cbOggMode->setCurrentIndex(mode == esmMono ? 0 : 1);
      SelectBitrate(cbOggBitrate, bitrate);
      edOggOptions->setText(options);
      break;
    case effOpus:
      rbOpus->setChecked(true);
      cbOpusMode->setCurrentIndex(mode == esmMono ? 0 : 1);
      SelectBitrate(cbOpusBitrate, bitrate);
      edOpusOptions->setText(options);
      break;
    case effWAV16:
    case effWAV32:
      rbWAV->setChecked(true);
      cbWAVFormat->setCurrentIndex(settings->GetAudioFormat() == effWAV32 ? 1 : 0);
      break;
    // No button gets checked here, so none of the branches in DoSave runs unless the user picks a
    // format.
    default:
      break;
  }
}

// Writes straight into the settings object, and only from the panel whose button is checked;
// values entered in the other panels are dropped.
void TBassFileEncoderSettingsConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IBassFileEncoderSettings> settings = Settings();
  if (!settings) return;
  // One format's values: the format, the mode, the bit rate and the options.
  auto write = [&](TEncoderFileFormat iFormat, TEncoderStereoMode iMode, QComboBox* iBitrate, QLineEdit* iOptions) {
    settings->SetAudioFormat(iFormat);
    settings->SetMode(iMode);
    // The rate still stored serves as the fallback, so a text that is no number writes the same
    // rate again.
    settings->SetBitrate(ChosenBitrate(iBitrate, settings->GetBitrate()));
    settings->SetEncoderOptions(iOptions->text().toStdString());
  };
  if (rbMP3->isChecked()) {
    const int index = cbMP3Mode->currentIndex();
    // currentIndex is -1 when nothing is selected. The sign is tested before the cast, as -1 would
    // become a huge size_t; an index outside the table gives esmStereo.
    write(effMP3, index >= 0 && size_t(index) < kMP3Modes.size() ? kMP3Modes[size_t(index)] : esmStereo, cbMP3Bitrate,
          edMP3Options);
  } else if (rbOggVorbis->isChecked()) {
    write(effOggVorbis, cbOggMode->currentIndex() == 1 ? esmStereo : esmMono, cbOggBitrate, edOggOptions);
  } else if (rbOpus->isChecked()) {
    write(effOpus, cbOpusMode->currentIndex() == 1 ? esmStereo : esmMono, cbOpusBitrate, edOpusOptions);
  } else if (rbWAV->isChecked()) {
    settings->SetAudioFormat(cbWAVFormat->currentIndex() == 1 ? effWAV32 : effWAV16);
    // The WAV panel has no controls for these three values, so fixed ones replace what another
    // format left. After MP3 at 320 with options, the settings hold no options, stereo and 128.
    settings->SetEncoderOptions("");
    settings->SetMode(esmStereo);
    settings->SetBitrate(128);
  }
}

// The class is registered as an adapter under the IConfigFormAdapter interface, through which a
// dialog is looked up for a settings object.
void RegisterFileEncoderDialog(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TBassFileEncoderSettingsConfigForm>(), 0);
}

// Hands the registration function to the "BassAudio" module instead of calling it with a factory
// here.
void InstallFileEncoderDialog() { AddModuleRegistration("BassAudio", &RegisterFileEncoderDialog); }

}  // namespace tarvok::gui
