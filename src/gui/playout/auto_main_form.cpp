// The standard playout window's arrangement.
#include "gui/playout/auto_main_form.h"

#include <QGridLayout>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "gui/browsers/browser_host.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/players/base_player_form.h"
#include "gui/playlist/playback_form.h"
#include "gui/playout/progress_panel.h"
#include "gui/toolwindows/base_tool_window.h"

namespace tarvok::gui {

namespace {
// Arranges the parts of the playout window inside a frame of nested layouts and splitters. Create
// runs three steps in a fixed order: BuildFrame makes the empty panels, the inherited FormCreate
// step has the parts placed through the Place overrides, and Arrange sets what depends on
// everything being there. The Place methods keep counts that later steps rely on: player columns,
// tool windows, and the position of the filler in the right column. After that FormResize and
// SizePlayerRow keep the heights right.
constexpr int kRightWidth = 276;
constexpr int kPlayerRowHeight = 153;
constexpr int kPlaylistSplitter = 2;
constexpr int kDockedCartwallHeight = 300;
}  // namespace

// The steps run on the finished object, because virtual calls made from the base constructor would
// not reach the overrides of this class. The caller gets the pointer to the new window. If a step
// throws, the half-built window is deleted and the exception goes on to the caller.
TAutoMainForm* TAutoMainForm::Create(const TRef<ITarvokInstance>& iInstance, TEngineFactory iEngineFactory,
                                     TRef<IStrings> iParameters) {
  auto* form = new TAutoMainForm(iInstance, std::move(iEngineFactory), std::move(iParameters));
  try {
    form->BuildFrame();
    form->FormCreate();
    form->Arrange();
  } catch (...) {
    delete form;
    throw;
  }
  return form;
}

void TAutoMainForm::BuildFrame() {
  fMain = new QWidget(this);
  fMain->setObjectName(QStringLiteral("pnlMain"));
  auto* mainLayout = new QVBoxLayout(fMain);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);
  mainLayout->addWidget(Toolbar());

  fLeftRight = new QSplitter(Qt::Horizontal, fMain);
  fLeftRight->setObjectName(QStringLiteral("spLeftRight"));
  fLeft = new QWidget(fLeftRight);
  fLeft->setObjectName(QStringLiteral("pnlLeft"));
  fLeftLayout = new QVBoxLayout(fLeft);
  fLeftLayout->setContentsMargins(0, 0, 0, 0);
  fPlaylists = new QSplitter(Qt::Vertical, fLeft);
  fPlaylists->setObjectName(QStringLiteral("pnlPlaylists"));
  fPlaylists->setHandleWidth(kPlaylistSplitter);
  fPlaylists->setChildrenCollapsible(false);
  // Dragging a handle moves a line, and the playlists are laid out again when it is released.
  fPlaylists->setOpaqueResize(false);
  fLeftLayout->addWidget(fPlaylists, 1);
  fRight = new QWidget(fLeftRight);
  fRight->setObjectName(QStringLiteral("pnlRight"));
  fRight->resize(kRightWidth, fRight->height());
  fRightLayout = new QVBoxLayout(fRight);
  // Every window keeps its margin on each side, so two neighbours stand two margins apart.
  fRightLayout->setContentsMargins(kToolWindowMargin, kToolWindowMargin, kToolWindowMargin, kToolWindowMargin);
  fRightLayout->setSpacing(2 * kToolWindowMargin);
  // This stretch is the filler between the top and bottom tool windows. Its index equals
  // fTopToolWindows, 0 at the start, and the Place methods for the right column depend on that.
  fRightLayout->addStretch(1);
  fLeftRight->addWidget(fLeft);
  fLeftRight->addWidget(fRight);
  // A wider window gives its extra width to the left part, and the right column keeps its own.
  fLeftRight->setStretchFactor(0, 1);
  mainLayout->addWidget(fLeftRight, 1);

  fPlayersPanel = new QWidget(fMain);
  fPlayersPanel->setObjectName(QStringLiteral("gpPlayers"));
  fPlayers = new QGridLayout(fPlayersPanel);
  fPlayers->setContentsMargins(2, 2, 2, 2);
  fPlayers->setSpacing(0);
  fPlayersPanel->setFixedHeight(kPlayerRowHeight);
  mainLayout->addWidget(fPlayersPanel);
  setCentralWidget(fMain);
}

// Playlists are stacked in the order of the calls; iIndex picks the form, not its position.
void TAutoMainForm::PlacePlaybackForm(int iIndex) {
  QWidget* form = fPlaybackForm[size_t(iIndex)];
  form->setContentsMargins(2, 2, 2, 2);
  fPlaylists->addWidget(form);
}

// The column comes from a running count over all playlists, so the players stand side by side in
// the order of the calls.
void TAutoMainForm::PlacePlayerForm(int iPlaylist, int iPlayer) {
  fPlayers->addWidget(fPlayer[size_t(iPlaylist)][size_t(iPlayer)], 0, fPlayerColumns++);
}

void TAutoMainForm::PlaceCartwallForm() {
  fCartWallForm->setParent(fLeft);
  fCartWallForm->setContentsMargins(2, 2, 2, 2);
  fCartWallForm->setFixedHeight(kDockedCartwallHeight);
  fLeftLayout->addWidget(fCartWallForm);
  // setParent hides a widget, so it has to be shown again. Arrange later decides by the options
  // whether it stays visible.
  fCartWallForm->show();
}

void TAutoMainForm::PlaceProgressPanel() {
  fProgressPanel->setParent(fLeft);
  fProgressPanel->setContentsMargins(2, 2, 2, 2);
  fLeftLayout->addWidget(fProgressPanel);
}

void TAutoMainForm::PlaceBrowserForm() {
  // The host stays out of the column, and the control to show and hide is the host itself instead
  // of fRight.
  if (fBrowserForm->Options().Contains(boSeparateWindow)) {
    fBrowserShowHideControl = fBrowserForm;
    return;
  }
  // The host takes the stretch between the top and the bottom tool windows.
  fBrowserForm->setParent(fRight, Qt::Widget);
  // takeAt hands over the layout item, which must be deleted here. The host then goes in at the
  // same index, so the index rule of the right column still holds. A second call would take out
  // the host's own item.
  delete fRightLayout->takeAt(fTopToolWindows);
  fRightLayout->insertWidget(fTopToolWindows, fBrowserForm, 1);
  fBrowserShowHideControl = fRight;
}

void TAutoMainForm::PlaceToolWindow(TBaseToolWindowForm* iForm) {
  iForm->setParent(fRight);
  // With a margin of 3, a window that prefers 100 pixels gets 106.
  iForm->setFixedHeight(iForm->GetPreferredHeight() + 2 * kToolWindowMargin);
  // Placed from the last to the first: each goes before those of its group placed earlier.
  if (iForm->Align() & Qt::AlignBottom) {
    // Goes directly behind the filler. For a list T1, T2, B1, B2 placed from its end, the column
    // grows from filler, B2 to filler, B1, B2, and then to T1, T2, filler, B1, B2.
    fRightLayout->insertWidget(fTopToolWindows + 1, iForm);
  } else {
    fRightLayout->insertWidget(0, iForm);
    // The insert at 0 moved the filler down by one, and the count has to follow it.
    ++fTopToolWindows;
  }
  ++fToolWindowCount;
}

// Must run after the create step, since it reads the placed forms and the counts.
void TAutoMainForm::Arrange() {
  // A player that changes its look may need another height, so the row is measured again. Empty
  // player slots are skipped.
  for (const auto& players : fPlayer)
    for (TBasePlayerForm* player : players)
      if (player) connect(player, &TBasePlayerForm::OnAppearanceChanged, this, [this] { SizePlayerRow(); });
  // Equal percentage columns: every column the same stretch.
  for (int c = 0; c < fPlayerColumns; ++c) fPlayers->setColumnStretch(c, 1);
  if (fPlaybackForm.empty()) {
    fPlaylists->hide();
    fPlayersPanel->hide();
  }
  if (fCartWallForm && !fCartWallWindow) {
    fCartWallForm->setVisible(fCartwallWindowOptions.Contains(cwwoOpenAtStartup));
    if (fPlaybackForm.empty()) {
      // Without playlists the cartwall takes their place.
      fCartWallForm->setMinimumHeight(0);
      // setFixedHeight had set both minimum and maximum, so both are lifted before the stretch
      // factor can let the cartwall grow into the space of the hidden playlists.
      fCartWallForm->setMaximumHeight(QWIDGETSIZE_MAX);
      fLeftLayout->setStretchFactor(fCartWallForm, 1);
    } else {
      fCartWallForm->ResizeVertically();
    }
  }
  // A browser host in its own window and no tool windows: the left part takes the whole width.
  const bool separateBrowser = !fBrowserForm || fBrowserForm->Options().Contains(boSeparateWindow);
  // Having no browser host counts the same as having it in its own window. The handle width of 0
  // leaves no strip at the edge.
  if (separateBrowser && fToolWindowCount == 0) {
    fRight->hide();
    fLeftRight->setHandleWidth(0);
  } else {
    // A splitter 1280 wide is asked for 1004 and 276. The lower bound of 1 keeps the left size
    // positive when the splitter is narrower than the right column.
    fLeftRight->setSizes({std::max(1, fLeftRight->width() - kRightWidth), kRightWidth});
  }
  // Sizes the playlists and the player row now that their number is known.
  FormResize();
}

void TAutoMainForm::FormFirstShow() {
  TMainForm::FormFirstShow();
  // Leaves a column alone that Arrange hid for lack of content. If it is hidden but is what the
  // Browser button shows, its width is still set.
  if (fRight->isHidden() && fBrowserShowHideControl != fRight) return;
  fLeftRight->setSizes({std::max(1, fLeftRight->width() - kRightWidth), kRightWidth});
}

void TAutoMainForm::FormResize() {
  TMainForm::FormResize();
  // A resize can arrive before BuildFrame has made the splitter.
  if (!fPlaylists) return;
  const int count = fPlaylists->count();
  if (count > 1) {
    // For a height of 600 and three playlists each gets 200 - 2 = 198, and the last 600 - 2 * 200
    // = 200; with two handles of 2 that makes 600. The last one also takes what the division
    // leaves over. This overwrites sizes the user dragged.
    const int each = std::max(1, fPlaylists->height() / count - kPlaylistSplitter);
    QList<int> sizes;
    for (int i = 0; i < count - 1; ++i) sizes << each;
    sizes << std::max(1, fPlaylists->height() - (count - 1) * (each + kPlaylistSplitter));
    fPlaylists->setSizes(sizes);
  }
  SizePlayerRow();
}

// The tallest player sets the height of the whole row.
void TAutoMainForm::SizePlayerRow() {
  int height = 0;
  for (const auto& players : fPlayer)
    for (const TBasePlayerForm* player : players)
      if (player) height = std::max(height, player->OptimalHeight());
  // Without a height to go by, the row keeps the one it has. An unchanged height ends here too, so
  // the calls from every resize don't lay out the panel again.
  if (height == 0 || height == fLastMaxPlayerHeight) return;
  fLastMaxPlayerHeight = height;
  const QMargins margins = fPlayers->contentsMargins();
  // The layout's margins lie inside the panel and are added: a player of 160 needs 160 + 2 + 2 =
  // 164.
  fPlayersPanel->setFixedHeight(height + margins.top() + margins.bottom());
}

}  // namespace tarvok::gui
