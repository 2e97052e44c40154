// The progress panel of the playout window.
#include "gui/playout/progress_panel.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <exception>

#include "classes/configuration.h"
#include "classes/interface_list.h"
#include "engine/player_control.h"
#include "gui/base/progress_bar.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// TColor keeps red in the lowest byte and blue in the third, the reverse of the usual RRGGBB
// notation: 0x0066FF is red 255, green 102, blue 0, an orange.
TColor ToTColor(const QColor& iColor) { return iColor.red() | (iColor.green() << 8) | (iColor.blue() << 16); }
QColor PanelQColor(TColor iColor) { return QColor(iColor & 0xFF, (iColor >> 8) & 0xFF, (iColor >> 16) & 0xFF); }

TRef<IConfiguration> ConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// The player on air that started last, or null.
TRef<IPlayerControl> FirstActivePlayer(IEngine& iEngine) {
  TRef<IInterfaceList> players = iEngine.GetActivePlayers();
  if (!players) return nullptr;
  TRef<IPlayerControl> found;
  // The lock spans the count and the reads, so the index stays valid while players come and go.
  // The first entry that supports IPlayerControl ends the search, and the reference keeps it alive
  // after Unlock.
  players->Lock();
  for (int i = 0; i < players->GetCount() && !found; ++i) found = Supports<IPlayerControl>(players->Get(i));
  players->Unlock();
  return found;
}

}  // namespace

TProgressPanel::TProgressPanel(QWidget* iOwner, const TRef<IEngine>& iEngine, const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner), fEngine(iEngine), fInstance(iInstance) {
  setObjectName(QStringLiteral("ProgressPanel"));
  // Tells Qt not to clear the background first, so paintEvent has to cover the whole rectangle
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  fColors.Idle = ToTColor(palette().color(QPalette::Button));
  fColors.Border = 0x000000;
  fColors.IdleBorder = fColors.Elapsed = fColors.ElapsedRamp = 0x808080;
  fColors.Remain = 0x00FF00;
  fColors.Outro = 0x008000;
  fColors.Ramp1 = 0x0000FF;
  fColors.Ramp2 = 0x0066FF;
  fColors.Ramp3 = 0x00FFFF;
  int interval = 100;
  // Set before the configuration is read because it is also passed as the default: a missing key
  // keeps the member's state from here.
  fOptions = TProgressBarOptions{pboRamp, pboSplit};
  if (TRef<IConfiguration> config = ConfigOf(fInstance)) {
    interval = config->ReadInteger(ccGUI, "ProgressBar", "UpdateInterval", 100);
    fOptions = TEnumSet<TProgressBarOptions>::FromConfig(config, ccGUI, "ProgressBar", "", "", fOptions);
  }
  setFixedHeight(32);
  // Has to follow the colour assignments above, which serve as defaults for colours the skin does
  // not give.
  LoadSkin({"ProgressBar"});
  fTimer = new QTimer(this);
  fTimer->setTimerType(Qt::PreciseTimer);
  connect(fTimer, &QTimer::timeout, this, [this] { Tick(); });
  // Raises a configured 0 or negative value to 1 ms; a zero-interval QTimer would fire on every
  // pass of the event loop.
  fTimer->start(std::max(1, interval));
}

TProgressPanel::~TProgressPanel() {
  fTimer->stop();
  fEngine = nullptr;
}

void TProgressPanel::LoadSkin(const std::vector<std::string>& iSections) {
  if (TRef<IConfiguration> config = ConfigOf(fInstance))
    fColors = LoadProgressBarColorsFromSections(*config, ccSkin, iSections, fColors);
}

int TProgressPanel::Interval() const { return fTimer->interval(); }

void TProgressPanel::Tick() {
  // The timer keeps running while the panel is hidden, because this test is what brings it back
  // when a player starts.
  if (fOptions.Contains(pboAutoHide)) {
    const bool active = fEngine && FirstActivePlayer(*fEngine);
    if (active != isVisible()) setVisible(active);
  }
  // Only schedules a repaint; the player is looked up afresh in paintEvent and may be gone by
  // then.
  if (isVisible()) update();
}

void TProgressPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TRef<IPlayerControl> player = fEngine ? FirstActivePlayer(*fEngine) : nullptr;
  if (player) {
    try {
      DrawProgressBar(player->GetItem(), fInstance, player->GetSource(), painter, rect(), fColors, fOptions,
                      player->GetHookMode(), true);
      return;
    } catch (const std::exception&) {
      // The player let its item go meanwhile: the idle bar this time.
    }
  }
  // Covers the whole panel, including anything a failed DrawProgressBar left behind.
  painter.fillRect(rect(), PanelQColor(fColors.Idle));
  painter.setPen(PanelQColor(fColors.Border));
  painter.setBrush(Qt::NoBrush);
  // A one-pixel outline reaches one pixel past the rectangle's width and height, so a 200 by 32
  // panel needs 199 by 31 to keep its right and bottom edges visible.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tarvok::gui
