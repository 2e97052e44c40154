// The standard pages of the item editor: General, Attributes, Audio File, Playback, Cue Editor,
// Container Content and Stream. The "CoreGUI" module registers them in that order
// (core_gui_registrations.h); the editor orders the tabs by class priority.
//
// Every page edits the editor's clone. Title, artist, tempo, pitch, amplification, icon, the action
// lists and a container's content go into the clone as they are edited, so the caption and the
// preview follow at once; the rest is written when the editor saves. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "gui/items/edit_item_page.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QToolButton;

namespace tarvok {
class IAutoCueEngine;
}  // namespace tarvok

namespace tarvok::gui {

class ICueEditor;
class TEditActionListForm;
class TEditAttributesForm;
class TTextPlaylistTreeView;

// "hh:nn:ss" of a duration in seconds, the seconds truncated; hours beyond a day keep counting.
std::string FormatItemDuration(double iSeconds);
// Seconds of "s", "m:s" or "h:m:s" with an optional fraction after "." or ","; empty text is 0.
// False for other text and for numbers beyond range.
bool TryParseItemDuration(const std::string& iText, double& oSeconds);

class TGeneralEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TGeneralEditPlaylistItemPageForm, ClassIDAttribute("General"),
                          ClassDescriptionAttribute("General"), ClassPriorityAttribute(0))
 public:
  TGeneralEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TGeneralEditPlaylistItemPageForm() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) override;
  void ItemChange(int32_t iDetails) override;

  // What the buttons do.
  void ColorSelectClick();
  void ColorClearClick();
  void IconSelectClick();
  void IconClearClick();
  // Leaving the duration box: a valid duration is shown again as "hh:nn:ss".
  void DurationExit();

  // The colour the panel shows; clNone for the parent background.
  TColor PanelColor() const { return fColor; }
  QLineEdit* TitleEdit() const { return edTitle; }
  QLineEdit* ArtistEdit() const { return edArtist; }
  QComboBox* TypeBox() const { return cbType; }
  QLineEdit* DurationEdit() const { return edDuration; }
  QLineEdit* EndingEdit() const { return edEnding; }
  QLineEdit* InternalIDEdit() const { return edInternalID; }
  QLineEdit* ExternalIDEdit() const { return edExternalID; }
  QPlainTextEdit* CommentEdit() const { return memComment; }
  QLabel* ColorPanel() const { return pnlColor; }
  QPushButton* ColorClearButton() const { return btnColorClear; }
  QLabel* IconPanel() const { return pnlIcon; }
  QPushButton* IconSelectButton() const { return btnIconSelect; }
  QPushButton* IconClearButton() const { return btnIconClear; }

 protected:
  void DoLoad() override;
  // Refuses (EMessage naming the field) a duration box that holds no duration, before anything is
  // written.
  void DoSave() override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void ShowColor(TColor iColor);
  void ShowIcon();

  std::string fOriginalDurationText;
  bool fLastShiftState = false;
  bool fLoading = false;
  TColor fColor = clNone;

  QLineEdit* edTitle = nullptr;
  QLineEdit* edArtist = nullptr;
  QComboBox* cbType = nullptr;
  QLineEdit* edDuration = nullptr;
  QLineEdit* edEnding = nullptr;
  QLineEdit* edInternalID = nullptr;
  QLineEdit* edExternalID = nullptr;
  QPlainTextEdit* memComment = nullptr;
  QLabel* pnlColor = nullptr;
  QPushButton* btnColorSelect = nullptr;
  QPushButton* btnColorClear = nullptr;
  QLabel* pnlIcon = nullptr;
  QPushButton* btnIconSelect = nullptr;
  QPushButton* btnIconClear = nullptr;
};

class TAttributesEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TAttributesEditPlaylistItemPageForm, ClassIDAttribute("Attributes"),
                          ClassDescriptionAttribute("Attributes"), ClassPriorityAttribute(2))
 public:
  TAttributesEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) override;
  TEditAttributesForm* AttributesEditor() const { return fEditAttributesForm; }

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  TEditAttributesForm* fEditAttributesForm = nullptr;
};

class TFileEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TFileEditPlaylistItemPageForm, ClassIDAttribute("File"),
                          ClassDescriptionAttribute("Audio File"), ClassPriorityAttribute(1))
 public:
  TFileEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) override;
  QLineEdit* FilenameEdit() const { return edFilename; }
  QLineEdit* BackupFilenameEdit() const { return edBackupFilename; }

 private:
  QLineEdit* edFilename = nullptr;
  QLineEdit* edBackupFilename = nullptr;
};

class TPlaybackEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TPlaybackEditPlaylistItemPageForm, ClassIDAttribute("Playback"),
                          ClassDescriptionAttribute("Playback"), ClassPriorityAttribute(2))
 public:
  TPlaybackEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TPlaybackEditPlaylistItemPageForm() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) override;
  void ItemChange(int32_t iDetails) override;

  // The amplification box left, and the arrows beside it.
  void AmplificationExit();
  void AmplificationUp();
  void AmplificationDown();
  void NormalizeClick();
  // Enables the fixed-time controls for the selected timing.
  void UpdateTimingControls();

  QListWidget* OptionsList() const { return clbOptions; }
  QGroupBox* SettingsGroup() const { return gbSettings; }
  QSpinBox* FadeBox() const { return seFade; }
  QLineEdit* AmplificationEdit() const { return edAmplification; }
  QSpinBox* TempoBox() const { return seTempo; }
  QSpinBox* PitchBox() const { return sePitch; }
  QPushButton* NormalizeButton() const { return btnNormalize; }
  QComboBox* TimingBox() const { return cbTiming; }
  QTimeEdit* FixTimePicker() const { return dtpFixTime; }
  QCheckBox* HourlyCheck() const { return cbHourly; }
  QLineEdit* TimeFrameEdit() const { return edTimeFrame; }
  TEditActionListForm* StartActionsEditor() const { return fStartActionsForm; }
  TEditActionListForm* StopActionsEditor() const { return fStopActionsForm; }

 protected:
  void DoLoad() override;
  void DoSave() override;
  void DoCancel() override;

 private:
  void ShowAmplification();
  void SetAmplification(float iValue);

  TRef<IAutoCueEngine> fAutoCueEngine;
  TEditActionListForm* fStartActionsForm = nullptr;
  TEditActionListForm* fStopActionsForm = nullptr;
  bool fLoading = false;

  QListWidget* clbOptions = nullptr;
  QGroupBox* gbSettings = nullptr;
  QSpinBox* seFade = nullptr;
  QLineEdit* edAmplification = nullptr;
  QToolButton* btnAmplificationUp = nullptr;
  QToolButton* btnAmplificationDown = nullptr;
  QSpinBox* seTempo = nullptr;
  QSpinBox* sePitch = nullptr;
  QPushButton* btnNormalize = nullptr;
  QComboBox* cbTiming = nullptr;
  QTimeEdit* dtpFixTime = nullptr;
  QCheckBox* cbHourly = nullptr;
  QLineEdit* edTimeFrame = nullptr;
  QGroupBox* gbStartActions = nullptr;
  QGroupBox* gbStopActions = nullptr;
};

class TCueEditorEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm,
                                           public IDefaultPlaybackEditPlaylistItemPage {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TCueEditorEditPlaylistItemPageForm, ClassIDAttribute("CueEditor"),
                          ClassDescriptionAttribute("Cue Editor"), ClassPriorityAttribute(100))
 public:
  TCueEditorEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;

  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) override;
  void SetSourceControl(const TRef<ISourceControl>& iValue) override;
  void ReleaseFile() override;

  // The cue editor's request for the preview source control: asks the editor for one when the page
  // has none (EMessage "WantSourceControl not set" without a handler), then the page's.
  TRef<ISourceControl> GetPFLSourceControl();
  // The hosted cue editor; null when no cue editor class is registered.
  ICueEditor* CueEditor() const { return fCueEditor; }

 protected:
  void DoLoad() override;
  void DoCancel() override;

 private:
  ICueEditor* fCueEditor = nullptr;
};

class TContainerEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TContainerEditPlaylistItemPageForm, ClassIDAttribute("Container"),
                          ClassDescriptionAttribute("Container Content"), ClassPriorityAttribute(1))
 public:
  TContainerEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) override;
  TTextPlaylistTreeView* ContentView() const { return fContainerContent; }

 protected:
  void DoLoad() override;
  void DoCancel() override;

 private:
  TTextPlaylistTreeView* fContainerContent = nullptr;
};

class TStreamEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TStreamEditPlaylistItemPageForm, ClassIDAttribute("Stream"),
                          ClassDescriptionAttribute("Stream"), ClassPriorityAttribute(1))
 public:
  TStreamEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) override;
  QLineEdit* URLEdit() const { return edURL; }

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  QLineEdit* edURL = nullptr;
};

}  // namespace tarvok::gui
