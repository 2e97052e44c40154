// TBasePlayerForm: the frameless panel that shows and drives one player: title and artist lines, a
// status line with the player's name, state word and time, the item's progress bar, a waveform
// panel, a row of skinned player buttons, a level-meter panel and a volume slider. A descendant
// names the panel's configuration section and the defaults of its sets in its constructor, and its
// skin sections in LoadSkin; the create step reads the settings over those defaults:
//
//   class TStudioPlayerForm : public TBasePlayerForm {
//    public:
//     TStudioPlayerForm(QWidget* iOwner, const TRef<IPlayerControl>& iPlayer, const TRef<IInstanceData>& iInstance)
//         : TBasePlayerForm(iOwner, iPlayer, iInstance) {
//       fConfigSection = "Player0_0";
//       fUsedButtons = TPlayerButtons::All();
//     }
//     void LoadSkin() override { LoadSkinSections({"Player", "PlaylistPlayer", fConfigSection}); }
//   };
//   auto* panel = MakeForm<TStudioPlayerForm>(parent, player, instance);
//   connect(panel, &TBasePlayerForm::OnAppearanceChanged, window, [=] { row->setFixedHeight(panel->OptimalHeight()); });
//
// GUI thread only. The panel reads its settings once and writes nothing back.
#pragma once

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QStaticText>
#include <QWidget>

#include <array>
#include <memory>
#include <string>

#include "classes/command_words.h"
#include "engine/player_state.h"
#include "gui/base/button_skin.h"
#include "gui/base/gui_types.h"
#include "gui/base/instance_form.h"
#include "gui/base/player_types.h"
#include "gui/base/png_store.h"

class QAction;
class QLabel;
class QMenu;
class QSlider;
class QTimer;

namespace tarvok {
class IPlayerControl;
class IPlaylist;
class IPlaylistItem;
}  // namespace tarvok

namespace tarvok::gui {

class TALGraphicButton;
class TPeakmeter;
class TPlayerDragPanel;
class TPlaylistDropTarget;
class TWaveformDisplay;

// The shared button images of one size.
struct TPlayerButtonImageLists {
  TPngImageList EnabledImages, DisabledImages;
};

namespace player_form_detail {
// How many image-list pairs the process built so far (one per button size).
int ButtonImageBuilds();
}  // namespace player_form_detail

class TBasePlayerForm : public TBaseInstanceForm {
  Q_OBJECT

 public:
  static constexpr int kStateCount = TEnum<TPlayerState>::kCount;
  static constexpr int kFontCategoryCount = TEnum<TPlayerFontCategory>::kCount;
  static constexpr int kButtonCount = TEnum<TPlayerButton>::kCount;

  TBasePlayerForm(QWidget* iOwner, const TRef<IPlayerControl>& iPlayerControl, const TRef<IInstanceData>& iInstance);
  ~TBasePlayerForm() override;

  // The create step: settings, colours, fonts, skins, parts, buttons, observation, first display.
  void AfterConstruction() override;
  // Ends the observations of the player and the remote controller.
  void BeforeDestruction() override;

  // The height the panel needs for its parts and fonts (the XML layout's height when one is in force).
  int OptimalHeight() const;

  void SetOptions(const TPlayerOptions& iValue);
  void SetProgressBarOptions(const TProgressBarOptions& iValue);
  void SetWaveformOptions(const TWaveformOptions& iValue);
  void SetPeakmeterOptions(const TPeakmeterOptions& iValue);
  // Replaces the standard arrangement by the layout file the skin names (a relative name is taken
  // from the "config" folder); a file that cannot be read or built is logged and changes nothing.
  void LoadXMLLayout();
  // Restores the fixed order of the parts: waveform, progress bar and button bar from top to bottom
  // at the bottom of the inner panel; the level meter left of the volume slider at the right edge.
  // Nothing while a layout file is in force.
  void ArrangeParts();
  // The display from the player's current state (texts, fonts, colours, buttons, volume); each
  // label and colour is set only when it changed.
  virtual void UpdateDisplay();
  // One step of the 100 ms timer: while something moves (PFL, a playing source, backtime display)
  // the colour, state word and time again, and the title when the source's dynamic title changed.
  void TimerTick();
  // What a left mouse press on a button does: the button's player command or option toggle.
  void ButtonClick(TPlayerButton iButton);
  // The volume slider and its hint at iDB.
  void ShowVolume(float iDB);
  // Whether a drag from iSource, a widget of this program, could be dropped here: a list source
  // other than the panel's own with playlist data whose first item the player can open.
  virtual bool CanDropFrom(QObject* iSource);
  // Drops iSource's playlist (LoadFromPlaylist) when CanDropFrom holds; iModifiers are the keys held
  // at the drop, which LoadFromPlaylist finds in fDropModifiers.
  void DropFrom(QObject* iSource, Qt::KeyboardModifiers iModifiers = Qt::NoModifier);
  // The popup menu's entries made fit for the player's item (enabled only with an item).
  void UpdatePopupMenu();

  // What the panel read and holds.
  const TRef<IPlayerControl>& PlayerControl() const { return fPlayerControl; }
  const std::string& ConfigSection() const { return fConfigSection; }
  const TPlayerOptions& Options() const { return fOptions; }
  const TProgressBarOptions& ProgressBarOptions() const { return fProgressBarOptions; }
  const TProgressBarColors& ProgressBarColors() const { return fProgressBarColors; }
  const TWaveformOptions& WaveformOptions() const { return fWaveformOptions; }
  const TPeakmeterOptions& PeakmeterOptions() const { return fPeakmeterOptions; }
  const TPlayerButtons& UsedButtons() const { return fUsedButtons; }
  TPlayerDisplayMode DisplayMode() const { return fDisplayMode; }
  TPlayerCommand ClickCommand() const { return fClickCommand; }
  const std::string& TimeFormatRemain() const { return fTimeFormatRemain; }
  const std::string& TimeFormatElapsed() const { return fTimeFormatElapsed; }
  const std::string& TimeFormatRamp() const { return fTimeFormatRamp; }
  const std::string& RampPrefix() const { return fRampPrefix; }
  const std::string& RampSeparator() const { return fRampSeparator; }
  const std::string& CustomLayoutFile() const { return fCustomLayoutFile; }
  TColor StateColor(TPlayerState iState) const { return fColors[iState]; }
  TColor BorderColor() const { return fBorderColor; }
  const TFont& Font(TPlayerFontCategory iCategory, TPlayerState iState) const { return fFonts[iCategory][iState]; }
  TALGraphicButton* Button(TPlayerButton iButton) const { return fButtons[iButton]; }
  const TALButtonSkin& ButtonSkin(TPlayerButton iButton) const { return fButtonSkin[iButton]; }
  const TPlayerButtonImageLists* ButtonImages() const { return fButtonImages; }
  int VolumeThumbLength() const { return fVolumeSliderThumbWidth; }

  // The designed parts.
  QWidget* MainPanel() const { return pnlMain; }
  QWidget* InnerPanel() const { return pnlInner; }
  QLabel* TitleLabel() const { return lblTitle; }
  QLabel* ArtistLabel() const { return lblArtist; }
  QWidget* StatusLine() const { return pbStatus; }
  QWidget* WaveformPanel() const { return pnlWaveform; }
  QWidget* ProgressBar() const { return pbProgressBar; }
  QWidget* ButtonBar() const { return pnlButtons; }
  QWidget* PeakmeterPanel() const { return pnlPeakmeter; }
  QSlider* VolumeSlider() const { return tbVolume; }
  QMenu* PopupMenu() const { return mnuPopup; }
  QLabel* NameLabel() const { return lblName; }
  QLabel* StateLabel() const { return lblState; }
  QLabel* TimeLabel() const { return lblTime; }
  TPeakmeter* Peakmeter() const { return fPeakmeter; }
  // Present only when the graphical cueing module is loaded.
  TWaveformDisplay* WaveformDisplay() const { return fWaveformDisplay; }
  TPlayerDragPanel* DragPanel() const { return fDragPanel; }
  TPlaylistDropTarget* DropTarget() const { return fDropTarget.get(); }
  QWidget* CueEditor() const { return fCueEditor.data(); }
  QTimer* DisplayTimer() const { return fTimer; }
  // Where the status line painted the time text; (-1,-1,-1,-1) without one.
  const QRect& TimeRect() const { return fTimeRect; }
  const TPlayerButtons& EnabledButtons() const { return fEnabledButtons; }
  const TPlayerButtons& ActiveButtons() const { return fActiveButtons; }
  // The panel colour in force.
  TColor PanelColor() const { return fPanelColor; }

 signals:
  // After any change that may alter the panel's height or look.
  void OnAppearanceChanged();

 protected:
  // The skin with the descendant's section list (through LoadSkinSections).
  virtual void LoadSkin() = 0;
  // Reads the skin over the sections, a later section overriding an earlier one; then raises
  // OnAppearanceChanged.
  void LoadSkinSections(const TSectionNames& iSections);

  virtual TColor GetBackgroundColor();
  virtual std::string GetStateText();
  virtual std::string GetTimeText();
  virtual std::string GetTitleText();
  // Gives a button the look of its skin as it paints.
  virtual void ButtonPaint(TALGraphicButton& iButton);
  virtual void UpdateActiveButtons();
  virtual void UpdateEnabledButtons();
  // Loads a playlist dropped on the panel; nothing here.
  virtual void LoadFromPlaylist(const TRef<IPlaylist>& iPlaylist) {}
  // Paints the status line (name, state word and time).
  virtual void PaintStatus(QWidget& iCanvas);
  // Paints the item's progress bar.
  virtual void PaintProgressBar(QWidget& iCanvas);
  // The display state: the player's state, psPFL while PFL is on, psNext when loaded and next.
  TPlayerState DisplayState();
  // The end the time display counts to: the item's display end, in hook mode the item's duration
  // lowered to its hook-out and hook-fade marks (marks at 0 or below are unset).
  double GetDisplayEnd(const TRef<IPlaylistItem>& iItem, bool iHookMode);
  // The position the waveform shows: the PFL source's while PFL is on, else the player's source's;
  // -1 without a source or when it cannot be cued.
  double GetWaveformPosition();
  // A left press on the waveform is the panel's too when the display neither edits nor navigates.
  void WaveformMouseDown(QMouseEvent& iEvent);

  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void resizeEvent(QResizeEvent* iEvent) override;
  void showEvent(QShowEvent* iEvent) override;
  void contextMenuEvent(QContextMenuEvent* iEvent) override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

  std::string fConfigSection;
  TPlayerOptions fOptions;
  TRef<IPlayerControl> fPlayerControl;
  TProgressBarOptions fProgressBarOptions{pboEnabled, pboRamp, pboSplit};
  TProgressBarColors fProgressBarColors;
  std::array<TColor, kStateCount> fColors{};
  std::array<std::array<TFont, kStateCount>, kFontCategoryCount> fFonts{};
  bool fFirstShow = true;
  std::string fCustomLayoutFile;
  bool fCustomLayout = false;
  int fCustomHeight = 0;
  TPlayerDisplayMode fDisplayMode = dmRemain;
  std::string fRampPrefix = "R ";
  std::string fRampSeparator = "/";
  std::string fTimeFormatRemain = "nn:ss", fTimeFormatElapsed = "nn:ss", fTimeFormatRamp = "ss";
  TPlayerButtons fUsedButtons;
  std::array<TALGraphicButton*, kButtonCount> fButtons{};
  const TPlayerButtonImageLists* fButtonImages = nullptr;
  std::array<TALButtonSkin, kButtonCount> fButtonSkin;
  TPlayerButtons fActiveButtons, fEnabledButtons;
  TPlayerCommand fClickCommand = pcNone;
  TWaveformOptions fWaveformOptions;
  TPeakmeterOptions fPeakmeterOptions{pmoVisible, pmoOverloadIndicator};
  TColor fBorderColor = 0x808080;
  // Skin sizes.
  int fButtonSize = 38, fProgressBarHeight = 26, fProgressBarMargin = 1, fWaveformHeight = 40, fWaveformMargin = 1;
  int fVolumeSliderWidth = 35, fVolumeSliderThumbWidth = 20;

  QWidget* pnlMain = nullptr;
  QWidget* pnlInner = nullptr;
  QLabel* lblTitle = nullptr;
  QLabel* lblArtist = nullptr;
  QWidget* pbStatus = nullptr;
  QWidget* pnlWaveform = nullptr;
  QWidget* pbProgressBar = nullptr;
  QWidget* pnlButtons = nullptr;
  QLabel* lblName = nullptr;
  QLabel* lblState = nullptr;
  QLabel* lblTime = nullptr;
  QWidget* pnlPeakmeter = nullptr;
  QSlider* tbVolume = nullptr;
  QMenu* mnuPopup = nullptr;
  QAction* fPFLAction = nullptr;
  QAction* fPropertiesAction = nullptr;

  bool fTimeClicked = false;
  QRect fTimeRect{QPoint(-1, -1), QPoint(-1, -1)};
  std::string fLastDynamicTitle;
  TPlayerDragPanel* fDragPanel = nullptr;
  std::unique_ptr<TPlaylistDropTarget> fDropTarget;
  QPointer<QWidget> fCueEditor;
  TPeakmeter* fPeakmeter = nullptr;
  TWaveformDisplay* fWaveformDisplay = nullptr;
  // The keys held at the drop being loaded.
  Qt::KeyboardModifiers fDropModifiers = Qt::NoModifier;

 private:
  void CreateParts();
  void ReadSettings();
  void CreateButtons();
  void ApplySkinSizes();
  void LayoutMain();
  void LayoutInner();
  void LayoutButtons();
  void SetPanelColor(TColor iColor);
  // The font of the status line's texts: PFL when loaded with PFL on, Next when loaded and next,
  // else the player state's.
  TPlayerState StatusFontState();
  void CreateDisplayParts();
  void InstallDropTarget();
  void OpenCueEditor();
  void CloseCueEditor();
  void TimeClick(bool iDouble);
  void PanelMouseDown(const QPoint& iGlobalPos, Qt::KeyboardModifiers iModifiers);
  void VolumeMoved(int iValue);
  void ApplyFonts(TPlayerState iState);
  // The label's height: its font's line height with its 1-pixel margins.
  int LineHeight(const QLabel* iLabel) const;

  friend class TPlayerPartWidget;
  TColor fPanelColor = -1;
  bool fArranging = false;
  QTimer* fTimer = nullptr;
  int fFontState = -1;
  int fStatusFontState = -1;
  std::array<QFont, kFontCategoryCount> fStatusFonts;
  // The status line's texts (name, state word, time), each laid out once per value and font.
  std::array<QStaticText, kFontCategoryCount> fStatusLayouts;
  std::array<QString, kFontCategoryCount> fStatusLayoutTexts;
  std::array<QFont, kFontCategoryCount> fStatusLayoutFonts;
  std::array<int, kFontCategoryCount> fStatusLayoutWidths{};
  // What the status line and the progress bar showed after the last tick: a tick repaints them only
  // when that changed.
  std::string fTickStatus;
  uint64_t fTickBar = 0;
  bool fTickBarValid = false;
  bool fShowingVolume = false;
  // A press that may start a drag of the item, at this global position.
  bool fDragPending = false;
  QPoint fDragStart;
  // The in-program drag in progress and whether it can be dropped here.
  QObject* fDragSource = nullptr;
  bool fDragSourceAccepted = false;
};

}  // namespace tarvok::gui
