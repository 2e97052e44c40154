// The plain playlist and player panels of the playout window.
#include "gui/standin_panels.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "classes/log_hooks.h"
#include "classes/remote_controller.h"
#include "classes/text_functions.h"
#include "engine/ordinary_player_control.h"
#include "gui/gui_types.h"
#include "gui/message_dialogs.h"
#include "gui/playback_tree_view.h"
#include "gui/playlist_file_dialogs.h"
#include "gui/progress_bar.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/database.h"
#include "playlist/playback_control.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

constexpr int kStandInRefreshMs = 100;

void SendCommand(const TRef<IInstanceData>& iInstance, const std::string& iCommand) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IRemoteController> remotes = instance ? instance->GetRemoteController() : nullptr;
  if (!remotes) return;
  RunGuarded([&] { remotes->ExecuteCommand(iCommand); });
}

// The bar of the item a player holds, as the progress bars of the player panels draw it.
class TStandInBar : public QWidget {
 public:
  TStandInBar(QWidget* iParent, const TRef<IInstanceData>& iInstance, const TRef<IPlaylistPlayerControl>& iPlayer)
      : QWidget(iParent), fInstance(iInstance), fPlayer(iPlayer) {
    setMinimumHeight(20);
    fColors.Idle = 0xD0D0D0;
    fColors.Border = 0;
    fColors.IdleBorder = fColors.Elapsed = fColors.ElapsedRamp = 0x808080;
    fColors.Remain = 0x00FF00;
    fColors.Outro = 0x008000;
    fColors.Ramp1 = 0x0000FF;
    fColors.Ramp2 = 0x0066FF;
    fColors.Ramp3 = 0x00FFFF;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    try {
      DrawProgressBar(fPlayer->GetItem(), fInstance, fPlayer->GetSource(), painter, rect(), fColors,
                      TProgressBarOptions{pboRamp}, fPlayer->GetHookMode(), false);
    } catch (const std::exception&) {
      // The item went while painting: the next tick paints again.
    }
  }

 private:
  TRef<IInstanceData> fInstance;
  TRef<IPlaylistPlayerControl> fPlayer;
  TProgressBarColors fColors;
};

QString Clock(TTimeValue iSeconds) {
  return QString::fromStdString(FormatTimeValue("h:nn:ss", true, std::max<TTimeValue>(0, iSeconds)));
}

}  // namespace

// ---- the playlist panel -----------------------------------------------------------------------------

TPlaylistStandInPanel::TPlaylistStandInPanel(QWidget* iParent, const TRef<IInstanceData>& iInstance,
                                             const TRef<IPlaybackControl>& iControl)
    : QWidget(iParent), fInstance(iInstance), fControl(iControl) {
  const int number = fControl->GetIndex() + 1;
  setObjectName(QStringLiteral("Playlist%1").arg(number - 1));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* bar = new QHBoxLayout();
  auto* caption = new QLabel(QString::fromStdString(Format(Tr("Playlist %d"), number)), this);
  QFont bold = caption->font();
  bold.setBold(true);
  caption->setFont(bold);
  bar->addWidget(caption);
  bar->addStretch(1);
  auto* open = new QPushButton(QString::fromStdString(Tr("Open...")), this);
  fAutomation = new QCheckBox(QString::fromStdString(Tr("Automation")), this);
  auto* play = new QPushButton(QString::fromStdString(Tr("Play")), this);
  auto* next = new QPushButton(QString::fromStdString(Tr("Next")), this);
  auto* stop = new QPushButton(QString::fromStdString(Tr("Stop")), this);
  open->setObjectName(QStringLiteral("Open"));
  play->setObjectName(QStringLiteral("Play"));
  next->setObjectName(QStringLiteral("Next"));
  stop->setObjectName(QStringLiteral("Stop"));
  for (QWidget* w : {static_cast<QWidget*>(open), static_cast<QWidget*>(fAutomation), static_cast<QWidget*>(play),
                     static_cast<QWidget*>(next), static_cast<QWidget*>(stop)})
    bar->addWidget(w);
  layout->addLayout(bar);
  fView = new TPlaybackTreeView(this, fInstance, fControl);
  layout->addWidget(fView, 1);

  connect(open, &QPushButton::clicked, this, [this] { OpenPlaylist(); });
  connect(fAutomation, &QCheckBox::toggled, this, [this](bool iOn) {
    if (!fUpdatingCheck) Command(iOn ? "ON" : "OFF");
  });
  connect(play, &QPushButton::clicked, this, [this] { Command("PLAY"); });
  connect(next, &QPushButton::clicked, this, [this] { Command("NEXT"); });
  connect(stop, &QPushButton::clicked, this, [this] { Command("STOP"); });

  fQueue = std::make_unique<TVCLMessageQueue>(fInstance, nullptr);
  fQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { HandleMessage(iMessage); });
  fQueue->BeginObserve(Supports<IObservable>(fControl).Get());
  RefreshAutomation();
}

TPlaylistStandInPanel::~TPlaylistStandInPanel() {
  if (fQueue) {
    fQueue->EndObserve(Supports<IObservable>(fControl).Get());
    fQueue->SetOnMessage(nullptr);
  }
  fQueue.reset();
}

void TPlaylistStandInPanel::OpenPlaylist() {
  RunGuarded([this] {
    OpenPlaylistIntoWithProgress(fInstance, TRef<IPlaylist>(fControl.Get()), Tr("Open Playlist"), nullptr, nullptr,
                                 true);
  }, this);
}

void TPlaylistStandInPanel::Command(const char* iWord) {
  SendCommand(fInstance, Format("AUTOMATION %d %s", fControl->GetIndex() + 1, iWord));
}

void TPlaylistStandInPanel::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type.starts_with("PLAYLIST_") || type.starts_with("PLAYBACKCONTROL_")) RefreshAutomation();
}

void TPlaylistStandInPanel::RefreshAutomation() {
  fUpdatingCheck = true;
  fAutomation->setChecked(fControl->GetAutomation());
  fUpdatingCheck = false;
}

// ---- the player panel -------------------------------------------------------------------------------

TPlayerStandInPanel::TPlayerStandInPanel(QWidget* iParent, const TRef<IInstanceData>& iInstance,
                                         const TRef<IPlaylistPlayerControl>& iPlayer)
    : QWidget(iParent), fInstance(iInstance), fPlayer(iPlayer) {
  const int playlist = fPlayer->GetPlaybackControlIndex() + 1;
  const int number = fPlayer->GetIndex() + 1;
  setObjectName(QStringLiteral("Player%1_%2").arg(playlist - 1).arg(number - 1));
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  auto* top = new QHBoxLayout();
  fCaption = new QLabel(this);
  QFont bold = fCaption->font();
  bold.setBold(true);
  fCaption->setFont(bold);
  fState = new QLabel(this);
  top->addWidget(fCaption);
  top->addStretch(1);
  top->addWidget(fState);
  layout->addLayout(top);
  fTitle = new QLabel(this);
  fTitle->setMinimumWidth(10);
  layout->addWidget(fTitle);
  fTimes = new QLabel(this);
  layout->addWidget(fTimes);
  fBar = new TStandInBar(this, fInstance, fPlayer);
  layout->addWidget(fBar);
  auto* buttons = new QHBoxLayout();
  auto* start = new QPushButton(QString::fromStdString(Tr("Start")), this);
  auto* stop = new QPushButton(QString::fromStdString(Tr("Stop")), this);
  start->setObjectName(QStringLiteral("Start"));
  stop->setObjectName(QStringLiteral("Stop"));
  buttons->addWidget(start);
  buttons->addWidget(stop);
  layout->addLayout(buttons);
  const std::string prefix = Format("PLAYER %d-%d ", playlist, number);
  connect(start, &QPushButton::clicked, this, [this, prefix] { SendCommand(fInstance, prefix + "START"); });
  connect(stop, &QPushButton::clicked, this, [this, prefix] { SendCommand(fInstance, prefix + "STOP"); });

  // The times change without notifications: the panel looks again every tick.
  fTimer = new QTimer(this);
  connect(fTimer, &QTimer::timeout, this, [this] { Refresh(); });
  fTimer->start(kStandInRefreshMs);
  Refresh();
}

TPlayerStandInPanel::~TPlayerStandInPanel() { fTimer->stop(); }

int TPlayerStandInPanel::GetOptimalHeight() const { return std::max(sizeHint().height(), minimumSizeHint().height()); }

QString TPlayerStandInPanel::StateText() const { return fState->text(); }
QString TPlayerStandInPanel::TitleText() const { return fTitle->text(); }

void TPlayerStandInPanel::Refresh() {
  const TPlayerState state = fPlayer->GetState();
  fCaption->setText(QString::fromStdString(fPlayer->GetCaption()));
  fState->setText(QString::fromStdString(TEnum<TPlayerState>::ToKey(state)));
  TRef<IPlaylistItem> item = fPlayer->GetItem();
  QString title;
  TTimeValue duration = 0;
  if (item) {
    const std::string artist = item->GetArtist();
    title = QString::fromStdString(artist.empty() ? item->GetTitle() : artist + " - " + item->GetTitle());
    duration = item->GetDuration();
  }
  fTitle->setText(title);
  const TTimeValue position = item ? fPlayer->GetPosition() : 0;
  fTimes->setText(QStringLiteral("%1  -%2").arg(Clock(position), Clock(duration - position)));
  TColor color = fPlayer->GetColor();
  QPalette palette = this->palette();
  const QColor base(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  palette.setColor(QPalette::Window, (state == psPlaying || state == psFading) ? base.lighter(150) : QColor(0xF0, 0xF0, 0xF0));
  setPalette(palette);
  fBar->update();
}

}  // namespace tarvok::gui
