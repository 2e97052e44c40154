// The plain playlist panel of the playout window.
#include "gui/standin_panels.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "classes/log_hooks.h"
#include "classes/remote_controller.h"
#include "classes/text_functions.h"
#include "gui/message_dialogs.h"
#include "gui/playback_tree_view.h"
#include "gui/playlist_file_dialogs.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/database.h"
#include "playlist/playback_control.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Shows one playlist with its buttons and turns clicks into text commands for the remote
// controller. Command adds the playlist number to the word and SendCommand passes the text on,
// doing nothing when the instance has no controller. The way back is separate: messages of the
// playback control arrive through fQueue at HandleMessage, which sets the check box from the
// control's own state. fUpdatingCheck parts the two ways, so a state being shown is not sent out
// again as a command.
void SendCommand(const TRef<IInstanceData>& iInstance, const std::string& iCommand) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IRemoteController> remotes = instance ? instance->GetRemoteController() : nullptr;
  if (!remotes) return;
  RunGuarded([&] { remotes->ExecuteCommand(iCommand); });
}

}  // namespace

// ---- the playlist panel -----------------------------------------------------------------------------

TPlaylistStandInPanel::TPlaylistStandInPanel(QWidget* iParent, const TRef<IInstanceData>& iInstance,
                                             const TRef<IPlaybackControl>& iControl)
    : QWidget(iParent), fInstance(iInstance), fControl(iControl) {
  // GetIndex counts from 0, number from 1. The first playlist is captioned "Playlist 1", while its
  // object name is "Playlist0".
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

  // The queue comes after the controls because HandleMessage writes to fAutomation. The handler is
  // set before observing begins, so no message finds the queue without one.
  fQueue = std::make_unique<TVCLMessageQueue>(fInstance, nullptr);
  fQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { HandleMessage(iMessage); });
  fQueue->BeginObserve(Supports<IObservable>(fControl).Get());
  // Takes over the state the control already had before it was observed.
  RefreshAutomation();
}

TPlaylistStandInPanel::~TPlaylistStandInPanel() {
  if (fQueue) {
    // Undoes the setup in reverse: observing ends first, then the handler that captures this is
    // cleared, and then the queue goes, all while fControl is still held.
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
  // The command counts playlists from 1, as the caption does: index 1 with "PLAY" gives
  // "AUTOMATION 2 PLAY".
  SendCommand(fInstance, Format("AUTOMATION %d %s", fControl->GetIndex() + 1, iWord));
}

void TPlaylistStandInPanel::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  // Whole message families are matched by prefix. The message's content is not used, as the
  // refresh asks the control itself.
  if (type.starts_with("PLAYLIST_") || type.starts_with("PLAYBACKCONTROL_")) RefreshAutomation();
}

void TPlaylistStandInPanel::RefreshAutomation() {
  // setChecked emits toggled before it returns when the state changes, so the flag has to stand
  // just around this call.
  fUpdatingCheck = true;
  fAutomation->setChecked(fControl->GetAutomation());
  fUpdatingCheck = false;
}

}  // namespace tarvok::gui
