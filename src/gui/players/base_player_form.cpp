// The player panel's structure: its parts, its settings and skin, its options and its height.
#include "gui/players/base_player_form.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QResizeEvent>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "classes/remote_controller.h"
#include "engine/player_control.h"
#include "gui/base/gui_tools.h"
#include "gui/base/peakmeter.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/progress_bar.h"
#include "gui/base/skinned_button.h"
#include "gui/players/player_drag_panel.h"
#include "gui/waveform/waveform_display.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "processing/peak_data.h"
#include "playlist/playlist_item.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// A part that its panel paints.
class TPlayerPaintBox : public QWidget {
 public:
  TPlayerPaintBox(QWidget* iParent, std::function<void(QWidget&)> iPaint) : QWidget(iParent), fPaint(std::move(iPaint)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (fPaint) fPaint(*this);
  }

 private:
  std::function<void(QWidget&)> fPaint;
};

// The volume slider's look: its thumb as long as the skin says.
class TVolumeSliderStyle : public QProxyStyle {
 public:
  // Keeps the address of the length, not its value, so a length read later by LoadSkinSections
  // counts from the next query on.
  explicit TVolumeSliderStyle(const int* iThumbLength) : fThumbLength(iThumbLength) {}
  int pixelMetric(PixelMetric iMetric, const QStyleOption* iOption, const QWidget* iWidget) const override {
    // A skin may give a narrow slider: with a width of 10 and no thumb length of its own, the
    // fallback in LoadSkinSections is -5, which becomes 1 here.
    if (iMetric == PM_SliderLength) return std::max(1, *fThumbLength);
    return QProxyStyle::pixelMetric(iMetric, iOption, iWidget);
  }

 private:
  const int* fThumbLength;
};

// The button images of each size, shared by every panel of that size; freed as the application
// object goes (its pixmaps cannot outlive it).
std::map<int, std::unique_ptr<TPlayerButtonImageLists>>* gButtonImages = nullptr;
// Counts the sizes actually built, not the requests that an existing entry answers.
int gButtonImageBuilds = 0;

void FreeButtonImages() {
  delete gButtonImages;
  // The null pointer makes SharedButtonImages build a new map, and register this routine again,
  // should another application object be created later.
  gButtonImages = nullptr;
}

// An image list of the button pictures; a picture that does not load is logged once per name and
// stands as a blank, so the glyph indexes stay those of the buttons.
TPngImageList ButtonImageList(int iSize, bool iDisabled) {
  // The set outlives the call, so the enabled and disabled lists and all sizes share it, and a
  // missing picture gives one log line in total.
  static std::set<std::string> logged;
  TPngImageList list;
  list.Size = iSize;
  for (int b = 0; b < TEnum<TPlayerButton>::kCount; ++b) {
    const std::string name = "button_" + GetPlayerButtonKey(static_cast<TPlayerButton>(b));
    try {
      AddPngToImageList(list, PNGStore()->GetPNG(name, iSize, iDisabled, iDisabled));
    } catch (const EMessage& e) {
      if (logged.insert(name).second) SystemLog(lcError, e.what());
      QPixmap blank(iSize, iSize);
      blank.fill(Qt::transparent);
      // The blank must be appended: one image per button keeps position b the picture of button b,
      // which CreateButtons relies on for GlyphIndex.
      list.Images.push_back(blank);
    }
  }
  return list;
}

// Gives null for a size below 1 or without an application object. The map keeps ownership, so
// callers must not delete the result; the address stays valid while other sizes are added, as each
// entry is its own allocation.
const TPlayerButtonImageLists* SharedButtonImages(int iSize) {
  if (iSize < 1 || QCoreApplication::instance() == nullptr) return nullptr;
  if (gButtonImages == nullptr) {
    gButtonImages = new std::map<int, std::unique_ptr<TPlayerButtonImageLists>>();
    qAddPostRoutine(FreeButtonImages);
  }
  // The lookup creates an empty entry for a new size. It is filled only after both lists are
  // complete, so if building throws, the next call finds it empty and tries again.
  std::unique_ptr<TPlayerButtonImageLists>& entry = (*gButtonImages)[iSize];
  if (!entry) {
    auto lists = std::make_unique<TPlayerButtonImageLists>();
    lists->EnabledImages = ButtonImageList(iSize, false);
    lists->DisabledImages = ButtonImageList(iSize, true);
    entry = std::move(lists);
    ++gButtonImageBuilds;
  }
  return entry.get();
}

TRef<IConfiguration> PlayerPanelConfig(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (!instance) throw EMessage("The player panel needs the instance's configuration");
  return instance->GetConfig();
}

constexpr TPlayerButton kLeftButtons[] = {btnPFL, btnLoop, btnHook};
// Listed as they stand from left to right. LayoutButtons walks this array backwards from the right
// edge, so the last one listed is the outermost.
constexpr TPlayerButton kRightButtons[] = {btnClose, btnReset, btnStop, btnFadeOut, btnPause, btnStart};

}  // namespace

namespace player_form_detail {
int ButtonImageBuilds() { return gButtonImageBuilds; }
}  // namespace player_form_detail

// Only the bare widgets are made here. Settings, skin, buttons and observing follow in
// AfterConstruction, which must run before the panel is of use.
TBasePlayerForm::TBasePlayerForm(QWidget* iOwner, const TRef<IPlayerControl>& iPlayerControl,
                                 const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance), fPlayerControl(iPlayerControl) {
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  CreateParts();
}

TBasePlayerForm::~TBasePlayerForm() = default;

// Builds the widget tree that the layout methods assume: pnlInner holds the text lines, status,
// waveform, progress bar and buttons, while the peak meter and the volume slider sit beside it in
// pnlMain. Qt parents own the parts, so nothing here is deleted by hand.
void TBasePlayerForm::CreateParts() {
  setAutoFillBackground(true);
  pnlMain = new QWidget(this);
  pnlMain->setAutoFillBackground(true);
  pnlInner = new QWidget(pnlMain);
  lblTitle = new QLabel(pnlInner);
  lblArtist = new QLabel(pnlInner);
  for (QLabel* line : {lblTitle, lblArtist}) {
    // Titles and artists are shown as they are; with Qt's automatic format a text that looks like
    // HTML would be rendered as markup.
    line->setTextFormat(Qt::PlainText);
    line->setAttribute(Qt::WA_TranslucentBackground);
  }
  pbStatus = new TPlayerPaintBox(pnlInner, [this](QWidget& c) { PaintStatus(c); });
  pnlWaveform = new QWidget(pnlInner);
  pbProgressBar = new TPlayerPaintBox(pnlInner, [this](QWidget& c) { PaintProgressBar(c); });
  pnlButtons = new QWidget(pnlInner);
  lblName = new QLabel(pnlButtons);
  lblState = new QLabel(pnlButtons);
  lblTime = new QLabel(pnlButtons);
  for (QLabel* hidden : {lblName, lblState, lblTime}) hidden->hide();
  pnlPeakmeter = new QWidget(pnlMain);
  tbVolume = new QSlider(Qt::Vertical, pnlMain);
  tbVolume->setRange(0, 100);
  tbVolume->setTickPosition(QSlider::TicksLeft);
  tbVolume->setTickInterval(6);
  tbVolume->setFocusPolicy(Qt::NoFocus);
  auto* style = new TVolumeSliderStyle(&fVolumeSliderThumbWidth);
  // QWidget::setStyle takes no ownership, so the slider is made the parent that frees the style.
  style->setParent(tbVolume);
  tbVolume->setStyle(style);
  mnuPopup = new QMenu(this);
  mnuPopup->addAction(Tr("PFL"));
  mnuPopup->addSeparator();
  mnuPopup->addSeparator();
  mnuPopup->addAction(Tr("Properties"));
}

// The order matters. The settings come first, as they decide which parts show. The built-in
// colours and fonts are set before the skin, because LoadSkinSections hands the current values to
// its reads. The waveform display must exist by then to get its skin, and the buttons come after
// the skin because their images depend on fButtonSize.
void TBasePlayerForm::AfterConstruction() {
  TBaseInstanceForm::AfterConstruction();
  ReadSettings();
  fProgressBarColors = TProgressBarColors{};
  const TColor face = ButtonFaceColor();
  fProgressBarColors.Idle = face;
  fProgressBarColors.Border = 0;
  fProgressBarColors.IdleBorder = 0x808080;
  fProgressBarColors.Elapsed = 0x808080;
  fProgressBarColors.Remain = 0x00FF00;
  fProgressBarColors.Outro = 0x008000;
  fProgressBarColors.Ramp1 = 0x0000FF;
  fProgressBarColors.Ramp2 = 0x0066FF;
  fProgressBarColors.Ramp3 = 0x00FFFF;
  fProgressBarColors.ElapsedRamp = 0x808080;

  const TColor playerColor = fPlayerControl ? fPlayerControl->GetColor() : 0;
  // States in which nothing is running take the button face colour, running ones the player's own
  // colour, and a state named in neither group gets 0. The skin can replace each of them.
  for (int s = 0; s < kStateCount; ++s) {
    switch (static_cast<TPlayerState>(s)) {
      case psEmpty: case psLoading: case psLoaded: case psError: case psPaused: case psStopped: case psFlashEOF:
      case psNext:
        fColors[s] = face;
        break;
      case psPlaying: case psFading: case psEOF: case psPFL:
        fColors[s] = playerColor;
        break;
      default:
        fColors[s] = 0;
    }
    fFonts[pfcName][s] = TFont{"Arial", 48, 0, 0};
    fFonts[pfcTime][s] = TFont{"Arial", 32, 0, 0};
    fFonts[pfcTitle][s] = TFont{"Arial", 12, fsBold, 0};
    fFonts[pfcArtist][s] = TFont{"Arial", 12, fsBold, 0};
    fFonts[pfcState][s] = TFont{"Arial Narrow", 20, 0, 0};
  }
  // The waveform display comes with the graphical cueing module; without it the panel stays hidden.
  pnlWaveform->hide();
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  if (tarvok && FindModule<IGraphicalCueingModule>(tarvok, false)) {
    fWaveformDisplay = new TWaveformDisplay(pnlWaveform, fInstance);
    auto* fill = new QVBoxLayout(pnlWaveform);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(fWaveformDisplay);
    fWaveformDisplay->setObjectName("WaveformDisplay");
    fWaveformDisplay->SetOptions(fWaveformOptions);
    fWaveformDisplay->OnGetPosition = [this](TWaveformDisplay&) { return GetWaveformPosition(); };
    fWaveformDisplay->OnMouseDown = [this](TWaveformDisplay&, QMouseEvent& iEvent) { WaveformMouseDown(iEvent); };
    pnlWaveform->setVisible(fWaveformOptions.Contains(woVisible));
  }
  pnlPeakmeter->setVisible(fPeakmeterOptions.Contains(pmoVisible));

  LoadSkin();
  // A hidden button panel also gives up its row: OptimalHeight and LayoutInner both leave it out.
  if (fUsedButtons.Empty()) pnlButtons->hide();
  CreateButtons();
  pbProgressBar->setVisible(fProgressBarOptions.Contains(pboEnabled));
  CreateDisplayParts();
  // The file name can come from the skin, so this can only be decided after LoadSkin, and the
  // parts the layout places must exist already.
  if (!fCustomLayoutFile.empty()) LoadXMLLayout();

  // Observing starts once the parts exist, so that no message is handled by a half-built panel.
  // BeforeDestruction ends the same two observations.
  if (fPlayerControl) fMessageQueue->BeginObserve(fPlayerControl.Get());
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    if (TRef<IRemoteController> remotes = instance->GetRemoteController()) fMessageQueue->BeginObserve(remotes.Get());
  // SetOptions has no early return for an unchanged value, unlike the other option setters, so
  // this call applies the options ReadSettings put straight into the field.
  SetOptions(fOptions);
  UpdateDisplay();
}

void TBasePlayerForm::BeforeDestruction() {
  // The observations end before the base class tears down, while the queue, the player and the
  // instance can still be reached.
  if (fMessageQueue) {
    if (fPlayerControl) fMessageQueue->EndObserve(fPlayerControl.Get());
    if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
      if (TRef<IRemoteController> remotes = instance->GetRemoteController()) fMessageQueue->EndObserve(remotes.Get());
  }
  TBaseInstanceForm::BeforeDestruction();
}

void TBasePlayerForm::ReadSettings() {
  const TRef<IConfiguration> store = PlayerPanelConfig(fInstance);
  IConfiguration& config = *store;
  fOptions = TEnumSet<TPlayerOptions>::FromConfig(store, ccGUI, fConfigSection, "", "", fOptions);
  fProgressBarOptions =
      TEnumSet<TProgressBarOptions>::FromConfig(store, ccGUI, fConfigSection, "ProgressBar", "", fProgressBarOptions);
  fWaveformOptions = TEnumSet<TWaveformOptions>::FromConfig(store, ccGUI, fConfigSection, "Waveform", "", fWaveformOptions);
  fUsedButtons = TEnumSet<TPlayerButtons>::FromConfig(store, ccGUI, fConfigSection, "Show", "Button", fUsedButtons);
  fPeakmeterOptions =
      TEnumSet<TPeakmeterOptions>::FromConfig(store, ccGUI, fConfigSection, "Peakmeter", "", fPeakmeterOptions);
  fDisplayMode = TEnum<TPlayerDisplayMode>::FromKey(config.ReadString(ccGUI, fConfigSection, "DisplayMode", ""), dmRemain);
  fTimeFormatRemain = config.ReadString(ccGUI, fConfigSection, "TimeFormatRemain", "nn:ss");
  fTimeFormatElapsed = config.ReadString(ccGUI, fConfigSection, "TimeFormatElapsed", "nn:ss");
  fTimeFormatRamp = config.ReadString(ccGUI, fConfigSection, "TimeFormatRamp", "ss");
  fClickCommand = TEnum<TPlayerCommand>::FromKey(config.ReadString(ccGUI, fConfigSection, "ClickCommand", ""), pcNone);
  // The separator is read from the "General" section, so it is shared by the panels, whereas the
  // settings above belong to this panel's fConfigSection.
  fRampSeparator = config.ReadString(ccGUI, "General", "RampSeparator", "/");
}

// Most reads get the field's current value as their fallback, so a key absent from iSections
// leaves the earlier value standing. The sizes are applied only after all reads, and the signal
// goes out last, when the panel already has its new look.
void TBasePlayerForm::LoadSkinSections(const TSectionNames& iSections) {
  IConfiguration& config = *PlayerPanelConfig(fInstance);
  for (int s = 0; s < kStateCount; ++s)
    fColors[s] = config.ReadColorEx(ccSkin, iSections, TEnum<TPlayerState>::ToKey(static_cast<TPlayerState>(s)) + "Color",
                                    fColors[s]);
  for (int b = 0; b < kButtonCount; ++b) {
    // The general "Button" skin is loaded first and the button's own one on top of it, so a skin
    // needs to name only what differs for a single button.
    fButtonSkin[b].LoadSkin(config, ccSkin, "Button", iSections);
    fButtonSkin[b].LoadSkin(config, ccSkin, TEnum<TPlayerButton>::ToKey(static_cast<TPlayerButton>(b)) + "Button",
                            iSections);
  }
  fProgressBarColors = LoadProgressBarColorsFromSections(config, ccSkin, iSections, fProgressBarColors);
  fBorderColor = config.ReadColorEx(ccSkin, iSections, "BorderColor", fBorderColor);
  fRampPrefix = config.ReadStringEx(ccSkin, iSections, "RampPrefix", fRampPrefix);
  for (int c = 0; c < kFontCategoryCount; ++c) {
    const std::string category = TEnum<TPlayerFontCategory>::ToKey(static_cast<TPlayerFontCategory>(c));
    for (int s = 0; s < kStateCount; ++s) {
      // The font of the category goes into every state first, then the key with the state's name
      // in front may change it for that state alone.
      config.ReadFontEx(ccSkin, iSections, category, fFonts[c][s]);
      config.ReadFontEx(ccSkin, iSections, TEnum<TPlayerState>::ToKey(static_cast<TPlayerState>(s)) + category,
                        fFonts[c][s]);
    }
  }
  fButtonSize = config.ReadIntegerEx(ccSkin, iSections, "ButtonSize", fButtonSize);
  fProgressBarHeight = config.ReadIntegerEx(ccSkin, iSections, "ProgressBarHeight", fProgressBarHeight);
  fProgressBarMargin = config.ReadIntegerEx(ccSkin, iSections, "ProgressBarMargin", fProgressBarMargin);
  fWaveformHeight = config.ReadIntegerEx(ccSkin, iSections, "WaveformHeight", fWaveformHeight);
  fWaveformMargin = config.ReadIntegerEx(ccSkin, iSections, "WaveformMargin", fWaveformMargin);
  // The display is null when the graphical cueing module was not found.
  if (fWaveformDisplay != nullptr) {
    fWaveformDisplay->Skin().LoadSkin(config, ccSkin, "Waveform", iSections);
    fWaveformDisplay->UpdateLayout();
  }
  fVolumeSliderWidth = config.ReadIntegerEx(ccSkin, iSections, "VolumeSliderWidth", fVolumeSliderWidth);
  // The fallback comes from the slider width read just above, not from the old thumb length, so
  // these two reads must keep their order: a width of 40 gives a thumb of 25.
  fVolumeSliderThumbWidth = config.ReadIntegerEx(ccSkin, iSections, "VolumeSliderThumbWidth", fVolumeSliderWidth - 15);
  fCustomLayoutFile = config.ReadStringEx(ccSkin, iSections, "XMLLayout", fCustomLayoutFile);
  // States are numbered from 0, so -1 matches none of them and no state's fonts count as current
  // after a skin change.
  fFontState = fStatusFontState = -1;
  ApplySkinSizes();
  emit OnAppearanceChanged();
}

void TBasePlayerForm::ApplySkinSizes() {
  QPalette palette = this->palette();
  // pnlMain covers the form except for the one-pixel rim LayoutMain leaves, so the form's window
  // colour is what shows as the border.
  palette.setColor(QPalette::Window, SkinColor(fBorderColor));
  setPalette(palette);
  tbVolume->setFixedWidth(std::max(0, fVolumeSliderWidth));
  // The slider asks its style for the thumb length when it lays out again.
  tbVolume->setStyle(tbVolume->style());
  LayoutMain();
}

// May be called again: the images are fetched anew for the present fButtonSize, buttons already
// made are kept, and only missing ones among fUsedButtons are added.
void TBasePlayerForm::CreateButtons() {
  // The picture fills four fifths of the button: a size of 30 gives 24, and 32 gives 25.6, rounded
  // to 26. A size that rounds below 1 gives null, which ButtonPaint allows for.
  fButtonImages = SharedButtonImages(static_cast<int>(std::lround(fButtonSize * 0.8)));
  for (int b = 0; b < kButtonCount; ++b) {
    const auto button = static_cast<TPlayerButton>(b);
    if (!fUsedButtons.Contains(button) || fButtons[b] != nullptr) continue;
    auto* control = new TALGraphicButton(pnlButtons);
    // The tag leads ButtonPaint back from the control to its skin and its active state.
    control->setProperty("tag", b);
    control->GlyphIndex = b;
    control->setToolTip(QString::fromStdString(TEnum<TPlayerButton>::ToKey(button)));
    control->setObjectName(QString::fromStdString("btn" + TEnum<TPlayerButton>::ToKey(button)));
    control->SetOnBeforePaint([this](TALGraphicButton& iButton) { ButtonPaint(iButton); });
    fButtons[b] = control;
  }
  LayoutButtons();
}

void TBasePlayerForm::ButtonPaint(TALGraphicButton& iButton) {
  const int b = iButton.property("tag").toInt();
  if (b < 0 || b >= kButtonCount) return;
  const TPngImageList* enabled = fButtonImages ? &fButtonImages->EnabledImages : nullptr;
  const TPngImageList* disabled = fButtonImages ? &fButtonImages->DisabledImages : nullptr;
  // The disabled list is passed before the enabled one; both are null when there are no shared
  // images.
  fButtonSkin[b].HandleButton(iButton, fActiveButtons.Contains(static_cast<TPlayerButton>(b)), disabled, enabled);
}

// ---- options -----------------------------------------------------------------------------------------

void TBasePlayerForm::SetOptions(const TPlayerOptions& iValue) {
  fOptions = iValue;
  const bool transparent = fOptions.Contains(poTransparentButtons);
  for (TALGraphicButton* button : fButtons)
    if (button != nullptr) {
      button->Transparent = transparent;
      button->update();
    }
  // With a custom layout the slider's visibility is left as it is.
  if (!fCustomLayout) tbVolume->setVisible(fOptions.Contains(poVolumeSlider));
  LayoutMain();
}

void TBasePlayerForm::SetProgressBarOptions(const TProgressBarOptions& iValue) {
  if (iValue == fProgressBarOptions) return;
  fProgressBarOptions = iValue;
  // isHidden tells whether the part itself was hidden. isVisible would also be false while the
  // form is not shown, and a change made then would go unnoticed.
  const bool wasVisible = !pbProgressBar->isHidden();
  pbProgressBar->setVisible(fProgressBarOptions.Contains(pboEnabled));
  // Showing or hiding the bar changes the room left for the other parts, so they are placed again;
  // a mere change of its look needs only a repaint.
  if (wasVisible != !pbProgressBar->isHidden()) ArrangeParts();
  pbProgressBar->update();
  emit OnAppearanceChanged();
}

void TBasePlayerForm::SetWaveformOptions(const TWaveformOptions& iValue) {
  // Without a waveform display the set is kept for the menus; its panel stays hidden.
  if (fWaveformDisplay == nullptr) {
    // No signal is sent on this path, as nothing on the panel changes.
    fWaveformOptions = iValue;
    return;
  }
  if (iValue == fWaveformOptions) return;
  fWaveformOptions = iValue;
  fWaveformDisplay->SetOptions(fWaveformOptions);
  const bool wasVisible = !pnlWaveform->isHidden();
  pnlWaveform->setVisible(fWaveformOptions.Contains(woVisible));
  if (wasVisible != !pnlWaveform->isHidden()) ArrangeParts();
  UpdateDisplay();
  emit OnAppearanceChanged();
}

void TBasePlayerForm::SetPeakmeterOptions(const TPeakmeterOptions& iValue) {
  if (iValue == fPeakmeterOptions) return;
  fPeakmeterOptions = iValue;
  const bool wasVisible = !pnlPeakmeter->isHidden();
  pnlPeakmeter->setVisible(fPeakmeterOptions.Contains(pmoVisible));
  // The peak meter may not exist yet, in which case only the stored set and the panel's visibility
  // change.
  if (fPeakmeter != nullptr) fPeakmeter->SetOptions(fPeakmeterOptions);
  if (wasVisible != !pnlPeakmeter->isHidden()) ArrangeParts();
  pnlPeakmeter->update();
  emit OnAppearanceChanged();
}

void TBasePlayerForm::ArrangeParts() {
  // A custom layout has its own parents and places for the parts, which must not be undone here.
  if (fCustomLayout) return;
  for (QWidget* part : {pnlWaveform, pbProgressBar, pnlButtons})
    if (part->parentWidget() != pnlInner) part->setParent(pnlInner);
  for (QWidget* part : {pnlPeakmeter, static_cast<QWidget*>(tbVolume)})
    if (part->parentWidget() != pnlMain) part->setParent(pnlMain);
  LayoutMain();
}

// ---- geometry ---------------------------------------------------------------------------------------

int TBasePlayerForm::LineHeight(const QLabel* iLabel) const { return QFontMetrics(iLabel->font()).height() + 2; }

// The exact counterpart of LayoutMain and LayoutInner: every margin there must be counted here
// too. With text lines of 17, a progress bar of 10 with margin 2, no waveform, buttons of 30 and a
// largest font of 64, the sum is 2 + 34 + 13 + 31 + 1 + 2 + 64 = 147, and LayoutInner then leaves
// pbStatus 66 pixels, the font plus 2.
int TBasePlayerForm::OptimalHeight() const {
  if (fCustomLayout) return fCustomHeight;
  int height = 2 + LineHeight(lblTitle) + LineHeight(lblArtist);
  if (!pbProgressBar->isHidden()) height += fProgressBarHeight + fProgressBarMargin + 1;
  if (!pnlWaveform->isHidden()) height += fWaveformHeight + fWaveformMargin + 1;
  if (!pnlButtons->isHidden()) height += fButtonSize + 1;
  height += 1;  // the status line's bottom margin
  // The largest font over all states counts, not that of the current one, so the height does not
  // jump when the player changes state.
  int font = 0;
  for (TPlayerFontCategory c : {pfcName, pfcState, pfcTime})
    for (int s = 0; s < kStateCount; ++s) font = std::max(font, FontPixelHeight(fFonts[c][s].Size));
  return height + 2 + font;
}

void TBasePlayerForm::resizeEvent(QResizeEvent* iEvent) {
  TBaseInstanceForm::resizeEvent(iEvent);
  LayoutMain();
}

void TBasePlayerForm::LayoutMain() {
  // The rim of one pixel on each side is the border, and it is kept under a custom layout too; the
  // rest of the method is for the standard layout only.
  pnlMain->setGeometry(rect().adjusted(1, 1, -1, -1));
  if (fCustomLayout) return;
  const int h = pnlMain->height();
  // The free right edge moves left as the parts take their share: the slider is outermost, then
  // the peak meter, and pnlInner gets what remains.
  int right = pnlMain->width();
  if (!tbVolume->isHidden()) {
    const int w = std::max(0, fVolumeSliderWidth);
    tbVolume->setGeometry(right - w, 0, w, h);
    right -= w;
  }
  if (!pnlPeakmeter->isHidden()) {
    // 26 pixels with 3 on either side make the 32 taken off below. With a free edge at 260 the
    // meter spans 231 to 257 and pnlInner is 228 wide.
    pnlPeakmeter->setGeometry(right - 3 - 26, 3, 26, std::max(0, h - 6));
    right -= 32;
  }
  pnlInner->setGeometry(0, 0, std::max(0, right), h);
  LayoutInner();
}

void TBasePlayerForm::LayoutInner() {
  const int w = pnlInner->width();
  int top = 0;
  // Only the order of the two labels changes; each keeps its own text and font.
  QLabel* first = fOptions.Contains(poSwapArtistTitle) ? lblArtist : lblTitle;
  QLabel* second = first == lblTitle ? lblArtist : lblTitle;
  for (QLabel* line : {first, second}) {
    const int lh = LineHeight(line) - 2;
    line->setGeometry(0, top + 1, w, lh);
    top += lh + 2;
  }
  // From here the parts are stacked upwards from the bottom edge: buttons, progress bar, waveform.
  // Each visible one takes its height, its margin and one pixel, and a hidden one takes nothing.
  int bottom = pnlInner->height();
  if (!pnlButtons->isHidden()) {
    bottom -= 1 + fButtonSize;
    pnlButtons->setGeometry(1, bottom, std::max(0, w - 2), std::max(0, fButtonSize));
  }
  if (!pbProgressBar->isHidden()) {
    bottom -= 1 + fProgressBarHeight;
    pbProgressBar->setGeometry(1, bottom, std::max(0, w - 2), std::max(0, fProgressBarHeight));
    bottom -= fProgressBarMargin;
  }
  if (!pnlWaveform->isHidden()) {
    bottom -= 1 + fWaveformHeight;
    pnlWaveform->setGeometry(1, bottom, std::max(0, w - 2), std::max(0, fWaveformHeight));
    bottom -= fWaveformMargin;
  }
  // The status line gets what is left between the text lines and the stacked parts. In a panel
  // that is too low the height is held at 0 instead of going negative.
  pbStatus->setGeometry(1, top, std::max(0, w - 2), std::max(0, bottom - 1 - top));
  LayoutButtons();
}

void TBasePlayerForm::LayoutButtons() {
  // The buttons are squares as high as their panel, so they follow a panel height other than
  // fButtonSize, which serves only while the panel has no height.
  const int size = pnlButtons->height() > 0 ? pnlButtons->height() : fButtonSize;
  int x = 0;
  for (TPlayerButton b : kLeftButtons)
    if (fButtons[b] != nullptr) {
      fButtons[b]->setGeometry(x, 0, size, size);
      x += size;
    }
  x = pnlButtons->width();
  // x moves only for buttons that exist, so an unused one leaves no gap. In a panel 300 wide with
  // buttons of 30, btnStart stands at 270 and btnPause at 240; without btnPause, btnFadeOut moves
  // to 240.
  for (auto it = std::rbegin(kRightButtons); it != std::rend(kRightButtons); ++it)
    if (fButtons[*it] != nullptr) {
      x -= size;
      fButtons[*it]->setGeometry(x, 0, size, size);
    }
}

}  // namespace tarvok::gui
