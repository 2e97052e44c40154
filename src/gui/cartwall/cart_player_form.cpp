/*
 * Paints one cart and keeps its face current from two sources: observed change messages, and a
 * ticker shared by the visible carts. A message reruns UpdateDisplay, which sets captions, colour
 * and the index flag, and then LayoutBoxes, which needs that flag to place the boxes. A tick runs
 * only TimerStep, which compares the new time text and bar pixel with the last ones and repaints
 * just the box that differs. Painting reads these cached values and fetches the icon through its
 * own cache. Clicks go to the player, menu commands to the cart item or its page.
 */
#include "gui/cartwall/cart_player_form.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <set>

#include "classes/configuration.h"
#include "classes/text_functions.h"
#include "engine/source_control.h"
#include "gui/base/button_skin.h"
#include "gui/base/clipboard.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/gui_tools.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/png_store.h"
#include "gui/base/progress_bar.h"
#include "gui/base/skinned_button.h"
#include "gui/cartwall/cartwall_config_forms.h"
#include "gui/items/edit_item_form.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

constexpr int kCartTickMs = 50;

// The one tick of all visible carts.
class TCartTicker : public QObject {
 public:
  static TCartTicker& Get() {
    // Created on first use and never deleted, so a form destroyed late can still call Remove.
    static TCartTicker* ticker = new TCartTicker;
    return *ticker;
  }
  // Adding a form twice has no further effect, as the set holds it once. The timer runs only while
  // the set has entries.
  void Add(TCartPlayerForm* iForm) {
    fForms.insert(iForm);
    if (!fTimer.isActive()) fTimer.start();
  }
  // Removing a form that is not in the set is harmless; hideEvent, BeforeDestruction and the
  // destructor may all do it for the same form.
  void Remove(TCartPlayerForm* iForm) {
    fForms.erase(iForm);
    if (fForms.empty()) fTimer.stop();
  }

 private:
  TCartTicker() {
    fTimer.setInterval(kCartTickMs);
    QObject::connect(&fTimer, &QTimer::timeout, this, [this] {
      // A step may close a cart; walk a copy.
      const std::set<TCartPlayerForm*> forms = fForms;
      // The copy may hold a form that an earlier step of this same tick has removed, so the live
      // set is asked before each call and a dead pointer is never followed.
      for (TCartPlayerForm* form : forms)
        if (fForms.count(form) != 0) form->TimerStep();
    });
  }
  QTimer fTimer;
  std::set<TCartPlayerForm*> fForms;
};

QColor CartQColor(TColor iColor) { return SkinColor(iColor); }

}  // namespace

TCartPlayerForm::TCartPlayerForm(QWidget* iOwner, const TCartwallSkin* iSkin,
                                 const TRef<ICartPlayerControl>& iPlayerControl, const TRef<ICartwallPageControl>& iPage,
                                 const TRef<ICartwallControl>& iCartwallControl, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance),
      fSkin(iSkin),
      fPlayerControl(iPlayerControl),
      fCartwallPage(iPage),
      fCartwallControl(iCartwallControl) {
  // Taken once from the player and null without one, which is why the methods below test fItem
  // before using it. fSkin is a bare pointer that the form does not own, so the skin has to
  // outlive the form.
  if (fPlayerControl) fItem = fPlayerControl->GetItem();
  // Qt no longer clears the background before a paint, so paintEvent has to lay down the frame and
  // the face colour itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(242, 164);
  BuildPopup();
}

// Repeats the removal in BeforeDestruction so that the ticker holds no pointer to a form destroyed
// without that call.
TCartPlayerForm::~TCartPlayerForm() { TCartTicker::Get().Remove(this); }

void TCartPlayerForm::AfterConstruction() {
  TBaseInstanceForm::AfterConstruction();
  TProgressBarOptions defaults{pboEnabled, pboRamp, pboSplit};
  // The bar options come from the configuration when the instance offers one; otherwise the
  // defaults above apply as they are.
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance); instance && instance->GetConfig())
    fProgressBarOptions = TEnumSet<TProgressBarOptions>::FromConfig(instance->GetConfig(), "gui", "Cartwall", "ProgressBar", "", defaults);
  else
    fProgressBarOptions = defaults;
  fDropTarget = std::make_unique<TPlaylistDropTarget>(fInstance, this);
  // A drop is accepted only if this cart could be closed now, since the page's CanCloseItem is
  // asked, and only the first dropped item is tested for being playable.
  fDropTarget->OnCanDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems, bool& oAccept) {
    oAccept = fCartwallPage && fItem && iItems && iItems->GetCount() > 0 &&
              fCartwallPage->CanCloseItem(TRef<ICartwallItem>(fItem.Get())) && iItems->GetItem(0) &&
              iItems->GetItem(0)->IsPlayable();
  };
  // The form does not load the items itself: the whole list goes to the OnPlaylistDropped handler,
  // and without a handler the drop does nothing.
  fDropTarget->OnDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems) {
    if (iItems && iItems->GetCount() > 0 && OnPlaylistDropped) OnPlaylistDropped(this, iItems);
  };
  UpdateDisplay();
  LayoutBoxes();
  if (fPlayerControl) fMessageQueue->BeginObserve(fPlayerControl.Get());
  if (fItem) fMessageQueue->BeginObserve(fItem.Get());
  // The playlist item is kept in a field so that BeforeDestruction ends the observation of the
  // very object begun here, even if the cart returns another item by then.
  fObservedItem = fItem ? fItem->GetPlaylistItem() : nullptr;
  if (fObservedItem) fMessageQueue->BeginObserve(fObservedItem.Get());
  if (fCartwallControl) fMessageQueue->BeginObserve(fCartwallControl.Get());
  if (fCartwallPage) fMessageQueue->BeginObserve(fCartwallPage.Get());
}

// Ticks stop first, then each BeginObserve of AfterConstruction gets its EndObserve, and the base
// class is torn down last, while the queue and the observed objects are still held.
void TCartPlayerForm::BeforeDestruction() {
  TCartTicker::Get().Remove(this);
  if (fMessageQueue) {
    if (fPlayerControl) fMessageQueue->EndObserve(fPlayerControl.Get());
    if (fItem) fMessageQueue->EndObserve(fItem.Get());
    if (fObservedItem) fMessageQueue->EndObserve(fObservedItem.Get());
    if (fCartwallControl) fMessageQueue->EndObserve(fCartwallControl.Get());
    if (fCartwallPage) fMessageQueue->EndObserve(fCartwallPage.Get());
  }
  fDropTarget.reset();
  TBaseInstanceForm::BeforeDestruction();
}

void TCartPlayerForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  // Only a change of the playlist item can bring a new picture, so the other messages leave the
  // decoded icon in the cache.
  if (type == "PLAYLISTITEM_CHANGE") fIconCacheValid = false;
  if (type == "CARTPLAYER_CHANGE" || type == "CARTWALLPAGE_CHANGE" || type == "CARTWALLCONTROL_CHANGE" ||
      type == "PLAYLISTITEM_CHANGE" || type == "CARTWALLITEM_CHANGE") {
    // UpdateDisplay has to come first: it sets fShowIndex, from which LayoutBoxes decides whether
    // the number gets a box.
    UpdateDisplay();
    LayoutBoxes();
    update();
  }
}

void TCartPlayerForm::UpdateDisplay() {
  TRef<IPlaylistItem> item = fItem ? fItem->GetPlaylistItem() : nullptr;
  const TCartwallOptions options = fCartwallControl ? fCartwallControl->GetOptions() : TCartwallOptions{};
  // A cart without a playlist item falls back to its own caption, and a form without a cart to an
  // empty title.
  std::string title = item ? item->GetTitle() : (fItem ? fItem->GetCaption() : std::string());
  if (item && options.Contains(coShowArtist)) {
    const std::string artist = item->GetArtist();
    // The carriage return separates the two lines: title "Song" and artist "Band" are stored as
    // "Song\rBand", and paintEvent turns the mark into a line feed.
    if (!artist.empty()) title += "\r" + artist;
  }
  fCaptions[1] = title;
  const int32_t index = fItem ? fItem->GetIndex() : 0;
  // Indexes below 1 count as no number and leave the caption empty.
  fCaptions[0] = index >= 1 ? std::to_string(index) : std::string();
  fMode = fCartwallControl ? fCartwallControl->GetOnAirMode() : oamOnAir;
  fState = fPlayerControl ? fPlayerControl->GetState() : psStopped;
  fFaceColor = CartFaceColor(*fSkin, fMode, item ? item->GetColor() : kCartColorNone, fState);
  fShowIndex = !fCartwallControl || fCartwallControl->GetNumbering() != cnNone;
  update();
  // BarPixel returns -1 or more, so -2 matches no result and makes the next TimerStep treat the
  // bar as changed.
  fLastBarPixel = -2;
  TimerStep();
}

// Rounds the position down to whole pixels, so that TimerStep can tell whether the bar would look
// different. At 2.5 of 10 seconds in a 238 pixel box the result is 0.25 * 238 = 59.5, cut to 59.
// An unknown or zero duration gives 0, and a position past the end is held at the full width.
int TCartPlayerForm::BarPixel() const {
  TRef<ISourceControl> source = fPlayerControl ? fPlayerControl->GetCurrentSourceControl() : nullptr;
  if (!source || fBarRect.width() <= 0) return -1;
  const TTimeValue duration = source->GetDuration();
  if (duration <= 0) return 0;
  return static_cast<int>(std::clamp(source->GetPosition() / duration, 0.0, 1.0) * fBarRect.width());
}

void TCartPlayerForm::TimerStep() {
  TCartTimeInput in;
  in.State = fPlayerControl ? fPlayerControl->GetState() : psStopped;
  TRef<IPlaylistItem> item = fItem ? fItem->GetPlaylistItem() : nullptr;
  TRef<ISourceControl> source = fPlayerControl ? fPlayerControl->GetCurrentSourceControl() : nullptr;
  in.HasSourceControl = source != nullptr;
  in.Cueable = item && item->IsCueable();
  // Position, end, loop and sequence need both a source and an item; otherwise they keep the
  // defaults of TCartTimeInput, and CartTimeText works from the state and the two flags above.
  if (source && item) {
    in.Position = source->GetPosition();
    in.PlaybackEnd = item->GetEffectivePlaybackEnd();
    in.Loops = source->GetOptions().Contains(scoLoop);
    if (fCartwallPage) {
      TRef<ICartwallItem> next = fCartwallPage->GetNextInSequence();
      // Both sides are compared as ICartwallItem pointers, because one object can have different
      // addresses for its different interfaces.
      in.NextInSequence = next && fItem && next.Get() == static_cast<ICartwallItem*>(fItem.Get());
    }
  }
  std::string text = CartTimeText(in);
  if (text != fCaptions[2]) {
    fCaptions[2] = std::move(text);
    update(fTimeRect);
  }
  const int pixel = BarPixel();
  // A 60 second item in a 238 pixel box moves the bar about 4 pixels a second against 20 ticks, so
  // comparing pixels spares most of the repaints.
  if (pixel != fLastBarPixel) {
    fLastBarPixel = pixel;
    if (fProgressBarVisible) update(fBarRect);
  }
}

// Cuts the face into boxes from the outside in: bar at the bottom, number at the top, time above
// the bar, and the title takes what is left. Needs fShowIndex from UpdateDisplay, and runs again
// on each resize.
void TCartPlayerForm::LayoutBoxes() {
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  // All boxes start empty, so one that is not set below has height 0 in the sums and is skipped
  // when painting.
  fIndexRect = fTitleRect = fTimeRect = fBarRect = QRect();
  if (inner.width() <= 0 || inner.height() <= 0) {
    fProgressBarVisible = false;
    return;
  }
  const TCartBoxHeights h = CartBoxHeights(height(), kProgressBarHeight, fProgressBarOptions.Contains(pboEnabled),
                                           FontPixelHeight(fSkin->Fonts[cfIndex].Size),
                                           FontPixelHeight(fSkin->Fonts[cfTitle].Size),
                                           FontPixelHeight(fSkin->Fonts[cfTime].Size));
  fProgressBarVisible = h.ProgressBarVisible;
  QRect rest = inner;
  if (fProgressBarVisible) {
    // For the 242 x 164 start size the inner area covers rows 1 to 162. The bar box takes rows 151
    // to 161 and columns 2 to 239, and the rest ends at row 150.
    fBarRect = QRect(inner.left() + 1, inner.bottom() - kProgressBarHeight + 1, inner.width() - 2, kProgressBarHeight - 1);
    rest.setBottom(inner.bottom() - kProgressBarHeight);
  }
  if (fShowIndex) fIndexRect = QRect(rest.left(), rest.top(), rest.width(), std::min(h.Index, rest.height()));
  // The number has precedence over the time on a low cart: the time gets at most what the index
  // box leaves, and never less than 0.
  const int timeHeight = std::min(h.Time, std::max(0, rest.height() - fIndexRect.height()));
  fTimeRect = QRect(rest.left(), rest.bottom() - timeHeight + 1, rest.width(), timeHeight);
  const int titleTop = fShowIndex ? fIndexRect.bottom() + 1 : rest.top();
  fTitleRect = QRect(rest.left(), titleTop, rest.width(), std::max(0, fTimeRect.top() - titleTop));
  const int iconSize = CartIconHeight(fTitleRect.height(), fSkin->Dimensions[cdIconMargin]);
  // The cached icon is scaled to one height, so it only goes stale when that height changes; a
  // change of width alone keeps it.
  if (iconSize != fIconSize) {
    fIconSize = iconSize;
    fIconCacheValid = false;
  }
}

void TCartPlayerForm::resizeEvent(QResizeEvent* iEvent) {
  QWidget::resizeEvent(iEvent);
  LayoutBoxes();
}

const QImage& TCartPlayerForm::Icon() {
  if (fIconCacheValid) return fIconCachePNG;
  fIconCachePNG = QImage();
  // Marked valid before loading, so a missing or unreadable picture is remembered as a null image
  // and not tried again on every paint.
  fIconCacheValid = true;
  TRef<IPlaylistItem> item = fItem ? fItem->GetPlaylistItem() : nullptr;
  if (!item) return fIconCachePNG;
  std::string fileName, bytes;
  // File name and data are read together under the item's read section, which is also ended when a
  // getter throws. Decoding happens after EndRead, so a slow file does not hold it.
  item->BeginRead();
  try {
    fileName = item->GetIconFilename();
    if (!fileName.empty()) {
      TRef<IInlineData> data = item->GetIconData();
      if (data && data->HasData()) bytes = data->AsString();
    }
  } catch (...) {
    item->EndRead();
    throw;
  }
  item->EndRead();
  if (fileName.empty()) return fIconCachePNG;
  QImage picture;
  // Embedded data wins over the file; the file name is then only the sign that the item has an
  // icon at all.
  const bool loaded = bytes.empty()
                          ? picture.load(QString::fromStdString(fileName))
                          : picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()));
  if (!loaded || picture.isNull() || picture.height() < 1) return fIconCachePNG;
  picture = picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (picture.height() != fIconSize) {
    // Keeps the proportions: 400 x 200 at an icon height of 50 becomes 400 * 50 / 200 = 100 wide.
    // The product is taken in 64 bits so that it cannot overflow, and very narrow pictures keep at
    // least one pixel.
    const int width = std::max(1, static_cast<int>(static_cast<int64_t>(picture.width()) * fIconSize / picture.height()));
    try {
      SmoothResizePNG(picture, width, fIconSize);
    } catch (const std::exception&) {
      return fIconCachePNG;
    }
  }
  fIconCachePNG = picture;
  return fIconCachePNG;
}

void TCartPlayerForm::paintEvent(QPaintEvent*) {
  ++fPaintCount;
  if (width() <= 2 || height() <= 2) return;
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  p.fillRect(rect().adjusted(1, 1, -1, -1), CartQColor(fFaceColor));
  auto drawText = [&](const QRect& iBox, TCartwallFont iFont, const std::string& iText, int iFlags) {
    if (iBox.isEmpty() || iText.empty()) return;
    p.setFont(SkinFont(fSkin->Fonts[iFont]));
    p.setPen(CartQColor(CartFontColor(*fSkin, fMode, fState, iFont)));
    p.drawText(iBox, iFlags, QString::fromStdString(iText));
  };
  if (fShowIndex) drawText(fIndexRect, cfIndex, fCaptions[0], Qt::AlignCenter);
  drawText(fTimeRect, cfTime, fCaptions[2], Qt::AlignCenter);
  const TCartwallOptions options = fCartwallControl ? fCartwallControl->GetOptions() : TCartwallOptions{};
  const bool icons = options.Contains(coShowIcons) && fItem && !fItem->GetOptions().Contains(cioNoIcon);
  const QImage* icon = icons ? &Icon() : nullptr;
  // A cart whose icon is off, missing or failed to load shows its title instead.
  if (icon && !icon->isNull()) {
    p.drawImage(fTitleRect.left() + (fTitleRect.width() - icon->width()) / 2,
                fTitleRect.top() + (fTitleRect.height() - icon->height()) / 2, *icon);
  } else if (!fTitleRect.isEmpty() && !fCaptions[1].empty()) {
    QString title = QString::fromStdString(fCaptions[1]);
    title.replace('\r', '\n');
    const QFont font = SkinFont(fSkin->Fonts[cfTitle]);
    const QFontMetrics metrics(font);
    // Word-wrapped; lines that do not fit are cut and the last shown line ends in an ellipsis.
    const QRect needed = metrics.boundingRect(fTitleRect, Qt::AlignHCenter | Qt::TextWordWrap, title);
    if (needed.height() > fTitleRect.height()) {
      // A box 50 pixels high with a line spacing of 16 holds 3 lines. Both limits of 1 guard
      // against a division by zero and against showing no line at all.
      const int lines = std::max(1, fTitleRect.height() / std::max(1, metrics.lineSpacing()));
      QStringList shown;
      QString rest = title;
      for (int i = 0; i < lines && !rest.isEmpty(); ++i) {
        int cut = rest.size();
        // Drops characters from the end until the text fits on one line; at least one character is
        // taken, so each pass shortens the rest and the loop ends.
        while (cut > 1 && metrics.boundingRect(QRect(0, 0, fTitleRect.width(), 10000), Qt::TextWordWrap, rest.left(cut))
                                  .height() > metrics.lineSpacing())
          --cut;
        QString line = rest.left(cut);
        rest = rest.mid(cut).trimmed();
        if (i == lines - 1 && !rest.isEmpty()) line = metrics.elidedText(line + " " + rest, Qt::ElideRight, fTitleRect.width());
        shown << line.trimmed();
      }
      title = shown.join('\n');
    }
    drawText(fTitleRect, cfTitle, title.toStdString(), Qt::AlignCenter | Qt::TextWordWrap);
  }
  if (fProgressBarVisible && !fBarRect.isEmpty()) {
    TRef<ISourceControl> source = fPlayerControl ? fPlayerControl->GetCurrentSourceControl() : nullptr;
    DrawProgressBar(fItem ? fItem->GetPlaylistItem() : nullptr, fInstance, source ? source->GetSource() : nullptr, p,
                    fBarRect, fSkin->ProgressBarColors, fProgressBarOptions, false, false);
  }
}

void TCartPlayerForm::mousePressEvent(QMouseEvent* iEvent) {
  if (iEvent->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(iEvent);
    return;
  }
  // Without an intercept handler the press goes through to Click.
  bool accept = true;
  const QPoint at = iEvent->position().toPoint();
  if (OnMouseDownIntercept) OnMouseDownIntercept(this, iEvent->button(), iEvent->modifiers(), at.x(), at.y(), accept);
  if (accept && fPlayerControl) fPlayerControl->Click();
}

void TCartPlayerForm::BuildPopup() {
  fPopup = new QMenu(this);
  fOptionsMenu = fPopup->addMenu("Options");
  fOptionsMenu->setObjectName("miOptions");
  QAction* settings = fPopup->addAction("Cart Settings...", this, [this] { ShowCartSettings(); });
  settings->setObjectName("miCartSettings");
  fPopup->addSeparator();
  fPopup->addAction("Copy", this, [this] { CopyCart(); })->setObjectName("miCopy");
  fPopup->addSeparator();
  fCloseAction = fPopup->addAction("Close", this, [this] { CloseCart(); });
  fCloseAction->setObjectName("miClose");
  fPopup->addSeparator();
  fPopup->addAction("Item Properties...", this, [this] { ShowItemProperties(); })->setObjectName("miItemProperties");
}

void TCartPlayerForm::PreparePopup() {
  const TCartwallItemOptions options = fItem ? fItem->GetOptions() : TCartwallItemOptions{};
  // The callback reads the whole submenu back and stores it as one set, so the ticks must match
  // the cart's options when the menu opens.
  TGUIEnumSet<TCartwallItemOptions>::ToSubMenu(fOptionsMenu, options, [this] {
    if (fItem) fItem->SetOptions(TGUIEnumSet<TCartwallItemOptions>::FromSubMenu(fOptionsMenu));
  });
  const TPlayerState state = fPlayerControl ? fPlayerControl->GetState() : psStopped;
  fCloseAction->setEnabled(state != psPlaying && state != psFading);
}

void TCartPlayerForm::contextMenuEvent(QContextMenuEvent* iEvent) {
  // Refreshed at each opening, since options and player state may have changed since the last one.
  PreparePopup();
  fPopup->popup(iEvent->globalPos());
}

void TCartPlayerForm::ShowItemProperties() {
  TRef<IPlaylistItem> item = fItem ? fItem->GetPlaylistItem() : nullptr;
  if (!item) return;
  std::unique_ptr<TEditPlaylistItemForm> form(
      MakeForm<TEditPlaylistItemForm>(window(), fInstance, item, nullptr, omDefault, false, false, false));
  form->ShowModal();
}

void TCartPlayerForm::ShowCartSettings() {
  if (!fItem) return;
  // Lives on this stack frame, so the address passed below is valid only for the length of the
  // call.
  TCartwallConfigData data{fCartwallControl, fCartwallPage, TRef<ICartwallItem>(fItem.Get())};
  ConfigureObjectInteractive(fInstance, TRef<IInterface>(static_cast<ICartwallItem*>(fItem.Get())), &data);
}

void TCartPlayerForm::CopyCart() {
  TRef<IPlaylistItem> item = fItem ? fItem->GetPlaylistItem() : nullptr;
  if (!item) return;
  // The clipboard takes a playlist, so the single item is wrapped in a temporary one.
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(fInstance, false);
  playlist->Add(TRef<IInterface>(item.Get()));
  CopyPlaylistToClipboard(TRef<IPlaylist>(playlist.Get()));
}

void TCartPlayerForm::CloseCart() {
  if (!fCartwallPage || !fItem) return;
  // Asked again here because the player may have started after PreparePopup enabled the menu
  // entry.
  if (!fCartwallPage->CanCloseItem(TRef<ICartwallItem>(fItem.Get()))) return;
  fCartwallPage->GetItems()->Remove(TRef<IInterface>(static_cast<ICartwallItem*>(fItem.Get())));
}

void TCartPlayerForm::showEvent(QShowEvent* iEvent) {
  QWidget::showEvent(iEvent);
  TCartTicker::Get().Add(this);
  // A hidden cart gets no ticks, so its time and bar are brought up to date at once instead of at
  // the next tick.
  TimerStep();
}

void TCartPlayerForm::hideEvent(QHideEvent* iEvent) {
  TCartTicker::Get().Remove(this);
  QWidget::hideEvent(iEvent);
}

}  // namespace tarvok::gui
